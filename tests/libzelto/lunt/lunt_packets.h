/*
 * Turns plain fields into the raw bytes of a datagram or a corrections file, so a test sets the
 * fields it is about and calls bytes(). Every offset in the packet follows from lasers, blocks and
 * flags through unit(), blockSize(), tailAt() and size(). Neither type checks its fields, so a
 * test can also describe layouts that the library has to refuse. Vector entries that are not
 * supplied are written as zero.
 */
#pragma once
// LirvanLunt 4.7 datagrams and corrections files laid out byte by byte from
// the layout tables, for the tests of the check, the decoder, the frame
// rule and the calibration readers.
#include "../mirror_packets.h"

#include <zelto/endian.h>

#include <cstdint>
#include <vector>

namespace lunt_test {

using Unit = mirror_test::Unit;

struct LuntPacket {
    std::uint8_t lasers = 128;
    std::uint8_t blocks = 2;
    std::uint8_t flags = 0;
    std::uint8_t firstReturn = 0, unitMm = 4, returns = 1;
    bool longer = false;                 // the form with eight further bytes
    std::vector<std::uint16_t> coarse;   // per block
    std::vector<std::uint8_t> fine;      // per block
    std::vector<Unit> units;             // block-major; missing units are empty
    std::uint16_t upValue = 0, downValue = 0;
    std::uint8_t upIndex = 0, downIndex = 0;
    std::uint8_t sideByte = 0;           // tail byte 10
    std::int16_t speed = 0;              // tail bytes 18-19
    std::uint8_t returnMode = 0x37;
    std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
    std::uint32_t micros = 250000;
    std::uint32_t sequence = 0;

    unsigned unit() const { return mirror_test::unitSize(flags); }
    unsigned blockSize() const { return unit() * lasers + 3; }
    // Twelve header bytes come first, and four bytes lie between the last block and the tail. With
    // the defaults this is 12 + 2 x 387 + 4 = 790, which leaves 36 tail bytes in a datagram of
    // 826.
    std::size_t tailAt() const { return 12 + std::size_t(blocks) * blockSize() + 4; }
    std::size_t size() const
    {
        return std::size_t(blockSize()) * blocks + mirror_test::optionalBytes(flags) + 52 + (longer ? 8 : 0);
    }

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> p(size(), 0xCC); // unread bytes are not zero
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 4, p[3] = 7;
        p[6] = lasers, p[7] = blocks, p[8] = firstReturn, p[9] = unitMm, p[10] = returns, p[11] = flags;
        for (unsigned b = 0; b < blocks; ++b) {
            // Coarse and fine go out as one 24-bit value: 1200 and 17 give 1200 x 256 + 17 =
            // 307,217.
            const std::uint32_t azimuth =
                std::uint32_t(b < coarse.size() ? coarse[b] : 0) * 256u + (b < fine.size() ? fine[b] : 0);
            mirror_test::writeBlock(p.data() + 12 + b * blockSize(), false, azimuth, units, b, lasers, unit(),
                                    (flags & 0x10) != 0);
        }
        std::uint8_t* t = p.data() + tailAt();
        zelto::storeLE16(t, upValue);
        t[2] = upIndex;
        zelto::storeLE16(t + 3, downValue);
        t[5] = downIndex;
        t[10] = sideByte;
        mirror_test::writeTailClock(t, speed, micros, returnMode, calendar);
        // The same flag bit lengthens the datagram by four bytes, so without it the number would
        // overwrite the last bytes of the tail.
        if (flags & 1)
            zelto::storeLE32(t + 32, sequence);
        return p;
    }
};

// A corrections file of version 1, 2 or 3 with n channels.
struct LuntCorrectionsFile {
    std::uint8_t major = 1, minor = 1;
    std::uint8_t kept[2] = {0x5A, 0xA5};
    std::uint8_t channels = 128;
    std::uint16_t resolution = 512;
    // Version 1 holds azimuth, then elevation. Versions 2 and 3 hold even azimuth, odd azimuth,
    // then elevation.
    std::vector<std::int16_t> first, second, third; // in file order
    std::vector<std::int16_t> sections;             // version 3: 70 entries
    std::uint8_t signatureSeed = 1;

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> b = {0xEE, 0xFF, major, minor, kept[0], kept[1], channels};
        b.push_back(std::uint8_t(resolution & 0xFF));
        b.push_back(std::uint8_t(resolution >> 8));
        // A table has exactly as many entries as the channel byte says: a shorter vector is filled
        // up with zeros and a longer one is cut.
        const auto table = [&](const std::vector<std::int16_t>& t) {
            for (unsigned i = 0; i < channels; ++i) {
                const std::uint16_t v = std::uint16_t(i < t.size() ? t[i] : 0);
                b.push_back(std::uint8_t(v & 0xFF));
                b.push_back(std::uint8_t(v >> 8));
            }
        };
        table(first);
        table(second);
        if (minor >= 2)
            table(third);
        if (minor == 3)
            for (int s = 0; s < 70; ++s) {
                const std::uint16_t v = std::uint16_t(s < int(sections.size()) ? sections[std::size_t(s)] : 0);
                b.push_back(std::uint8_t(v & 0xFF));
                b.push_back(std::uint8_t(v >> 8));
            }
        for (int i = 0; i < 32; ++i)
            b.push_back(std::uint8_t(signatureSeed + i));
        return b;
    }
};

} // namespace lunt_test
