// The LirvanIvra stack: which datagrams reach it, the array's shape from
// packets whose counts are hostile or empty, batches larger than the rings,
// a sensor whose clock stands still, and the calibration the render buffer
// takes, refuses and writes.
#include "conformance_stacks.h"
#include "lirvanIvra_adapter.h"

#include <default/data_paths.h>
#include <default/default_lirvanIvra_pcap_parser.h>
#include <default/lirvanIvra_calibration.h>

#include <zelto/capture_writer.h>
#include <zelto/endian.h>
#include <zelto/recognisers.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;
using conformance::Datagram;

namespace {

using Column = LirvanIvraConformance<1>;
using Blocks = LirvanIvraConformance<4>;
using DualBlocks = LirvanIvraConformance<4, true>;

// A generated capture with every datagram passed through `edit`.
template <class Model>
QString editedCapture(const QTemporaryDir& dir, const char* name, int frames,
                      const std::function<void(Datagram&)>& edit)
{
    const QString source = dir.filePath(QStringLiteral("source.pcap"));
    conformance::CaptureOptions options;
    options.rotations = frames;
    Model::writeCapture(source, options);
    std::vector<Datagram> datagrams = conformance::readDatagrams(source);
    const QString path = dir.filePath(QString::fromLatin1(name));
    CaptureWriter w;
    EXPECT_GE(w.open(path.toStdString()), 0);
    std::int64_t ns = 1'700'000'000'000'000'000;
    for (Datagram& d : datagrams) {
        edit(d);
        w.udp(ns += 100'000, 2368, d);
    }
    w.close();
    return path;
}

long drawnCount(const std::vector<PointXYZIJ>& v) { return long(v.size()); }

} // namespace

TEST(IvraStack, AColumnDatagramOf1194BytesIsIvraNotBelk)
{
    const unsigned rows = 190;
    Datagram d(6 * rows + 54, 0);
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 7, d[3] = 1;
    storeLE16(&d[15], std::uint16_t(rows));
    ASSERT_EQ(d.size(), 1194u);
    LirvanModel model{};
    ASSERT_TRUE(recognisePacket(d.data(), std::uint32_t(d.size()), 2368, model));
    EXPECT_EQ(model, LirvanModel::LirvanIvra);
}

TEST(IvraStack, HostileBlockCountsAreClampedToTheArrayAndOversizeTablesWriteNothing)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    const QString path = editedCapture<Blocks>(dir, "hostile.pcap", 2, [](Datagram& d) {
        storeLE16(&d[6], 0xFFFF);
        storeLE16(&d[15], 0xFFFF);
    });
    conformance::OpenedCapture<Blocks> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    const auto frames = conformance::independentFrames<Blocks>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 2u);
    c.stepAt(frames[0].begin() + (frames[1].begin() - frames[0].begin()) / 2);
    EXPECT_EQ(frb->channelCount(), LirvanIvra::kRows);
    EXPECT_EQ(frb->columnCount(), LirvanIvra::kColumns);
    EXPECT_EQ(frb->pointsPerPacket(), int(LirvanIvra::kRows));
    QCoreApplication::processEvents();
    EXPECT_EQ(frb->channelModel_ptr()->rowCount(), int(LirvanIvra::kRows));
    const long before = drawnCount(c.drawn());
    EXPECT_EQ(before, long(frames[0].points()));

    // Flags outside the array change nothing; the last channel's hides its row.
    const auto flags = frb->calibration.corrections.channelDisplayed;
    for (int channel : {-1, 384, 1000, 65535})
        frb->setDisplayedFlag(channel, false);
    EXPECT_EQ(frb->calibration.corrections.channelDisplayed, flags);
    frb->setDisplayedFlag(383, false);
    c.stepAt(frames[0].begin() + (frames[1].begin() - frames[0].begin()) / 2);
    const long after = drawnCount(c.drawn());
    EXPECT_EQ(after, before - 512) << "every column of the last channel hidden";
}

TEST(IvraStack, PacketsWithoutCountsAreSkippedAndLeaveNoBatchBehind)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    const QString path = editedCapture<Blocks>(dir, "empty.pcap", 2, [](Datagram& d) {
        storeLE16(&d[6], 0);
        storeLE16(&d[15], 0);
    });
    conformance::OpenedCapture<Blocks> c(path);
    ASSERT_TRUE(c.clip);
    const auto frames = conformance::independentFrames<Blocks>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 2u);
    for (std::size_t k : {0u, 1u, 0u}) {
        c.stepAt(frames[k].begin() + (frames[k].end() - frames[k].begin()) / 2);
        EXPECT_EQ(c.producer->packetBuffer()->size(), 0u) << "a skipped batch is not kept for the next";
        EXPECT_TRUE(c.drawn().empty());
    }
}

