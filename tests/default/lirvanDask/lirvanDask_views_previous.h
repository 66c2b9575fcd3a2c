#pragma once
// The stack's background-light column as it was before its in-turn fast
// path, verbatim: the identity test's reference.

#include <algorithm>
#include <cmath>

namespace previous {

constexpr int kBackgroundLightColumns = 605;

inline int backgroundLightColumn(float azimuth)
{
    if (!std::isfinite(azimuth))
        return 0;
    double a = std::fmod(double(azimuth), 360.0);
    if (a < 0)
        a += 360.0;
    return std::clamp(int(a * 100.0 / 60.0), 0, kBackgroundLightColumns - 1);
}

} // namespace previous
