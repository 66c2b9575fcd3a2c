// The LirvanDask stream clip: by time a window of 128 slots of 25 ms, by
// frame the 32 most recent whole frames, and a restart whenever the mode
// changes.
#include <default/default_lirvanDask_pcap_net_loader.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace std::chrono_literals;

namespace {

// Feeds the clip four-byte packets at offsets from one start time and reads back what it kept. A
// small helper adds a packet by time or by frame and walks the clip by interval or by frame id,
// returning first bytes in the order visited. The tests compare these with the packet and frame
// counts, the window and the changed signals. The order of calls matters, since the mode of the
// previous packet decides whether the next one restarts the clip.
const Time kT0 = Time(std::chrono::seconds(1614834367));

// A datagram whose first byte tells it apart.
struct Clip {
    DefaultLirvanDaskPcapNetBuffer clip;
    void byTime(Time t, std::uint8_t tag, std::uint64_t frame = 0)
    {
        const std::uint8_t data[4] = {tag, 1, 2, 3};
        clip.addPacketByTime(t, frame, data, sizeof data);
    }
    // The frame comes before the tag here, while byTime takes the tag first. Both are integers, so
    // swapped arguments would still compile.
    void byFrame(Time t, std::uint64_t frame, std::uint8_t tag)
    {
        const std::uint8_t data[4] = {tag, 1, 2, 3};
        clip.addPacketByFrame(t, frame, data, sizeof data);
    }
    std::vector<int> walk(TimeInterval interval)
    {
        std::vector<int> tags;
        clip.iterate(interval, [&](Time, const std::uint8_t* d, std::uint32_t) { tags.push_back(d[0]); });
        return tags;
    }
    std::vector<int> frame(std::size_t id)
    {
        std::vector<int> tags;
        clip.iterate(id, [&](Time, const std::uint8_t* d, std::uint32_t) { tags.push_back(d[0]); });
        return tags;
    }
};

} // namespace

