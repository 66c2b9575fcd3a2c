// The mirror-field machinery: the circular window test, the detector of the
// file scan and the live stream, the published geometry, the sequence check
// and the live frames.
#include <zelto/lirvan_fenn.h>
#include <zelto/mirror_scan.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::MirrorField;

namespace {

// Full turns in two units: 36000 is 360 degrees in steps of 0.01 degree, and 9216000 is the same
// turn with each step cut into 256.
constexpr std::int64_t kM1 = 36000, kM3 = 9216000;

// The count is the list's full length, while the copy stops at the end of the fixed arrays.
Windows windows41(std::vector<std::pair<int, int>> w)
{
    Windows out;
    out.turn = kM1;
    out.count = int(w.size());
    for (std::size_t i = 0; i < w.size() && i < out.start.size(); ++i)
        out.start[i] = w[i].first, out.end[i] = w[i].second;
    return out;
}

// The base lies fifty years after the clock's epoch, so no time made here, not even at(-1), equals
// the Time{} that frameStart returns for a position it does not hold.
Time at(int ms) { return Time{} + std::chrono::hours(24 * 365 * 50) + std::chrono::milliseconds(ms); }

} // namespace

TEST(MirrorFieldWindows, CircularArcsBothEndsIncluded)
{
    // The three windows cover the whole turn and share their ends. The last one starts above its
    // end, which makes it run through zero.
    const Windows w = windows41({{1000, 13000}, {13000, 25000}, {25000, 1000}});
    struct Case {
        std::int64_t azimuth;
        int field;
    };
    const Case cases[] = {
        {13000, 0}, // on two windows: the first wins
        {500, 2},   // the window that wraps through zero
        {1000, 0},  {999, 2}, {1001, 0}, {25000, 1}, {35999, 2}, {0, 2}, {13001, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.fieldOf(c.azimuth), c.field) << c.azimuth;

    // A gap between windows, no windows, and windows beyond the arrays.
    const Windows gaps = windows41({{3000, 9000}, {15000, 21000}});
    // Both ends belong to a window: 9000 is still in field 0, and 9001 is already in the gap.
    EXPECT_EQ(gaps.fieldOf(12000), kNoField);
    EXPECT_EQ(gaps.fieldOf(9000), 0);
    EXPECT_EQ(gaps.fieldOf(9001), kNoField);
    EXPECT_EQ(windows41({}).fieldOf(500), kNoField);
    Windows many = windows41({{0, 100}});
    // The count now exceeds the arrays. searched() cuts it to kMaxFields, which keeps the field
    // search within them.
    many.count = 200;
    EXPECT_EQ(many.searched(), kMaxFields);
    EXPECT_EQ(many.fieldOf(50), 0);
    EXPECT_EQ(many.fieldOf(20000), kNoField); // the zero windows hold only azimuth 0
    // A degenerate window holds its one azimuth; out-of-turn inputs wrap.
    EXPECT_TRUE(windowContains(5, 5, 5, kM1));
    EXPECT_FALSE(windowContains(6, 5, 5, kM1));
    // -35500 wraps to 500, which lies between 400 and 600.
    EXPECT_TRUE(windowContains(-35500, 400, 600, kM1));
    EXPECT_EQ(wrap(-1, kM3), kM3 - 1);
    // More than two turns below zero, so adding a single turn would not bring the value into
    // range.
    EXPECT_EQ(wrap(-2 * kM3 - 5, kM3), kM3 - 5);

    const std::array<bool, 3> flags{true, false, true};
    EXPECT_TRUE(fieldShown(flags, 0));
    EXPECT_FALSE(fieldShown(flags, 1));
    // Indexes past the flags or below zero count as not shown, so a caller may pass a field
    // without checking its range first.
    EXPECT_FALSE(fieldShown(flags, 3));
    EXPECT_FALSE(fieldShown(flags, -1));
    EXPECT_FALSE(fieldShown(flags, 65535));
}

// A run from any unit holds that unit's loop on consecutive rows to the end
// of a period, and the unit after it starts a period or another loop.
TEST(MirrorFieldLoops, ARunFromAnyUnitEndsWhereItsRowsWrapOrItsLoopEnds)
{
    for (unsigned n = 0; n < 2600; ++n) {
        const unsigned run = loopRunFrom(n);
        // A run of zero would leave a caller that advances by runs standing still.
        ASSERT_GE(run, 1u) << n;
        const LoopCell first = loopCell(n);
        for (unsigned j = 1; j < run; ++j) {
            const LoopCell c = loopCell(n + j);
            ASSERT_EQ(c.loop, first.loop) << n << " + " << j;
            ASSERT_EQ(c.row, first.row + j) << n << " + " << j;
        }
        // The run must also be as long as possible: the unit after it either starts at row 0 or
        // lies in another loop. A run cut short would fail here.
        const LoopCell next = loopCell(n + run);
        EXPECT_TRUE(next.row == 0 || next.loop != first.loop) << n;
    }
}

TEST(MirrorFieldDetector, FramesCutAtTheSplitPoint)
{
    struct Case {
        const char* name;
        int split; // 0.01 degree
        std::vector<std::int64_t> azimuths;
        std::vector<std::uint64_t> frames;
    };
    // A frame starts when the azimuth relative to the split falls back. With the split at 1000,
    // the azimuths 999, 1000 and 1001 become 35999, 0 and 1, so the second packet opens frame 1.
    const Case cases[] = {
        {"split 0", 0, {35990, 10, 20}, {0, 1, 1}},
        {"split at 10 degrees", 1000, {999, 1000, 1001}, {0, 1, 1}},
        {"no wrap", 1000, {2000, 3000, 4000}, {0, 0, 0}},
        {"two turns", 0, {100, 20000, 100, 20000, 100}, {0, 0, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The detector carries its frame count and last angle from packet to packet, so each case
        // needs a fresh one.
        Detector<std::uint64_t> d(Caller::FileScan);
        for (std::size_t i = 0; i < c.azimuths.size(); ++i) {
            const std::int64_t rel = wrap(c.azimuths[i] - c.split, kM1);
            const auto r = d.bySplit(rel, 1);
            EXPECT_EQ(r.frame, c.frames[i]) << i;
            EXPECT_EQ(r.recorded, 1);
        }
        EXPECT_EQ(d.previousField, kNoField) << "a split-framed packet leaves the previous field";
        EXPECT_TRUE(d.forward);
    }
}

TEST(MirrorFieldDetector, FieldChangesDirectionAndRecordedFields)
{
    // The first two members are the packet's input, the other three what the detector must give
    // after it. Angles are in the unit of the finer turn, where 256 is 0.01 degree.
    struct Step {
        std::int64_t relative;
        int field;
        std::uint64_t frame;
        int recorded;
        bool forward;
    };
    struct Case {
        const char* name;
        Caller caller;
        std::vector<Step> steps;
    };
    // The frame number rises when the packet before was in a field and this one is not in the same
    // field. Entering a field from none keeps the number: in the first case 612 leaves field 0 and
    // opens frame 1, and 868 enters field 1 still in frame 1. Backwards, field f is recorded as 2
    // - f, while no field stays -1. A live detector starts as if in field 0, so a first packet in
    // no field already opens frame 1.
    const Case cases[] = {
        {"a new frame whenever the packets leave a field",
         Caller::FileScan,
         {{100, 0, 0, 0, true},
          {356, 0, 0, 0, true},
          {612, -1, 1, -1, true},
          {868, 1, 1, 1, true},
          {1124, 1, 1, 1, true},
          {1380, 2, 2, 2, true}}},
        {"backwards the faces are recorded in reverse",
         Caller::FileScan,
         {{100000, 0, 0, 0, true},
          {99744, 0, 0, 2, false},
          {99488, 1, 1, 1, false},
          {99232, 2, 2, 0, false},
          {99232, 2, 2, 0, false},        // no step keeps the direction
          {9200000, 2, 2, 0, false},      // the wrap at the split point keeps it too
          {9200000 - 25599, 2, 2, 0, false},
          {9200000 - 25599 - 25600, 2, 2, 0, false}, // one step too large: kept
          {9200000 - 25599 - 25600 + 1, -1, 3, -1, true}}},
        {"direction jitter at a window edge",
         Caller::FileScan,
         {{5000, 0, 0, 0, true},
          {5256, 0, 0, 0, true},
          {5000, 0, 0, 2, false},
          {5256, 0, 0, 0, true},
          {5512, 1, 1, 1, true},
          {5256, 0, 2, 2, false},
          {5512, 1, 3, 1, true}}},
        {"live: no direction, a field before any counts from 0",
         Caller::LiveStream,
         {{100000, -1, 1, -1, true}, {99744, 0, 1, 0, true}, {99488, 0, 1, 0, true}, {99232, 1, 2, 1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detector<std::uint64_t> d(c.caller);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // The steps build on one another through the detector's previous field, angle and
            // direction, so inserting or reordering a step changes what the later ones must give.
            const auto r = d.byField(s.relative, s.field, LirvanFenn::kDirectionStep);
            EXPECT_EQ(r.frame, s.frame) << i;
            EXPECT_EQ(r.field, s.field) << i;
            EXPECT_EQ(r.recorded, s.recorded) << i;
            EXPECT_EQ(d.forward, s.forward) << i;
        }
    }

    // Without windows every packet is in no field and no frame ever ends.
    Detector<std::uint32_t> none(Caller::FileScan);
    const Windows empty = windows41({});
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(none.byField(k * 256, empty.fieldOf(k * 256), LirvanFenn::kDirectionStep).frame, 0u);
}

TEST(MirrorFieldDetector, FaultMessagesJoinOnceAFieldWasSeen)
{
    Detector<std::uint64_t> file(Caller::FileScan);
    EXPECT_FALSE(file.takesFaultMessage()) << "before any 4.3 packet";
    file.bySplit(100, 0);
    EXPECT_FALSE(file.takesFaultMessage()) << "4.1 packets set no field";
    file.byField(300, 1, LirvanFenn::kDirectionStep);
    ASSERT_TRUE(file.takesFaultMessage());
    // The angle falls from 300 to 44, which turns the direction. Field 1 is the middle of the
    // three, so it is recorded as 1 either way.
    file.byField(44, 1, LirvanFenn::kDirectionStep); // backwards now
    const auto r = file.faultMessage();
    EXPECT_EQ(r.frame, 0u);
    EXPECT_EQ(r.field, 1);
    EXPECT_EQ(r.recorded, 1);
    EXPECT_EQ(file.previousRelative, 44) << "a fault message changes nothing";

    Detector<std::uint32_t> live(Caller::LiveStream);
    EXPECT_TRUE(live.takesFaultMessage()) << "the live stream starts in field 0";
}

TEST(MirrorFieldSequence, LossesAndStepsBack)
{
    SequenceCheck s;
    std::vector<std::uint32_t> losses;
    // The first number and steps of 0 or 1 give 0; other steps are returned whole. From 6 to 9
    // that is 3, and from 9 back to 8 it is -1 as an unsigned 32-bit value, 4294967295.
    for (std::uint32_t n : {5u, 6u, 6u, 9u, 8u})
        losses.push_back(s.feed(n));
    EXPECT_EQ(losses, (std::vector<std::uint32_t>{0, 0, 0, 3, 4294967295u}));
    SequenceCheck wraps;
    wraps.feed(0xFFFFFFFFu);
    EXPECT_EQ(wraps.feed(0), 0u) << "the counter's wrap is a step of one";
}

// ---------------------------------------------------------------------------
// The published geometry

namespace {

// A geometry whose every value is k: a torn copy mixes two k.
Geometry uniform(std::int64_t k)
{
    Geometry g;
    g.split = k;
    for (Windows& w : g.windows) {
        w.turn = k + 1;
        // The remainder keeps the count below kMaxFields however large k grows.
        w.count = int(k % kMaxFields);
        w.start.fill(k);
        w.end.fill(k);
    }
    return g;
}

// Takes k from the split and holds the other values against it. k is set even when the result is
// false.
bool isUniform(const Geometry& g, std::int64_t& k)
{
    k = g.split;
    for (const Windows& w : g.windows)
        for (std::size_t i = 0; i < w.start.size(); ++i)
            if (w.turn != k + 1 || w.count != int(k % kMaxFields) || w.start[i] != k || w.end[i] != k)
                return false;
    return true;
}

} // namespace

TEST(MirrorFieldGeometry, ReadersCopyOnlyAfterAPublication)
{
    GeometryCell cell, other;
    cell.publish(uniform(7));
    other.publish(uniform(7));
    Geometry copy = uniform(1);
    // The reader's own mark of what it read last, handed back to refresh on each call. It has to
    // tell cells apart as well as publications, since both cells hold equal values at the start
    // and moving to the other one must still copy.
    std::uint64_t seen = 0;
    std::int64_t k = 0;

    struct Step {
        const char* what;
        GeometryCell* publishTo; // null: nothing published before the read
        std::int64_t published;
        GeometryCell* readFrom;
        bool copies;
        std::int64_t reads;
    };
    // The steps share the copy, the mark and both cells, so their order matters. The publication
    // of 11 goes unnoticed while the other cell is read and is copied on the return to the first.
    const Step steps[] = {
        {"a new reader copies", nullptr, 0, &cell, true, 7},
        {"nothing new: the copy stays", nullptr, 0, &cell, false, 7},
        {"a publication is read once", &cell, 9, &cell, true, 9},
        {"and then not again", nullptr, 0, &cell, false, 9},
        {"another cell of the same values is copied", nullptr, 0, &other, true, 7},
        {"a publication elsewhere is not this cell's", &cell, 11, &other, false, 7},
        {"back on the first cell", nullptr, 0, &cell, true, 11},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.publishTo)
            s.publishTo->publish(uniform(s.published));
        if (!s.copies)
            copy = uniform(s.reads); // what a copy would overwrite
        EXPECT_EQ(s.readFrom->refresh(copy, seen), s.copies);
        ASSERT_TRUE(isUniform(copy, k));
        EXPECT_EQ(k, s.reads);
    }
    EXPECT_EQ(cell.get().split, 11);
}

TEST(MirrorFieldGeometry, ConcurrentPublicationsAreNeverReadTorn)
{
    GeometryCell cell;
    // Published before the thread starts, so the reader's first refresh finds a whole geometry,
    // whose k of at least 0 is above the initial last of -1.
    cell.publish(uniform(0));
    constexpr std::int64_t kPublications = 2000;
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (std::int64_t k = 1; k <= kPublications; ++k)
            cell.publish(uniform(k));
        done.store(true);
    });
    Geometry copy;
    std::uint64_t seen = 0;
    std::int64_t last = -1, k = 0;
    bool whole = true, ordered = true;
    for (;;) {
        // Read before the refresh, not after. If the publisher had already finished and the
        // refresh still finds nothing new, the last publication has been copied. Read afterwards,
        // the flag could turn true just after an empty refresh, and the loop would end one
        // geometry early.
        const bool finished = done.load();
        if (cell.refresh(copy, seen)) {
            whole = whole && isUniform(copy, k);
            // Strictly greater, so copying the same publication twice fails as well as going back.
            // Publications may be skipped, since the reader sees whichever is current.
            ordered = ordered && k > last;
            last = k;
        } else if (finished) {
            break;
        }
    }
    publisher.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered) << "a reader never goes back to an older geometry";
    ASSERT_TRUE(isUniform(copy, k));
    // The reader must end on the last publication, however many it skipped on the way.
    EXPECT_EQ(k, kPublications);
}

// ---------------------------------------------------------------------------
// The live frames

namespace {

// What the detector would have said of a packet. Its position in the list supplies the sequence
// number and the time.
struct Live {
    std::uint64_t frame;
    int field;
};

// Files packets 10 ms apart with running sequences from 0; the results.
std::vector<LiveFrames::Added> fileLive(LiveFrames& frames, const std::vector<Live>& packets,
                                        std::vector<std::uint64_t>* drops = nullptr)
{
    std::vector<LiveFrames::Added> out;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // A value no expectation uses, so a drop limit that add leaves unset on a new frame shows
        // up in the comparison.
        std::uint64_t dropBefore = 999;
        out.push_back(frames.add(i, at(int(i) * 10), packets[i].frame, packets[i].field, dropBefore));
        if (drops && out.back() == LiveFrames::Added::FrameStarted)
            drops->push_back(dropBefore);
    }
    return out;
}

} // namespace

