#include "net_test_util.h"

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace zelto::nimbulo::test;

TEST(NetPlay, TheProducerPlaysAStreamClipByFrameAndByTime)
{
    DefaultTestModelPcapProducer producer(nullptr);
    DefaultTestModelPcapParser parser(nullptr);
    parser.setPacketBuffer(producer.packetBuffer());
    producer.addSuccessor(&parser);
    auto* frb = parser.frameRenderBuffer();

    TestNetLoader loader;
    loader.setFrameRenderBuffer(frb);
    Stream<TestNetLoader> stream(loader);
    frb->setPlaying(stream.source().playing);
    producer.track()->addClip(loader.clip());

    // Three rotations of ten packets, 10 ms apart.
    for (std::uint64_t k = 0; k < 30; ++k)
        stream.feed(testPacket(std::uint16_t((k % 10) * 3600), kT0 + k * 10000));
    ASSERT_TRUE(waitFor([&] { return loader.clip()->packetCount() == 30; }));
    EXPECT_EQ(loader.clip()->frameCount(), 3);
    EXPECT_TRUE(frb->direction()) << "the detector reported the rotation";
    producer.track()->updateTimeInterval(); // the timeline does this before each step

    const auto step = [&](std::uint64_t us) {
        producer.timeCursorToggle()->setTimeCursor(zelto::toTime(us));
        frb->lastBatch.clear();
        producer.run();
        parser.run();
        return frb->lastBatch;
    };
    std::vector<std::uint64_t> second;
    for (std::uint64_t k = 10; k < 20; ++k)
        second.push_back(kT0 + k * 10000);
    // By frame: the second rotation; the newest, still arriving, shows the
    // one before it.
    EXPECT_EQ(step(kT0 + 150000), second);
    EXPECT_EQ(step(kT0 + 250000), second);
    EXPECT_EQ(producer.track()->lidarName(), "TestModel-A");

    // By time (the cursor went back): the frame period (100 ms) + 1 ms
    // before the cursor.
    frb->setplayByFrame(false);
    const auto window = step(kT0 + 240000);
    ASSERT_EQ(window.size(), 11u);
    EXPECT_EQ(window.front(), kT0 + 140000);
    EXPECT_EQ(window.back(), kT0 + 240000);
}
