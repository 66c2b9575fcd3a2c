// The LirvanSuvo stack: batches of point, status and short packets, the
// stream's checks and running time, a whole period at the head's top rate,
// calibration that moves (or never moves) points, and the monitor with its
// thermistor table.
#include "conformance_stacks.h"
#include "lirvanSuvo_adapter.h"
#include "libzelto/suvo/suvo_packets.h"

#include <default/default_lirvanSuvo_pcap_net_loader.h>
#include <default/default_lirvanSuvo_pcap_parser.h>
#include <default/default_lirvanSuvo_pcap_producer.h>
#include <default/family/monitor_rows.h>
#include <default/lirvanSuvo_tables.h>

#include <zelto/recognisers.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;
using namespace zelto::test::suvo;
using zelto::LirvanSuvo::kPointPacket;
using zelto::LirvanSuvo::kStatusPacket;

namespace {

// The loader test subtracts this from packet times, so that its expected values are plain
// microseconds after the start.
constexpr std::int64_t kT0us = kT0s * 1000000;

// 16 channels with returns; channel c has confidence c % 4.
std::vector<Channel> fullChannels()
{
    std::vector<Channel> channels;
    // Each confidence from 0 to 3 falls on four of the sixteen channels, so ten such packets give
    // 40 points of each.
    for (unsigned c = 0; c < 16; ++c)
        channels.push_back({std::uint16_t(1000 + 10 * c), std::uint8_t(c), std::uint8_t(c % 4)});
    return channels;
}

// The stack's parser on batches built by hand, each packet checked as a
// loader would.
class Batches : public conformance::ParserBatches<LirvanSuvoTraits> {
public:
    Batches()
    {
        // The tests count listed points through the spreadsheet's rows, so it is switched on and
        // set to display all before the first batch.
        frb()->setSpreadSheetEnabled(true);
        static_cast<SpreadSheetModel*>(frb()->spreadSheetModel())->setAllDisplayed(true);
    }
    // Checks every packet before any is parsed. A failed ASSERT returns from this method only: the
    // batch is then not run, but the calling test goes on.
    void run(const std::vector<std::vector<std::uint8_t>>& batch)
    {
        for (const auto& d : batch) {
            Time t{};
            ASSERT_EQ(LirvanSuvoModel::checkedTime(d.data(), std::uint32_t(d.size()), t), 0);
        }
        ParserBatches::run(batch, 16, 1, toTime(kT0s, 0));
    }
};

} // namespace

