#pragma once
// AngleTable::at for four or eight table indexes at once: the quadrant of
// each lane from three compares, the pairs of the stored quarter loaded (or
// gathered) and split, a quarter turn's swap by a blend and a half turn's
// negation by an xor of the sign bit, so every lane gets the bits at()
// gives. Indexes must lie in [0, MAX_AZI_LEN).
#include <zelto/angle_table.h>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#define ZELTO_ANGLE_LANES_AVX2 1
#define ZELTO_ANGLE_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace zelto {
namespace angle_lanes {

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

// Four entries: the sines in `sines`, the cosines in `cosines`, lane k of
// both from index lane k.
ZELTO_ALWAYS_INLINE inline void foldFour(const AngleTable& table, __m128i at, __m128& sines, __m128& cosines)
{
    const FourQuadrants f = quadrantsFour(at);
    const std::uint64_t r01 = std::uint64_t(_mm_cvtsi128_si64(f.within));
    const std::uint64_t r23 = std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(f.within, f.within)));
    const double* pairs = reinterpret_cast<const double*>(table.quarter());
    const __m128 p01 = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(pairs + std::uint32_t(r01)), pairs + (r01 >> 32)));
    const __m128 p23 = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(pairs + std::uint32_t(r23)), pairs + (r23 >> 32)));
    const __m128 s = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 c = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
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

#if defined(ZELTO_ANGLE_LANES_AVX2)
// The 64-bit quarters of a vector as 0, 2, 1, 3.
ZELTO_ANGLE_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline __m256 ordered(__m256 v)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Eight entries, lane k from index lane k: two gathers of four pairs each.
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
    const auto* pairs = reinterpret_cast<const long long*>(table.quarter());
    // Pairs 0-3 and 4-7 (64-bit lanes), split into sines and cosines and
    // put back in lane order (the shuffle works within 128-bit halves).
    const __m256 g0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(within), 8));
    const __m256 g1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(within, 1), 8));
    const __m256 s = ordered(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256 c = ordered(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)));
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
