#include "net_test_util.h"

#include <default/family/dual_mode_net_clip.h>
#include <default/family/mirror_field.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace zelto::nimbulo::test;
using namespace std::chrono;

namespace {

constexpr std::uint64_t kSlotUs = 25000;

template <class Clip>
void add(Clip& clip, std::uint64_t us, std::uint64_t frame)
{
    const auto p = testPacket(std::uint16_t(frame), us);
    clip.addPacket(zelto::toTime(us), frame, p.data(), std::uint32_t(p.size()));
}

// Times (us) of the packets a time walk over the whole clip hands over.
template <class Clip>
std::vector<std::uint64_t> held(Clip& clip)
{
    std::vector<std::uint64_t> out;
    clip.iterate(clip.get(), [&](Time t, const std::uint8_t* d, std::uint32_t) {
        EXPECT_EQ(loadLE64(d + 8), std::uint64_t(toUs(t.time_since_epoch())));
        out.push_back(std::uint64_t(toUs(t.time_since_epoch())));
    });
    return out;
}

template <class Clip>
std::vector<std::uint64_t> frame(Clip& clip, std::size_t id)
{
    std::vector<std::uint64_t> out;
    clip.iterate(id, [&](Time t, const std::uint8_t*, std::uint32_t) { out.push_back(std::uint64_t(toUs(t.time_since_epoch()))); });
    return out;
}

class NetClip : public ::testing::Test {
protected:
    // One clip for the whole suite: the rings are allocated once.
    static void SetUpTestSuite() { clip_ = new TestNetClip; }
    static void TearDownTestSuite()
    {
        delete clip_;
        clip_ = nullptr;
    }
    void SetUp() override { clip_->reset(); }
    static TestNetClip* clip_;
};
TestNetClip* NetClip::clip_ = nullptr;

} // namespace

TEST_F(NetClip, AddingFollowsTheSlotsOfTheNewestPacket)
{
    // (offset of the second packet in us, packets held after it, signals)
    struct Case {
        const char* what;
        std::int64_t second;
        std::vector<std::uint64_t> held;
        int signalCount;
    };
    const std::uint64_t t = kT0 + 1000;
    const std::vector<Case> cases = {
        {"same slot", 10000, {t, t + 10000}, 1},
        {"next slot", 25000, {t, t + 25000}, 2},
        {"127 slots later slides the window", 127 * 25000, {t, t + 127 * kSlotUs}, 2},
        {"128 slots later restarts it", 128 * 25000, {t + 128 * kSlotUs}, 2},
        {"earlier than the newest is dropped", -1, {t}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clip_->reset();
        QSignalSpy changed(clip_, &TimeIntervalBuffer::changed);
        add(*clip_, t, 0);
        add(*clip_, std::uint64_t(std::int64_t(t) + c.second), 1);
        EXPECT_EQ(held(*clip_), c.held);
        EXPECT_EQ(changed.count(), c.signalCount);
        EXPECT_EQ(clip_->begin(), zelto::toTime(c.held.front()));
        EXPECT_EQ(clip_->end(), zelto::toTime(c.held.back()));
    }
}

TEST_F(NetClip, TheWindowHolds128SlotsAndTheFramesThatStartInIt)
{
    // One packet per slot, a new frame every 10 slots.
    for (std::uint64_t k = 0; k < 128; ++k)
        add(*clip_, kT0 + k * kSlotUs, k / 10);
    EXPECT_EQ(clip_->packetCount(), 128u);
    EXPECT_EQ(clip_->frameCount(), 13);
    // The 129th slot evicts the first slot and the frame that started there.
    add(*clip_, kT0 + 128 * kSlotUs, 12);
    EXPECT_EQ(clip_->packetCount(), 128u);
    EXPECT_EQ(clip_->frameCount(), 12);
    EXPECT_DOUBLE_EQ(clip_->beginSeconds(), (kT0 + kSlotUs) / 1e6);
    EXPECT_DOUBLE_EQ(clip_->getFrameStartSeconds(0), (kT0 + 10 * kSlotUs) / 1e6);
    // Frame 0 has packets left but no entry: it is no longer played.
    EXPECT_TRUE(frame(*clip_, 0).empty());
    EXPECT_EQ(frame(*clip_, 1).size(), 10u);
    // A skipped slot points at the next packet that exists.
    add(*clip_, kT0 + 131 * kSlotUs, 13);
    std::vector<std::uint64_t> walk;
    clip_->iterate(TimeInterval(zelto::toTime(kT0 + 129 * kSlotUs), zelto::toTime(kT0 + 131 * kSlotUs)),
                   [&](Time t, const std::uint8_t*, std::uint32_t) { walk.push_back(std::uint64_t(toUs(t.time_since_epoch()))); });
    EXPECT_EQ(walk, (std::vector<std::uint64_t>{kT0 + 131 * kSlotUs}));
}

TEST_F(NetClip, FindFrameShowsTheLastCompleteFrame)
{
    EXPECT_EQ(clip_->findFrameID(zelto::toTime(kT0)), -1) << "empty";
    add(*clip_, kT0, 7);
    add(*clip_, kT0 + 10000, 7);
    EXPECT_EQ(clip_->findFrameID(zelto::toTime(kT0 + 5000)), -1) << "one entry";
    add(*clip_, kT0 + 20000, 8);
    add(*clip_, kT0 + 30000, 9);
    add(*clip_, kT0 + 40000, 9);
    struct Case {
        std::int64_t us;
        int frame;
    };
    for (const Case& c : std::vector<Case>{{-1, -1}, {0, 7}, {19999, 7}, {20000, 8}, {29999, 8},
                                           {30000, 8}, {40000, 8}, {40001, -1}}) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(clip_->findFrameID(zelto::toTime(std::uint64_t(std::int64_t(kT0) + c.us))), c.frame);
    }
    EXPECT_EQ(frame(*clip_, 9), (std::vector<std::uint64_t>{kT0 + 30000, kT0 + 40000}));
    EXPECT_TRUE(frame(*clip_, 3).empty());
    EXPECT_DOUBLE_EQ(clip_->getFrameStartSeconds(1), (kT0 + 20000) / 1e6);
    EXPECT_DOUBLE_EQ(clip_->getFrameStartSeconds(-1), 0.0);
    EXPECT_DOUBLE_EQ(clip_->getFrameStartSeconds(3), 0.0);
}

