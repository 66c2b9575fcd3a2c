// The LirvanLunt block pass, one instance per register width
// (zelto/impl/lanes.h): four channels at a time (SSE2) or, in the wide
// instance, eight (AVX2). Each lane takes the one-point decoder's float and
// integer operations in its order, so it gives that decoder's bits; the
// caller sends a block here only where every channel's angles stay within
// a turn either side (BlockTerms::near), so no lane needs a floored modulo.
//
// No include guard on purpose: each inclusion is one instance.

#include <zelto/impl/record_lanes.h>

static_assert(kMaxChannels % kLanes == 0, "whole lanes over the tables");

ZELTO_LANE inline MV wrappedNear(MV v) { return wrappedNearOf(v, std::int32_t(kTurn)); }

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

constexpr unsigned kRecordWords = sizeof(LirvanLuntPointInfo) / 4;
ZELTO_LANE inline void storeWords(float* words, FV a, FV b, FV c, FV d)
{
    storeWordsOf<kRecordWords>(words, a, b, c, d);
}

// The records of channels [0, t.calibrated) of a block at azimuth ticks a
// (`azimuth` in degrees) from the units of `in`, as the one-point decoder
// fills them, to `to` on; lanes past t.calibrated are written and not used.
ZELTO_LANE_ENTRY inline void blockPass(const PacketTerms& t, const AngleTable& angles, std::int32_t a, float azimuth,
                                       const BlockPoints& in, LirvanLuntPointInfo* to)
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
        const MV d = load(reinterpret_cast<const MV*>(in.units + k));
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
        float* words = reinterpret_cast<float*>(to + k);
        storeWords(words, time, splat(azimuth), azimuthCalib, load(reinterpret_cast<const FV*>(t.elevationDegrees + k)));
        storeWords(words + 4, elevationCalib, distance, x, y);
        storeWords(words + 8, z, FV(load(reinterpret_cast<const MV*>(in.shown + k))), FV(named), splat(0.0f));
    }
}
