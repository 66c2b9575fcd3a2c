#include <zelto/general_packet.h>
#include <zelto/impl/ring>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stream loaders' queue: raw datagrams between the socket side and the
// receiver thread.
using PacketQueue = zelto::BlockingRing<zelto::OriginPacket, 8192>;

TEST(BlockingRing, TakeFromAnEmptyQueueGivesUpAndLeavesTheTarget)
{
    zelto::BlockingRing<int, 4> queue;
    int out = 42;
    const auto t0 = Clock::now();
    EXPECT_FALSE(queue.try_pop_front(out));
    EXPECT_GE(Clock::now() - t0, 50ms) << "the take waits for an element";
    EXPECT_EQ(out, 42);
}

TEST(BlockingRing, TwoThreadsKeepFifoOrder)
{
    auto queue = std::make_unique<PacketQueue>();
    constexpr std::uint32_t kCount = 50000;
    std::atomic<bool> running{true};

    std::vector<std::uint32_t> received;
    received.reserve(kCount);
    std::thread consumer([&] {
        zelto::OriginPacket packet;
        while (running.load() || queue->not_empty()) {
            if (queue->try_pop_front(packet)) {
                ASSERT_EQ(packet.length, 4u);
                received.push_back(zelto::loadLE32(packet.data));
            }
        }
    });

    // The socket side: a 2048-byte receive buffer and a signed length, as
    // the stream loaders hand it over. Adds are bounded; the bound is generous
    // so that a loaded machine stalling the consumer drops nothing here.
    std::uint8_t buffer[2048] = {};
    std::uint64_t added = 0;
    for (std::uint32_t v = 0; v < kCount; ++v) {
        zelto::storeLE32(buffer, v);
        if (queue->emplace_back_for(10s, &running, buffer, std::int32_t(4)))
            ++added;
    }
    running = false;
    consumer.join();

    EXPECT_EQ(added + queue->dropped(), kCount);
    EXPECT_EQ(received.size(), added);
    for (std::size_t k = 1; k < received.size(); ++k)
        ASSERT_LT(received[k - 1], received[k]) << "at " << k;
    // With a live consumer nothing should have been dropped.
    EXPECT_EQ(queue->dropped(), 0u);
}

TEST(BlockingRing, AddToAFullQueueWaitsForATake)
{
    auto queue = std::make_unique<PacketQueue>();
    const std::uint8_t byte = 7;
    for (int k = 0; k < 8192; ++k)
        ASSERT_TRUE(queue->emplace_back(&byte, 1));
    ASSERT_TRUE(queue->full());

    std::atomic<bool> done{false};
    bool added = false;
    std::thread producer([&] {
        added = queue->emplace_back_for(10s, nullptr, &byte, 1);
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load()) << "the 8193rd add waits while the queue is full";
    zelto::OriginPacket out;
    ASSERT_TRUE(queue->try_pop_front(out));
    producer.join();
    EXPECT_TRUE(added);
    EXPECT_TRUE(queue->full());
    EXPECT_EQ(queue->dropped(), 0u);
}

TEST(BlockingRing, AddGivesUpWhenTheConsumerIsGone)
{
    zelto::BlockingRing<int, 2> queue;
    ASSERT_TRUE(queue.emplace_back(1));
    ASSERT_TRUE(queue.emplace_back(2));

    // Nobody takes: the add drops after its limit and counts the drop.
    EXPECT_FALSE(queue.emplace_back_for(30ms, nullptr, 3));
    EXPECT_EQ(queue.dropped(), 1u);
    // The queue is known to be stalled: the next add drops without waiting
    // out its (long) limit.
    const auto t0 = Clock::now();
    EXPECT_FALSE(queue.emplace_back_for(30s, nullptr, 4));
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_EQ(queue.dropped(), 2u);

    // A take ends the stall; the dropped elements never entered.
    int out = 0;
    ASSERT_TRUE(queue.try_pop_front(out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(queue.emplace_back(5));
    ASSERT_TRUE(queue.try_pop_front(out));
    EXPECT_EQ(out, 2);
    ASSERT_TRUE(queue.try_pop_front(out));
    EXPECT_EQ(out, 5);
}

TEST(BlockingRing, AddStopsWaitingWhenTheRunningFlagClears)
{
    zelto::BlockingRing<int, 1> queue;
    ASSERT_TRUE(queue.emplace_back(1));

    std::atomic<bool> stopped{false};
    const auto t0 = Clock::now();
    EXPECT_FALSE(queue.emplace_back_for(30s, &stopped, 2)) << "a cleared flag does not wait";
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_FALSE(queue.emplace_back_while(stopped, 2));

    std::atomic<bool> running{true};
    bool result = true;
    std::thread producer([&] { result = queue.emplace_back_for(30s, &running, 3); });
    std::this_thread::sleep_for(20ms);
    running = false;
    producer.join();
    EXPECT_FALSE(result);
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_EQ(queue.dropped(), 3u);
}

} // namespace
