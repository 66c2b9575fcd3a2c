#pragma once
// The blocks of the mirror line's datagrams laid out byte by byte, for the
// packet builders of the LirvanFenn and LirvanGavo tests.
#include <zelto/endian.h>

#include <cstdint>
#include <vector>

namespace mirror_test {

struct Unit {
    std::uint16_t distance = 0; // distance units
    std::uint8_t intensity = 0;
    std::uint8_t confidence = 0;
};

// Block b at `block`: its azimuth (4.1: 0.01 degree in 16 bits; later
// versions: 1/25,600 degree as 16 coarse bits and a fine byte), then the
// units units[b * lasers ...] (empty past the list), `unitSize` bytes each,
// the confidence byte with `confidence`.
inline void writeBlock(std::uint8_t* block, bool v41, std::uint32_t azimuth, const std::vector<Unit>& units,
                       unsigned b, unsigned lasers, unsigned unitSize, bool confidence)
{
    if (v41) {
        zelto::storeLE16(block, std::uint16_t(azimuth));
    } else {
        zelto::storeLE16(block, std::uint16_t(azimuth / 256));
        block[2] = std::uint8_t(azimuth % 256);
    }
    const unsigned head = v41 ? 2 : 3;
    for (unsigned c = 0; c < lasers; ++c) {
        const std::size_t k = std::size_t(b) * lasers + c;
        const Unit u = k < units.size() ? units[k] : Unit{};
        std::uint8_t* at = block + head + unitSize * c;
        zelto::storeLE16(at, u.distance);
        at[2] = u.intensity;
        if (!v41 && confidence)
            at[3] = u.confidence;
    }
}

} // namespace mirror_test
