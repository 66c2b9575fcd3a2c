// The LirvanFenn block passes of versions 4.1 and 4.3, one instance per
// register width (zelto/impl/lanes.h): four channels at a time (SSE2) or,
// in the wide instance, eight (AVX2). Each lane takes the one-point
// decoder's float, double and integer operations in its order, so it gives
// that decoder's bits (its integer sums exactly: the block's azimuth term
// comes wrapped, which leaves the floored result as it was). The caller
// sends a packet here only where every channel's angles stay within a turn
// either side of that term (laneTerms41, laneTerms43), so no lane needs a
// floored modulo.
//
// No include guard on purpose: each inclusion is one instance.

#include <zelto/impl/record_lanes.h>

static_assert(kMaxLasers % kLanes == 0, "whole lanes over the tables");

typedef double DV __attribute__((vector_size(8 * kLanes)));

// AdjustStep::of for the channels of lanes k on: their rows' samples at
// the step's two columns.
ZELTO_LANE inline FV adjustLanes(const std::int8_t* table, unsigned k, const LaneBlock& b)
{
    MV lo, hi;
    for (unsigned l = 0; l < kLanes; ++l) {
        const std::int8_t* row = table + std::size_t(k + l) * LirvanFennCorrections::kAdjustRow;
        lo[l] = row[b.lo];
        hi[l] = row[b.hi];
    }
    return splat(1.0f - b.f) * toFloat(lo) + splat(b.f) * toFloat(hi);
}

// LirvanFennCorrections::rounded of samples within the tables' reach,
// narrowed to 8 bits as it narrows; the comparisons give -1 where true.
ZELTO_LANE inline MV roundedLanes(FV v)
{
    MV i = truncated(v);
    const FV rest = v - toFloat(i);
    i = i - MV(rest >= splat(0.5f)) + MV(rest <= splat(-0.5f));
    return (i << 24) >> 24;
}

// place's distance and position, then the record's words (recordWords).
ZELTO_LANE inline void placed(const LaneTerms& t, const AngleTable& angles, const LaneBlock& b, unsigned k,
                              MV elevationAt, MV azimuthAt, FV azimuthCalib, FV elevation, const BlockPoints& in,
                              LirvanFennPointInfo* to)
{
    const MV named = (laneNumbers() + std::int32_t(k + 1)) | splatInt(std::int32_t(b.named));
    recordWords<sizeof(LirvanFennPointInfo) / 4>(angles, t.unitMm, t.micros, b.azimuth, named, elevationAt, azimuthAt,
                                                 azimuthCalib, elevation, in.units + k, in.shown + k,
                                                 reinterpret_cast<float*>(to + k));
}

// The records of channels [0, lasers) of a 4.1 block (points41) from the
// units of `in`, to `to` on; lanes up to the next whole lane are written and
// not used.
ZELTO_LANE_ENTRY inline void blockPass41(const LaneTerms& t, const AngleTable& angles, const LaneBlock& b,
                                         unsigned lasers, const BlockPoints& in, LirvanFennPointInfo* to)
{
    constexpr std::int32_t turn = std::int32_t(kTurn41);
    const MV r = splatInt(t.r);
    for (unsigned k = 0; k < lasers; k += kLanes) {
        MV adjE = splatInt(0), adjA = splatInt(0);
        if (!t.raw) {
            if (t.perChannel) {
                adjE = roundedLanes(adjustLanes(t.elevationAdjust, k, b));
                adjA = roundedLanes(adjustLanes(t.azimuthAdjust, k, b));
            } else {
                adjE = splatInt(b.adjE), adjA = splatInt(b.adjA);
            }
        }
        const MV e = (load(reinterpret_cast<const MV*>(t.elevation + k)) + adjE) * r;
        MV az;
        if (t.windowed)
            az = splatInt(b.base) + (adjA - load(reinterpret_cast<const MV*>(t.azimuth + k))) * r;
        else
            az = wrappedNearOf(splatInt(b.base) - load(reinterpret_cast<const MV*>(t.halfAzimuth + k)), turn) * r;
        az = wrappedNearOf(az, turn);
        placed(t, angles, b, k, wrappedNearOf(e, turn) * 256, az * 256, toFloat(az) / 100.0f, toFloat(e) / 100.0f,
               in, to);
    }
}

// azimuth43's one turn added below zero and taken off from a turn up:
// (turn where below zero) - (turn where a turn or more), then added. In the
// instance's own double registers, as the compiler scalarises comparisons
// of a vector twice their width.
ZELTO_LANE inline void turnOnce(DV& az)
{
#if ZELTO_LANES_WIDE
    __m256d h[2];
    std::memcpy(h, &az, sizeof h);
    const __m256d zero = _mm256_setzero_pd(), turn = _mm256_set1_pd(double(kTurn43));
    for (__m256d& v : h) {
        const __m256d step = _mm256_sub_pd(_mm256_and_pd(turn, _mm256_cmp_pd(v, zero, _CMP_LT_OQ)),
                                           _mm256_and_pd(turn, _mm256_cmp_pd(v, turn, _CMP_GE_OQ)));
        v = _mm256_add_pd(v, step);
    }
#else
    __m128d h[2];
    std::memcpy(h, &az, sizeof h);
    const __m128d zero = _mm_setzero_pd(), turn = _mm_set1_pd(double(kTurn43));
    for (__m128d& v : h) {
        const __m128d step =
            _mm_sub_pd(_mm_and_pd(turn, _mm_cmplt_pd(v, zero)), _mm_and_pd(turn, _mm_cmpge_pd(v, turn)));
        v = _mm_add_pd(v, step);
    }
#endif
    std::memcpy(&az, h, sizeof h);
}

// The records of channels [0, lasers) of a 4.3 block (points43,
// azimuth43).
ZELTO_LANE_ENTRY inline void blockPass43(const LaneTerms& t, const AngleTable& angles, const LaneBlock& b,
                                         unsigned lasers, const BlockPoints& in, LirvanFennPointInfo* to)
{
    constexpr std::int32_t turn = std::int32_t(kTurn43);
    for (unsigned k = 0; k < lasers; k += kLanes) {
        MV e = load(reinterpret_cast<const MV*>(t.elevation + k));
        FV adjA = splat(0.0f);
        if (!t.raw) {
            e += splatInt(256 * t.r) * roundedLanes(adjustLanes(t.elevationAdjust, k, b));
            adjA = adjustLanes(t.azimuthAdjust, k, b);
        }
        DV az;
        if (b.windowed) {
            az = __builtin_convertvector(
                wrappedNearOf(splatInt(b.base) - load(reinterpret_cast<const MV*>(t.azimuth + k)), turn), DV);
            az += __builtin_convertvector(t.adjustScale * adjA, DV);
        } else {
            az = __builtin_convertvector(
                wrappedNearOf(splatInt(b.base) - load(reinterpret_cast<const MV*>(t.halfAzimuth + k)), turn), DV);
        }
        DV shift;
        std::memcpy(&shift, t.shift + k, sizeof shift);
        az += shift;
        turnOnce(az);
        MV whole = __builtin_convertvector(az, MV);
        whole -= splatInt(turn) & (whole >= splatInt(turn));
        placed(t, angles, b, k, wrappedNearOf(e, turn), whole, toFloat(whole) / 25600.0f, toFloat(e) / 25600.0f,
               in, to);
    }
}
