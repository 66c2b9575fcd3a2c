// The timeline: cursor clamping, the ruler that follows the cursor, zoom,
// the interval update, live mode and stepping through an interval.
#include "timeline.h"

#include <Core/track_buffer.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace zelto::nimbulo;

namespace {

// A timeline over one track whose clip spans [100 s, 110 s], with the ruler
// at [100 s, 106 s] and the cursor at 100 s, recording every graph run.
struct Rig {
    Timeline timeline;
    TrackBuffer track;
    ClipBuffer clip;
    TrackBuffer later;
    ClipBuffer laterClip;
    std::vector<double> runs;

    // Ends with the data in place and no recorded runs, so a case's list holds what its own action
    // caused. The second track stays out of the timeline until addLaterTrack is called.
    Rig()
    {
        clip.begin(zelto::toTime(100.0));
        clip.end(zelto::toTime(110.0));
        track.addClip(&clip);
        timeline.trackBuffers().append(&track);
        // The handler keeps this rig's address, so the rig has to stay where it was built for as
        // long as the timeline can call it.
        timeline.setCursorHandler([this](Time t) { runs.push_back(zelto::toSeconds(t)); });
        // The clip's times reach the cursor and the ruler through this update; adding the track to
        // the list is not enough. Any run it causes is dropped on the next line.
        timeline.updateTimeInterval();
        runs.clear();
    }
    // Meant for one call per rig, since it fills and adds the same clip and track objects. It
    // repeats the update and the clearing of the constructor, so the setup leaves no trace in the
    // expected runs.
    void addLaterTrack(double begin, double end)
    {
        laterClip.begin(zelto::toTime(begin));
        laterClip.end(zelto::toTime(end));
        later.addClip(&laterClip);
        timeline.trackBuffers().append(&later);
        timeline.updateTimeInterval();
        runs.clear();
    }
};

// NaN compares unequal even to itself, so the test must ask std::isnan and not compare with this
// constant.
constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

// One row of the table: act works on a fresh rig, and the other fields are the state expected
// afterwards. The cursor and the runs are checked in every row, the ruler where it has a number.
struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    double cursor;
    double rulerBegin;          // kUnset: not checked
    double rulerDuration;       // kUnset: not checked
    std::vector<double> runs;   // the cursors handed to the graphs, in order
};