TEST(SuvoStack, PointPacketsDrawTheirSixteenChannelsAndStatusAndShortPacketsNothing)
{
    Batches b;
    auto* frb = b.frb();
    EXPECT_EQ(frb->status(), QString());
    const QStringList titles = frb->colorModeTitles();
    ASSERT_EQ(titles.size(), 11);
    EXPECT_EQ(titles.last(), "dirtyDegree");

    // Ten point packets and a status packet whose first value reads as a
    // small azimuth: only the 160 points draw.
    std::vector<std::vector<std::uint8_t>> batch;
    for (int k = 0; k < 10; ++k)
        batch.push_back(suvoPacket(kPointPacket, std::uint16_t(10 * k), 0, fullChannels()));
    // Copied before the status packet is appended, while back() is still the tenth point packet.
    const std::vector<std::uint8_t> pointsOfLast = batch.back();
    batch.push_back(suvoPacket(kStatusPacket, 0, 0));
    // Mode 10 is the last of the eleven titles checked above, and it colours by confidence.
    frb->setColorMode(10);
    b.run(batch);
    const auto drawn = b.drawn();
    ASSERT_EQ(drawn.size(), 160u);
    EXPECT_EQ(frb->spreadSheetModel()->rowCount(), 160) << "the status row lists no point";
    EXPECT_EQ(frb->laserCount(), 16);
    // Coloured by confidence: channel c at (c % 4) / 4.
    std::vector<int> byConfidence(4);
    for (const PointXYZIJ& v : drawn) {
        // The four colours are 0, 0.25, 0.5 and 0.75, so four times the value, rounded, gives the
        // confidence back. The next line then rejects a value that lies off these steps.
        const int q = int(std::lround(v.i * 4));
        ASSERT_TRUE(q >= 0 && q < 4 && std::abs(v.i - q / 4.0f) < 1e-6f) << v.i;
        ++byConfidence[std::size_t(q)];
    }
    EXPECT_EQ(byConfidence, std::vector<int>(4, 40));
    QCoreApplication::processEvents(); // the channel list is resized on the GUI thread
    EXPECT_EQ(frb->channelModel()->rowCount(), 16);

    // The newest packet was a status packet: the laser view keeps what it
    // had (nothing yet). A point packet then fills it; a batch that ends in
    // a short packet leaves it so.
    for (const PointXYZI& p : b.laserView())
        EXPECT_EQ(p.x * p.x + p.y * p.y + p.z * p.z, 0.0f);
    b.run({pointsOfLast});
    const std::vector<PointXYZI> filled = b.laserView();
    ASSERT_GE(filled.size(), 16u);
    EXPECT_GT(filled[0].x * filled[0].x + filled[0].y * filled[0].y, 0.0f);
    // The point packet here has azimuth 9000, while the view was filled at azimuth 90. Had it
    // refreshed the view, the sixteen points would lie elsewhere and the byte comparison would
    // fail.
    b.run({suvoPacket(kPointPacket, 9000, 0, fullChannels()), suvoPacket(kStatusPacket, 0, 0), shortPacket()});
    const std::vector<PointXYZI> kept = b.laserView();
    EXPECT_EQ(std::memcmp(kept.data(), filled.data(), 16 * sizeof(PointXYZI)), 0);

    // Rows reused by packets that write nothing draw nothing.
    b.run({shortPacket(), suvoPacket(kStatusPacket, 0, 0), suvoPacket(7, 100, 0, fullChannels())});
    // The packet of type 7 carries sixteen full channels, so an empty result shows that its type
    // keeps it from drawing, not a lack of data.
    EXPECT_TRUE(b.drawn().empty());
    EXPECT_EQ(frb->spreadSheetModel()->rowCount(), 0);
}

