// The process-wide sine and cosine table holds, entry for entry, the float
// that the library's sin and cos of each step's angle round to: the way the
// table is built or read must never move a decoded point.
#include "reference_angle_table.h"

#include <zelto/angle_table.h>
#include <zelto/impl/angle_lanes.h>
#include <zelto/simd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

namespace {

using zelto::AngleTable;
using zelto::MAX_AZI_LEN;
using zelto::SinCos;

constexpr int kQuarter = MAX_AZI_LEN / 4;

// Bits, not values: -0.0 against 0.0 would pass a value compare.
std::uint32_t bits(float a)
{
    std::uint32_t x;
    std::memcpy(&x, &a, 4);
    return x;
}

TEST(AngleTable, EveryEntryIsTheLibrarysValueRounded)
{
    const AngleTable& t = AngleTable::instance();
    constexpr double kRadPerStep = M_PI / 180.0 / (zelto::CONVERSION_FACTOR * zelto::ROTATION_ANGLE_RESOLUTION);
    long sinWrong = 0, cosWrong = 0;
    int firstSin = -1, firstCos = -1;
    for (int i = 0; i < MAX_AZI_LEN; ++i) {
        const SinCos e = t.at(i);
        if (bits(e.sin) != bits(static_cast<float>(std::sin(i * kRadPerStep))) && sinWrong++ == 0)
            firstSin = i;
        // The cosine of the first three quarters is the sine a quarter on
        // (the library's cosine rounds alike everywhere but 90 degrees,
        // where both lie within 1e-15 of zero); in the last, the cosine.
        const float cosine = i < 3 * kQuarter ? static_cast<float>(std::sin((i + kQuarter) * kRadPerStep))
                                              : static_cast<float>(std::cos(i * kRadPerStep));
        if (bits(e.cos) != bits(cosine) && cosWrong++ == 0)
            firstCos = i;
    }
    EXPECT_EQ(sinWrong, 0) << "first at " << firstSin;
    EXPECT_EQ(cosWrong, 0) << "first at " << firstCos;
}

// The pairs give the former float block's entries bit for bit.
TEST(AngleTable, ThePairsGiveTheFormerTablesEveryEntry)
{
    const AngleTable& t = AngleTable::instance();
    const float* formerSin = zelto::reference::formerSin();
    const float* formerCos = zelto::reference::formerCos();
    long wrong = 0;
    int first = -1;
    for (int i = 0; i < MAX_AZI_LEN; ++i) {
        const SinCos p = t.at(i);
        if ((bits(p.sin) != bits(formerSin[i]) || bits(p.cos) != bits(formerCos[i])) && wrong++ == 0)
            first = i;
    }
    EXPECT_EQ(wrong, 0) << "first at " << first;
}

#if defined(ZELTO_ANGLE_LANES_AVX2)
ZELTO_ANGLE_TARGET_AVX2 void foldEightInto(const AngleTable& t, const std::int32_t* at, float* s, float* c)
{
    __m256 s8, c8;
    zelto::angle_lanes::foldEight(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), s8, c8);
    _mm256_storeu_ps(s, s8), _mm256_storeu_ps(c, c8);
}
#endif

