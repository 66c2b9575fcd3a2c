/*
 * Turns one datagram into points, slot by slot, and hands each to the caller's sink, with a
 * separate path for each packet version. Both paths read the header, find the tail through it,
 * then walk blocks and channels: the block's azimuth and the channel's corrections give a
 * calibrated elevation and azimuth, and these index the sine and cosine tables when the slot has a
 * distance. Lengths and azimuths are used as they stand in the packet, so it must have passed the
 * check first. The 4.3 path also writes the tail's monitor values into the caller's status, which
 * the 4.1 path only reads.
 */
#pragma once
// The LirvanFenn decoders as they were before a block's points folded their
// table indexes by the quadrant of the point before, reading the former
// float tables: the identity test compares every point of the current ones
// with them bit for bit, and the decode benchmark measures the current ones
// against them in the same run.
#include <zelto/lirvan_fenn.h>

#include "../reference_angle_table.h"

namespace zelto_before {

using namespace zelto;
using namespace zelto::LirvanFenn;

// The field is one value for the whole packet, chosen by the caller. PerChannelAdjust selects rows
// interpolated per channel; without it, one entry per 0.01 degree serves all channels.
template <bool PerChannelAdjust, class Point = LirvanFennPointInfo, class Corrections, class Status, class Sink>
void points41(const Corrections& corr, const Status& status, const std::uint8_t* data, int field,
              std::uint32_t index, Sink&& sink)
{
    const Header h(data);
    const LirvanGeneral::Tail tail = LirvanGeneral::Tail::from(data + h.tailOffset());
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    const std::uint32_t micros = tail.microseconds();
    const bool raw = status.currentMode == 2;
    const std::uint8_t selected = status.displayedEcho;
    const float unitMm = float(h.distanceUnit());
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();
    const std::uint16_t pointField = std::uint16_t(field);

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        // The check keeps every azimuth within one turn.
        const std::uint16_t a = loadLE16(block);
        // A selected return of 0 keeps every block; another value keeps the blocks whose return
        // number equals it.
        const unsigned ret = blockReturn(h.firstBlockReturn(), h.returnCount(), b);
        const bool kept = selected == 0 || ret == selected;
        const LirvanFennCorrections::AdjustStep step = LirvanFennCorrections::adjustStep(a);
        for (unsigned i = 0; i < lasers; ++i) {
            Point p;
            const int slot = int(b * lasers + i);
            // A filtered slot is still sent, as a default point, so the receiver hears of each
            // slot once.
            if (!kept) {
                sink(int(index), slot, p);
                continue;
            }
            const std::uint8_t* u = block + 2 + 4 * i;
            p.channel = std::uint16_t(i + 1);
            p.azimuth = float(a) / 100.0f;
            p.field = pointField;
            p.timestamp = micros;
            p.intensity = u[2];
            int adjA = 0, adjE = 0;
            // Mode 2 leaves both adjust values at zero.
            if (!raw) {
                if constexpr (PerChannelAdjust) {
                    adjE = LirvanFennCorrections::rounded(step.of(corr.elevationAdjust, i));
                    adjA = LirvanFennCorrections::rounded(step.of(corr.azimuthAdjust, i));
                } else {
                    adjE = corr.rawElevationAdjust()[a];
                    adjA = corr.rawAzimuthAdjust()[a];
                }
            }
            const Angles41 g = angles41(corr, raw, field, i, a, adjA, adjE);
            p.elevation = p.elevationCalib = float(g.elevation) / 100.0f;
            p.azimuthCalib = float(g.azimuth) / 100.0f;
            const std::uint16_t distance = loadLE16(u);
            // Table steps are 1/25,600 degree, hence the factor 256. An elevation may be negative
            // and is wrapped first: -500 becomes 35,500, index 9,088,000. A zero distance skips
            // this and keeps the angles already set.
            if (distance != 0)
                place(p, unitMm, distance, std::size_t(MirrorField::wrapNear(g.elevation, kTurn41)) * 256,
                      std::size_t(g.azimuth) * 256, sinT, cosT);
            sink(int(index), slot, p);
        }
    }
}

// The firing-time shift of a 4.3 channel in degrees: twice the mirror's
// travel at the packet's motor speed (0.1 rpm) over the channel's firing time.
inline float firetimeShift43(std::int16_t speed, float firetime)
{
    // One rpm is 6e-6 degrees per microsecond. A speed of 6000 (600 rpm) and a time of 10 give 2 x
    // 6e-6 x 6000 = 0.072 degrees; a negative speed shifts the other way.
    return float(2.0 * 6e-6 * (0.1 * double(float(speed) * firetime)));
}

