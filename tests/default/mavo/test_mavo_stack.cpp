// The Mavo stack: captures of every minor on the stack of their port, the
// frame-id frames, the 125 ms window, a frame larger than the packet ring,
// the channel list's bounds, the monitor's rows and the corrections files
// that move the points.
#include "conformance_stacks.h"
#include "mavo_adapter.h"

#include <default/data_paths.h>
#include <default/default_mavo_pcap_file_loader.h>
#include <default/default_mavo_pcap_net_loader.h>
#include <default/default_mavo_pcap_parser.h>
#include <default/default_mavo_pcap_producer.h>
#include <default/mavo_calibration.h>

#include <capture/capture.h>
#include <Core/miscellany.h>
#include <zelto/capture_writer.h>
#include <zelto/endian.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstring>
#include <utility>
#include <string>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// The capture is made up by the writer from name and value options, so each test picks its own
// minor, frame count and layout. A failed write is reported with the writer's message but does not
// stop the caller: the path is returned either way, and the test then fails on what it reads from
// it.
QString writeMavo(const QTemporaryDir& dir, const QString& name, const ::nimbulo::capture::CaptureOptions& options)
{
    const QString path = dir.filePath(name);
    std::string message;
    EXPECT_TRUE(::nimbulo::capture::writeCapture("Mavo", path.toStdString(), options, &message)) << message;
    return path;
}

// Both ends of the window count, and a packet counts whole by its own time. Frame borders play no
// part, so a window may take the tail of one frame and the head of the next, which is what play by
// time is compared against.
long pointsBetween(const std::vector<conformance::IndependentFrame>& frames, Time from, Time to)
{
    long n = 0;
    for (const auto& f : frames)
        for (const auto& p : f.packets)
            if (p.time >= from && p.time <= to)
                n += p.points;
    return n;
}

// A stream stack's loader and clip fed by hand, the source thread's role
// (no render buffer: the recording and the log need none).
struct MavoStream {
    // net is a bare pointer that the tests use to fill in packets and flip flags. The local shared
    // pointer ends with this constructor, so net relies on the loader holding the source from the
    // swap onwards.
    MavoStream()
    {
        QSharedPointer<NetSource> source(new NetSource);
        net = source.data();
        net->playing = makeSharedFlag(false);
        net->udpPort = 2370;
        loader.swapNetSource(source);
    }
    // The destructor body runs before the members are destroyed, so the source is still held by
    // the loader here, and the running flag is already down when the loader itself goes.
    ~MavoStream() { net->running.store(false); }
    // The bytes and the length must be in the source before the loader is called, since one call
    // handles the one datagram lying there. The copy takes its size from the datagram, so the
    // datagram has to fit the source's packet buffer.
    void send(const conformance::Datagram& d)
    {
        std::memcpy(net->packet.data(), d.data(), d.size());
        net->packetLength = int(d.size());
        loader();
    }
    // Waits up to 30 seconds for the clip to reach exactly this count, looking once a millisecond.
    // The match is exact, so a clip that took one datagram too many runs into the timeout as well
    // and fails the test.
    bool holds(std::uint64_t packets)
    {
        QElapsedTimer timer;
        timer.start();
        while (loader.clip()->packetCount() != packets) {
            if (timer.elapsed() > 30000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    DefaultMavoPcapNetLoader loader;
    NetSource* net = nullptr;
};

// The UDP sequence field of minors 4 to 7.
void setSequence(conformance::Datagram& d, std::uint32_t sequence)
{
    // The field starts 22 bytes into the tail for minor 6 and 23 bytes for the others, four bytes,
    // low byte first. The tail's place is worked out from the datagram itself, whose byte 3 is the
    // minor. Call it for minors 4 to 7 alone; the sequence test leaves minor 3 as written.
    storeLE32(&d[Mavo::tailOffset(d.data()) + (d[3] == Mavo::kMinor6 ? 22 : 23)], sequence);
}

// Qt takes a plain function as its message handler, which can carry no state, so the list to fill
// is reached through this pointer. It points to a test's local list and must be null again before
// that list ends; null means nothing is kept.
QStringList* g_lossLines = nullptr;
// Keeps the debug messages that name the UDP sequence. While this handler is installed other Qt
// messages are dropped, as it passes nothing on to the handler before it.
void keepLossLine(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg && g_lossLines && text.contains(QLatin1String("current_udp_sequence")))
        g_lossLines->push_back(text);
}

} // namespace

// Fixture for the tests that touch files. Corrections imported by one test become the default that
// the next render buffer loads, and settings are read at construction, so the data folder is
// emptied both before and after each test, and each gets its own temporary folder for captures.
class MavoStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Emptied before the plugin is registered and before a test builds a render buffer, so
        // that no default corrections or settings from an earlier run are picked up.
        conformance::clearDataFolder();
        conformance::registerDefaultPlugin();
    }
    void TearDown() override { conformance::clearDataFolder(); }
    QTemporaryDir dir_;
};

