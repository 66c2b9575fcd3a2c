/*
 * Turns a table of light levels, kept by laser and column, into a grey image, and an azimuth into
 * its column. Levels first go into an integer grid at each laser's elevation, the cells between
 * successive lasers are filled by linear steps, and the largest level then scales the grid to
 * bytes. Nothing is kept between calls.
 */
#pragma once
// The stack's background-light column as it was before its in-turn fast
// path, and the image drawn from the table when it was kept by laser, then
// column: verbatim, the identity test's references.

#include <zelto/lirvan_dask.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace previous {

constexpr int kBackgroundLightLasers = 256;
constexpr int kBackgroundLightColumns = 605;
constexpr int kBackgroundLightHeight = 205;
constexpr int kBackgroundLightBytes = kBackgroundLightColumns * kBackgroundLightHeight;
using BackgroundLightTable = std::uint8_t[kBackgroundLightLasers][kBackgroundLightColumns];
using zelto::LirvanDaskCorrections;

inline int backgroundLightColumn(float azimuth)
{
    if (!std::isfinite(azimuth))
        return 0;
    double a = std::fmod(double(azimuth), 360.0);
    if (a < 0)
        a += 360.0;
    // -30 degrees becomes 330 and then column 550.
    return std::clamp(int(a * 100.0 / 60.0), 0, kBackgroundLightColumns - 1);
}


inline void drawBackgroundLight(const BackgroundLightTable& table, const float* elevation, int lasers, std::uint8_t* image)
{
    constexpr int kColumns = 600, kRows = 200;
    // Elevations beyond the image's -60..+60 degrees go to its edge.
    const auto cell = [](double v) { return int(std::clamp(v, 0.0, double(kRows - 1))); };
    std::vector<int> grid(std::size_t(kBackgroundLightColumns) * kBackgroundLightHeight, 0);
    const auto at = [&](int r, int k) -> int& { return grid[std::size_t(r) * kBackgroundLightHeight + std::size_t(k)]; };
    lasers = std::clamp(lasers, 0, std::min(kBackgroundLightLasers, int(LirvanDaskCorrections::kChannels)));
    int max = 0;
    int previous = lasers > 0 ? cell(double(elevation[0]) + 60.0) : 0;
    for (int c = 0; c < kColumns; ++c) {
        const int row = c + 1;
        for (int l = 0; l < lasers; ++l) {
            const int v = table[l][c];
            max = std::max(max, v);
            const int k = cell(100.0 + 100.0 * double(elevation[l]) / 60.0);
            at(row, k) = v;
            const int from = at(row, previous);
            // With previous = 100, from = 0, k = 104 and v = 10 the cells get 2, 5 and 7. When k
            // is not above previous nothing is filled, so the division never meets zero.
            for (int i = previous + 1; i < k; ++i)
                at(row, i) = from + (v - from) * (i - previous) / (k - previous);
            previous = k;
        }
    }
    // Column c was stored in row c + 1, hence r from 1. The image is flipped: the lowest
    // elevation, k = 0, goes to offset 199.
    for (int r = 1; r <= kColumns; ++r)
        for (int k = 0; k < kRows; ++k)
            image[std::size_t(r - 1) * kBackgroundLightHeight + std::size_t(kRows - 1 - k)] =
                max > 0 ? std::uint8_t(int(double(at(r, k)) / max * 255.0)) : 0;
}

} // namespace previous
