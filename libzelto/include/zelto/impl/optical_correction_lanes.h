// The optical-centre correction's sights, one instance per register width
// (zelto/optical_sights.h opens them): four doubles a step (AVX2) or, where
// OPTICAL_LANES_EIGHT is set, eight (AVX-512). Every lane takes the
// operations of OpticalCenterCorrection::see() and OpticalLanes::SeenPair in
// their order, with no fused multiply-add, so each lane gives their bits.
//
// No include guard on purpose: each inclusion is one instance.

#if OPTICAL_LANES_EIGHT
constexpr unsigned kLanes = 8;
#else
constexpr unsigned kLanes = 4;
#endif
typedef double DV __attribute__((vector_size(8 * kLanes)));
typedef std::int64_t DM __attribute__((vector_size(8 * kLanes)));
typedef float FV __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t FM __attribute__((vector_size(4 * kLanes)));

template <class V, class T>
ZELTO_LANE inline V loadLanes(const T* at)
{
    V v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <class V, class T>
ZELTO_LANE inline void storeLanes(T* at, V v)
{
    std::memcpy(at, &v, sizeof v);
}
// Every lane v itself: a sum with zeros would turn a -0 into +0.
ZELTO_LANE inline DV splat(double v)
{
#if OPTICAL_LANES_EIGHT
    return DV(_mm512_set1_pd(v));
#else
    return DV(_mm256_set1_pd(v));
#endif
}
ZELTO_LANE inline DV sqrtV(DV v)
{
#if OPTICAL_LANES_EIGHT
    // Masked, every lane on: the plain intrinsic reads an undefined register.
    return DV(_mm512_mask_sqrt_pd(__m512d(v), __mmask8(0xFF), __m512d(v)));
#else
    return DV(_mm256_sqrt_pd(__m256d(v)));
#endif
}
ZELTO_LANE inline DV magnitudeOf(DV v)
{
    return DV(DM(v) & INT64_MAX);
}
// 64-bit lane masks as 32-bit ones.
ZELTO_LANE inline FM narrowMask(DM m)
{
#if OPTICAL_LANES_EIGHT
    return FM(_mm512_maskz_cvtepi64_epi32(__mmask8(0xFF), __m512i(m)));
#else
    const __m256 f = __m256(m);
    return FM(_mm_shuffle_ps(_mm256_castps256_ps128(f), _mm256_extractf128_ps(f, 1), _MM_SHUFFLE(2, 0, 2, 0)));
#endif
}

// atan(t) for |t| <= 1/8 by OpticalLanes::smallAtanOf's series, over the
// radian in degrees.
ZELTO_LANE inline DV turnOf(DV t)
{
    OPTICAL_LANES_SEPARATE
    constexpr double kRad = 3.141592653589793 / 180.0;
    const DV t2 = t * t;
    DV s = t2 * splat(-1.0 / 11);
    s = t2 * (splat(1.0 / 9) + s);
    s = t2 * (splat(-1.0 / 7) + s);
    s = t2 * (splat(1.0 / 5) + s);
    s = t2 * (splat(-1.0 / 3) + s);
    return (t * (splat(1.0) + s)) / splat(kRad);
}

// The terms of channels 0..n) (n a multiple of kLanes) from their beams.
ZELTO_LANE_ENTRY inline void takeTerms(ChannelTerms& terms, const std::array<double, 3>& centre,
                                       const SightBeams& beams, unsigned n)
{
    OPTICAL_LANES_SEPARATE
    const DV ox = splat(centre[0]), oy = splat(centre[1]);
    for (unsigned c = 0; c < n; c += kLanes) {
        const DV s = loadLanes<DV>(beams.sa + c), k = loadLanes<DV>(beams.ca + c);
        const DV across = k * oy - s * ox;
        storeLanes(terms.across + c, across);
        storeLanes(terms.acrossSize + c, magnitudeOf(across));
        storeLanes(terms.along + c, k * ox + s * oy);
        storeLanes(terms.ahead + c, DV(loadLanes<DV>(beams.ce + c) > splat(0.0)));
    }
    terms.centre = centre;
}

// The sights of channels 0..n) (n a multiple of kLanes) at their measured
// distances: first every group's square roots and divisions, then every
// group's arctangents, so that the groups' chains overlap. A channel not
// kept is seen at zero and not read.
ZELTO_LANE_ENTRY inline void see(const ChannelTerms& terms, const SightBeams& beams, const float* measured,
                                 const std::int32_t* kept, const float* elevation, const SightColumns& out,
                                 unsigned n)
{
    OPTICAL_LANES_SEPARATE
    constexpr double kSmallTurn = 0.125;
    const DV ox = splat(terms.centre[0]), oy = splat(terms.centre[1]), oz = splat(terms.centre[2]);
    const DV zero = splat(0.0), small2 = splat(kSmallTurn), infinite = splat(__builtin_inf());
    // In locals: the stores below would otherwise have every pointer read
    // again a group.
    const double *sas = beams.sa, *cas = beams.ca, *ses = beams.se, *ces = beams.ce;
    float *ranges = out.range, *elevations = out.elevation, *turns = out.turn;
    std::int32_t *smalls = out.small, *closes = out.close;
    // Left uninitialised: each group writes the tangents it reads.
    alignas(64) double upward[kMaxChannels], aside[kMaxChannels];
    for (unsigned c = 0; c < n; c += kLanes) {
        const FV d = loadLanes<FV>(measured + c);
        const FM k = loadLanes<FM>(kept + c);
        const DV dist = __builtin_convertvector(FV(FM(d) & k), DV);
        const FM placed = FM(d != FV{}) & k;
        const DV sa = loadLanes<DV>(sas + c), ca = loadLanes<DV>(cas + c);
        const DV se = loadLanes<DV>(ses + c), ce = loadLanes<DV>(ces + c);
        const DV reach = dist * ce;
        const DV px = ox + reach * ca;
        const DV py = oy + reach * sa;
        const DV pz = oz + dist * se;
        const DV horizontal2 = px * px + py * py;
        const DV range = sqrtV(horizontal2 + pz * pz);
        const DV across = loadLanes<DV>(terms.across + c);
        const DV along = loadLanes<DV>(terms.along + c) + reach;
        const DV horizontal = sqrtV(horizontal2);
        const DV up = pz * ce - horizontal * se;
        const DV outward = horizontal * ce + pz * se;
        const DM moved = (range > zero) & (range < infinite);
        const DM small = DM(loadLanes<DV>(terms.ahead + c)) & (along > zero) &
                         (loadLanes<DV>(terms.acrossSize + c) <= small2 * along) & (outward > zero) &
                         (magnitudeOf(up) <= small2 * outward);
        const FM moved32 = narrowMask(moved), small32 = moved32 & narrowMask(small);
        storeLanes(ranges + c, __builtin_convertvector(range, FV));
        storeLanes(smalls + c, small32);
        storeLanes(closes + c, ~small32 & (moved32 & placed));
        storeLanes(upward + c, up / outward);
        storeLanes(aside + c, across / along);
    }
    for (unsigned c = 0; c < n; c += kLanes) {
        const DV offset = __builtin_convertvector(loadLanes<FV>(elevation + c), DV);
        storeLanes(elevations + c, __builtin_convertvector(offset + turnOf(loadLanes<DV>(upward + c)), FV));
        storeLanes(turns + c, __builtin_convertvector(turnOf(loadLanes<DV>(aside + c)), FV));
    }
}