TEST(SuvoStack, TheReceiveThreadTimesShortPacketsByTheDatagramBeforeThem)
{
    DefaultLirvanSuvoPcapNetLoader loader;
    QSharedPointer<NetSource> source(new NetSource);
    source->playing = makeSharedFlag(false);
    source->udpPort = 2368;
    // The loader gets a second shared pointer to the same source, since the swap takes its
    // argument by reference. The test keeps its own pointer to write datagrams into the buffer the
    // loader reads.
    QSharedPointer<NetSource> handed = source;
    loader.swapNetSource(handed);
    // Plays one turn of the receive thread: puts the datagram and its length into the source, then
    // calls the loader once on this thread.
    const auto feed = [&](const std::vector<std::uint8_t>& d) {
        std::memcpy(source->packet.data(), d.data(), d.size());
        source->packetLength = int(d.size());
        loader();
    };
    // Its time of 900000 us is far from the others, so if this packet set the clock, the short
    // packet after it would show 900002.
    auto badDelimiter = suvoPacket(kPointPacket, 100, 900000);
    badDelimiter[0] = 0;
    const std::vector<std::vector<std::uint8_t>> sent = {
        suvoPacket(kPointPacket, 100, 100000, {}, 7), // any minor in a stream
        shortPacket(7),
        suvoPacket(kPointPacket, 36001, 200000),      // dropped, but it set the time
        shortPacket(),
        badDelimiter,                                  // dropped, time unchanged
        shortPacket(),
        suvoPacket(kStatusPacket, 36001, 300000),      // a status value, no azimuth
        suvoPacket(kPointPacket, 36000, 400000),
    };
    for (const auto& d : sent)
        feed(d);
    auto* clip = loader.clip();
    // The packets may reach the clip after the calls return, so the test polls for the six of the
    // eight that are kept. The deadline turns a lost packet into a failed comparison instead of an
    // endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clip->packetCount() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<std::pair<std::int64_t, std::uint32_t>> got; // us after kT0, length
    clip->iterate(clip->window(), [&](Time t, const std::uint8_t*, std::uint32_t length) {
        got.emplace_back(toUs(t.time_since_epoch()) - kT0us, length);
    });
    // A short packet takes the last known time plus 2 us. The dropped packet at 200000 still moves
    // the first one after it to 200002, and the next short packet, following a datagram that left
    // the time alone, gets 200004. The offsets therefore add up from one short packet to the next.
    // Azimuth 36000 itself is still accepted, 36001 is not.
    const std::vector<std::pair<std::int64_t, std::uint32_t>> expected = {
        {100000, 80}, {100002, 34}, {200002, 34}, {200004, 34}, {300000, 80}, {400000, 80},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(clip->frameCount(), 1) << "the status packet's 36001 is no wrap of the azimuth";
}

namespace {

// A capture at the head's top rate (600 rpm, 36,000 point packets a second)
// opened as the program does.
class SuvoCapture : public ::testing::Test {
protected:
    // The capture is written once and shared by the tests of this suite. The frame list is worked
    // out straight from the file's datagrams, not by the opened stack, so it can serve as the
    // expected result.
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        path_ = new QString(dir_->filePath("suvo600.pcap"));
        std::string message;
        ASSERT_TRUE(::nimbulo::capture::writeCapture("LirvanSuvo", path_->toStdString(), {{"rotations", "8"}},
                                                   &message))
            << message;
        frames_ = new std::vector<conformance::IndependentFrame>(
            conformance::independentFrames<LirvanSuvoConformance>(conformance::readDatagrams(*path_)));
    }
    // The folder object goes last, as its destructor removes the directory that holds the capture.
    static void TearDownTestSuite()
    {
        delete frames_;
        delete path_;
        delete dir_;
    }
    // Each test opens the shared file anew, so the modes and corrections it sets on the render
    // buffer are not carried over in that object.
    void SetUp() override
    {
        conformance::registerDefaultPlugin();
        c_ = std::make_unique<conformance::OpenedCapture<LirvanSuvoConformance>>(*path_);
        ASSERT_TRUE(c_->clip);
    }
    // The time halfway between the starts of frames k and k + 1. It reads the next frame, so with
    // eight frames k may be at most 6.
    Time inside(std::size_t k) const
    {
        const auto& f = *frames_;
        return f[k].begin() + (f[k + 1].begin() - f[k].begin()) / 2;
    }

    static QTemporaryDir* dir_;
    static QString* path_;
    static std::vector<conformance::IndependentFrame>* frames_;
    std::unique_ptr<conformance::OpenedCapture<LirvanSuvoConformance>> c_;
};

QTemporaryDir* SuvoCapture::dir_ = nullptr;
QString* SuvoCapture::path_ = nullptr;
std::vector<conformance::IndependentFrame>* SuvoCapture::frames_ = nullptr;

} // namespace