// One capture holds the five minors one after another (a second apart), so
// one opened stack plays them all.
TEST_F(MavoStack, EveryMinorPlaysOnTheStackOfItsPortByFrameAndByTime)
{
    const char* const minors[] = {"3", "4", "5", "6", "7"};
    const QString path = dir_.filePath(QStringLiteral("minors.pcap"));
    {
        CaptureWriter w;
        ASSERT_GE(w.open(path.toStdString()), 0);
        int k = 0;
        for (const char* minor : minors) {
            // The start moves on by one second per minor: minor 3 begins at 1614834367 and minor 7
            // at 1614834371. The parts are therefore joined in time order, and a 125 ms window in
            // one minor cannot reach into another.
            const QString part = writeMavo(dir_, QStringLiteral("m%1.pcap").arg(minor),
                                           {{"minor", minor},
                                            {"frames", "4"},
                                            {"port", "2370"},
                                            {"start", std::to_string(1614834367 + k++)}});
            const auto datagrams = conformance::readDatagrams(part);
            const auto times = conformance::recordTimesNs(part);
            // Datagrams and record times are paired by index below, so the two lists have to be of
            // equal length.
            ASSERT_EQ(datagrams.size(), times.size());
            for (std::size_t d = 0; d < datagrams.size(); ++d)
                w.udp(times[d], 2370, datagrams[d]);
        }
        w.close();
    }
    const auto all = conformance::readDatagrams(path);
    const auto frames = conformance::independentFrames<MavoConformance>(all);
    // Four frames for each of five minors gives 20. The loop below relies on this to find a
    // minor's frames by index alone.
    ASSERT_EQ(frames.size(), 4 * std::size(minors));
    conformance::OpenedCapture<MavoConformance> c(path, 2370);
    ASSERT_TRUE(c.clip);
    auto* track = c.producer->track();
    EXPECT_EQ(track->lidarName(), "MavoD2") << "before any step";
    EXPECT_EQ(track->port(), 2370);
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_EQ(frb->source(), "Mavo.qml");

    for (std::size_t m = 0; m < std::size(minors); ++m) {
        SCOPED_TRACE(minors[m]);
        // Frames lie in the order the parts were joined: minor 5 is m = 2, so its frames are
        // numbers 8 to 11 and f[0] is number 8.
        const auto* f = &frames[4 * m];
        // Byte 3 of a datagram is its minor. Checking it here proves that the index arithmetic
        // landed on the minor named in the trace.
        ASSERT_EQ(all[f[0].packets.front().datagram][3], 3 + m);
        frb->setplayByFrame(true);
        // Half way between two frame starts is a time that belongs to frame 1 and to neither
        // neighbour, so play by frame has to draw frame 1 whole, including points later than the
        // cursor.
        const Time inside = f[1].begin() + (f[2].begin() - f[1].begin()) / 2;
        c.stepAt(inside);
        ASSERT_GT(f[1].points(), 0);
        EXPECT_EQ(long(c.drawn().size()), f[1].points()) << "by frame";

        // By time: the 125 ms before the cursor, whatever the frame period.
        frb->setplayByFrame(false);
        // The cursor is 50 ms into the last frame, so the window starts 75 ms before that frame
        // does. The expected count runs over the frames of the whole file, not just this minor's,
        // so points wrongly let in or left out would show.
        const Time cursor = f[3].begin() + std::chrono::milliseconds(50);
        c.stepAt(cursor);
        EXPECT_EQ(long(c.drawn().size()), pointsBetween(frames, cursor - std::chrono::milliseconds(125), cursor));
    }
}

TEST(MavoDetector, AFrameStartsWhereTheFrameIdChangesEvenWhenItWraps)
{
    const QTemporaryDir dir;
    const QString path = writeMavo(dir, "ids.pcap", {{"minor", "5"}, {"frames", "1"}, {"packets", "9"}});
    std::vector<conformance::Datagram> d = conformance::readDatagrams(path);
    ASSERT_EQ(d.size(), 9u);
    // The first id sets the reference and leaves the count at 0. After that a change adds one
    // whatever its size: 7 to 8 gives 1, 8 to 9 gives 2, the jump from 9 to 255 gives 3 and the
    // wrap from 255 to 0 gives 4.
    const std::uint8_t ids[] = {7, 7, 8, 8, 8, 9, 255, 0, 0};
    MavoTraits::Detector detector;
    std::vector<std::uint64_t> got;
    for (std::size_t k = 0; k < d.size(); ++k) {
        // The frame id is byte 9 of the tail. Reading it back through the format's own accessor on
        // the next line proves that the byte edited is the one the detector's format defines.
        d[k][std::size_t(Mavo::tailOffset(d[k].data())) + 9] = ids[k];
        ASSERT_EQ(Mavo::frameId(d[k].data()), ids[k]);
        detector.feed(d[k].data(), std::uint32_t(d[k].size()), nullptr);
        got.push_back(detector.frame());
    }
    // A refused datagram leaves the count and the reference alone.
    std::vector<std::uint8_t> bad = d[0];
    // This copy still carries frame id 7 while the last id fed was 0. Had the detector taken it,
    // the count would have gone to 5, so the 4 expected below shows that it was refused.
    bad[0] = 0;
    detector.feed(bad.data(), std::uint32_t(bad.size()), nullptr);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 0, 1, 1, 1, 2, 3, 4, 4}));
    EXPECT_EQ(detector.frame(), 4u);
}

TEST_F(MavoStack, AFrameLargerThanThePacketRingDrawsItsNewestPacketsOnRowsWithinTheStore)
{
    // 12,000 packets of 8 points in one frame: the ring keeps the newest
    // 10,000, renumbered from row 0, and every one of their points draws.
    const QString path = writeMavo(dir_, "big.pcap",
                                   {{"minor", "5"}, {"frames", "3"}, {"packets", "12000"}, {"channels", "8"},
                                    {"groups", "8"}, {"blocks", "1"}});
    const auto frames = conformance::independentFrames<MavoConformance>(conformance::readDatagrams(path));
    ASSERT_EQ(frames.size(), 3u);
    // The middle frame must really exceed the ring's 10,000 packets, or the test would prove
    // nothing about dropped ones.
    ASSERT_EQ(frames[1].packets.size(), 12000u);
    conformance::OpenedCapture<MavoConformance> c(path);
    ASSERT_TRUE(c.clip);
    c.stepAt(frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2);
    long newest = 0;
    // Of 12,000 packets the first 2,000 have left the ring, so the expected points are those of
    // packets 2000 to 11999.
    for (std::size_t k = 2000; k < 12000; ++k)
        newest += frames[1].packets[k].points;
    ASSERT_GT(newest, 0);
    EXPECT_EQ(long(c.drawn().size()), newest);
    auto* frb = c.parser->frameRenderBuffer();
    // The store has a fixed number of rows, each of a fixed number of points. Packets numbered by
    // their place in the frame instead of from row 0 would run past this bound.
    EXPECT_LE(std::int64_t(frb->primitiveCount()), std::int64_t(MavoTraits::kRows * MavoTraits::kRowPoints));
    EXPECT_EQ(c.producer->packetBuffer()->ring().size(), 0u) << "the parser drained the batch";
}

