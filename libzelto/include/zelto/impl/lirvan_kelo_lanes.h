// The LirvanKelo decoders' lane forms, one instance per register width
// (zelto/impl/lanes.h): four lanes (SSE2, every x86-64) and, in the wide
// instance, eight (AVX2), or sixteen (AVX-512) where KELO_LANES_SIXTEEN is
// set (lirvan_kelo.h opens that instance after the AVX2 one, whose forms it
// takes on each half).
// Every lane gives the one-point functions' bits, but where a comment says
// it multiplies by a reciprocal; a lane outside a series' range takes the
// library's function as they do.
//
// No include guard on purpose: each inclusion is one instance.

#if KELO_LANES_SIXTEEN
constexpr unsigned kLanes = 16;
#elif ZELTO_LANES_WIDE
constexpr unsigned kLanes = 8;
#else
constexpr unsigned kLanes = 4;
#endif
typedef float FV __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t MV __attribute__((vector_size(4 * kLanes)));

#if KELO_LANES_SIXTEEN
// Sixteen lanes in one AVX-512 register: the chains of twice the channels
// run interleaved, where a group's divisions, roots and series otherwise
// wait on one another. Loads and stores take the eight-lane forms on each
// half.
typedef avx2::FV FV8;
typedef avx2::MV MV8;
ZELTO_LANE inline FV8 low(FV v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
ZELTO_LANE inline FV8 high(FV v) { return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }
ZELTO_LANE inline MV8 low(MV v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
ZELTO_LANE inline MV8 high(MV v) { return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }
ZELTO_LANE inline FV join(FV8 a, FV8 b)
{
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
ZELTO_LANE inline MV join(MV8 a, MV8 b)
{
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
ZELTO_LANE inline FV splat(float v) { return FV(_mm512_set1_ps(v)); }
ZELTO_LANE inline MV splatMask(std::int32_t v) { return MV(_mm512_set1_epi32(v)); }
ZELTO_LANE inline MV laneNumbers() { return MV{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; }
ZELTO_LANE inline int laneBits(MV m) { return int(_mm512_movepi32_mask(__m512i(m))); }
ZELTO_LANE inline FV select(MV m, FV a, FV b)
{
    return FV(_mm512_mask_blend_ps(_mm512_movepi32_mask(__m512i(m)), __m512(b), __m512(a)));
}
ZELTO_LANE inline MV selectMask(MV m, MV a, MV b)
{
    return MV(_mm512_mask_blend_epi32(_mm512_movepi32_mask(__m512i(m)), __m512i(b), __m512i(a)));
}
#elif ZELTO_LANES_WIDE
// One shuffle, where filling the lanes in a loop kept an insert per lane.
ZELTO_LANE inline FV splat(float v) { return FV{v, v, v, v, v, v, v, v}; }
ZELTO_LANE inline MV splatMask(std::int32_t v) { return MV{v, v, v, v, v, v, v, v}; }
ZELTO_LANE inline MV laneNumbers() { return MV{0, 1, 2, 3, 4, 5, 6, 7}; }
// One blend where SSE2 takes three operations.
ZELTO_LANE inline FV select(MV m, FV a, FV b) { return FV(_mm256_blendv_ps(__m256(b), __m256(a), __m256(m))); }
ZELTO_LANE inline MV selectMask(MV m, MV a, MV b)
{
    return MV(_mm256_blendv_ps(__m256(b), __m256(a), __m256(m)));
}
ZELTO_LANE inline int laneBits(MV m) { return _mm256_movemask_ps(__m256(m)); }
#else
ZELTO_LANE inline FV splat(float v) { return FV{v, v, v, v}; }
ZELTO_LANE inline MV splatMask(std::int32_t v) { return MV{v, v, v, v}; }
ZELTO_LANE inline MV laneNumbers() { return MV{0, 1, 2, 3}; }
ZELTO_LANE inline FV select(MV m, FV a, FV b) { return FV((MV(a) & m) | (MV(b) & ~m)); }
ZELTO_LANE inline MV selectMask(MV m, MV a, MV b) { return (a & m) | (b & ~m); }
ZELTO_LANE inline int laneBits(MV m)
{
#if defined(__SSE__)
    __m128 q;
    std::memcpy(&q, &m, sizeof q);
    return _mm_movemask_ps(q);
#else
    int bits = 0;
    for (unsigned k = 0; k < kLanes; ++k)
        bits |= m[k] ? 1 << k : 0;
    return bits;
#endif
}
#endif
ZELTO_LANE inline MV none() { return splatMask(0); }
ZELTO_LANE inline bool any(MV m) { return laneBits(m) != 0; }
// Whether every one of the first `n` lanes is set.
ZELTO_LANE inline bool all(MV m, unsigned n)
{
    const int want = int((1u << n) - 1);
    return (laneBits(m) & want) == want;
}
ZELTO_LANE inline FV abs(FV v) { return FV(MV(v) & splatMask(0x7FFFFFFF)); }
ZELTO_LANE inline FV sqrtV(FV v)
{
#if KELO_LANES_SIXTEEN
    // Every lane over `v` itself: the plain sixteen-lane intrinsic merges
    // into an undefined register, which GCC warns of in every includer.
    return FV(_mm512_mask_sqrt_ps(__m512(v), __mmask16(0xFFFF), __m512(v)));
#elif ZELTO_LANES_WIDE
    return FV(_mm256_sqrt_ps(__m256(v)));
#elif defined(__SSE__)
    return FV(_mm_sqrt_ps(__m128(v)));
#else
    FV r;
    for (unsigned k = 0; k < kLanes; ++k)
        r[k] = std::sqrt(v[k]);
    return r;
#endif
}
ZELTO_LANE inline MV finite(FV v) { return abs(v) <= splat(3.40282347e38f); }

// AngleTable::index of the lanes of `where` (the others 0): four at once
// when those lanes lie within one turn already, as they nearly always do.
ZELTO_LANE inline MV tableIndexes(FV degrees, MV where)
{
#if KELO_LANES_SIXTEEN
    return join(avx2::tableIndexes(low(degrees), low(where)), avx2::tableIndexes(high(degrees), high(where)));
#else
    MV at;
#endif
#if KELO_LANES_SIXTEEN
#elif ZELTO_LANES_WIDE
    const MV turn = (degrees >= splat(0.0f)) & (degrees < splat(360.0f));
    if (!any(where & ~turn)) {
        // In registers throughout: a vector put together in memory from
        // halves stalls the load that takes it whole.
        const __m256 q = __m256(degrees);
        const __m256d steps = _mm256_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
        const __m128i low = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(q)), steps));
        const __m128i high = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(q, 1)), steps));
        const MV i = MV(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
        // Past the last entry (a float just under 360 can round up to it)
        // is the first.
        return (i - (splatMask(MAX_AZI_LEN) & (i >= splatMask(MAX_AZI_LEN)))) & where;
    }
#elif defined(__SSE2__)
    const MV turn = (degrees >= splat(0.0f)) & (degrees < splat(360.0f));
    if (!any(where & ~turn)) {
        for (unsigned h = 0; h < kLanes; h += 4) {
            __m128 q;
            std::memcpy(&q, reinterpret_cast<const float*>(&degrees) + h, sizeof q);
            const __m128d steps = _mm_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
            const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(q), steps));
            const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(q, q)), steps));
            __m128i i = _mm_unpacklo_epi64(low, high);
            const __m128i full = _mm_set1_epi32(MAX_AZI_LEN);
            i = _mm_sub_epi32(i, _mm_andnot_si128(_mm_cmplt_epi32(i, full), full));
            __m128i m;
            std::memcpy(&m, reinterpret_cast<const std::int32_t*>(&where) + h, sizeof m);
            i = _mm_and_si128(i, m);
            std::memcpy(reinterpret_cast<std::int32_t*>(&at) + h, &i, sizeof i);
        }
    } else