TEST_F(SuvoCapture, AFrameIsAWholeRotationAndTheTimeWindowAWholePeriod)
{
    const auto& frames = *frames_;
    ASSERT_EQ(frames.size(), 8u);
    c_->stepAt(inside(3));
    EXPECT_EQ(long(c_->drawn().size()), frames[3].points()) << "by frame";
    // A rotation at 600 rpm takes 100 ms and holds 3,600 point packets, so the bound asks for more
    // than 8 of the 16 channels on average.
    EXPECT_GT(frames[3].points(), 3600 * 8) << "most channels see the hall";

    // By time: every point of the 0.6 s before the cursor, some 21,600
    // point packets.
    auto* frb = c_->parser->frameRenderBuffer();
    frb->setplayByFrame(false);
    const Time cursor = inside(6);
    c_->stepAt(cursor);
    c_->stepAt(cursor);
    ASSERT_EQ(frb->framePeriod(), std::chrono::milliseconds(600));
    // The expected set is counted by hand over all frames, from 600,000 us before the cursor up to
    // and including the cursor itself.
    const std::int64_t from = toUs(cursor.time_since_epoch()) - 600000;
    long expected = 0, packets = 0;
    for (const auto& f : frames)
        for (const auto& p : f.packets)
            if (toUs(p.time.time_since_epoch()) >= from && p.time <= cursor) {
                expected += p.points;
                ++packets;
            }
    // 0.6 s at 36,000 point packets a second gives 21,600. The count also takes in packets without
    // points, which lifts it above that number.
    EXPECT_GT(packets, 21600);
    EXPECT_EQ(long(c_->drawn().size()), expected);
}

TEST_F(SuvoCapture, AStepOverShortPacketsAloneStillNamesTheTrackAndSetsTheCounts)
{
    // The generator sends a status and a short packet after every 100
    // point packets, the short one 2 us after the others.
    const auto& packets = frames_->at(2).packets;
    Time shortTime{};
    // Finds the first packet without points that does not open the frame. Time{} doubles as "not
    // found yet", so later matches leave the result alone, and the assertion below catches a frame
    // without one.
    for (const auto& p : packets)
        if (p.points == 0 && shortTime == Time{} && &p != &packets.front())
            shortTime = p.time + std::chrono::microseconds(2);
    ASSERT_NE(shortTime, Time{});
    auto* frb = c_->parser->frameRenderBuffer();
    frb->setplayByFrame(false);
    // Stops 1 us before the short packet, and the later step goes 1 us past it. The 2 us between
    // the two cursors hold the short packet and no point packet.
    c_->stepAt(shortTime - std::chrono::microseconds(1));
    auto* track = c_->producer->track();
    // The name and both counts are set to wrong values first, so the checks can pass only if the
    // next step writes them again.
    track->setLidarName(QStringLiteral("another"));
    frb->setLaserNum(0);
    frb->setBlockNum(0);
    c_->stepAt(shortTime + std::chrono::microseconds(1));
    EXPECT_EQ(track->lidarName(), "LirvanSuvo");
    EXPECT_EQ(frb->laserNum(), 16);
    EXPECT_EQ(frb->blockNum(), 1);
}

TEST_F(SuvoCapture, FiringTimesNeverMoveAPointAndTheOpticalCentreDoes)
{
    auto* frb = c_->parser->frameRenderBuffer();
    const Time cursor = inside(1);
    // Draws the same cursor again under the current settings. Since the position stays fixed, a
    // difference from the first result comes from the settings alone.
    const auto rerun = [&] {
        c_->stepAt(cursor);
        return conformance::drawnSet(frb->vertex());
    };
    const QByteArray plain = rerun();
    ASSERT_FALSE(plain.isEmpty());

    // At 600 rpm the head turns 3,600 degrees a second, so 10 us would shift an azimuth by 0.036
    // degrees. Applied firing times would therefore show in the exact comparison.
    QByteArray tenMicroseconds = "Channel,Firetime(us)\n";
    for (int c = 1; c <= 16; ++c)
        tenMicroseconds += QByteArray::number(c) + ",10\n";
    const QString file = dir_->filePath("firetimes.csv");
    ASSERT_TRUE(conformance::writeFile(file, tenMicroseconds));
    ASSERT_TRUE(frb->importFiretimesFile(file));
    // The four combinations of correction and direction must each match the first drawing. The
    // setter returns the state now in force, which is checked on the way.
    for (const bool on : {true, false})
        for (const bool direction : {true, false}) {
            EXPECT_EQ(frb->setFiretimeCorrectionState(on), on);
            frb->setDirection(direction);
            EXPECT_TRUE(rerun() == plain) << on << direction;
        }

    // The counterpart to the loop above: it proves that the comparison does notice moved points,
    // and switching the correction off must bring the first drawing back.
    frb->setDistanceCorrectionState(true);
    EXPECT_FALSE(rerun() == plain) << "the optical centre moves the points";
    frb->setDistanceCorrectionState(false);
    EXPECT_TRUE(rerun() == plain);
}

