#include "net_test_util.h"

#include <default/corrections_retriever.h>
#include <default/dorvo_protocol.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace zelto::nimbulo::test;
using namespace std::chrono;

namespace {

std::uint64_t endUs(TestNetClip& clip) { return std::uint64_t(toUs(clip.window().end().time_since_epoch())); }

class NetLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        clockNs().store(std::int64_t(kT0) * 1000);
        loader_ = std::make_unique<TestNetLoader>();
        loader_->setClock(&testClock);
        stream_ = std::make_unique<Stream<TestNetLoader>>(*loader_);
    }
    void TearDown() override
    {
        stream_.reset();
        loader_.reset();
    }
    TestNetClip& clip() { return *loader_->clip(); }
    // Feeds one test datagram and waits until the clip's newest packet is it.
    bool feedAndWait(std::uint16_t azimuth, std::uint64_t us)
    {
        stream_->feed(testPacket(azimuth, us));
        return waitFor([&] { return clip().packetCount() > 0 && endUs(clip()) == us; });
    }

    std::unique_ptr<TestNetLoader> loader_;
    std::unique_ptr<Stream<TestNetLoader>> stream_;
};

} // namespace

TEST_F(NetLoader, DatagramsReachTheClipThroughTheReceiveThread)
{
    for (std::uint64_t k = 0; k < 5; ++k)
        stream_->feed(testPacket(std::uint16_t(k * 100), kT0 + k * 10000));
    // Rejected by the model's check: wrong marker, wrong length, empty.
    auto bad = testPacket(0, kT0 + 60000);
    bad[0] = 0;
    stream_->feed(bad);
    const auto whole = testPacket(0, kT0 + 60000);
    stream_->feed(std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40));
    stream_->feed({});
    ASSERT_TRUE(feedAndWait(600, kT0 + 70000));
    EXPECT_EQ(clip().packetCount(), 6u);
    EXPECT_EQ(clip().window().begin(), zelto::toTime(kT0));
}

TEST_F(NetLoader, ResetKeepsThePlayingAndLoadingFlags)
{
    ASSERT_TRUE(feedAndWait(0, kT0));
    for (bool playing : {false, true})
        for (bool loading : {false, true}) {
            stream_->source().playing->store(playing);
            stream_->source().loading.store(loading);
            clip().reset();
            EXPECT_EQ(stream_->source().playing->load(), playing);
            EXPECT_EQ(stream_->source().loading.load(), loading);
            EXPECT_EQ(clip().packetCount(), 0u);
        }

    // The playing flag is never written: a watcher never sees it drop while
    // resets run on another thread.
    stream_->source().playing->store(true);
    std::atomic<bool> done{false};
    std::thread resets([&] {
        for (int k = 0; k < 20000; ++k)
            clip().reset();
        done = true;
    });
    bool dropped = false;
    while (!done)
        dropped = dropped || !stream_->source().playing->load();
    resets.join();
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(stream_->source().loading.load());
}

TEST_F(NetLoader, TheLoadingFlagGatesQueueingButNotRecording)
{
    QTemporaryDir dir;
    stream_->source().recordDir = dir.path().toStdString();
    stream_->source().recording->store(true);
    stream_->source().loading.store(false);
    for (std::uint64_t k = 0; k < 3; ++k)
        stream_->feed(testPacket(0, kT0 + k * 1000));
    stream_->source().loading.store(true);
    ASSERT_TRUE(feedAndWait(0, kT0 + 5000));
    EXPECT_EQ(clip().packetCount(), 1u) << "the datagrams fed while not loading were not queued";
    stream_->source().recording->store(false);
    stream_->feed(testPacket(0, kT0 + 6000)); // closes the recording
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(readDatagrams(dir.filePath(files.first())).size(), 4u);
}