// The laser view is the newest packet whole: every block of it, not the
// first block's channels; the counts are the lengths handed over.
TEST_F(MavoStack, TheLaserViewHoldsEveryPointOfTheNewestPacket)
{
    const QString path = writeMavo(dir_, "laser.pcap",
                                   {{"minor", "5"}, {"frames", "3"}, {"channels", "32"}, {"groups", "8"},
                                    {"blocks", "8"}});
    const auto frames = conformance::independentFrames<MavoConformance>(conformance::readDatagrams(path));
    ASSERT_EQ(frames.size(), 3u);
    conformance::OpenedCapture<MavoConformance> c(path);
    ASSERT_TRUE(c.clip);
    c.stepAt(frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2);
    auto* frb = c.parser->frameRenderBuffer();
    // A packet of 32 channels by 8 blocks has 256 slots, and the laser view has the same length,
    // whether or not each slot holds a point.
    ASSERT_EQ(frb->pointsPerPacket(), 32 * 8);
    EXPECT_EQ(frb->laserCount(), 32 * 8);
    const QByteArray laser = frb->laserPoints();
    ASSERT_EQ(laser.size(), 32 * 8 * int(sizeof(PointXYZI)));
    std::vector<PointXYZI> view(std::size_t(laser.size()) / sizeof(PointXYZI));
    // The view arrives as raw bytes, so it is copied into typed points before being read.
    std::memcpy(view.data(), laser.constData(), std::size_t(laser.size()));
    // A slot with negative intensity holds no point. Slots run block by block with 32 to a block,
    // so index 31 is the last of the first block and index 32 the first of the second; a view
    // holding just the first block would leave beyondFirstBlock at 0.
    long shown = 0, beyondFirstBlock = 0;
    for (std::size_t k = 0; k < view.size(); ++k)
        if (view[k].i >= 0.0f) {
            ++shown;
            beyondFirstBlock += k >= 32;
        }
    EXPECT_EQ(shown, frames[1].packets.back().points);
    EXPECT_GT(beyondFirstBlock, 0);
    EXPECT_EQ(frb->primitiveCount(), frb->vertex().size() / int(sizeof(PointXYZIJ)));
    // The primitive count covers slots, empty ones included, so it is the packet count times 256
    // and can be larger than the number of points drawn.
    EXPECT_EQ(frb->primitiveCount(), int(frames[1].packets.size()) * 32 * 8);
}

TEST_F(MavoStack, TheChannelListAndItsSwitchesStayWithinTheTables)
{
    const QString path = writeMavo(dir_, "ch.pcap", {{"minor", "5"}, {"frames", "3"}});
    const auto frames = conformance::independentFrames<MavoConformance>(conformance::readDatagrams(path));
    conformance::OpenedCapture<MavoConformance> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    QAbstractItemModel* channels = frb->channelModel();
    // A row is not a channel number: row 0 shows channel 1, while row 2 takes its elevation from
    // entry 5. Columns 0 to 3 are the switch, the number and the angles' side of the table; column
    // 4 lies outside and gives an invalid value.
    ASSERT_EQ(channels->rowCount(), 16);
    EXPECT_EQ(channels->data(channels->index(0, 1)), QVariant(1));
    EXPECT_EQ(channels->data(channels->index(0, 0)), QVariant(true));
    EXPECT_FALSE(channels->data(channels->index(0, 4)).isValid());
    EXPECT_FLOAT_EQ(channels->data(channels->index(2, 2)).toFloat(), frb->calibration.corrections.elevation[5]);

    const Time cursor = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    c.stepAt(cursor);
    const std::size_t all = c.drawn().size();
    ASSERT_GT(all, 0u);
    // Switches beyond the 512 flags are refused, not written past them.
    for (const int channel : {-1, 511, 600, 1 << 30})
        frb->setDisplayedFlag(channel, false);
    // A switch is numbered from 0 and its flag from 1, so switch 511 would touch entry 512, one
    // past the last, and switch -1 would touch entry 0, below channel 1. The unchanged point count
    // shows that neither hid a channel.
    c.stepAt(cursor);
    EXPECT_EQ(c.drawn().size(), all);
    // Switch 0 maps to flag 1, which is the channel shown in row 0. The flag takes effect at the
    // next step, when the points are drawn again.
    frb->setDisplayedFlag(0, false);
    EXPECT_FALSE(frb->calibration.corrections.enabled[1]);
    c.stepAt(cursor);
    EXPECT_LT(c.drawn().size(), all) << "channel 1 is hidden";
}

