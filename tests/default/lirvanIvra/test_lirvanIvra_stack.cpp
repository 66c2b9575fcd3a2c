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
#include <QTextStream>
#include <QUrl>
#include <QVector4D>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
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
    // The generated capture is written under a fixed name in the caller's folder and replaced on
    // the next call, so name must not be source.pcap.
    const QString source = dir.filePath(QStringLiteral("source.pcap"));
    conformance::CaptureOptions options;
    options.rotations = frames;
    Model::writeCapture(source, options);
    std::vector<Datagram> datagrams = conformance::readDatagrams(source);
    const QString path = dir.filePath(QString::fromLatin1(name));
    CaptureWriter w;
    EXPECT_GE(w.open(path.toStdString()), 0);
    // Capture times are made up anew, 100 microseconds apart, while the sensor times inside the
    // datagrams stay as generated unless edit changes them.
    std::int64_t ns = 1'700'000'000'000'000'000;
    for (Datagram& d : datagrams) {
        // edit runs once per datagram in file order, so a caller may count calls or remember the
        // first datagram.
        edit(d);
        w.udp(ns += 100'000, 2368, d);
    }
    // Closed before the path is returned, since callers open the file at once.
    w.close();
    return path;
}

// Signed, so counts can be subtracted and compared with the signed point counts of the expected
// frames.
long drawnCount(const std::vector<PointXYZIJ>& v) { return long(v.size()); }

template <class Model>
QString plainCapture(const QTemporaryDir& dir, const char* name, int frames)
{
    return editedCapture<Model>(dir, name, frames, [](Datagram&) {});
}

// A capture opened through the routing, with its frames as the model's
// own rules count them.
template <class Model>
struct Opened {
    // The frames are worked out from the file apart from the parser under test, which makes them
    // the yardstick for what it draws.
    explicit Opened(const QString& path)
        : c(path), frames(conformance::independentFrames<Model>(conformance::readDatagrams(path)))
    {
    }
    // insideFirst() reads the second frame's start, so this has to hold before it is called.
    bool ok() const { return c.clip && frames.size() >= 2; }
    // Half way between two frame starts, a cursor well clear of either boundary.
    Time insideFirst() const { return frames[0].begin() + (frames[1].begin() - frames[0].begin()) / 2; }
    DefaultLirvanIvraPcapFrameRenderBuffer* frb() const { return c.parser->frameRenderBuffer(); }
    conformance::OpenedCapture<Model> c;
    std::vector<conformance::IndependentFrame> frames;
};

} // namespace

TEST(IvraStack, AColumnDatagramOf1194BytesIsIvraNotBelk)
{
    // 6 x 190 + 54 = 1194 bytes. Apart from the pilot, the version and this row count the datagram
    // is all zeros, so recognition has nothing else to go by.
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
    // Bytes 6 and 15 hold the announced columns and channels, both set here to the largest 16-bit
    // value.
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
    // Lets queued signals reach the table model before its rows are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(frb->channelModel_ptr()->rowCount(), int(LirvanIvra::kRows));
    // The blocks still hold their real pixels, so the clamped counts must not cost a point.
    const long before = drawnCount(c.drawn());
    EXPECT_EQ(before, long(frames[0].points()));

    // Flags outside the array change nothing; the last channel's hides its row.
    const auto flags = frb->calibration.corrections.channelDisplayed;
    // Just outside on both sides, -1 and 384, and far outside; the flags as a whole are compared
    // afterwards, so a stray write to another channel shows too.
    for (int channel : {-1, 384, 1000, 65535})
        frb->setDisplayedFlag(channel, false);
    EXPECT_EQ(frb->calibration.corrections.channelDisplayed, flags);
    frb->setDisplayedFlag(383, false);
    // The frame is stepped to again so that it is drawn with the new flag.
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
    // Forward one frame and back again, so a batch left over from either step would show in the
    // buffer at the next.
    for (std::size_t k : {0u, 1u, 0u}) {
        c.stepAt(frames[k].begin() + (frames[k].end() - frames[k].begin()) / 2);
        // Checked after each step: packets without counts draw nothing, and they must not stay
        // queued to be decoded along with the following batch.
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
    // The generated frame fills the rings to the last row, so a fetch of anything longer than a
    // frame overflows them.
    ASSERT_EQ(frames[1].packets.size(), 2048u);
    const Time inFrame1 = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;

    c.stepAt(inFrame1);
    EXPECT_EQ(drawnCount(c.drawn()), frames[1].points()) << "a whole frame by frame";

    // By time a jump fetches a frame period and a millisecond: more packets
    // than rows, renumbered so that each keeps a row of its own.
    frb->setplayByFrame(false);
    using std::chrono::milliseconds;
    // The cursor goes to frame 2, back to frame 1 and forward again, so that each step is a jump
    // and not steady playback.
    for (const Time cursor : {frames[2].begin() + milliseconds(60), frames[1].begin() + milliseconds(60),
                              frames[2].begin() + milliseconds(90)}) {
        c.stepAt(cursor);
        // 2048 packets of 192 points make 393216. Two packets sharing a row would overwrite one
        // another and leave fewer.
        EXPECT_EQ(c.drawn().size(), 2048u * 192u);
    }
}

TEST(IvraStack, AClockThatStandsStillIsBoundedByTheRings)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    // Empty until the first datagram is edited; from then on it holds the ten bytes of date and
    // microseconds copied over those of the later ones.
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
    // There are still three frames although the times no longer differ, so the split into frames
    // does not rest on time.
    ASSERT_EQ(frames.size(), 3u);
    const Time t = frames[0].begin();
    EXPECT_EQ(frames[2].end(), t);
    frb->setplayByFrame(false);
    // A window of no length is not inside the track: nothing by time, and
    // by frame one frame of the three sharing that time.
    c.stepAt(t);
    c.stepAt(t + std::chrono::microseconds(1));
    // An upper bound and not an exact count, as all the packets share one moment and the rings are
    // what limits the batch.
    EXPECT_LE(c.drawn().size(), 2048u * 192u);
    frb->setplayByFrame(true);
    c.stepAt(t);
    // Frame 0 is the one found for the time that all three share.
    EXPECT_EQ(long(c.drawn().size()), frames[0].points());
}