#endif
#if !KELO_LANES_SIXTEEN
        for (unsigned k = 0; k < kLanes; ++k)
            at[k] = where[k] ? AngleTable::index(degrees[k]) : 0;
    return at;
#endif
}

// The table entries at AngleTable::index of the lanes of `where` (the
// others read entry 0), and those indexes (tableIndexes).
ZELTO_LANE inline void tableEntries(FV degrees, MV where, const AngleTable& angles, FV& s, FV& c, MV& indexes)
{
#if KELO_LANES_SIXTEEN
    FV8 s0, c0, s1, c1;
    MV8 i0, i1;
    avx2::tableEntries(low(degrees), low(where), angles, s0, c0, i0);
    avx2::tableEntries(high(degrees), high(where), angles, s1, c1, i1);
    s = join(s0, s1), c = join(c0, c1), indexes = join(i0, i1);
#else
    // The other lanes fold entry 1 and take entry 0's values after: an
    // axis entry is the fold's rare path.
    indexes = tableIndexes(degrees, where);
    const MV at = indexes | (~where & splatMask(1));
#if ZELTO_LANES_WIDE
    __m256 sines, cosines;
    angle_lanes::foldEight(angles, __m256i(at), sines, cosines);
    s = FV(sines), c = FV(cosines);
#elif defined(__SSE2__) && defined(__x86_64__)
    __m128 sines, cosines;
    angle_lanes::foldFour(angles, __m128i(at), sines, cosines);
    s = FV(sines), c = FV(cosines);
#else
    for (unsigned k = 0; k < kLanes; ++k) {
        const SinCos e = angles.at(at[k]);
        s[k] = e.sin, c[k] = e.cos;
    }
#endif
    const SinCos first = angles.at(0);
    s = select(where, s, splat(first.sin));
    c = select(where, c, splat(first.cos));
#endif
}

// The degrees of the lanes' table indexes, float(index) / 100.0f / 256.0f to
// the bit: an index (below 2^24) over 100 lies at least 2^-31 of itself from
// the halfway point between two floats, where a product with the double
// nearest 1/100 errs by 2^-52, so it rounds to the quotient's float; the
// steps of 1/256 are exact.
ZELTO_LANE inline FV tableDegrees(MV indexes)
{
#if KELO_LANES_SIXTEEN
    return join(avx2::tableDegrees(low(indexes)), avx2::tableDegrees(high(indexes)));
#elif ZELTO_LANES_WIDE
    const __m256i i = __m256i(indexes);
    const __m256d k = _mm256_set1_pd(0.01 / 256.0);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(i)), k));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(i, 1)), k));
    return FV(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
#elif defined(__SSE2__)
    __m128i i;
    std::memcpy(&i, &indexes, sizeof i);
    const __m128d k = _mm_set1_pd(0.01 / 256.0);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(i), k));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(i, i)), k));
    const __m128 d = _mm_movelh_ps(lo, hi);
    FV r;
    std::memcpy(&r, &d, sizeof r);
    return r;
#else
    FV r;
    for (unsigned k = 0; k < kLanes; ++k)
        r[k] = float(indexes[k]) / 100.0f / 256.0f;
    return r;
#endif
}

// wrapDegrees of every lane.
ZELTO_LANE inline FV wrapped(FV degrees)
{
    const MV turn = (degrees >= splat(0.0f)) & (degrees < splat(360.0f));
    if (!any(~turn))
        return degrees;
    for (unsigned k = 0; k < kLanes; ++k)
        degrees[k] = wrapDegrees(degrees[k]);
    return degrees;
}

// The lanes of `n` (at most kLanes) channels from `first` that are shown;
// the flags of kLanes channels are read whatever `n` is.
ZELTO_LANE inline MV shownLanes(const std::array<bool, kMaxLasers>& enabled, unsigned first, unsigned n)
{
    static_assert(sizeof(bool) == 1, "a flag a byte");
#if KELO_LANES_SIXTEEN
    return join(avx2::shownLanes(enabled, first, std::min(n, 8u)),
                avx2::shownLanes(enabled, first + 8, n > 8 ? n - 8 : 0));
#else
    const MV within = laneNumbers() < splatMask(std::int32_t(n));
#endif
#if KELO_LANES_SIXTEEN
#elif ZELTO_LANES_WIDE
    const __m256i flags =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(enabled.data() + first)));
    return (MV(flags) != splatMask(0)) & within;
#else
    std::uint32_t flags;
    std::memcpy(&flags, enabled.data() + first, sizeof flags);
    const MV shown = MV{std::int32_t(flags & 0xFF), std::int32_t((flags >> 8) & 0xFF),
                        std::int32_t((flags >> 16) & 0xFF), std::int32_t(flags >> 24)} != splatMask(0);
    return shown & within;
#endif
}