TEST(MavoMonitor, NamedRowsThenRawValuesBeyondTheTable)
{
    // Four entries are set, so four rows come out, in index order and with no gap for unset
    // entries. Index 6 is stored as 65533 and has to read as -3 in its named row, while index 200
    // has no name and shows its number and the unsigned 65535.
    LirvanEvroStatus::MonitorTable table;
    table.set(0, 40);
    table.set(6, std::uint16_t(-3));
    table.set(16, 12);
    table.set(200, 65535);
    std::vector<MonitorInfoDisplay> rows(256);
    ASSERT_EQ(fillMavoMonitorRows(table, rows.data(), int(rows.size())), 4);
    EXPECT_EQ(rows[0].name, QString("TEMP_TMB0(") + QChar(0x2103) + ")");
    EXPECT_EQ(rows[0].value, QVariant(40));
    EXPECT_EQ(rows[1].name, "APD_HV(V)");
    EXPECT_EQ(rows[1].value, QVariant(-3));
    EXPECT_EQ(rows[2].name, "APD_HV_T(V)");
    EXPECT_EQ(rows[3].name, "200");
    EXPECT_EQ(rows[3].value, QVariant(65535u));
    // The same table would fill four rows, but the caller offers two, so the function stops there
    // and returns what it wrote.
    EXPECT_EQ(fillMavoMonitorRows(table, rows.data(), 2), 2) << "never past the rows given";
}

TEST_F(MavoStack, ABinaryCorrectionsImportMovesThePointsAndBecomesTheDefaultARefusedOneNeither)
{
    const QString dat = dir_.filePath("corrections.dat");
    const QString path = writeMavo(dir_, "cal.pcap",
                                   {{"minor", "5"}, {"frames", "3"}, {"corrections", dat.toStdString()},
                                    {"corrections-version", "3"}});
    const auto frames = conformance::independentFrames<MavoConformance>(conformance::readDatagrams(path));
    conformance::OpenedCapture<MavoConformance> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    const Time cursor = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    c.stepAt(cursor);
    // The points drawn with the built-in corrections are the baseline: a refused import has to
    // give the same set again, a good one a different set.
    const QByteArray plain = conformance::drawnSet(frb->vertex());
    ASSERT_FALSE(plain.isEmpty());
    const QString defaultFile = DefaultMavoPcapFrameRenderBuffer::defaultCorrectionsPath();
    // No default may exist yet, or the later checks on whether an import wrote one would say
    // nothing.
    ASSERT_FALSE(QFile::exists(defaultFile));

    // A refused import's reason stays readable for the panel, until the
    // next import or a clear.
    const QString badCsv = dir_.filePath("firetimes.csv");
    ASSERT_TRUE(conformance::writeFile(badCsv, "no,numbers\nhere\n"));
    EXPECT_FALSE(frb->importFiretimesFile(badCsv));
    EXPECT_TRUE(frb->lastFailure().startsWith("1.Invalid input file!")) << frb->lastFailure().toStdString();
    frb->clearLastFailure();
    EXPECT_TRUE(frb->lastFailure().isEmpty());

    // A file whose digest does not hold changes nothing and writes no default.
    QByteArray broken = conformance::readFile(dat);
    ASSERT_GT(broken.size(), 40);
    // One flipped byte leaves the length as it was, so the file can be told from a good one by its
    // content alone, which is the digest's job.
    broken[20] = char(broken[20] ^ 0x5A);
    const QString bad = dir_.filePath("broken.dat");
    ASSERT_TRUE(conformance::writeFile(bad, broken));
    // The spy starts after the refused firing-time import, so its count belongs to the corrections
    // imports that follow.
    QSignalSpy changed(frb, SIGNAL(renderStateChanged()));
    EXPECT_FALSE(frb->importCorrectionsFile(bad));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(QFile::exists(defaultFile));
    c.stepAt(cursor);
    EXPECT_TRUE(conformance::drawnSet(frb->vertex()) == plain);

    ASSERT_TRUE(frb->importCorrectionsFile(dat));
    EXPECT_GE(changed.count(), 1);
    c.stepAt(cursor);
    EXPECT_FALSE(conformance::drawnSet(frb->vertex()) == plain) << "the file's angles move the points";
    ASSERT_TRUE(QFile::exists(defaultFile));
    EXPECT_EQ(conformance::readFile(defaultFile), conformance::readFile(dat)) << "the bytes that were read";

    // A text import commits but leaves the binary default alone.
    const QString text = dir_.filePath("plain.csv");
    // Read well, this text replaces the tables in memory, yet the default file must still hold the
    // bytes of the binary import before it.
    ASSERT_TRUE(conformance::writeFile(text, "Channel,Elevation,Azimuth\n4,1.5,2.5\n"));
    EXPECT_TRUE(frb->importCorrectionsFile(text));
    EXPECT_EQ(conformance::readFile(defaultFile), conformance::readFile(dat));

    // The next render buffer starts from the default.
    DefaultMavoPcapFrameRenderBuffer next;
    MavoCorrections fromFile;
    ASSERT_TRUE(importMavoCorrectionsDatFile(dat, fromFile));
    EXPECT_EQ(next.calibration.corrections.azimuth, fromFile.azimuth);
}

