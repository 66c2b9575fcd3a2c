// The LirvanDask parser and views on batches built by hand: the channel
// list and monitor table follow the newest packet, the coordinate transform
// moves stored points but not the laser view, the status views, and the
// sensor retrievals a self-defined stream starts against a scripted sensor.
#include "conformance_stacks.h"
#include "dorvo_test_support.h"
#include "lirvanDask_adapter.h"
#include "libzelto/dask/dask_packets.h"

#include <default/default_lirvanDask_pcap_parser.h>

#include <Core/source.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace zelto::test::dask;

namespace {

// Builds datagrams by hand, decodes them in batches and compares the drawn points, channel list,
// monitor table and images with known values. The parser tests share a helper that derives the
// laser and block counts from the datagrams, runs the parser and then handles pending events, so
// that the channel model is current when checked. Several view tests call the row and image
// functions directly on tables they fill. Later tests bring in scripted sensors that answer the
// retrievers, written captures played through the real routing, and a loader fed one datagram at a
// time.
const Time kDaskStackT0 = Time(std::chrono::seconds(1614834367));

// Two blocks of units whose first value rises with k, so that slots can be told apart. Azimuths
// count hundredths of a degree: the default 9000 is 90 degrees, with the second block 0.2 degrees
// on. The sum is not wrapped at the full turn: 35990 gives 36010 for the second block.
std::vector<std::uint8_t> packet(std::uint8_t minor, std::uint8_t lasers, std::uint8_t flags, std::uint16_t azimuth = 9000,
                                 std::uint8_t returnMode = 0x37)
{
    DaskPacket d = layout(minor, lasers, 2, flags);
    d.returnMode = returnMode;
    d.azimuths = {azimuth, std::uint16_t(azimuth + 20)};
    for (unsigned k = 0; k < 2u * lasers; ++k)
        d.units.push_back({std::uint16_t(1000 + 7 * k), std::uint8_t(10 + k), std::uint8_t(k % 3)});
    return d.bytes();
}

// Wraps the shared batch runner with counts taken from the datagrams themselves. run needs at
// least one datagram, since it reads the last one's laser count.
class Batches : public conformance::ParserBatches<LirvanDaskTraits> {
public:
    // The counts the producer would set from the batch.
    void run(const std::vector<std::vector<std::uint8_t>>& batch)
    {
        unsigned lasers = 0, blocks = 0;
        for (const auto& d : batch) {
            EXPECT_EQ(LirvanDask::check(d.data(), std::uint32_t(d.size())), 0);
            LirvanDaskPacketUnion p;
            p.assign(kDaskStackT0, 0, d.data(), std::uint32_t(d.size()));
            lasers = std::max(lasers, LirvanDaskTraits::laserCount(p));
            blocks = std::max(blocks, unsigned(d[7]));
        }
        // Byte 6 is the packet's own laser count, while laserCount can be larger. For one minor 50
        // packet of 64 lasers and 2 blocks, widest and lasers are both 128, so the rounded-up
        // quotient passes 1 block of 128 rather than 2.
        const unsigned widest = unsigned(batch.back()[6]) * blocks;
        ParserBatches::run(batch, lasers, std::min(blocks, (widest + lasers - 1) / lasers), kDaskStackT0);
        QCoreApplication::processEvents(); // the channel list changes on this thread
    }
    int channelRows() { return frb()->channelModel_ptr()->rowCount(); }
};

// An index past the end of the list starts over at its first channel, and the second index is
// ignored, so a short list can fill a larger laser count. The list must not be empty, as its size
// is the divisor.
QByteArray channelConfig(int lasers, int loops, const std::vector<int>& channels)
{
    return conformance::daskChannelConfig(lasers, loops, [&](int j, int) { return channels[std::size_t(j) % channels.size()]; },
                                          "c0ffee");
}

} // namespace