// The calibration through the render buffer: the default of each packet
// form, a refused file and a binary file written and taken back.
class IvraCalibrationStore : public ::testing::Test {
protected:
    // The tests write default calibration files into the data folder; clearing it keeps one test's
    // defaults from being loaded by the next.
    void TearDown() override { conformance::clearDataFolder(); }
    // Creates the missing folders first, as the default paths lie in subfolders of the data
    // folder. A failed ASSERT ends this helper alone, not the test that called it.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    DefaultLirvanIvraPcapParser parser;
    // Has to be declared after parser, which it refers to: members are initialised in the order of
    // their declaration.
    DefaultLirvanIvraPcapFrameRenderBuffer& frb = *parser.frameRenderBuffer();
};

TEST_F(IvraCalibrationStore, EachSubVersionLoadsItsOwnDefault)
{
    // 7.1's default is the vector CSV, 7.2's the binary grid.
    write(ivraDefaultCorrectionsPath(1), Blocks::withTrailer("channel,column,x,y,z\n1,1,0,1,0\n"));
    auto grid = std::make_unique<LirvanIvraCorrections>();
    grid->azimuth[5][7] = 12.5f;
    // Called after the angles are set, so that the grids derived from them follow the edit.
    grid->onLoadCorrections();
    // Default counts cover the whole array, so cell [5][7] is in the file; 12.5 degrees travel as
    // 1250 and come back exactly.
    write(ivraDefaultCorrectionsPath(2), ivraBinaryFile(*grid, IvraCounts{}));

    int changes = 0;
    // Counts changes of the sub-version, not loads: the step to 3 raises the signal too, although
    // no file is read for it.
    QObject::connect(&frb, &DefaultLirvanIvraPcapFrameRenderBuffer::subVersionChanged, [&] { ++changes; });
    frb.setSubVersion(1);
    EXPECT_EQ(frb.subVersion(), 1);
    EXPECT_TRUE(frb.calibration.corrections.vectorMode());
    EXPECT_EQ(frb.calibration.corrections.directionY[1][1], 1.0f);
    // With no default path for 3, the vectors loaded for 1 stay in force.
    frb.setSubVersion(3);
    EXPECT_TRUE(frb.calibration.corrections.vectorMode()) << "7.3 has no default file";
    // Loading the binary grid must also leave vector mode; otherwise the vectors of 7.1 would
    // still be in use for 7.2.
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

    // Taken before the cell is cleared, so it holds what the exported file should bring back.
    const LirvanIvraCorrections before = frb.calibration.corrections;
    // Clearing the cell makes the later import visible: it has to turn 0 back into -3.25. The held
    // grid, with the 0, is what the refused files must leave as it is.
    frb.calibration.corrections.azimuth[10][20] = 0.0f;
    const LirvanIvraGrid held = frb.calibration.corrections.azimuth;
    const QString shortFile = dir.filePath("short.dat");
    // Cutting 40 bytes takes the 32 of the trailer and 8 of the angle data.
    write(shortFile, bytes.left(bytes.size() - 40));
    QByteArray flipped = bytes;
    // Byte 20 lies past the header of either layout, in the first block, so the length still fits
    // and the digest alone gives the change away.
    flipped[20] = char(flipped[20] ^ 1);
    const QString badHash = dir.filePath("hash.dat");
    write(badHash, flipped);
    for (const QString& bad : {shortFile, badHash, dir.filePath("missing.dat")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(frb.importCorrectionsFile(bad));
        // The whole grid is compared, so a file refused half way through must not have written its
        // first cells.
        EXPECT_TRUE(frb.calibration.corrections.azimuth == held);
    }
    EXPECT_TRUE(frb.importCorrectionsFile(dat));
    // Angles travel in hundredths of a degree.
    for (unsigned r : {0u, 10u, 383u})
        for (unsigned k : {0u, 20u, 511u})
            EXPECT_NEAR(frb.calibration.corrections.azimuth[r][k], before.azimuth[r][k], 0.005f);
    // -3.25 is exactly -325 hundredths, so this cell can be compared without a tolerance.
    EXPECT_EQ(frb.calibration.corrections.azimuth[10][20], -3.25f);
}

TEST(IvraStack, ATimeOffsetDuringTheScanShiftsEveryPacketAndDropsNone)
{
    DefaultLirvanIvraPcapFileBuffer clip;
    EXPECT_TRUE(clip.takesTimeOffset());
    // An empty clip refuses the offset, which is why the first shift below waits for ten packets.
    EXPECT_FALSE(clip.setTimeOffset(std::chrono::seconds(1))) << "nothing to shift yet";
    const Time t0 = toTime(1'700'000'000.0);
    const auto at = [&](int k) { return t0 + std::chrono::milliseconds(k); };
    // As the track does it: the clip, then the clip's interval.
    const auto shift = [&](Duration d) {
        ASSERT_TRUE(clip.setTimeOffset(d));
        clip.begin(clip.begin() + d);
        clip.end(clip.end() + d);
    };
    // Five packets to a frame: k / 5 puts packets 0 to 4 in frame 0 and 5 to 9 in frame 1.
    for (int k = 0; k < 10; ++k)
        clip.addPacketProfile({at(k), std::uint64_t(k / 5), std::uint64_t(k)});
    shift(std::chrono::seconds(2));
    // These times are given unshifted, as a running scan delivers them; the clip has to add the
    // offset it already holds.
    for (int k = 10; k < 20; ++k)
        clip.addPacketProfile({at(k), std::uint64_t(k / 5), std::uint64_t(k)});
    shift(-std::chrono::milliseconds(500));
    for (int k = 20; k < 30; ++k)
        clip.addPacketProfile({at(k), std::uint64_t(k / 5), std::uint64_t(k)});
    // Without the offset, packets added after the first shift would lie before the clip's
    // interval.
    EXPECT_EQ(clip.strayPackets(), 0u);
    EXPECT_EQ(clip.frameCount(), 6);
    // The shifts add up, 2000 - 500 = 1500 ms, and the sum applies to the packets added before,
    // between and after them alike.
    const Duration total = std::chrono::milliseconds(1500);
    EXPECT_EQ(clip.begin(), at(0) + total);
    EXPECT_EQ(clip.end(), at(29) + total);
    // Packet 12 is in frame 12 / 5 = 2, although it was added after the first shift and before the
    // second.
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
    // The clip is shifted before its interval, the same order the track uses.
    ASSERT_TRUE(c.clip->setTimeOffset(d));
    c.clip->begin(c.clip->begin() + d);
    c.clip->end(c.clip->end() + d);
    // The first frame's old start now lies five seconds before the clip's beginning, so the lookup
    // must return -1 and not the nearest frame.
    EXPECT_EQ(c.clip->findFrameID(frames[0].begin()), -1) << "the old time is before the clip";
    EXPECT_EQ(c.clip->findFrameID(frames[0].begin() + d), 0);
    // The cursor moves with the clip, so the same packets have to be fetched and decoded.
    c.stepAt(inFrame1 + d);
    EXPECT_EQ(c.drawn().size(), before.size()) << "the same frame, five seconds on";
    // The start reported to the outside has to include the offset as well, not the time stored in
    // the packets.
    EXPECT_NEAR(c.clip->getFrameStartSeconds(1), toSeconds(frames[1].begin() + d), 1e-6);
}

TEST(IvraStack, AShiftedCaptureIsCutByItsShiftedTimesAndFramesWithEveryPacket)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    Opened<Column> o(plainCapture<Column>(dir, "columns.pcap", 3));
    ASSERT_TRUE(o.ok());
    auto& c = o.c;
    const auto& frames = o.frames;
    ASSERT_EQ(frames.size(), 3u);
    const Duration d = std::chrono::seconds(7);
    ASSERT_TRUE(c.clip->setTimeOffset(d));
    c.clip->begin(c.clip->begin() + d);
    c.clip->end(c.clip->end() + d);

    // The format keeps whole milliseconds and drops the rest, which is why the expected count
    // below turns the text back into a time and does not use the exact one.
    const auto text = [](Time t) { return toQDateTime(t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")); };
    // Cuts to a new file and counts the datagrams read back from it, so the count rests on what
    // was written and not on what the cut reports.
    const auto cutCount = [&](const QString& name, auto&& cut) {
        const QString out = dir.filePath(name);
        EXPECT_TRUE(cut(QUrl::fromLocalFile(out)));
        return conformance::readDatagrams(out).size();
    };
    // The whole of frame 1, by shifted times (to the millisecond the text
    // holds) and by frame number.
    const Time from = frames[1].begin() + d, to = frames[1].end() + d + std::chrono::milliseconds(1);
    // Packets of all frames are counted, as a start rounded down can let in the end of the frame
    // before.
    std::size_t inRange = 0;
    for (const auto& f : frames)
        for (const auto& p : f.packets)
            inRange += p.time + d >= zelto::nimbulo::dateMsTimeString2Time(text(from)) &&
                       p.time + d <= zelto::nimbulo::dateMsTimeString2Time(text(to));
    // Keeps the comparison below from passing with nothing on either side.
    ASSERT_GT(inRange, 0u);
    EXPECT_EQ(cutCount(QStringLiteral("times.pcap"),
                       [&](const QUrl& u) { return c.clip->cutPcap(u, text(from), text(to)); }),
              inRange);
    // Both frame numbers are inclusive: 1 to 1 is one frame, 0 to 2 the whole capture.
    EXPECT_EQ(cutCount(QStringLiteral("frame.pcap"), [&](const QUrl& u) { return c.clip->cutPcap(u, 1, 1); }),
              frames[1].packets.size());
    EXPECT_EQ(cutCount(QStringLiteral("all.pcap"), [&](const QUrl& u) { return c.clip->cutPcap(u, 0, 2); }),
              frames[0].packets.size() + frames[1].packets.size() + frames[2].packets.size());
    // The unshifted times lie before the clip.
    EXPECT_FALSE(c.clip->cutPcap(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.pcap"))),
                                 text(frames[0].begin()), text(frames[2].end())));
}

TEST(IvraStack, TheColumnTableSwitchesColumnsAndFollowsTheAnnouncedColumns)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    // The headers announce 256 columns, half the array, so the table has to follow the packets and
    // not the array's size.
    const QString path = editedCapture<Column>(dir, "columns.pcap", 2, [](Datagram& d) { storeLE16(&d[6], 256); });
    Opened<Column> o(path);
    ASSERT_TRUE(o.ok());
    auto& c = o.c;
    const auto& frames = o.frames;
    auto* frb = o.frb();
    const Time t = o.insideFirst();
    c.stepAt(t);
    QCoreApplication::processEvents();
    EXPECT_EQ(frb->columnCount(), 256u);
    QAbstractTableModel* columns = frb->columnModel();
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->rowCount(), 256);
    frb->calibration.corrections.elevation[0][9] = 1.5f;
    frb->calibration.corrections.azimuth[0][9] = -2.5f;
    // Reads through the model at each call, so it sees later changes of the flags and angles.
    const auto cell = [&](int row, int column) { return columns->data(columns->index(row, column), Qt::DisplayRole); };
    // Cell 0 is the shown flag, 1 the column number counted from 1, so row 9 says 10, and 2 and 3
    // are the elevation and azimuth taken from channel 0.
    EXPECT_EQ(cell(9, 0).toBool(), true);
    EXPECT_EQ(cell(9, 1).toInt(), 10);
    EXPECT_EQ(cell(9, 2).toFloat(), 1.5f);
    EXPECT_EQ(cell(9, 3).toFloat(), -2.5f);

    int modelSignals = 0, renderSignals = 0;
    QObject::connect(frb, &DefaultLirvanIvraPcapFrameRenderBuffer::columnModelChanged, [&] { ++modelSignals; });
    QObject::connect(frb, &PcapFrameRenderBufferBase::renderStateChanged, [&] { ++renderSignals; });
    const auto flags = frb->calibration.corrections.columnDisplayed;
    for (int column : {-1, 512, 1000, 65535})
        frb->setColumnDisplayedFlag(column, false);
    EXPECT_EQ(frb->calibration.corrections.columnDisplayed, flags);
    // Columns outside 0 to 511 must not raise a signal either, or the view would refresh for
    // nothing.
    EXPECT_EQ(modelSignals + renderSignals, 0);

    // A column packet is one column: hiding the first frame's first column
    // hides that packet's points.
    const long before = long(c.drawn().size());
    ASSERT_EQ(before, frames[0].points());
    const auto datagrams = conformance::readDatagrams(path);
    // The expected frame refers to its packets by their place in the file, which leads back to the
    // datagram and the column index in its tail.
    const Datagram& first = datagrams[frames[0].packets.front().datagram];
    const unsigned column = LirvanIvra::Tail(first.data() + LirvanIvra::tailOffset(first.data())).columnIndex();
    // With the last argument false the flag is stored without either signal.
    frb->setColumnDisplayedFlag(int(column), false, false);
    EXPECT_EQ(modelSignals + renderSignals, 0) << "no refresh asked";
    // The flag is hidden already, yet the call raises both signals once: the refresh follows the
    // argument, not a change of the flag.
    frb->setColumnDisplayedFlag(int(column), false);
    EXPECT_EQ(modelSignals, 1);
    EXPECT_EQ(renderSignals, 1);
    c.stepAt(t);
    // The whole loss is one packet's points, which also shows that no other packet of the frame
    // carries this column.
    EXPECT_EQ(long(c.drawn().size()), before - frames[0].packets.front().points);
    EXPECT_EQ(cell(int(column), 0).toBool(), false);
}

TEST(IvraStack, ShownPixelsAreMovedByTheTransformAndNotedInTheBackgroundImage)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    Opened<Blocks> o(plainCapture<Blocks>(dir, "blocks.pcap", 2));
    ASSERT_TRUE(o.ok());
    auto& c = o.c;
    auto* frb = o.frb();
    const Time t = o.insideFirst();
    c.stepAt(t);
    const std::vector<PointXYZIJ> plain = c.drawn();
    // Taken before the transform is set, for comparison with the laser view afterwards.
    const QByteArray laser = frb->laserPoints();
    ASSERT_FALSE(plain.empty());

    // Background light: the array's cells, the brightest at 255.
    const QByteArray light = frb->backgroundLight();
    ASSERT_EQ(light.size(), int(LirvanIvra::kRows * LirvanIvra::kColumns));
    // Compared as unsigned bytes: where char is signed, 255 would count as -1 and not be found as
    // the largest.
    EXPECT_EQ(std::uint8_t(*std::max_element(light.begin(), light.end(),
                                             [](char a, char b) { return std::uint8_t(a) < std::uint8_t(b); })),
              255);

    const QString file = dir.filePath(QStringLiteral("transform.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Three rows of four numbers, the last being the shift: 10 along x, 0 along y and -2 along
        // z.
        f.write("1 0 0 10\n0 1 0 0\n0 0 1 -2\n");
    }
    ASSERT_TRUE(frb->importCoordinateTransformFile(file));
    EXPECT_EQ(frb->coordinateTransform().row(3), QVector4D(0, 0, 0, 1)) << "a row the file leaves out";
    // The points already drawn are in the old place; stepping again draws them with the new
    // matrix.
    c.stepAt(t);
    const std::vector<PointXYZIJ> moved = c.drawn();
    ASSERT_EQ(moved.size(), plain.size());
    // A sample of every 97th point is enough, since one matrix moves them all.
    for (std::size_t i = 0; i < plain.size(); i += 97) {
        EXPECT_NEAR(moved[i].x, plain[i].x + 10.0f, 1e-3f);
        EXPECT_NEAR(moved[i].y, plain[i].y, 1e-3f);
        EXPECT_NEAR(moved[i].z, plain[i].z - 2.0f, 1e-3f);
    }
    const QByteArray movedLaser = frb->laserPoints();
    ASSERT_EQ(movedLaser.size(), laser.size());
    const auto* a = reinterpret_cast<const PointXYZI*>(laser.constData());
    const auto* b = reinterpret_cast<const PointXYZI*>(movedLaser.constData());
    for (int i = 0; i < laser.size() / int(sizeof(PointXYZI)); ++i)
        EXPECT_NEAR(a[i].x, b[i].x, 1e-3f) << "the laser view shows the decoded place";

    // Export and import give the matrix back; refused files keep it.
    const QString copy = dir.filePath(QStringLiteral("copy.txt"));
    ASSERT_TRUE(frb->exportCoordinateTransformFile(copy));
    const QMatrix4x4 kept = frb->coordinateTransform();
    // In turn: a row of three numbers, a double space that makes an empty part, a part that is no
    // number, a fifth row, and nan, which parses as a number but is not finite. The matrix must be
    // unchanged after each, so rows are not applied as they are read.
    for (const char* bad : {"1 0 0\n", "1  0 0 0\n", "1 0 0 x\n", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 0 0 0\n",
                            "1 0 0 nan\n"}) {
        SCOPED_TRACE(bad);
        QString text = QString::fromLatin1(bad);
        QTextStream in(&text);
        EXPECT_FALSE(frb->importCoordinateTransformFile(in));
        EXPECT_EQ(frb->coordinateTransform(), kept);
    }
    EXPECT_FALSE(frb->importCoordinateTransformFile(dir.filePath(QStringLiteral("missing.txt"))));
    EXPECT_FALSE(frb->exportCoordinateTransformFile(dir.filePath(QStringLiteral("no/such/dir/t.txt"))));
    QString five = QStringLiteral("2 0 0 0 9\n");
    QTextStream fiveIn(&five);
    // The 9 is dropped and the 2 lands in cell (0, 0), which also moves the matrix away from the
    // saved one, so that the import of the copy has something to restore.
    ASSERT_TRUE(frb->importCoordinateTransformFile(fiveIn)) << "parts after the fourth are ignored";
    EXPECT_EQ(frb->coordinateTransform()(0, 0), 2.0f);
    ASSERT_TRUE(frb->importCoordinateTransformFile(copy));
    EXPECT_EQ(frb->coordinateTransform(), kept);
    QString empty;
    QTextStream emptyIn(&empty);
    // Empty text is accepted: the rows a file leaves out come from the identity, and here that is
    // all four.
    ASSERT_TRUE(frb->importCoordinateTransformFile(emptyIn));
    EXPECT_TRUE(frb->coordinateTransform().isIdentity());
}

TEST(IvraStack, BlockPixelsOutsideTheAnnouncedArrayAreNotNotedInTheImage)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    // Blocks of the whole array, but headers that announce 6 channels by 16
    // columns: the image holds those cells alone, indexed by both.
    const QString path = editedCapture<Blocks>(dir, "small.pcap", 2, [](Datagram& d) {
        storeLE16(&d[6], 16);
        storeLE16(&d[15], 6);
    });
    Opened<Blocks> o(path);
    ASSERT_TRUE(o.ok());
    auto* frb = o.frb();
    o.c.stepAt(o.insideFirst());
    EXPECT_EQ(frb->channelCount(), 6u);
    EXPECT_EQ(frb->columnCount(), 16u);
    EXPECT_EQ(frb->backgroundLight().size(), 96);
    // Channels and columns count from 1, so 7 and 17 are the first ones outside and 0 is none. In
    // a 16-wide image stored row by row, column 17 of channel 1 would fall on column 1 of channel
    // 2 unless both limits are tested.
    EXPECT_EQ(frb->backgroundAt(7, 1), 0u);
    EXPECT_EQ(frb->backgroundAt(1, 17), 0u);
    EXPECT_EQ(frb->backgroundAt(0, 0), 0u);
    // The pixels inside got their own cell: each drawn one of the first
    // block matches its record.
    const auto* points = frb->pointRing().data2();
    const int stride = frb->pointsPerPacket();
    int checked = 0;
    for (int i = 0; i < stride * 4; ++i) {
        const LirvanIvraPointInfo& p = points[i];
        // Points with no background are passed over, because 0 is also the answer for a cell
        // outside the image and would prove nothing.
        if (p.channel >= 1 && p.channel <= 6 && p.column >= 1 && p.column <= 16 && p.background) {
            EXPECT_EQ(frb->backgroundAt(p.channel, p.column), p.background);
            ++checked;
        }
    }
    // Fails if no point came through the filter, in which case the loop would have compared
    // nothing.
    EXPECT_GT(checked, 0);
}

