/*
 * Builds byte vectors for two formats from plain fields that a test sets: sensor datagrams and
 * binary corrections files. In GavoPacket the offsets follow from the version, flags and counts,
 * and bytes() allocates size() bytes before writing header, blocks and tail at those offsets, so
 * the offset methods and size() must change together. GavoCorrectionsFile instead appends its
 * fields in file order, so a step moved there shifts all that follows. Neither checks that its
 * fields fit together.
 */
#pragma once
// LirvanGavo datagrams laid out byte by byte from the version table, for the
// tests of the check, the decoders and the detection.
#include "../mirror_packets.h"

#include <zelto/endian.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gavo_test {

using Unit = mirror_test::Unit;

// major.minor as the datagram says them.
struct GavoPacket {
    std::uint8_t major = 4, minor = 4;
    std::uint16_t lasers = 8; // the header's laser field (4.5 and 4.6 ignore it)
    std::uint8_t blocks = 1;
    std::uint8_t flags = 0;
    std::uint8_t firstReturn = 1, unitMm = 4, returns = 1;
    std::vector<std::uint32_t> azimuths; // per block, 1/25,600 degree (0.01 degree for 4.1)
    std::vector<Unit> units;             // block-major
    std::uint8_t blockIndex = 0;         // tail byte 10
    std::uint16_t region = 0;            // tail byte 7 (u16 for major 24)
    std::int16_t speedTenths = 6000;
    std::uint32_t micros = 250000;       // tail 20: microseconds, nanoseconds from 4.8 on
    std::uint32_t seconds = 1700000000;  // tail 26 from 4.8 on
    std::uint8_t returnMode = 0x37;
    std::uint32_t sequence = 0;

    bool v41() const { return major == 4 && minor == 1; }
    bool sixByteHeader() const { return major == 4 && (minor == 1 || minor == 3); }
    // Sizes the blocks, whatever the header states: with 4.5 and lasers at 8 the header says 8
    // while a block still holds 256 units.
    unsigned decodedLasers() const
    {
        if (major == 4 && minor == 5)
            return 256;
        if (major == 4 && minor == 6)
            return 318;
        return lasers;
    }
    // Flag bits 4 and 5 each add a byte to a unit of three, so 0x30 gives 5.
    unsigned unit() const { return v41() ? 4 : 3 + ((flags >> 4) & 1) + ((flags >> 5) & 1); }
    // The azimuth before the units takes 2 bytes in 4.1 and 3 elsewhere: 8 lasers without flags
    // make 34 and 27 bytes.
    unsigned blockSize() const { return v41() ? 4 * decodedLasers() + 2 : unit() * decodedLasers() + 3; }
    std::size_t D() const { return std::size_t(blocks) * blockSize(); }
    std::size_t headerAt() const { return (major == 4 && minor < 8) ? 6 : 10; }
    std::size_t blocksAt() const { return sixByteHeader() ? 12 : headerAt() + 7; }
    // From 4.3 on, major 4 keeps 4 bytes between the last block and the tail; other majors do so
    // only for minors 27 and 44. The default packet's blocks end at 13 + 27 = 40 and its tail
    // starts at 44.
    std::size_t tailAt() const
    {
        if (v41())
            return 12 + D();
        if (major == 4 && minor == 3)
            return 16 + D();
        if (major == 4 && minor <= 6)
            return 17 + D();
        if (major == 4)
            return 21 + D();
        return 17 + D() + ((minor == 27 || minor == 44) ? 4 : 0);
    }
    std::size_t options() const
    {
        return ((flags & 4) ? 17 : 0) + ((flags & 2) ? 22 : 0) + ((flags & 1) ? 4 : 0) + ((flags & 8) ? 32 : 0);
    }
    // Must cover each write in bytes(): the tail has 24 bytes in 4.1 before its sequence and at
    // least 36 elsewhere, enough for a sequence at tail 32 to 35.
    std::size_t size() const
    {
        if (v41())
            return D() + 36 + ((flags & 1) ? 4 : 0);
        if (major == 4 && minor == 3)
            return D() + 52 + options();
        if (major == 4 && minor <= 6)
            return D() + 53 + options();
        if (major == 4)
            return D() + 65 + options();
        return D() + 57 + options();
    }