TEST(DaskParser, TheChannelListAndMonitorTableFollowTheNewestPacket)
{
    Batches b;
    auto* frb = b.frb();
    EXPECT_EQ(frb->monitorTable(), 1) << "the customer table until a packet tells";
    b.run({packet(1, 64, 0x01)});
    EXPECT_EQ(b.channelRows(), 64);
    EXPECT_EQ(frb->monitorTable(), 0);
    EXPECT_EQ(frb->laserNum(), 64);

    // A minor 50 packet of 64 lasers describes the 128-laser head.
    b.run({packet(50, 64, 0x15)});
    EXPECT_EQ(frb->laserNum(), 128);
    EXPECT_EQ(b.channelRows(), 128);
    EXPECT_EQ(frb->monitorTable(), 1);
    EXPECT_EQ(b.drawn().size(), 128u) << "each of the packet's 64 x 2 slots";

    // Generation 3.2 leaves the table; a batch mixing generations decodes
    // each packet with its own decoder, the status from the newest alone.
    b.run({packet(1, 64, 0x01), packet(2, 64, 0x15, 9000, 0x3B)});
    // The first packet alone would choose table 0, as the opening batch did; the table stays 1
    // because the last packet of the batch decides. Both packets are still drawn: 2 x 64 x 2 slots
    // make 256.
    EXPECT_EQ(frb->monitorTable(), 1);
    EXPECT_EQ(b.drawn().size(), 256u);
    EXPECT_EQ(frb->status_.returnMode, 0x3B);
    EXPECT_TRUE(frb->status().contains(QStringLiteral("Return Mode: first & last")));
    EXPECT_EQ(frb->packetGeneration(), 2);
}

TEST(DaskParser, ASelfDefinedStreamListsTheConfiguredChannels)
{
    Batches b;
    auto* frb = b.frb();
    // Multiples of 3, from 3 to 120, so that a row's channel differs from its position: row 1
    // holds channel 6 with the map and channel 2 without it.
    std::vector<int> forty;
    for (int c = 1; c <= 40; ++c)
        forty.push_back(3 * c);
    QString text = QString::fromLatin1(channelConfig(128, 2, forty));
    QTextStream in(&text);
    ASSERT_TRUE(frb->importChannelConfigFile(in));

    QSignalSpy changed(frb, &PcapFrameRenderBufferBase::channelModelChanged);
    // 0x55 and the 0x15 used below differ in the bit 0x40, which marks the stream as self-defined.
    b.run({packet(2, 128, 0x55)});
    EXPECT_TRUE(frb->selfDefine());
    EXPECT_EQ(b.channelRows(), 40);
    EXPECT_GE(changed.count(), 1);
    QAbstractTableModel* model = frb->channelModel_ptr();
    EXPECT_EQ(model->data(model->index(1, 1), 0).toInt(), 6) << "the map's channel, not the row";

    // Cleared so that the count below covers the way back alone. The model pointer is kept from
    // before, so the list has to change inside the same model object.
    changed.clear();
    b.run({packet(2, 128, 0x15)});
    EXPECT_FALSE(frb->selfDefine());
    EXPECT_EQ(b.channelRows(), 128);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model->data(model->index(1, 1), 0).toInt(), 2);
}

TEST(DaskParser, TheTransformMovesStoredPointsButNotTheLaserView)
{
    Batches b;
    auto* frb = b.frb();
    const auto batch = std::vector<std::vector<std::uint8_t>>{packet(2, 16, 0x15)};
    b.run(batch);
    const auto drawn = b.drawn();
    const auto view = b.laserView();
    ASSERT_EQ(drawn.size(), 32u);

    QString text = QStringLiteral("1 0 0 1\n");
    QTextStream in(&text);
    ASSERT_TRUE(frb->importCoordinateTransformFile(in));
    b.run(batch);
    const auto moved = b.drawn();
    ASSERT_EQ(moved.size(), drawn.size());
    for (std::size_t k = 0; k < moved.size(); ++k) {
        EXPECT_NEAR(moved[k].x, drawn[k].x + 1.0f, 1e-4);
        EXPECT_EQ(moved[k].y, drawn[k].y);
    }
    const auto unmoved = b.laserView();
    ASSERT_EQ(unmoved.size(), view.size());
    for (std::size_t k = 0; k < view.size(); ++k)
        EXPECT_NEAR(unmoved[k].x, view[k].x, 1e-4);
    // The stored records are the moved ones.
    const QByteArray vertices = frb->vertex();
    const auto* v = reinterpret_cast<const PointXYZIJ*>(vertices.constData());
    const auto* points = frb->pointRing().data2();
    using Storage = PointStorage<LirvanDaskTraits>;
    int stored = 0;
    // The two arrays run in parallel, and a slot with a negative i holds no point to compare.
    // stored counts the filled slots, so it can index moved, which has no gaps.
    for (int k = 0; k < vertices.size() / int(sizeof(PointXYZIJ)); ++k)
        if (v[k].i >= 0) {
            EXPECT_EQ(Storage::load(points[k], v[k]).x, moved[std::size_t(stored)].x);
            ++stored;
        }
    EXPECT_EQ(stored, 32);
}

