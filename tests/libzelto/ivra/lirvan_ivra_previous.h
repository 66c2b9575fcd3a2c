#pragma once
// The LirvanIvra decoder as it was when it built each point a field at a
// time and handed it to the sink: the identity test compares the record
// passes that replaced it with it bit for bit.
#include <zelto/lirvan_ivra.h>

namespace zelto_previous {

using namespace zelto;
using namespace zelto::LirvanIvra;

// One datagram's pixels in angle or direction-vector mode: the one form
// computes no angle-mode position the other would replace.
template <std::uint8_t Minor, bool Vectors, class Sink>
void decodePixelsIn(const LirvanIvraCorrections& corr, const LirvanIvraStatus& status, const std::uint8_t* data,
                    std::uint32_t index, Sink&& sink)
{
    const Header h(data);
    const std::uint8_t* tail = data + tailOffset(data);
    const TailView<Minor == kMinor74 ? 1 : 0> t(tail);
    const std::uint32_t pixels = pixelsIn(data);
    constexpr std::uint32_t record = recordSize(Minor);
    const std::uint8_t filter = status.echoFilter;
    const bool echoKept = filter == 0 || filter == h.echoNumber();
    const float unit = float(h.distanceUnit());
    const std::uint32_t micros = t.microseconds();
    constexpr bool vectors = Vectors;
    unsigned r0 = 0, c0 = 0;
    if (Minor == kMinor71 || Minor == kMinor72)
        c0 = t.columnIndex();
    else if (Minor == kMinor73)
        r0 = kBlockRows73 * t.rowBlock(), c0 = kBlockColumns * t.columnBlock();
    else
        r0 = kBlockRows74 * t.rowBlock(), c0 = 2 * kBlockColumns * t.columnBlock() + kBlockColumns * t.columnHalf();

    for (std::uint32_t i = 0; i < pixels; ++i) {
        LirvanIvraPointInfo point;
        unsigned r = i, c = c0;
        if (Minor == kMinor73)
            r = r0 + i % kBlockRows73, c = c0 + i / kBlockRows73;
        else if (Minor == kMinor74)
            r = r0 + i % kBlockRows74, c = c0 + i / kBlockRows74;
        // Where a 7.3 pixel's direction vector sits in the full array.
        unsigned vr = r, vc = c;
        if (Minor == kMinor73)
            vr = 2 * r + 1, vc = 2 * c + 1;
        const bool inside = r < kRows && c < kColumns && (!vectors || (vr < kRows && vc < kColumns));
        if (!echoKept || !inside || !corr.channelDisplayed[r] || !corr.columnDisplayed[c]) {
            sink(int(index), int(i), point);
            continue;
        }
        const LirvanIvraAnglePixel& angles = corr.anglePixels(r, c);
        point.azimuth = angles.azimuth;
        point.elevation = point.tableElevation = angles.elevation;
        point.channel = std::uint16_t(r + 1);
        point.column = std::uint16_t(c + 1);
        const std::uint8_t* px = data + kPixelsOffset + record * i;
        const std::uint16_t raw = loadLE16(px);
        point.intensity = px[2];
        if (Minor == kMinor71) {
            point.background = loadLE16(px + 3);
            point.confidence = px[5];
        } else {
            point.background = px[3];
            point.confidence = px[4];
            point.byteBackground = 1;
        }
        point.timestamp = micros;
        if (raw != 0) {
            point.distance = float(raw) * unit / 1000.0f;
            if constexpr (!vectors) {
                point.x = point.distance * angles.x;
                point.y = point.distance * angles.y;
                point.z = point.distance * angles.z;
            }
        }
        if constexpr (vectors) {
            const LirvanIvraVectorPixel& v = corr.vectorPixels(vr, vc);
            point.x = v.x * point.distance;
            point.y = v.y * point.distance;
            point.z = v.z * point.distance;
            // A point at the origin has no direction.
            const bool none = point.x == 0.0f && point.y == 0.0f && point.z == 0.0f;
            point.azimuth = none ? 0.0f : v.azimuth;
            point.elevation = none ? 0.0f : v.elevation;
        }
        sink(int(index), int(i), point);
    }
}

// Every pixel slot of an accepted datagram goes to sink(index, i, point), in
// pixel order; a pixel outside the array, filtered or hidden is a zeroed
// point.
template <std::uint8_t Minor, class Sink>
void decodePixels(const LirvanIvraCorrections& corr, const LirvanIvraStatus& status, const std::uint8_t* data,
                  std::uint32_t index, Sink&& sink)
{
    if ((Minor == kMinor73 || Minor == kMinor74) && corr.vectorMode())
        decodePixelsIn<Minor, true>(corr, status, data, index, std::forward<Sink>(sink));
    else
        decodePixelsIn<Minor, false>(corr, status, data, index, std::forward<Sink>(sink));
}

} // namespace zelto_previous
