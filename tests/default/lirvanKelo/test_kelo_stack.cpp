// The LirvanKelo stack's own behaviour on captures, streams and batches:
// the corrections a capture carries and a recording keeps, the live clip by
// time, the default corrections across a restart, the track's name from the
// sensor's part number and lidar type, the laser view's bound.
#include "common/scene_points.h"
#include "conformance_stacks.h"
#include "dorvo_test_support.h"
#include "lirvanKelo_adapter.h"

#include <default/default_lirvanKelo_pcap_net_loader.h>
#include <default/default_lirvanKelo_pcap_parser.h>
#include <default/family/hashed_calibration.h>

#include <capture/capture.h>
#include <capture/scene.h>

#include <zelto/embedded_reply.h>
#include <zelto/pcap_loader.h>

#include <Core/source.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Plain = LirvanKeloConformance<4, -1, 128, false>;

template <class F>
bool waitFor(F&& condition, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The share of drawn points that lie on the generator's scene (within 3 cm
// along their ray).
double onScene(const std::vector<PointXYZIJ>& points)
{
    int on = 0;
    for (const PointXYZIJ& p : points) {
        std::uint8_t reflectivity = 0;
        on += ::nimbulo::test::sceneMiss(p, reflectivity) < 0.03;
    }
    return points.empty() ? 0.0 : double(on) / double(points.size());
}

// The same among the points with a return (0 where fewer than a quarter
// have one): the top channels of the fan see the sky.
double keloReturnsOnScene(const std::vector<PointXYZIJ>& points)
{
    std::vector<PointXYZIJ> returns;
    for (const PointXYZIJ& p : points)
        if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f)
            returns.push_back(p);
    return returns.size() * 4 < points.size() ? 0.0 : onScene(returns);
}

std::string writeKelo(const QString& path, ::nimbulo::capture::CaptureOptions options)
{
    std::string message;
    EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanKelo", path.toStdString(), options, &message)) << message;
    return message;
}

class KeloStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        conformance::clearDataFolder();
        conformance::registerDefaultPlugin();
    }
    void TearDown() override { conformance::clearDataFolder(); }
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(KeloStack, ACaptureCarryingTheSensorsCorrectionsPlaysWithThem)
{
    const QString capture = path("corrections.pcap");
    writeKelo(capture, {{"corrections", ""}, {"rotations", "2"}});
    conformance::OpenedCapture<Plain> c(capture);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    // The scan read the reply on its thread; the commit comes here.
    ASSERT_TRUE(waitFor([&] { return frb->calibration.channel.elevation[0] == 12.0f; }));
    EXPECT_FLOAT_EQ(frb->calibration.channel.azimuth[0], 0.5101f);
    EXPECT_FLOAT_EQ(frb->calibration.channel.azimuth[1], -1.2399f);

    c.step(c.clip->getFrameStartSeconds(1) + 0.05);
    const auto drawn = c.drawn();
    ASSERT_GT(drawn.size(), 10000u);
    // Beams that graze an edge of the scene's boxes land a little off it.
    EXPECT_GT(onScene(drawn), 0.97) << "the points were cast under the reply's corrections";
    QString other = QString::fromLatin1(conformance::keloCorrections(128, -16.0, false));
    QTextStream in(&other);
    ASSERT_TRUE(frb->importCorrectionsFile(in));
    c.step(c.clip->getFrameStartSeconds(1) + 0.05);
    EXPECT_LT(onScene(c.drawn()), 0.5) << "other corrections move them off the scene";

    // The reply became the default a new stack starts from (and then the
    // file imported after it).
    DefaultLirvanKeloPcapParser later;
    EXPECT_EQ(later.frameRenderBuffer()->calibration.channel.elevation[0], -15.75f);
}

