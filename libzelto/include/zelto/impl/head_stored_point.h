#pragma once
// What the self-describing heads' records (LirvanDask, LirvanKelo) keep
// in the point rings: every value but the position, which is the drawn
// vertex's; the fields the decoders fill from a byte take a byte, and the
// calibrated elevation, which they write as the elevation or, for a channel
// without a return, as zero, is a flag.

#include <zelto/impl/stored_record.h>

#include <cstdint>

namespace zelto {

struct HeadStoredPoint {
    std::uint32_t timestamp;
    float azimuth, azimuthCalib, elevation, distance;
    std::uint8_t intensity, channel, confidence;
    std::uint8_t selected : 1;
    std::uint8_t elevationCalibZero : 1;
    // Written as zero: a byte whose bits are all given is stored whole,
    // without reading the ring's byte first.
    std::uint8_t spareBits : 6;

    template <class Point>
    static HeadStoredPoint headOf(const Point& p)
    {
        return {p.timestamp,
                p.azimuth,
                p.azimuthCalib,
                p.elevation,
                p.distance,
                std::uint8_t(p.intensity),
                std::uint8_t(p.channel),
                std::uint8_t(p.confidence),
                std::uint8_t(p.selected & 1),
                stored_record::zeroFlag(p.elevationCalib, p.elevation),
                0};
    }
    template <class Point>
    void fillHead(Point& p, float x, float y, float z) const
    {
        p.timestamp = timestamp;
        p.azimuth = azimuth;
        p.azimuthCalib = azimuthCalib;
        p.elevation = elevation;
        p.elevationCalib = stored_record::fromZeroFlag(elevationCalibZero, elevation);
        p.distance = distance;
        p.x = x, p.y = y, p.z = z;
        p.intensity = intensity;
        p.channel = channel;
        p.confidence = confidence;
        p.selected = selected;
    }
};
static_assert(sizeof(HeadStoredPoint) == 24, "a head's stored record is 24 bytes");

} // namespace zelto
