/*
 * Decodes one datagram into points, one sink call per unit in block-major order. Each block
 * settles its return, azimuth, window and adjust column once; each unit then gets a channel, a
 * pair of angles and a position from the sine and cosine tables. Dropped blocks and hidden
 * channels still send a default point, so slot numbers match unit positions. Lengths are not
 * checked here: the data must already have passed the library's check. Layout, window and channel
 * helpers are the library's own, so changing them changes this decoder too.
 */
#pragma once
// The LirvanHulo decoder as it was before a block's points folded their
// table indexes by the quadrant of the point before, reading the former
// float tables: the identity test compares every point of the current one
// with it bit for bit, and the decode benchmark measures the current one
// against it in the same run.
#include <zelto/lirvan_hulo.h>

#include "../reference_angle_table.h"

namespace zelto_before {

using namespace zelto;
using namespace zelto::LirvanHulo;

template <class Sink>
void decodePoints(const LirvanHuloCorrections& corr, LirvanHuloStatus& status, const std::uint8_t* data,
                  std::uint32_t index, Sink&& sink)
{
    const unsigned minor = data[3];
    const Layout l = layoutOf(data);
    const std::uint8_t* h = data + kHeaderOffset;
    const Tail tail(data + l.tail);
    if (minor == kMinor49)
        status.monitorValues.set(tail.monitorIndex(), tail.monitorValue());

    const unsigned group = tail.laserGroup();
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t selected = status.displayedEcho;
    const bool plain = status.currentMode == 2 || !corr.correctionsLoaded;
    const bool mapped = minor == kMinor49 && corr.intensityMapping;
    const float unitMm = float(h[4]);
    const MirrorField::Windows windows = corr.windows();
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();

    int counter = 0;
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * l.blockSize;
        const unsigned ret = blockReturn(h[3], h[5], b);
        const bool kept = selected == 0 || ret == selected;
        const std::uint32_t a = blockAzimuth(block);
        const int field = windows.fieldOf(a);
        const bool inWindow = field >= 0;
        // Plain decoding never reads the column, so an empty one will do.
        const LirvanHuloCorrections::AdjustColumn column = plain ? LirvanHuloCorrections::AdjustColumn{}
                                                                 : corr.adjustColumn(a);
        for (unsigned k = 0; k < l.lasers; ++k, ++counter) {
            LirvanHuloPointInfo p;
            if (!kept) {
                sink(int(index), counter, p);
                continue;
            }
            const ChannelOf ch = channelOf(corr, minor, group, k);
            if (ch.channel == 0) {
                sink(int(index), counter, p);
                continue;
            }
            const unsigned j = ch.channel - 1u;
            const std::uint8_t* u = block + 3 + l.unit * k;
            p.channel = ch.channel;
            p.azimuth = float(a) / 25600.0f;
            // A block in no window has field -1, stored as 65535.
            p.field = std::uint16_t(field);
            p.timestamp = micros;
            if (mapped) {
                p.intensity = std::uint16_t(corr.intensityMap[u[2] & 0x3F]);
                p.confidence = std::uint16_t(u[2] >> 6);
            } else {
                p.intensity = u[2];
                if (l.confidence)
                    p.confidence = u[3];
            }
            float E, A;
            // Outside every window there is no start to mirror from: azimuth falls back to half
            // the offset with no azimuth adjustment, yet elevation is still adjusted unless
            // decoding is plain.
            if (plain || !inWindow) {
                E = float(corr.elevation[j]);
                A = float(MirrorField::wrap(std::int64_t(a) + kTurn - corr.azimuth[j] / 2, kTurn));
                if (!plain)
                    E += corr.elevationAdjustAt(std::uint16_t(j), column);
            } else {
                E = float(corr.elevation[j]) + corr.elevationAdjustAt(std::uint16_t(j), column);
                // At 20 degrees, with window start 0 and offset 30 degrees: 2 x (512,000 +
                // 9,216,000) - 768,000 = 18,688,000, which wraps to 256,000, or 10 degrees.
                // Wrapping comes before the float conversion because floats hold every whole
                // number only up to 2^24 = 16,777,216.
                const std::int64_t mirror =
                    2 * (std::int64_t(a) - std::int64_t(corr.start_frame[std::size_t(field)]) + kTurn) -
                    corr.azimuth[j];
                A = float(MirrorField::wrap(mirror, kTurn)) + corr.azimuthAdjustAt(std::uint16_t(j), column) +
                    float(ch.offset);
            }
            // Adding a turn makes small negative angles positive before the cast truncates. Past
            // 2^23 floats are a whole unit or more apart, so the addition itself rounds;
            // regrouping these terms could change result bits.
            const std::int64_t az = MirrorField::wrap(std::int64_t(A + float(kTurn)), kTurn);
            const std::int64_t el = MirrorField::wrap(std::int64_t(E + float(kTurn)), kTurn);
            p.elevation = p.elevationCalib = E / 25600.0f;
            p.azimuthCalib = float(az) / 25600.0f;
            const std::uint16_t distance = loadLE16(u);
            if (distance != 0) {
                p.distance = unitMm * float(distance) / 1000.0f;
                p.z = sinT[el] * p.distance;
                const float horizontal = cosT[el] * p.distance;
                p.x = sinT[az] * horizontal;
                p.y = cosT[az] * horizontal;
            }
            sink(int(index), counter, p);
        }
    }
}

} // namespace zelto_before