// A capture in which some segments of the sensor's reply were captured
// twice (a retransmission: the header's segment right after itself, a later
// one after the next) plays with the reply's corrections, not with text
// that holds some bytes twice.
TEST_F(KeloStack, ACaptureWithRetransmittedReplySegmentsPlaysWithTheReply)
{
    const QString clean = path("clean.pcap"), twice = path("twice.pcap");
    writeKelo(clean, {{"corrections", ""}, {"segment", "700"}, {"rotations", "1"}});
    QFile in(clean);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // The records of the classic capture file: 24 bytes of file header, then
    // each record's 16 bytes (the captured length at 8) and its frame.
    QByteArray out = bytes.left(24);
    std::vector<QByteArray> tcp;
    for (int at = 24; at + 16 <= bytes.size();) {
        std::uint32_t captured = 0;
        std::memcpy(&captured, bytes.constData() + at + 8, 4);
        const QByteArray record = bytes.mid(at, 16 + int(captured));
        at += record.size();
        out += record;
        const bool isTcp = record.size() > 16 + 23 && std::uint8_t(record[16 + 12]) == 0x08 &&
                           record[16 + 13] == 0 && record[16 + 23] == 6;
        if (!isTcp)
            continue;
        tcp.push_back(record);
        if (tcp.size() == 1)
            out += record;
        else if (tcp.size() == 3)
            out += tcp[1];
    }
    ASSERT_GE(tcp.size(), 4u);
    QFile file(twice);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(out);
    file.close();

    // What the reply holds.
    PcapLoader reader;
    ASSERT_EQ(reader.load(clean.toStdString()), 0);
    EmbeddedReply collected(0x05);
    reader.tcp_callback([&](const std::uint8_t* data, std::uint32_t length) { return collected.feed(data, length), 2; });
    while (reader.next() >= 0) {
    }
    ASSERT_TRUE(collected.complete());
    const HashedChannelCorrections reply = parseHashedChannelCorrections(
        reinterpret_cast<const char*>(collected.payload().data()), collected.payload().size());

    conformance::OpenedCapture<Plain> c(twice);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_TRUE(waitFor([&] {
        return std::equal(reply.angles.elevation.begin(), reply.angles.elevation.end(),
                          frb->calibration.channel.elevation.begin()) &&
               std::equal(reply.angles.azimuth.begin(), reply.angles.azimuth.end(),
                          frb->calibration.channel.azimuth.begin());
    }));
    EXPECT_EQ(frb->calibration.channel.elevation[0], 12.0f);
}