TEST(DaskViews, MonitorTablesShowRawScaledTextAndCounterRows)
{
    EXPECT_EQ(daskUpBoardInfoList(0).size(), 57);
    EXPECT_EQ(daskUpBoardInfoList(1).size(), 24);
    EXPECT_EQ(daskUpBoardInfoList(0)[0].name, QString::fromUtf8("Temp_RFB_1(0.1\u2103)"));

    MonitorInfoDisplay rows[768];
    LirvanEvroStatus::MonitorTable values;
    values.set(0, std::uint16_t(-50));
    // Ids 28 to 31 carry two characters each, the low byte first, and join into one row under the
    // last id, 31. With ids 0 and 200 that makes three rows. Id 200 lies beyond the table's 57
    // entries, so its number is its name and its value stays unsigned.
    values.set(28, 'T' | ('o' << 8));
    values.set(29, 'p' | ('_' << 8));
    values.set(30, 'A' | ('B' << 8));
    values.set(31, 'C' | ('D' << 8));
    values.set(200, 65535);
    int n = fillDaskMonitorRows(values, 0, rows, 768);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(rows[0].value.toInt(), -50);
    EXPECT_EQ(rows[1].id, 31);
    EXPECT_EQ(rows[1].name, "Top_SW");
    EXPECT_EQ(rows[1].value.toString(), "Top_ABCD");
    EXPECT_EQ(rows[2].name, "200");
    EXPECT_EQ(rows[2].value.toInt(), 65535);

    LirvanEvroStatus::MonitorTable scaled;
    scaled.set(0, std::uint16_t(-500));
    // Three 16-bit words make one counter, the lowest first: 1 + (2 << 16) + (3 << 32).
    scaled.set(18, 0x0001);
    scaled.set(19, 0x0002);
    scaled.set(20, 0x0003);
    n = fillDaskMonitorRows(scaled, 1, rows, 768);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rows[0].value.toString(), "-5.00");
    EXPECT_EQ(rows[1].name, "CRC_Error_COUNT");
    EXPECT_EQ(rows[1].value.toULongLong(), 0x0003'0002'0001ull);
    // A high word whose low and middle words are missing: its share alone.
    LirvanEvroStatus::MonitorTable high;
    high.set(23, 0x0004);
    ASSERT_EQ(fillDaskMonitorRows(high, 1, rows, 768), 1);
    EXPECT_EQ(rows[0].name, "TOTAL_PKT_COUNT");
    EXPECT_EQ(rows[0].value.toULongLong(), 0x0004'0000'0000ull);

    // Every value valid: the table's shown rows, then each id beyond it.
    LirvanEvroStatus::MonitorTable all;
    for (int i = 0; i < 256; ++i)
        all.set(std::size_t(i), std::uint16_t(i));
    // 57 entries less 12 without a row of their own, plus the 199 ids from 57 to 255, give 244
    // rows. In table 1 the 4 missing rows are the low and middle words of the two counters, which
    // leaves 20 + 232 = 252.
    EXPECT_EQ(fillDaskMonitorRows(all, 0, rows, 768), 57 - 12 + 199);
    EXPECT_EQ(fillDaskMonitorRows(all, 1, rows, 768), 24 - 4 + 232);
    EXPECT_EQ(fillDaskMonitorRows(all, 1, rows, 10), 10) << "never past the rows it is given";
}

TEST(DaskViews, FaultRowsListDistinctValuesAndStopAtTheirCapacity)
{
    MonitorInfoDisplay rows[768];
    LirvanDaskStatus status;
    EXPECT_EQ(fillDaskFaultRows(status, rows, 768), 0);

    // 18 appears twice and 3 comes after it, so the rows show that codes are listed once and in
    // rising order. The two equal lidar states give one row ahead of them, 3 in total.
    status.faults[LirvanDaskStatus::kFaultCode][0] = 18;
    status.faults[LirvanDaskStatus::kFaultCode][1] = 3;
    status.faults[LirvanDaskStatus::kFaultCode][2] = 18;
    status.faults[LirvanDaskStatus::kLidarState][0] = 2;
    status.faults[LirvanDaskStatus::kLidarState][1] = 2;
    status.faults[LirvanDaskStatus::kSafetyLowNibble][0] = 9; // not shown
    ASSERT_EQ(fillDaskFaultRows(status, rows, 768), 3);
    EXPECT_EQ(rows[0].name, "Lidar State");
    EXPECT_EQ(rows[0].value.toInt(), 2);
    EXPECT_EQ(rows[1].name, "Fault Code 1");
    EXPECT_EQ(rows[1].value.toString(), "0x0003");
    EXPECT_EQ(rows[2].name, "Fault Code 2");
    EXPECT_EQ(rows[2].value.toString(), "0x0012");

    for (int i = 0; i < 4096; ++i)
        status.faults[LirvanDaskStatus::kFaultCode][std::size_t(i)] = i;
    EXPECT_EQ(fillDaskFaultRows(status, rows, 768), 768);
}

