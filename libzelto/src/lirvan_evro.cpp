#include <zelto/lirvan_evro.h>

#include <algorithm>
#include <cmath>

namespace zelto {

float OpticalCenterCorrection::OpticalCorrection(float& distance, float azimuthOffset, float& elevation,
                                                 const char*) const
{
    // The beam leaves an optical centre at (r, 0, 0) of the head frame with
    // the channel's azimuth offset and elevation; re-express the return from
    // the rotation axis.
    if (!enabled || distance == 0.0f)
        return 0.0f;
    constexpr double kRad = M_PI / 180.0;
    const double a = azimuthOffset * kRad, e = elevation * kRad, d = distance;
    const double px = opticalCenter[0] + d * std::cos(e) * std::cos(a);
    const double py = opticalCenter[1] + d * std::cos(e) * std::sin(a);
    const double pz = opticalCenter[2] + d * std::sin(e);
    const double range = std::sqrt(px * px + py * py + pz * pz);
    if (!(range > 0.0) || !std::isfinite(range))
        return 0.0f;
    distance = static_cast<float>(range);
    elevation = static_cast<float>(std::asin(std::clamp(pz / range, -1.0, 1.0)) / kRad);
    return static_cast<float>(std::atan2(py, px) / kRad - azimuthOffset);
}

}  // namespace zelto
