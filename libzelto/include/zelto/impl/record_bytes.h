#pragma once
// Reading and writing the consecutive little-endian fields of a binary
// calibration record: a reader over bytes whose size was checked, and
// appends to the bytes of an export.
#include <zelto/endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zelto::record_bytes {

struct Reader {
    const std::uint8_t* at;
    std::uint8_t u8() { return *at++; }
    std::uint16_t u16()
    {
        const std::uint16_t v = loadLE16(at);
        at += 2;
        return v;
    }
    std::uint32_t u32()
    {
        const std::uint32_t v = loadLE32(at);
        at += 4;
        return v;
    }
    void bytes(void* out, std::size_t n)
    {
        if (n)
            std::memcpy(out, at, n);
        at += n;
    }
};

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    std::uint8_t b[2];
    storeLE16(b, v);
    out.insert(out.end(), b, b + 2);
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t b[4];
    storeLE32(b, v);
    out.insert(out.end(), b, b + 4);
}
inline void putBytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

} // namespace zelto::record_bytes
