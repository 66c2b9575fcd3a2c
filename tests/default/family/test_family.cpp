#include "test_stack.h"

#include <Core/category.h>
#include <zelto/capture_writer.h>
#include <zelto/pcap_loader.h>

#include <QSignalSpy>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace std::chrono;

namespace {

constexpr std::uint64_t kT0 = 1614834367000000ull;

struct Packet {
    std::uint16_t azimuth;
    std::uint64_t us;
};

// A stack wired by hand (the routing's wiring) over a capture of the packets.
class Family : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        producer_ = new DefaultTestModelPcapProducer(nullptr);
        parser_ = new DefaultTestModelPcapParser(nullptr);
        loader_ = new DefaultTestModelPcapFileLoader(nullptr);
        parser_->setPacketBuffer(producer_->packetBuffer());
        producer_->addSuccessor(parser_);
        playing_ = makeSharedFlag(false);
        parser_->frameRenderBuffer()->setPlaying(playing_);
        loader_->setFrameRenderBuffer(parser_->frameRenderBuffer());
    }
    void TearDown() override
    {
        delete loader_;
        delete parser_;
        delete producer_;
    }

    void load(const std::vector<Packet>& packets)
    {
        const QString path = dir_.filePath("c.pcap");
        CaptureWriter w;
        ASSERT_GE(w.open(path.toStdString()), 0);
        std::int64_t ns = 1;
        for (const Packet& p : packets)
            w.udp(ns++, 2368, testPacket(p.azimuth, p.us));
        w.close();
        QSharedPointer<FileSource> source(new FileSource);
        source->path = path;
        source->playing = playing_;
        loader_->swapFileSource(source);
        producer_->track()->addClip(loader_->clip());
        loader_->run();
        producer_->track()->updateTimeInterval(); // the timeline does this before each step
    }

    // One cursor step at t (us): producer then parser.
    std::vector<std::uint64_t> step(std::uint64_t us)
    {
        producer_->timeCursorToggle()->setTimeCursor(zelto::toTime(us));
        auto* frb = parser_->frameRenderBuffer();
        frb->lastBatch.clear();
        producer_->run();
        parser_->run();
        return frb->lastBatch;
    }

    QTemporaryDir dir_;
    DefaultTestModelPcapProducer* producer_;
    DefaultTestModelPcapParser* parser_;
    DefaultTestModelPcapFileLoader* loader_;
    SharedFlag playing_;
};

std::vector<Packet> rotations(int n, int perRotation = 10, std::uint64_t stepUs = 10000)
{
    std::vector<Packet> out;
    std::uint64_t us = kT0;
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < perRotation; ++k, us += stepUs)
            out.push_back({std::uint16_t(k * 36000 / perRotation), us});
    return out;
}

} // namespace

TEST_F(Family, PlayByFrameShowsExactlyTheFrameUnderTheCursor)
{
    load(rotations(3));
    auto* clip = loader_->clip();
    ASSERT_EQ(clip->frameCount(), 3);
    // The cursor in the second rotation plays the second rotation's packets.
    const auto batch = step(kT0 + 150000);
    ASSERT_EQ(batch.size(), 10u);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(batch[std::size_t(k)], kT0 + 100000 + std::uint64_t(k) * 10000);
    EXPECT_EQ(clip->frameID(), 1);
    // The last frame plays once the scan has ended.
    EXPECT_EQ(step(kT0 + 250000).size(), 10u);

    // While playing, the same frame is not pushed twice.
    *playing_ = true;
    step(kT0 + 150000);
    EXPECT_TRUE(step(kT0 + 160000).empty());
    EXPECT_EQ(producer_->track()->lidarName(), "TestModel-A");
}

