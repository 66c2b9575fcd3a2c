#pragma once
// AngleTable::at for four or eight table indexes at once: the quadrant of
// each lane from three compares, the pairs of the stored quarter loaded (or
// gathered) and split, a quarter turn's swap by a blend and a half turn's
// negation by an xor of the sign bit, so every lane gets the bits at()
// gives. Indexes must lie in [0, MAX_AZI_LEN).
#include <zelto/angle_table.h>

#include <cstdint>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#define ZELTO_ANGLE_LANES_AVX2 1
#define ZELTO_ANGLE_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace zelto {
namespace angle_lanes {

using zelto::commonQuadrant;

// Lanes past one, two and three quarter turns (all ones), and the index
// within the stored quarter.
struct FourQuadrants {
    __m128i past1, past2, past3, within;
};

ZELTO_ALWAYS_INLINE inline FourQuadrants quadrantsFour(__m128i at)
{
    constexpr int Q = AngleTable::kQuarter;
    FourQuadrants f;
    const __m128i quarter = _mm_set1_epi32(Q);
    f.past1 = _mm_cmpgt_epi32(at, _mm_set1_epi32(Q - 1));
    f.past2 = _mm_cmpgt_epi32(at, _mm_set1_epi32(2 * Q - 1));
    f.past3 = _mm_cmpgt_epi32(at, _mm_set1_epi32(3 * Q - 1));
    const __m128i turns = _mm_add_epi32(_mm_and_si128(f.past1, quarter),
                                        _mm_add_epi32(_mm_and_si128(f.past2, quarter), _mm_and_si128(f.past3, quarter)));
    f.within = _mm_sub_epi32(at, turns);
    return f;
}

// The stored pairs at four indexes of the quarter, split into sines and
// cosines.
ZELTO_ALWAYS_INLINE inline void storedPairsFour(const AngleTable& table, __m128i within, __m128& sines,
                                                __m128& cosines)
{
    const std::uint64_t r01 = std::uint64_t(_mm_cvtsi128_si64(within));
    const std::uint64_t r23 = std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(within, within)));
    const double* pairs = reinterpret_cast<const double*>(table.quarter());
    const __m128 p01 = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(pairs + std::uint32_t(r01)), pairs + (r01 >> 32)));
    const __m128 p23 = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(pairs + std::uint32_t(r23)), pairs + (r23 >> 32)));
    sines = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    cosines = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

// The same pairs worked out from the small tables, lane by lane as
// AngleTable::computedPair: for indexes that move on a cache line of the
// big table for every lane and block, where its reads would miss. Where a
// lane's sum cannot tell the float, computedPair takes all four.
ZELTO_ALWAYS_INLINE inline void computedPairsFour(const AngleTable& table, __m128i within, __m128& sines,
                                                  __m128& cosines)
{
    constexpr int kRow = AngleTable::kRowShift, kLow = AngleTable::kFineSteps - 1;
    const double* coarse = reinterpret_cast<const double*>(table.coarseRows());
    const double* fine = reinterpret_cast<const double*>(table.fineRows());
    const std::uint64_t r01 = std::uint64_t(_mm_cvtsi128_si64(within));
    const std::uint64_t r23 = std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(within, within)));
    const std::uint32_t r0 = std::uint32_t(r01), r1 = std::uint32_t(r01 >> 32);
    const std::uint32_t r2 = std::uint32_t(r23), r3 = std::uint32_t(r23 >> 32);
    // The sums of two lanes' sines (half 0 of the rows) or cosines (half 1).
    const auto sums = [coarse, fine](std::uint32_t i, std::uint32_t j, int half) ZELTO_ALWAYS_INLINE {
        const __m128d a = _mm_mul_pd(_mm_load_pd(coarse + 4 * (i >> kRow) + 2 * half),
                                     _mm_load_pd(fine + 4 * (i & kLow) + 2 * half));
        const __m128d b = _mm_mul_pd(_mm_load_pd(coarse + 4 * (j >> kRow) + 2 * half),
                                     _mm_load_pd(fine + 4 * (j & kLow) + 2 * half));
        return _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
    };
    const __m128d s01 = sums(r0, r1, 0), s23 = sums(r2, r3, 0);
    const __m128d c01 = sums(r0, r1, 1), c23 = sums(r2, r3, 1);
    // The guard of AngleTable::stepSum: the float below the sum less the
    // error and the one above it plus the error must agree.
    const __m128d error = _mm_set1_pd(AngleTable::kSumError);
    const auto narrowed = [](__m128d low, __m128d high) ZELTO_ALWAYS_INLINE {
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    };
    const __m128 s = narrowed(_mm_sub_pd(s01, error), _mm_sub_pd(s23, error));
    const __m128 c = narrowed(_mm_sub_pd(c01, error), _mm_sub_pd(c23, error));
    const __m128 sAbove = narrowed(_mm_add_pd(s01, error), _mm_add_pd(s23, error));
    const __m128 cAbove = narrowed(_mm_add_pd(c01, error), _mm_add_pd(c23, error));
    if (__builtin_expect(_mm_movemask_ps(_mm_or_ps(_mm_cmpneq_ps(s, sAbove), _mm_cmpneq_ps(c, cAbove))) != 0, 0)) {
        const SinCos p0 = table.computedPair(int(r0)), p1 = table.computedPair(int(r1));
        const SinCos p2 = table.computedPair(int(r2)), p3 = table.computedPair(int(r3));
        sines = _mm_setr_ps(p0.sin, p1.sin, p2.sin, p3.sin);
        cosines = _mm_setr_ps(p0.cos, p1.cos, p2.cos, p3.cos);
        return;
    }
    sines = s, cosines = c;
}

