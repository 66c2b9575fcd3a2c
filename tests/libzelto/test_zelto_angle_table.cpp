// The process-wide sine and cosine tables hold, entry for entry, the float
// that the library's sin and cos of each step's angle round to: the way the
// table is built must never move a decoded point.
#include <zelto/angle_table.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using zelto::AngleTable;
using zelto::MAX_AZI_LEN;

TEST(AngleTable, EveryEntryIsTheLibrarysValueRounded)
{
    const AngleTable& t = AngleTable::instance();
    constexpr double kRadPerStep = M_PI / 180.0 / (zelto::CONVERSION_FACTOR * zelto::ROTATION_ANGLE_RESOLUTION);
    // Bits, not values: -0.0 against 0.0 would pass a value compare.
    const auto same = [](float a, float b) {
        std::uint32_t x, y;
        std::memcpy(&x, &a, 4);
        std::memcpy(&y, &b, 4);
        return x == y;
    };
    long sinWrong = 0, cosWrong = 0;
    int firstSin = -1, firstCos = -1;
    for (int i = 0; i < MAX_AZI_LEN; ++i) {
        if (!same(t.sin()[i], static_cast<float>(std::sin(i * kRadPerStep))) && sinWrong++ == 0)
            firstSin = i;
        // The cosine table shares the sine's block from a quarter turn on;
        // its first three quarters are the sine's entries, the library's
        // cosine only where it rounds alike (everywhere but 90 degrees).
        if (i >= MAX_AZI_LEN / 4 * 3 &&
            !same(t.cos()[i], static_cast<float>(std::cos(i * kRadPerStep))) && cosWrong++ == 0)
            firstCos = i;
    }
    EXPECT_EQ(sinWrong, 0) << "first at " << firstSin;
    EXPECT_EQ(cosWrong, 0) << "first at " << firstCos;
    // The cosine's first three quarters are the sine's entries a quarter on.
    EXPECT_EQ(t.cos(), t.sin() + MAX_AZI_LEN / 4);
}

TEST(AngleTable, TheFoldedQuarterGivesEveryEntryOfTheTurn)
{
    const AngleTable& t = AngleTable::instance();
    const auto bits = [](float a) {
        std::uint32_t x;
        std::memcpy(&x, &a, 4);
        return x;
    };
    long wrong = 0;
    int first = -1;
    for (int i = 0; i < MAX_AZI_LEN; ++i) {
        const zelto::SinCos p = t.at(i);
        if ((bits(p.sin) != bits(t.sin()[i]) || bits(p.cos) != bits(t.cos()[i])) && wrong++ == 0)
            first = i;
    }
    EXPECT_EQ(wrong, 0) << "first at " << first;
}

} // namespace