// A 4.3 slot's calibrated azimuth in 1/25,600 degree, within one turn. The
// mirror formula is formed in signed 64 bits and only then normalised: a
// point just before its field's start angle lies a little below zero, not
// 2^32 units away.
inline float azimuth43(const LirvanFennCorrections& corr, bool raw, int field, unsigned laser, std::uint32_t A,
                       float adjust, float shiftDegrees)
{
    const std::int64_t r = corr.header.resolution();
    const std::int64_t offset = std::int64_t(corr.azimuth32[laser]) * r;
    double az;
    // Without a usable window the azimuth loses half the offset: 40 degrees with an offset of 60
    // gives 10.
    if (raw || !corr.hasWindow(field)) {
        az = double(MirrorField::wrapNear(std::int64_t(A) + kTurn43 - offset / 2, kTurn43));
    } else {
        const std::int64_t start = std::int64_t(corr.start32[std::size_t(field)]) * r;
        az = double(MirrorField::wrapNear(2 * (std::int64_t(A) - start) - offset, kTurn43)) +
             double(float(r) * 256.0f * adjust);
    }
    // The shift applies in raw mode too, and can carry the value out of the turn again, so the
    // range is restored only after it.
    az += 25600.0 * double(shiftDegrees);
    constexpr double kTurn = double(kTurn43);
    if (az < 0.0 && az >= -kTurn) {
        az += kTurn;
    } else if (az >= kTurn && az < 2.0 * kTurn) {
        // The last test is negated so that NaN, which fails every comparison, also lands there and
        // returns 0 instead of reaching the integer cast.
        az -= kTurn;
    } else if (!(az >= 0.0 && az < kTurn)) {
        if (!std::isfinite(az))
            return 0.0f;
        az = std::fmod(az, kTurn);
        if (az < 0)
            az += kTurn;
    }
    // Whole units, as the tables are indexed.
    std::int64_t whole = std::int64_t(az);
    // A tiny negative value plus a turn can round to exactly one turn, which would index past the
    // last step.
    if (whole >= kTurn43)
        whole -= kTurn43;
    // Below 9,216,000, so a float holds it exactly.
    return float(whole);
}

template <class Sink>
void points43(const LirvanFennCorrections& corr, const LirvanFennFiretimes& firetimes, LirvanFennStatus& status,
              const std::uint8_t* data, std::uint32_t index, Sink&& sink)
{
    const HeaderV3 h(data);
    const TailV3 tail(data + h.tailOffset());
    status.up.set(tail.upIndex(), tail.upValue());
    status.down.set(tail.downIndex(), tail.downValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const bool confidence = h.hasConfidence();
    const std::uint32_t micros = tail.microseconds();
    const std::int16_t speed = tail.motorSpeed();
    const bool raw = status.currentMode == 2;
    const std::uint8_t selected = status.displayedEcho;
    const float unitMm = float(h.distanceUnit());
    const std::int64_t r = corr.header.resolution();
    const MirrorField::Windows windows = corr.windows43();
    const bool shifted = firetimes.enabled;
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        // Two bytes of hundredths and one of 1/256 hundredth: 300 and 0 give 76,800, which is 3
        // degrees.
        const std::uint32_t A = std::uint32_t(loadLE16(block)) * 256u + block[2];
        const unsigned ret = blockReturn(h.firstBlockReturn(), h.returnCount(), b);
        const bool kept = selected == 0 || ret == selected;
        // Each block is searched on its own, so one packet may span two fields; -1 means none and
        // is stored as 65535.
        const int field = windows.fieldOf(A);
        const LirvanFennCorrections::AdjustStep step = LirvanFennCorrections::adjustStepV3(A);
        for (unsigned i = 0; i < lasers; ++i) {
            LirvanFennPointInfo p;
            const int slot = int(b * lasers + i);
            if (!kept) {
                sink(int(index), slot, p);
                continue;
            }
            const std::uint8_t* u = block + 3 + unit * i;
            p.channel = std::uint16_t(i + 1);
            p.azimuth = float(A) / 25600.0f;
            p.field = std::uint16_t(field);
            p.timestamp = micros;
            p.intensity = u[2];
            if (confidence)
                p.confidence = u[3];
            std::int64_t e = std::int64_t(corr.elevation32[i]) * r;
            float adjA = 0.0f;
            if (!raw) {
                // The elevation adjust is rounded to whole hundredths while the azimuth's keeps
                // its fraction: 10.5 adds 11 x 256 = 2816 steps here, but 2688 to the azimuth.
                e += 256 * r * LirvanFennCorrections::rounded(step.of(corr.elevationAdjust, i));
                adjA = step.of(corr.azimuthAdjust, i);
            }
            p.elevation = p.elevationCalib = float(e) / 25600.0f;
            const float shift = shifted ? firetimeShift43(speed, firetimes.firetime[i]) : 0.0f;
            const float az = azimuth43(corr, raw, field, i, A, adjA, shift);
            p.azimuthCalib = az / 25600.0f;
            const std::uint16_t distance = loadLE16(u);
            // The azimuth is already a whole step within the turn; only the elevation needs
            // wrapping.
            if (distance != 0)
                place(p, unitMm, distance, std::size_t(MirrorField::wrapNear(e, kTurn43)), std::size_t(az), sinT,
                      cosT);
            sink(int(index), slot, p);
        }
    }
}

} // namespace zelto_before
