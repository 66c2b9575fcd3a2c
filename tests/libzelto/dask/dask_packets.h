/*
 * Turns a set of plain fields into the raw bytes of a LirvanDask datagram. A test takes a default
 * DaskPacket or one from layout(), changes what it needs and calls bytes(). Offsets and size are
 * computed from minor, lasers, blocks and flags at the time of the call, so the fields can be set
 * in any order before it.
 */
#pragma once
// LirvanDask datagrams of every generation built byte by byte from the
// layout tables, for the tests of the decoders and of the stack.
#include <zelto/endian.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zelto::test::dask {

struct Unit {
    std::uint16_t distance = 0; // distance units
    std::uint8_t reflectivity = 0;
    std::uint8_t confidence = 0;
};

// One datagram of any generation, laid out here from the layout tables.
struct DaskPacket {
    std::uint8_t minor = 2;
    std::uint8_t lasers = 8, blocks = 2;
    std::uint8_t flags = 0;
    std::uint8_t firstReturn = 1, unitMm = 4, returnCount = 1;
    std::vector<std::uint16_t> azimuths; // per block; 0 when missing
    std::vector<Unit> units;             // block-major; zero when missing
    // The default lies below the reference decoder's dual-return threshold, which is any mode
    // above 0x38.
    std::uint8_t returnMode = 0x37, loop = 0;
    std::uint16_t rpm = 600;
    std::uint16_t monitorValue = 0;
    std::uint8_t monitorId = 0;
    std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
    std::uint32_t micros = 250000;
    std::uint8_t safety[5] = {0, 0, 0, 0, 0};

    bool v31() const { return minor == 1; }
    // A unit outside 3.1 is two distance bytes and one reflectivity byte, plus one byte for each
    // of flags 0x10 and 0x20: flags 0x30 gives 5.
    unsigned unit() const { return v31() ? 4 : 3 + ((flags & 0x10) ? 1 : 0) + ((flags & 0x20) ? 1 : 0); }
    std::size_t blocksEnd() const { return 12 + std::size_t(blocks) * (2 + unit() * lasers); }
    // With the defaults the unit is 3, the blocks end at 12 + 2 * (2 + 3 * 8) = 64 and the tail
    // starts at 68, or at 85 with flag 0x04.
    std::size_t tailAt() const { return v31() ? blocksEnd() : blocksEnd() + 4 + ((flags & 0x04) ? 17 : 0); }

    std::vector<std::uint8_t> bytes() const
    {
        std::size_t size = tailAt() + (v31() ? 24 : 30);
        if (flags & 0x01)
            size += 4;
        if (!v31())
            size += ((flags & 0x02) ? 22 : 0) + ((flags & 0x08) ? 32 : 0);
        std::vector<std::uint8_t> p(size, 0xCC); // unread bytes are not zero
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 3, p[3] = minor, p[4] = p[5] = 0;
        p[6] = lasers, p[7] = blocks, p[8] = firstReturn, p[9] = unitMm, p[10] = returnCount, p[11] = flags;
        for (unsigned b = 0; b < blocks; ++b) {
            std::uint8_t* block = p.data() + 12 + b * (2 + unit() * lasers);
            storeLE16(block, b < azimuths.size() ? azimuths[b] : 0);
            for (unsigned c = 0; c < lasers; ++c) {
                const std::size_t k = std::size_t(b) * lasers + c;
                // Units past the end of the vector are written as zeros over the 0xCC fill, so a
                // missing unit reads as no return.
                const Unit u = k < units.size() ? units[k] : Unit{};
                std::uint8_t* at = block + 2 + unit() * c;
                storeLE16(at, u.distance);
                at[2] = u.reflectivity;
                // Without flag 0x10 this byte is not the confidence: it belongs to the next unit,
                // or to flag 0x20, whose byte keeps the fill.
                if (v31() || (flags & 0x10))
                    at[3] = u.confidence;
            }
        }
        std::uint8_t* t = p.data() + tailAt();
        storeLE16(t, monitorValue);
        t[2] = monitorId;
        if (v31()) {
            storeLE16(t + 10, rpm);
            storeLE32(t + 12, micros);
            t[16] = returnMode;
            std::copy(calendar, calendar + 6, t + 18);
        } else {
            t[5] = loop;
            t[12] = returnMode;
            storeLE16(t + 13, rpm);
            std::copy(calendar, calendar + 6, t + 15);
            storeLE32(t + 21, micros);
            // Only the first five of the 17 bytes are set, after the four that follow the blocks;
            // the rest keep the fill.
            if (flags & 0x04)
                std::copy(safety, safety + 5, p.data() + blocksEnd() + 4);
        }
        return p;
    }
};

inline DaskPacket layout(std::uint8_t minor, std::uint8_t lasers, std::uint8_t blocks, std::uint8_t flags)
{
    DaskPacket d;
    d.minor = minor, d.lasers = lasers, d.blocks = blocks, d.flags = flags;
    return d;
}

} // namespace zelto::test::dask
