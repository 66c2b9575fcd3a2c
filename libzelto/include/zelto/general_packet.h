#pragma once
// Packet pieces that several sensor stacks share: the start delimiter, the
// general tail with its time stamp and mode bits, the general status record
// and the raw datagram record that stream loaders queue.
//
// The records hold raw bytes and read their fields through the
// little-endian helpers, so they can be copied out of any packet position
// without alignment or aliasing concerns.

#include <zelto/time.h>
#include <zelto/endian.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace zelto {

namespace LirvanGeneral {

struct Delimiter {
    static constexpr std::size_t kSize = 2;
    std::uint8_t bytes[kSize] = {0, 0};

    // Copies the delimiter from the first two bytes at `p`.
    static Delimiter from(const std::uint8_t* p)
    {
        Delimiter d;
        std::memcpy(d.bytes, p, kSize);
        return d;
    }
    bool isValid() const { return bytes[0] == 0xEE && bytes[1] == 0xFF; }
};

// The tail layout of the LirvanFenn, LirvanGavo, LirvanDask and LirvanKelo
// packets; where it sits in a packet is each model's.
struct Tail {
    static constexpr std::size_t kSize = 24;
    static constexpr std::size_t kFlags = 6;
    static constexpr std::size_t kMicroseconds = 12;
    static constexpr std::size_t kYear = 18;
    std::uint8_t bytes[kSize] = {};

    // Copies a tail from `p`, which must hold kSize bytes.
    static Tail from(const std::uint8_t* p)
    {
        Tail t;
        std::memcpy(t.bytes, p, kSize);
        return t;
    }

    std::uint8_t flags() const { return bytes[kFlags]; }
    std::uint32_t microseconds() const { return loadLE32(bytes + kMicroseconds); }

    int getOperationMode() const { return flags() & 0x0F; }
    // The first block's state sits in the highest pair of bits used; callers
    // pass 0 <= blockIndex < blockCount <= 2.
    int getAngleState(int blockCount, int blockIndex) const
    {
        const int shift = 2 * (blockCount - 1 - blockIndex);
        if (shift < 0 || shift > 2)
            return 0;
        return ((flags() >> 4) >> shift) & 3;
    }

    // The calendar fields are UTC; no field is range-tested (out-of-range
    // values carry over as calendar arithmetic does).
    Time parseTime() const
    {
        std::tm cal{};
        cal.tm_year = bytes[kYear];
        cal.tm_mon = int(bytes[kYear + 1]) - 1;
        cal.tm_mday = bytes[kYear + 2];
        cal.tm_hour = bytes[kYear + 3];
        cal.tm_min = bytes[kYear + 4];
        cal.tm_sec = bytes[kYear + 5];
        cal.tm_isdst = 0;
        return toTime(cal, microseconds());
    }
};

} // namespace LirvanGeneral

namespace LirvanGeneral {

// A view over datagram bytes 6..11 of the versions whose flags switch
// optional parts in and out (LirvanDask 3.2 and on, LirvanFenn 4.3); the
// datagram must hold 12 bytes. Where the parts lie is each layout's.
struct FlagsHeader {
    static constexpr std::size_t kOffset = 6;
    const std::uint8_t* p;
    explicit FlagsHeader(const std::uint8_t* datagram) : p(datagram + kOffset) {}
    std::uint8_t LaserNum() const { return p[0]; }
    std::uint8_t BlockNum() const { return p[1]; }
    std::uint8_t firstBlockReturn() const { return p[2]; }
    std::uint8_t distanceUnit() const { return p[3]; }
    std::uint8_t returnCount() const { return p[4]; }
    bool hasSeqNum() const { return (p[5] & 0x01) != 0; }
    bool hasImu() const { return (p[5] & 0x02) != 0; }
    bool hasFunctionSafety() const { return (p[5] & 0x04) != 0; }
    bool hasSignature() const { return (p[5] & 0x08) != 0; }
    bool hasConfidence() const { return (p[5] & 0x10) != 0; }
    bool hasWeightFactor() const { return (p[5] & 0x20) != 0; }
    // A unit: distance, intensity, then the optional confidence and weight.
    unsigned unitSize() const { return 3u + hasConfidence() + hasWeightFactor(); }
};

} // namespace LirvanGeneral

struct LirvanGeneralStatus {
    std::uint16_t motorSpeed = 0;     // revolutions per minute
    std::uint8_t returnMode = 0;      // the packet's return-mode code
    std::uint8_t displayedEcho = 0;   // 0 all returns, n only the n-th of each firing
    std::uint8_t returnsPerBlock = 1;
};

// One received datagram, queued between a stream loader and its receiver
// thread. A datagram longer than the payload is cut to it; a negative length
// or a null pointer gives an empty record.
struct OriginPacket {
    static constexpr std::size_t kCapacity = 1500;

    std::uint32_t length = 0;
    std::uint8_t data[kCapacity] = {};

    OriginPacket() = default;
    OriginPacket(const void* source, std::int64_t size)
    {
        if (!source || size <= 0)
            return;
        length = static_cast<std::uint32_t>(size < std::int64_t(kCapacity) ? size : kCapacity);
        std::memcpy(data, source, length);
    }
};
static_assert(sizeof(OriginPacket) == 1504, "length and 1500 payload bytes");

} // namespace zelto
