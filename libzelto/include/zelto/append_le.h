#pragma once
// Little-endian fields appended to a growing byte buffer, for the writers of
// binary calibration files.
#include <zelto/endian.h>

#include <cstdint>
#include <vector>

namespace zelto {

inline void appendLE16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    std::uint8_t b[2];
    storeLE16(b, v);
    out.insert(out.end(), b, b + 2);
}

inline void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t b[4];
    storeLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

} // namespace zelto
