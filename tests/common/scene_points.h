#pragma once
// Where a decoded point lies against the generator's scene, for the tests
// that decode generated captures.

#include <capture/scene.h>

#include <cmath>
#include <cstdint>

namespace nimbulo::test {

// How far a point (x, y, z, not at the origin) lies from the scene's surface
// along its ray, and the surface's reflectivity there.
template <class Point>
double sceneMiss(const Point& p, std::uint8_t& reflectivity)
{
    const double range = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    return std::abs(capture::scene::cast(p.x / range, p.y / range, p.z / range, reflectivity) - range);
}

} // namespace nimbulo::test