TEST_F(NetLoader, RecordingsHoldExactlyTheirSpansAndNeverShareAName)
{
    QTemporaryDir dir;
    NetSource& s = stream_->source();
    s.recordDir = dir.path().toStdString();
    s.udpPort = 2370;
    std::vector<std::vector<std::uint8_t>> first, second;
    std::uint64_t us = kT0;
    const auto send = [&](std::vector<std::vector<std::uint8_t>>* into) {
        us += 1000;
        auto p = testPacket(std::uint16_t(us), us);
        stream_->feed(p);
        if (into)
            into->push_back(p);
    };
    send(nullptr); // not recording
    s.recording->store(true);
    for (int k = 0; k < 3; ++k)
        send(&first);
    EXPECT_FALSE(loader_->recordingPath().empty());
    s.recording->store(false);
    send(nullptr);
    EXPECT_TRUE(loader_->recordingPath().empty());
    // Again within the same second of the clock.
    s.recording->store(true);
    for (int k = 0; k < 2; ++k)
        send(&second);
    s.recording->store(false);
    send(nullptr);

    const QString base = dir.filePath("zelto_testModel_pcap_20210304050607");
    EXPECT_EQ(readDatagrams(base + ".pcap"), first);
    EXPECT_EQ(readDatagrams(base + "_1.pcap"), second);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // With an empty folder nothing is written, and the stream still plays.
    s.recordDir.clear();
    s.recording->store(true);
    ASSERT_TRUE(feedAndWait(0, us + 1000));
    EXPECT_TRUE(loader_->recordingPath().empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // A chosen target takes the recording instead of a time-stamped name.
    s.recordDir = dir.path().toStdString();
    const QString chosen = dir.filePath("chosen.pcap");
    clip().setRecord(true, QUrl::fromLocalFile(chosen));
    us += 1000;
    std::vector<std::vector<std::uint8_t>> third;
    send(&third);
    send(&third);
    s.recording->store(false);
    send(nullptr);
    EXPECT_EQ(readDatagrams(chosen), third);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(NetLoader, TheClipShowsTheRecordingsFileAndItsDatagramsAtABoundedRate)
{
    QTemporaryDir top;
    // A folder that does not exist yet is made by the first recording.
    const QDir dir(top.filePath("Documents"));
    NetSource& s = stream_->source();
    s.recordDir = dir.path().toStdString();
    QSignalSpy changes(&clip(), &PcapNetBufferBase::recordingChanged);
    std::uint64_t us = kT0;
    const auto send = [&](int n) {
        for (int k = 0; k < n; ++k) {
            us += 1000;
            stream_->feed(testPacket(std::uint16_t(us), us));
        }
    };

    send(2);
    clip().refreshRecording();
    EXPECT_EQ(clip().recordingFile(), QString());
    EXPECT_EQ(changes.count(), 0) << "nothing recorded, nothing changed";

    s.recording->store(true);
    send(3);
    clip().refreshRecording();
    const QString first = dir.filePath("zelto_testModel_pcap_20210304050607.pcap");
    EXPECT_EQ(clip().recordingFile(), first);
    EXPECT_EQ(clip().recordedDatagrams(), 3);
    EXPECT_EQ(changes.count(), 1);
    clip().refreshRecording();
    EXPECT_EQ(changes.count(), 1) << "an unchanged recording signals nothing";

    // Stopped: the file closes with the next datagram and the clip shows none.
    s.recording->store(false);
    send(1);
    clip().refreshRecording();
    EXPECT_EQ(clip().recordingFile(), QString());
    EXPECT_EQ(clip().recordedDatagrams(), 0);
    EXPECT_EQ(readDatagrams(first).size(), 3u);

    // A second recording counts from zero.
    s.recording->store(true);
    send(2);
    clip().refreshRecording();
    EXPECT_EQ(clip().recordingFile(), dir.filePath("zelto_testModel_pcap_20210304050607_1.pcap"));
    EXPECT_EQ(clip().recordedDatagrams(), 2);

    // Stopped while the stream is quiet: the refresh finishes the file.
    s.recording->store(false);
    clip().refreshRecording();
    EXPECT_EQ(clip().recordingFile(), QString());
    EXPECT_EQ(readDatagrams(dir.filePath("zelto_testModel_pcap_20210304050607_1.pcap")).size(), 2u);
    s.recording->store(true);
    send(2);
    clip().refreshRecording();
    ASSERT_EQ(clip().recordingFile(), dir.filePath("zelto_testModel_pcap_20210304050607_2.pcap"));

    // Under a running event loop the surface follows the count a few times
    // a second, never once per datagram.
    changes.clear();
    QElapsedTimer t;
    t.start();
    const qint64 before = clip().recordedDatagrams();
    int sent = 0;
    // At least 0.7 s of datagrams, and on until two refreshes came however
    // slowly this machine runs the loop.
    while ((t.elapsed() < 700 || changes.count() < 2) && t.elapsed() < 60000) {
        send(50);
        sent += 50;
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return clip().recordedDatagrams() == before + sent;
    }));
    const qint64 ms = t.elapsed();
    EXPECT_GE(changes.count(), 2);
    EXPECT_LE(changes.count(), int(ms / PcapNetBufferBase::kRecordingRefreshMs) + 2) << sent << " datagrams";
    s.recording->store(false);
    send(1);
}

