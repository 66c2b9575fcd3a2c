#pragma once
// The blocks and tails of the mirror line's datagrams laid out byte by byte,
// for the packet builders of the mirror heads' tests.
#include <zelto/endian.h>
#include <zelto/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace mirror_test {

struct Unit {
    std::uint16_t distance = 0; // distance units
    std::uint8_t intensity = 0;
    std::uint8_t confidence = 0;
};

// The unit size of a 4.3 or later header's flags (confidence, weight factor)
// and the bytes its optional sections add (function safety, IMU, sequence
// number, signature).
constexpr unsigned unitSize(std::uint8_t flags)
{
    return 3u + ((flags >> 4) & 1u) + ((flags >> 5) & 1u);
}
constexpr std::size_t optionalBytes(std::uint8_t flags)
{
    return ((flags & 4) ? 17 : 0) + ((flags & 2) ? 22 : 0) + ((flags & 1) ? 4 : 0) + ((flags & 8) ? 32 : 0);
}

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

// The clock of a 4.3 or later tail at `tail`: the motor speed, the
// microseconds, the return mode and the calendar (year - 1900, month, day,
// hour, minute, second).
inline void writeTailClock(std::uint8_t* tail, std::int16_t speed, std::uint32_t micros, std::uint8_t returnMode,
                           const std::uint8_t (&calendar)[6])
{
    zelto::storeLE16(tail + 18, std::uint16_t(speed));
    zelto::storeLE32(tail + 20, micros);
    tail[24] = returnMode;
    for (int i = 0; i < 6; ++i)
        tail[26 + i] = calendar[i];
}

// Tail clocks and the times they stand for (microseconds since the epoch).
struct TailClockCase {
    std::uint8_t calendar[6];
    std::uint32_t micros;
    std::int64_t expectedUs;
};
inline const TailClockCase kTailClocks[] = {
    {{0, 0, 0, 0, 0, 1}, 500000, 1500000}, // seconds form: big-endian seconds in bytes 28-31
    {{70, 1, 1, 0, 0, 0}, 0, 0},           // the epoch itself
    {{5, 1, 1, 0, 0, 0}, 0, -1000},        // before 1970, unusable: the epoch less 1 ms
    {{121, 3, 4, 5, 6, 7}, 250000, 1614834367250000},
};

// Each clock in a Packet builder's tail (its `calendar` and `micros`) reads
// back as its time through timeOf(datagram).
template <class Packet, class TimeOf>
void expectTailClocks(TimeOf&& timeOf)
{
    for (const TailClockCase& c : kTailClocks) {
        Packet h;
        std::copy(c.calendar, c.calendar + 6, h.calendar);
        h.micros = c.micros;
        const auto p = h.bytes();
        const zelto::Time t = timeOf(p.data());
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count(), c.expectedUs)
            << int(c.calendar[0]);
    }
}

} // namespace mirror_test
