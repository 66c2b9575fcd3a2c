#include <zelto/lirvan_evro.h>

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

constexpr double kRad = M_PI / 180.0;

} // namespace

float OpticalCenterCorrection::OpticalCorrection(float& distance, float azimuthOffset, float& elevation,
                                                 const char*, Turn& turn) const
{
    // The beam leaves an optical centre at (r, 0, 0) of the head frame with
    // the channel's azimuth offset and elevation; re-express the return from
    // the rotation axis.
    if (!enabled || distance == 0.0f)
        return 0.0f;
    return correct(Beam(azimuthOffset, elevation), distance, azimuthOffset, elevation, turn);
}

float OpticalCenterCorrection::closeCorrection(float& distance, float azimuthOffset, float& elevation,
                                               Turn& turn) const
{
    const double d = distance;
    const double ox = opticalCenter[0], oy = opticalCenter[1], oz = opticalCenter[2];
    // Returns close to the centre, and beams past the vertical.
    const double a = azimuthOffset * kRad, e = elevation * kRad;
    const double qx = ox + d * std::cos(e) * std::cos(a);
    const double qy = oy + d * std::cos(e) * std::sin(a);
    const double qz = oz + d * std::sin(e);
    const double r = std::sqrt(qx * qx + qy * qy + qz * qz);
    if (!(r > 0.0) || !std::isfinite(r))
        return 0.0f;
    const double sinA = std::sin(a), cosA = std::cos(a);
    const double across2 = cosA * qy - sinA * qx, along2 = cosA * qx + sinA * qy;
    const double aside = std::sqrt(across2 * across2 + along2 * along2);
    distance = static_cast<float>(r);
    turn.sinElevation = std::clamp(qz / r, -1.0, 1.0);
    turn.cosElevation = std::sqrt(qx * qx + qy * qy) / r;
    if (aside > 0.0) {
        turn.sinShift = across2 / aside;
        turn.cosShift = along2 / aside;
    }
    elevation = static_cast<float>(std::asin(turn.sinElevation) / kRad);
    return static_cast<float>(std::atan2(across2, along2) / kRad);
}

}  // namespace zelto
