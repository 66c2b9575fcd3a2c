#include <zelto/lirvan_evro.h>

#include <cmath>

namespace zelto {

float OpticalCenterCorrection::OpticalCorrection(float& distance, float azimuthOffset, float& elevation,
                                                 const char*) const
{
    // The beam leaves an optical centre at (r, 0, 0) of the head frame with
    // the channel's azimuth offset and elevation; re-express the return from
    // the rotation axis.
    constexpr double kRad = M_PI / 180.0;
    const double a = azimuthOffset * kRad, e = elevation * kRad, d = distance;
    const double px = kOpticalRadius + d * std::cos(e) * std::cos(a);
    const double py = d * std::cos(e) * std::sin(a);
    const double pz = d * std::sin(e);
    const double range = std::sqrt(px * px + py * py + pz * pz);
    if (range <= 0.0)
        return 0.0f;
    distance = static_cast<float>(range);
    elevation = static_cast<float>(std::asin(pz / range) / kRad);
    return static_cast<float>(std::atan2(py, px) / kRad - azimuthOffset);
}

}  // namespace zelto