// Every index through the lane folds, in runs that put each lane on every
// quadrant and axis, and shuffled so that the lanes of one call differ.
TEST(AngleTable, TheLaneFoldsGiveWhatAtGives)
{
    const AngleTable& t = AngleTable::instance();
    std::vector<std::int32_t> order(std::size_t(MAX_AZI_LEN) + 64);
    for (int i = 0; i < MAX_AZI_LEN; ++i)
        order[std::size_t(i)] = i;
    // The axes and their neighbours, in every lane.
    const int edges[] = {0, 1, kQuarter - 1, kQuarter, kQuarter + 1, 2 * kQuarter - 1, 2 * kQuarter,
                         2 * kQuarter + 1, 3 * kQuarter - 1, 3 * kQuarter, 3 * kQuarter + 1, MAX_AZI_LEN - 1};
    for (int k = 0; k < 64; ++k)
        order[std::size_t(MAX_AZI_LEN + k)] = edges[(k * 5 + k / 12) % 12];
    // A million shuffled indexes and the axes again.
    std::vector<std::int32_t> shuffled(order.begin(), order.end() - 64);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(17));
    shuffled.resize(std::size_t(1) << 20);
    shuffled.insert(shuffled.end(), order.end() - 64, order.end());
    const auto check = [&](const std::vector<std::int32_t>& at, const char* what) {
        long wrong = 0;
        int first = -1;
        for (std::size_t k = 0; k + 8 <= at.size(); k += 8) {
            alignas(32) float s[8], c[8];
            __m128 s4, c4;
            zelto::angle_lanes::foldFour(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&at[k])), s4, c4);
            _mm_store_ps(s, s4), _mm_store_ps(c, c4);
            zelto::angle_lanes::foldFour(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&at[k + 4])), s4, c4);
            _mm_store_ps(s + 4, s4), _mm_store_ps(c + 4, c4);
            for (int l = 0; l < 8; ++l) {
                const SinCos e = t.at(at[k + std::size_t(l)]);
                if ((bits(s[l]) != bits(e.sin) || bits(c[l]) != bits(e.cos)) && wrong++ == 0)
                    first = at[k + std::size_t(l)];
            }
        }
        EXPECT_EQ(wrong, 0) << what << " four lanes, first at " << first;
#if defined(ZELTO_ANGLE_LANES_AVX2)
        if (!zelto::simd::wide())
            return;
        wrong = 0;
        for (std::size_t k = 0; k + 8 <= at.size(); k += 8) {
            alignas(32) float s[8], c[8];
            foldEightInto(t, &at[k], s, c);
            for (int l = 0; l < 8; ++l) {
                const SinCos e = t.at(at[k + std::size_t(l)]);
                if ((bits(s[l]) != bits(e.sin) || bits(c[l]) != bits(e.cos)) && wrong++ == 0)
                    first = at[k + std::size_t(l)];
            }
        }
        EXPECT_EQ(wrong, 0) << what << " eight lanes, first at " << first;
#endif
    };
    check(order, "in order");
    check(shuffled, "shuffled");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kComputedStride = 7;  // the sanitizer build's checks slow each entry
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kComputedStride = 7;
#else
constexpr int kComputedStride = 1;
#endif
#else
constexpr int kComputedStride = 1;
#endif

#if defined(ZELTO_ANGLE_LANES_AVX2)
ZELTO_ANGLE_TARGET_AVX2 void computedPairsEightInto(const AngleTable& t, const std::int32_t* r, float* s, float* c)
{
    __m256 s8, c8;
    zelto::angle_lanes::computedPairsEight(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), s8, c8);
    _mm256_storeu_ps(s, s8), _mm256_storeu_ps(c, c8);
}

ZELTO_ANGLE_TARGET_AVX2 void computedEightInto(const AngleTable& t, const std::int32_t* at, int quadrant, float* s,
                                               float* c)
{
    __m256 s8, c8;
    const __m256i at8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if (quadrant >= 0)
        zelto::angle_lanes::foldEightWithin<true>(t, at8, zelto::angle_lanes::Quadrant(quadrant), s8, c8);
    else
        zelto::angle_lanes::foldEight<true>(t, at8, s8, c8);
    _mm256_storeu_ps(s, s8), _mm256_storeu_ps(c, c8);
}
#endif

