#pragma once
// The part of a model's decoding descriptor that only forwards to its line's
// check and time rule: the loaders time a datagram only once it passed.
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

}  // namespace zelto
