/*
 * Turns a Shape and a seed into the bytes of one datagram. The size functions give the place of
 * each block, group and tail, and make writes header, blocks and tail at those places before it
 * cuts the buffer to the expected length. They have to agree: where the groups divide the channels
 * evenly, a block is 2 bytes plus its groups. The default shape has groups of 3 x 4 + 5 = 17 bytes
 * and blocks of 8 x 17 + 2 = 138.
 */
#pragma once
// Mavo datagrams of minors 3 to 7 laid out byte by byte from the layout
// tables, for the tests and the fuzz seeds: offsets computed here, not
// through the library's layout helpers.
#include <zelto/endian.h>

#include <cstdint>
#include <random>
#include <vector>

namespace mavo_test {

// Minor 3 has a fixed block of four groups of four units and ignores the groups given here.
// Records must stay 0 except for minor 6, the only one whose sizes leave room for them.
struct Shape {
    std::uint8_t minor = 5;
    unsigned channels = 32, blocks = 8, groups = 8, records = 0;  // records: minor 6's N
    std::uint8_t unit = 4;
};

inline std::uint64_t blockSize(const Shape& s)
{
    switch (s.minor) {
    case 3: return 82;
    case 4: return 4ull * s.channels + 4ull * s.groups + 2;
    case 6: return 3ull * s.channels + 4ull * s.groups * s.records + 6ull * s.groups + 2;
    default: return 3ull * s.channels + 5ull * s.groups + 2;
    }
}
inline std::uint64_t blocksAt(const Shape& s) { return s.minor == 3 ? 40 : s.minor == 6 ? 14 : 13; }
inline std::uint64_t tailAt(const Shape& s)
{
    if (s.minor == 3)
        return 40 + 82ull * s.blocks;
    // Blocks start at 13 for minors 4, 5 and 7 but the tail is counted from 17, which leaves four
    // bytes between the last block and the tail. Minor 6 has no such gap.
    return (s.minor == 6 ? 14 : 17) + s.blocks * blockSize(s);
}
inline std::uint64_t expectedLength(const Shape& s)
{
    switch (s.minor) {
    case 3: return 1294;
    case 4: return s.blocks * blockSize(s) + 48;
    case 5: return s.blocks * blockSize(s) + 80;
    case 6: return s.blocks * blockSize(s) + 72;
    default: return s.blocks * (3ull * s.channels + 5) + 82;
    }
}
inline std::uint64_t groupSize(const Shape& s)
{
    // No groups gives no units instead of a division by zero. A remainder is dropped: 33 channels
    // in 8 groups make 4 units each.
    const unsigned k = s.groups ? s.channels / s.groups : 0;
    switch (s.minor) {
    case 3: return 20;
    case 4: return 4ull * k + 4;
    case 6: return 3ull * k + 4ull * s.records + 6;
    default: return 3ull * k + 5;
    }
}

// A datagram of the shape with seeded angles, distances (some 0),
// intensities and confidences, and a date-form time. Bytes beyond the
// datagram's announced length (minor 7's tail) are not written.
inline std::vector<std::uint8_t> make(const Shape& s, std::uint32_t seed, std::uint16_t maxDistance = 12000)
{
    using namespace zelto;
    std::mt19937 rng(seed);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::uint64_t length = expectedLength(s);
    // Minor 7's length counts 5 bytes for a block's groups however many there are, so its tail can
    // lie past the end: the default shape as minor 7 is 890 bytes long with its tail at 1121. The
    // room for 27 more bytes covers the furthest tail write, four bytes at 23.
    std::vector<std::uint8_t> p(std::max<std::uint64_t>(length, tailAt(s) + 27), 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 2, p[3] = s.minor;
    switch (s.minor) {
    case 3: p[6] = std::uint8_t(s.channels), p[7] = std::uint8_t(s.blocks), p[9] = s.unit, p[14] = std::uint8_t(s.blocks); break;
    case 4:
    case 5: p[6] = std::uint8_t(s.channels), p[7] = std::uint8_t(s.blocks), p[9] = s.unit, p[11] = std::uint8_t(s.groups); break;
    case 6:
        storeLE16(&p[6], std::uint16_t(s.channels)), p[8] = std::uint8_t(s.blocks), p[9] = 0x37, p[10] = s.unit;
        p[11] = std::uint8_t(s.groups), p[12] = std::uint8_t(s.records);
        break;
    default: storeLE16(&p[6], std::uint16_t(s.channels)), p[8] = std::uint8_t(s.blocks), p[9] = s.unit, p[11] = std::uint8_t(s.groups);
    }
    const unsigned groups = s.minor == 3 ? 4 : s.groups;
    const unsigned perGroup = s.minor == 3 ? 4 : s.groups ? s.channels / s.groups : 0;
    for (unsigned b = 0; b < s.blocks; ++b) {
        std::uint8_t* block = &p[blocksAt(s) + b * blockSize(s)];
        // For minors 5 and 7 even blocks get a value below 16 and odd ones 16 or more, which
        // pointsClosedForm reads as first and second echo: 0, 17, 2, 19.
        storeLE16(block, std::uint16_t(s.minor == 5 || s.minor == 7 ? (b % 2 ? 16 + b : b % 16) : r(0, 65535)));
        for (unsigned g = 0; g < groups; ++g) {
            std::uint8_t* group = block + 2 + g * groupSize(s);
            storeLE16(group, std::uint16_t(std::int16_t(r(-60 * 512, 60 * 512))));
            storeLE16(group + 2, std::uint16_t(std::int16_t(r(-20 * 512, 20 * 512))));
            const unsigned unitsAt = s.minor <= 4 ? 4 : s.minor == 6 ? 6 : 5;
            const unsigned unit = s.minor <= 4 ? 4 : 3;
            if (s.minor == 6)
                storeLE16(group + 4, std::uint16_t(r(0, 65535)));
            else if (s.minor >= 5)
                group[4] = std::uint8_t(r(0, 255));
            for (unsigned u = 0; u < perGroup; ++u) {
                std::uint8_t* un = group + unitsAt + unit * u;
                // About one distance in ten is 0, the no-measurement case; maxDistance must be at
                // least 1.
                storeLE16(un, std::uint16_t(r(0, 9) == 0 ? 0 : r(1, maxDistance)));
                un[2] = std::uint8_t(r(0, 255));
                if (unit == 4)
                    un[3] = std::uint8_t(r(0, 255));
            }
            for (unsigned j = 0; j < s.records; ++j) {
                std::uint8_t* rec = group + unitsAt + 3 * perGroup + 4 * j;
                // Any channel of the packet, so a record may name one outside its own group or
                // repeat one.
                rec[0] = std::uint8_t(r(0, int(s.channels) - 1));
                storeLE16(rec + 1, std::uint16_t(r(1, maxDistance)));
                rec[3] = std::uint8_t(r(0, 255));
            }
        }
    }
    std::uint8_t* t = &p[tailAt(s)];
    const std::uint8_t date[6] = {124, 3, 1, 12, 30, 15};
    if (s.minor == 3) {
        storeLE16(t, 3300), t[2] = 5, t[6] = 9, t[8] = 0x37;
        std::copy(date, date + 6, t + 9);
        storeLE32(t + 15, 250000);
    } else if (s.minor == 6) {
        t[9] = 9;
        std::copy(date, date + 6, t + 11);
        storeLE32(t + 17, 250000);
        storeLE32(t + 22, 77);
    } else {
        t[3] = 0x20, t[9] = 9, t[11] = s.minor == 4 ? 0x37 : 0;
        std::copy(date, date + 6, t + 12);
        storeLE32(t + 18, 250000);
        storeLE32(t + 23, 77);
    }
    // Exactly the datagram: a read past it is a heap overflow under ASan.
    p.resize(length);
    // Cutting the size alone keeps the larger allocation, and a read past the end would still land
    // inside it.
    p.shrink_to_fit();
    return p;
}

} // namespace mavo_test