TEST_F(NetLoader, ALongSilenceEmptiesTheClipAndAShortPauseOnlySlidesTheWindow)
{
    // Only an emptied clip takes a packet earlier than the newest it held.
    struct Case {
        const char* what;
        seconds pause;
        int offset;           // base time of the case, seconds after kT0
        std::int64_t firstUs; // first packet held afterwards, relative to the base
        std::uint64_t count;
    };
    for (const Case& c : {Case{"13 s", seconds(13), 100, -1000000, 2}, Case{"5 s", seconds(5), 200, 0, 3}}) {
        SCOPED_TRACE(c.what);
        clip().reset();
        const std::uint64_t t = kT0 + std::uint64_t(c.offset) * 1000000;
        ASSERT_TRUE(feedAndWait(0, t));
        ASSERT_TRUE(feedAndWait(0, t + 1000));
        advanceClock(c.pause);
        // The sensor's clock went back a second meanwhile; then 2 s on.
        stream_->feed(testPacket(0, t - 1000000));
        advanceClock(seconds(2));
        ASSERT_TRUE(feedAndWait(0, t + 2000000));
        EXPECT_EQ(clip().window().begin(), zelto::toTime(std::uint64_t(std::int64_t(t) + c.firstUs)));
        EXPECT_EQ(clip().packetCount(), c.count);
        // A packet 3.3 s after the newest, 3 s later, restarts the window.
        advanceClock(seconds(3));
        ASSERT_TRUE(feedAndWait(0, t + 5300000));
        EXPECT_EQ(clip().packetCount(), 1u);
        EXPECT_EQ(clip().frameCount(), 1);
        advanceClock(seconds(1));
    }
}

TEST_F(NetLoader, DatagramsArrivingWhileTheReceiveThreadRestartsTheClipAreKept)
{
    // Each round's first datagram ends a silence; the rest are fed while
    // that restart may still be running and none may be lost to it.
    constexpr std::uint64_t kRun = 100;
    std::uint64_t t = kT0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        advanceClock(seconds(13));
        t += 1000000;
        for (std::uint64_t k = 0; k + 1 < kRun; ++k)
            stream_->feed(testPacket(0, t + k * 100));
        ASSERT_TRUE(feedAndWait(0, t + (kRun - 1) * 100));
        EXPECT_EQ(clip().packetCount(), kRun);
    }
}

