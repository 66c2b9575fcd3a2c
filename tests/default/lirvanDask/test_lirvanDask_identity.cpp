// The stack's per-point work against the code it replaced, built at the
// program's optimisation.

#include "lirvanDask_views_previous.h"

#include <default/lirvanDask_tables.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
    // A spread over every bit pattern, both signs, the non-finite included.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 251)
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
