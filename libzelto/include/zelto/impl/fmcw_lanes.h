// The FMCW lane forms, one instance per register width
// (zelto/impl/lanes.h): float(std::atan(q)) of a block's eight elevations
// and their platform projections, two or four lanes at a time. A lane whose value lies so near the middle
// between two floats that libm's own error could put it on the other side,
// or whose argument is outside the range the series serve, is left to
// libm, so every lane is libm's to the bit. (Lane forms of sinf, cosf and
// atanf measured slower than libm's: libm's own error, up to 0.56 and
// 0.85 ulp, sends one lane in eight or more back to it.)
//
// No include guard on purpose: each inclusion is one instance.

#if FMCW_LANES_AVX512
constexpr int kW = 8;
#elif ZELTO_LANES_WIDE
constexpr int kW = 4;
#else
constexpr int kW = 2;
#endif
using V = double __attribute__((vector_size(8 * kW)));
using M = long __attribute__((vector_size(8 * kW)));

// kW doubles rounded to floats into memory.
ZELTO_LANE inline void storeF(float* p, V v)
{
#if FMCW_LANES_AVX512
    // The compiler's conversions: GCC 12's AVX-512 conversion intrinsics
    // warn of their own undefined operands.
    using F = float __attribute__((vector_size(32)));
    const F f = __builtin_convertvector(v, F);
    std::memcpy(p, &f, sizeof f);
#elif ZELTO_LANES_WIDE
    _mm_storeu_ps(p, _mm256_cvtpd_ps(__m256d(v)));
#else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(__m128d(v))));
#endif
}
ZELTO_LANE inline V loadD(const double* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Rounded to the nearest float.
ZELTO_LANE inline V single(V v)
{
#if FMCW_LANES_AVX512
    using F = float __attribute__((vector_size(32)));
    return __builtin_convertvector(__builtin_convertvector(v, F), V);
#elif ZELTO_LANES_WIDE
    return V(_mm256_cvtps_pd(_mm256_cvtpd_ps(__m256d(v))));
#else
    return V(_mm_cvtps_pd(_mm_cvtpd_ps(__m128d(v))));
#endif
}
// The lanes a mask leaves unset, as bits.
ZELTO_LANE inline unsigned unsettled(M m)
{
#if FMCW_LANES_AVX512
    return unsigned(~_mm512_movepi64_mask(__m512i(m))) & 0xFF;
#elif ZELTO_LANES_WIDE
    return unsigned(~_mm256_movemask_pd(__m256d(m))) & 0xF;
#else
    return unsigned(~_mm_movemask_pd(__m128d(m))) & 0x3;
#endif
}
ZELTO_LANE inline V magnitude(V v) { return (V)((M)v & 0x7FFFFFFFFFFFFFFF); }

// atan to about 1e-15: the octant's angle about the nearest of 0, pi/16,
// pi/8, 3 pi/16 and pi/4, atan t = m + atan((t - tan m) / (1 + t tan m)),
// then seven series terms of a reduced argument below tan(pi/32).
ZELTO_LANE inline V atanSeries(V q)
{
    const V aq = magnitude(q);
    const M swap = aq > 1.0;
    const V one = V{} + 1.0;
    const V n = swap ? one : aq, d = swap ? aq : one;
    const M s1 = n > d * 0.09849140335716425, s2 = n > d * 0.3033466836073424, s3 = n > d * 0.5345111359507916,
            s4 = n > d * 0.8206787908286602;
    constexpr double c1 = 0.198912367379658, c2 = 0.41421356237309503, c3 = 0.6681786379192989, c4 = 1.0;
    constexpr double m1 = 0.19634954084936207, m2 = 0.39269908169872414, m3 = 0.5890486225480862,
                     m4 = 0.7853981633974483;
    const V zero = V{};
    const V c = (((s1 ? zero + c1 : zero) + (s2 ? zero + (c2 - c1) : zero)) + (s3 ? zero + (c3 - c2) : zero)) +
                (s4 ? zero + (c4 - c3) : zero);
    const V m = (((s1 ? zero + m1 : zero) + (s2 ? zero + (m2 - m1) : zero)) + (s3 ? zero + (m3 - m2) : zero)) +
                (s4 ? zero + (m4 - m3) : zero);
    const V t = (n - c * d) / (d + c * n);
    const V t2 = t * t;
    V a = m + t * (1.0 + t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9 +
              t2 * (-1.0 / 11 + t2 * (1.0 / 13)))))));
    a = swap ? 1.5707963267948966 - a : a;
    return q < 0.0 ? -a : a;
}

