// The stack's per-point work against the code it replaced, built at the
// program's optimisation.

#include "lirvanDask_views_previous.h"

#include <default/lirvanDask_tables.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace zelto::nimbulo;

namespace {

float fromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
std::uint32_t bitsOf(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

TEST(DaskViewsIdentity, TheBackgroundLightColumnIsThePreviousOneForEveryKindOfAngle)
{
    std::size_t checked = 0, differing = 0;
    const auto check = [&](float a) {
        ++checked;
        if (backgroundLightColumn(a) != previous::backgroundLightColumn(a) && ++differing <= 5)
            ADD_FAILURE() << "azimuth " << a << " (bits 0x" << std::hex << bitsOf(a) << std::dec << "): "
                          << backgroundLightColumn(a) << " against " << previous::backgroundLightColumn(a);
    };
    // Every float of the turn, where the fast path holds; a spread over the
    // other bit patterns, both signs, the non-finite included.
    for (std::uint32_t bits = 0; bits < bitsOf(360.0f); ++bits)
        check(fromBits(bits));
    for (std::uint64_t bits = bitsOf(360.0f); bits <= 0xFFFFFFFFu; bits += 251)
        check(fromBits(std::uint32_t(bits)));
    // Every float around the edges of the turn and of each column.
    const auto around = [&](float centre, int count) {
        const std::uint32_t c = bitsOf(centre);
        for (int d = -count; d <= count; ++d)
            check(fromBits(std::uint32_t(std::int64_t(c) + d)));
    };
    for (float edge : {0.0f, -0.0f, 360.0f, -360.0f, 720.0f, std::numeric_limits<float>::min()})
        around(edge, 4096);
    for (int k = 0; k <= 600; ++k)
        around(float(k * 0.6), 64);
    for (float a : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()})
        check(a);
    EXPECT_EQ(differing, 0u) << "of " << checked << " angles";
}

TEST(DaskViewsIdentity, TheBackgroundLightImageIsThePreviousOneForEveryTableAndElevations)
{
    // Both layouts of the same cells: random intensities, a dark table, one
    // bright cell; elevations inside, at and beyond the image's edges, in
    // order and shuffled; every laser count the image clamps to.
    static BackgroundLightTable table;
    static previous::BackgroundLightTable before;
    std::mt19937 random(56);
    std::vector<std::uint8_t> image(kBackgroundLightBytes), expected(kBackgroundLightBytes);
    std::array<float, 256> elevation{};
    for (int trial = 0; trial < 12; ++trial) {
        for (int c = 0; c < kBackgroundLightColumns; ++c)
            for (int l = 0; l < kBackgroundLightLasers; ++l) {
                const std::uint8_t v = trial % 4 == 0 ? 0 : trial % 4 == 1 ? std::uint8_t(c == 17 && l == 3 ? 9 : 0)
                                                                           : std::uint8_t(random());
                table[c][l] = v;
                before[l][c] = v;
            }
        for (std::size_t l = 0; l < elevation.size(); ++l)
            elevation[l] = trial % 3 == 0   ? -25.0f + 50.0f * float(l) / 127.0f
                           : trial % 3 == 1 ? std::uniform_real_distribution<float>(-90.0f, 90.0f)(random)
                                            : float(int(random() % 7) - 3) * 60.0f;
        for (int lasers : {0, 1, 2, 64, 128, 129, 256, 300}) {
            std::fill(image.begin(), image.end(), std::uint8_t(7));
            std::fill(expected.begin(), expected.end(), std::uint8_t(7));
            drawBackgroundLight(table, elevation.data(), lasers, image.data());
            previous::drawBackgroundLight(before, elevation.data(), lasers, expected.data());
            ASSERT_EQ(image, expected) << "trial " << trial << ", " << lasers << " lasers";
        }
    }
}
