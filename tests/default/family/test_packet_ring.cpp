// The producer's packet ring: records by length keep the order, contents and
// window of a ring of whole records, and take the room of what they hold.
#include <default/family/packet_ring.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

using zelto::FieldedPacketRecord;
using zelto::PacketRecord;
using zelto::Time;
using zelto::nimbulo::PacketRing;

struct Expected {
    std::int64_t us;
    std::int32_t index, field;
    std::vector<std::uint8_t> bytes;
};

template <class T>
void fill(T& r, const Expected& e)
{
    r.assign(Time(std::chrono::microseconds(e.us)), e.index, e.bytes.data(), std::uint32_t(e.bytes.size()));
    if constexpr (!std::is_same_v<T, PacketRecord<T::kCapacity>>)
        r.field = e.field;
}

template <class T>
void expectSame(const T& r, const Expected& e, const char* where)
{
    ASSERT_EQ(r.time, Time(std::chrono::microseconds(e.us))) << where;
    ASSERT_EQ(r.index, e.index) << where;
    ASSERT_EQ(r.length, e.bytes.size()) << where;
    ASSERT_TRUE(e.bytes.empty() || std::memcmp(r.data, e.bytes.data(), e.bytes.size()) == 0) << where;
    if constexpr (!std::is_same_v<T, PacketRecord<T::kCapacity>>) {
        ASSERT_EQ(r.field, e.field) << where;
    }
}

template <class Ring>
void expectHolds(Ring& ring, const std::deque<Expected>& model)
{
    ASSERT_EQ(ring.size(), model.size());
    ASSERT_EQ(ring.empty(), model.empty());
    ASSERT_EQ(std::uint64_t(ring.end() - ring.begin()), model.size());
    std::size_t k = 0;
    for (const auto& r : ring)
        expectSame(r, model[k++], "walk");
    for (std::size_t j = 0; j < model.size(); j += 3)
        expectSame(*(ring.begin() + std::int64_t(j)), model[j], "random access");
    if (!model.empty()) {
        expectSame(ring.peek_front(), model.front(), "front");
        expectSame(ring.peek_back(), model.back(), "back");
    }
}

// Random batches as the producer makes them (the oldest dropped when full
// or at a row limit), drops, and clears, against a deque, with lengths from
// empty to the largest record, biased to the two ends so that the ring
// wraps at every kind of place, full of whole records too.
template <class T, std::uint64_t N>
void runAgainstModel(std::uint32_t seed)
{
    auto ring = std::make_unique<PacketRing<T, N>>();
    std::deque<Expected> model;
    std::mt19937 rng(seed);
    std::int64_t us = 0;
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 100;
        if (op < 80) {
            const std::uint64_t rows = 1 + rng() % (N + 2);
            Expected e{++us, std::int32_t(rng()), std::int32_t(rng() % 7) - 1, {}};
            const unsigned kind = rng() % 4;
            const std::size_t length = kind == 0   ? T::kCapacity
                                       : kind == 1 ? rng() % 40
                                                   : rng() % (T::kCapacity + 1);
            e.bytes.resize(length);
            for (auto& b : e.bytes)
                b = std::uint8_t(rng());
            if (ring->full() || ring->size() >= rows) {
                ring->eff_pop_front();
                model.pop_front();
            }
            if (rng() % 2)
                fill(ring->push_back_slot(), e);
            else {
                T whole{};
                fill(whole, e);
                ring->push_back(whole);
            }
            model.push_back(std::move(e));
        } else if (op < 95) {
            if (!model.empty()) {
                ring->eff_pop_front();
                model.pop_front();
            }
        } else if (op < 98) {
            ring->eff_clear();
            model.clear();
        } else {
            ring->clear();
            model.clear();
        }
        expectHolds(*ring, model);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(PacketRing, KeepsOrderContentsAndWindowOfWholeRecords)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        runAgainstModel<PacketRecord<1500>, 7>(seed);
        runAgainstModel<PacketRecord<333>, 64>(seed);
        runAgainstModel<PacketRecord<97>, 1>(seed);
        // Records with members after their bytes keep whole strides.
        runAgainstModel<FieldedPacketRecord<1200>, 16>(seed);
    }
}

TEST(PacketRing, HoldsAFullRingOfTheLargestRecordsAtAnyStart)
{
    using T = PacketRecord<1500>;
    constexpr std::uint64_t kN = 9;
    for (std::uint64_t start = 0; start < 3 * kN; ++start) {
        auto ring = std::make_unique<PacketRing<T, kN>>();
        std::deque<Expected> model;
        std::int64_t us = 0;
        // Small records first move the place where the large ones begin.
        for (std::uint64_t k = 0; k < start; ++k) {
            if (ring->full()) {
                ring->eff_pop_front();
                model.pop_front();
            }
            Expected e{++us, 0, 0, std::vector<std::uint8_t>(std::size_t(k * 37 % 200), std::uint8_t(k))};
            fill(ring->push_back_slot(), e);
            model.push_back(e);
        }
        for (std::uint64_t k = 0; k < 2 * kN; ++k) {
            if (ring->full()) {
                ring->eff_pop_front();
                model.pop_front();
            }
            Expected e{++us, std::int32_t(k), 0, std::vector<std::uint8_t>(T::kCapacity, std::uint8_t(k + 1))};
            fill(ring->push_back_slot(), e);
            model.push_back(e);
            expectHolds(*ring, model);
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << start << " " << k;
        }
        EXPECT_TRUE(ring->full());
    }
}

TEST(PacketRing, SmallDatagramsTakeTheRoomOfTheirBytes)
{
    // The largest record of one model, datagrams a sixth of it.
    using T = PacketRecord<6751>;
    using Ring = PacketRing<T, 4096>;
    auto ring = std::make_unique<Ring>();
    const std::vector<std::uint8_t> datagram(1091, 0x5a);
    for (int k = 0; k < 1800; ++k)
        ring->push_back_slot().assign(Time{}, k, datagram.data(), std::uint32_t(datagram.size()));
    const auto* first = reinterpret_cast<const unsigned char*>(&ring->peek_front());
    const auto* last = reinterpret_cast<const unsigned char*>(&ring->peek_back());
    const std::size_t span = std::size_t(last - first) + Ring::recordBytes(datagram.size());
    EXPECT_EQ(span, 1800 * Ring::recordBytes(datagram.size()));
    EXPECT_LT(span, 1800 * (datagram.size() + 32));
    // After a clear the next batch starts at the front again.
    ring->eff_clear();
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&ring->push_back_slot()), first);
}

} // namespace