// float(std::atan(q)) of kW doubles: the series' value unless it lies
// within a thousand times its error of the middle between two floats, or
// |q| is above 2^20, below 2^-20 or not finite.
ZELTO_LANE inline void atanToFloat(const double* q, float* out)
{
    const V vq = loadD(q);
    const V aq = magnitude(vq);
    const V a = atanSeries(vq);
    const V m = magnitude(a) * 1e-12;
    const M ok = (aq >= 0x1p-20) & (aq <= 0x1p20) & (single(a - m) == single(a + m));
    storeF(out, a);
    for (unsigned b = unsettled(ok); __builtin_expect(b != 0, 0); b &= b - 1)
        out[__builtin_ctz(b)] = float(std::atan(q[__builtin_ctz(b)]));
}

// FMCWParser::seriesCos of kW lanes, the same operations in the same
// order: both quadrants' series, then the lane's.
ZELTO_LANE inline V seriesCos(V x)
{
    constexpr double kTwoOverPi = 0.63661977236758134308;
    constexpr double kPio2Hi = 1.57079632673412561417e+00;
    constexpr double kPio2Lo = 6.07710050650619224932e-11;
    constexpr double kShift = 6755399441055744.0;
    const V shifted = x * kTwoOverPi + kShift;
    const V k = shifted - kShift;
    const V r = (x - k * kPio2Hi) - k * kPio2Lo;
    const V r2 = r * r;
    const V c =
        1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
        r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0))))))));
    const V sn =
        r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 +
        r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0 + r2 * (1.0 / 355687428096000.0)))))))));
    // The multiple's low bits are the shifted sum's (a lane of 2^-1022
    // where odd); quadrants 1 and 2 negate.
    const M n = (M)shifted;
    const M odd = (V)((n & 1) << 52) > 0.0;
    const V v = odd ? sn : c;
    return (V)((M)v ^ (((n + 1) & 2) << 62));
}

// FMCWParser::projectedPlatform's series product of eight lanes,
// int(latch x cos(e) x cos(x)) into out; returns the lanes (as bits) it
// leaves to projectedPlatform itself: a product within its margin of an
// integer, or an argument at or past 1e5 or not finite.
ZELTO_LANE_ENTRY inline unsigned projectedPlatform8(int latch, const double* e, const double* x, int* out)
{
    const double L = double(latch);
    const double margin = 1e-9 * (std::fabs(L) + 1.0);
    unsigned left = 0;
    for (int j = 0; j < 8; j += kW) {
        const V ve = loadD(e + j), vx = loadD(x + j);
        const V q = (L * seriesCos(ve)) * seriesCos(vx);
#if FMCW_LANES_AVX512
        using I = std::int32_t __attribute__((vector_size(32)));
        const I cut = __builtin_convertvector(q, I); // toward zero, as int(q)
        const V whole = __builtin_convertvector(cut, V);
        std::memcpy(out + j, &cut, sizeof cut);
#elif ZELTO_LANES_WIDE
        const __m128i cut = _mm256_cvttpd_epi32(__m256d(q));
        const V whole = V(_mm256_cvtepi32_pd(cut));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), cut);
#else
        const __m128i cut = _mm_cvttpd_epi32(__m128d(q));
        const V whole = V(_mm_cvtepi32_pd(cut));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), cut);
#endif
        const V frac = magnitude(q - whole);
        const V near = 1.0 - frac;
        const M ok = (magnitude(ve) < 1e5) & (magnitude(vx) < 1e5) & ((frac < near ? frac : near) > margin);
        left |= unsettled(ok) << j;
    }
    return left;
}

// The eight lanes of a block.
ZELTO_LANE_ENTRY inline void atanToFloat8(const double* q, float* out)
{
    for (int j = 0; j < 8; j += kW)
        atanToFloat(q + j, out + j);
}


#include <zelto/impl/fmcw_point_lanes.h>
