/*
 * Builds LirvanHulo datagrams for tests from a plain struct: a test sets fields, then bytes() lays
 * out header, blocks and tail in that order. Block and tail offsets derive from minor, blocks and
 * flags through lasers(), unit() and blockSize(), so these must be final before bytes() is called.
 * No value is checked, which lets a test build datagrams the library must refuse.
 */
#pragma once
// LirvanHulo datagrams laid out byte by byte from the layout tables, for the
// tests of the check, the decoders and the recognition.
#include "../mirror_packets.h"

#include <zelto/endian.h>

#include <cstdint>
#include <vector>

namespace hulo_test {

using Unit = mirror_test::Unit;

struct HuloPacket {
    std::uint8_t minor = 9;
    // Written as set and not tied to minor; block lengths come from lasers(), so a 4.5 datagram
    // still carries 360 here unless the test changes it.
    std::uint16_t laserCount = 360;
    std::uint8_t blocks = 1;
    std::uint8_t flags = 0;
    std::uint8_t firstReturn = 1, unitMm = 4, returns = 1;
    std::vector<std::uint32_t> azimuths; // per block, 1/25,600 degree
    std::vector<Unit> units;             // block-major; missing units are empty
    std::uint16_t monitorValue = 0;
    std::uint8_t monitorIndex = 0;
    std::uint8_t group = 0;
    std::int16_t speedTenths = 6000;
    std::uint8_t returnMode = 0x37;
    std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
    std::uint32_t micros = 250000;
    std::uint32_t sequence = 0;

    unsigned lasers() const { return minor == 5 ? 256 : minor == 6 ? 318 : 360; }
    unsigned unit() const { return mirror_test::unitSize(flags); }
    unsigned blockSize() const { return unit() * lasers() + 3; }
    std::size_t tailAt() const { return 13 + std::size_t(blocks) * blockSize() + 4; }
    // With the defaults a block is 3 x 360 + 3 = 1,083 bytes, the datagram 1,148, and the tail
    // starts at 1,100.
    std::size_t size() const
    {
        const std::size_t body = std::size_t(blockSize()) * blocks;
        if (minor == 9)
            return body + ((flags & 4) ? 17 : 0) + 65;
        return body + mirror_test::optionalBytes(flags) + 53;
    }

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> p(size(), 0xCC); // unread bytes are not zero
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = minor, p[4] = p[5] = 0;
        zelto::storeLE16(p.data() + 6, laserCount);
        p[8] = blocks, p[9] = firstReturn, p[10] = unitMm, p[11] = returns, p[12] = flags;
        for (unsigned b = 0; b < blocks; ++b)
            mirror_test::writeBlock(p.data() + 13 + b * blockSize(), false, b < azimuths.size() ? azimuths[b] : 0,
                                    units, b, lasers(), unit(), (flags & 0x10) != 0);
        std::uint8_t* t = p.data() + tailAt();
        zelto::storeLE16(t, monitorValue);
        t[2] = monitorIndex;
        t[10] = group;
        mirror_test::writeTailClock(t, speedTenths, micros, returnMode, calendar);
        if (minor == 9 || (flags & 1))
            zelto::storeLE32(t + 32, sequence);
        return p;
    }
};

} // namespace hulo_test