TEST(DaskClip, ByFrameKeepsThe32MostRecentFramesWholeAndTheNextEvictsTheOldest)
{
    Clip c;
    QSignalSpy changed(&c.clip, &PcapNetBufferBase::changed);
    // The clip starts by frame: the first packet opens frame 10 at once.
    for (std::uint64_t f = 10; f < 42; ++f)
        for (int k = 0; k < 3; ++k)
            c.byFrame(kT0 + std::chrono::milliseconds(100 * (f - 10) + k), f, std::uint8_t(f));
    EXPECT_EQ(c.clip.frameCount(), 32);
    EXPECT_EQ(c.clip.packetCount(), 96u);
    EXPECT_EQ(c.frame(10), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(changed.count(), 31) << "a signal for each frame that opened after the first";

    // Frame 10's three packets leave and one arrives: 96 - 3 + 1 = 94. Frame 11 opened at 100 ms,
    // so the window now starts there.
    c.byFrame(kT0 + 3200ms, 42, 42); // the 33rd frame
    EXPECT_EQ(c.clip.frameCount(), 32);
    EXPECT_TRUE(c.frame(10).empty()) << "the oldest frame left with its packets";
    EXPECT_EQ(c.clip.packetCount(), 94u);
    EXPECT_EQ(c.frame(11), (std::vector<int>{11, 11, 11}));
    EXPECT_DOUBLE_EQ(c.clip.getFrameStartSeconds(0), toSeconds(kT0 + 100ms));
    EXPECT_EQ(c.clip.window(), TimeInterval(kT0 + 100ms, kT0 + 3200ms));
    // The newest frame is still arriving: the cursor in it shows the one before.
    EXPECT_EQ(c.clip.findFrameID(kT0 + 3200ms), 41);
    // Frame f opens 100 * (f - 10) ms after kT0, so 1550 ms lies between the openings of frames 25
    // and 26.
    EXPECT_EQ(c.clip.findFrameID(kT0 + 1550ms), 25);
}

TEST(DaskClip, FrameIdsGrowPast1023AndASmallerOneRestarts)
{
    Clip c;
    c.byFrame(kT0, 1022, 1);
    c.byFrame(kT0 + 100ms, 1023, 2);
    c.byFrame(kT0 + 200ms, 1024, 3);
    EXPECT_EQ(c.clip.frameCount(), 3);
    EXPECT_EQ(c.frame(1024), (std::vector<int>{3}));

    // An id below the newest, 7 after 1024, restarts the clip. The time of this packet still
    // counts: once frame 8 opens, the window begins at 300 ms, not at the 310 ms of the packet
    // that opened frame 7.
    c.byFrame(kT0 + 300ms, 7, 4);
    EXPECT_EQ(c.clip.frameCount(), 0) << "the packet that restarts opens no frame";
    EXPECT_EQ(c.clip.window(), TimeInterval());
    c.byFrame(kT0 + 310ms, 7, 5);
    EXPECT_EQ(c.clip.frameCount(), 1);
    c.byFrame(kT0 + 400ms, 8, 6);
    EXPECT_EQ(c.clip.frameCount(), 2);
    EXPECT_EQ(c.clip.window(), TimeInterval(kT0 + 300ms, kT0 + 400ms));
}

TEST(DaskClip, SwitchingModesRestartsTheClipEachTime)
{
    Clip c;
    for (int f = 0; f < 4; ++f)
        c.byFrame(kT0 + std::chrono::milliseconds(100 * f), std::uint64_t(f), std::uint8_t(f));
    ASSERT_EQ(c.clip.frameCount(), 4);

    QSignalSpy changed(&c.clip, &PcapNetBufferBase::changed);
    c.byTime(kT0 + 400ms, 50);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(c.clip.packetCount(), 1u);
    EXPECT_EQ(c.clip.window(), TimeInterval()) << "at the epoch until the next slot";
    EXPECT_EQ(c.clip.frameCount(), 4) << "by time the frame entries of the by-frame period stay";
    c.byTime(kT0 + 410ms, 51);
    EXPECT_EQ(c.clip.window(), TimeInterval()) << "the same slot";
    c.byTime(kT0 + 430ms, 52);
    EXPECT_EQ(c.clip.window(), TimeInterval(kT0 + 400ms, kT0 + 430ms));

    c.byFrame(kT0 + 500ms, 9, 60);
    // One signal came with the switch to time. Of the three packets since, the one at 410 ms left
    // the window as it was, while those at 430 and 500 ms changed it, which accounts for the other
    // two.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(c.clip.frameCount(), 0);
    EXPECT_EQ(c.clip.packetCount(), 1u);
    EXPECT_EQ(c.clip.window(), TimeInterval());

    c.clip.reset();
    EXPECT_EQ(c.clip.packetCount(), 0u);
}

TEST(DaskClip, ByTimeALatePacketIsKeptAndNoSlotPointsBackwards)
{
    Clip c;
    c.byTime(kT0, 1);
    c.byTime(kT0 + 30ms, 2);
    c.byTime(kT0 + 60ms, 3);
    // 1 ms older than the newest: kept behind it.
    c.byTime(kT0 + 59ms, 4);
    EXPECT_EQ(c.clip.packetCount(), 4u);
    EXPECT_EQ(c.clip.window(), TimeInterval(kT0, kT0 + 60ms)) << "a late packet moves no end";
    // In-order packets after it fill the later slots; walks from each slot
    // find every packet in time order that it covers.
    c.byTime(kT0 + 80ms, 5);
    c.byTime(kT0 + 110ms, 6);
    // Tag 4 at 59 ms shares the slot from 50 to 75 ms with tag 3 at 60 ms and is visited after it,
    // in arrival order. The end at 111 ms lies past the last packet, so a missing tag would mean a
    // slot that points too far on.
    EXPECT_EQ(c.walk({kT0 + 25ms, kT0 + 111ms}), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(c.walk({kT0 + 50ms, kT0 + 111ms}), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(c.walk({kT0 + 75ms, kT0 + 111ms}), (std::vector<int>{5, 6}));
    EXPECT_EQ(c.walk({kT0 + 100ms, kT0 + 111ms}), (std::vector<int>{6}));
}

TEST(DaskClip, ByTimeTheWindowSlidesAndAGapOfItsLengthRestarts)
{
    Clip c;
    for (int k = 0; k < 200; ++k)
        c.byTime(kT0 + std::chrono::milliseconds(25 * k), std::uint8_t(k));
    // 128 slots: the oldest packets left as newer slots opened.
    EXPECT_EQ(c.clip.packetCount(), 128u);
    // 200 packets, one a slot, less the 128 kept: 72 have left, so the window runs from 1800 ms to
    // 4975 ms.
    EXPECT_EQ(c.clip.window(), TimeInterval(kT0 + 25ms * 72, kT0 + 25ms * 199));
    EXPECT_EQ(c.walk({kT0 + 25ms * 198, kT0 + 25ms * 199}), (std::vector<int>{198, 199}));

    // 128 slots of 25 ms are 3200 ms, so nothing of the old window would remain. The clip starts
    // again with this packet alone.
    c.byTime(kT0 + 25ms * 199 + 3200ms, 7);
    EXPECT_EQ(c.clip.packetCount(), 1u);
    EXPECT_EQ(c.clip.window(), TimeInterval());
}