TEST(DaskViews, TheBackgroundLightImageHoldsEachLaserAtItsElevation)
{
    // A column spans 0.6 degrees: 359.9 / 0.6 = 599.8 gives 599, and -0.3 wraps to 359.7, also
    // 599. NaN has no column of its own and lands in 0.
    EXPECT_EQ(backgroundLightColumn(359.9f), 599);
    EXPECT_EQ(backgroundLightColumn(0.59f), 0);
    EXPECT_EQ(backgroundLightColumn(-0.3f), 599) << "wrapped";
    EXPECT_EQ(backgroundLightColumn(1e9f), backgroundLightColumn(std::fmod(1e9f, 360.0f)));
    EXPECT_EQ(backgroundLightColumn(NAN), 0);

    static BackgroundLightTable table{};
    std::vector<std::uint8_t> image(kBackgroundLightBytes, 7);
    std::array<float, 128> elevation{};
    drawBackgroundLight(table, elevation.data(), 128, image.data());
    // The image was filled with 7 to expose what is left unwritten: of each column's 205 bytes,
    // 200 become 0 and 5 keep their 7.
    EXPECT_EQ(std::count(image.begin(), image.begin() + 600 * 205, 0), 600 * 200)
        << "all dark: every written byte is 0";

    // Laser 0 at 0 degrees, laser 1 far beyond the image's elevations.
    elevation[1] = 85.0f;
    table[599][0] = 200;
    table[10][1] = 100;
    drawBackgroundLight(table, elevation.data(), 2, image.data());
    // Brightness is scaled to the largest cell: 200 becomes 255 and 100 becomes 127. Elevation 0
    // lies at byte 99 of its column, while 85 degrees is beyond the range and goes to byte 0.
    EXPECT_EQ(image[599 * 205 + 199 - 100], 255);
    EXPECT_EQ(image[10 * 205 + 0], 127) << "clamped to the image's edge";

    Batches b;
    EXPECT_EQ(b.frb()->backgroundLight().size(), 124025);
    b.run({packet(2, 16, 0x15, 35990)});
    const QByteArray light = b.frb()->backgroundLight();
    ASSERT_EQ(light.size(), 124025);
    EXPECT_GT(std::count_if(light.begin(), light.end(), [](char c) { return c != 0; }), 0);
}

TEST(DaskViews, TheBackgroundLightLightsThePacketsAzimuthsOnly)
{
    // Columns of 0.6 degrees: packets at 90 and 270 degrees light the image
    // around columns 150 and 450 (the lasers' azimuth offsets apart) and
    // nowhere else.
    Batches b;
    b.run({packet(2, 16, 0x15, 9000), packet(2, 16, 0x15, 27000)});
    const QByteArray light = b.frb()->backgroundLight();
    ASSERT_EQ(light.size(), kBackgroundLightBytes);
    std::vector<int> lit;
    for (int c = 0; c < kBackgroundLightColumns; ++c)
        if (std::any_of(light.begin() + c * kBackgroundLightHeight, light.begin() + (c + 1) * kBackgroundLightHeight,
                        [](char v) { return v != 0; }))
            lit.push_back(c);
    ASSERT_FALSE(lit.empty());
    // 20 columns are 12 degrees, the room left for the azimuth offsets. This loop would also pass
    // if the first packet alone were lit, so the check after it asks for a column past 300.
    for (int c : lit)
        EXPECT_TRUE(std::abs(c - 150) <= 20 || std::abs(c - 450) <= 20) << "column " << c;
    EXPECT_TRUE(std::any_of(lit.begin(), lit.end(), [](int c) { return c > 300; })) << "the second packet's";
}

