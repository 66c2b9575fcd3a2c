#pragma once
// What the mirror-scanning pcap lines' records share: the dated tail views
// (a tail's microseconds and its date, read by the calendar rules or
// without them), the 24-byte monitor tail of Mavo's minor 3 and Noxa, and
// the colour rules of their point records.
#include <zelto/angle_table.h>
#include <zelto/endian.h>
#include <zelto/lirvan_evro.h>
#include <zelto/time.h>

#include <cstdint>

namespace zelto {

namespace PcapLine {

// The date form without the year rules: a date before the epoch gives the
// epoch plus the microseconds.
inline Time plainDateTime(const std::uint8_t* fields, std::uint32_t microseconds)
{
    return toTime(LirvanEvro::calendarFields(fields), 0) + Duration(std::int64_t(microseconds) * 1000);
}

// A tail view over the tail's first byte, its microseconds at MicrosAt and
// its six date fields at DateAt; the datagram must hold the bytes read.
template <std::uint32_t MicrosAt, std::uint32_t DateAt>
struct DatedTail {
    const std::uint8_t* p;
    explicit DatedTail(const std::uint8_t* tail) : p(tail) {}
    std::uint32_t microseconds() const { return loadLE32(p + MicrosAt); }
    Time calendarTime() const { return LirvanEvro::calendarTime(p + DateAt, microseconds()); }
    Time plainTime() const { return plainDateTime(p + DateAt, microseconds()); }
};

// The 24-byte tail: the monitor's value and id, the frame id, the return
// mode and the date.
struct MonitorTail : DatedTail<15, 9> {
    using DatedTail::DatedTail;
    std::uint16_t monitorValue() const { return loadLE16(p); }
    std::uint8_t monitorId() const { return p[2]; }
    std::uint8_t frameId() const { return p[6]; }
    std::uint8_t returnMode() const { return p[8]; }
};

// The colour modes the Mavo and Noxa records share: time, channel, raw and
// calibrated angles, intensity (6 and the rest), distance and coordinates.
template <class P>
ZELTO_ALWAYS_INLINE inline float pointColour(const P& p, std::uint32_t time, int mode)
{
    switch (mode) {
    case 0: return float(time) / 1000000.0f;
    case 1: return float(p.channel) / 16.0f;
    case 2: return (p.azimuth < 0 ? p.azimuth + 360.0f : p.azimuth) / 360.0f;
    case 3: return (p.azimuthCalib < 0 ? p.azimuthCalib + 360.0f : p.azimuthCalib) / 360.0f;
    case 4: return (p.elevation + 45.0f) / 90.0f;
    case 5: return (p.elevationCalib + 45.0f) / 90.0f;
    case 7: return p.distance / 300.0f;
    case 8: return (p.x + 300.0f) / 600.0f;
    case 9: return (p.y + 300.0f) / 600.0f;
    case 10: return (p.z + 300.0f) / 600.0f;
    default: return float(p.intensity) / 256.0f;
    }
}

}  // namespace PcapLine

}  // namespace zelto