TEST_F(NetClip, TimeWalksStayInsideTheClip)
{
    for (std::uint64_t k = 0; k < 10; ++k)
        add(*clip_, kT0 + k * 10000, 0);
    std::vector<std::uint64_t> walk;
    const auto collect = [&](Time t, const std::uint8_t*, std::uint32_t) { walk.push_back(std::uint64_t(toUs(t.time_since_epoch()))); };
    // Both ends included; an interval sticking out is cut to the clip.
    clip_->iterate(TimeInterval(zelto::toTime(kT0 - 50000), zelto::toTime(kT0 + 20000)), collect);
    EXPECT_EQ(walk, (std::vector<std::uint64_t>{kT0, kT0 + 10000, kT0 + 20000}));
    walk.clear();
    clip_->iterate(TimeInterval(zelto::toTime(kT0 - 50000), zelto::toTime(kT0 - 1)), collect);
    EXPECT_TRUE(walk.empty());
    // The packets stay in the ring after a walk.
    EXPECT_EQ(held(*clip_).size(), 10u);
}

TEST(NetClipRings, FullRingsDropTheirOldestEntries)
{
    // Tiny rings: 8 packets, 4 frame entries.
    PcapNetBufferCore<TestNetTraits, 8, 4, 16> clip;
    // Twenty packets of one time (a sensor without a valid clock).
    for (std::uint64_t k = 0; k < 20; ++k) {
        const auto p = testPacket(std::uint16_t(k), kT0);
        clip.addPacket(zelto::toTime(kT0), k / 2, p.data(), std::uint32_t(p.size()));
    }
    EXPECT_EQ(clip.packetCount(), 8u);
    EXPECT_EQ(clip.frameCount(), 4);
    // The oldest entry left is the first frame with packets in the ring.
    std::vector<std::uint16_t> azimuths;
    clip.iterate(std::size_t(6), [&](Time, const std::uint8_t* d, std::uint32_t) { azimuths.push_back(loadLE16(d + 4)); });
    EXPECT_EQ(azimuths, (std::vector<std::uint16_t>{12, 13}));
    std::size_t all = 0;
    clip.iterate(clip.get(), [&](Time, const std::uint8_t*, std::uint32_t) { ++all; });
    EXPECT_EQ(all, 8u);
}