TEST_F(Family, FramesArePlayedByPositionAcrossALostFrame)
{
    // Frame ids 0, 1, 3: the detector counted a wrap (frame 2) that left no
    // packet in the profile. Model it by two wraps inside one gap.
    std::vector<Packet> packets;
    std::uint64_t us = kT0;
    for (std::uint16_t a : {0, 9000, 18000, 27000, 0, 9000, 18000, 27000, 1000, 0, 9000, 18000})
        packets.push_back({a, us += 10000});
    load(packets);
    // The wrap at 1000 -> 0 counts frame 3 right after frame 2's single
    // packet; positions stay dense: 0, 1, 2, 3.
    auto* clip = loader_->clip();
    EXPECT_EQ(clip->frameCount(), 4);
    const auto last = step(kT0 + 115000);
    EXPECT_EQ(last.size(), 3u) << "the frame at the last position plays its own packets";
}

TEST_F(Family, PlayByTimeShowsTheWindowEndingAtTheCursor)
{
    load(rotations(3));
    parser_->frameRenderBuffer()->setplayByFrame(false);
    // Window = frame period (100 ms) + 1 ms before the cursor.
    const auto batch = step(kT0 + 200000);
    ASSERT_EQ(batch.size(), 11u);
    EXPECT_EQ(batch.front(), kT0 + 100000);
    EXPECT_EQ(batch.back(), kT0 + 200000);
    // A short step continues after the last cursor: the packet at it was
    // read by the last step and is not read again.
    const auto next = step(kT0 + 220000);
    EXPECT_EQ(next, (std::vector<std::uint64_t>{kT0 + 210000, kT0 + 220000}));
    // Nothing before the track's begin.
    EXPECT_TRUE(step(kT0 + 50000).empty());
}

// A model whose whole windows begin no earlier than its track.
struct ClampedTestModelTraits : TestModelTraits {
    static constexpr bool kClampWindowToTrack = true;
};

TEST_F(Family, AClampedWholeWindowBeginsAtTheTrackRatherThanBeingRefused)
{
    load(rotations(3));
    parser_->frameRenderBuffer()->setplayByFrame(false);
    PcapProducerCore<ClampedTestModelTraits, DefaultTestModelPcapTrackBuffer, DefaultTestModelPcapPacketBuffer> clamped;
    clamped.addSuccessor(parser_);
    clamped.track()->addClip(loader_->clip());
    clamped.track()->updateTimeInterval();
    parser_->setPacketBuffer(clamped.packetBuffer());
    const auto stepClamped = [&](std::uint64_t us) {
        clamped.timeCursorToggle()->setTimeCursor(zelto::toTime(us));
        parser_->frameRenderBuffer()->lastBatch.clear();
        clamped.run();
        parser_->run();
        return parser_->frameRenderBuffer()->lastBatch;
    };
    EXPECT_EQ(clamped.track()->curTimeBegin(), zelto::toTime(kT0));
    // 50 ms into the track: [begin, cursor] rather than nothing.
    const auto batch = stepClamped(kT0 + 50000);
    ASSERT_EQ(batch.size(), 6u);
    EXPECT_EQ(batch.front(), kT0);
    EXPECT_EQ(batch.back(), kT0 + 50000);
    // A window inside the track is not changed, nor is a short step.
    EXPECT_EQ(stepClamped(kT0 + 250000).size(), 11u);
    EXPECT_EQ(stepClamped(kT0 + 260000), (std::vector<std::uint64_t>{kT0 + 260000}));
}

TEST_F(Family, FindFrameAndFrameStartsFollowTheScan)
{
    load(rotations(3));
    auto* clip = loader_->clip();
    EXPECT_EQ(clip->findFrameID(zelto::toTime(kT0 - 1)), -1);
    EXPECT_EQ(clip->findFrameID(zelto::toTime(kT0)), 0);
    EXPECT_EQ(clip->findFrameID(zelto::toTime(kT0 + 290000)), 2);
    EXPECT_EQ(clip->findFrameID(zelto::toTime(kT0 + 290000) + nanoseconds(1)), -1);
    EXPECT_EQ(clip->findFrameID((kT0 - 5) / 1e6), 0);
    EXPECT_DOUBLE_EQ(clip->getFrameStartSeconds(1), (kT0 + 100000) / 1e6);
    EXPECT_DOUBLE_EQ(clip->getFrameStartSeconds(-1), (kT0 + 200000) / 1e6);
    EXPECT_DOUBLE_EQ(clip->getFrameStartSeconds(3), (kT0 + 200000) / 1e6);
}

