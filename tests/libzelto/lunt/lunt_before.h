#pragma once
// The LirvanLunt decoder as it was when every point divided its block's
// azimuth and its channel's elevation into degrees and wrapped its angles
// by a division: the identity test compares every point of the current
// decoder with it bit for bit.
#include <zelto/lirvan_lunt.h>

namespace zelto_before {

using namespace zelto;
using namespace zelto::LirvanLunt;

template <class Sink>
void decodeLunt(const LirvanLuntCorrections& corr, const LirvanLuntFiretimes& firetimes, LirvanLuntStatus& status,
                  const std::uint8_t* data, double side, std::uint32_t index, Sink&& sink)
{
    const bool negative = side < 0;
    if ((status.frameModel == 2 && negative) || (status.frameModel == 1 && side > 0))
        return;
    const HeaderV3 h(data);
    const TailV3 tail(data + h.tailOffset());
    status.upBoardValues.set(tail.upIndex(), tail.upValue());
    status.downBoardValues.set(tail.downIndex(), tail.downValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const std::uint32_t blockSize = h.blockSize();
    const bool confidence = h.hasConfidence();
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t selected = status.displayedEcho;
    const unsigned version = corr.minor();
    // The import refuses 0; a record never divides by it.
    const std::int64_t res = corr.resolution() ? corr.resolution() : 1;
    const std::int16_t speed = tail.motorSpeed();
    const double w = firetimes.firetime_correction
                         ? double(std::uint16_t(std::abs(int(speed)))) * 1e-9 / 8.0
                         : 0.0;
    const auto& offsets = version == 1 ? corr.azimuth : negative ? corr.azimuth_even : corr.azimuth_odd;
    const bool offset = version >= 1;
    const float unitMm = float(h.distanceUnit());
    const AngleTable& angles = *corr.angles;
    const unsigned calibrated = lasers < kMaxChannels ? lasers : kMaxChannels;
    // The per-channel terms, once a packet rather than once a point: the
    // offsets in ticks (integer division, truncated) and the firing-time
    // shift in ticks (single precision, as the sum that uses it).
    std::int32_t elevationTicks[kMaxChannels], azimuthTicks[kMaxChannels];
    float shiftTicks[kMaxChannels];
    for (unsigned k = 0; k < calibrated; ++k) {
        elevationTicks[k] = std::int32_t(std::int64_t(corr.elevation[k]) * kDegree / res);
        azimuthTicks[k] = offset ? std::int32_t(std::int64_t(offsets[k]) * kDegree / res) : 0;
        if (w != 0.0) {
            const double f = negative ? double(firetimes.firetime_even[k]) : -double(firetimes.firetime_odd[k]);
            shiftTicks[k] = 25600.0f * float(f * w);
        }
    }

    int counter = 0;
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * blockSize;
        const unsigned ret = blockReturn(h.firstBlockReturn(), h.returnCount(), b);
        const bool kept = selected == 0 || ret == selected;
        // Conversions truncate toward zero.
        const std::int64_t a = std::int64_t(double(block[2]) + double(loadLE16(block)) / double(res) * 25600.0);
        for (unsigned k = 0; k < lasers; ++k, ++counter) {
            LirvanLuntPointInfo p;
            if (!kept || k >= calibrated) {
                sink(int(index), counter, p);
                continue;
            }
            const std::uint8_t* u = block + 3 + unit * k;
            p.channel = std::uint16_t(k + 1);
            p.azimuth = float(a) / 25600.0f;
            p.field = 0;
            p.timestamp = micros;
            p.intensity = u[2];
            if (confidence)
                p.confidence = u[3];
            std::int64_t e = elevationTicks[k];
            p.elevation = float(e) / 25600.0f;
            std::int64_t A = a + azimuthTicks[k];
            if (version == 3 && A > 563199)
                e = std::int64_t(float(e) + sectionCorrection(corr, A, res));
            p.elevationCalib = float(e) / 25600.0f;
            if (w != 0.0)
                A = std::int64_t(shiftTicks[k] + float(A));
            // Floored: any calibrated value lands within the turn.
            A = MirrorField::wrap(A, kTurn);
            p.azimuthCalib = float(A) / 25600.0f;
            const std::uint16_t distance = loadLE16(u);
            if (distance != 0) {
                p.distance = unitMm * float(distance) / 1000.0f;
                const std::size_t el = std::size_t(MirrorField::wrap(e, kTurn));
                const SinCos se = angles.at(int(el)), sa = angles.at(int(A));
                p.z = se.sin * p.distance;
                const float horizontal = se.cos * p.distance;
                p.x = sa.sin * horizontal;
                p.y = sa.cos * horizontal;
            }
            sink(int(index), counter, p);
        }
    }
}

} // namespace zelto_before