TEST(SuvoStack, StatusAndShortPacketsNeverCountAFrame)
{
    // A rotation and a half with a status packet (first value 0) and a short
    // packet after every point packet: one wrap, one new frame.
    LirvanSuvoTraits::Detector detector;
    const auto status = suvoPacket(kStatusPacket, 0, 0);
    const auto shortOne = shortPacket();
    for (int k = 0; k < 54; ++k) {
        // The azimuth climbs by 1000 from 0 to 35000 over the first 36 packets, falls back to 0 at
        // k = 36 and ends at 17000. If the status packet's 0 were taken for an azimuth, nearly
        // every turn of the loop would look like a wrap.
        const auto point = suvoPacket(kPointPacket, std::uint16_t((k * 1000) % 36000), 0);
        detector.feed(point.data(), 80, nullptr);
        detector.feed(status.data(), 80, nullptr);
        detector.feed(shortOne.data(), 34, nullptr);
    }
    EXPECT_EQ(detector.frame(), 1u);
}

TEST(SuvoStack, OnlyAnEightyBytePacketIsRecognisedOnItsOwn)
{
    LirvanModel model{};
    const auto point = suvoPacket(kPointPacket, 100, 0);
    const auto shortOne = shortPacket();
    EXPECT_TRUE(recognisePacket(point.data(), 80, 2368, model));
    EXPECT_EQ(model, LirvanModel::LirvanSuvo);
    ASSERT_TRUE(recognisePacket(shortOne.data(), 34, 2368, model)) << "it may join its port's stack";
    EXPECT_EQ(model, LirvanModel::LirvanSuvo);
    // Recognition alone does not open a stack: the 34-byte packet gets the model's name above but
    // is refused here, while the 80-byte one passes both.
    EXPECT_FALSE(LirvanSuvoTraits::startsStack(shortOne.data(), 34));
    EXPECT_TRUE(LirvanSuvoTraits::startsStack(point.data(), 80));
    const auto minor7 = suvoPacket(kPointPacket, 100, 0, {}, 7);
    // Another model may still accept these bytes, so the check only rules out the pair of success
    // and LirvanSuvo. A running stream, by contrast, takes any minor, as the receive test shows.
    EXPECT_FALSE(recognisePacket(minor7.data(), 80, 2368, model) && model == LirvanModel::LirvanSuvo);
}

// ---------------------------------------------------------------------------
// The monitor and its thermistor table

namespace {

LirvanSuvoThermistor exampleTable()
{
    // Four points with resistance falling as temperature rises: 200 at -40, 30 at 0, 10 at 25 and
    // 1 at 100. The monitor cases below interpolate between them.
    LirvanSuvoThermistor t;
    QString text = "No,T,R\n1,-40,200\n2,0,30\n3,25,10\n4,100,1\n";
    QTextStream in(&text);
    EXPECT_TRUE(readThermistorTable(in, t));
    return t;
}

// The rows shown for the given (id, raw) entries.
std::vector<MonitorInfoDisplay> monitorRows(const std::vector<std::pair<int, std::uint16_t>>& entries,
                                            const LirvanSuvoThermistor& table = {})
{
    LirvanEvroStatus::MonitorTable monitor;
    for (const auto& [id, raw] : entries)
        monitor.set(std::uint8_t(id), raw);
    std::vector<MonitorInfoDisplay> rows(256);
    // The array is cut to the returned count, so a test can tell a missing row from an empty one.
    rows.resize(std::size_t(fillSuvoMonitorRows(monitor, table, rows.data(), 0, 256)));
    return rows;
}

QString valueOf(int id, std::uint16_t raw, const LirvanSuvoThermistor& table = {})
{
    const auto rows = monitorRows({{id, raw}}, table);
    // If the id gives no row or several, the text names their number, so the failed comparison
    // explains itself and rows[0] is not read from an empty list.
    return rows.size() == 1 ? rows[0].value.toString() : QStringLiteral("<%1 rows>").arg(rows.size());
}

} // namespace