TEST(IvraStack, TheMonitorShowsTheSetValuesOfTheThreeTables)
{
    using T = LirvanIvraTraits;
    std::vector<MonitorInfoDisplay> rows(T::kMonitorRows);
    const auto calibration = std::make_unique<LirvanIvraCalibration>();
    const LirvanIvraCalibration& none = *calibration;
    auto status = std::make_unique<LirvanIvraStatus>();
    EXPECT_EQ(T::fillMonitor(none, *status, rows.data(), T::kMonitorRows), 0) << "nothing set, no rows";

    // An entry pairs a value with a mark that it is set; entries without the mark give no row.
    status->upBoardValues[5] = {251, 1};
    const char version[] = "V1.2.3.4";
    // Two characters go into an entry, the first in the low byte: V and 1 are 0x56 and 0x31,
    // stored as 0x3156. Entries 32 to 35 together give one row, filed under the last of them.
    for (int k = 0; k < 4; ++k)
        status->upBoardValues[std::size_t(32 + k)] = {
            std::uint16_t(std::uint8_t(version[2 * k]) | std::uint8_t(version[2 * k + 1]) << 8), 1};
    status->upBoardValues[68] = {65535, 1};
    status->downBoardValues[40] = {7, 1};
    status->errorValues[0] = {3, 1};
    status->errorValues[9] = {4, 1};
    const int n = T::fillMonitor(none, *status, rows.data(), T::kMonitorRows);
    struct Row {
        int id;
        QString name;
        QVariant value;
    };
    // The rows come table by table, upper board, lower board and errors, in index order within
    // each. An entry without a name of its own shows its index as the name, as 40 and 9 do.
    const std::vector<Row> expected = {
        {5, QStringLiteral("TempA_RFB_1(0.1") + QChar(0x2103) + QStringLiteral(")"), 251},
        {35, QStringLiteral("Top_FW"), QStringLiteral("V1.2.3.4")},
        {68, QStringLiteral("VREF_HIGH_TH_1V8(1V)"), 65535},
        {40, QStringLiteral("40"), 7},
        {0, QStringLiteral("error_code_rate"), 3},
        {9, QStringLiteral("9"), 4},
    };
    ASSERT_EQ(n, int(expected.size()));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int(rows[std::size_t(i)].id), expected[std::size_t(i)].id);
        EXPECT_EQ(rows[std::size_t(i)].name, expected[std::size_t(i)].name);
        // Compared as text, so the test does not depend on which number type the monitor puts in
        // the variant.
        EXPECT_EQ(rows[std::size_t(i)].value.toString(), expected[std::size_t(i)].value.toString());
    }
    // Six rows are due and there is room for two: the call must stop there and return what it
    // wrote.
    EXPECT_EQ(T::fillMonitor(none, *status, rows.data(), 2), 2) << "never past the room";
}

