// The Obel stack: captures on the stack of their port (2,928-byte datagrams
// in fragments, three returns a laser), the frame period that follows the
// motor speed, the echo filter, counts from hostile headers, the channel
// list and monitor, the status line, corrections that move the points and
// the stream's queue and receive thread.
#include "conformance_stacks.h"
#include "obel_adapter.h"

#include <default/default_obel_pcap_file_loader.h>
#include <default/default_obel_pcap_net_loader.h>
#include <default/default_obel_pcap_parser.h>
#include <default/default_obel_pcap_producer.h>

#include <capture/capture.h>
#include <Core/source.h>
#include <zelto/capture_writer.h>
#include <zelto/endian.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Datagrams = std::vector<conformance::Datagram>;

QString writeObel(const QTemporaryDir& dir, const QString& name, const ::nimbulo::capture::CaptureOptions& options)
{
    const QString path = dir.filePath(name);
    std::string message;
    EXPECT_TRUE(::nimbulo::capture::writeCapture("Obel", path.toStdString(), options, &message)) << message;
    return path;
}

// The datagrams again, each at its recorded time, fragmented as the
// generator does above 1,472 bytes.
void rewrite(const QString& path, const Datagrams& datagrams, const std::vector<std::int64_t>& timesNs)
{
    CaptureWriter w;
    ASSERT_GE(w.open(path.toStdString()), 0);
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const auto& d = datagrams[k];
        if (d.size() > 1472)
            w.fragmentedUdp(timesNs[k], 2368, d.data(), std::uint32_t(d.size()));
        else
            w.udp(timesNs[k], 2368, d);
    }
    w.close();
}

Time inside(const std::vector<conformance::IndependentFrame>& f, std::size_t k)
{
    return f[k].begin() + (f[k + 1].begin() - f[k].begin()) / 2;
}

// Points of return j (0 to 2) one datagram draws with the default corrections.
long returnPoints(const conformance::Datagram& d, unsigned j)
{
    ObelCalibration c;
    ObelStatus s;
    long n = 0;
    ObelTraits::decode(c, s, d.data(), std::uint32_t(d.size()), 0, [&](int, int slot, const ObelPointInfo& p) {
        n += ObelTraits::isPoint(p) && p.distance > 0 && unsigned(slot) % 3 == j;
    });
    return n;
}

// A packet of `lasers` lasers of group `group` with every return at
// `raw` steps of 4 mm, the motor at `rpm`.
conformance::Datagram packet(unsigned lasers, unsigned group, std::uint16_t raw, std::uint16_t rpm)
{
    conformance::Datagram d(11 * lasers + 48, 0);
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 8, d[3] = 1;
    d[6] = std::uint8_t(lasers), d[7] = 1, d[9] = 4, d[12] = std::uint8_t(group);
    for (unsigned i = 0; i < lasers; ++i)
        for (unsigned j = 0; j < 3; ++j) {
            storeLE16(&d[18 + 11 * i + 3 * j], raw);
            d[18 + 11 * i + 3 * j + 2] = std::uint8_t(10 + j);
        }
    std::uint8_t* tail = &d[20 + 11 * lasers];
    tail[10] = 0x39;
    storeLE16(tail + 11, rpm);
    tail[13] = 121, tail[14] = 3, tail[15] = 4; // 2021-03-04
    return d;
}

} // namespace

// The capture: 255 lasers with every optional part, 2,928 bytes a
// datagram, in IPv4 fragments; opened through the plug-in's routing, each
// frame draws all three returns of every laser.
TEST(ObelStack, FragmentedDatagramsOf2928BytesPlayThreeReturnsPerLaser)
{
    const QTemporaryDir dir;
    conformance::clearDataFolder();
    conformance::registerDefaultPlugin();
    const QString path = writeObel(dir, "wide.pcap", {{"lasers", "255"}, {"all-parts", ""}, {"frames", "4"},
                                                      {"packets", "8"}});
    const Datagrams all = conformance::readDatagrams(path);
    ASSERT_EQ(all.size(), 32u);
    for (const auto& d : all)
        ASSERT_EQ(d.size(), 2928u);
    const auto frames = conformance::independentFrames<ObelConformance>(all);
    ASSERT_EQ(frames.size(), 4u) << "groups 0, 1, 0, 1";
    for (unsigned j = 0; j < 3; ++j)
        EXPECT_GT(returnPoints(all[frames[1].packets[0].datagram], j), 100) << "return " << j + 1;

    conformance::OpenedCapture<ObelConformance> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_EQ(frb->source(), "Obel.qml");
    c.stepAt(inside(frames, 1));
    EXPECT_EQ(c.producer->track()->lidarName(), "Obel255");
    EXPECT_EQ(frb->pointsPerPacket(), 3 * 255);
    EXPECT_EQ(long(c.drawn().size()), frames[1].points());
    EXPECT_EQ(frb->laserCount(), 3 * 255);
    EXPECT_EQ(frb->laserPoints().size(), int(3 * 255 * sizeof(PointXYZI)));
    QCoreApplication::processEvents();
    EXPECT_EQ(frb->channelModel()->rowCount(), 512) << "four groups of 255 never pass the tables";

    // By time: the frame period of 600 rpm, 100 ms.
    frb->setplayByFrame(false);
    c.stepAt(frames[2].end());
    EXPECT_EQ(frb->framePeriod(), std::chrono::milliseconds(100));
}

