#pragma once
// What the heads' compact records (LirvanDask, LirvanKelo, LirvanSuvo) keep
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

    // A record whose confidence is not named so gives its own.
    template <class Point>
    static HeadStoredPoint headOf(const Point& p, unsigned confidence)
    {
        return {p.timestamp,
                p.azimuth,
                p.azimuthCalib,
                p.elevation,
                p.distance,
                std::uint8_t(p.intensity),
                std::uint8_t(p.channel),
                std::uint8_t(confidence),
                std::uint8_t(p.selected & 1),
                stored_record::zeroFlag(p.elevationCalib, p.elevation),
                0};
    }
    template <class Point>
    static HeadStoredPoint headOf(const Point& p)
    {
        return headOf(p, p.confidence);
    }
    // Every field the stored record keeps but the confidence.
    template <class Point>
    void fillShared(Point& p, float x, float y, float z) const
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
        p.selected = selected;
    }
    template <class Point>
    void fillHead(Point& p, float x, float y, float z) const
    {
        fillShared(p, x, y, z);
        p.confidence = confidence;
    }
};
static_assert(sizeof(HeadStoredPoint) == 24, "a head's stored record is 24 bytes");

} // namespace zelto
