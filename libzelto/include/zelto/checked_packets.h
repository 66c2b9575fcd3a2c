#pragma once
// The parts of a model's decoding descriptor that only forward to its line's
// check and time rule (the loaders time a datagram only once it passed) or
// name its types.
#include <zelto/time.h>

#include <cstdint>

namespace zelto {

template <int (*Check)(const std::uint8_t*, std::uint32_t), Time (*PacketTime)(const std::uint8_t*)>
struct CheckedPackets {
    static int check(const std::uint8_t* data, std::uint32_t length) { return Check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return PacketTime(data); }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        const int checked = Check(data, length);
        if (checked == 0)
            time = PacketTime(data);
        return checked;
    }
};

// The types a model's decoding descriptor names, and its rule that a slot
// holds a point when it has a channel.
template <class Packet_, class Point_, class Calibration_, class Status_>
struct DecodedTypes {
    using Packet = Packet_;
    using Point = Point_;
    using Calibration = Calibration_;
    using Status = Status_;

    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