TEST(MirrorFieldLive, FramesFieldStartsAndLatePackets)
{
    using A = LiveFrames::Added;
    LiveFrames frames;
    // Frame numbers 5, 7 and 8: the detector's counter went on while
    // nothing was filed.
    const auto added = fileLive(frames, {{5, 0}, {5, 0}, {5, 1}, {7, 2}, {4, 0}, {7, 2}, {7, -1}, {8, 0}, {8, 0}});
    // The packet of frame 4 comes after frame 7 has begun and is reported late without opening
    // anything. Leaving field 2 for no field counts as a field start too.
    EXPECT_EQ(added, (std::vector<A>{A::FrameStarted, A::Appended, A::FieldStarted, A::FrameStarted, A::Late,
                                     A::Appended, A::FieldStarted, A::FrameStarted, A::Appended}));
    ASSERT_EQ(frames.size(), 3u);
    Range r;
    // Frame 7 ends where frame 8 begins, at packet 7. The newest frame has no successor, so its
    // range ends at the 9 passed in.
    ASSERT_TRUE(frames.frameRange(7, 9, r));
    EXPECT_EQ(r.begin, 3u);
    EXPECT_EQ(r.end, 7u) << "a late packet inside the range is the clip's to skip";
    ASSERT_TRUE(frames.frameRange(8, 9, r));
    EXPECT_EQ(r.begin, 7u);
    EXPECT_EQ(r.end, 9u);
    EXPECT_FALSE(frames.frameRange(6, 9, r));
    // The last frames by position, whatever the numbers.
    EXPECT_EQ(frames.frameBefore(8, 1), 7);
    EXPECT_EQ(frames.frameBefore(8, 2), 5);
    EXPECT_EQ(frames.frameBefore(8, 3), -1);
    // Frame 6 was not filed, so even a distance of 0 finds nothing.
    EXPECT_EQ(frames.frameBefore(6, 0), -1);

    std::vector<std::pair<std::size_t, std::size_t>> runs;
    EXPECT_TRUE(frames.fieldRanges(5, 1, 9, [&](Range x) { runs.emplace_back(x.begin, x.end); }));
    EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 3}}));
    EXPECT_FALSE(frames.fieldRanges(5, 2, 9, [](Range) {}));

    // Every run of a field, the newest first, and at most eight starts.
    LiveFrames jitter;
    // Packets 0 to 9 each change the field, which makes ten starts, of which the first eight are
    // kept. The run of field 2 that starts at packet 7 therefore reaches to 10 and takes in packet
    // 8, though that one is of field 0; field 0 in turn has no run for it.
    fileLive(jitter, {{1, 0}, {1, 2}, {1, 0}, {1, 2}, {1, 0}, {1, 2}, {1, 0}, {1, 2}, {1, 0}, {1, 2}, {2, 0}});
    runs.clear();
    jitter.fieldRanges(1, 0, 11, [&](Range x) { runs.emplace_back(x.begin, x.end); });
    EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::size_t>>{{6, 7}, {4, 5}, {2, 3}, {0, 1}}));
    runs.clear();
    jitter.fieldRanges(1, 2, 11, [&](Range x) { runs.emplace_back(x.begin, x.end); });
    EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::size_t>>{{7, 10}, {5, 6}, {3, 4}, {1, 2}}))
        << "the eighth start's run reaches the frame's end";
}

