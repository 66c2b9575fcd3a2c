#include <zelto/lirvan_evro.h>

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

constexpr double kRad = M_PI / 180.0;

// atan(t) for |t| <= kSmallTurn by its series; the first term left out is
// below 2e-13 there.
constexpr double kSmallTurn = 0.125;
inline double smallAtan(double t)
{
    const double t2 = t * t;
    return t * (1.0 + t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9 + t2 * (-1.0 / 11))))));
}

} // namespace

float OpticalCenterCorrection::OpticalCorrection(float& distance, float azimuthOffset, float& elevation,
                                                 const char*, Turn& turn) const
{
    // The beam leaves an optical centre at (r, 0, 0) of the head frame with
    // the channel's azimuth offset and elevation; re-express the return from
    // the rotation axis.
    if (!enabled || distance == 0.0f)
        return 0.0f;
    const AngleTable& table = AngleTable::instance();
    double sa, ca, se, ce;
    table.sinCos(azimuthOffset, sa, ca);
    table.sinCos(elevation, se, ce);
    const double d = distance, reach = d * ce;
    const double ox = opticalCenter[0], oy = opticalCenter[1], oz = opticalCenter[2];
    const double px = ox + reach * ca, py = oy + reach * sa, pz = oz + d * se;
    const double horizontal2 = px * px + py * py;
    const double range = std::sqrt(horizontal2 + pz * pz);
    if (!(range > 0.0) || !std::isfinite(range))
        return 0.0f;
    // Seen from the axis, a return further out than the centre turns from
    // the beam by small angles: the azimuth by the centre's offset across
    // the beam over its reach along it, the elevation likewise in the
    // vertical plane. Their tangents need no trigonometric function.
    const double across = ca * oy - sa * ox, along = ca * ox + sa * oy + reach;
    const double horizontal = std::sqrt(horizontal2);
    const double up = pz * ce - horizontal * se, out = horizontal * ce + pz * se;
    if (ce > 0.0 && along > 0.0 && std::abs(across) <= kSmallTurn * along && out > 0.0 &&
        std::abs(up) <= kSmallTurn * out) {
        distance = static_cast<float>(range);
        elevation = static_cast<float>(double(elevation) + smallAtan(up / out) / kRad);
        const double aside = std::sqrt(across * across + along * along);
        turn = {pz / range, horizontal / range, across / aside, along / aside};
        return static_cast<float>(smallAtan(across / along) / kRad);
    }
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