TEST_F(NetLoader, AStrayPacketTimeIsDroppedAndASustainedClockChangeRestartsTheClip)
{
    constexpr std::uint64_t kS = 1000000;
    constexpr std::uint64_t k2100 = 4102444800ull * kS; // 2100-01-01 UTC
    constexpr std::uint64_t k1990 = 631152000ull * kS;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sent; // after base, base + 1000 and base + 2000
        std::vector<std::uint64_t> held; // of base + ...; the clip's packets after it
        std::uint64_t strays;
    };
    // Offsets from the base, below 10^12 us; larger values are absolute times.
    const std::uint64_t b = 0;
    const Case cases[] = {
        {"a datagram of 2100", {k2100, b + 3000, b + 4000}, {b, b + 1000, b + 2000, b + 3000, b + 4000}, 1},
        {"a datagram of 1990", {k1990, b + 3000}, {b, b + 1000, b + 2000, b + 3000}, 1},
        // Taken, it would hide every real packet for 5 s.
        {"a datagram 5 s ahead", {b + 5 * kS, b + 3000, b + 4000}, {b, b + 1000, b + 2000, b + 3000, b + 4000}, 1},
        {"three agreeing datagrams of 2100", {k2100, k2100 + 1000, k2100 + 2000, b + 3000},
         {b, b + 1000, b + 2000, b + 3000}, 3},
        {"strays that disagree", {k2100, k1990, k2100, k1990, k2100, b + 3000}, {b, b + 1000, b + 2000, b + 3000}, 5},
        {"the sensor's clock set an hour on", {b + 3600 * kS, b + 3601 * kS, b + 3602 * kS, b + 3603 * kS, b + 3604 * kS},
         {b + 3603 * kS, b + 3604 * kS}, 3},
        {"the sensor's clock set to 1990", {k1990, k1990 + 1000, k1990 + 2000, k1990 + 3000}, {k1990 + 3000}, 3},
    };
    std::uint64_t base = kT0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A silence between the cases: each starts a fresh clip.
        advanceClock(seconds(13));
        base += 10000 * kS;
        const auto at = [&](std::uint64_t v) { return v >= 1000000000000ull ? v : base + v; };
        const std::uint64_t strays = loader_->strayPackets();
        for (std::uint64_t k = 0; k < 3; ++k)
            stream_->feed(testPacket(std::uint16_t(k * 100), base + k * 1000));
        for (std::uint64_t v : c.sent)
            stream_->feed(testPacket(300, at(v)));
        ASSERT_TRUE(waitFor([&] { return clip().packetCount() > 0 && endUs(clip()) == at(c.sent.back()); }));
        std::vector<std::uint64_t> held, expected;
        clip().iterate(clip().window(), [&](Time t, const std::uint8_t*, std::uint32_t) {
            held.push_back(std::uint64_t(toUs(t.time_since_epoch())));
        });
        for (std::uint64_t v : c.held)
            expected.push_back(at(v));
        EXPECT_EQ(held, expected);
        EXPECT_EQ(clip().window().begin(), zelto::toTime(expected.front()));
        EXPECT_EQ(loader_->strayPackets() - strays, c.strays);
    }
}

TEST_F(NetLoader, AStreamThatStaysBehindItsNewestTimeRestartsTheClip)
{
    // A replay started again two seconds back, 300 ms between datagrams:
    // for a second its packets are late and dropped, then a run of them is
    // a clock set back and the clip follows it. A reordered datagram right
    // after the newer ones is only dropped.
    constexpr std::uint64_t kS = 1000000;
    const std::uint64_t b = kT0 + 50000 * kS;
    advanceClock(seconds(13));
    for (std::uint64_t k = 0; k < 3; ++k)
        ASSERT_TRUE(feedAndWait(std::uint16_t(k * 100), b + k * 1000));
    stream_->feed(testPacket(300, b + 500));
    ASSERT_TRUE(feedAndWait(300, b + 3000));
    EXPECT_EQ(clip().packetCount(), 4u) << "the reordered datagram is not kept and restarts nothing";
    const std::uint64_t restarts = loader_->streamCounts().restarts;

    const std::uint64_t back = b - 2 * kS;
    std::uint64_t sent = 0;
    const bool followed = waitFor([&] {
        if (sent < 20) {
            advanceClock(milliseconds(300));
            stream_->feed(testPacket(std::uint16_t((sent % 36) * 100), back + sent * 1000));
            ++sent;
        }
        return clip().packetCount() > 0 && clip().window().begin() < zelto::toTime(b);
    });
    ASSERT_TRUE(followed) << "the clip stays at the old time";
    ASSERT_TRUE(waitFor([&] { return endUs(clip()) == back + (sent - 1) * 1000; }));
    // Three 300 ms steps stay within the second; the fourth is past it and
    // starts the run of kClockChangeRun.
    const std::uint64_t first = 3 + std::uint64_t(kClockChangeRun) - 1;
    EXPECT_EQ(clip().window().begin(), zelto::toTime(back + first * 1000));
    EXPECT_EQ(loader_->streamCounts().restarts, restarts + 1);
}