// The store's file calls over the Mavo readers and writers: each refusal is
// told once (or, where the format says nothing, not at all), and only a
// commit signals.
TEST_F(MavoStack, EachCalibrationFileCallTellsItsRefusalOnceAndOnlyACommitSignals)
{
    const QString dat = dir_.filePath("calls.dat");
    writeMavo(dir_, "calls.pcap",
              {{"minor", "5"}, {"frames", "1"}, {"corrections", dat.toStdString()}, {"corrections-version", "3"}});
    const QString firetimes = dir_.filePath("firetimes.csv");
    ASSERT_TRUE(conformance::writeFile(firetimes, "Channel,Firetime(ns)\n0,40\n5,-7\n"));
    const QString badFiretimes = dir_.filePath("bad_firetimes.csv");
    ASSERT_TRUE(conformance::writeFile(badFiretimes, "Channel,Firetime(ns)\n3,1.5\n"));
    const QString text = dir_.filePath("plain.csv");
    ASSERT_TRUE(conformance::writeFile(text, "Channel,Elevation,Azimuth\n4,1.5,2.5\n"));
    const QString unwritable = dir_.path(); // a folder opens for no writer
    const QString missing = dir_.filePath("none.csv");

    DefaultMavoPcapFrameRenderBuffer frb;
    QSignalSpy changed(&frb, SIGNAL(renderStateChanged()));
    // One row of the table: the call, the result it must give, the exact text it may write to
    // standard error and how many times it may signal a change.
    struct Call {
        const char* what;
        std::function<bool()> call;
        bool result;
        std::string stderrText;
        int reruns;
    };
    // The order matters. The same export call to the same folder prints an error early on, while
    // the tables are in text form, and prints nothing at the end, after the binary import. The
    // binary file also comes after the good text, so the version checked after the loop is its 3.
    const std::vector<Call> calls = {
        {"a missing text file", [&] { return frb.importCorrectionsFile(missing); }, false, "", 0},
        {"a text export where no file opens", [&] { return frb.exportCorrectionsFile(unwritable); }, false,
         "open file error!\n", 0},
        {"a missing firing-time file", [&] { return frb.importFiretimesFile(missing); }, false, "open file error!\n",
         0},
        {"a firing time that is no integer", [&] { return frb.importFiretimesFile(badFiretimes); }, false,
         "3.Invalid input file! -- error with number\n", 0},
        {"a firing-time export where no file opens", [&] { return frb.exportFiretimesFile(unwritable); }, false,
         "open file error!\n", 0},
        {"good firing times", [&] { return frb.importFiretimesFile(QUrl::fromLocalFile(firetimes)); }, true, "", 1},
        {"good text corrections", [&] { return frb.importCorrectionsFile(QUrl::fromLocalFile(text)); }, true, "", 1},
        {"a binary file", [&] { return frb.importCorrectionsFile(dat); }, true, "", 1},
        {"a binary export where no file opens", [&] { return frb.exportCorrectionsFile(unwritable); }, false, "",
         0},
    };
    for (const Call& c : calls) {
        // The spy adds up over calls, so it is emptied first to make each count belong to one
        // call.
        changed.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.what;
        EXPECT_EQ(changed.count(), c.reruns) << c.what;
    }
    // The firing times came from an earlier row of the table and must have outlived the two
    // corrections imports after it.
    EXPECT_EQ(frb.calibration.firetimes.firetime[5], -7);
    EXPECT_EQ(frb.calibration.corrections.minorVersion, 3);

    // A text stream is the plain form: a line it refuses leaves the tables.
    const auto before = frb.calibration.corrections.elevation;
    // The elevation x is no number, so the line is refused. The elevations copied beforehand show
    // that a refusal half way through a stream leaves no part of it behind.
    QString refused = QStringLiteral("Channel,Elevation,Azimuth\n4,x,2\n");
    QTextStream in(&refused, QIODevice::ReadOnly);
    changed.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frb.importCorrectionsFile(in));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "importCorrectionsFileInvalid input file! -- elevation < 0\n");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(frb.calibration.corrections.elevation, before);

    // The call answers with the new state, not with success, so false on the next line means
    // switched off.
    EXPECT_TRUE(frb.setFiretimeCorrectionState(true));
    EXPECT_FALSE(frb.setFiretimeCorrectionState(false));
}

TEST_F(MavoStack, TheStatusLineNamesTheReturnModeAndTheFileAndTheEchoChoicePicksThePoints)
{
    {
        // A new buffer reports the status as not enabled and still gives the line; the line
        // becomes empty after an explicit switch off. The three tabs are the two before the file
        // name and the one after it, with no name between them as no file is open.
        DefaultMavoPcapFrameRenderBuffer fresh;
        EXPECT_FALSE(fresh.statusEnabled());
        EXPECT_EQ(fresh.status(), "Return Mode: " + fresh.echo().echoName() + "\t\t\t");
        fresh.setStatusEnabled(false);
        EXPECT_EQ(fresh.status(), QString());
        EXPECT_FALSE(fresh.statusEnabled());
    }
    // Minor 6 with second-echo records: "last & strongest" (0x39).
    const QString path = writeMavo(dir_, "echo6.pcap", {{"minor", "6"}, {"frames", "3"}, {"packets", "20"}});
    const auto frames = conformance::independentFrames<MavoConformance>(conformance::readDatagrams(path));
    conformance::OpenedCapture<MavoConformance> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    const Time cursor = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    c.stepAt(cursor);
    EXPECT_EQ(frb->status(), "Return Mode: last & strongest\t\techo6.pcap\t");
    const std::size_t every = c.drawn().size();
    ASSERT_GT(every, 0u);

    // Indexed by echo choice, with entry 0 holding the count of both echoes together. Each single
    // choice must draw some points but fewer than that, and the two must add up to it, so no point
    // is lost or belongs to both.
    std::size_t byEcho[3] = {every, 0, 0};
    for (int echo : {1, 2}) {
        frb->echoModel()->setEchoDisplayMode(echo);
        c.stepAt(cursor);
        byEcho[echo] = c.drawn().size();
        EXPECT_GT(byEcho[echo], 0u) << echo;
        EXPECT_LT(byEcho[echo], every) << echo;
    }
    EXPECT_EQ(byEcho[1] + byEcho[2], every) << "first units and second-echo records split the points";
}

