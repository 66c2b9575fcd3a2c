#include <zelto/lirvan_kelo.h>

#include <cmath>

namespace zelto {

namespace {

constexpr double kDegreesPerRadian = 180.0 / M_PI;

}  // namespace

// Elevations evenly from +15 down to -25 degrees and azimuth offsets in the
// four-column pattern of the emitter boards: a sensible cloud of a 128-laser
// head before any file or sensor reply is loaded.
LirvanKeloChannelCorrections::LirvanKeloChannelCorrections()
{
    static constexpr float kColumns[4] = {3.0f, 1.0f, -1.0f, -3.0f};
    std::array<float, kChannels> el{}, az{};
    for (int c = 0; c < kChannels; ++c) {
        el[std::size_t(c)] = 15.0f - 40.0f * float(c) / float(kChannels - 1);
        az[std::size_t(c)] = kColumns[c % 4];
        enabled[std::size_t(c)] = true;
    }
    setAngles(el, az);
}

void LirvanKeloChannelCorrections::setAngles(const std::array<float, kChannels>& elevations,
                                             const std::array<float, kChannels>& azimuths)
{
    // A non-finite angle is no direction: such a channel points level and
    // straight ahead rather than giving points without coordinates.
    for (std::size_t c = 0; c < elevation.size(); ++c) {
        elevation[c] = std::isfinite(elevations[c]) ? elevations[c] : 0.0f;
        azimuth[c] = std::isfinite(azimuths[c]) ? azimuths[c] : 0.0f;
    }
    for (std::size_t c = 0; c < elevation.size(); ++c) {
        const double e = double(elevation[c]) / kDegreesPerRadian;
        elevationSin[c] = static_cast<float>(std::sin(e));
        elevationCos[c] = static_cast<float>(std::cos(e));
    }
}

void LirvanKeloDistanceCorrections::derive()
{
    radius = std::sqrt(offsetA * offsetA + offsetB * offsetB);
    // atan(a / b) without dividing by a zero offset.
    angle = offsetB != 0.0f ? std::atan(offsetA / offsetB)
            : offsetA == 0.0f ? 0.0f
                              : std::copysign(float(M_PI / 2), offsetA);
}

float LirvanKeloCorrections::geometricCentre(float distanceMetres, float azimuthOffset, float& elevation) const
{
    if (!distance.enabled || !(distanceMetres >= 0.09f))
        return 0.0f;
    const int ia = AngleTable::index(azimuthOffset), ie = AngleTable::index(elevation);
    const float ux = sinTable[ia] * cosTable[ie], uy = cosTable[ia] * cosTable[ie], uz = sinTable[ie];
    const float cx = distance.centerX, cy = distance.centerY, cz = distance.centerZ;
    const float m = 2 * ux * cx + 2 * uy * cy + 2 * uz * cz;
    const float k = (cx * cx + cy * cy + cz * cz) - distanceMetres * distanceMetres;
    const float d = m * m / 4 - k;
    if (!(d >= 0.0f))
        return 0.0f;
    // Along the channel's direction from the centre offset to the sphere of
    // the measured distance around the origin.
    const double t = std::sqrt(double(d)) - double(m) / 2.0;
    const double x = cx + ux * t, y = cy + uy * t, z = cz + uz * t;
    // Rounding may take |z| a hair past the distance: asin must stay defined.
    const double s = std::clamp(z / double(distanceMetres), -1.0, 1.0);
    elevation = static_cast<float>(std::asin(s) * kDegreesPerRadian);
    return static_cast<float>(std::atan2(x, y) * kDegreesPerRadian - azimuthOffset);
}

float LirvanKeloCorrections::DistanceCalibration(int channelIndex, float distanceMetres, float& elevation,
                                                 float& cosElevation, float& sinElevation) const
{
    if (!distance.enabled || channelIndex < 0 || channelIndex >= kChannels || !(distanceMetres > 0.0f))
        return 0.0f;
    const std::size_t c = std::size_t(channelIndex);
    // sin(offset + angle) and sin(elevation) of the channel from the tables.
    const float sinOffset = sinTable[AngleTable::index(channel.azimuth[c] + float(distance.angle * kDegreesPerRadian))];
    const float s1 = float((distance.radius / distanceMetres) / cosElevation) * sinOffset;
    float shift = 0.0f;
    if (s1 >= -1.0f && s1 <= 1.0f)
        shift = static_cast<float>(distance.factor * std::asin(double(s1)) * kDegreesPerRadian);
    const float s2 = (distance.offsetB / distanceMetres) * channel.elevationSin[c];
    if (s2 >= -1.0f && s2 <= 1.0f) {
        elevation -= static_cast<float>(distance.factor * std::asin(double(s2)) * kDegreesPerRadian);
        const int e = AngleTable::index(elevation);
        cosElevation = cosTable[e];
        sinElevation = sinTable[e];
    }
    return shift;
}

}  // namespace zelto