TEST(SuvoMonitor, RowsShowScaledNumbersVoltagesTemperaturesAndVersions)
{
    struct Case {
        int id;
        std::uint16_t raw;
        const char* shown;
    };
    // The thermistor values fit a resistance of 2.2 * raw / (4096 - raw) with linear interpolation
    // in the table. Raw 3690 gives about 20.0, halfway between 30 at 0 degrees and 10 at 25, hence
    // 12.51. Raw 4000 gives 91.7, between 200 and 30, hence -14.51. Raw 4090 gives about 1500,
    // past the table's end, and shows -40.00.
    const LirvanSuvoThermistor table = exampleTable();
    // Id 0 is shown in tenths, so 12345 becomes 1234.50. Id 7 follows a straight line from -66.00
    // at raw 0 to 3.28 at 4095, which puts 2048 near the middle at -31.35.
    for (const Case& c : {Case{0, 0, "0.00"}, Case{0, 12345, "1234.50"}, Case{7, 2048, "-31.35"},
                          Case{7, 0, "-66.00"}, Case{7, 4095, "3.28"}, Case{8, 2048, "90.00"}, Case{8, 3690, "12.51"},
                          Case{9, 4000, "-14.51"}, Case{9, 4090, "-40.00"}, Case{8, 100, "5.51"},
                          Case{8, 4096, "-40.00"}, Case{8, 5000, "-40.00"}}) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(valueOf(c.id, c.raw, table), c.shown);
    }
    EXPECT_EQ(valueOf(8, 2048), "-40.00") << "without a table";

    // A sensor that reports every named id: twelve numbers and four texts.
    std::vector<std::pair<int, std::uint16_t>> all;
    for (int id = 0; id <= 22; ++id)
        all.emplace_back(id, 0x3030);
    // The low byte comes first, so 0x4241 reads "AB" and ids 12 to 15 spell "ABCDEFGH". The
    // version row shows this reversed, while ids 19 and 20 keep their order as "ABCD".
    all[12].second = 0x4241, all[13].second = 0x4443, all[14].second = 0x4645, all[15].second = 0x4847;
    all[19].second = 0x4241, all[20].second = 0x4443;
    all.emplace_back(40, 7);
    const auto rows = monitorRows(all, table);
    // Twelve numbers, four texts and the row of id 40 make 17. Id 40 has no name, so its row is
    // titled with the id and shows the raw value.
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].name, "motor speed(rpm)");
    EXPECT_EQ(rows[2].name, QStringLiteral("T_BMB_IMU(1") + QChar(0x2103) + ")");
    EXPECT_EQ(rows[12].name, "MCU_VER");
    EXPECT_EQ(rows[12].value.toString(), "HGFEDCBA");
    EXPECT_EQ(rows[13].name, "FPGA_VER");
    EXPECT_EQ(rows[13].value.toString(), "000000");
    EXPECT_EQ(rows[14].value.toString(), "ABCD") << "FPGA_CFG_SHA is not reversed";
    EXPECT_EQ(rows[15].name, "DIST_UINT(mm)");
    EXPECT_EQ(rows[16].id, 40);
    EXPECT_EQ(rows[16].name, "40");
    EXPECT_EQ(rows[16].value.toUInt(), 7u);

    // Versions are reversed by character, also beyond ASCII.
    EXPECT_EQ(reverseQString(QStringLiteral("1.2\u00e9")), QStringLiteral("\u00e92.1"));
}