TEST_F(NetLoader, TheStreamCountsSayWhereEveryDatagramWent)
{
    // Each datagram handed in ends in exactly one stage: a count that falls
    // short names the stage that took the rest.
    using Counts = PcapNetLoaderBase::StreamCounts;
    const auto counted = [&](const Counts& c) {
        return c.notLoading + c.refused + c.handOffDropped + c.stray + c.late + c.added;
    };
    constexpr std::uint64_t k2100 = 4102444800000000ull;
    auto badMarker = testPacket(0, kT0 + 50000);
    badMarker[0] = 0;
    const auto whole = testPacket(0, kT0 + 50000);
    struct Step {
        const char* what;
        std::vector<std::vector<std::uint8_t>> sent;
        bool loading;
        Counts expected; // the growth of each count
    };
    Step steps[] = {
        {"accepted", {testPacket(0, kT0), testPacket(100, kT0 + 1000), testPacket(200, kT0 + 2000)}, true, {}},
        {"while not loading", {testPacket(0, kT0 + 3000), testPacket(0, kT0 + 4000)}, false, {}},
        {"refused by the check", {badMarker, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40)}, true, {}},
        {"a stray time", {testPacket(300, k2100)}, true, {}},
        {"older than the newest", {testPacket(300, kT0 + 500)}, true, {}},
    };
    steps[0].expected.received = 3, steps[0].expected.added = 3;
    steps[1].expected.received = 2, steps[1].expected.notLoading = 2;
    steps[2].expected.received = 2, steps[2].expected.refused = 2;
    steps[3].expected.received = 1, steps[3].expected.stray = 1;
    steps[4].expected.received = 1, steps[4].expected.late = 1;
    std::uint64_t next = kT0 + 10000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Counts before = loader_->streamCounts();
        stream_->source().loading.store(step.loading);
        for (const auto& d : step.sent)
            stream_->feed(d);
        stream_->source().loading.store(true);
        // A datagram of its own behind the step's: once it is held, the
        // receive thread has been through the step.
        ASSERT_TRUE(feedAndWait(0, next));
        next += 1000;
        const Counts c = loader_->streamCounts();
        const Counts& e = step.expected;
        EXPECT_EQ(c.received - before.received, e.received + 1);
        EXPECT_EQ(c.notLoading - before.notLoading, e.notLoading);
        EXPECT_EQ(c.refused - before.refused, e.refused);
        EXPECT_EQ(c.stray - before.stray, e.stray);
        EXPECT_EQ(c.late - before.late, e.late);
        EXPECT_EQ(c.added - before.added, e.added + 1);
        EXPECT_EQ(c.handOffDropped, 0u);
        EXPECT_EQ(c.restarts, 0u);
        EXPECT_EQ(counted(c), c.received) << c.text();
        EXPECT_EQ(c.held, clip().packetCount());
    }
    const Counts c = loader_->streamCounts();
    EXPECT_EQ(c.held, 3u + 5u);
    EXPECT_EQ(c.text(), "received 14, not loading 2, refused 2, hand-off dropped 0, stray 1, late 1, added 8, "
                        "restarts 0, held 8, recorded 0");
}

TEST_F(NetLoader, ADatagramThatReplacesALoneOneIsCountedOnce)
{
    // A clip of one packet is no stream yet: a datagram that disagrees with
    // it takes its place, and is filed once, not also as a stray.
    using Counts = PcapNetLoaderBase::StreamCounts;
    constexpr std::uint64_t k2100 = 4102444800000000ull;
    ASSERT_TRUE(feedAndWait(0, kT0));
    ASSERT_TRUE(feedAndWait(100, k2100));
    const Counts c = loader_->streamCounts();
    EXPECT_EQ(c.received, 2u);
    EXPECT_EQ(c.notLoading + c.refused + c.handOffDropped + c.stray + c.late + c.added, c.received) << c.text();
    EXPECT_EQ(c.added, 2u);
    EXPECT_EQ(c.held, 1u);
}