TEST_F(MavoStack, TheSplitWindowFollowsTheSettingsKeyReadAtConstruction)
{
    struct Case {
        const char* value;  // null: no key
        bool split;
    };
    for (const Case& k : {Case{nullptr, false}, Case{"true", true}, Case{"false", false}, Case{"1", true},
                          Case{"0", false}}) {
        {
            // The inner block matters: the settings object writes its file when it is destroyed,
            // and the render buffer below reads the key once, while it is being built.
            QSettings settings(settingsFilePath(), QSettings::IniFormat);
            // Clearing first removes the value of the case before, so that a case with a null
            // value really runs without the key.
            settings.clear();
            if (k.value)
                settings.setValue("SplitWindow", QString::fromLatin1(k.value));
        }
        DefaultMavoPcapFrameRenderBuffer frb;
        EXPECT_EQ(frb.splitWindow(), k.split) << (k.value ? k.value : "(none)");
        EXPECT_EQ(frb.colorModeSplitWindow(), 6);
    }
    // Leaves no key behind for a buffer built later.
    QSettings(settingsFilePath(), QSettings::IniFormat).clear();
}

TEST_F(MavoStack, ASensorReplyCommitsOnTheBufferThreadOnlyWhenItReadsWhole)
{
    const QString dat = dir_.filePath("reply.dat");
    writeMavo(dir_, "reply.pcap",
              {{"minor", "5"}, {"frames", "1"}, {"corrections", dat.toStdString()}, {"corrections-version", "2"}});
    QByteArray good = conformance::readFile(dat);
    ASSERT_GT(good.size(), 40);
    DefaultMavoPcapFrameRenderBuffer frb;
    // A full copy, taken before the first reply, to compare with after the refused replies and
    // again before the commit.
    const MavoCorrections before = frb.calibration.corrections;
    const QString defaultFile = DefaultMavoPcapFrameRenderBuffer::defaultCorrectionsPath();
    QSignalSpy changed(&frb, SIGNAL(renderStateChanged()));

    // Refused replies: a wrong digest, a reply cut short, a wrong version
    // that is no text either. Nothing changes, nothing is written.
    QByteArray badDigest = good;
    badDigest[20] = char(badDigest[20] ^ 0x11);
    // Five bytes off the end leave the start of the reply in order, so the import has to notice
    // that the rest is not there.
    const QByteArray cut = good.left(good.size() - 5);
    QByteArray wrongVersion = good;
    wrongVersion[3] = 7;
    for (QByteArray reply : {badDigest, cut, wrongVersion}) {
        // Refusals may print; the text is caught and thrown away, since this test is about what
        // the replies change. A capture must be ended before the next one starts, so it is closed
        // within the loop.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(frb.importCorrectionsData(reply.data(), std::size_t(reply.size())));
        testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(frb.importCorrectionsData(nullptr, 10));
    // A commit waits in the buffer thread's event queue. Without running the events here, a
    // refused reply that had queued one all the same would go unseen by the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(frb.calibration.corrections.azimuth, before.azimuth);
    EXPECT_FALSE(QFile::exists(defaultFile));

    // From the retriever's thread: parsed there, committed when the
    // buffer's thread runs its events.
    bool accepted = false;
    // Joining before accepted is read makes the thread's write visible here. A true result means
    // that the reply was parsed and its commit queued, as the unchanged version after the join
    // shows.
    std::thread retriever([&] { accepted = frb.importCorrectionsData(good.data(), std::size_t(good.size())); });
    retriever.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(frb.calibration.corrections.minorVersion, before.minorVersion) << "not yet committed";
    // The queued commit runs inside this call, on the thread that built the buffer, so readers on
    // that thread do not see the tables change under them.
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.calibration.corrections.minorVersion, 2);
    EXPECT_GE(changed.count(), 1);
    MavoCorrections fromFile;
    ASSERT_TRUE(importMavoCorrectionsDatFile(dat, fromFile));
    EXPECT_EQ(frb.calibration.corrections.azimuth, fromFile.azimuth);
    EXPECT_EQ(conformance::readFile(defaultFile), good) << "a whole binary reply becomes the default";
}