TEST(SuvoMonitor, TheThermistorFileIsTakenWholeOrNotAtAll)
{
    struct Case {
        const char* what;
        const char* body; // after the header line
        bool taken;
        const char* message;
    };
    // Tables beyond the reader's bounds: a line it does not read whole, more
    // lines than it reads.
    const std::string longLine = "1,-40,200\n3,25,10," + std::string(5000, 'x') + "\n";
    // Every line is a valid row numbered 0, which the reader skips in a short file, so only the
    // number of lines can cause the refusal.
    std::string manyLines;
    for (int k = 0; k < 70000; ++k)
        manyLines += "0,25,10\n";
    // The entries keep bare pointers into longLine and manyLines, so both strings must live as
    // long as this array. Several refused bodies begin with a good row, which would show up in the
    // table if rows were stored as they are read.
    const Case cases[] = {
        {"rows in any order, a blank line, row 0 skipped", "3,25,10\n  \n0,25,10\n1,-40,200\n", true, ""},
        {"a line beyond the bound", longLine.c_str(), false, "Invalid input file!\n"},
        {"lines beyond the bound", manyLines.c_str(), false, "Invalid input file!\n"},
        {"only a header", "", true, ""},
        {"row beyond the table", "1,-40,200\n501,25,10\n", false, "Invalid input file! -- idx error\n"},
        {"temperature not a number", "1,-40,200\n3,x,10\n", false, "Invalid input file!\n"},
        {"two fields", "1,-40,200\n3,25\n", false, "Invalid input file!\n"},
        {"row not a number", "a,25,10\n", false, "Invalid input file!\n"},
        {"infinite resistance", "3,25,inf\n", false, "Invalid input file!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a filled table, so that a refused file which cleared or partly overwrote it
        // would be noticed.
        LirvanSuvoThermistor table = exampleTable();
        const LirvanSuvoThermistor before = table;
        QString text = QStringLiteral("No,T,R\n") + c.body;
        QTextStream in(&text);
        // The capture has to start before the read and end after it, as the message is part of the
        // contract: empty when the file is taken, exact text when it is refused.
        testing::internal::CaptureStderr();
        EXPECT_EQ(readThermistorTable(in, table), c.taken);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (!c.taken) {
            EXPECT_TRUE(table.temperature == before.temperature && table.resistance == before.resistance)
                << "a refused file changes nothing";
        }
    }
    LirvanSuvoThermistor table;
    QString text = "No,T,R\n3,25,10\n1,-40,200\n";
    QTextStream in(&text);
    ASSERT_TRUE(readThermistorTable(in, table));
    // Row numbers count from 1, so row 1 lands in slot 0 and row 3 in slot 2, whatever their order
    // in the file. Row 2 was not given and its slot stays 0.
    EXPECT_EQ(table.temperature[0], -40.0f);
    EXPECT_EQ(table.resistance[2], 10.0f);
    EXPECT_EQ(table.resistance[1], 0.0f);

    DefaultLirvanSuvoPcapFrameRenderBuffer frb;
    EXPECT_FALSE(frb.importTMBFile(QStringLiteral("/nonexistent/rntc.csv")));
}

TEST(SuvoTables, ThePointTableShowsTwoDecimalAnglesAndMillimetres)
{
    LirvanSuvoPointInfo p;
    p.channel = 3;
    p.x = 1.23456f;
    p.azimuth = 12.3456f;
    p.azimuthCalib = 12.3456f;
    p.distance = 10.0f;
    const int rows[] = {0};
    const auto columns = LirvanSuvoTraits::pointColumns(&p, rows);
    ASSERT_EQ(columns.size(), 10);
    QStringList shown;
    for (const ColumnAttribute& c : columns)
        shown << c.value(0).toString();
    // Angles are rounded to two decimals, 12.3456 to 12.35, and lengths to three, 1.23456 to
    // 1.235. Fields left unset appear as zero in their column's own format: 0, 0.00 or 0.000.
    EXPECT_EQ(shown, QStringList({"3", "12.35", "10.000", "0", "12.35", "0.00", "0", "1.235", "0.000", "0.000"}));
}