TEST_F(NetLoader, FrameIdsWrapFrom1023To0)
{
    // A frame is one wrap of the azimuth: packets 100, 0 | 100, 0 | ...
    const int packets = 2 * 1030;
    for (int k = 0; k < packets; ++k)
        stream_->feed(testPacket(k % 2 == 0 ? 100 : 0, kT0 + std::uint64_t(k) * 10000));
    const std::uint64_t last = kT0 + std::uint64_t(packets - 1) * 10000;
    ASSERT_TRUE(waitFor([&] { return clip().packetCount() > 0 && endUs(clip()) == last; }));
    std::vector<int> ids;
    for (int i = 0; i + 1 < clip().frameCount(); ++i)
        ids.push_back(clip().findFrameID(zelto::toTime(clip().getFrameStartSeconds(i)) + milliseconds(1)));
    ASSERT_GT(ids.size(), 100u);
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], (ids[i - 1] + 1) % 1024) << i;
    const auto wrap = std::find(ids.begin(), ids.end(), 1023);
    ASSERT_NE(wrap, ids.end());
    ASSERT_NE(wrap + 1, ids.end());
    EXPECT_EQ(*(wrap + 1), 0);
    EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), 1023);
    // Frame 0 is the new one: its two packets lie after the wrap.
    std::vector<std::uint64_t> frame0;
    clip().iterate(std::size_t(0), [&](Time t, const std::uint8_t*, std::uint32_t) {
        frame0.push_back(std::uint64_t(toUs(t.time_since_epoch())));
    });
    ASSERT_EQ(frame0.size(), 2u);
    EXPECT_EQ(frame0.front(), kT0 + std::uint64_t(2 * 1024 - 1) * 10000);
}

TEST_F(NetLoader, TheModeResetNeverRunsAnExchangeOnTheReceiveThread)
{
    // A peer that accepts the connection and never answers: an exchange
    // with it lasts until its deadline.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    // Waits no run outlasts: an exchange on the receive thread would hold
    // the second datagram until the case's time runs out.
    struct EndlessWaits {
        EndlessWaits()
        {
            zelto::nimbulo::dorvo::Waits w;
            w.socketWaitMs = w.headerDeadlineMs = 30 * 60 * 1000;
            zelto::nimbulo::dorvo::Waits::setForTesting(w);
        }
        ~EndlessWaits() { zelto::nimbulo::dorvo::Waits::setForTesting(zelto::nimbulo::dorvo::Waits()); }
    } endless;
    DefaultTestModelPcapFrameRenderBuffer frb;
    CorrectionsRetriever* retriever = frb.correctionsRetriever();
    retriever->setDorvoConnectionMode(1); // no CA certificate: nothing starts
    {
        TestNetLoader loader;
        loader.setFrameRenderBuffer(&frb);
        Stream<TestNetLoader> stream(loader);
        stream.source().sensorAddress = QStringLiteral("127.0.0.1");
        stream.source().dorvoPort = ntohs(addr.sin_port);
        stream.feed(testPacket(0, kT0));
        stream.feed(testPacket(0, kT0 + 1000));
        ASSERT_TRUE(waitFor([&] { return loader.clip()->packetCount() == 2; }));
        EXPECT_EQ(retriever->dorvoConnectionMode(), 0);
        // The exchange did start, elsewhere: the peer sees a connection, and
        // the exchange still waits for it while the datagrams are in.
        pollfd pending{server, POLLIN, 0};
        EXPECT_EQ(::poll(&pending, 1, 30000), 1);
        EXPECT_TRUE(retriever->engine()->thread_running_.load()) << "the datagrams did not wait for it";
    }
    ::close(server);
}

