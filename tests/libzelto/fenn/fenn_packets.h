/*
 * Builds LirvanFenn datagrams and fault messages as byte vectors for the tests to feed in. A test
 * starts from layout() or a default FennPacket, changes fields freely, then calls bytes(). The
 * offsets and the total length are worked out from minor, lasers, blocks and flags at each call,
 * so nothing needs refreshing after a change.
 */
#pragma once
// LirvanFenn datagrams laid out byte by byte from the layout tables, for the
// tests of the check, the decoders and the recognition.
#include "../mirror_packets.h"

#include <zelto/endian.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fenn_test {

using Unit = mirror_test::Unit;

struct FennPacket {
    std::uint8_t minor = 3;
    std::uint8_t lasers = 8, blocks = 2;
    std::uint8_t flags = 0;
    std::uint8_t firstReturn = 1, unitMm = 4, returns = 1;
    std::vector<std::uint32_t> azimuths; // per block: 0.01 degree (4.1) or 1/25,600 degree (4.3)
    std::vector<Unit> units;             // block-major
    // 4.1 tail
    std::uint16_t rpm = 600;
    std::uint8_t returnMode41 = 0x37;
    // 4.3 tail
    std::uint16_t upValue = 0, downValue = 0;
    std::uint8_t upIndex = 0, downIndex = 0;
    std::int16_t speedTenths = 6000;
    std::uint8_t returnMode = 0x37;
    std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
    std::uint32_t micros = 250000;
    std::uint32_t sequence = 0;

    // Every minor other than 1 takes the 4.3 layout.
    bool v41() const { return minor == 1; }
    // In 4.3, flags 0x10 and 0x20 each widen a unit by one byte, giving 3 to 5.
    unsigned unit() const { return v41() ? 4 : 3 + ((flags >> 4) & 1) + ((flags >> 5) & 1); }
    unsigned blockSize() const { return v41() ? 4 * lasers + 2 : unit() * lasers + 3; }
    // The 4.3 tail starts four bytes after the last block. With 8 lasers, 2 blocks and no flags, a
    // block is 3 * 8 + 3 = 27 bytes, the tail begins at 12 + 54 + 4 = 70 and size() is 106.
    std::size_t tailAt() const { return 12 + std::size_t(blocks) * blockSize() + (v41() ? 0 : 4); }
    std::size_t size() const
    {
        if (v41())
            return tailAt() + 24 + ((flags & 1) ? 4 : 0);
        return std::size_t(blockSize()) * blocks + 52 + ((flags & 4) ? 17 : 0) + ((flags & 2) ? 22 : 0) +
               ((flags & 1) ? 4 : 0) + ((flags & 8) ? 32 : 0);
    }

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> p(size(), 0xCC); // unread bytes are not zero
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = minor, p[4] = p[5] = 0;
        p[6] = lasers, p[7] = blocks, p[8] = firstReturn, p[9] = unitMm, p[10] = returns, p[11] = flags;
        // A block without an entry in azimuths gets azimuth 0, so tests may leave the vector short
        // or empty.
        for (unsigned b = 0; b < blocks; ++b)
            mirror_test::writeBlock(p.data() + 12 + b * blockSize(), v41(), b < azimuths.size() ? azimuths[b] : 0, units, b,
                                    lasers, unit(), (flags & 0x10) != 0);
        std::uint8_t* t = p.data() + tailAt();
        if (v41()) {
            zelto::storeLE16(t + 10, rpm);
            zelto::storeLE32(t + 12, micros);
            t[16] = returnMode41;
            std::copy(calendar, calendar + 6, t + 18);
            // size() adds these four bytes under the same flag; without it, t + 24 is already the
            // end of the buffer.
            if (flags & 1)
                zelto::storeLE32(t + 24, sequence);
        } else {
            zelto::storeLE16(t, upValue);
            t[2] = upIndex;
            zelto::storeLE16(t + 3, downValue);
            t[5] = downIndex;
            // Negative speeds go out as two's complement: -6000 is stored as 59536.
            zelto::storeLE16(t + 18, std::uint16_t(speedTenths));
            zelto::storeLE32(t + 20, micros);
            t[24] = returnMode;
            std::copy(calendar, calendar + 6, t + 26);
            if (flags & 1)
                zelto::storeLE32(t + 32, sequence);
        }
        return p;
    }
};

inline FennPacket layout(std::uint8_t minor, std::uint8_t lasers, std::uint8_t blocks, std::uint8_t flags = 0)
{
    FennPacket f;
    f.minor = minor, f.lasers = lasers, f.blocks = blocks, f.flags = flags;
    return f;
}

// A fault message with the fields the views show.
inline std::vector<std::uint8_t> faultMessage(std::uint8_t version, std::uint8_t state, std::uint8_t type,
                                              std::uint8_t fourth, std::uint32_t code)
{
    // Bytes not set below keep the 0x11 filler.
    std::vector<std::uint8_t> p(99, 0x11);
    p[0] = 0xCD, p[1] = 0xDC;
    p[2] = version, p[14] = state, p[15] = type, p[18] = fourth;
    zelto::storeLE32(p.data() + 19, code);
    return p;
}

} // namespace fenn_test