// Hostile headers: BlockNum is never a row multiplier, a laser count whose
// group passes the 512 channels is refused by the scan, and a frame with
// more packets than the ring keeps its newest on rows within the store.
TEST(ObelStack, HeaderCountsNeverTakeTheStorePastItsRows)
{
    const QTemporaryDir dir;
    conformance::clearDataFolder();
    conformance::registerDefaultPlugin();
    const QString source = writeObel(dir, "src.pcap", {{"lasers", "255"}, {"all-parts", ""}, {"frames", "3"},
                                                       {"packets", "8"}});
    Datagrams d = conformance::readDatagrams(source);
    const auto times = conformance::recordTimesNs(source);
    const auto clean = conformance::independentFrames<ObelConformance>(d);
    ASSERT_EQ(clean.size(), 3u);
    for (auto& x : d)
        x[7] = 200; // BlockNum
    // One packet of frame 1 names group 3: 4 x 255 channels, past the tables.
    Datagrams hostile = d;
    hostile[clean[1].packets[3].datagram][12] = 3;
    const QString path = dir.filePath("hostile.pcap");
    rewrite(path, hostile, times);
    const auto frames = conformance::independentFrames<ObelConformance>(hostile);
    ASSERT_EQ(frames.size(), 3u) << "the refused packet starts no frame";
    ASSERT_EQ(frames[1].packets.size(), 7u);

    conformance::OpenedCapture<ObelConformance> c(path);
    ASSERT_TRUE(c.clip);
    c.stepAt(inside(frames, 1));
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_EQ(frb->pointsPerPacket(), 3 * 255) << "BlockNum 200 read as one block";
    EXPECT_EQ(long(c.drawn().size()), frames[1].points());

    // 5,000 packets of 96 lasers in one frame: the ring keeps the newest 4,096.
    const QString big = writeObel(dir, "big.pcap", {{"frames", "3"}, {"packets", "5000"}});
    const auto bigFrames = conformance::independentFrames<ObelConformance>(conformance::readDatagrams(big));
    ASSERT_EQ(bigFrames.size(), 3u);
    conformance::OpenedCapture<ObelConformance> b(big);
    ASSERT_TRUE(b.clip);
    b.stepAt(inside(bigFrames, 1));
    long newest = 0;
    for (std::size_t k = 5000 - ObelTraits::kPacketBatch; k < 5000; ++k)
        newest += bigFrames[1].packets[k].points;
    ASSERT_GT(newest, 0);
    EXPECT_EQ(long(b.drawn().size()), newest);
}

TEST(ObelRun, TheFramePeriodFollowsTheMotorSpeedAndTheEchoFilterPicksAReturn)
{
    conformance::clearDataFolder();
    const struct {
        std::uint16_t rpm;
        std::chrono::milliseconds period;
    } speeds[] = {{0, std::chrono::milliseconds(600)}, {99, std::chrono::milliseconds(600)},
                  {600, std::chrono::milliseconds(100)}, {1200, std::chrono::milliseconds(50)}};
    for (const auto& s : speeds) {
        conformance::ParserBatches<ObelTraits> run;
        run.run({packet(8, 0, 500, s.rpm)}, 8, 3, zelto::toTime(1614834367.0));
        EXPECT_EQ(run.frb()->framePeriod(), s.period) << s.rpm << " rpm";
    }

    conformance::ParserBatches<ObelTraits> run;
    const Datagrams batch = {packet(16, 0, 500, 600), packet(16, 1, 700, 600)};
    run.run(batch, 16, 3, zelto::toTime(1614834367.0));
    EXPECT_EQ(run.drawn().size(), 2u * 16 * 3);
    for (int echo = 1; echo <= 3; ++echo) {
        SCOPED_TRACE(echo);
        run.frb()->echoModel()->setEchoDisplayMode(echo);
        run.run(batch, 16, 3, zelto::toTime(1614834368.0));
        const auto drawn = run.drawn();
        EXPECT_EQ(drawn.size(), 2u * 16);
        // Each laser's kept return is the chosen one: its slot in the
        // laser view, the others hidden.
        const auto view = run.laserView();
        ASSERT_EQ(view.size(), 16u * 3);
        for (unsigned i = 0; i < 16; ++i)
            for (unsigned j = 0; j < 3; ++j)
                EXPECT_EQ(view[3 * i + j].i >= 0, int(j) + 1 == echo) << i << "," << j;
    }
}