TEST(PcapLines, EachRowGivesItsLineTheWindowsNamesAndRings)
{
    using namespace std::chrono;
    // A period other than 125 ms, so that a window fixed at 125 ms can be told from one that
    // follows the period.
    const Duration period = milliseconds(100);
    using Mavo = PcapLineTraits<kMavoLine>;
    using Noxa = PcapLineTraits<kNoxaLine>;
    using Obel = PcapLineTraits<kObelLine>;
    using Fmcw = PcapLineTraits<kFmcwLine>;
    // Mavo, Noxa and FMCW read a fixed 125 ms whatever the period, check
    // on the source thread and keep their first track name.
    for (const auto& [produced, kept] : {std::pair{Mavo::producerWindow(period), Mavo::keptWindow(period)},
                                         std::pair{Noxa::producerWindow(period), Noxa::keptWindow(period)},
                                         std::pair{Fmcw::producerWindow(period), Fmcw::keptWindow(period)}}) {
        EXPECT_EQ(produced, milliseconds(125));
        EXPECT_EQ(kept, milliseconds(125));
    }
    EXPECT_TRUE(Mavo::kCheckOnSource && Noxa::kCheckOnSource && Fmcw::kCheckOnSource);
    EXPECT_FALSE(Mavo::kNameOnLaserChange || Noxa::kNameOnLaserChange || Fmcw::kNameOnLaserChange);
    EXPECT_STREQ(Mavo::kRecordPrefix, "zelto_Mavo_pcap_");
    EXPECT_STREQ(Fmcw::kTrackName, "Rimo");
    EXPECT_EQ(Mavo::kPacketBatch, 10000u);
    EXPECT_EQ(Noxa::kPacketBatch, 2048u);
    EXPECT_EQ(Fmcw::kStreamFrames, 50000u);
    // Obel plays by its frame period, queues before it checks and renames
    // its track by laser count.
    EXPECT_EQ(Obel::producerWindow(period), milliseconds(101));
    EXPECT_EQ(Obel::keptWindow(period), period);
    EXPECT_TRUE(Obel::kNameOnLaserChange);
    EXPECT_FALSE(Obel::kCheckOnSource);
    EXPECT_EQ(Obel::kPacketBatch, 4096u);

    // Live frame ids wrap at 1024, FMCW's at 50,000; only FMCW begins a
    // whole window at its track; Obel and FMCW name no file in the status
    // line; Obel records every datagram whatever the clip, the others their
    // accepted ones, Noxa's also while its clip is not loading.
    struct Row {
        std::uint64_t modulo;
        bool clamps, namesFile, accepted, whileNotLoading;
    };
    // The argument is there for its type: the constants are read from the type and gathered into a
    // row of plain values, so that four different types can be compared in one loop.
    const auto row = [](auto traits) {
        using T = decltype(traits);
        return Row{T::kFrameModulo, T::kClampWindowToTrack, T::kNamesFile, T::kRecordsAccepted,
                   T::kRecordsWhileNotLoading};
    };
    const std::pair<const char*, Row> expected[] = {
        {"Mavo", {1024, false, true, true, false}},
        {"Noxa", {1024, false, true, true, true}},
        {"Obel", {1024, false, false, false, true}},
        {"FMCW", {50000, true, false, true, false}},
    };
    // The rows must stand in the same order as the expected ones, as the two are matched by index.
    const Row rows[] = {row(Mavo{}), row(Noxa{}), row(Obel{}), row(Fmcw{})};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].first);
        const Row& e = expected[k].second;
        EXPECT_EQ(rows[k].modulo, e.modulo);
        EXPECT_EQ(rows[k].clamps, e.clamps);
        EXPECT_EQ(rows[k].namesFile, e.namesFile);
        EXPECT_EQ(rows[k].accepted, e.accepted);
        EXPECT_EQ(rows[k].whileNotLoading, e.whileNotLoading);
    }
    EXPECT_EQ(DefaultMavoPcapNetBuffer::kFrameModulo, 1024u);

    // The Mavo stack is its row: a fresh track shows the row's name and a
    // live clip holds the row's rings.
    DefaultMavoPcapTrackBuffer track;
    EXPECT_EQ(track.lidarName(), QString::fromLatin1(kMavoLine.trackName));
    EXPECT_EQ(MavoTraits::producerWindow(period), milliseconds(125));
    EXPECT_EQ(DefaultMavoPcapNetBuffer::kPacketCapacity, kMavoLine.streamPackets);
    EXPECT_EQ(DefaultMavoPcapNetBuffer::kFrameCapacity, kMavoLine.streamFrames);
}