template <bool kComputed>
ZELTO_ALWAYS_INLINE inline void pairsFour(const AngleTable& table, __m128i within, __m128& sines, __m128& cosines)
{
    if constexpr (kComputed)
        computedPairsFour(table, within, sines, cosines);
    else
        storedPairsFour(table, within, sines, cosines);
}

// Four entries: the sines in `sines`, the cosines in `cosines`, lane k of
// both from index lane k. kComputed: the pairs from the small tables.
template <bool kComputed = false>
ZELTO_ALWAYS_INLINE inline void foldFour(const AngleTable& table, __m128i at, __m128& sines, __m128& cosines)
{
    const FourQuadrants f = quadrantsFour(at);
    __m128 s, c;
    pairsFour<kComputed>(table, f.within, s, c);
    // An odd quadrant swaps sine and cosine; the sine is negative past a
    // half turn, the cosine in the second and third quadrants.
    const __m128 odd = _mm_castsi128_ps(_mm_xor_si128(_mm_xor_si128(f.past1, f.past2), f.past3));
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 negSin = _mm_and_ps(_mm_castsi128_ps(f.past2), sign);
    const __m128 negCos = _mm_and_ps(_mm_castsi128_ps(_mm_andnot_si128(f.past3, f.past1)), sign);
    sines = _mm_xor_ps(_mm_or_ps(_mm_and_ps(odd, c), _mm_andnot_ps(odd, s)), negSin);
    cosines = _mm_xor_ps(_mm_or_ps(_mm_and_ps(odd, s), _mm_andnot_ps(odd, c)), negCos);
    const __m128i axis = _mm_cmpeq_epi32(f.within, _mm_setzero_si128());
    if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(axis)) != 0, 0)) {
        alignas(16) float sl[4], cl[4];
        alignas(16) std::int32_t il[4];
        _mm_store_ps(sl, sines), _mm_store_ps(cl, cosines);
        _mm_store_si128(reinterpret_cast<__m128i*>(il), at);
        for (int l = 0; l < 4; ++l)
            if (il[l] % AngleTable::kQuarter == 0) {
                const SinCos a = table.axes()[il[l] / AngleTable::kQuarter];
                sl[l] = a.sin, cl[l] = a.cos;
            }
        sines = _mm_load_ps(sl), cosines = _mm_load_ps(cl);
    }
}

// What folds the indexes of one quadrant (commonQuadrant), set up once for
// the lanes of a block: the turns to subtract, whether sine and cosine
// swap, and the sign bits to flip.
struct Quadrant {
    std::int32_t turns, sinSign, cosSign;
    bool odd;
    explicit Quadrant(int q)
        : turns(q * AngleTable::kQuarter), sinSign(q >= 2 ? INT32_MIN : 0),
          cosSign(q == 1 || q == 2 ? INT32_MIN : 0), odd((q & 1) != 0)
    {
    }
};

