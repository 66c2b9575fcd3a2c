// The lane basics of the decoders whose block passes write records of
// 32-bit words through 4x4 transposes (LirvanLunt, LirvanFenn): the
// vectors of an instance (zelto/impl/lanes.h), their conversions and
// selects, the angle table's entries and the record stores. Included at the
// top of a model's lane forms, inside its instance.
//
// No include guard on purpose: each inclusion belongs to one instance.

constexpr unsigned kLanes = ZELTO_LANES_WIDE ? 8 : 4;
typedef float FV __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t MV __attribute__((vector_size(4 * kLanes)));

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
ZELTO_LANE inline MV wrappedNearOf(MV v, std::int32_t turnUnits)
{
    const MV turn = splatInt(turnUnits);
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

ZELTO_LANE inline MV laneNumbers()
{
#if ZELTO_LANES_WIDE
    return MV{0, 1, 2, 3, 4, 5, 6, 7};
#else
    return MV{0, 1, 2, 3};
#endif
}

// Four words of kLanes records, lane l's into record l, from `words` on
// (records of kStride words): a transpose of four by four.
template <unsigned kStride>
ZELTO_LANE inline void storeWordsOf(float* words, FV a, FV b, FV c, FV d)
{
#if ZELTO_LANES_WIDE
    const __m256 t0 = _mm256_unpacklo_ps(__m256(a), __m256(b)), t1 = _mm256_unpackhi_ps(__m256(a), __m256(b));
    const __m256 t2 = _mm256_unpacklo_ps(__m256(c), __m256(d)), t3 = _mm256_unpackhi_ps(__m256(c), __m256(d));
    const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
    for (unsigned l = 0; l < 4; ++l) {
        _mm_storeu_ps(words + l * kStride, _mm256_castps256_ps128(r[l]));
        _mm_storeu_ps(words + (l + 4) * kStride, _mm256_extractf128_ps(r[l], 1));
    }
#else
    __m128 r0 = __m128(a), r1 = __m128(b), r2 = __m128(c), r3 = __m128(d);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(words, r0);
    _mm_storeu_ps(words + kStride, r1);
    _mm_storeu_ps(words + 2 * kStride, r2);
    _mm_storeu_ps(words + 3 * kStride, r3);
#endif
}

ZELTO_LANE inline FV timeWord(std::uint32_t micros)
{
    FV time;
    const MV m = splatInt(std::int32_t(micros));
    std::memcpy(&time, &m, sizeof time);
    return time;
}

// The mirror heads' record of kLanes returns from their table entries: the
// distance in metres and the position, zero where a unit measured nothing
// (as the one-point decoders leave them), the time, the block's azimuth,
// the calibrated angles, the shown word (intensity and confidence) and the
// named word (channel and field), written as kStride-word records from
// `words` on.
template <unsigned kStride>
ZELTO_LANE inline void recordWords(const AngleTable& angles, float unitMm, std::uint32_t micros, float azimuth,
                                   MV named, MV elevationAt, MV azimuthAt, FV azimuthCalib, FV elevation,
                                   const std::int32_t* units, const std::int32_t* shown, float* words)
{
    const MV d = load(reinterpret_cast<const MV*>(units));
    const MV measured = d != splatInt(0);
    const FV distance = select(measured, unitMm * toFloat(d) / 1000.0f, splat(0.0f));
    FV se, ce, sa, ca;
    entries(angles, elevationAt, se, ce);
    entries(angles, azimuthAt, sa, ca);
    const FV horizontal = distance * ce;
    const FV z = select(measured, distance * se, splat(0.0f));
    const FV x = select(measured, sa * horizontal, splat(0.0f));
    const FV y = select(measured, ca * horizontal, splat(0.0f));
    storeWordsOf<kStride>(words, timeWord(micros), splat(azimuth), azimuthCalib, elevation);
    storeWordsOf<kStride>(words + 4, elevation, distance, x, y);
    storeWordsOf<kStride>(words + 8, z, FV(load(reinterpret_cast<const MV*>(shown))), FV(named), splat(0.0f));
}