TEST(ObelViews, ChannelListStatusLineAndMonitorRows)
{
    conformance::clearDataFolder();
    conformance::ParserBatches<ObelTraits> run;
    auto* frb = run.frb();
    EXPECT_EQ(frb->channelModel()->rowCount(), 4 * 96);
    EXPECT_EQ(frb->colorMode(), 5);
    EXPECT_EQ(frb->colorModeSplitWindow(), 6);
    run.run({packet(40, 0, 500, 1200)}, 40, 3, zelto::toTime(1614834367.0));
    QCoreApplication::processEvents(); // the row count changes on this thread
    EXPECT_EQ(frb->channelModel()->rowCount(), 160);
    EXPECT_TRUE(frb->status().startsWith("Motor Speed: 1200\t\tReturn Mode: ")) << frb->status().toStdString();
    EXPECT_TRUE(frb->status().endsWith("\t"));
    frb->setStatusEnabled(false);
    EXPECT_EQ(frb->status(), QString());
    frb->setStatusEnabled(true);

    // Hiding channel index 41 (laser 1 of group 1) hides it in group 1 only.
    frb->setDisplayedFlag(41, false, true);
    EXPECT_FALSE(frb->channelModel()->data(frb->channelModel()->index(41, 0)).toBool());
    run.run({packet(40, 0, 500, 600), packet(40, 1, 500, 600)}, 40, 3, zelto::toTime(1614834368.0));
    EXPECT_EQ(run.drawn().size(), 2u * 40 * 3 - 3);
    // Indexes past the tables change nothing.
    frb->setDisplayedFlag(512, false, true);
    frb->setDisplayedFlag(-1, false, true);

    // The three boards, numbered on across the lists.
    ObelStatus s;
    const auto chars = [](char low, char high) { return std::uint16_t(std::uint8_t(low) | std::uint8_t(high) << 8); };
    s.up.set(0, 300);
    s.up.set(28, chars('T', 'o'));
    s.up.set(29, chars('p', '_'));
    s.up.set(30, chars('S', 'W'));
    s.up.set(31, chars('1', '2'));
    s.up.set(68, 368);
    s.up.set(69, 369);
    s.down.set(14, 14);
    s.down.set(15, 15);
    s.error.set(0, 7);
    MonitorInfoDisplay rows[ObelTraits::kMonitorRows];
    const int n = fillObelMonitorRows(s, rows, ObelTraits::kMonitorRows);
    ASSERT_EQ(n, 7);
    const QString celsius = QString(QChar(0x2103));
    EXPECT_EQ(rows[0].name, "Temp_RFB_1(0.1" + celsius + ")");
    EXPECT_EQ(rows[0].value.toInt(), 300);
    EXPECT_EQ(rows[1].name, "Top_SW");
    EXPECT_EQ(rows[1].value.toString(), "Top_SW12");
    EXPECT_EQ(rows[2].name, "VREF_HIGH_TH_1V8(1V)");
    EXPECT_EQ(rows[3].name, "69") << "an id past the list shows its number";
    EXPECT_EQ(rows[4].name, "Humidity(0.1%RH)");
    EXPECT_EQ(rows[5].name, "Humidity_Temp(0.1" + celsius + ")");
    EXPECT_EQ(rows[6].name, "error_code_rate");
    EXPECT_EQ(rows[6].value.toInt(), 7);
    EXPECT_EQ(fillObelMonitorRows(s, rows, 2), 2) << "never past the rows given";
}