TEST(DaskRetrievers, ASelfDefinedStreamRetrievesEachTableOnceAndItsDataMovesThePoints)
{
    using namespace dorvotest;
    ScopedWaits waits{testWaits()};
    std::vector<int> reversed;
    for (int c = 16; c >= 1; --c)
        reversed.push_back(c);
    QByteArray times = "EEFF,1,0\nHorizontal Resolution Mode,0,LoopNum,1\nLoop1,FireTime1\n";
    for (int i = 1; i <= 128; ++i)
        times += QByteArray::number(i) + ",2.5\n";
    // One scripted reply per sensor, each on a port of its own, so the two retrievers need
    // separate sources. Sensors and sources are declared before the batches and so outlive the
    // retrievers that are given pointers to them.
    FakeSensor configSensor({{Step::send(frame(0xA8, channelConfig(16, 1, reversed)))}});
    FakeSensor timesSensor({{Step::send(frame(0xA9, times + "t"))}});
    NetSource configSource, timesSource;
    configSource.sensorAddress = timesSource.sensorAddress = QStringLiteral("127.0.0.1");
    configSource.dorvoPort = configSensor.port();
    timesSource.dorvoPort = timesSensor.port();

    Batches b;
    auto* frb = b.frb();
    frb->channelConfigRetriever()->setNetSource(&configSource);
    frb->fireTimesRetriever()->setNetSource(&timesSource);
    const auto selfDefined = packet(2, 16, 0x55);
    b.run({selfDefined});
    const QByteArray before = conformance::drawnSet(frb->vertex());

    // The receive thread's step for every self-defined datagram, one a
    // millisecond.
    std::thread receive([&] {
        // 200 calls must lead to one connection per sensor, so a retrieval under way or finished
        // has to hold back the next.
        for (int k = 0; k < 200; ++k) {
            LirvanDaskTraits::onStreamPacket(frb, selfDefined.data(), std::uint32_t(selfDefined.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    receive.join();
    ASSERT_TRUE(configSensor.waitServed(1, 10000));
    ASSERT_TRUE(timesSensor.waitServed(1, 10000));
    QThreadPool::globalInstance()->waitForDone(10000);
    QElapsedTimer timer;
    timer.start();
    // An idle pool does not yet mean an updated calibration, so the loop handles this thread's
    // events until both tables show, or fails after 30 seconds.
    while (frb->calibration.firetimes.loopNum != 1 || frb->calibration.corrections.channelConfigFlag != 1) {
        ASSERT_LT(timer.elapsed(), 30000);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(configSensor.connections(), 1);
    EXPECT_EQ(timesSensor.connections(), 1);
    EXPECT_EQ(frb->calibration.firetimes.firetime[0][5], 2.5f);
    EXPECT_EQ(frb->calibration.corrections.channelMap.size(), 16u);

    // The datagram is the one decoded for before, so a difference in the points comes from the
    // retrieved tables.
    b.run({selfDefined});
    EXPECT_NE(conformance::drawnSet(frb->vertex()), before) << "each laser fires as the sensor's table says";
}

// Generation 3.2 with its optional parts (the sequence number, confidence
// and weight, all of them), single and dual return, in the real routing:
// the stack of its port takes the capture, names the track and plays each
// frame whole. The conformance suite plays the 0x55 layout.
TEST(DaskStack, FlagCombinationsOfGeneration32PlayFrameByFrame)
{
    using Model = LirvanDaskConformance<2>;
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    const struct {
        const char* flags;
        bool dual;
        unsigned size;
    } layouts[] = {{"0x01", false, 822}, {"0x10", false, 1074}, {"0x30", true, 1330}, {"0x7F", true, 0}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.flags);
        const QString path = dir.filePath(QStringLiteral("dask_%1.pcap").arg(QLatin1String(l.flags)));
        // At the top speed a rotation is half the datagrams to decode.
        ::nimbulo::capture::CaptureOptions options = {
            {"minor", "2"}, {"flags", l.flags}, {"rotations", "2"}, {"rpm", "1200"}};
        // The options are built anew for each layout, so dual does not carry over to the next.
        if (l.dual)
            options["dual"] = "";
        std::string message;
        ASSERT_TRUE(::nimbulo::capture::writeCapture("LirvanDask", path.toStdString(), options, &message)) << message;
        const std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(path);
        ASSERT_FALSE(datagrams.empty());
        if (l.size) {
            EXPECT_EQ(datagrams.front().size(), l.size);
        }
        const auto frames = conformance::independentFrames<Model>(datagrams);
        ASSERT_EQ(frames.size(), 2u);

        conformance::OpenedCapture<Model> c(path);
        ASSERT_TRUE(c.clip);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // The step goes to the middle of the frame, away from the edges it shares with its
            // neighbours. A frame lasts until the next begins; the last one uses its own end.
            const Time a = frames[k].begin();
            const Time b = k + 1 < frames.size() ? frames[k + 1].begin() : frames[k].end();
            c.stepAt(a + (b - a) / 2);
            EXPECT_EQ(long(c.drawn().size()), frames[k].points()) << k;
        }
        EXPECT_EQ(c.producer->track()->lidarName(), "DaskCyroR5");
    }
}

// The receive thread keeps each datagram as the render buffer plays at that
// moment: by frame, then by time after the switch (which restarts the clip),
// with frame counters that never wrap.
TEST(DaskStreamLoader, ThePlayByFrameSwitchChoosesHowEachDatagramIsKept)
{
    // The loader is given a pointer to the render buffer, so the buffer is declared first and
    // destroyed last.
    DefaultLirvanDaskPcapFrameRenderBuffer frb;
    DefaultLirvanDaskPcapNetLoader loader;
    loader.setFrameRenderBuffer(&frb);
    QSharedPointer<NetSource> source(new NetSource);
    source->playing = makeSharedFlag(false);
    source->udpPort = 2368;
    // A second handle goes into the swap, so source still names the test's NetSource afterwards,
    // whatever the call leaves in handed.
    QSharedPointer<NetSource> handed = source;
    loader.swapNetSource(handed);
    auto& clip = *loader.clip();
    std::uint32_t micros = 0;
    // Plays one receive: the bytes and their length go into the source's packet, then the loader
    // is called once. The sensor time rises by 500 microseconds a datagram.
    const auto feed = [&](std::uint16_t azimuth) {
        DaskPacket d = layout(2, 8, 2, 0x15);
        d.azimuths = {azimuth, std::uint16_t(azimuth + 20)};
        d.micros = (micros += 500);
        const auto bytes = d.bytes();
        std::memcpy(source->packet.data(), bytes.data(), bytes.size());
        source->packetLength = int(bytes.size());
        loader();
    };
    // Packets may reach the clip after loader() has returned, so the checks poll, for about 30
    // seconds at most.
    const auto waitFor = [](auto condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };

    // Three rotations, each of azimuths rising through the turn.
    for (int turn = 0; turn < 3; ++turn)
        for (std::uint16_t a = 100; a < 36000; a += 7000)
            feed(a);
    // Azimuths 100, 7100 and on to 35100 are six datagrams a turn, 18 in all. The fall from 35100
    // back to 100 opens the next frame, which gives 3.
    ASSERT_TRUE(waitFor([&] { return clip.packetCount() == 18u; })) << clip.packetCount();
    EXPECT_TRUE(clip.addedByFrame());
    EXPECT_EQ(clip.frameCount(), 3);

    frb.setPlayByFrame(false);
    feed(100);
    ASSERT_TRUE(waitFor([&] { return !clip.addedByFrame(); }));
    EXPECT_EQ(clip.packetCount(), 1u) << "the switch restarted the clip";
    EXPECT_EQ(clip.frameCount(), 3) << "by time the frame entries stay";
    source->running = false;
}

TEST(DaskParser, TheDistanceCorrectionTakesTheConstantsOfTheGenerationDecoded)
{
    Batches b;
    auto* frb = b.frb();
    frb->setDistanceCorrectionState(true);
    EXPECT_EQ(frb->calibration.distanceCorrection.opticalCenter, (std::array<double, 3>{-0.0072, 0.0298, 0.0}));
    EXPECT_FALSE(frb->property("distanceCorrectionState").toBool()) << "read back as false";
    b.run({packet(1, 32, 0x01)});
    frb->setDistanceCorrectionState(true);
    EXPECT_EQ(frb->packetGeneration(), 1);
    b.run({packet(2, 32, 0x15)});
    // The setter runs again after the batch, and the constants checked below are those in place
    // once generation 2 has been decoded.
    frb->setDistanceCorrectionState(true);
    EXPECT_EQ(frb->packetGeneration(), 2);
    EXPECT_EQ(frb->calibration.distanceCorrection.opticalCenter, (std::array<double, 3>{0.0072, 0.0354, 0.0}));
    // The property reads back false even after the correction is switched on, so the state is
    // checked on the calibration itself.
    EXPECT_TRUE(frb->calibration.distanceCorrection.enabled);
    b.run({packet(1, 32, 0x01)});
    EXPECT_EQ(frb->packetGeneration(), 2) << "never back to the first generation";
}