TEST_F(NetLoader, StoppingEndsTheReceiveThreadAndNoPushHangs)
{
    ASSERT_TRUE(feedAndWait(0, kT0));
    // Playback holds the clip while the stream floods the queue: the
    // receive thread is stuck in adding, no one takes from the queue.
    std::atomic<bool> inside{false}, release{false};
    std::thread playback([&] {
        clip().iterate(clip().get(), [&](Time, const std::uint8_t*, std::uint32_t) {
            inside = true;
            while (!release)
                std::this_thread::sleep_for(milliseconds(1));
        });
    });
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    const auto started = steady_clock::now();
    for (int k = 0; k < 8192 + 500; ++k)
        stream_->feed(testPacket(0, kT0 + 1000 + std::uint64_t(k)));
    EXPECT_LT(steady_clock::now() - started, seconds(20)) << "a full queue costs one bounded wait";
    EXPECT_GE(clip().queue().dropped(), 400u); // the receive thread holds one

    // Stop: later pushes return at once and the thread ends once it can.
    stream_->source().running.store(false);
    for (int k = 0; k < 100; ++k)
        stream_->feed(testPacket(0, kT0 + 100000 + std::uint64_t(k)));
    release = true;
    playback.join();
    EXPECT_EQ(loader_->streamCounts().handOffDropped, clip().queue().dropped());
    EXPECT_TRUE(waitFor([&] { return loader_->receiveThreadFinished(); }, 30000));

    // Datagrams that keep coming with no receive thread left never hang the
    // source thread.
    stream_->source().running.store(true);
    const std::uint64_t before = clip().queue().dropped();
    const auto again = steady_clock::now();
    for (int k = 0; k < 1000; ++k)
        stream_->feed(testPacket(0, kT0 + 200000 + std::uint64_t(k)));
    EXPECT_LT(steady_clock::now() - again, seconds(5));
    EXPECT_EQ(clip().queue().dropped() - before, 1000u);
}

TEST_F(NetLoader, ListeningAgainFeedsTheSameLoader)
{
    // The routing keeps a stack's net loader and hands it the next source,
    // whether the receive thread has already ended or is still ending.
    ASSERT_TRUE(feedAndWait(0, kT0));
    stream_->source().running.store(false);
    ASSERT_TRUE(waitFor([&] { return loader_->receiveThreadFinished(); }));
    stream_ = std::make_unique<Stream<TestNetLoader>>(*loader_);
    ASSERT_TRUE(feedAndWait(0, kT0 + 1000));
    EXPECT_FALSE(loader_->receiveThreadFinished());

    stream_->source().running.store(false);
    stream_ = std::make_unique<Stream<TestNetLoader>>(*loader_);
    ASSERT_TRUE(feedAndWait(0, kT0 + 2000));
    EXPECT_EQ(clip().packetCount(), 3u);
}

TEST(NetLoaderLife, DestroyingTheLoaderJoinsItsThread)
{
    // Waiting for a source that never comes.
    {
        const auto started = steady_clock::now();
        { TestNetLoader loader; }
        EXPECT_LT(steady_clock::now() - started, seconds(5));
    }
    // Streaming, with datagrams in flight and the source still running.
    {
        auto loader = std::make_unique<TestNetLoader>();
        Stream<TestNetLoader> stream(*loader);
        for (std::uint64_t k = 0; k < 2000; ++k)
            stream.feed(testPacket(std::uint16_t(k), kT0 + k * 100));
        EXPECT_FALSE(loader->receiveThreadFinished());
        loader.reset();
        EXPECT_TRUE(stream.source().running.load());
    }
}

TEST(NetLoaderLife, ADatagramTheRecordsCannotHoldIsDropped)
{
    struct SmallTraits : TestNetTraits {
        using Packet = PacketRecord<48>;
    };
    using SmallClip = PcapNetBufferCore<SmallTraits, 16, 4, 16>;
    PcapNetLoaderCore<SmallTraits, SmallClip> small;
    TestNetLoader normal;
    Stream<PcapNetLoaderCore<SmallTraits, SmallClip>> a(small);
    Stream<TestNetLoader> b(normal);
    // A 64-byte test datagram is longer than the 48-byte record.
    a.feed(testPacket(0, kT0));
    b.feed(testPacket(0, kT0));
    // 2,100 bytes claimed: more than the source buffer; read as 2,048.
    b.source().packetLength = 2100;
    normal();
    ASSERT_TRUE(waitFor([&] { return normal.clip()->packetCount() == 1; }));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(small.clip()->packetCount(), 0u);
    EXPECT_EQ(small.clip()->queue().dropped(), 0u) << "dropped before queueing";
    EXPECT_EQ(normal.clip()->packetCount(), 1u);
}