// An imported file's elevations place the points (the factors follow
// them); a refused file changes nothing.
TEST(ObelStack, ImportedCorrectionsMoveThePointsAndARefusedFileLeavesThem)
{
    const QTemporaryDir dir;
    conformance::clearDataFolder();
    conformance::ParserBatches<ObelTraits> run;
    auto* frb = run.frb();
    const QString good = dir.filePath("good.csv"), bad = dir.filePath("bad.csv");
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&f);
        out << "Channel,Elevation,Azimuth\n";
        for (int id = 1; id <= 512; ++id)
            out << id << ",10," << (id % 2 ? "0" : "90") << "\n";
        QFile b(bad);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly | QIODevice::Text));
        b.write("Channel,Elevation,Azimuth\n");
    }
    ASSERT_TRUE(frb->importCorrectionsFile(good));
    EXPECT_FALSE(frb->importCorrectionsFile(bad)) << "a header alone is no calibration";
    run.run({packet(4, 0, 1000, 600)}, 4, 3, zelto::toTime(1614834367.0));
    const auto view = run.laserView();
    ASSERT_EQ(view.size(), 12u);
    const double rad = 3.141592653589793 / 180.0;
    for (unsigned i = 0; i < 4; ++i) {
        const PointXYZI& p = view[3 * i];
        EXPECT_NEAR(p.z, 4.0 * std::sin(10 * rad), 1e-4);
        const double azimuth = i % 2 ? 90 : 0; // channel index i is id i + 1
        EXPECT_NEAR(p.x, 4.0 * std::cos(10 * rad) * std::sin(azimuth * rad), 1e-4);
        EXPECT_NEAR(p.y, 4.0 * std::cos(10 * rad) * std::cos(azimuth * rad), 1e-4);
    }
}

namespace {

// Hands the loader a source and feeds it from the calling thread as the
// program's source thread does.
class Feeder {
public:
    explicit Feeder(DefaultObelPcapNetLoader& loader) : loader_(loader), source_(new NetSource)
    {
        source_->playing = makeSharedFlag(false);
        source_->udpPort = 2368;
        QSharedPointer<NetSource> handed = source_;
        loader_.swapNetSource(handed);
    }
    NetSource& source() { return *source_; }
    void feed(const conformance::Datagram& d)
    {
        std::memcpy(source_->packet.data(), d.data(), d.size());
        source_->packetLength = int(d.size());
        loader_();
    }

private:
    DefaultObelPcapNetLoader& loader_;
    QSharedPointer<NetSource> source_;
};

template <class F>
bool waitFor(F&& condition)
{
    // Only a guard against a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// The receive thread checks and frames what the source thread queued; the
// queue's pushes are bounded once nothing takes from it, and destroying the
// loader joins its thread.
TEST(ObelStream, TheReceiveThreadFramesByGroupAndNoPushBlocksTheSourceThread)
{
    conformance::clearDataFolder();
    DefaultObelPcapParser parser(nullptr);
    auto loader = std::make_unique<DefaultObelPcapNetLoader>();
    loader->setFrameRenderBuffer(parser.frameRenderBuffer());
    // The source comes a while after the loader.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto feeder = std::make_unique<Feeder>(*loader);
    const std::uint8_t groups[] = {0, 0, 1, 1, 0};
    for (std::size_t k = 0; k < std::size(groups); ++k) {
        conformance::Datagram d = packet(255, groups[k], 500, 600);
        storeLE32(&d[20 + 11 * 255 + 19], std::uint32_t(1000 * k));
        feeder->feed(d);
    }
    auto* clip = loader->clip();
    ASSERT_TRUE(waitFor([&] { return clip->packetCount() == std::size(groups); }));
    EXPECT_EQ(clip->frameCount(), 3);
    EXPECT_FALSE(loader->receiveThreadFinished());

    // The stream stops: the thread ends, and datagrams still handed in are
    // dropped once the queue is full instead of blocking.
    feeder->source().running.store(false);
    ASSERT_TRUE(waitFor([&] { return loader->receiveThreadFinished(); }));
    const conformance::Datagram d = packet(96, 0, 500, 600);
    const std::size_t pushes = 12000;
    for (std::size_t k = 0; k < pushes; ++k)
        feeder->feed(d);
    const auto counts = loader->streamCounts();
    EXPECT_GT(counts.handOffDropped, 0u);
    EXPECT_LT(counts.handOffDropped, pushes);

    // A new source on the same loader starts a receive thread again.
    feeder = std::make_unique<Feeder>(*loader);
    EXPECT_FALSE(loader->receiveThreadFinished());
    loader.reset(); // joins with the source still running
    EXPECT_TRUE(feeder->source().running.load());
}

// The live frame rule: the reference starts at group 0, so groups 3, 3, 4
// give frames 1, 1, 2.
TEST(ObelDetector, AFrameStartsAtEveryChangeOfTheGroupByte)
{
    const std::uint8_t groups[] = {3, 3, 4, 0, 0, 1};
    ObelTraits::Detector detector;
    std::vector<std::uint64_t> got;
    for (std::uint8_t g : groups) {
        const conformance::Datagram d = packet(2, g, 500, 600);
        detector.feed(d.data(), std::uint32_t(d.size()), nullptr);
        got.push_back(detector.frame());
    }
    conformance::Datagram refused = packet(2, 7, 500, 600);
    refused[3] = 2;
    detector.feed(refused.data(), std::uint32_t(refused.size()), nullptr);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 1, 2, 3, 3, 4}));
    EXPECT_EQ(detector.frame(), 4u);
}
