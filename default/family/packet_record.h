#pragma once

#include <Core/miscellany.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zelto {

// One datagram as it travels through a stack: its time, its position in the
// producer's batch and its bytes. Lengths beyond the capacity are cut, so a
// record is never overrun.
template <std::size_t Capacity>
struct PacketRecord {
    static constexpr std::size_t kCapacity = Capacity;

    Time time;
    std::int32_t index;
    std::uint32_t length;
    std::uint8_t data[Capacity];

    PacketRecord() = default;
    PacketRecord(const std::uint8_t* bytes, std::uint32_t len)
        : time{}, index(0), length(static_cast<std::uint32_t>(std::min<std::size_t>(len, Capacity)))
    {
        if (bytes && length)
            std::memcpy(data, bytes, length);
    }
};

} // namespace zelto