TEST_F(Family, OneRotationPlaysItsOnlyFrameOnceTheScanHasEnded)
{
    load(rotations(1));
    EXPECT_EQ(loader_->clip()->frameCount(), 1);
    for (const std::uint64_t us : {kT0, kT0 + 50000, kT0 + 90000})
        EXPECT_EQ(loader_->clip()->findFrameID(zelto::toTime(us)), 0) << us - kT0;
    EXPECT_EQ(loader_->clip()->findFrameID(zelto::toTime(kT0 - 1)), -1);
    EXPECT_EQ(step(kT0 + 50000).size(), 10u) << "the whole rotation";
}

TEST_F(Family, AStrayPacketTimeNeverStretchesTheClipAndAClockChangeCostsOneEntryAPacket)
{
    const std::uint64_t far = kT0 + 50ull * 365 * 86400 * 1000000; // fifty years on
    const std::uint64_t past = kT0 - 31ull * 365 * 86400 * 1000000;
    const auto among = [](std::vector<Packet> packets, std::size_t after, std::vector<std::uint64_t> times) {
        std::vector<Packet> inserted;
        for (std::uint64_t us : times)
            inserted.push_back({packets[after].azimuth, us});
        packets.insert(packets.begin() + long(after) + 1, inserted.begin(), inserted.end());
        return packets;
    };
    std::vector<Packet> change = rotations(2);
    for (std::uint16_t k = 0; k < 4; ++k)
        change.push_back({std::uint16_t(k * 3600), far + k * 10000ull});
    std::vector<Packet> strayFirst = rotations(3);
    strayFirst.insert(strayFirst.begin(), Packet{0, past});

    struct Case {
        const char* what;
        std::vector<Packet> packets;
        std::uint64_t endUs;
        int frames;
        std::uint64_t strays;
    };
    const Case cases[] = {
        {"one packet fifty years on", among(rotations(3), 15, {far}), kT0 + 290000, 3, 1},
        {"one packet thirty years back", among(rotations(3), 15, {past}), kT0 + 290000, 3, 1},
        {"three agreeing packets fifty years on", among(rotations(3), 15, {far, far + 1, far + 2}), kT0 + 290000, 3, 3},
        {"a stray first packet", strayFirst, kT0 + 290000, 3, 1},
        {"a clock change of fifty years", change, far + 30000, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        load(c.packets);
        auto* clip = loader_->clip();
        EXPECT_EQ(clip->begin(), zelto::toTime(kT0));
        EXPECT_EQ(clip->end(), zelto::toTime(c.endUs));
        EXPECT_EQ(clip->frameCount(), c.frames);
        EXPECT_EQ(clip->strayPackets(), c.strays);
        const auto batch = step(kT0 + 150000);
        ASSERT_EQ(batch.size(), 10u) << "the frames around the stray packets play whole";
        EXPECT_EQ(batch.front(), kT0 + 100000);
    }
}

namespace {
int countPackets(const QString& path)
{
    PcapLoader reader;
    if (reader.load(path.toStdString()) != 0)
        return -1;
    int n = 0;
    reader.callback([&](const std::uint8_t*, std::uint32_t) {
        ++n;
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return n;
}
} // namespace

TEST_F(Family, CutsWriteTheChosenFramesOrTimes)
{
    load(rotations(4));
    auto* clip = loader_->clip();
    const QString out = dir_.filePath("cut.pcap");
    const QUrl url = QUrl::fromLocalFile(out);

    struct Refused {
        int first, last;
    };
    for (const Refused r : {Refused{2, 1}, Refused{-1, 2}, Refused{0, -1}, Refused{4, 4}}) {
        EXPECT_FALSE(clip->cutPcap(url, r.first, r.last)) << r.first << ", " << r.last;
        EXPECT_FALSE(QFile::exists(out));
    }
    ASSERT_TRUE(clip->cutPcap(url, 1, 2));
    EXPECT_EQ(countPackets(out), 20);
    ASSERT_TRUE(clip->cutPcap(url, 3, 3));
    EXPECT_EQ(countPackets(out), 10);

    const auto at = [](std::uint64_t us) {
        return toQDateTime(zelto::toTime(us)).toString("yyyy-MM-dd hh:mm:ss.zzz");
    };
    ASSERT_TRUE(clip->cutPcap(url, at(kT0 + 100000), at(kT0 + 149000)));
    EXPECT_EQ(countPackets(out), 5);
    EXPECT_FALSE(clip->cutPcap(url, at(kT0 + 149000), at(kT0 + 100000)));
    EXPECT_TRUE(clip->cutPcap(url, at(kT0 - 10000000), at(kT0 + 10000000)));
    EXPECT_EQ(countPackets(out), 40);
}

TEST_F(Family, AClipShowsItsScanProgressWhileLoadingAndNothingAfter)
{
    load(rotations(2));
    auto* clip = loader_->clip();
    EXPECT_FALSE(clip->loading());
    EXPECT_EQ(clip->scanProgress(), 1.0);

    // While a scan runs: the share of the file profiled so far.
    const QString path = dir_.filePath("c.pcap");
    const auto size = std::uint64_t(QFileInfo(path).size());
    clip->setRunning(true);
    EXPECT_TRUE(clip->loading());
    DefaultTestModelPcapFileBuffer fresh(loader_);
    fresh.setPcapPath(path.toStdString());
    EXPECT_EQ(fresh.scanProgress(), 0.0);
    fresh.addPacketProfile({zelto::toTime(kT0), 0, size / 2});
    EXPECT_NEAR(fresh.scanProgress(), 0.5, 1e-9);
    clip->setRunning(false);
}

// What the scene draws is exactly the ring's rows: every row that left the
// view was reset, whether it left by frame or by time. Played by frame,
// every frame takes the same storage rows again, so the rings touch one
// frame's rows however long the play.
TEST_F(Family, RowsThatLeaveTheViewAreResetAndFramesReuseTheirRows)
{
    load(rotations(40));
    auto* frb = parser_->frameRenderBuffer();
    const auto drawn = [&] {
        const QByteArray bytes = frb->vertex();
        const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
        long n = 0;
        for (int k = 0; k < bytes.size() / int(sizeof(PointXYZIJ)); ++k)
            n += v[k].i >= 0.0f;
        return n;
    };
    const long perPacket = 16 * 2;
    for (int frame = 0; frame < 38; ++frame) {
        ASSERT_EQ(step(kT0 + std::uint64_t(frame) * 100000 + 50000).size(), 10u);
        ASSERT_EQ(frb->vertexRing().size(), 10u);
        ASSERT_EQ(drawn(), 10 * perPacket) << "frame " << frame;
    }
    EXPECT_EQ(frb->vertexRing().materialized(), 10u * std::uint64_t(perPacket));
    // The scene is handed those rows only, not the ring's whole capacity,
    // and told to draw as many.
    EXPECT_EQ(frb->vertex().size(), 10 * perPacket * int(sizeof(PointXYZIJ)));
    EXPECT_EQ(frb->primitiveCount(), 10 * perPacket);

    // By time: the window of the last frame period stays, in steps shorter
    // and longer than it, forwards and back.
    frb->setplayByFrame(false);
    for (std::uint64_t at : {1000000ull, 1020000ull, 1040000ull, 1300000ull, 1310000ull, 900000ull, 2500000ull}) {
        step(kT0 + at);
        auto& ring = frb->vertexRing();
        const std::uint64_t newest = kT0 + at;
        for (std::uint64_t i = 0; i < ring.size(); ++i) {
            const auto us = std::uint64_t(ring.header_of_row(ring.row_of(i)).us);
            EXPECT_LE(us, newest) << at;
            EXPECT_GE(us, newest - 100000) << at;
        }
        EXPECT_EQ(drawn(), long(ring.size()) * perPacket) << at;
    }
}

// Played by time, the rows that leave a step go before its batch joins:
// the batch takes their storage rows, so the rings wrap within about one
// window of rows, not the window and a batch, and what the scene draws is
// still exactly the window's rows.
TEST_F(Family, PlayByTimeWrapsWithinOneWindowOfRows)
{
    // 10,000 packets a second: a step of one frame period reads 1,000.
    load(rotations(1, 30000, 100));
    auto* frb = parser_->frameRenderBuffer();
    frb->setplayByFrame(false);
    *playing_ = true;
    const auto drawn = [&] {
        const QByteArray bytes = frb->vertex();
        const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
        long n = 0;
        for (int k = 0; k < bytes.size() / int(sizeof(PointXYZIJ)); ++k)
            n += v[k].i >= 0.0f;
        return n;
    };
    const long perPacket = 16 * 2;
    // Steps of a frame period, then shorter and longer ones.
    std::vector<std::uint64_t> cursors;
    for (std::uint64_t at = 200000; at <= 2000000; at += 100000)
        cursors.push_back(at);
    for (std::uint64_t at : {2030000ull, 2060000ull, 2250000ull, 2260000ull, 2900000ull})
        cursors.push_back(at);
    for (std::uint64_t at : cursors) {
        step(kT0 + at);
        auto& ring = frb->vertexRing();
        for (std::uint64_t i = 0; i < ring.size(); ++i) {
            const auto us = std::uint64_t(ring.header_of_row(ring.row_of(i)).us);
            ASSERT_LE(us, kT0 + at) << at;
            ASSERT_GE(us, kT0 + at - 100000) << at;
        }
        ASSERT_GE(ring.size(), 1000u) << at;
        ASSERT_EQ(drawn(), long(ring.size()) * perPacket) << at;
    }
    // A window of 1,001 rows, and the quarter a span grows by.
    EXPECT_LE(frb->vertexRing().span(), 1300u);
}

// The PCD export writes its file with the frame unlocked: a slow disk never
// holds up a parser run or a scene's copy. The file is a pipe larger exports
// fill: the exporter is still writing when the reader looks at the lock.
TEST_F(Family, APcdExportWritesItsFileWithTheFrameUnlocked)
{
    load(rotations(2, 300, 100));
    ASSERT_EQ(step(kT0 + 15000).size(), 300u);
    const QString pipe = dir_.filePath("points.pcd");
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);

    auto* frb = parser_->frameRenderBuffer();
    bool written = false;
    std::thread exporter([&] { written = frb->capture2PCD(QUrl::fromLocalFile(pipe)); });
    QFile in(pipe);
    const bool opened = in.open(QIODevice::ReadOnly); // once the exporter has opened its end
    const bool unlocked = frb->frameMutex().try_lock();
    if (unlocked)
        frb->frameMutex().unlock();
    const QByteArray pcd = opened ? in.readAll() : QByteArray();
    exporter.join();

    ASSERT_TRUE(opened);
    EXPECT_TRUE(unlocked) << "the frame stayed locked while the file was written";
    EXPECT_TRUE(written);
    const QList<QByteArray> lines = pcd.trimmed().split('\n');
    const int data = lines.indexOf("DATA ascii");
    ASSERT_GE(data, 0);
    EXPECT_EQ(lines.size() - data - 1, 300 * 32);
}