// The bytes of datagrams of every length, through many turns of the
// window's arena: each comes back whole and in order, and the arena holds
// about what the window holds, not its count of the largest datagrams.
TEST(NetClipRings, TheWindowHoldsItsDatagramsBytesWholeInChunksAsLargeAsItsContent)
{
    using Entry = stream_clip::Entry;
    using Window = stream_clip::SlotWindow<Entry, 100000, 128, std::size_t(100000) * 4000, 4000>;
    Window window;
    const auto byteOf = [](std::uint64_t seq, std::uint32_t k) { return std::uint8_t(seq * 131 + k * 7); };
    const auto lengthOf = [](std::uint64_t seq) { return std::uint32_t(1 + (seq * 2654435761u) % 4000); };
    std::vector<std::uint8_t> bytes(4000);
    std::size_t mostChunks = 0;
    for (std::uint64_t seq = 0; seq < 60000; ++seq) {
        const std::uint32_t n = lengthOf(seq);
        for (std::uint32_t k = 0; k < n; ++k)
            bytes[k] = byteOf(seq, k);
        // 40 packets a slot: the window holds 5,120 of about 2 kB.
        const Time t = zelto::toTime(kT0 + seq * (kSlotUs / 40));
        const auto added = window.add(t, n, [&](Entry& e) { e.fill(t, seq, -1, bytes.data()); });
        ASSERT_NE(added, Window::Added::Late);
        mostChunks = std::max(mostChunks, window.chunks());
    }
    EXPECT_EQ(window.size(), 128u * 40u);
    // About 10 MiB held, spares and a partly used chunk besides.
    EXPECT_LE(mostChunks, 18u);
    std::uint64_t seq = window.front();
    bool whole = true;
    window.walk(window.at(window.front()).time, window.newest().time, true, [&](const Entry& e) {
        whole = whole && e.frame == seq && e.length == lengthOf(seq);
        for (std::uint32_t k = 0; whole && k < e.length; ++k)
            whole = e.data[k] == byteOf(seq, k);
        ++seq;
    });
    EXPECT_TRUE(whole) << "at " << seq;
    EXPECT_EQ(seq, window.back());

    // Emptied, the window keeps one chunk and its spares.
    window.restart();
    EXPECT_TRUE(window.empty());
    EXPECT_LE(window.chunks(), 1u + stream_clip::ByteArena::kSpares);
}

// A window bound by bytes before its count drops its oldest datagrams as a
// full ring does, and keeps the newest whole.
TEST(NetClipRings, AWindowBoundByBytesDropsItsOldestDatagrams)
{
    using Entry = stream_clip::Entry;
    constexpr std::size_t kBytes = std::size_t(3) << 20;
    stream_clip::SlotWindow<Entry, 100000, 128, kBytes, 4000> window;
    std::vector<std::uint8_t> bytes(4000);
    for (std::uint64_t seq = 0; seq < 5000; ++seq) {
        std::fill(bytes.begin(), bytes.end(), std::uint8_t(seq));
        // A sensor without a clock: every packet at the same time.
        window.add(zelto::toTime(kT0), 4000, [&](Entry& e) { e.fill(zelto::toTime(kT0), seq, -1, bytes.data()); });
    }
    EXPECT_EQ(window.back(), 5000u);
    EXPECT_GE(window.size() * 4000, kBytes);
    EXPECT_LE(window.size() * 4000, kBytes + 2 * stream_clip::ByteArena::kChunk);
    const Entry& newest = window.newest();
    EXPECT_EQ(newest.frame, 4999u);
    EXPECT_EQ(newest.length, 4000u);
    EXPECT_TRUE(std::all_of(newest.data, newest.data + newest.length, [](std::uint8_t b) { return b == std::uint8_t(4999); }));
    EXPECT_EQ(window.at(window.front()).data[0], std::uint8_t(window.front()));
}

