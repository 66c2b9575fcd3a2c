#pragma once
// What the compact records of the point rings share: a float the decoders
// write as another field's value or as zero is kept as a flag.

#include <cstdint>
#include <cstring>

namespace zelto::stored_record {

inline std::uint32_t bitsOf(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The flag of `value` beside `same`: 0 when it is `same` to the bit, else 1
// (it is then +0).
inline std::uint8_t zeroFlag(float value, float same) { return bitsOf(value) != bitsOf(same) ? 1 : 0; }
inline float fromZeroFlag(std::uint8_t flag, float same) { return flag ? 0.0f : same; }

} // namespace zelto::stored_record
