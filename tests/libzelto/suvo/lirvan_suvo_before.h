/*
 * Turns one datagram per call into sink calls, holding no state of its own between calls. The type
 * byte picks the path: a status packet only stores its values, a point packet sets one monitor
 * entry and then walks the channels in order, and other types are ignored. A channel with a return
 * goes from raw distance through the calibration offsets and the optional optical correction to
 * placeOnTables(), then to the sink.
 */
#pragma once
// The LirvanSuvo decoder as it was before its per-packet elevation reads
// and table prefetches: the identity test compares every point of the
// current one with it bit for bit, and the decode benchmark measures the
// current one against it in the same run.
#include <zelto/lirvan_suvo.h>

#include "../reference_angle_table.h"

namespace zelto_before {

using namespace zelto;

template <class Sink>
void parsePointsSuvo(const LirvanSuvoCorrections& corrections, const LirvanSuvoFiretimes&,
                     LirvanSuvoDistanceCorrection& distanceCorrection, LirvanSuvoStatus& status,
                     const std::uint8_t* data, std::uint32_t length, std::uint32_t index, Sink&& sink)
{
    using namespace LirvanSuvo;
    if (length < kPacketSize)
        return;
    const std::uint8_t type = data[kTypeOffset];
    if (type == kStatusPacket) {
        for (unsigned k = 0; k < kStatusValues; ++k)
            status.statusValues[k].store(float(loadLE16(data + kStatusValuesOffset + 2 * k)),
                                         std::memory_order_relaxed);
        return;
    }
    if (type != kPointPacket)
        return;
    status.monitor.set(data[kMonitorIdOffset], loadLE16(data + kMonitorValueOffset));

    const Header h(data);
    const std::uint16_t rawAzimuth = h.azimuth();
    const std::uint32_t micros = h.microseconds();
    const std::uint32_t confidence = loadLE32(data + kConfidenceOffset);
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();
    for (unsigned c = 0; c < kChannels; ++c) {
        LirvanSuvoPointInfo point;
        if (!corrections.enabled[c]) {
            sink(int(index), int(c), point);
            continue;
        }
        const std::uint8_t* unit = data + kUnitsOffset + 3 * c;
        point.channel = std::uint16_t(c + 1);
        point.azimuth = rawAzimuth / 100.0f;
        // Raw units are 4 mm, so 2500 gives 4 * 2500 / 1000 = 10 m. The order of the float
        // operations decides the last bit.
        point.distance = 4.0f * float(loadLE16(unit)) / 1000.0f;
        point.intensity = unit[2];
        point.timestamp = micros;
        // A channel without a return still fills its slot, with channel, raw azimuth, intensity
        // and time but without calibrated angles, position or dirtyDegree.
        if (point.distance == 0.0f) {
            sink(int(index), int(c), point);
            continue;
        }
        point.azimuthCalib = corrections.azimuth[c] + point.azimuth;
        point.elevation = point.elevationCalib = corrections.elevation[c];
        if (distanceCorrection.enabled) {
            // The returned azimuth change is added here, and the elevation is copied back
            // afterwards. This must come before placeOnTables(), which reads the distance and both
            // calibrated angles.
            point.azimuthCalib += distanceCorrection.OpticalCorrection(point.distance, corrections.azimuth[c],
                                                                       point.elevationCalib, "optical_center");
            point.elevation = point.elevationCalib;
        }
        placeOnTables(point, sinT, cosT);
        point.dirtyDegree = std::uint8_t((confidence >> (2 * c)) & 3u);
        sink(int(index), int(c), point);
    }
}

} // namespace zelto_before
