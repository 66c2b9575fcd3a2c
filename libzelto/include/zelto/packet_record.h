#pragma once
// One datagram as it travels through a sensor stack: its time, its position
// in the producer's batch and its bytes. A record holds the largest datagram
// its model defines; callers drop longer datagrams instead of cutting them.

#include <zelto/impl/ring_traits.h>
#include <zelto/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelto {

template <std::size_t Capacity>
struct PacketRecord {
    static constexpr std::size_t kCapacity = Capacity;

    Time time;
    std::int32_t index;
    std::uint32_t length;
    std::uint8_t data[Capacity];

    PacketRecord() = default;
    PacketRecord(const std::uint8_t* bytes, std::uint32_t len) { assign(Time{}, 0, bytes, len); }
    PacketRecord(Time t, const std::uint8_t* bytes, std::uint32_t len) { assign(t, 0, bytes, len); }

    // Whether a datagram of `len` bytes fits whole.
    static constexpr bool fits(std::uint64_t len) { return len <= Capacity; }

    // Fills the record in place (the one copy of a hand-over). A datagram
    // longer than the record keeps only what fits: callers check fits().
    void assign(Time t, std::int32_t i, const std::uint8_t* bytes, std::uint32_t len)
    {
        time = t;
        index = i;
        length = len < Capacity ? len : std::uint32_t(Capacity);
        if (bytes && length)
            std::memcpy(data, bytes, length);
    }
};

// A datagram with the mirror field its clip recorded (-1 for none), for the
// heads whose packets carry no field of their own.
template <std::size_t Capacity>
struct FieldedPacketRecord : PacketRecord<Capacity> {
    std::int32_t field;

    FieldedPacketRecord() = default;
    FieldedPacketRecord(const std::uint8_t* bytes, std::uint32_t len) : FieldedPacketRecord(Time{}, -1, bytes, len) {}
    FieldedPacketRecord(Time t, std::int32_t f, const std::uint8_t* bytes, std::uint32_t len)
    {
        this->assign(t, 0, bytes, len);
        field = f;
    }
};

static_assert(std::is_trivially_copyable_v<PacketRecord<8>>, "packet records are plain bytes");

// A default record is zero bytes (its time is the epoch), so the packet
// rings' megabytes come zeroed from the kernel although the time has a
// constructor.
template <std::size_t Capacity>
struct ring_zero_default<PacketRecord<Capacity>> : std::true_type {};

} // namespace zelto