namespace {
// A Qt message handler is a plain function and can capture nothing, so the list it fills is
// reached through this pointer; while it is null, lines are dropped.
QStringList* g_debugLines = nullptr;
void keepDebugLine(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg && g_debugLines && text.contains(QLatin1String("current_udp_sequence")))
        g_debugLines->push_back(text);
}
} // namespace

TEST(IvraStack, SequenceGapsAreLoggedPerFormAndTheFilesAndStreamsKeepTheirOwn)
{
    QStringList lines;
    g_debugLines = &lines;
    // Installed before any capture is opened, since the scan on opening is what logs the gaps.
    const QtMessageHandler previous = qInstallMessageHandler(keepDebugLine);

    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    // 1000, 1001, 1001, 1005, 1006, ... and a last packet that steps back to 3.
    std::uint32_t k = 0, count = 0;
    // Written once just to learn how many datagrams one frame gives; the edit below needs the
    // count to recognise the last.
    count = std::uint32_t(conformance::readDatagrams(plainCapture<Column>(dir, "count.pcap", 1)).size());
    ASSERT_GT(count, 6u);
    const std::uint32_t sequences[] = {1000, 1001, 1001, 1005};
    const QString path = editedCapture<Column>(dir, "gaps.pcap", 1, [&](Datagram& d) {
        // The first four come from the table, then 1002 + k carries on from 1005: datagram 4 gets
        // 1006. The last gets 3.
        const std::uint32_t s = k < 4 ? sequences[k] : (k + 1 == count ? 3u : 1002 + k);
        storeLE32(&d[LirvanIvra::tailOffset(d.data()) + 25], s);
        ++k;
    });
    {
        // Opening alone scans the file and logs its gaps; nothing is played.
        conformance::OpenedCapture<Column> c(path);
        ASSERT_TRUE(c.clip);
    }
    // The debug stream puts a space between its items, which bring their own.
    const auto has = [&](const QString& s) { return lines.filter(s).size(); };
    const auto at = [](std::uint32_t s) { return QStringLiteral("current_udp_sequence  %1  pkt_loss  ").arg(s); };
    // The figure logged is the step from the last number, 1005 - 1001 = 4, not the three numbers
    // left out. The repeated 1001 and the plain step to 1006 log nothing.
    EXPECT_EQ(has(at(1005) + QStringLiteral("4")), 1);
    EXPECT_EQ(has(at(1001)), 0);
    EXPECT_EQ(has(at(1006)), 0);
    // The last packet steps back to 3: a restart, not a loss of billions.
    EXPECT_EQ(has(QStringLiteral("current_udp_sequence  3  restarted_after  %1").arg(1002 + (count - 2))), 1);
    EXPECT_EQ(has(at(3)), 0);
    // Two lines are due, the gap and the restart. The numbers outlive a capture, so an earlier
    // test may add one for the first packet.
    EXPECT_EQ(has(QStringLiteral("current_udp_sequence")), 2 + has(QStringLiteral("current_udp_sequence  1000  ")))
        << "the first packet is compared with an earlier capture's last, if any";

    // The streams' numbers are their own: a file's 3 is not a stream's last.
    lines.clear();
    // The last datagram carries 3, the number the files' set ended on; it is reused below with
    // other numbers written into its tail.
    Datagram d = conformance::readDatagrams(path).back();
    storeLE32(&d[LirvanIvra::tailOffset(d.data()) + 25], 4);
    checkIvraSequence(IvraSequences::Files, d.data());
    EXPECT_TRUE(lines.isEmpty()) << "3 then 4 in the files' set";
    storeLE32(&d[LirvanIvra::tailOffset(d.data()) + 25], 77);
    checkIvraSequence(IvraSequences::Streams, d.data());
    // The first stream number may log a line, depending on what the set held before, so the list
    // is emptied before the checks that count.
    lines.clear();
    // Streams go from 77 to 78 and files from 4 to 5, turn about. With one shared set the drop
    // from 78 to 5 would be logged.
    storeLE32(&d[LirvanIvra::tailOffset(d.data()) + 25], 78);
    checkIvraSequence(IvraSequences::Streams, d.data());
    storeLE32(&d[LirvanIvra::tailOffset(d.data()) + 25], 5);
    checkIvraSequence(IvraSequences::Files, d.data());
    EXPECT_TRUE(lines.isEmpty());

    // The handler is put back before the pointer is cleared and before lines goes out of scope.
    qInstallMessageHandler(previous);
    g_debugLines = nullptr;
}