// foldFour for indexes that all lie inside one quadrant: one subtract to
// the stored quarter, and the quadrant's swap and signs.
template <bool kComputed = false>
ZELTO_ALWAYS_INLINE inline void foldFourWithin(const AngleTable& table, __m128i at, const Quadrant& q,
                                               __m128& sines, __m128& cosines)
{
    __m128 s, c;
    pairsFour<kComputed>(table, _mm_sub_epi32(at, _mm_set1_epi32(q.turns)), s, c);
    if (q.odd)
        std::swap(s, c);
    sines = _mm_xor_ps(s, _mm_castsi128_ps(_mm_set1_epi32(q.sinSign)));
    cosines = _mm_xor_ps(c, _mm_castsi128_ps(_mm_set1_epi32(q.cosSign)));
}

#if defined(ZELTO_ANGLE_LANES_AVX2)
// The 64-bit quarters of a vector as 0, 2, 1, 3.
ZELTO_ANGLE_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline __m256 ordered(__m256 v)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The pairs at eight indexes of the stored quarter, split into sines and
// cosines: eight 64-bit loads, which measured faster than two gathers in
// LirvanEvro's block loop.
ZELTO_ANGLE_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void pairsEight(const AngleTable& table, __m256i within,
                                                                   __m256& sines, __m256& cosines)
{
    const double* pairs = reinterpret_cast<const double*>(table.quarter());
    const __m128i low = _mm256_castsi256_si128(within), high = _mm256_extracti128_si256(within, 1);
    const std::uint64_t r01 = std::uint64_t(_mm_cvtsi128_si64(low)), r23 = std::uint64_t(_mm_extract_epi64(low, 1));
    const std::uint64_t r45 = std::uint64_t(_mm_cvtsi128_si64(high)), r67 = std::uint64_t(_mm_extract_epi64(high, 1));
    const auto two = [pairs](std::uint64_t r) ZELTO_ALWAYS_INLINE {
        return _mm_loadh_pd(_mm_load_sd(pairs + std::uint32_t(r)), pairs + (r >> 32));
    };
    // Pairs 0-3 and 4-7 (64-bit lanes), split and put back in lane order
    // (the shuffle works within 128-bit halves).
    const __m256 g0 = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(two(r01)), two(r23), 1));
    const __m256 g1 = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(two(r45)), two(r67), 1));
    sines = ordered(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
    cosines = ordered(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)));
}

// computedPairsFour on eight lanes: a lane's four terms in one multiply of
// its rows, two lanes' sums in one horizontal add.
ZELTO_ANGLE_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void computedPairsEight(const AngleTable& table, __m256i within,
                                                                           __m256& sines, __m256& cosines)
{
    constexpr int kRow = AngleTable::kRowShift, kLow = AngleTable::kFineSteps - 1;
    const double* coarse = reinterpret_cast<const double*>(table.coarseRows());
    const double* fine = reinterpret_cast<const double*>(table.fineRows());
    alignas(32) std::uint32_t r[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), within);
    const __m256d error = _mm256_set1_pd(AngleTable::kSumError);
    // Sines and cosines of lanes k and k + 1 (s, s, c, c), rounded below
    // and above.
    __m128 below[4], above[4];
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t i = r[2 * k], j = r[2 * k + 1];
        const __m256d a = _mm256_mul_pd(_mm256_load_pd(coarse + 4 * (i >> kRow)), _mm256_load_pd(fine + 4 * (i & kLow)));
        const __m256d b = _mm256_mul_pd(_mm256_load_pd(coarse + 4 * (j >> kRow)), _mm256_load_pd(fine + 4 * (j & kLow)));
        const __m256d sum = _mm256_hadd_pd(a, b);
        below[k] = _mm256_cvtpd_ps(_mm256_sub_pd(sum, error));
        above[k] = _mm256_cvtpd_ps(_mm256_add_pd(sum, error));
    }
    const __m128 unsure = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(below[0], above[0]), _mm_cmpneq_ps(below[1], above[1])),
                                    _mm_or_ps(_mm_cmpneq_ps(below[2], above[2]), _mm_cmpneq_ps(below[3], above[3])));
    if (__builtin_expect(_mm_movemask_ps(unsure) != 0, 0)) {
        alignas(32) float sl[8], cl[8];
        for (int l = 0; l < 8; ++l) {
            const SinCos p = table.computedPair(int(r[l]));
            sl[l] = p.sin, cl[l] = p.cos;
        }
        sines = _mm256_load_ps(sl), cosines = _mm256_load_ps(cl);
        return;
    }
    const __m256 a = _mm256_setr_m128(below[0], below[1]), b = _mm256_setr_m128(below[2], below[3]);
    sines = ordered(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)));
    cosines = ordered(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
}