TEST(MirrorFieldLive, TheRingKeepsTheNewestSixteenFrames)
{
    LiveFrames frames;
    std::vector<Live> packets;
    // Two packets a frame, so frame f begins at packet 2f; the limits and ranges below follow from
    // that.
    for (std::uint64_t f = 0; f < 20; ++f)
        packets.push_back({f, 0}), packets.push_back({f, 1});
    std::vector<std::uint64_t> drops;
    fileLive(frames, packets, &drops);
    ASSERT_EQ(frames.size(), LiveFrames::kFrames);
    ASSERT_EQ(drops.size(), 20u);
    EXPECT_EQ(drops[15], 0u) << "nothing leaves while the ring fills";
    EXPECT_EQ(drops[16], 2u) << "frame 1 is the oldest: packets before its first may go";
    // Frame 19 leaves 4 to 19 in the ring, and frame 4 begins at packet 8.
    EXPECT_EQ(drops[19], 8u);
    Range r;
    EXPECT_FALSE(frames.frameRange(3, 40, r));
    ASSERT_TRUE(frames.frameRange(4, 40, r));
    EXPECT_EQ(r.begin, 8u);
    // frameStart counts by position in the ring: position 0 is now frame 4, whose first packet
    // came at 80 ms. Positions outside the ring give Time{}.
    EXPECT_EQ(frames.frameStart(0), at(80));
    EXPECT_EQ(frames.frameStart(16), Time{});
    EXPECT_EQ(frames.frameStart(-1), Time{});
    frames.clear();
    EXPECT_EQ(frames.size(), 0u);
    EXPECT_EQ(frames.findFrameID(at(100)), -1);
}