// smallAtan on the lanes of `active`.
ZELTO_LANE inline FV smallAtan(FV num, FV den, MV active)
{
    const MV series = (abs(num) <= splat(0.5f) * abs(den)) & (den > splat(0.0f));
    const FV x = num / den, x2 = x * x;
    FV r = x * (splat(1.0f) + x2 * (splat(-1.0f / 3) + x2 * (splat(1.0f / 5) + x2 * (splat(-1.0f / 7) +
           x2 * (splat(1.0f / 9) + x2 * (splat(-1.0f / 11) + x2 * (splat(1.0f / 13) + x2 * splat(-1.0f / 15))))))));
    const MV rest = active & ~series;
    if (any(rest))
        for (unsigned k = 0; k < kLanes; ++k)
            if (rest[k])
                r[k] = std::atan2(num[k], den[k]);
    return r;
}
ZELTO_LANE inline FV smallAsin(FV s, MV active) { return smallAtan(s, sqrtV(splat(1.0f) - s * s), active); }

// smallAtan of two independent quotients, their chains in one run of code
// so that the processor interleaves them: each lane's operations are
// smallAtan's in its order.
ZELTO_LANE inline void smallAtanTwo(FV num1, FV den1, MV active1, FV num2, FV den2, MV active2, FV& r1, FV& r2)
{
    const MV series1 = (abs(num1) <= splat(0.5f) * abs(den1)) & (den1 > splat(0.0f));
    const MV series2 = (abs(num2) <= splat(0.5f) * abs(den2)) & (den2 > splat(0.0f));
    const FV x = num1 / den1, y = num2 / den2;
    const FV x2 = x * x, y2 = y * y;
    r1 = x * (splat(1.0f) + x2 * (splat(-1.0f / 3) + x2 * (splat(1.0f / 5) + x2 * (splat(-1.0f / 7) +
         x2 * (splat(1.0f / 9) + x2 * (splat(-1.0f / 11) + x2 * (splat(1.0f / 13) + x2 * splat(-1.0f / 15))))))));
    r2 = y * (splat(1.0f) + y2 * (splat(-1.0f / 3) + y2 * (splat(1.0f / 5) + y2 * (splat(-1.0f / 7) +
         y2 * (splat(1.0f / 9) + y2 * (splat(-1.0f / 11) + y2 * (splat(1.0f / 13) + y2 * splat(-1.0f / 15))))))));
    const MV rest1 = active1 & ~series1, rest2 = active2 & ~series2;
    if (any(rest1 | rest2))
        for (unsigned k = 0; k < kLanes; ++k) {
            if (rest1[k])
                r1[k] = std::atan2(num1[k], den1[k]);
            if (rest2[k])
                r2[k] = std::atan2(num2[k], den2[k]);
        }
}

// smallSinCos on the lanes of `active`, multiplying by the series'
// reciprocals where the one-point form divides: within a unit of the last
// place of its results, not their bits (the decoders' positions take it).
ZELTO_LANE inline void smallSinCos(FV x, FV& s, FV& c, MV active)
{
    const FV x2 = x * x;
    s = x * (splat(1.0f) - x2 * splat(1.0f / 6) * (splat(1.0f) - x2 * splat(1.0f / 20) * (splat(1.0f) - x2 *
        splat(1.0f / 42) * (splat(1.0f) - x2 * splat(1.0f / 72)))));
    c = splat(1.0f) - x2 * splat(0.5f) * (splat(1.0f) - x2 * splat(1.0f / 12) * (splat(1.0f) - x2 *
        splat(1.0f / 30) * (splat(1.0f) - x2 * splat(1.0f / 56) * (splat(1.0f) - x2 * splat(1.0f / 90)))));
    const MV rest = active & ~(abs(x) <= splat(0.5f));
    if (any(rest))
        for (unsigned k = 0; k < kLanes; ++k)
            if (rest[k])
                s[k] = std::sin(x[k]), c[k] = std::cos(x[k]);
}

// smallSinCos of two independent angles, interleaved as smallAtanTwo.
ZELTO_LANE inline void smallSinCosTwo(FV x, FV& s, FV& c, MV active, FV u, FV& su, FV& cu, MV activeU)
{
    const FV x2 = x * x, u2 = u * u;
    s = x * (splat(1.0f) - x2 * splat(1.0f / 6) * (splat(1.0f) - x2 * splat(1.0f / 20) * (splat(1.0f) - x2 *
        splat(1.0f / 42) * (splat(1.0f) - x2 * splat(1.0f / 72)))));
    su = u * (splat(1.0f) - u2 * splat(1.0f / 6) * (splat(1.0f) - u2 * splat(1.0f / 20) * (splat(1.0f) - u2 *
         splat(1.0f / 42) * (splat(1.0f) - u2 * splat(1.0f / 72)))));
    c = splat(1.0f) - x2 * splat(0.5f) * (splat(1.0f) - x2 * splat(1.0f / 12) * (splat(1.0f) - x2 *
        splat(1.0f / 30) * (splat(1.0f) - x2 * splat(1.0f / 56) * (splat(1.0f) - x2 * splat(1.0f / 90)))));
    cu = splat(1.0f) - u2 * splat(0.5f) * (splat(1.0f) - u2 * splat(1.0f / 12) * (splat(1.0f) - u2 *
         splat(1.0f / 30) * (splat(1.0f) - u2 * splat(1.0f / 56) * (splat(1.0f) - u2 * splat(1.0f / 90)))));
    const MV rest = active & ~(abs(x) <= splat(0.5f)), restU = activeU & ~(abs(u) <= splat(0.5f));
    if (any(rest | restU))
        for (unsigned k = 0; k < kLanes; ++k) {
            if (rest[k])
                s[k] = std::sin(x[k]), c[k] = std::cos(x[k]);
            if (restU[k])
                su[k] = std::sin(u[k]), cu[k] = std::cos(u[k]);
        }
}

// Turn of the lanes' points.
struct TurnV {
    FV shift, sinShift, cosShift;

    ZELTO_LANE TurnV() : shift(splat(0.0f)), sinShift(splat(0.0f)), cosShift(splat(1.0f)) {}

    ZELTO_LANE void add(FV degrees, FV s, FV c, MV where)
    {
        const FV s0 = sinShift, c0 = cosShift;
        shift = select(where, shift + degrees, shift);
        sinShift = select(where, s0 * c + c0 * s, s0);
        cosShift = select(where, c0 * c - s0 * s, c0);
    }
};