TEST_F(KeloStack, ARecordingHoldsTheDatagramsAndTheSensorsCorrectionsOnceAndReplaysWithThem)
{
    using namespace dorvotest;
    ScopedWaits waits{testWaits()};
    const QByteArray reply = conformance::keloCorrections(128, -10.0, false);
    FakeSensor sensor({{Step::send(frame(0x05, reply))}});

    const QString source = path("stream.pcap");
    writeKelo(source, {{"rotations", "2"}});
    const std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(source);
    ASSERT_FALSE(datagrams.empty());

    QTemporaryDir records;
    {
        DefaultLirvanKeloPcapParser parser;
        auto* frb = parser.frameRenderBuffer();
        DefaultLirvanKeloPcapNetLoader loader;
        loader.setFrameRenderBuffer(frb);
        QSharedPointer<NetSource> stream(new NetSource);
        NetSource* net = stream.data();
        net->playing = makeSharedFlag(false);
        net->udpPort = 2368;
        net->sensorAddress = QStringLiteral("127.0.0.1");
        net->dorvoPort = sensor.port();
        net->recordDir = records.path().toStdString();
        net->recording->store(true);
        loader.swapNetSource(stream);

        CorrectionsRetriever* retriever = frb->correctionsRetriever();
        retriever->setAsynchronous(false);
        (*retriever)();
        ASSERT_TRUE(retriever->hasSucceeded());
        ASSERT_EQ(frb->calibration.channel.elevation[0], -9.75f);

        for (const auto& d : datagrams) {
            std::memcpy(net->packet.data(), d.data(), d.size());
            net->packetLength = int(d.size());
            loader();
        }
        ASSERT_TRUE(waitFor([&] { return loader.clip()->packetCount() == datagrams.size(); }));
        net->recording->store(false);
        loader.closeStoppedRecording();
        net->running.store(false);
    }

    const QStringList files = QDir(records.path()).entryList({"zelto_lirvan_general_pcap_*.pcap"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString recording = records.filePath(files[0]);
    EXPECT_EQ(conformance::readDatagrams(recording), datagrams);

    // One reply, the header announcing exactly the text after it.
    PcapLoader reader;
    reader.load(recording.toStdString());
    int headers = 0;
    EmbeddedReply collected(0x05);
    reader.callback([](const std::uint8_t*, std::uint32_t) { return 0; });
    reader.tcp_callback([&](const std::uint8_t* data, std::uint32_t length) {
        headers += length >= 8 && data[0] == 0x47 && data[1] == 0x74 && data[2] == 0x05;
        collected.feed(data, length);
        return 2;
    });
    while (reader.next() >= 0) {
    }
    EXPECT_EQ(headers, 1);
    ASSERT_TRUE(collected.complete());
    const QByteArray text(reinterpret_cast<const char*>(collected.payload().data()), int(collected.payload().size()));
    EXPECT_TRUE(text.startsWith("Channel,Elevation,Azimuth\n1,-9.75,0.49\n")) << text.left(80).constData();

    // A new stack replays the recording with the sensor's corrections.
    conformance::clearDataFolder();
    conformance::OpenedCapture<Plain> c(recording);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_TRUE(waitFor([&] { return frb->calibration.channel.elevation[127] == -10.0f + 0.25f * 128; }));
    EXPECT_EQ(c.clip->frameCount(), conformance::OpenedCapture<Plain>(source).clip->frameCount());
}

TEST(KeloLiveClip, ByTimeALatePacketIsDroppedAndCountedNotKept)
{
    DefaultLirvanKeloPcapNetBuffer clip;
    const Time t0 = toTime(1614834367.0);
    const std::uint8_t data[4] = {0xEE, 0xFF, 1, 4};
    for (int k : {0, 30, 60})
        clip.addPacketByTime(t0 + std::chrono::milliseconds(k), 0, data, sizeof data);
    clip.addPacketByTime(t0 + std::chrono::milliseconds(45), 0, data, sizeof data);
    EXPECT_EQ(clip.packetCount(), 3u);
    EXPECT_EQ(clip.latePackets(), 1u);

    std::vector<Time> walked;
    clip.iterate(TimeInterval(t0, t0 + std::chrono::milliseconds(60)),
                 [&](Time t, const std::uint8_t*, std::uint32_t) { walked.push_back(t); });
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    EXPECT_EQ(walked.size(), 3u);

    // By frame the packet order is the frame detector's business.
    clip.addPacketByFrame(t0, 1, data, sizeof data);
    clip.addPacketByFrame(t0 - std::chrono::milliseconds(5), 1, data, sizeof data);
    EXPECT_EQ(clip.latePackets(), 1u);
}

TEST_F(KeloStack, ASixtyFourLaserImportIsTheDefaultAtTheNextStart)
{
    const QString file = path("sixtyfour.csv");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(conformance::keloCorrections(64, -8.0, false));
    out.close();
    {
        DefaultLirvanKeloPcapParser parser;
        auto* frb = parser.frameRenderBuffer();
        frb->setLaserNum(64);
        ASSERT_TRUE(frb->importCorrectionsFile(file));
        EXPECT_EQ(frb->calibration.channel.elevation[63], -8.0f + 0.25f * 64);
        EXPECT_EQ(frb->calibration.channel.elevation[64], 0.0f) << "channels without a row are 0";
    }
    DefaultLirvanKeloPcapParser next;
    const auto& c = next.frameRenderBuffer()->calibration.channel;
    EXPECT_EQ(c.elevation[0], -7.75f);
    EXPECT_EQ(c.elevation[63], -8.0f + 0.25f * 64);
    EXPECT_EQ(c.elevation[100], 0.0f);
    EXPECT_FALSE(c.hash.empty()) << "the default carries the digest of its rows";
}

TEST_F(KeloStack, TheTrackIsNamedByThePartNumberThenTheLidarTypeThenTheLaserCount)
{
    DefaultLirvanKeloPcapParser parser;
    auto* frb = parser.frameRenderBuffer();
    EXPECT_EQ(keloTrackName(*frb, 128), QStringLiteral("Lirvan128Q7"));
    EXPECT_EQ(keloTrackName(*frb, 64), QStringLiteral("LirvanBelkQ7"));
    EXPECT_EQ(keloTrackName(*frb, 40), QStringLiteral("LirvanArnoQ7"));

    // A minor 4 datagram of lidar type 0x82 names the Tovik line and picks
    // its board tables.
    const QString capture = path("tovik.pcap");
    writeKelo(capture, {{"rotations", "1"}});
    std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(capture);
    ASSERT_FALSE(datagrams.empty());
    conformance::Datagram tovik = datagrams[10];
    tovik[4] = 0x82;
    conformance::ParserBatches<LirvanKeloTraits> batches;
    batches.run({tovik}, 128, 2, toTime(1614834367.0));
    EXPECT_EQ(batches.frb()->lidarType(), 0x82);
    EXPECT_EQ(keloTrackName(*batches.frb(), 128), QStringLiteral("Tovik"));

    // The part number the down board sends, two characters an id, wins.
    const char part[] = "KL128-PN-0042";
    LirvanKeloRunStatus& s = batches.frb()->status_;
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t lo = std::uint8_t(2 * i < int(sizeof part) - 1 ? part[2 * i] : ' ');
        const std::uint8_t hi = std::uint8_t(2 * i + 1 < int(sizeof part) - 1 ? part[2 * i + 1] : ' ');
        s.down.set(std::size_t(240 + i), std::uint16_t(lo | hi << 8));
    }
    batches.frb()->setMonitorViewEnabled(true);
    ASSERT_TRUE(batches.frb()->updateMonitorView());
    EXPECT_EQ(batches.frb()->partNumber().trimmed(), QStringLiteral("KL128-PN-0042"));
    EXPECT_EQ(keloTrackName(*batches.frb(), 128).trimmed(), QStringLiteral("KL128-PN-0042"));

    // A part number of blanks or zero bytes names nothing: the lidar type does.
    for (const std::uint16_t word : {std::uint16_t(0x2020), std::uint16_t(0)}) {
        for (int i = 0; i < 16; ++i)
            s.down.set(std::size_t(240 + i), word);
        batches.frb()->updateMonitorView();
        EXPECT_EQ(keloTrackName(*batches.frb(), 128), QStringLiteral("Tovik")) << word;
    }
}

TEST(KeloViews, TheLaserViewNeverReadsPastItsPoints)
{
    DefaultLirvanKeloPcapParser parser;
    auto* frb = parser.frameRenderBuffer();
    frb->setLaserNum(128);
    frb->status_.returnsPerBlock = 2;
    EXPECT_EQ(frb->laserPoints().size(), int(256 * sizeof(PointXYZI)));
    // A return count from a packet byte: 128 x 255 points would run past
    // the view's 512.
    frb->status_.returnsPerBlock = 255;
    EXPECT_EQ(frb->laserPoints().size(), int(512 * sizeof(PointXYZI)));
    EXPECT_EQ(frb->source(), QStringLiteral("LirvanKelo.qml"));
    EXPECT_EQ(frb->colorModeTitles().size(), 13);
    EXPECT_EQ(frb->spreadSheetModel()->columnCount(), 14);
}

// At 100 rpm a window of 0.6 s by time holds more datagrams than a batch:
// the oldest go and the rest are numbered from 0, so every row and
// function-safety entry stays inside its array. The count matters, not the
// size: datagrams of the fan's top 8 lasers, about 40% of whose points are
// returns.
TEST_F(KeloStack, AWindowOfMoreDatagramsThanABatchKeepsTheNewest)
{
    constexpr std::size_t kPerDatagram = 8 * 2;
    const QString capture = path("slow.pcap");
    writeKelo(capture, {{"rotations", "2"}, {"rpm", "100"}, {"lasers", "8"}});
    conformance::OpenedCapture<Plain> c(capture);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    frb->setFaultmessageViewEnabled(true);
    // By frame: a whole rotation is more than a batch too.
    c.step(c.clip->getFrameStartSeconds(0) + 0.3);
    EXPECT_EQ(c.drawn().size(), std::size_t(LirvanKeloTraits::kRows) * kPerDatagram);
    EXPECT_GT(keloReturnsOnScene(c.drawn()), 0.9) << "each kept packet in its own row";
    frb->setplayByFrame(false);
    const double end = c.clip->getFrameStartSeconds(c.clip->frameCount() - 1);
    c.step(end);
    c.step(end); // the first run learnt the frame period of 100 rpm: 0.6 s
    EXPECT_EQ(frb->framePeriod(), std::chrono::duration_cast<Duration>(std::chrono::duration<double>(0.6)));
    c.step(end + 0.05);
    const auto drawn = c.drawn();
    EXPECT_GT(drawn.size(), 2000u * kPerDatagram);
    EXPECT_LE(drawn.size(), std::size_t(LirvanKeloTraits::kRows) * kPerDatagram);
    EXPECT_GT(keloReturnsOnScene(drawn), 0.9);
}

// Reception asks real-time scheduling for its own thread; the process and
// the thread that made the loader keep theirs.
TEST(KeloLiveClip, OnlyTheReceiveThreadAsksForRealTimePriority)
{
    const int before = sched_getscheduler(0);
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    {
        DefaultLirvanKeloPcapParser parser;
        DefaultLirvanKeloPcapNetLoader loader;
        loader.setFrameRenderBuffer(parser.frameRenderBuffer());
        QSharedPointer<NetSource> stream(new NetSource);
        stream->playing = makeSharedFlag(false);
        NetSource* net = stream.data();
        loader.swapNetSource(stream);
        const std::uint8_t data[4] = {0xEE, 0xFF, 1, 4};
        std::memcpy(net->packet.data(), data, sizeof data);
        net->packetLength = sizeof data;
        loader();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        net->running.store(false);
    }
    EXPECT_EQ(sched_getscheduler(0), before);
    int after = -1;
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &after, &param), 0);
    EXPECT_EQ(after, policy);
}