// Every stored pair of the quarter, worked out from the small tables, has
// the stored bits: scalar and in four and eight lanes, each lane of a call
// on its own run of pairs, so that every lane meets the pairs whose sums
// cannot tell the float (pair 0's sine among them) and takes the fallback.
TEST(AngleTable, TheComputedPairsAreTheStoredOnes)
{
    const AngleTable& t = AngleTable::instance();
    constexpr int kRun = kQuarter / 8;
    static_assert(kQuarter % 8 == 0, "eight runs of pairs");
    long wrong[3] = {}, unsure = 0;
    int first[3] = {-1, -1, -1};
    const auto expect = [&](int form, int r, float s, float c) {
        const SinCos e = t.quarter()[r];
        if ((bits(s) != bits(e.sin) || bits(c) != bits(e.cos)) && wrong[form]++ == 0)
            first[form] = r;
    };
    const bool wide = zelto::simd::wide();
    for (int k = 0; k < kRun; k += kComputedStride) {
        for (int shift = 0; shift < 8; ++shift) {
            alignas(32) std::int32_t r[8];
            for (int l = 0; l < 8; ++l)
                r[l] = (l + shift) % 8 * kRun + k;
            if (shift == 0) {
                for (const int i : r) {
                    float s, c;
                    unsure += !(t.stepSum(i, s) && t.stepSum(i + kQuarter, c));
                    const SinCos e = t.computedPair(i);
                    expect(0, i, e.sin, e.cos);
                }
            }
            // Each pair in every lane of the lane forms: a fault of one lane's
            // fallback shows.
            alignas(32) float s[8], c[8];
            for (int half = 0; half < 2; ++half) {
                __m128 s4, c4;
                zelto::angle_lanes::computedPairsFour(
                    t, _mm_load_si128(reinterpret_cast<const __m128i*>(r + 4 * half)), s4, c4);
                _mm_store_ps(s + 4 * half, s4), _mm_store_ps(c + 4 * half, c4);
            }
            for (int l = 0; l < 8; ++l)
                expect(1, r[l], s[l], c[l]);
#if defined(ZELTO_ANGLE_LANES_AVX2)
            if (wide) {
                computedPairsEightInto(t, r, s, c);
                for (int l = 0; l < 8; ++l)
                    expect(2, r[l], s[l], c[l]);
            }
#endif
            (void)wide;
            if (k % 64 != 0)
                break;  // every eighth run of pairs in every lane
        }
    }
    const char* forms[] = {"computedPair", "computedPairsFour", "computedPairsEight"};
    for (int form = 0; form < 3; ++form)
        EXPECT_EQ(wrong[form], 0) << forms[form] << ", first at " << first[form];
    // The sweep meets pairs whose sums cannot tell the float.
    EXPECT_GT(unsure, 1);
}

// Turned into each quadrant, the computed pairs (every one checked above)
// give at()'s bits: scalar, in four and eight lanes, by any quadrant and by
// the one an index lies inside, at every 13th index of the turn and at the
// axes and their neighbours in every lane.
TEST(AngleTable, TheComputedEntriesGiveWhatAtGives)
{
    const AngleTable& t = AngleTable::instance();
    constexpr int kStep = 13 * kComputedStride;
    std::vector<std::int32_t> order;
    for (int i = 0; i < MAX_AZI_LEN; i += kStep)
        order.push_back(i);
    order.resize((order.size() + 7) / 8 * 8, MAX_AZI_LEN - 1);
    const int edges[] = {0, 1, kQuarter - 1, kQuarter, kQuarter + 1, 2 * kQuarter - 1, 2 * kQuarter,
                         2 * kQuarter + 1, 3 * kQuarter - 1, 3 * kQuarter, 3 * kQuarter + 1, MAX_AZI_LEN - 1};
    for (int k = 0; k < 96; ++k)
        order.push_back(edges[(k * 5 + k / 12) % 12]);
    long wrong[6] = {};
    int first[6] = {-1, -1, -1, -1, -1, -1};
    const bool wide = zelto::simd::wide();
    for (std::size_t base = 0; base < order.size(); base += 8) {
        alignas(32) std::int32_t at[8];
        SinCos e[8];
        for (int l = 0; l < 8; ++l) {
            at[l] = order[base + std::size_t(l)];
            e[l] = t.at(at[l]);
        }
        const auto expect = [&](int form, int l, float s, float c) {
            if ((bits(s) != bits(e[l].sin) || bits(c) != bits(e[l].cos)) && wrong[form]++ == 0)
                first[form] = at[l];
        };
        // The fold by a quadrant takes only indexes off its axes.
        const int q = at[0] / kQuarter;
        bool inside = true;
        for (const int i : at)
            inside = inside && i % kQuarter != 0 && i / kQuarter == q;
        for (int l = 0; l < 8; ++l) {
            const SinCos c = t.computed(at[l]);
            expect(0, l, c.sin, c.cos);
            if (inside) {
                const SinCos w = t.computedWithin(at[l], unsigned(q));
                expect(1, l, w.sin, w.cos);
            }
        }
        alignas(32) float s[8], c[8];
        for (int half = 0; half < 2; ++half) {
            __m128 s4, c4;
            zelto::angle_lanes::foldFour<true>(t, _mm_load_si128(reinterpret_cast<const __m128i*>(at + 4 * half)),
                                               s4, c4);
            _mm_store_ps(s + 4 * half, s4), _mm_store_ps(c + 4 * half, c4);
        }
        for (int l = 0; l < 8; ++l)
            expect(2, l, s[l], c[l]);
        if (inside) {
            for (int half = 0; half < 2; ++half) {
                __m128 s4, c4;
                zelto::angle_lanes::foldFourWithin<true>(
                    t, _mm_load_si128(reinterpret_cast<const __m128i*>(at + 4 * half)), zelto::angle_lanes::Quadrant(q),
                    s4, c4);
                _mm_store_ps(s + 4 * half, s4), _mm_store_ps(c + 4 * half, c4);
            }
            for (int l = 0; l < 8; ++l)
                expect(3, l, s[l], c[l]);
        }
#if defined(ZELTO_ANGLE_LANES_AVX2)
        if (!wide)
            continue;
        computedEightInto(t, at, -1, s, c);
        for (int l = 0; l < 8; ++l)
            expect(4, l, s[l], c[l]);
        if (inside) {
            computedEightInto(t, at, q, s, c);
            for (int l = 0; l < 8; ++l)
                expect(5, l, s[l], c[l]);
        }
#endif
        (void)wide;
    }
    const char* forms[] = {"computed", "computedWithin", "foldFour", "foldFourWithin", "foldEight",
                           "foldEightWithin"};
    for (int form = 0; form < 6; ++form)
        EXPECT_EQ(wrong[form], 0) << forms[form] << ", first at " << first[form];
}