ZELTO_LANE inline FV load(const float* p)
{
    FV v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
ZELTO_LANE inline MV loadMask(const std::int32_t* p)
{
    MV v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four records written whole from four lanes' fields, each as three
// 16-byte words: the floats, then `tags` (intensity and channel), `state`
// (angle state and confidence) and `factors` (weight factor and environment
// light) as the 32-bit words they fill. Turning the lanes' columns into rows
// costs a few shuffles where field stores cost ten a record.
#if defined(__SSE2__)
ZELTO_LANE inline void storeFour(float* out, __m128 head, __m128 azimuthCalib, __m128 elevation,
                                      __m128 elevationCalib, __m128 distance, __m128 x, __m128 y, __m128 z, __m128 tags, __m128 state,
                                      __m128 factors)
{
    const __m128 calibLow = _mm_unpacklo_ps(azimuthCalib, elevation),
                 calibHigh = _mm_unpackhi_ps(azimuthCalib, elevation);
    const __m128 em0 = _mm_unpacklo_ps(elevationCalib, distance), em2 = _mm_unpackhi_ps(elevationCalib, distance);
    const __m128 xy0 = _mm_unpacklo_ps(x, y), xy2 = _mm_unpackhi_ps(x, y);
    const __m128 zt0 = _mm_unpacklo_ps(z, tags), zt2 = _mm_unpackhi_ps(z, tags);
    const __m128 sf0 = _mm_unpacklo_ps(state, factors), sf2 = _mm_unpackhi_ps(state, factors);
    _mm_storeu_ps(out + 0, _mm_movelh_ps(head, calibLow));
    _mm_storeu_ps(out + 4, _mm_movelh_ps(em0, xy0));
    _mm_storeu_ps(out + 8, _mm_movelh_ps(zt0, sf0));
    _mm_storeu_ps(out + 12, _mm_shuffle_ps(head, calibLow, _MM_SHUFFLE(3, 2, 1, 0)));
    _mm_storeu_ps(out + 16, _mm_movehl_ps(xy0, em0));
    _mm_storeu_ps(out + 20, _mm_movehl_ps(sf0, zt0));
    _mm_storeu_ps(out + 24, _mm_movelh_ps(head, calibHigh));
    _mm_storeu_ps(out + 28, _mm_movelh_ps(em2, xy2));
    _mm_storeu_ps(out + 32, _mm_movelh_ps(zt2, sf2));
    _mm_storeu_ps(out + 36, _mm_shuffle_ps(head, calibHigh, _MM_SHUFFLE(3, 2, 1, 0)));
    _mm_storeu_ps(out + 40, _mm_movehl_ps(xy2, em2));
    _mm_storeu_ps(out + 44, _mm_movehl_ps(sf2, zt2));
}

// Lanes h..h+3 of a vector.
template <class V>
ZELTO_LANE inline __m128 quarter(V v, unsigned h)
{
    __m128 q;
    std::memcpy(&q, reinterpret_cast<const float*>(&v) + h, sizeof q);
    return q;
}
#endif

#if ZELTO_LANES_WIDE
// _mm_movelh_ps and _mm_movehl_ps within each half.
ZELTO_LANE inline __m256 movelh(__m256 a, __m256 b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
ZELTO_LANE inline __m256 movehl(__m256 a, __m256 b) { return _mm256_shuffle_ps(b, a, _MM_SHUFFLE(3, 2, 3, 2)); }
#endif

// Every lane's record (see storeFour); `elevationCalib` differs from
// `elevation` only in a lane without a return.
ZELTO_LANE inline void storeRecords(LirvanKeloPointInfo* points, std::uint32_t micros, float azimuth,
                                         FV azimuthCalib, FV elevation, FV elevationCalib, FV distance, FV x, FV y, FV z, MV tags,
                                         MV state, MV factors)
{
#if KELO_LANES_SIXTEEN
    avx2::storeRecords(points, micros, azimuth, low(azimuthCalib), low(elevation), low(elevationCalib), low(distance), low(x), low(y),
                       low(z), low(tags), low(state), low(factors));
    avx2::storeRecords(points + 8, micros, azimuth, high(azimuthCalib), high(elevation), high(elevationCalib), high(distance), high(x),
                       high(y), high(z), high(tags), high(state), high(factors));
#elif ZELTO_LANES_WIDE
    // storeFour on both halves at once (the shuffles keep to 128-bit
    // halves): lanes 0-3 give the low halves, 4-7 the high ones. Taking the
    // quarters through memory instead stored and reloaded every field.
    std::int32_t azimuthBits;
    std::memcpy(&azimuthBits, &azimuth, sizeof azimuthBits);
    const __m256 head = _mm256_castsi256_ps(_mm256_set_epi32(0, 0, azimuthBits, std::int32_t(micros), 0, 0,
                                                             azimuthBits, std::int32_t(micros)));
    const __m256 calib = __m256(azimuthCalib), el = __m256(elevation), elc = __m256(elevationCalib),
                 dist = __m256(distance);
    const __m256 xs = __m256(x), ys = __m256(y), zs = __m256(z);
    const __m256 tg = _mm256_castsi256_ps(__m256i(tags)), st = _mm256_castsi256_ps(__m256i(state)),
                 fa = _mm256_castsi256_ps(__m256i(factors));
    const __m256 calibLow = _mm256_unpacklo_ps(calib, el), calibHigh = _mm256_unpackhi_ps(calib, el);
    const __m256 em0 = _mm256_unpacklo_ps(elc, dist), em2 = _mm256_unpackhi_ps(elc, dist);
    const __m256 xy0 = _mm256_unpacklo_ps(xs, ys), xy2 = _mm256_unpackhi_ps(xs, ys);
    const __m256 zt0 = _mm256_unpacklo_ps(zs, tg), zt2 = _mm256_unpackhi_ps(zs, tg);
    const __m256 sf0 = _mm256_unpacklo_ps(st, fa), sf2 = _mm256_unpackhi_ps(st, fa);
    const __m256 rows[12] = {movelh(head, calibLow), movelh(em0, xy0),  movelh(zt0, sf0),
                             _mm256_shuffle_ps(head, calibLow, _MM_SHUFFLE(3, 2, 1, 0)),
                             movehl(xy0, em0),       movehl(sf0, zt0),  movelh(head, calibHigh),
                             movelh(em2, xy2),       movelh(zt2, sf2),
                             _mm256_shuffle_ps(head, calibHigh, _MM_SHUFFLE(3, 2, 1, 0)),
                             movehl(xy2, em2),       movehl(sf2, zt2)};
    // Two rows' low halves are eight words of lanes 0-3's records, their
    // high halves of lanes 4-7's: one wide store each, where a half
    // stored alone costs a store (and an extract) of its own.
    float* const out = reinterpret_cast<float*>(points);
#pragma GCC unroll 6
    for (unsigned r = 0; r < 12; r += 2) {
        _mm256_storeu_ps(out + 4 * r, _mm256_permute2f128_ps(rows[r], rows[r + 1], 0x20));
        _mm256_storeu_ps(out + 48 + 4 * r, _mm256_permute2f128_ps(rows[r], rows[r + 1], 0x31));
    }
#elif defined(__SSE2__)
    std::int32_t azimuthBits;
    std::memcpy(&azimuthBits, &azimuth, sizeof azimuthBits);
    const __m128 head = _mm_castsi128_ps(_mm_set_epi32(0, 0, azimuthBits, std::int32_t(micros)));
    for (unsigned h = 0; h < kLanes; h += 4)
        storeFour(reinterpret_cast<float*>(points + h), head, quarter(azimuthCalib, h), quarter(elevation, h),
                  quarter(elevationCalib, h),
                  quarter(distance, h), quarter(x, h), quarter(y, h), quarter(z, h), quarter(tags, h),
                  quarter(state, h), quarter(factors, h));
#else
    for (unsigned k = 0; k < kLanes; ++k) {
        const std::uint32_t words[3] = {std::uint32_t(tags[k]), std::uint32_t(state[k]), std::uint32_t(factors[k])};
        const float floats[8] = {azimuth, azimuthCalib[k], elevation[k], elevationCalib[k], distance[k], x[k], y[k], z[k]};
        unsigned char* const out = reinterpret_cast<unsigned char*>(points + k);
        std::memcpy(out, &micros, sizeof micros);
        std::memcpy(out + 4, floats, sizeof floats);
        std::memcpy(out + 36, words, sizeof words);
    }
#endif
}

// Every lane's stored record as storeRecords writes the whole ones: the
// block's time and azimuth, then the lanes' columns turned into rows of
// four words (the calibrated azimuth, elevation, distance and `tags`:
// intensity, channel, confidence and the flags), then
// `bytes` (angle state, weight factor, environment light).
ZELTO_LANE inline void storeStoredRecords(LirvanKeloStoredPoint* out, const LirvanKeloPointInfo* points,
                                          std::uint32_t micros, float azimuth, FV azimuthCalib, FV elevation,
                                          FV distance, MV tags, MV bytes)
{
    static_assert(sizeof(LirvanKeloStoredPoint) == 28, "seven words a stored record");
#if KELO_LANES_SIXTEEN
    avx2::storeStoredRecords(out, points, micros, azimuth, low(azimuthCalib), low(elevation), low(distance),
                             low(tags), low(bytes));
    avx2::storeStoredRecords(out + 8, points + 8, micros, azimuth, high(azimuthCalib), high(elevation),
                             high(distance), high(tags), high(bytes));
#elif defined(__SSE2__)
    (void)points;
    std::uint32_t azimuthBits;
    std::memcpy(&azimuthBits, &azimuth, sizeof azimuthBits);
    const std::uint64_t head = micros | std::uint64_t(azimuthBits) << 32;
    for (unsigned h = 0; h < kLanes; h += 4) {
        __m128 r0 = quarter(azimuthCalib, h), r1 = quarter(elevation, h), r2 = quarter(distance, h),
               r3 = quarter(tags, h);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const auto put = [&](unsigned i, __m128 row) ZELTO_ALWAYS_INLINE {
            unsigned char* const o = reinterpret_cast<unsigned char*>(out + h + i);
            const std::uint32_t last = std::uint32_t(bytes[h + i]);
            std::memcpy(o, &head, sizeof head);
            _mm_storeu_ps(reinterpret_cast<float*>(o + 8), row);
            std::memcpy(o + 24, &last, sizeof last);
        };
        put(0, r0), put(1, r1), put(2, r2), put(3, r3);
    }
#else
    (void)micros, (void)azimuth, (void)azimuthCalib, (void)elevation, (void)distance, (void)tags, (void)bytes;
    for (unsigned k = 0; k < kLanes; ++k)
        out[k] = LirvanKeloStoredPoint::of(points[k]);
#endif
}

// The 16-bit little-endian words at `first` + `stride` x lane. Built in
// registers: lanes stored one by one and loaded whole would stall the load.
ZELTO_LANE inline MV words16(const std::uint8_t* p, unsigned s)
{
#if KELO_LANES_SIXTEEN
    return join(avx2::words16(p, s), avx2::words16(p + 8 * s, s));
#elif ZELTO_LANES_WIDE
    return MV{loadLE16(p),         loadLE16(p + s),     loadLE16(p + 2 * s), loadLE16(p + 3 * s),
              loadLE16(p + 4 * s), loadLE16(p + 5 * s), loadLE16(p + 6 * s), loadLE16(p + 7 * s)};
#else
    return MV{loadLE16(p), loadLE16(p + s), loadLE16(p + 2 * s), loadLE16(p + 3 * s)};
#endif
}
// The bytes at `first` + `stride` x lane.
ZELTO_LANE inline MV bytes8(const std::uint8_t* p, unsigned s)
{
#if KELO_LANES_SIXTEEN
    return join(avx2::bytes8(p, s), avx2::bytes8(p + 8 * s, s));
#elif ZELTO_LANES_WIDE
    return MV{p[0], p[s], p[2 * s], p[3 * s], p[4 * s], p[5 * s], p[6 * s], p[7 * s]};
#else
    return MV{p[0], p[s], p[2 * s], p[3 * s]};
#endif
}

// The lanes' units from `p`, `unit` bytes apart, each as a word holding
// its first four bytes (zero past a unit of three): one load for units of
// four, two and a shuffle for units of three (where the processor has
// AVX2), where words16 and bytes8 read a lane at a time. Reads only the
// lanes' units. False where neither fits.
ZELTO_LANE inline bool unitWords(const std::uint8_t* p, unsigned unit, MV& words)
{
    if (unit == 4) {
        words = loadMask(reinterpret_cast<const std::int32_t*>(p));
        return true;
    }
#if KELO_LANES_SIXTEEN
    if (unit == 3) {
        MV8 lo, hi;
        avx2::unitWords(p, 3, lo), avx2::unitWords(p + 24, 3, hi);
        words = join(lo, hi);
        return true;
    }
#elif ZELTO_LANES_WIDE
    if (unit == 3) {
        // Units 0-3 in the first twelve bytes, 4-7 in the last twelve of
        // the second load.
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7,
                                                8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        words = MV(_mm256_shuffle_epi8(both, spread));
        return true;
    }
#endif
    (void)p, (void)words;
    return false;
}

// FiretimeCalibration of the lanes' channels from `first` (the lanes of
// `active`, at their distances) in the section `f` holds, added to `turn`
// as Turn::add(degrees) adds it. `farFrom` is the threshold as a float.
ZELTO_LANE inline void addFiring(const FiringSection& f, float farFrom, unsigned first, MV active, FV dist,
                                      TurnV& turn)
{
    const MV far = dist >= splat(farFrom);
    const MV where = active & selectMask(far, loadMask(f.turned[0] + first), loadMask(f.turned[1] + first));
    if (any(where))
        turn.add(select(far, load(f.degrees[0] + first), load(f.degrees[1] + first)),
                 select(far, load(f.sin[0] + first), load(f.sin[1] + first)),
                 select(far, load(f.cos[0] + first), load(f.cos[1] + first)), where);
}

// The records of the first `n` lanes that have no return here, over what
// the lanes' pass wrote: zeroed where the point is not kept, else
// `shown(lane)`.
template <class Shown>
ZELTO_LANE inline void unreturned(LirvanKeloPointInfo* points, unsigned n, MV kept, MV active, Shown&& shown)
{
    if (all(active, n))
        return;
    for (unsigned k = 0; k < n; ++k)
        if (!active[k])
            points[k] = kept[k] ? shown(k) : LirvanKeloPointInfo{};
}

// Zeroes the records (and stored records, where `stored` is given) of the
// first `n` lanes that are not kept, over what the lanes' pass wrote.
ZELTO_LANE inline void hidden(LirvanKeloPointInfo* points, LirvanKeloStoredPoint* stored, unsigned n, MV kept)
{
    if (all(kept, n))
        return;
    for (unsigned k = 0; k < n; ++k)
        if (!kept[k]) {
            points[k] = LirvanKeloPointInfo{};
            if (stored)
                stored[k] = LirvanKeloStoredPoint::of(points[k]);
        }
}

// The records of one minor-3 block's channels, at `records`.
ZELTO_LANE_ENTRY inline void cyroBlock(const LirvanKeloCorrections& c, const BlockWork& w,
                                        LirvanKeloPointInfo* records)
{
    const auto& ch = c.channel;
    const LirvanKeloDistanceCorrections& dc = c.distance;
    const AngleTable& angles = *c.angles;
    const std::uint8_t* const block = w.block;
    const unsigned lasers = w.lasers;
    const float azimuth = w.azimuth, unitMm = w.unitMm, farFrom = w.farFrom;
    const std::uint32_t micros = w.micros;
    const bool echoKept = w.echoKept, distanceCalibrated = w.corrected;
    const FiringSection* const firing = w.firing;
    const float* const sinOffset = w.constants ? w.constants->sinOffset : nullptr;
    for (unsigned j0 = 0; j0 < lasers; j0 += kLanes) {
        const unsigned n = std::min(kLanes, lasers - j0);
        LirvanKeloPointInfo* const points = records + j0;
        // The lanes' distances in metres, one division for all; the
        // lanes' units lie within the fixed block whatever `lasers` is.
        MV units = none();
        const bool packed = unitWords(block + 2 + 3 * j0, 3, units);
        const FV raw = __builtin_convertvector(packed ? units & splatMask(0xFFFF) : words16(block + 2 + 3 * j0, 3), FV);
        const FV metres = raw * splat(unitMm) / splat(1000.0f);
        const MV kept = echoKept ? shownLanes(ch.enabled, j0, n) : none();
        const MV active = kept & (metres != splat(0.0f));
        const FV base = splat(azimuth) + load(ch.azimuth.data() + j0);
        // Each record is written whole: all lanes at once when they
        // are full (the shown lanes without a return here as their
        // records, and the others zeroed after), else those with a return
        // one by one and the others over them. So are the stored records;
        // those of lanes written one by one are packed from their whole
        // records after.
        const auto storeLanes = [&](FV azimuthCalib, FV elevation, FV x, FV y, FV z) ZELTO_LANE {
            const MV tags = (packed ? units >> 16 : bytes8(block + 4 + 3 * j0, 3)) |
                            ((laneNumbers() + splatMask(std::int32_t(j0 + 1))) << 16);
            storeRecords(points, micros, azimuth, azimuthCalib, elevation, elevation, metres, x, y, z, tags,
                         none(), none());
            if (w.stored) {
                const MV storedTags = (tags & splatMask(0xFF)) | ((tags >> 8) & splatMask(0xFF00));
                storeStoredRecords(w.stored + j0, points, micros, azimuth, azimuthCalib, elevation, metres,
                                   storedTags, none());
            }
        };
        bool wroteLanes = false;
        if (any(active)) {
            const FV dist = select(active, metres, splat(1.0f));
            FV elevation = load(ch.elevation.data() + j0);
            FV sinE = load(ch.elevationSin.data() + j0), cosE = load(ch.elevationCos.data() + j0);
            TurnV turn;
            if (distanceCalibrated) {
                // The emitter-offset correction (distanceCalibration), its
                // shift subtracted from the azimuth.
                // The shift's and the drop's chains are independent: run
                // together, their divisions, roots and series overlap.
                FV shift = splat(0.0f), sinShift = splat(0.0f), cosShift = splat(1.0f);
                const FV s1 = ((splat(dc.radius) / dist) / cosE) * load(sinOffset + j0);
                const MV in1 = active & (s1 >= splat(-1.0f)) & (s1 <= splat(1.0f));
                const FV s2 = (splat(dc.offsetB) / dist) * sinE;
                const MV in2 = active & (s2 >= splat(-1.0f)) & (s2 <= splat(1.0f));
                if (any(in1 | in2)) {
                    FV asin1, asin2;
                    smallAtanTwo(s1, sqrtV(splat(1.0f) - s1 * s1), in1, s2, sqrtV(splat(1.0f) - s2 * s2), in2, asin1,
                                 asin2);
                    const FV a = splat(dc.factor) * asin1, drop = splat(dc.factor) * asin2;
                    const MV ok1 = in1 & finite(a), ok = in2 & finite(drop);
                    FV sa, ca, sd, cd;
                    smallSinCosTwo(a, sa, ca, ok1, drop, sd, cd, ok);
                    shift = FV(MV(a * splat(float(LirvanKelo::kDegreesPerRadian))) & ok1);
                    sinShift = FV(MV(sa) & ok1);
                    cosShift = select(ok1, ca, cosShift);
                    const FV sinE2 = sinE * cd - cosE * sd;
                    const FV cosE2 = cosE * cd + sinE * sd;
                    elevation = select(ok, elevation - drop * splat(float(LirvanKelo::kDegreesPerRadian)),
                                       elevation);
                    sinE = select(ok, sinE2, sinE);
                    cosE = select(ok, cosE2, cosE);
                }
                // The turn so far is none: adding to it gives these
                // bits (a zero's sign aside), and none where nothing
                // changed.
                turn.shift = -shift, turn.sinShift = -sinShift, turn.cosShift = cosShift;
            }
            if (firing)
                addFiring(*firing, farFrom, j0, active, dist, turn);
            // Placed at the uncorrected azimuth (whose table entries
            // stay cached) turned by the shifts.
            const FV z = metres * sinE, range = metres * cosE;
            FV sa, ca;
            MV at;
            tableEntries(base, active, angles, sa, ca, at);
            const FV x = (sa * turn.cosShift + ca * turn.sinShift) * range;
            const FV y = (ca * turn.cosShift - sa * turn.sinShift) * range;
            const FV turned = wrapped(base + turn.shift);
            if (n == kLanes) {
                if (all(active, n))
                    storeLanes(turned, elevation, x, y, z);
                else {
                    // A lane without a return: at the uncorrected azimuth,
                    // zero elsewhere.
                    const FV zero = splat(0.0f);
                    storeLanes(select(active, turned, wrapped(base)), select(active, elevation, zero),
                               select(active, x, zero), select(active, y, zero), select(active, z, zero));
                }
                wroteLanes = true;
            } else
                for (unsigned k = 0; k < n; ++k) {
                    if (!active[k])
                        continue;
                    const unsigned j = j0 + k;
                    points[k] = LirvanKeloPointInfo{micros,      azimuth,    turned[k], elevation[k],
                                                    elevation[k], metres[k], x[k],      y[k],
                                                    z[k],        block[2 + 3 * j + 2], std::uint16_t(j + 1)};
                }
        }
        else if (n == kLanes && any(kept)) {
            const FV zero = splat(0.0f);
            storeLanes(wrapped(base), zero, zero, zero, zero);
            wroteLanes = true;
        }
        if (wroteLanes)
            hidden(points, w.stored ? w.stored + j0 : nullptr, n, kept);
        else {
            unreturned(points, n, kept, active, [&](unsigned k) ZELTO_ALWAYS_INLINE {
                const unsigned j = j0 + k;
                return LirvanKeloPointInfo{micros, azimuth, wrapDegrees(base[k]), 0, 0, metres[k], 0,
                                           0, 0, block[2 + 3 * j + 2], std::uint16_t(j + 1)};
            });
            if (w.stored)
                for (unsigned k = 0; k < n; ++k)
                    w.stored[j0 + k] = LirvanKeloStoredPoint::of(points[k]);
        }
    }
}

// The records of one block of minors 4 to 6, at `records`.
ZELTO_LANE_ENTRY inline void keloBlock(const LirvanKeloCorrections& c, const BlockWork& w,
                                        LirvanKeloPointInfo* records)
{
    const auto& ch = c.channel;
    const AngleTable& angles = *c.angles;
    const ChannelConstants& cc = *w.constants;
    const std::uint8_t* const block = w.block;
    const unsigned lasers = w.lasers, unit = w.unit;
    const float azimuth = w.azimuth, unitMm = w.unitMm, farFrom = w.farFrom;
    const std::uint32_t micros = w.micros;
    const bool echoKept = w.echoKept, centred = w.corrected;
    const bool hasConfidence = w.hasConfidence, hasWeight = w.hasWeight, hasEnv = w.hasEnv;
    const int angleState = w.angleState;
    const FiringSection* const firing = w.firing;
    const float cx = c.distance.centerX, cy = c.distance.centerY, cz = c.distance.centerZ;
    const float centre2 = cx * cx + cy * cy + cz * cz;
    for (unsigned j0 = 0; j0 < lasers; j0 += kLanes) {
        const unsigned n = std::min(kLanes, lasers - j0);
        LirvanKeloPointInfo* const points = records + j0;
        // The lanes' distances in metres, one division for all.
        FV raw = splat(0.0f);
        // A group short of the lanes reads only its own units. Sixteen
        // lanes keep to a lane at a time: the units held to the stores
        // spill the corrected pass's registers.
        MV units = none();
        const bool packed = kLanes != 16 && n == kLanes && unitWords(block + 2 + unit * j0, unit, units);
        // The lanes' bytes at `at` in their units (below four where packed).
        const auto column = [&](unsigned at) ZELTO_LANE {
            return packed ? (units >> std::int32_t(8 * at)) & splatMask(0xFF) : bytes8(block + 2 + unit * j0 + at, unit);
        };
        if (packed)
            raw = __builtin_convertvector(units & splatMask(0xFFFF), FV);
        else if (n == kLanes)
            raw = __builtin_convertvector(words16(block + 2 + unit * j0, unit), FV);
        else
            for (unsigned k = 0; k < n; ++k)
                raw[k] = float(loadLE16(block + 2 + unit * (j0 + k)));
        const FV metres = raw * splat(unitMm) / splat(1000.0f);
        const MV kept = echoKept ? shownLanes(ch.enabled, j0, n) : none();
        const MV active = kept & (raw != splat(0.0f));
        const FV base = splat(azimuth) + load(ch.azimuth.data() + j0);
        // Each record is written once, whole: the lanes without a
        // return here, those with one once they are placed.
        const auto record = [&](unsigned j, float azimuthCalib, float elevation, float elevationCalib,
                                float distance, float x, float y, float z) ZELTO_ALWAYS_INLINE {
            const std::uint8_t* u = block + 2 + unit * j;
            unsigned extra = 3;
            const std::uint8_t confidence = hasConfidence ? u[extra++] : 0;
            const std::uint8_t weight = hasWeight ? u[extra++] : 0;
            const std::uint8_t env = hasEnv ? u[extra++] : 0;
            return LirvanKeloPointInfo{micros,   azimuth, azimuthCalib, elevation, elevationCalib,
                                       distance, x,       y,            z,         u[2],
                                       std::uint16_t(j + 1), std::uint8_t(angleState), confidence, weight, env};
        };
        // All lanes at once when they are full (see cyroBlock).
        const auto storeLanes = [&](FV azimuthCalib, FV elevation, FV elevationCalib, FV x, FV y,
                                    FV z) ZELTO_LANE {
            const MV tags = column(2) | ((laneNumbers() + splatMask(std::int32_t(j0 + 1))) << 16);
            unsigned extra = 3;
            const MV confidence = hasConfidence ? column(extra++) : none();
            const MV weight = hasWeight ? column(extra++) : none();
            const MV env = hasEnv ? column(extra++) : none();
            const MV state = splatMask(angleState) | (confidence << 16), factors = weight | (env << 8);
            storeRecords(points, micros, azimuth, azimuthCalib, elevation, elevationCalib, metres, x, y, z, tags,
                         state, factors);
            if (w.stored) {
                // The calibrated elevation as its flag: set where it is not
                // the elevation to the bit.
                const MV storedTags = (tags & splatMask(0xFF)) | ((tags >> 8) & splatMask(0xFF00)) |
                                      (state & splatMask(0xFF0000)) |
                                      ((MV(elevationCalib) != MV(elevation)) & splatMask(2 << 24));
                const MV storedBytes = (state & splatMask(0xFF)) | (factors << 8);
                storeStoredRecords(w.stored + j0, points, micros, azimuth, azimuthCalib, elevation, metres,
                                   storedTags, storedBytes);
            }
        };
        bool wroteLanes = false;
        if (any(active)) {
            const FV dist = select(active, metres, splat(1.0f));
            // The point is placed at its uncorrected azimuth, whose table
            // entries stay cached (a block holds a few), turned by the
            // corrections' shifts, which differ from point to point.
            TurnV turn;
            if (firing)
                addFiring(*firing, farFrom, j0, active, dist, turn);
            FV elevation = load(ch.elevation.data() + j0);
            FV sinE = load(cc.sinElevation + j0), cosE = load(cc.cosElevation + j0);
            if (centred) {
                // The geometric-centre correction (geometricCentre), its
                // shift to the bit: it picks the azimuth's table index.
                // The channel's own terms from its constants.
                const FV se = sinE, ce = cosE;
                const MV near = active & (dist >= splat(0.09f));
                const FV kk = splat(centre2) - dist * dist;
                const FV d = load(cc.quarterMSquared + j0) - kk;
                MV ok = near & (d >= splat(0.0f));
                if (any(ok)) {
                    const FV t = sqrtV(d) - load(cc.halfM + j0);
                    const FV across = load(cc.across + j0);
                    const FV along = load(cc.along + j0) + ce * t;
                    const FV up = splat(cz) + se * t;
                    const FV horizontal = sqrtV(load(cc.acrossSquared + j0) + along * along);
                    const FV range = sqrtV(horizontal * horizontal + up * up);
                    ok &= (horizontal > splat(0.0f)) & (range > splat(0.0f)) & finite(range);
                    if (any(ok)) {
                        // The two angles' chains run together (smallAtanTwo).
                        FV atanShift, atanElevation;
                        smallAtanTwo(across, along, ok, up * ce - horizontal * se, horizontal * ce + up * se, ok,
                                     atanShift, atanElevation);
                        const FV shift = atanShift * splat(float(kDegreesPerRadian));
                        // Reciprocals where the one-point form divides:
                        // within a unit of the last place.
                        const FV perHorizontal = splat(1.0f) / horizontal, perRange = splat(1.0f) / range;
                        turn.add(shift, across * perHorizontal, along * perHorizontal, ok);
                        elevation = select(ok, elevation + atanElevation * splat(float(kDegreesPerRadian)), elevation);
                        sinE = select(ok, up * perRange, sinE);
                        cosE = select(ok, horizontal * perRange, cosE);
                    }
                }
            }
            // float(double(d) * s) is d * s: a product of two floats is
            // exact in double.
            const FV z = metres * sinE, range = metres * cosE;
            FV sa, ca;
            MV at;
            tableEntries(base, active, angles, sa, ca, at);
            const FV x = (sa * turn.cosShift + ca * turn.sinShift) * range;
            const FV y = (ca * turn.cosShift - sa * turn.sinShift) * range;
            const FV turned = base + turn.shift;
            if (n == kLanes) {
                // The table index of the turned azimuth, back in degrees;
                // unturned, it is the one just read (base + 0 picks the
                // index base does).
                const FV calib = tableDegrees(firing || centred ? tableIndexes(turned, active) : at);
                if (all(active, n))
                    storeLanes(calib, elevation, elevation, x, y, z);
                else {
                    // A lane without a return: at the uncorrected azimuth
                    // and the channel's elevation, zero elsewhere.
                    const FV zero = splat(0.0f);
                    storeLanes(select(active, calib, wrapped(base)), elevation, select(active, elevation, zero),
                               select(active, x, zero), select(active, y, zero), select(active, z, zero));
                }
                wroteLanes = true;
            } else
                for (unsigned k = 0; k < n; ++k)
                    if (active[k])
                        points[k] = record(j0 + k, float(AngleTable::index(turned[k])) / 100.0f / 256.0f,
                                           elevation[k], elevation[k], metres[k], x[k], y[k], z[k]);
        }
        else if (n == kLanes && any(kept)) {
            const FV zero = splat(0.0f);
            storeLanes(wrapped(base), load(ch.elevation.data() + j0), zero, zero, zero, zero);
            wroteLanes = true;
        }
        if (wroteLanes)
            hidden(points, w.stored ? w.stored + j0 : nullptr, n, kept);
        else {
            unreturned(points, n, kept, active, [&](unsigned k) ZELTO_ALWAYS_INLINE {
                return record(j0 + k, wrapDegrees(base[k]), ch.elevation[j0 + k], 0, 0, 0, 0, 0);
            });
            if (w.stored)
                for (unsigned k = 0; k < n; ++k)
                    w.stored[j0 + k] = LirvanKeloStoredPoint::of(points[k]);
        }
    }
}
