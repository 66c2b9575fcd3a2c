/*
 * Turns one datagram into points. The tail's monitor value goes into the status first; then
 * blocks, groups and units are walked in order, and the sink gets one call per block and channel
 * with the position, the zero-based channel, the echo parity and the point. The units of a group
 * share one pair of mirror angles, while the corrections supply each channel's beam vector and the
 * common rotation. No length is passed in, so the caller must hand over a whole datagram of its
 * layout.
 */
#pragma once
// The Noxa decoder as it was when each group took the sine and cosine of its
// two half angles by calling the library: the identity test compares every
// point of the current decoder with it bit for bit.
#include <zelto/noxa.h>

#include <cmath>

namespace zelto_before {

using namespace zelto;

template <class Sink>
void decodeNoxa(const NoxaCorrections& k, NoxaStatus& s, const std::uint8_t* data, Sink&& sink)
{
    const Noxa::Shape& shape = Noxa::shapeOf(data);
    const Noxa::Header h(data);
    const Noxa::Tail tail = Noxa::tailOf(data);
    s.monitor.set(tail.monitorId(), tail.monitorValue());
    // Counts from the header are capped by the layout, so the loops stay inside its blocks and
    // groups.
    const unsigned blocks = h.blockCount() < shape.blocks ? h.blockCount() : shape.blocks;
    const unsigned channels = h.channelCount() < shape.channels ? h.channelCount() : shape.channels;
    const float unit = float(h.distanceUnit());
    const std::uint32_t micros = tail.microseconds();
    const unsigned filter = s.echoFilter;
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + Noxa::kBlocksOffset + shape.blockSize * b;
        const std::uint16_t angle = loadLE16(block);
        const int position = int(angle % Noxa::kPositions);
        const unsigned echo = Noxa::echoOf(data, b);
        const bool echoPasses = filter == 0 || echo == filter;
        for (unsigned g = 0; g * shape.unitsPerGroup < channels; ++g) {
            const std::uint8_t* group = block + 2 + shape.groupSize * g;
            const float az = float(loadLE16s(group)) / shape.stepsPerDegree;
            const float el = float(loadLE16s(group + 2)) / shape.stepsPerDegree;
            // The product is formed in double and rounded to float once; another order could
            // change the last bit.
            const float a = float(double(az) * 3.141592653589793 / 180.0 / 2.0);
            const float e = float(double(el) * 3.141592653589793 / 180.0 / 2.0);
            const float sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
            const unsigned first = g * shape.unitsPerGroup;
            // The last group may be partly used: 40 channels at 19 per group leave channels 38 and
            // 39 for the third.
            const unsigned last = first + shape.unitsPerGroup < channels ? first + shape.unitsPerGroup : channels;
            for (unsigned c = first; c < last; ++c) {
                // A filtered or disabled unit still reaches the sink, as a default point.
                NoxaPointInfo pt;
                if (echoPasses && k.enabled[c + 1]) {
                    const std::uint8_t* unitBytes = group + 4 + 4 * (c - first);
                    pt.channel = std::uint16_t(c + 1);
                    pt.azimuth = pt.azimuthCalib = az;
                    pt.elevation = pt.elevationCalib = el;
                    const std::uint16_t raw = loadLE16(unitBytes);
                    if (raw != 0) {
                        const float d = unit * float(raw) / 1000.0f;
                        pt.distance = d;
                        const float cx = k.beamX[c + 1], cy = k.beamY[c + 1], cz = k.beamZ[c + 1];
                        // The mirror normal is (-sa*ce, ca*ce, se); the reflected beam is the beam
                        // less twice this dot product times the normal.
                        const float dot = se * cz + (ca * ce * cy + sa * (-ce) * cx);
                        const float rx = sa * (2 * ce) * dot + cx;
                        const float ry = cy - ca * (2 * ce) * dot;
                        const float rz = cz - (2 * se) * dot;
                        pt.x = float(double(d) * double(rx));
                        pt.y = float(double(d) * (double(ry) * k.rotationCos - double(rz) * k.rotationSin));
                        pt.z = float(double(d) * (double(ry) * k.rotationSin + double(rz) * k.rotationCos));
                    }
                    pt.intensity = unitBytes[2];
                    pt.timestamp = micros;
                    pt.angleField = angle;
                }
                sink(position, int(c), int(echo % 2), pt);
            }
        }
    }
}

} // namespace zelto_before