TEST(IvraStack, TheDetailExportReachesTheParserFiledUnderThePlayedPort)
{
    conformance::registerDefaultPlugin();
    QTemporaryDir dir;
    Opened<Column> o(plainCapture<Column>(dir, "columns.pcap", 2));
    ASSERT_TRUE(o.ok());
    auto& c = o.c;
    auto* frb = o.frb();
    Category::Instance* stack = c.stack(2368);
    ASSERT_TRUE(stack);
    // Remembered because looking a parser up with an inserting access would add an empty node to
    // the stack.
    const int nodes = stack->functors.size();

    // Before playback the scan's port finds the parser; after it the
    // played one.
    c.clip->setDetailExport(true, QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(frb->pointsInfoExport());
    EXPECT_EQ(frb->exportFolder(), dir.path());
    c.clip->setDetailExport(false);
    EXPECT_FALSE(frb->pointsInfoExport());
    c.stepAt(o.insideFirst());
    c.clip->setDetailExport(true, QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(frb->pointsInfoExport());
    c.clip->setDetailExport(false);
    EXPECT_EQ(stack->functors.size(), nodes);

    // No parser under the port: nothing changes, and the lookup adds no node.
    auto* track = qobject_cast<PcapTrackBufferBase*>(c.clip->track());
    ASSERT_TRUE(track);
    // take removes the parser from the stack but hands over its shared pointer, which keeps it and
    // its render buffer alive, so frb can still be read below.
    const QSharedPointer<Functor> parser =
        stack->functors.take(QStringLiteral("zelto::nimbulo::DefaultLirvanIvraPcapParser2368"));
    ASSERT_TRUE(parser);
    c.clip->setDetailExport(true, QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(frb->pointsInfoExport());
    // One node fewer, for the parser taken out; equal to nodes would mean the failed lookup had
    // put an empty one in its place.
    EXPECT_EQ(stack->functors.size(), nodes - 1);
    // Put back under the same key, so the stack is whole again when the capture is closed.
    stack->functors.insert(QStringLiteral("zelto::nimbulo::DefaultLirvanIvraPcapParser2368"), parser);

    // A clip outside any stack does nothing.
    DefaultLirvanIvraPcapFileBuffer alone;
    // Passes if the call returns: with no stack to search, it must not follow a missing one.
    alone.setDetailExport(true, QUrl::fromLocalFile(dir.path()));
}