TEST_F(MavoStack, ARecordingHoldsTheAcceptedDatagramsOnlyAndNoFileOpensWhileLoadingIsOff)
{
    const std::vector<conformance::Datagram> d = conformance::readDatagrams(
        writeMavo(dir_, "stream.pcap", {{"minor", "4"}, {"frames", "1"}, {"packets", "10"}}));
    ASSERT_EQ(d.size(), 10u);
    QTemporaryDir records;
    MavoStream s;
    s.net->recordDir = records.path().toStdString();
    // Recording is on before the first datagram arrives, so the checks that no file has opened
    // test the loader's own conditions and not a flag that was off.
    s.net->recording->store(true);

    // Not loading: neither added nor recorded.
    s.net->loading.store(false);
    for (int k = 0; k < 3; ++k)
        s.send(d[std::size_t(k)]);
    EXPECT_TRUE(s.loader.recordingPath().empty());
    s.net->loading.store(true);
    // Refused datagrams open no file and are not written.
    conformance::Datagram shorter = d[3], otherMajor = d[3], untimed = d[3];
    // Three ways to be refused, each made from a datagram that is otherwise good: one byte short,
    // another major version in byte 2, and a time of zero from clearing bytes 12 to 21 of the
    // tail.
    shorter.pop_back();
    otherMajor[2] = 1;
    const std::uint8_t* tail = untimed.data() + Mavo::tailOffset(untimed.data());
    std::fill(untimed.begin() + (tail - untimed.data()) + 12, untimed.begin() + (tail - untimed.data()) + 22, 0);
    ASSERT_EQ(Mavo::packetTime(untimed.data()), Time{}) << "seconds form at 0 s";
    for (const auto* refused : {&shorter, &otherMajor, &untimed})
        s.send(*refused);
    EXPECT_TRUE(s.loader.recordingPath().empty());
    // Starts at 3 because the first three were sent while loading was off. After packet 5 a
    // refused datagram goes in again, this time with the file already open, where it could slip in
    // between good ones.
    for (std::size_t k = 3; k < d.size(); ++k) {
        s.send(d[k]);
        if (k == 5)
            s.send(shorter);
    }
    // Seven datagrams, 3 to 9, should be in the clip. The wait makes sure they have been taken
    // before recording is switched off.
    ASSERT_TRUE(s.holds(d.size() - 3));
    // The next datagram to reach the check closes the file, refused or not.
    s.net->recording->store(false);
    s.send(otherMajor);

    const QStringList files = QDir(records.path()).entryList({"zelto_Mavo_pcap_*.pcap"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The stamp comes from the time inside packet 3, the first accepted one, not from the clock at
    // the moment of recording.
    const QString stamp = toQDateTime(Mavo::packetTime(d[3].data())).toString(QStringLiteral("yyyyMMddhhmmss"));
    EXPECT_EQ(files[0], QStringLiteral("zelto_Mavo_pcap_%1.pcap").arg(stamp)) << "named by its first packet";
    // Compares whole datagrams in order, so a missing, extra or altered one fails.
    EXPECT_EQ(conformance::readDatagrams(records.filePath(files[0])),
              std::vector<conformance::Datagram>(d.begin() + 3, d.end()));
}

TEST_F(MavoStack, AUdpSequenceGapOfMinorsFourToSevenIsLoggedByFilesAndStreamsApart)
{
    QStringList lines;
    g_lossLines = &lines;
    // The handler before this one is kept and put back at the end, so that other tests log as
    // usual.
    const QtMessageHandler previous = qInstallMessageHandler(keepLossLine);
    const auto count = [&](std::uint32_t s, std::uint32_t loss) {
        return lines.filter(QStringLiteral("current_udp_sequence  %1  pkt_loss  %2").arg(s).arg(loss)).size();
    };
    const auto restarts = [&](std::uint32_t s, std::uint32_t last) {
        return lines.filter(QStringLiteral("current_udp_sequence  %1  restarted_after  %2").arg(s).arg(last)).size();
    };
    // Each case's first number meets the set's last from an earlier one.
    struct Case {
        const char* minor;
        bool file;
        std::vector<std::uint32_t> sequences;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> losses; // logged after the first
        std::vector<std::pair<std::uint32_t, std::uint32_t>> restarts; // a step back: (number, last)
    };
    // In the first case 101 after 101 is silent, and 101 to 103 logs the step of 2, not the one
    // number missing. 103 to 4294967295 reads as a step back and logs a restart. The steps to 0
    // and then 1 are plain steps of one across the 32-bit wrap and log nothing.
    const Case cases[] = {
        {"4", true, {100, 101, 101, 103, 4294967295u, 0, 1}, {{103, 2}}, {{4294967295u, 103}}},
        {"5", false, {7, 8, 8, 12}, {{12, 4}}, {}},
        {"6", true, {50, 49, 50}, {}, {{49, 50}}},
        {"7", false, {9, 10, 11}, {}, {}},
        {"3", true, {0, 0, 0}, {}, {}},
    };
    // One stream takes the stream cases one after another, 0.2 s apart.
    MavoStream stream;
    // A running total, because the one clip keeps the packets of earlier stream cases: it must
    // hold 4 after the minor 5 case and 7 after the minor 7 case.
    std::uint64_t streamed = 0;
    double start = 1614834367.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minor);
        lines.clear();
        start += 0.2;
        std::vector<conformance::Datagram> d = conformance::readDatagrams(
            writeMavo(dir_, QStringLiteral("seq%1.pcap").arg(c.minor),
                      {{"minor", c.minor},
                       {"frames", "1"},
                       {"packets", std::to_string(c.sequences.size())},
                       {"start", QString::number(start, 'f', 3).toStdString()}}));
        ASSERT_EQ(d.size(), c.sequences.size());
        // Minor 3 keeps its bytes as written; its case expects no line for a loss or a restart.
        if (c.minor[0] != '3')
            for (std::size_t k = 0; k < d.size(); ++k)
                setSequence(d[k], c.sequences[k]);
        if (c.file) {
            const QString path = dir_.filePath(QStringLiteral("edited%1.pcap").arg(c.minor));
            CaptureWriter w;
            ASSERT_GE(w.open(path.toStdString()), 0);
            // The record times start at 1700000000 s and rise by 100 microseconds, far from the
            // packets' own times near 1614834367 s. A log line stamped with the record time would
            // therefore fail the time check below.
            std::int64_t ns = 1'700'000'000'000'000'000;
            for (const auto& x : d)
                w.udp(ns += 100'000, 2370, x);
            w.close();
            // The scan alone: no render buffer is needed for the log.
            DefaultMavoPcapFileLoader loader;
            QSharedPointer<FileSource> source(new FileSource);
            source->path = path;
            loader.swapFileSource(source);
            // Called directly, so the scan runs on this thread and its log lines are in the list
            // when it returns.
            loader.run();
            ASSERT_EQ(loader.clip()->frameCount(), 1);
        } else {
            for (const auto& x : d)
                stream.send(x);
            streamed += d.size();
            ASSERT_TRUE(stream.holds(streamed));
        }
        // The blank after the number keeps 10 from matching 100. The result is 0 or 1 and is added
        // to the expected total, so the total on the next check is exact in either case.
        const int first = lines.filter(QStringLiteral("current_udp_sequence  %1 ").arg(c.sequences[0])).size();
        EXPECT_LE(first, 1);
        EXPECT_EQ(lines.size(), int(c.losses.size() + c.restarts.size()) + first) << lines.join('\n').toStdString();
        for (const auto& [s, loss] : c.losses)
            EXPECT_EQ(count(s, loss), 1) << s;
        for (const auto& [s, last] : c.restarts)
            EXPECT_EQ(restarts(s, last), 1) << s;
        // A step back taken as an unsigned difference would have ten digits: 49 after 50 would
        // give 4294967295.
        EXPECT_TRUE(lines.filter(QRegularExpression("pkt_loss  [0-9]{10}")).isEmpty())
            << "no step back reads as a loss of billions";
        // A scan names the previous packet's time, a stream the packet's own.
        if (!c.losses.empty()) {
            // Finds the packet that carries the first lost-to number. It is not the first of its
            // case, so at - 1 exists: in the minor 4 case 103 is packet 3 and the scan names
            // packet 2's time, while in the minor 5 case 12 is packet 3 and the stream names its
            // own.
            std::size_t at = 0;
            while (c.sequences[at] != c.losses[0].first)
                ++at;
            const Time named = Mavo::packetTime(d[c.file ? at - 1 : at].data());
            EXPECT_TRUE(lines.filter(QStringLiteral("current_udp_sequence  %1 ").arg(c.losses[0].first))
                            .value(0)
                            .startsWith(toQDateTime(named).toString(Qt::TextDate)));
        }
    }
    // The handler is put back before the pointer is cleared, and both happen before the local list
    // ends, so no later message can reach a list that is gone.
    qInstallMessageHandler(previous);
    g_lossLines = nullptr;
}
