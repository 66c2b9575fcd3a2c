#pragma once
// Point records compared field by field, bit for bit, for the fuzz
// drivers: NaNs equal themselves, -0 is not +0, and the padding is left out.
#include <zelto/lirvan_evro.h>
#include <zelto/lirvan_fenn.h>

#include <cstdint>
#include <cstring>

namespace zelto_fuzz {

inline std::uint32_t floatBits(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// LirvanEvro's point and the family members' that extend it.
inline bool sameEvroPoint(const zelto::LirvanEvroPointInfo& a, const zelto::LirvanEvroPointInfo& b)
{
    return a.timestamp == b.timestamp && floatBits(a.azimuth) == floatBits(b.azimuth) &&
           floatBits(a.azimuthCalib) == floatBits(b.azimuthCalib) && floatBits(a.elevation) == floatBits(b.elevation) &&
           floatBits(a.elevationCalib) == floatBits(b.elevationCalib) &&
           floatBits(a.distance) == floatBits(b.distance) && floatBits(a.x) == floatBits(b.x) &&
           floatBits(a.y) == floatBits(b.y) && floatBits(a.z) == floatBits(b.z) && a.intensity == b.intensity &&
           a.channel == b.channel && a.selected == b.selected && a.reserved == b.reserved;
}

// The mirror line's point (LirvanFenn's and the heads that extend it).
inline bool sameMirrorPoint(const zelto::LirvanFennPointInfo& a, const zelto::LirvanFennPointInfo& b)
{
    return a.timestamp == b.timestamp && floatBits(a.azimuth) == floatBits(b.azimuth) &&
           floatBits(a.azimuthCalib) == floatBits(b.azimuthCalib) && floatBits(a.elevation) == floatBits(b.elevation) &&
           floatBits(a.elevationCalib) == floatBits(b.elevationCalib) &&
           floatBits(a.distance) == floatBits(b.distance) && floatBits(a.x) == floatBits(b.x) &&
           floatBits(a.y) == floatBits(b.y) && floatBits(a.z) == floatBits(b.z) && a.intensity == b.intensity &&
           a.confidence == b.confidence && a.channel == b.channel && a.field == b.field && a.selected == b.selected;
}

} // namespace zelto_fuzz