TEST(MirrorFieldLive, SearchesLeaveOutWhatIsStillBeingReceived)
{
    LiveFrames one;
    fileLive(one, {{0, 0}, {0, 1}});
    EXPECT_EQ(one.findFrameID(at(5)), -1) << "a single frame is still being received";
    EXPECT_EQ(one.findFrameIDAndField(at(5)), std::make_pair(-1L, -1));

    // Frame 3: fields 0 (0 ms) and 1 (20 ms); frame 4: field 2 (40 ms), then
    // field 0 (60 ms).
    LiveFrames frames;
    // Packets 0 to 5 arrive at 0 to 50 ms, so frame 4 begins at 40 ms and is the newest frame
    // throughout.
    fileLive(frames, {{3, 0}, {3, 0}, {3, 1}, {3, 1}, {4, 2}, {4, 2}});
    EXPECT_EQ(frames.findFrameID(at(-1)), -1);
    EXPECT_EQ(frames.findFrameID(at(15)), 3);
    EXPECT_EQ(frames.findFrameID(at(45)), 3) << "the newest frame gives its predecessor";
    EXPECT_EQ(frames.findFrameIDAndField(at(15)), std::make_pair(3L, 0));
    EXPECT_EQ(frames.findFrameIDAndField(at(25)), std::make_pair(3L, 1));
    // At 45 ms the cursor is in frame 4, whose single field is still filling, so the search falls
    // back to the last field of frame 3.
    EXPECT_EQ(frames.findFrameIDAndField(at(45)), std::make_pair(3L, 1)) << "a newest frame of one field";
    std::uint64_t drop = 0;
    // Field 0 opens at 60 ms in the same frame. That completes field 2, and the same query at 45
    // ms now gives frame 4 instead of frame 3.
    frames.add(6, at(60), 4, 0, drop);
    EXPECT_EQ(frames.findFrameIDAndField(at(65)), std::make_pair(4L, 2)) << "its newest field is left out";
    EXPECT_EQ(frames.findFrameIDAndField(at(45)), std::make_pair(4L, 2));
}