TEST(IvraStack, ADualEchoFrameLargerThanTheRingsKeepsItsNewest2048Packets)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    const QString path = dir.filePath("dual.pcap");
    conformance::CaptureOptions options;
    options.rotations = 3;
    DualBlocks::writeCapture(path, options);
    conformance::OpenedCapture<DualBlocks> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    const auto frames = conformance::independentFrames<DualBlocks>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 3u);
    ASSERT_EQ(frames[1].packets.size(), 2048u);
    const Time inFrame1 = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;

    c.stepAt(inFrame1);
    EXPECT_EQ(drawnCount(c.drawn()), frames[1].points()) << "a whole frame by frame";

    // By time a jump fetches a frame period and a millisecond: more packets
    // than rows, renumbered so that each keeps a row of its own.
    frb->setplayByFrame(false);
    using std::chrono::milliseconds;
    for (const Time cursor : {frames[2].begin() + milliseconds(60), frames[1].begin() + milliseconds(60),
                              frames[2].begin() + milliseconds(90)}) {
        c.stepAt(cursor);
        EXPECT_EQ(c.drawn().size(), 2048u * 192u);
    }
}

TEST(IvraStack, AClockThatStandsStillIsBoundedByTheRings)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    Datagram first;
    const QString path = editedCapture<Blocks>(dir, "still.pcap", 3, [&](Datagram& d) {
        // Every tail carries the first datagram's date and microseconds.
        const std::uint32_t at = LirvanIvra::tailOffset(d.data()) + 15;
        if (first.empty())
            first.assign(d.begin() + at, d.begin() + at + 10);
        std::copy(first.begin(), first.end(), d.begin() + at);
    });
    conformance::OpenedCapture<Blocks> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    const auto frames = conformance::independentFrames<Blocks>(conformance::readDatagrams(path));
    ASSERT_EQ(frames.size(), 3u);
    const Time t = frames[0].begin();
    EXPECT_EQ(frames[2].end(), t);
    frb->setplayByFrame(false);
    // A window of no length is not inside the track: nothing by time, and
    // by frame one frame of the three sharing that time.
    c.stepAt(t);
    c.stepAt(t + std::chrono::microseconds(1));
    EXPECT_LE(c.drawn().size(), 2048u * 192u);
    frb->setplayByFrame(true);
    c.stepAt(t);
    EXPECT_EQ(long(c.drawn().size()), frames[0].points());
}

// The calibration through the render buffer: the default of each packet
// form, a refused file and a binary file written and taken back.
class IvraCalibrationStore : public ::testing::Test {
protected:
    void TearDown() override { conformance::clearDataFolder(); }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    DefaultLirvanIvraPcapParser parser;
    DefaultLirvanIvraPcapFrameRenderBuffer& frb = *parser.frameRenderBuffer();
};

TEST_F(IvraCalibrationStore, EachSubVersionLoadsItsOwnDefault)
{
    // 7.1's default is the vector CSV, 7.2's the binary grid.
    write(ivraDefaultCorrectionsPath(1), Blocks::withTrailer("channel,column,x,y,z\n1,1,0,1,0\n"));
    auto grid = std::make_unique<LirvanIvraCorrections>();
    grid->azimuth[5][7] = 12.5f;
    grid->onLoadCorrections();
    write(ivraDefaultCorrectionsPath(2), ivraBinaryFile(*grid, IvraCounts{}));

    int changes = 0;
    QObject::connect(&frb, &DefaultLirvanIvraPcapFrameRenderBuffer::subVersionChanged, [&] { ++changes; });
    frb.setSubVersion(1);
    EXPECT_EQ(frb.subVersion(), 1);
    EXPECT_TRUE(frb.calibration.corrections.vectorMode());
    EXPECT_EQ(frb.calibration.corrections.directionY[1][1], 1.0f);
    frb.setSubVersion(3);
    EXPECT_TRUE(frb.calibration.corrections.vectorMode()) << "7.3 has no default file";
    frb.setSubVersion(2);
    EXPECT_FALSE(frb.calibration.corrections.vectorMode());
    EXPECT_EQ(frb.calibration.corrections.azimuth[5][7], 12.5f);
    EXPECT_EQ(changes, 3);
}