// The position in this table becomes the test's name (case0, case1 and so on), so a row put in the
// middle renames those after it.
const Case kCases[] = {
    {"start-up puts the cursor and the ruler on the data",
     [](Rig&) {}, 100.0, 100.0, 6.0, {}},
    {"a cursor before the data lands on its begin",
     [](Rig& r) { r.timeline.setCursorSeconds(101.0); r.timeline.setCursorSeconds(50.0); },
     100.0, 100.0, 6.0, {101.0, 100.0}},
    {"a cursor past the end is accepted until the next interval update",
     [](Rig& r) { r.timeline.setCursorSeconds(120.0); }, 120.0, kUnset, 6.0, {120.0}},
    {"the interval update brings a cursor past the end back to the begin",
     [](Rig& r) { r.timeline.setCursorSeconds(120.0); r.timeline.updateTimeInterval(); },
     100.0, 100.0, 6.0, {120.0, 100.0}},
    {"the current cursor again runs nothing",
     [](Rig& r) { r.timeline.setCursorSeconds(100.0); }, 100.0, 100.0, 6.0, {}},
    {"the ruler stays while the cursor is more than 0.996 s before its end",
     [](Rig& r) { r.timeline.setCursorSeconds(105.003); }, 105.003, 100.0, 6.0, {105.003}},
    {"the ruler then keeps the cursor 0.996 s before its end",
     [](Rig& r) { r.timeline.setCursorSeconds(105.5); }, 105.5, 105.5 - 6.0 + 0.996, 6.0, {105.5}},
    {"a cursor before the ruler moves the ruler to begin there",
     [](Rig& r) {
         // At 108 the ruler begins at 108 - 6 + 0.996 = 102.996, so the following move to 101 lies
         // before it and pulls the begin back to 101.
         r.timeline.setCursorSeconds(108.0);
         r.timeline.setCursorSeconds(101.0);
     },
     101.0, 101.0, 6.0, {108.0, 101.0}},
    {"a zoom below 2 s gives a 2 s ruler",
     [](Rig& r) { r.timeline.setRulerTimeDuration(0.5); }, 100.0, 100.0, 2.0, {}},
    {"a zoom keeps the cursor's place on the ruler",
     [](Rig& r) {
         r.timeline.setCursorSeconds(103.0);
         // Moving the begin leaves the end at 106, so the ruler is now 4 s long. The zoom to 8 s
         // then has to begin at 103 - 8 / 4 = 101 to keep the cursor a quarter of the way in.
         r.timeline.setRulerTimeBegin(102.0);
         r.timeline.setRulerTimeDuration(8.0); // old ruler [102, 106], cursor at 1/4
     },
     103.0, 101.0, 8.0, {103.0}},
    {"a zoom never starts the ruler before the data",
     [](Rig& r) { r.timeline.setCursorSeconds(103.0); r.timeline.setRulerTimeDuration(60.0); },
     103.0, 100.0, 60.0, {103.0}},
    {"a zoom of a ruler without length starts the ruler at the cursor",
     [](Rig& r) {
         r.timeline.setCursorSeconds(103.0);
         r.timeline.setRulerTimeBegin(106.0); // begin on the end: no length
         // The cursor's place is a fraction of the old length, and with a length of zero there is
         // no such fraction to keep.
         r.timeline.setRulerTimeDuration(4.0);
     },
     103.0, 103.0, 4.0, {103.0}},
    {"a zoom of a reversed ruler starts the ruler at the cursor",
     [](Rig& r) {
         r.timeline.setCursorSeconds(103.0);
         // The end is still 106, so the length is -94 s; a place worked out from it would be
         // meaningless.
         r.timeline.setRulerTimeBegin(200.0);
         r.timeline.setRulerTimeDuration(4.0);
     },
     103.0, 103.0, 4.0, {103.0}},
    {"values that are no number are ignored",
     [](Rig& r) {
         r.timeline.setCursorSeconds(std::nan(""));
         r.timeline.setCursorSeconds(INFINITY);
         r.timeline.setRulerTimeDuration(std::nan(""));
         r.timeline.setRulerTimeBegin(-INFINITY);
         // An endless interval has to be refused before the first step, or the 20 ms steps would
         // never reach its end.
         r.timeline.playForTimeInterval(100.0, INFINITY);
     },
     100.0, 100.0, 6.0, {}},
    {"a huge zoom saturates instead of overflowing",
     [](Rig& r) { r.timeline.setRulerTimeDuration(1e300); }, 100.0, 100.0, kUnset, {}},
    {"live mode pins every cursor move to the earliest end among the tracks",
     [](Rig& r) {
         // The ends are now 110 and 108, so the requested 101 becomes 108. Neither clip here is
         // live; tracks with live clips are tested on their own further down.
         r.addLaterTrack(104.0, 108.0);
         r.timeline.changeLiveSources(1);
         r.timeline.setLiving(true);
         r.timeline.setCursorSeconds(101.0);
     },
     108.0, kUnset, 6.0, {108.0}},
    {"live mode without a running source is off",
     [](Rig& r) {
         r.timeline.setLiving(true);
         r.timeline.setCursorSeconds(101.0);
     },
     101.0, 100.0, 6.0, {101.0}},
    {"with all tracks gone the cursor moves to the epoch with one run",
     [](Rig& r) {
         r.timeline.setCursorSeconds(102.0);
         // A running source is counted first because live mode does not hold without one, as the
         // case above shows. Here it has to be on, so that losing the tracks can be seen to end
         // it.
         r.timeline.changeLiveSources(1);
         r.timeline.setLiving(true);
         r.timeline.trackBuffers().clear();
         r.timeline.updateTimeInterval();
         EXPECT_FALSE(r.timeline.living());
         EXPECT_EQ(r.timeline.begin(), Time{});
         EXPECT_EQ(r.timeline.end(), Time{});
     },
     0.0, 0.0, 6.0, {102.0, 0.0}},
    {"stepping through an interval moves in 20 ms steps below its end",
     [](Rig& r) { r.timeline.playForTimeInterval(101.0, 101.05); },
     101.04, kUnset, kUnset, {101.0, 101.02, 101.04}},
    {"stepping through an empty interval does nothing",
     [](Rig& r) { r.timeline.playForTimeInterval(102.0, 102.0); }, 100.0, 100.0, 6.0, {}},
    {"stepping by date texts",
     [](Rig& r) {
         // The texts stand for 101.000 s and 101.030 s after the epoch. Steps fall on 101.00 and
         // 101.02; the next, 101.04, would be past the end.
         r.timeline.playForTimeInterval(QStringLiteral("1970-01-01 00:01:41.000"),
                                        QStringLiteral("1970-01-01 00:01:41.030"));
     },
     101.02, kUnset, kUnset, {101.0, 101.02}},
    {"a date text moves the cursor; an unreadable one does nothing",
     [](Rig& r) {
         r.timeline.setDatetimeString(QStringLiteral("1970-01-01 00:01:42.500"));
         r.timeline.setDatetimeString(QStringLiteral("not a date"));
     },
     102.5, 100.0, 6.0, {102.5}},
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside Case. Without it a
// failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class TimelineCases : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(TimelineCases, FollowsTheRules)
{
    const Case& c = GetParam();
    Rig rig;
    c.act(rig);
    // The tolerance takes up rounding, as the values go from seconds to Time and back.
    EXPECT_NEAR(rig.timeline.cursorSeconds(), c.cursor, 1e-6) << c.name;
    if (!std::isnan(c.rulerBegin)) {
        EXPECT_NEAR(rig.timeline.rulerTimeBegin(), c.rulerBegin, 1e-6) << c.name;
    }
    if (!std::isnan(c.rulerDuration)) {
        EXPECT_NEAR(rig.timeline.rulerTimeDuration(), c.rulerDuration, 1e-6) << c.name;
    }
    // Stops the test on a mismatch, because the loop below indexes both lists by the expected
    // length.
    ASSERT_EQ(rig.runs.size(), c.runs.size()) << c.name;
    for (size_t i = 0; i < c.runs.size(); ++i)
        EXPECT_NEAR(rig.runs[i], c.runs[i], 1e-6) << c.name << " run " << i;
    // Covers the rows that leave the duration unchecked too: an overflow in the 1e300 zoom could
    // show up as a negative length.
    EXPECT_GE(rig.timeline.rulerTimeDuration(), 0.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Timeline, TimelineCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold just letters, digits and underscores and must
                             // differ, so the index serves and not the case's sentence.
                             return "case" + std::to_string(info.index);
                         });

TEST(TimelineTest, SteppingLeavesThePlayingFlagAsItFoundIt)
{
    for (bool playing : {false, true}) {
        Rig rig;
        std::vector<bool> seen;
        // This replaces the rig's recording handler, so rig.runs stays empty here. Each step
        // instead notes the flag as the graphs would see it.
        rig.timeline.setCursorHandler([&](Time) { seen.push_back(rig.timeline.playingFlag()->load()); });
        rig.timeline.playingFlag()->store(playing);
        // Created after the flag is set, so that it counts signals from the stepping alone.
        QSignalSpy spy(&rig.timeline, &Timeline::playingChanged);
        rig.timeline.playForTimeInterval(101.0, 101.05);
        EXPECT_EQ(rig.timeline.playingFlag()->load(), playing);
        EXPECT_EQ(spy.count(), 0);
        // One entry for each of the steps at 101.00, 101.02 and 101.04, whatever the flag was
        // before.
        EXPECT_EQ(seen, (std::vector<bool>{true, true, true})) << "the steps run as playing";
    }
}

TEST(TimelineTest, FirstTrackIsSelectedWhenNoneIs)
{
    Rig rig;
    EXPECT_TRUE(rig.track.controlSelected());
    rig.addLaterTrack(104.0, 108.0);
    // The selection is moved by hand to the second track; an update that selected the first one
    // regardless would be caught here.
    rig.track.setControlSelected(false);
    rig.later.setControlSelected(true);
    rig.timeline.updateTimeInterval();
    EXPECT_FALSE(rig.track.controlSelected()) << "a selected track keeps the selection";
}

TEST(TimelineTest, PlaybackAdvancesByWallTimeAndStopsAfterOneMoreTick)
{
    Rig rig;
    rig.timeline.setPlayTimeScale(2.0);
    // One clock starts before playback and one after it, so the true playing time lies between
    // their readings even if setPlaying itself is slow.
    QElapsedTimer sinceBefore;
    sinceBefore.start();
    rig.timeline.setPlaying(true);
    QElapsedTimer sinceAfter;
    sinceAfter.start();
    // Polled until the first tick moves the cursor, however late it comes:
    // it came between two polls, so the advance is twice a wall time that
    // lies between what they read.
    double advanced = 0;
    qint64 lowerMs = 0;
    qint64 upperMs = 0;
    for (QDeadlineTimer guard(60000); advanced == 0 && !guard.hasExpired();) {
        // Read before the wait, while the upper bound is read after it, so the tick falls between
        // them. With readings of 96 and 103 ms the advance must lie between 0.192 s and 0.206 s,
        // give or take 1 ms.
        lowerMs = sinceAfter.elapsed();
        QTest::qWait(5);
        // elapsed() drops the fraction of a millisecond; the added one keeps this an upper bound.
        upperMs = sinceBefore.elapsed() + 1;
        advanced = rig.timeline.cursorSeconds() - 100.0;
    }
    ASSERT_GT(advanced, 0.0);
    EXPECT_LE(advanced, 2.0 * upperMs / 1000.0 + 1e-3) << "twice the elapsed wall time";
    // The clip leaves 10 s ahead of the cursor, which double speed uses up in 5 s. After a later
    // first tick the lower bound would no longer apply.
    if (advanced < 10.0) { // not held at the clip's end
        EXPECT_GE(advanced, 2.0 * lowerMs / 1000.0 - 1e-3) << "twice the elapsed wall time";
    }

    rig.timeline.setPlaying(false);
    // No events are processed between the stop and this count, so the timer's last tick cannot
    // slip in before it.
    const size_t runs = rig.runs.size();
    // The running timer fires once more, then stops.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.runs.size() == runs + 1; }, 30000));
    QTest::qWait(150);
    EXPECT_EQ(rig.runs.size(), runs + 1) << "the timer has stopped";
}

TEST(TimelineTest, PlayingStopsWhenNoTrackIsLeft)
{
    Rig rig;
    // Watches from before the start, so it sees both the change to playing and the change back,
    // hence at least two signals.
    QSignalSpy stopped(&rig.timeline, &Timeline::playingChanged);
    rig.timeline.setPlaying(true);
    rig.timeline.trackBuffers().clear();
    rig.timeline.updateTimeInterval();
    // The next tick notices; waited for, however late a loaded machine runs it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.timeline.playing(); }, 30000));
    // Has to stop the test when it fails, since last() on an empty list is not allowed.
    ASSERT_GE(stopped.count(), 2);
    EXPECT_FALSE(stopped.last().at(0).toBool());
    const size_t runs = rig.runs.size();
    QTest::qWait(100);
    EXPECT_EQ(rig.runs.size(), runs) << "the timer has stopped";
}

TEST(TimelineTest, TextFormsOfTimes)
{
    Timeline t;
    // 1970 has 365 days, so the first term reaches midnight of 1971-01-01; the rest is one hour,
    // one minute and 1.25 s. The quarter second is exact in binary, so the milliseconds come out
    // as 250.
    const double s = 86400.0 * 365 + 3600 + 61.25; // 1971-01-01 01:01:01.250 UTC
    EXPECT_EQ(t.dateString(s), "1971.01.01");
    EXPECT_EQ(t.timeString(s), "01:01:01");
    EXPECT_EQ(t.msTimeString(s), "01:01:01.250");
    EXPECT_EQ(t.dateMsTimeString(s), "1971-01-01 01:01:01.250");
    EXPECT_EQ(t.dateString(std::nan("")), QString());
}

namespace {

// A clip whose scan state and liveness the case sets.
class StateClip : public ClipBuffer {
public:
    // Both answers come from public fields, so a test can end a scan or make a clip live without a
    // real source.
    bool running() override { return running_; }
    bool live() const override { return live_; }
    bool running_ = false;
    bool live_ = false;
};

} // namespace

TEST(TimelineTest, ClipsThatArriveOrEndTheirScanUnderAStillCursorAreDrawnAgain)
{
    Rig rig;
    int redraws = 0;
    // Redraws and cursor moves are reported through separate handlers, which lets this test tell
    // one from the other.
    rig.timeline.setRedrawHandler([&] { ++redraws; });
    rig.timeline.updateTimeInterval();
    EXPECT_EQ(redraws, 0) << "nothing changed";

    TrackBuffer track;
    StateClip clip;
    clip.running_ = true;
    track.addClip(&clip);
    rig.timeline.trackBuffers().append(&track);
    struct Step {
        const char* what;
        std::function<void()> change;
        // The changes build on each other, so the steps must keep their order, and this number is
        // a running total.
        int redraws; // in total after the update
    };
    // The cursor stands at 100 s. Data over [99, 100.5] appears under it and counts once; growing
    // to 101 changes nothing there. The end of the scan and the loss of the track each add one.
    const Step steps[] = {
        {"a track whose clip has no data yet", [] {}, 0},
        {"its first data, under the cursor", [&] { clip.begin(zelto::toTime(99.0)); clip.end(zelto::toTime(100.5)); }, 1},
        {"the scan grows", [&] { clip.end(zelto::toTime(101.0)); }, 1},
        {"the scan ends", [&] { clip.running_ = false; }, 2},
        {"nothing more", [] {}, 2},
        {"the track goes", [&] { rig.timeline.trackBuffers().removeAll(&track); }, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        rig.timeline.updateTimeInterval();
        EXPECT_EQ(redraws, s.redraws);
        EXPECT_EQ(rig.timeline.cursorSeconds(), 100.0) << "the cursor stays";
    }
    EXPECT_TRUE(rig.runs.empty()) << "no cursor move ran the graphs";
}

TEST(TimelineTest, InLiveModeEachLiveTrackFollowsItsOwnNewestTime)
{
    Rig rig; // a file track over [100 s, 110 s]
    TrackBuffer a, b;
    StateClip liveA, liveB;
    liveA.live_ = liveB.live_ = true;
    liveA.begin(zelto::toTime(500.0));
    liveA.end(zelto::toTime(520.0));
    liveB.begin(zelto::toTime(900.0));
    liveB.end(zelto::toTime(930.0));
    a.addClip(&liveA);
    b.addClip(&liveB);
    rig.timeline.trackBuffers() << &a << &b;
    rig.timeline.changeLiveSources(1);
    rig.timeline.setLiving(true);
    rig.timeline.updateTimeInterval();
    // The value does not matter in live mode: the cursor is pinned to the newest end of the live
    // clips, the later of 520 and 930.
    rig.timeline.setCursorSeconds(0);
    EXPECT_EQ(rig.timeline.cursorSeconds(), 930.0) << "the newest live time, not the file's end";
    const Time cursor = rig.timeline.cursor();
    // Each live track is given its own end, so a is shown at 520 although the shared cursor is far
    // past its data.
    EXPECT_EQ(rig.timeline.cursorFor(&a, cursor), zelto::toTime(520.0));
    EXPECT_EQ(rig.timeline.cursorFor(&b, cursor), zelto::toTime(930.0));
    EXPECT_EQ(rig.timeline.cursorFor(&rig.track, cursor), cursor) << "a file track takes the cursor";
    EXPECT_EQ(rig.timeline.cursorFor(nullptr, cursor), cursor);

    // The sensor of b restarted with an earlier clock: b's view follows.
    liveB.begin(zelto::toTime(600.0));
    // The end falls from 930 to 601, so the newest live time is now the later of 520 and 601. A
    // maximum remembered from before would keep the cursor at 930.
    liveB.end(zelto::toTime(601.0));
    rig.timeline.updateTimeInterval();
    rig.timeline.setCursorSeconds(0);
    EXPECT_EQ(rig.timeline.cursorFor(&b, rig.timeline.cursor()), zelto::toTime(601.0));
    EXPECT_EQ(rig.timeline.cursorSeconds(), 601.0);

    // Out of live mode every track takes the cursor.
    rig.timeline.setLiving(false);
    // The time is handed back unchanged even though a's data begins at 500, so nothing is clamped
    // to the track.
    EXPECT_EQ(rig.timeline.cursorFor(&a, zelto::toTime(105.0)), zelto::toTime(105.0));
}