// Read by the quadrant of the index before: every index in order (which
// crosses each axis) and a million in random order, from a fold of each
// quadrant kept from one read to the next or set anew for each.
TEST(AngleTable, FollowingTheQuadrantBeforeGivesWhatAtGives)
{
    const AngleTable& t = AngleTable::instance();
    std::vector<int> shuffled(static_cast<std::size_t>(MAX_AZI_LEN));
    for (int i = 0; i < MAX_AZI_LEN; ++i)
        shuffled[std::size_t(i)] = i;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(23));
    shuffled.resize(std::size_t(1) << 20);
    const int edges[] = {0, 1, kQuarter - 1, kQuarter, kQuarter + 1, 2 * kQuarter - 1, 2 * kQuarter,
                         2 * kQuarter + 1, 3 * kQuarter - 1, 3 * kQuarter, 3 * kQuarter + 1, MAX_AZI_LEN - 1};
    shuffled.insert(shuffled.end(), std::begin(edges), std::end(edges));
    for (unsigned q = 0; q < 4; ++q) {
        long wrong = 0;
        int first = -1;
        const auto expectSame = [&](int i, AngleTable::Fold& f) {
            const SinCos a = t.following(i, f), e = t.at(i);
            if ((bits(a.sin) != bits(e.sin) || bits(a.cos) != bits(e.cos)) && wrong++ == 0)
                first = i;
        };
        AngleTable::Fold kept(q);
        for (int i = 0; i < MAX_AZI_LEN; ++i)
            expectSame(i, kept);
        for (int i : shuffled) {
            AngleTable::Fold fresh(q);
            expectSame(i, fresh);
            expectSame(i, kept);
        }
        EXPECT_EQ(wrong, 0) << "from quadrant " << q << ", first at " << first;
    }
}

// A span whose angles do not all lie inside one quadrant, clear of its
// axes, folds entry by entry; so does an empty or non-finite one (a
// calibration or packet can give any float), never a quadrant from an
// undefined conversion.
TEST(AngleTable, ACommonQuadrantOnlyForASpanInsideOne)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const struct {
        double low, high;
        int quadrant;
    } cases[] = {
        {10, 20, 0},        {95, 100, 1},        {180.5, 269.5, 2},   {300, 359.9, 3},
        {89.995, 91, -1},   {0.005, 10, -1},     {355, 359.995, -1},  {10, 10, 0},
        {20, 10, -1},       {kInf, -kInf, -1},   {kInf, 100, -1},     {-kInf, 100, -1},
        {10, kInf, -1},     {nan, 10, -1},       {10, nan, -1},       {1e300, 1e300, -1},
        {-10, 10, -1},      {370, 380, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zelto::commonQuadrant(c.low, c.high), c.quadrant) << c.low << " .. " << c.high;
}

} // namespace