// foldFourWithin on eight lanes.
template <bool kComputed = false>
ZELTO_ANGLE_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void foldEightWithin(const AngleTable& table, __m256i at,
                                                                        const Quadrant& q, __m256& sines,
                                                                        __m256& cosines)
{
    __m256 s, c;
    const __m256i within = _mm256_sub_epi32(at, _mm256_set1_epi32(q.turns));
    if constexpr (kComputed)
        computedPairsEight(table, within, s, c);
    else
        pairsEight(table, within, s, c);
    if (q.odd)
        std::swap(s, c);
    sines = _mm256_xor_ps(s, _mm256_castsi256_ps(_mm256_set1_epi32(q.sinSign)));
    cosines = _mm256_xor_ps(c, _mm256_castsi256_ps(_mm256_set1_epi32(q.cosSign)));
}

// Eight entries, lane k from index lane k.
template <bool kComputed = false>
ZELTO_ANGLE_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void foldEight(const AngleTable& table, __m256i at, __m256& sines,
                                                                  __m256& cosines)
{
    constexpr int Q = AngleTable::kQuarter;
    const __m256i quarter = _mm256_set1_epi32(Q);
    const __m256i past1 = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(Q - 1));
    const __m256i past2 = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(2 * Q - 1));
    const __m256i past3 = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(3 * Q - 1));
    const __m256i within =
        _mm256_sub_epi32(at, _mm256_add_epi32(_mm256_and_si256(past1, quarter),
                                              _mm256_add_epi32(_mm256_and_si256(past2, quarter),
                                                               _mm256_and_si256(past3, quarter))));
    __m256 s, c;
    if constexpr (kComputed) {
        computedPairsEight(table, within, s, c);
    } else {
        // Two gathers of four pairs: here they measured faster than loads.
        const auto* words = reinterpret_cast<const long long*>(table.quarter());
        const __m256 g0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(words, _mm256_castsi256_si128(within), 8));
        const __m256 g1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(words, _mm256_extracti128_si256(within, 1), 8));
        s = ordered(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
        c = ordered(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    const __m256 odd = _mm256_castsi256_ps(_mm256_xor_si256(_mm256_xor_si256(past1, past2), past3));
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 negSin = _mm256_and_ps(_mm256_castsi256_ps(past2), sign);
    const __m256 negCos = _mm256_and_ps(_mm256_castsi256_ps(_mm256_andnot_si256(past3, past1)), sign);
    __m256 fs = _mm256_xor_ps(_mm256_blendv_ps(s, c, odd), negSin);
    __m256 fc = _mm256_xor_ps(_mm256_blendv_ps(c, s, odd), negCos);
    // A lane on an axis takes that axis's entry, picked by its quadrant.
    const __m256 axis = _mm256_castsi256_ps(_mm256_cmpeq_epi32(within, _mm256_setzero_si256()));
    if (__builtin_expect(_mm256_movemask_ps(axis) != 0, 0)) {
        const SinCos* a = table.axes();
        const __m256i q = _mm256_sub_epi32(_mm256_setzero_si256(),
                                           _mm256_add_epi32(past1, _mm256_add_epi32(past2, past3)));
        const __m256 axisSin = _mm256_setr_ps(a[0].sin, a[1].sin, a[2].sin, a[3].sin, 0, 0, 0, 0);
        const __m256 axisCos = _mm256_setr_ps(a[0].cos, a[1].cos, a[2].cos, a[3].cos, 0, 0, 0, 0);
        fs = _mm256_blendv_ps(fs, _mm256_permutevar8x32_ps(axisSin, q), axis);
        fc = _mm256_blendv_ps(fc, _mm256_permutevar8x32_ps(axisCos, q), axis);
    }
    sines = fs;
    cosines = fc;
}
#endif

} // namespace angle_lanes
} // namespace zelto
#endif
