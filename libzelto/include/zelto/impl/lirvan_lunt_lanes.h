// The LirvanLunt block pass, one instance per register width
// (zelto/impl/lanes.h): four channels at a time (SSE2) or, in the wide
// instance, eight (AVX2). Each lane takes the one-point decoder's float and
// integer operations in its order, so it gives that decoder's bits; the
// caller sends a block here only where every channel's angles stay within
// a turn either side (BlockTerms::near), so no lane needs a floored modulo.
//
// No include guard on purpose: each inclusion is one instance.

constexpr unsigned kLanes = ZELTO_LANES_WIDE ? 8 : 4;
typedef float FV __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t MV __attribute__((vector_size(4 * kLanes)));
static_assert(kMaxChannels % kLanes == 0, "whole lanes over the tables");

ZELTO_LANE inline FV splat(float v)
{
    FV r = {};
    return r + v;
}
ZELTO_LANE inline MV splatInt(std::int32_t v)
{
    MV r = {};
    return r + v;
}
ZELTO_LANE inline FV select(MV m, FV a, FV b) { return FV((MV(a) & m) | (MV(b) & ~m)); }
ZELTO_LANE inline MV select(MV m, MV a, MV b) { return (a & m) | (b & ~m); }
ZELTO_LANE inline bool any(MV m)
{
#if ZELTO_LANES_WIDE
    return _mm256_movemask_ps(__m256(m)) != 0;
#else
    return _mm_movemask_ps(__m128(m)) != 0;
#endif
}
ZELTO_LANE inline FV toFloat(MV v) { return __builtin_convertvector(v, FV); }
// Truncated toward zero, as the scalar conversions are.
ZELTO_LANE inline MV truncated(FV v) { return __builtin_convertvector(v, MV); }
template <class T>
ZELTO_LANE inline T load(const T* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

ZELTO_LANE inline void store(float* p, FV v) { std::memcpy(p, &v, sizeof v); }

// MirrorField::wrapNear for lanes within a turn either side.
ZELTO_LANE inline MV wrappedNear(MV v)
{
    const MV turn = splatInt(std::int32_t(kTurn));
    return v + (turn & (v < splatInt(0))) - (turn & (v >= turn));
}

ZELTO_LANE inline void entries(const AngleTable& angles, MV at, FV& s, FV& c)
{
#if ZELTO_LANES_WIDE
    __m256 sines, cosines;
    angle_lanes::foldEight(angles, __m256i(at), sines, cosines);
#else
    __m128 sines, cosines;
    angle_lanes::foldFour(angles, __m128i(at), sines, cosines);
#endif
    s = FV(sines), c = FV(cosines);
}

// sectionCorrection of the lanes whose azimuth A passes its threshold;
// other lanes read section 0 and their result is not used.
ZELTO_LANE inline FV sectionLanes(const PacketTerms& t, MV A, MV used)
{
    constexpr int kLast = LirvanLuntCorrections::kSections - 1;
    const FV a = toFloat(A);
    const FV q = a / 25600.0f / 2.0f;
    // Whole and positive where used: truncation is the floor.
    const FV nf = toFloat(truncated(q)) - 10.0f;
    const MV last = MV(nf >= float(kLast));
    const MV n = select(used & ~last, truncated(nf), splatInt(0));
    const FV f = a - toFloat(n) * 51200.0f - 512000.0f;
    const FV tt = f / 25600.0f / 2.0f;
#if ZELTO_LANES_WIDE
    const FV s0 = FV(_mm256_i32gather_ps(t.sections, __m256i(n), 4));
    const FV s1 = FV(_mm256_i32gather_ps(t.sections + 1, __m256i(n), 4));
#else
    FV s0, s1;
    for (unsigned l = 0; l < kLanes; ++l)
        s0[l] = t.sections[n[l]], s1[l] = t.sections[n[l] + 1];
#endif
    const FV between = 25600.0f * ((1.0f - tt) * s0 + tt * s1) / t.resolution;
    return select(last, splat(t.lastSection), between);
}

ZELTO_LANE inline MV laneNumbers()
{
#if ZELTO_LANES_WIDE
    return MV{0, 1, 2, 3, 4, 5, 6, 7};
#else
    return MV{0, 1, 2, 3};
#endif
}

// Four words of kLanes records, lane l's into record l, from `words` on
// (records of kRecordWords words): a transpose of four by four.
constexpr unsigned kRecordWords = sizeof(LirvanLuntPointInfo) / 4;
ZELTO_LANE inline void storeWords(float* words, FV a, FV b, FV c, FV d)
{
#if ZELTO_LANES_WIDE
    const __m256 t0 = _mm256_unpacklo_ps(__m256(a), __m256(b)), t1 = _mm256_unpackhi_ps(__m256(a), __m256(b));
    const __m256 t2 = _mm256_unpacklo_ps(__m256(c), __m256(d)), t3 = _mm256_unpackhi_ps(__m256(c), __m256(d));
    const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
    for (unsigned l = 0; l < 4; ++l) {
        _mm_storeu_ps(words + l * kRecordWords, _mm256_castps256_ps128(r[l]));
        _mm_storeu_ps(words + (l + 4) * kRecordWords, _mm256_extractf128_ps(r[l], 1));
    }
#else
    __m128 r0 = __m128(a), r1 = __m128(b), r2 = __m128(c), r3 = __m128(d);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(words, r0);
    _mm_storeu_ps(words + kRecordWords, r1);
    _mm_storeu_ps(words + 2 * kRecordWords, r2);
    _mm_storeu_ps(words + 3 * kRecordWords, r3);
#endif
}

// The records of channels [0, t.calibrated) of a block at azimuth ticks a
// (`azimuth` in degrees), as the one-point decoder fills them; lanes past
// t.calibrated are written and not used.
ZELTO_LANE_ENTRY inline void blockPass(const PacketTerms& t, const AngleTable& angles, std::int32_t a, float azimuth,
                                       BlockPoints& out)
{
    FV time;
    {
        const MV micros = splatInt(std::int32_t(t.micros));
        std::memcpy(&time, &micros, sizeof time);
    }
    for (unsigned k = 0; k < t.calibrated; k += kLanes) {
        MV A = splatInt(a) + load(reinterpret_cast<const MV*>(t.azimuthTicks + k));
        MV e = load(reinterpret_cast<const MV*>(t.elevationTicks + k));
        if (t.sectioned) {
            const MV used = A > splatInt(563199);
            if (any(used))
                e = select(used, truncated(toFloat(e) + sectionLanes(t, A, used)), e);
        }
        const FV elevationCalib = toFloat(e) / 25600.0f;
        if (t.shifted)
            A = truncated(load(reinterpret_cast<const FV*>(t.shiftTicks + k)) + toFloat(A));
        A = wrappedNear(A);
        const FV azimuthCalib = toFloat(A) / 25600.0f;
        const MV d = load(reinterpret_cast<const MV*>(out.units + k));
        const MV measured = d != splatInt(0);
        const FV distance = select(measured, t.unitMm * toFloat(d) / 1000.0f, splat(0.0f));
        FV se, ce, sa, ca;
        entries(angles, wrappedNear(e), se, ce);
        entries(angles, A, sa, ca);
        const FV horizontal = ce * distance;
        const FV z = select(measured, se * distance, splat(0.0f));
        const FV x = select(measured, sa * horizontal, splat(0.0f));
        const FV y = select(measured, ca * horizontal, splat(0.0f));
        // Channel k + 1 in field 0; nothing selected or marked yet.
        const MV named = laneNumbers() + std::int32_t(k + 1);
        float* words = reinterpret_cast<float*>(out.records() + k);
        storeWords(words, time, splat(azimuth), azimuthCalib, load(reinterpret_cast<const FV*>(t.elevationDegrees + k)));
        storeWords(words + 4, elevationCalib, distance, x, y);
        storeWords(words + 8, z, FV(load(reinterpret_cast<const MV*>(out.shown + k))), FV(named), splat(0.0f));
    }
}
