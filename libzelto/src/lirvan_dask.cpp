#include <zelto/lirvan_dask.h>

#include <cmath>

namespace zelto {

// The defaults draw a sensible cloud of a 128-laser head before any file or
// sensor reply is loaded: elevations from +15 down to about -24.7 degrees,
// azimuth offsets in a four-column pattern, the customer generations firing
// the odd lasers on odd loops and the even ones on even loops.
LirvanDaskCorrections::LirvanDaskCorrections()
{
    for (int c = 0; c < kChannels; ++c) {
        elevation[std::size_t(c)] = 15.0f - 0.3125f * float(c);
        azimuth[std::size_t(c)] = float(c % 4) - 1.5f;
    }
    for (unsigned c = 0; c < LirvanDask::kLasers49; ++c) {
        laserIndex49[0][c] = std::uint8_t(2 * c + 1);
        laserIndex49[1][c] = std::uint8_t(2 * c);
    }
    for (unsigned c = 0; c < LirvanDask::kLasers50; ++c) {
        laserIndex50[0][c] = std::uint8_t(2 * c + 1);
        laserIndex50[1][c] = std::uint8_t(2 * c);
    }
    onLoadCorrections();
}

void LirvanDaskCorrections::onLoadCorrections()
{
    constexpr double kRad = M_PI / 180.0;
    for (std::size_t c = 0; c < elevation.size(); ++c) {
        elevationSin[c] = static_cast<float>(std::sin(double(elevation[c]) * kRad));
        elevationCos[c] = static_cast<float>(std::cos(double(elevation[c]) * kRad));
    }
}

LirvanDaskFiretimes::LirvanDaskFiretimes()
{
    // 1.5 us between consecutive lasers of one block, in every loop; the
    // count says so, so that the table exports as the table it is.
    for (auto& loop : firetime)
        for (int c = 0; c < kChannels; ++c)
            loop[std::size_t(c)] = 1.5f * float(c % 32);
    loopNum = std::uint8_t(kLoops);
}

}  // namespace zelto