TEST(MirrorFieldPlay, WhatEachModeShows)
{
    using K = PlayStep::Kind;
    // The members from mode to shown are playStep's arguments in order; the last three are the
    // expected result.
    struct Case {
        const char* name;
        int mode;
        long frame;
        int field;
        bool playing;
        long lastFrame;
        int lastField;
        long shown;
        K kind;
        long frames;
        bool storesLast;
    };
    // The number of frames is cut to what exists up to the cursor: three asked for at frame 1 give
    // 2. Modes 2 and 3 ask for three whatever shown says, and while playing they do so just at
    // their wrap, 2 to 0 or 0 to 2. They store the last position even when they skip, because the
    // next wrap is found by comparing with it.
    const Case cases[] = {
        {"0: entering a field while playing", 0, 4, 1, true, 4, 0, 1, K::Field, 0, true},
        {"0: inside the same field while playing", 0, 4, 1, true, 4, 1, 1, K::Skip, 0, false},
        {"0: paused re-reads the field", 0, 4, 1, false, 4, 1, 1, K::Field, 0, true},
        {"0: no field under the cursor", 0, 4, -1, false, -1, -1, 1, K::Skip, 0, false},
        {"0: outside the clip", 0, -1, -1, false, -1, -1, 1, K::Skip, 0, false},
        {"1: three frames", 1, 5, 2, true, 5, 1, 3, K::Frames, 3, true},
        {"1: three frames at frame 1", 1, 1, 0, false, -1, -1, 3, K::Frames, 2, true},
        {"1: the same field while playing", 1, 5, 2, true, 5, 2, 3, K::Skip, 0, false},
        {"1: none shown", 1, 5, 2, false, 5, 2, 0, K::Skip, 0, true},
        {"2: a wrap from 2 to 0 while playing", 2, 7, 0, true, 6, 2, 1, K::Frames, 3, true},
        {"3: a wrap from 0 to 2 while playing", 3, 7, 2, true, 7, 0, 1, K::Frames, 3, true},
        {"2: between wraps while playing", 2, 7, 1, true, 7, 0, 1, K::Skip, 0, true},
        {"2: the first step while playing", 2, 7, 0, true, -1, -1, 1, K::Skip, 0, true},
        {"2: paused at frame 1", 2, 1, 1, false, -1, -1, 1, K::Frames, 2, true},
        {"3: paused at frame 0", 3, 0, -1, false, -1, -1, 1, K::Frames, 1, true},
        {"2: outside the clip", 2, -1, -1, false, 3, 0, 1, K::Skip, 0, true},
        {"4 shows nothing", 4, 7, 0, false, -1, -1, 1, K::Skip, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayStep s = playStep(c.mode, c.frame, c.field, c.playing, c.lastFrame, c.lastField, c.shown);
        EXPECT_EQ(s.kind, c.kind);
        // The frame count is compared just for steps that show frames.
        if (c.kind == K::Frames) {
            EXPECT_EQ(s.frames, c.frames);
        }
        EXPECT_EQ(s.storesLast, c.storesLast);
        // The cursor's frame and field come back unchanged even when the step is skipped.
        EXPECT_EQ(s.frame, c.frame);
        EXPECT_EQ(s.field, c.field);
    }
}
