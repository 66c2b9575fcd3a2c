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

}  // namespace zelto