    std::vector<std::uint8_t> bytes() const
    {
        // Bytes that nothing below writes stay 0xCC, so gaps and optional parts are not zero.
        std::vector<std::uint8_t> p(size(), 0xCC);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = major, p[3] = minor;
        std::uint8_t* h = p.data() + headerAt();
        if (sixByteHeader()) {
            // The laser count has one byte here while blockSize() uses the full value, so keep
            // lasers at 255 or less for 4.1 and 4.3.
            h[0] = std::uint8_t(lasers), h[1] = blocks, h[2] = firstReturn, h[3] = unitMm, h[4] = returns;
            h[5] = flags;
        } else {
            zelto::storeLE16(h, lasers);
            h[2] = blocks, h[3] = firstReturn, h[4] = unitMm, h[5] = returns, h[6] = flags;
        }
        for (unsigned b = 0; b < blocks; ++b)
            mirror_test::writeBlock(p.data() + blocksAt() + b * blockSize(), v41(),
                                    b < azimuths.size() ? azimuths[b] : 0, units, b, decodedLasers(), unit(),
                                    (flags & 0x10) != 0);
        std::uint8_t* t = p.data() + tailAt();
        // 4.1 must return from this branch: the shared writes further down use other offsets and
        // would run past its tail.
        if (v41()) {
            zelto::storeLE16(t + 10, 600);
            zelto::storeLE32(t + 12, micros);
            t[16] = returnMode;
            const std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
            for (int i = 0; i < 6; ++i)
                t[18 + i] = calendar[i];
            if (flags & 1)
                zelto::storeLE32(t + 24, sequence);
            return p;
        }
        if (major == 4 && minor <= 6) {
            const std::uint8_t calendar[6] = {121, 3, 4, 5, 6, 7};
            for (int i = 0; i < 6; ++i)
                t[26 + i] = calendar[i];
        } else {
            zelto::storeLE32(t + 26, seconds);
        }
        // 4.8 and later carry the low byte alone, so region 300 becomes 44; 4.3 to 4.6 leave these
        // bytes at the fill value.
        if (major == 4 && minor >= 8)
            t[7] = std::uint8_t(region);
        else if (major != 4)
            zelto::storeLE16(t + 7, region);
        t[10] = blockIndex;
        zelto::storeLE16(t + 18, std::uint16_t(speedTenths));
        zelto::storeLE32(t + 20, micros);
        t[24] = returnMode;
        if (flags & 1)
            zelto::storeLE32(t + 32, sequence);
        return p;
    }
};

inline std::vector<std::uint8_t> prefixed(const std::vector<std::uint8_t>& inner)
{
    std::vector<std::uint8_t> p(21 + inner.size(), 0x11);
    p[0] = 0xA2;
    std::copy(inner.begin(), inner.end(), p.begin() + 21);
    return p;
}

// Binary corrections of minor 6 to 9 from their layout tables.
struct GavoCorrectionsFile {
    std::uint8_t minor = 6;
    unsigned m = 3, c = 16, s = 2, frames = 3;
    unsigned step = 2;
    std::uint16_t angleDivisor = 25600, adjustDivisor = 100;
    // At 25,600 units a degree these are three windows of 60 degrees: 30 to 90, 150 to 210 and 270
    // to 330.
    std::vector<std::int32_t> starts{768000, 3840000, 6912000}, ends{2304000, 5376000, 8448000};
    std::int32_t azimuth = 1536000;
    int fill = -1; // every adjust sample; -1 a pattern

    // Samples in one table, with a row per channel in minor 6 and per sensor later: 16 * 360 / 2 =
    // 2880 by default. The step must not be 0, which bytes() tests before it calls.
    std::size_t adjustLength() const { return std::size_t(minor == 6 ? c : s) * 360 / step; }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> p;
        auto put16 = [&](unsigned v) {
            p.push_back(std::uint8_t(v));
            p.push_back(std::uint8_t(v >> 8));
        };
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                p.push_back(std::uint8_t(v >> (8 * i)));
        };
        p = {0xEE, 0xFF, 1, minor};
        // The counts differ in order and number by minor, which puts the angle divisor at byte 16
        // for minor 6, 17 for minor 7 and 19 after that.
        if (minor == 6) {
            put16(c);
            p.push_back(std::uint8_t(m));
            p.push_back(std::uint8_t(frames));
            for (int i = 0; i < 8; ++i)
                p.push_back(std::uint8_t(0x40 + i));
        } else if (minor == 7) {
            put16(c);
            p.push_back(std::uint8_t(s));
            p.push_back(std::uint8_t(m));
            p.push_back(std::uint8_t(frames));
            for (int i = 0; i < 8; ++i)
                p.push_back(std::uint8_t(0x40 + i));
        } else {
            put16(0x1234);
            put16(c);
            p.push_back(std::uint8_t(s));
            p.push_back(std::uint8_t(m));
            for (int i = 0; i < 9; ++i)
                p.push_back(std::uint8_t(0x40 + i));
        }
        put16(angleDivisor);
        for (unsigned i = 0; i < m; ++i)
            put32(std::uint32_t(i < starts.size() ? starts[i] : 0));
        for (unsigned i = 0; i < m; ++i)
            put32(std::uint32_t(i < ends.size() ? ends[i] : 0));
        // Deals the channels out to the sensors in turn, 0, 1, 0, 1 for two. Testing s avoids a
        // modulo by zero.
        if (minor >= 7)
            for (unsigned i = 0; i < c; ++i)
                p.push_back(std::uint8_t(s ? i % s : 0));
        for (unsigned i = 0; i < c; ++i)
            put32(std::uint32_t(azimuth));
        // Elevations fall from 12.8 degrees by 0.05 a channel and are negative beyond index 256.
        for (unsigned i = 0; i < c; ++i)
            put32(std::uint32_t(std::int32_t(1280 - 5 * int(i)) * 256));
        p.push_back(std::uint8_t(step));
        put16(adjustDivisor);
        const std::size_t a = step ? adjustLength() : 0;
        // Two tables back to back, one byte a sample; the pattern wraps, so sample 37 (259) is
        // stored as 3.
        for (std::size_t i = 0; i < 2 * a; ++i)
            p.push_back(std::uint8_t(fill >= 0 ? fill : int(i * 7)));
        const std::size_t trailer = minor <= 7 ? 32 : minor == 8 ? 1 : 8;
        for (std::size_t i = 0; i < trailer; ++i)
            p.push_back(std::uint8_t(0xA0 + i));
        return p;
    }
};

} // namespace gavo_test