// Hostile lengths (none, the largest, past it, absurd) with gaps that
// restart the window and floods in one slot: every held datagram keeps
// its clamped length and its bytes, the arena stays within its byte
// bound, and the entries' pages that no held datagram uses are given back
// as the ring of entries turns.
TEST(NetClipRings, HostileLengthsKeepTheByteBoundAndGiveBackWhatLeaves)
{
    using Entry = stream_clip::Entry;
    constexpr std::uint64_t kCapacity = 30000;
    constexpr std::size_t kBytes = std::size_t(8) << 20;
    using Window = stream_clip::SlotWindow<Entry, kCapacity, 128, kBytes, 4000>;
    Window window;
    const std::uint32_t lengths[] = {0, 1, 3999, 4000, 4001, 70000, 0xFFFFFFFFu, 1500, 1200, 2};
    const auto lengthOf = [&](std::uint64_t seq) { return lengths[(seq * 7) % std::size(lengths)]; };
    const auto byteOf = [](std::uint64_t seq, std::uint32_t k) { return std::uint8_t(seq * 17 + k); };
    // ceil(bytes / (chunk - largest)) + 1 chunks, and the spares.
    const std::size_t mostChunks = (kBytes + (1u << 20) - 4001) / ((1u << 20) - 4000) + 1 + stream_clip::ByteArena::kSpares;
    std::vector<std::uint8_t> bytes(4000);
    std::uint64_t us = kT0;
    for (std::uint64_t seq = 0; seq < 200000; ++seq) {
        // Mostly 400 a slot; a flood of 5,000 in one slot now and then; a
        // gap of a whole window every 50,000.
        us += seq % 50000 == 0 ? 128 * kSlotUs : (seq / 5000) % 7 == 3 ? 0 : kSlotUs / 400;
        const std::uint32_t n = lengthOf(seq);
        for (std::uint32_t k = 0; k < std::min<std::uint32_t>(n, 4000); ++k)
            bytes[k] = byteOf(seq, k);
        const Time t = zelto::toTime(us);
        window.add(t, n, [&](Entry& e) { e.fill(t, seq, -1, bytes.data()); });
        ASSERT_LE(window.chunks(), mostChunks) << seq;
        ASSERT_LE(window.size(), kCapacity);
    }
    std::uint64_t seq = window.front(), held = 0;
    bool whole = true;
    window.walk(window.at(window.front()).time, window.newest().time, true, [&](const Entry& e) {
        whole = whole && e.frame == seq && e.length == std::min<std::uint32_t>(lengthOf(seq), 4000);
        for (std::uint32_t k = 0; whole && k < e.length; ++k)
            whole = e.data[k] == byteOf(seq, k);
        ++seq;
        ++held;
    });
    EXPECT_TRUE(whole) << "at " << seq;
    EXPECT_EQ(seq, window.back());
    EXPECT_GT(held, 1000u);

    // Resident entry pages: those of the held entries, and those of the
    // entries that left since the last release.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(&window.at(0)) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(&window.at(kCapacity - 1) + 1);
    std::vector<unsigned char> resident((last - first + page - 1) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
    const std::size_t pages = std::size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    const std::size_t expected = (held + 4096) * sizeof(Entry) / page + 4;
    EXPECT_LE(pages, expected) << "of " << resident.size();
}

TEST(NetClipRings, ADatagramLongerThanThePacketRecordIsCut)
{
    // The loader drops such datagrams; the clip never overruns its record.
    struct SmallTraits : TestNetTraits {
        using Packet = PacketRecord<48>;
    };
    PcapNetBufferCore<SmallTraits, 4, 4, 4> clip;
    static_assert(PcapNetBufferCore<SmallTraits, 4, 4, 4>::kMaxDatagram == 48);
    const auto p = testPacket(1, kT0);
    clip.addPacket(zelto::toTime(kT0), 0, p.data(), std::uint32_t(p.size()));
    std::uint32_t length = 0;
    clip.iterate(clip.get(), [&](Time, const std::uint8_t*, std::uint32_t n) { length = n; });
    EXPECT_EQ(length, 48u);
}

TEST(NetClipRings, DatagramsUpToThePacketRecordCrossTheHandOffWhole)
{
    // Records larger than an Ethernet frame: the hand-off must not cut them.
    struct LargeTraits : TestNetTraits {
        using Packet = PacketRecord<4000>;
    };
    using Clip = PcapNetBufferCore<LargeTraits, 4, 4, 8192>;
    static_assert(Clip::kMaxDatagram == 4000);
    Clip clip;
    std::vector<std::uint8_t> sent(4000);
    for (std::size_t k = 0; k < sent.size(); ++k)
        sent[k] = std::uint8_t(k * 7 + 1);
    std::atomic<bool> running{true};
    ASSERT_TRUE(clip.queue().emplace_back_while(running, sent.data(), std::int64_t(sent.size())));
    Clip::Datagram out;
    ASSERT_TRUE(clip.queue().try_pop_front(out));
    ASSERT_EQ(out.length, 4000u);
    clip.addPacket(zelto::toTime(kT0), 0, out.data, out.length);
    std::vector<std::uint8_t> held;
    clip.iterate(clip.get(), [&](Time, const std::uint8_t* d, std::uint32_t n) { held.assign(d, d + n); });
    EXPECT_EQ(held, sent);

    // The queue keeps to the bytes of 8,192 datagrams of 1,500, never below 1,024 deep.
    struct Depth {
        std::uint64_t wanted;
        std::size_t datagram;
        std::uint64_t depth;
    };
    static_assert(sizeof(stream_clip::Datagram<1500>) == 1512);
    for (const Depth& d : {Depth{8192, 1512, 8192}, Depth{8192, 6768, 1830}, Depth{8192, 65552, 1024},
                           Depth{100, 1512, 100}, Depth{16, 65552, 16}})
        EXPECT_EQ(stream_clip::queueDepth(d.wanted, d.datagram), d.depth) << d.datagram;
    // Lengths beyond the record are cut, none and negative ones are empty.
    for (std::int64_t given : {std::int64_t(-1), std::int64_t(0), std::int64_t(4001), std::int64_t(65536)})
        EXPECT_EQ(Clip::Datagram(sent.data(), given).length, given > 0 ? 4000u : 0u) << given;
    EXPECT_EQ(Clip::Datagram(nullptr, 10).length, 0u);
}

// ---------------------------------------------------------------------------
// What the three stream clips answer alike: the frame queries, the replays
// by time and by frame, and the reset, over the same packets added each
// clip's own way.

namespace {

struct ByTimeClip {
    using Clip = PcapNetBufferCore<TestNetTraits, 64, 8, 16>;
    static void add(Clip& c, Time t, std::uint64_t frame, const std::vector<std::uint8_t>& p)
    {
        c.addPacket(t, frame, p.data(), std::uint32_t(p.size()));
    }
};
struct DualModeClip {
    using Clip = PcapDualModeNetBufferCore<TestNetTraits, 64, 8, 16>;
    static void add(Clip& c, Time t, std::uint64_t frame, const std::vector<std::uint8_t>& p)
    {
        c.addPacket(true, t, frame, p.data(), std::uint32_t(p.size()));
    }
};
struct MirrorClip {
    using Clip = MirrorFieldNetBufferCore<TestNetTraits, 64, 16>;
    static void add(Clip& c, Time t, std::uint64_t frame, const std::vector<std::uint8_t>& p)
    {
        c.addFieldedPacket(t, frame, 0, p.data(), std::uint32_t(p.size()));
    }
};

template <class Kind>
class StreamClips : public ::testing::Test {};
using ClipKinds = ::testing::Types<ByTimeClip, DualModeClip, MirrorClip>;
TYPED_TEST_SUITE(StreamClips, ClipKinds);

Time atMs(std::int64_t ms) { return zelto::toTime(kT0) + milliseconds(ms); }

} // namespace

TYPED_TEST(StreamClips, FrameQueriesAndReplaysAnswerAlike)
{
    using Clip = typename TypeParam::Clip;
    Clip clip;
    // Frames 0, 1 and 2; the newest is still being received.
    const std::pair<int, std::uint64_t> packets[] = {{0, 0}, {10, 0}, {20, 1}, {30, 1}, {40, 2}};
    for (const auto& [ms, f] : packets)
        TypeParam::add(clip, atMs(ms), f, testPacket(std::uint16_t(f), kT0 + std::uint64_t(ms) * 1000));

    EXPECT_EQ(clip.frameCount(), 3);
    EXPECT_EQ(clip.packetCount(), 5u);
    EXPECT_EQ(held(clip), (std::vector<std::uint64_t>{kT0, kT0 + 10000, kT0 + 20000, kT0 + 30000, kT0 + 40000}));

    struct Under {
        std::int64_t ms;
        int frame;
    };
    for (const Under& u : {Under{0, 0}, Under{15, 0}, Under{25, 1}, Under{40, 1}, Under{-1, -1}, Under{41, -1}})
        EXPECT_EQ(clip.findFrameID(atMs(u.ms)), u.frame) << u.ms << " ms";

    struct Start {
        int frame;
        double seconds;
    };
    const double t0 = toSeconds(atMs(0));
    for (const Start& s : {Start{-1, 0.0}, Start{0, t0}, Start{1, t0 + 0.02}, Start{2, t0 + 0.04}, Start{3, 0.0}})
        EXPECT_NEAR(clip.getFrameStartSeconds(s.frame), s.seconds, 1e-6) << s.frame;

    struct Replay {
        std::size_t frame;
        std::vector<std::uint64_t> times;
    };
    for (const Replay& r : {Replay{0, {kT0, kT0 + 10000}}, Replay{1, {kT0 + 20000, kT0 + 30000}},
                            Replay{2, {kT0 + 40000}}, Replay{7, {}}})
        EXPECT_EQ(frame(clip, r.frame), r.times) << r.frame;

    clip.reset();
    EXPECT_EQ(clip.frameCount(), 0);
    EXPECT_EQ(clip.packetCount(), 0u);
    EXPECT_TRUE(held(clip).empty());
    EXPECT_EQ(clip.findFrameID(atMs(20)), -1);
    EXPECT_TRUE(frame(clip, 1).empty());
}

// A flood into a full clip: by time the oldest packets leave, as in the
// plain clip, and by frame the oldest whole frames; neither empties the
// view to start again.
TEST(DualModeStreamClip, AFullClipDropsItsOldestInsteadOfStartingAgain)
{
    // 100 packets 1 ms apart: within the window, past the 64 packets held.
    std::vector<std::uint64_t> newest;
    for (std::uint64_t k = 36; k < 100; ++k)
        newest.push_back(kT0 + k * 1000);
    ByTimeClip::Clip plain;
    DualModeClip::Clip byTime;
    for (std::uint64_t k = 0; k < 100; ++k) {
        const auto p = testPacket(0, kT0 + k * 1000);
        plain.addPacket(atMs(std::int64_t(k)), 0, p.data(), std::uint32_t(p.size()));
        byTime.addPacket(false, atMs(std::int64_t(k)), 0, p.data(), std::uint32_t(p.size()));
    }
    EXPECT_EQ(held(plain), newest);
    EXPECT_EQ(held(byTime), newest);

    // Ten frames of ten packets: the six newest frames fit in 64 packets.
    DualModeClip::Clip byFrame;
    for (std::uint64_t k = 0; k < 100; ++k)
        DualModeClip::add(byFrame, atMs(std::int64_t(k)), k / 10, testPacket(std::uint16_t(k / 10), kT0 + k * 1000));
    EXPECT_EQ(byFrame.packetCount(), 60u);
    EXPECT_EQ(byFrame.frameCount(), 6);
    EXPECT_EQ(frame(byFrame, 4).size(), 10u);
    EXPECT_TRUE(frame(byFrame, 3).empty());
    const std::vector<std::uint64_t> all = held(byFrame);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), kT0 + 40000);
    EXPECT_EQ(all.back(), kT0 + 99000);
}
