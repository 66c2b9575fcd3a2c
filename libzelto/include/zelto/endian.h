/*
 * Values are put together from single bytes, and split into them, by shifts, so the result does
 * not depend on the host's own byte order. The 64-bit functions are made of two 32-bit ones, and
 * the signed and floating-point readers reinterpret what the unsigned readers return, so byte
 * order is settled in one place per width. No length is checked: the caller must have 2, 4 or 8
 * bytes at the pointer.
 */
#pragma once
// Byte-order helpers for reading and writing packet fields.
// Everything goes through memcpy so unaligned buffers are fine and no
// pointer is ever cast into packet memory.
#include <cstdint>
#include <cstring>

namespace zelto {

inline uint16_t loadLE16(const uint8_t* p) noexcept {
    uint8_t b[2];
    std::memcpy(b, p, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t loadLE32(const uint8_t* p) noexcept {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    // Widened before shifting: a byte of 0x80 or more, promoted only to int, would run into the
    // sign bit at 24.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t loadLE64(const uint8_t* p) noexcept {
    // The upper half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return uint64_t(loadLE32(p)) | (uint64_t(loadLE32(p + 4)) << 32);
}
inline uint16_t loadBE16(const uint8_t* p) noexcept {
    uint8_t b[2];
    std::memcpy(b, p, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t loadBE32(const uint8_t* p) noexcept {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t loadBE64(const uint8_t* p) noexcept {
    return (uint64_t(loadBE32(p)) << 32) | uint64_t(loadBE32(p + 4));
}

inline void storeLE16(uint8_t* p, uint16_t v) noexcept {
    // The casts keep the low 8 bits: 0x1234 is stored as 34 12.
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::memcpy(p, b, 2);
}
inline void storeLE32(uint8_t* p, uint32_t v) noexcept {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::memcpy(p, b, 4);
}
inline void storeLE64(uint8_t* p, uint64_t v) noexcept {
    storeLE32(p, uint32_t(v));
    storeLE32(p + 4, uint32_t(v >> 32));
}
inline void storeBE16(uint8_t* p, uint16_t v) noexcept {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    std::memcpy(p, b, 2);
}
inline void storeBE32(uint8_t* p, uint32_t v) noexcept {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    std::memcpy(p, b, 4);
}
inline void storeBE64(uint8_t* p, uint64_t v) noexcept {
    // The high word goes first, matching loadBE64.
    storeBE32(p, uint32_t(v >> 32));
    storeBE32(p + 4, uint32_t(v));
}

// Signed and floating-point views of the same bytes, for decoders.
inline int16_t loadLE16s(const uint8_t* p) noexcept { return static_cast<int16_t>(loadLE16(p)); }
inline int32_t loadLE32s(const uint8_t* p) noexcept { return static_cast<int32_t>(loadLE32(p)); }
inline int16_t loadBE16s(const uint8_t* p) noexcept { return static_cast<int16_t>(loadBE16(p)); }
inline int32_t loadBE32s(const uint8_t* p) noexcept { return static_cast<int32_t>(loadBE32(p)); }
inline float loadLEf32(const uint8_t* p) noexcept {
    const uint32_t u = loadLE32(p);
    float f;
    // Copies the bit pattern, where a cast would convert the number: bytes 00 00 80 3F give 1.0f,
    // not 1065353216.0f.
    std::memcpy(&f, &u, 4);
    return f;
}
inline float loadBEf32(const uint8_t* p) noexcept {
    const uint32_t u = loadBE32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline double loadLEf64(const uint8_t* p) noexcept {
    const uint64_t u = loadLE64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
inline double loadBEf64(const uint8_t* p) noexcept {
    const uint64_t u = loadBE64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

}  // namespace zelto