TEST_F(IvraCalibrationStore, ARefusedFileChangesNothingAndAnExportedGridIsTakenBack)
{
    QTemporaryDir dir;
    const QString dat = dir.filePath("grid.dat");
    frb.calibration.corrections.azimuth[10][20] = -3.25f;
    frb.calibration.corrections.onLoadCorrections();
    ASSERT_TRUE(frb.exportCorrectionsFile(dat));
    QFile f(dat);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();

    const LirvanIvraCorrections before = frb.calibration.corrections;
    frb.calibration.corrections.azimuth[10][20] = 0.0f;
    const LirvanIvraGrid held = frb.calibration.corrections.azimuth;
    const QString shortFile = dir.filePath("short.dat");
    write(shortFile, bytes.left(bytes.size() - 40));
    QByteArray flipped = bytes;
    flipped[20] = char(flipped[20] ^ 1);
    const QString badHash = dir.filePath("hash.dat");
    write(badHash, flipped);
    for (const QString& bad : {shortFile, badHash, dir.filePath("missing.dat")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(frb.importCorrectionsFile(bad));
        EXPECT_TRUE(frb.calibration.corrections.azimuth == held);
    }
    EXPECT_TRUE(frb.importCorrectionsFile(dat));
    // Angles travel in hundredths of a degree.
    for (unsigned r : {0u, 10u, 383u})
        for (unsigned k : {0u, 20u, 511u})
            EXPECT_NEAR(frb.calibration.corrections.azimuth[r][k], before.azimuth[r][k], 0.005f);
    EXPECT_EQ(frb.calibration.corrections.azimuth[10][20], -3.25f);
}

TEST(IvraStack, ATimeOffsetDuringTheScanShiftsEveryPacketAndDropsNone)
{
    DefaultLirvanIvraPcapFileBuffer clip;
    EXPECT_TRUE(clip.takesTimeOffset());
    EXPECT_FALSE(clip.setTimeOffset(std::chrono::seconds(1))) << "nothing to shift yet";
    const Time t0 = toTime(1'700'000'000.0);
    const auto at = [&](int k) { return t0 + std::chrono::milliseconds(k); };
    // As the track does it: the clip, then the clip's interval.
    const auto shift = [&](Duration d) {
        ASSERT_TRUE(clip.setTimeOffset(d));
        clip.begin(clip.begin() + d);
        clip.end(clip.end() + d);
    };
    for (int k = 0; k < 10; ++k)
        clip.addPacketProfile({at(k), std::uint64_t(k / 5), std::uint64_t(k)});
    shift(std::chrono::seconds(2));
    for (int k = 10; k < 20; ++k)
        clip.addPacketProfile({at(k), std::uint64_t(k / 5), std::uint64_t(k)});
    shift(-std::chrono::milliseconds(500));
    for (int k = 20; k < 30; ++k)
        clip.addPacketProfile({at(k), std::uint64_t(k / 5), std::uint64_t(k)});
    EXPECT_EQ(clip.strayPackets(), 0u);
    EXPECT_EQ(clip.frameCount(), 6);
    const Duration total = std::chrono::milliseconds(1500);
    EXPECT_EQ(clip.begin(), at(0) + total);
    EXPECT_EQ(clip.end(), at(29) + total);
    EXPECT_EQ(clip.findFrameID(at(12) + total), 2);
    EXPECT_EQ(clip.findFrameID(at(12)), -1) << "the unshifted time is before the clip";
}

TEST(IvraStack, AShiftedCapturePlaysItsFramesAtTheShiftedTimes)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    const QString path = dir.filePath("columns.pcap");
    conformance::CaptureOptions options;
    options.rotations = 3;
    Column::writeCapture(path, options);
    conformance::OpenedCapture<Column> c(path);
    ASSERT_TRUE(c.clip);
    const auto frames = conformance::independentFrames<Column>(conformance::readDatagrams(path));
    ASSERT_EQ(frames.size(), 3u);
    const Time inFrame1 = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    c.stepAt(inFrame1);
    const std::vector<PointXYZIJ> before = c.drawn();
    ASSERT_EQ(long(before.size()), frames[1].points());

    const Duration d = std::chrono::seconds(5);
    ASSERT_TRUE(c.clip->setTimeOffset(d));
    c.clip->begin(c.clip->begin() + d);
    c.clip->end(c.clip->end() + d);
    EXPECT_EQ(c.clip->findFrameID(frames[0].begin()), -1) << "the old time is before the clip";
    EXPECT_EQ(c.clip->findFrameID(frames[0].begin() + d), 0);
    c.stepAt(inFrame1 + d);
    EXPECT_EQ(c.drawn().size(), before.size()) << "the same frame, five seconds on";
    EXPECT_NEAR(c.clip->getFrameStartSeconds(1), toSeconds(frames[1].begin() + d), 1e-6);
}
