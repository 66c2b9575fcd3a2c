// The LirvanFenn stack's own behaviour on generated captures and on its live
// clip: the play modes, corrections carried inside a capture and a live
// recording, the fault view, the binary corrections round trip through the
// render buffer, the point filters and coordinate transform, the track's
// name and the field index of the live clip.
#include "conformance_stacks.h"
#include "dorvo_test_support.h"
#include "embedded_reply.h"
#include "live_recording.h"
#include "lirvanFenn_adapter.h"
#include "libzelto/fenn/fenn_packets.h"

#include <default/default_lirvanFenn_pcap_net_loader.h>
#include <default/default_lirvanFenn_pcap_parser.h>

#include <default/corrections_retriever.h>
#include <default/data_paths.h>

#include <zelto/capture_writer.h>
#include <zelto/endian.h>

#include <Core/source.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;
using conformance::Datagram;

namespace {

using Fenn43 = LirvanFennConformance<3>;
using Fenn41 = LirvanFennConformance<1>;

class LirvanFennStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        conformance::clearDataFolder();
        conformance::registerDefaultPlugin();
    }
    void TearDown() override { conformance::clearDataFolder(); }

    // A generated 4.3 capture: `fields` fields at 200 rpm, one block a datagram.
    QString capture43(int fields, const char* extra = nullptr)
    {
        const QString path = dir.filePath(QStringLiteral("c%1.pcap").arg(++captures));
        ::nimbulo::capture::CaptureOptions args = {{"version", "4.3"}, {"rate", "1000"}, {"rpm", "200"},
                                                 {"blocks", "1"},    {"from-split", ""}, {"fields", std::to_string(fields)},
                                                 {"fault-every", "20"}};
        if (extra)
            args[extra] = "";
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanFenn", path.toStdString(), args, &message)) << message;
        return path;
    }

    QTemporaryDir dir;
    int captures = 0;
};

using Stack = conformance::OpenedCapture<Fenn43>;

std::size_t drawnCount(DefaultLirvanFennPcapFrameRenderBuffer* frb)
{
    return conformance::drawnVertices(frb->vertex()).size();
}

std::vector<conformance::IndependentFrame> framesOf(const QString& path)
{
    return conformance::independentFrames<Fenn43>(conformance::readDatagrams(path));
}

Time inside(const std::vector<conformance::IndependentFrame>& frames, std::size_t k)
{
    const Time a = frames[k].begin();
    const Time b = k + 1 < frames.size() ? frames[k + 1].begin() : frames[k].end();
    return a + (b - a) / 2;
}

} // namespace

// 4.3 frames are fields: mode 0 shows the field under the cursor, mode 1 the
// frame and the frames before it (as many as asked, never before the
// first), modes 2 and 3 the frame and the two before it; a paused cursor
// re-reads every step, a playing one pushes only when it enters another
// field (modes 0 and 1) or at a wrap between fields 2 and 0 (modes 2, 3).
TEST_F(LirvanFennStack, EachPlayModeShowsWhatItNames)
{
    const QString path = capture43(7);
    const auto frames = framesOf(path);
    ASSERT_EQ(frames.size(), 7u);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    const auto sum = [&](std::size_t last, std::size_t count) {
        long n = 0;
        for (std::size_t k = 0; k < count && k <= last; ++k)
            n += frames[last - k].points();
        return n;
    };
    struct Case {
        int mode, shown;
        std::size_t frame;
        long points;
    };
    const Case cases[] = {
        {0, 1, 3, sum(3, 1)}, {1, 3, 3, sum(3, 3)}, {1, 3, 1, sum(1, 2)}, {1, 1, 4, sum(4, 1)},
        {2, 1, 4, sum(4, 3)}, {3, 1, 0, sum(0, 1)}, {4, 1, 3, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " frame " << k.frame);
        frb->clear();
        frb->setCurrentMode(k.mode);
        frb->setLastAllDisplayFrames(k.shown);
        c.stepAt(inside(frames, k.frame));
        EXPECT_EQ(long(c.drawn().size()), k.points);
    }

    // Playing in mode 0: one push per field entered, nothing within it.
    frb->setCurrentMode(0);
    c.playing->store(true);
    frb->setPlaying(c.playing);
    c.stepAt(inside(frames, 2));
    const QByteArray shown = frb->vertex();
    frb->clear();
    c.stepAt(inside(frames, 2) + std::chrono::milliseconds(1));
    EXPECT_TRUE(c.drawn().empty()) << "the same field is not pushed again while playing";
    c.stepAt(inside(frames, 3));
    EXPECT_EQ(long(c.drawn().size()), frames[3].points());
    EXPECT_NE(frb->vertex(), shown);

    // Playing in mode 2 (the three faces' fields 0, 1, 2 over and over):
    // nothing until the field wraps from 2 to 0, then the last three frames.
    frb->setCurrentMode(2);
    for (std::size_t k : {4u, 5u}) {
        frb->clear();
        c.stepAt(inside(frames, k));
        EXPECT_TRUE(c.drawn().empty()) << "frame " << k << " is no wrap";
    }
    c.stepAt(inside(frames, 6));
    EXPECT_EQ(long(c.drawn().size()), sum(6, 3)) << "the wrap into frame 6";
}

// The capture carries the sensor's corrections as a Dorvo reply in its TCP
// records: the scan imports them (once whole) and the frames play with
// them; they also become the default file.
TEST_F(LirvanFennStack, CorrectionsInsideACaptureArePlayedWith)
{
    const QString plain = capture43(4);
    const QByteArray moved = conformance::fennCorrectionsFile(5, 40);
    // Other traffic first, then the reply in small segments.
    const QString carrying = dir.filePath("carrying.pcap");
    ASSERT_TRUE(conformance::writeWithReply(plain, carrying, 0x05, moved));
    const auto frames = framesOf(plain);
    const auto drawnAt = [&](const QString& path) {
        Stack c(path);
        EXPECT_TRUE(c.clip);
        QCoreApplication::processEvents(); // the import commits on this thread
        c.stepAt(inside(frames, 1));
        return conformance::drawnSet(c.parser->frameRenderBuffer()->vertex());
    };
    const QByteArray before = drawnAt(plain);
    EXPECT_FALSE(QFile::exists(DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile()));
    const QByteArray after = drawnAt(carrying);
    EXPECT_NE(before, after) << "the captured corrections moved the points";
    EXPECT_EQ(conformance::readFile(DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile()), moved);
    // A new stack starts from the default the capture left.
    EXPECT_EQ(drawnAt(plain), after);
}

// The generator's own reply (--corrections) is the default record: it is
// taken and rewrites the default file byte for byte.
TEST_F(LirvanFennStack, TheGeneratorsEmbeddedCorrectionsAreTaken)
{
    const QString path = capture43(3, "corrections");
    Stack c(path);
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    auto defaults = std::make_unique<LirvanFennCorrections>();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(LirvanFenn::writeCorrections(*defaults, bytes));
    const QByteArray file = conformance::readFile(DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile());
    EXPECT_EQ(file, QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    EXPECT_EQ(c.parser->frameRenderBuffer()->exportCorrectionsData(), file);
}

// Fault messages of a capture reach the fault view with their batch; the
// board monitor view shows the tails' values and texts.
TEST_F(LirvanFennStack, FaultMessagesReachTheFaultView)
{
    const QString path = capture43(4);
    const auto frames = framesOf(path);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    frb->setFaultmessageViewEnabled(true);
    frb->setMonitorViewEnabled(true);
    frb->setCurrentMode(1);
    frb->setLastAllDisplayFrames(4);
    c.stepAt(inside(frames, 3));
    QAbstractTableModel* faults = frb->faultmessageModel();
    int held = 0;
    for (int k = 0; k < 4096; ++k)
        held += frb->status_.faults[LirvanFennStatus::kFaultCode][std::size_t(k)] >= 0;
    EXPECT_GT(held, 0) << "the batch's fault messages are recorded";
    ASSERT_EQ(faults->rowCount(), 5);
    std::map<QString, QString> rows;
    for (int r = 0; r < faults->rowCount(); ++r)
        rows[faults->index(r, 0).data().toString()] = faults->index(r, 1).data().toString();
    EXPECT_EQ(rows["Fault Message Version"], "1");
    EXPECT_EQ(rows["Lidar State"], "3");
    EXPECT_EQ(rows["Fault Code Type"], "2");
    EXPECT_EQ(rows["Fault Code 1"], "0x0020");
    EXPECT_EQ(rows["Fault Code 2"], "0x1234");

    QAbstractTableModel* monitor = frb->monitorModel();
    bool partNumber = false;
    for (int r = 0; r < monitor->rowCount(); ++r)
        partNumber = partNumber || monitor->index(r, 2).data().toString().startsWith("FennCyroQ7");
    EXPECT_GT(monitor->rowCount(), 10);
    EXPECT_TRUE(partNumber) << "the down board's text rows";
}

// Exported corrections import back byte for byte, for every version, and
// the channel table shows the imported offsets. A file the user imports is
// not the sensor's: the default stays as it was, while bytes from a sensor
// or a capture become it.
TEST_F(LirvanFennStack, CorrectionsRoundTripThroughTheRenderBuffer)
{
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    for (unsigned minor : {3u, 4u, 5u}) {
        SCOPED_TRACE(minor);
        const QByteArray file = conformance::fennCorrectionsFile(minor, 25);
        const QString in = dir.filePath(QStringLiteral("in%1.dat").arg(minor));
        const QString out = dir.filePath(QStringLiteral("out%1.dat").arg(minor));
        ASSERT_TRUE(conformance::writeFile(in, file));
        ASSERT_TRUE(frb.importCorrectionsFile(in));
        ASSERT_TRUE(frb.exportCorrectionsFile(out));
        EXPECT_EQ(conformance::readFile(out), file);
        EXPECT_FALSE(QFile::exists(DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile()));
    }
    QByteArray sent = conformance::fennCorrectionsFile(4, 30);
    ASSERT_TRUE(frb.importCorrectionsData(sent.data(), std::size_t(sent.size())));
    EXPECT_EQ(conformance::readFile(DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile()), sent);
    const QString in = dir.filePath(QStringLiteral("again.dat"));
    ASSERT_TRUE(conformance::writeFile(in, conformance::fennCorrectionsFile(5, 25)));
    ASSERT_TRUE(frb.importCorrectionsFile(in));
    EXPECT_EQ(conformance::readFile(DefaultLirvanFennPcapFrameRenderBuffer::defaultCorrectionsFile()), sent);
    QCoreApplication::processEvents();
    // The frame span edits the windows of the record it shows.
    QVariantList span = frb.frameSpan();
    ASSERT_GE(span.size(), 8);
    span[1] = span[1].toLongLong() - 100;
    frb.setFrameSpan(span);
    EXPECT_EQ(frb.frameSpan(), span);
    EXPECT_EQ(frb.geometry().windows[LirvanFenn::kRow43].end[0], frb.calibration.corrections.windows43().end[0]);
    span[0] = 99999999; // beyond a turn: refused
    frb.setFrameSpan(span);
    EXPECT_NE(frb.frameSpan(), span);
}

// The frame span lists the four window pairs and then the split azimuth
// the settings keep (4500 until one is saved); an edit saves the split
// azimuth whatever the layout, and corrections without windows list it
// alone.
TEST_F(LirvanFennStack, TheFrameSpanEndsWithTheSplitAzimuthTheSettingsKeep)
{
    const QString settingsPath = settingsFilePath();
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    const QString in = dir.filePath(QStringLiteral("v4.dat"));
    ASSERT_TRUE(conformance::writeFile(in, conformance::fennCorrectionsFile(4, 25)));
    ASSERT_TRUE(frb.importCorrectionsFile(in));
    QCoreApplication::processEvents();
    QVariantList span = frb.frameSpan();
    ASSERT_EQ(span.size(), 9);
    EXPECT_EQ(span[8].toInt(), 4500);

    span[8] = 3000;
    span[1] = span[1].toLongLong() - 100;
    frb.setFrameSpan(span);
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.frameSpan(), span);
    EXPECT_EQ(QSettings(settingsPath, QSettings::IniFormat).value("FrameSplitAzimuth").toInt(), 3000);
    {
        // A new buffer reads the saved value back.
        DefaultLirvanFennPcapFrameRenderBuffer fresh;
        const QVariantList again = fresh.frameSpan();
        ASSERT_FALSE(again.isEmpty());
        EXPECT_EQ(again.back().toInt(), 3000);
    }
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue("FrameSplitAzimuth", 1234);
    }
    EXPECT_EQ(frb.frameSpan().back().toInt(), 1234) << "the settings are read at every ask";

    // A refused list changes neither the windows nor the saved split.
    QVariantList bad = frb.frameSpan();
    bad[0] = 99999999;
    bad[8] = 7;
    frb.setFrameSpan(bad);
    EXPECT_EQ(QSettings(settingsPath, QSettings::IniFormat).value("FrameSplitAzimuth").toInt(), 1234);

    frb.calibration.corrections.header.bytes[3] = 6;
    ASSERT_EQ(frb.calibration.corrections.header.minor(), 6u);
    EXPECT_EQ(frb.frameSpan(), QVariantList{1234});
    frb.setFrameSpan(QVariantList{2000});
    EXPECT_EQ(frb.frameSpan(), QVariantList{2000});
}

// The panel shows the reason of the file call that failed last, so each
// refusal gives its own (never one left over from an earlier call) and a
// taken import clears it; an export that writes nothing says so.
TEST_F(LirvanFennStack, EveryCalibrationFileRefusalGivesItsOwnReason)
{
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    const QString good = dir.filePath(QStringLiteral("good.dat"));
    const QString broken = dir.filePath(QStringLiteral("broken.dat"));
    const QString badTimes = dir.filePath(QStringLiteral("times.csv"));
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    const QString missing = dir.filePath(QStringLiteral("missing.dat"));
    const QString unwritable = blocker + QStringLiteral("/out.dat");
    QByteArray noDelimiter = conformance::fennCorrectionsFile(5);
    noDelimiter[0] = char(0x00);
    ASSERT_TRUE(conformance::writeFile(good, conformance::fennCorrectionsFile(5)));
    ASSERT_TRUE(conformance::writeFile(broken, noDelimiter));
    ASSERT_TRUE(conformance::writeFile(badTimes, "Channel,Firetime(us)\n1,fast\n"));
    ASSERT_TRUE(conformance::writeFile(blocker, "a file, so no folder can be made here"));

    const auto call = [&](const char* invokable, const QString& path) {
        bool taken = true;
        EXPECT_TRUE(QMetaObject::invokeMethod(&frb, invokable, Qt::DirectConnection, Q_RETURN_ARG(bool, taken),
                                              Q_ARG(QString, path)));
        return taken;
    };
    // Each call that is refused, by the reason it gives.
    const std::map<std::string, std::vector<std::pair<const char*, QString>>> refusals = {
        {"open file error!",
         {{"importCorrectionsFile", missing},
          {"exportCorrectionsFile", unwritable},
          {"importFiretimesFile", missing},
          {"exportFiretimesFile", unwritable}}},
        {"Invalid corrections: ", {{"importCorrectionsFile", broken}}},
    };
    for (const auto& [reason, calls] : refusals)
        for (const auto& [invokable, path] : calls) {
            SCOPED_TRACE(std::string(invokable) + " " + path.toStdString());
            // An earlier failure with another reason.
            ASSERT_FALSE(call("importFiretimesFile", badTimes));
            ASSERT_FALSE(frb.lastFailure().startsWith(QString::fromStdString(reason)));
            EXPECT_FALSE(call(invokable, path));
            EXPECT_TRUE(frb.lastFailure().startsWith(QString::fromStdString(reason))) << frb.lastFailure().toStdString();
        }
    EXPECT_TRUE(call("importCorrectionsFile", good));
    EXPECT_TRUE(frb.lastFailure().isEmpty()) << frb.lastFailure().toStdString();
}

// The frame detectors of both threads read the geometry the render buffer
// publishes: a moved window moves the field of the very next datagram, and
// a detector without a render buffer keeps the default corrections'.
TEST_F(LirvanFennStack, DetectorsTakeEachPublishedGeometry)
{
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    const MirrorGeometry original = frb.geometry();
    MirrorGeometry moved = original;
    moved.windows[LirvanFenn::kRow43].start[0] = 50 * 25600; // face 0 now starts past 40 degrees
    const auto packet43 = [](std::uint32_t seq) {
        fenn_test::FennPacket f = fenn_test::layout(3, 4, 1, 0x01);
        f.azimuths = {4000 * 256}; // 40 degrees, inside the default face 0
        f.sequence = seq;
        return f.bytes();
    };
    struct Step {
        const char* what;
        const MirrorGeometry* published; // null: none before the datagram
        bool withRenderBuffer;
        int field;
    };
    const Step steps[] = {
        {"the default windows", nullptr, true, 0},
        {"the window moved away", &moved, true, MirrorField::kNoField},
        {"still moved", nullptr, true, MirrorField::kNoField},
        {"moved back", &original, true, 0},
        {"moved again, but no render buffer", &moved, false, 0},
        {"the render buffer again", nullptr, true, MirrorField::kNoField},
    };
    LirvanFennTraits::Detector file;
    LirvanFennTraits::LiveDetector live;
    std::uint32_t seq = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.published)
            frb.setGeometry(*s.published);
        const std::vector<std::uint8_t> bytes = packet43(++seq);
        PcapFrameRenderBufferBase* target = s.withRenderBuffer ? &frb : nullptr;
        file.feed(bytes.data(), std::uint32_t(bytes.size()), target);
        live.feed(bytes.data(), std::uint32_t(bytes.size()), target);
        EXPECT_EQ(file.field(), s.field);
        EXPECT_EQ(live.field(), s.field);
    }
}

// The live clip files every packet by slot and by frame and field: the
// newest frame and field are not given out, a field replays every run of
// it in its frame, a late frame is not filed, a clear empties both indexes.
TEST(LirvanFennLiveClip, FramesAndFieldsOfTheNewestPackets)
{
    DefaultLirvanFennPcapNetBuffer clip;
    const Time t0 = Time(std::chrono::seconds(1614834367));
    std::vector<std::uint8_t> bytes(40, 0);
    int added = 0;
    const auto add = [&](int ms, std::uint64_t frame, int field) {
        bytes[0] = std::uint8_t(++added);
        clip.addFieldedPacket(t0 + std::chrono::milliseconds(ms), frame, field, bytes.data(), std::uint32_t(bytes.size()));
    };
    // Frame 7: fields 0, 1, 0; frame 8: field 2, then 0; frame 9: field 1.
    add(0, 7, 0), add(5, 7, 0), add(10, 7, 1), add(15, 7, 0), add(20, 8, 2), add(25, 8, 2), add(30, 8, 0),
        add(35, 9, 1);
    add(36, 6, 0); // a late frame
    EXPECT_EQ(clip.packetCount(), 9u);
    EXPECT_EQ(clip.frameCount(), 3);

    const auto delivered = [&](auto&& run) {
        std::vector<int> order;
        run([&](Time, const std::uint8_t* d, std::uint32_t) { order.push_back(d[0]); });
        return order;
    };
    EXPECT_EQ(delivered([&](PacketSink s) { clip.iterateField(7, 0, s); }), (std::vector<int>{4, 1, 2}));
    EXPECT_EQ(delivered([&](PacketSink s) { clip.iterate(std::size_t(8), s); }), (std::vector<int>{5, 6, 7}));
    EXPECT_TRUE(delivered([&](PacketSink s) { clip.iterateField(8, 1, s); }).empty());

    // In the newest frame (9) the answer is frame 8; in frame 8's newest
    // field (0) its field before, 2.
    EXPECT_EQ(clip.findFrameIDAndField(t0 + std::chrono::milliseconds(12)), (std::pair<int, int>{7, 1}));
    EXPECT_EQ(clip.findFrameIDAndField(t0 + std::chrono::milliseconds(36)), (std::pair<int, int>{8, 0}));
    EXPECT_EQ(clip.findFrameID(t0 + std::chrono::milliseconds(36)), 8);
    EXPECT_EQ(clip.frameBefore(8, 1), 7);
    EXPECT_EQ(clip.frameBefore(8, 2), -1);
    EXPECT_EQ(clip.findFrameIDAndField(t0 + std::chrono::seconds(5)), (std::pair<int, int>{-1, -1}));

    clip.reset();
    EXPECT_EQ(clip.packetCount(), 0u);
    EXPECT_EQ(clip.frameCount(), 0);
    EXPECT_TRUE(delivered([&](PacketSink s) { clip.iterate(std::size_t(8), s); }).empty());
}

// The filter settings are taken whole or not at all; the ground filter's
// two flags come from the low bytes of its last two arguments, the second
// first; the blind-channels check reads as off.
TEST(LirvanFennFilters, SettingsAreTakenWholeOrNotAtAll)
{
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    ASSERT_TRUE(frb.setFilterConfig("1,2.5,3,4,5", "1,2,300"));
    const auto good = frb.pointFilterSettings();
    EXPECT_EQ(good.dist_thres_list, (std::array<float, 5>{1.f, 2.5f, 3.f, 4.f, 5.f}));
    EXPECT_EQ(good.range_list, (std::vector<std::uint8_t>{1, 2, 44}));
    struct Case {
        const char *thresholds, *ranges;
    };
    const Case refused[] = {{"1,2,3,4", "1"},   {"1,2,3,4,5,6", "1"}, {"1,2,x,4,5", "1"}, {"1,2,3,4,5", ""},
                            {"1,2,3,4,5", "1,a"}, {"1,,3,4,5", "1"},    {"1,2,3,4,inf", "1"}, {"1,2,3,4,5", "1,,2"}};
    for (const Case& k : refused) {
        SCOPED_TRACE(std::string(k.thresholds) + " / " + k.ranges);
        EXPECT_FALSE(frb.setFilterConfig(k.thresholds, k.ranges));
        EXPECT_EQ(frb.pointFilterSettings().dist_thres_list, good.dist_thres_list);
        EXPECT_EQ(frb.pointFilterSettings().range_list, good.range_list);
    }
    EXPECT_TRUE(frb.setDistFilterThres("0.75"));
    EXPECT_FALSE(frb.setDistFilterThres("near"));
    EXPECT_FALSE(frb.setDistFilterThres("nan"));
    EXPECT_FLOAT_EQ(frb.pointFilterSettings().dist_thres, 0.75f);

    frb.setGroundFilter(1, 2, 3, 4, 5, 6, 0, 1);
    EXPECT_EQ(frb.groundFilter().groundA, 1);
    EXPECT_EQ(frb.groundFilter().groundValues, (std::array<float, 4>{3, 4, 5, 6}));
    EXPECT_TRUE(frb.groundFilter().groundFirst);
    EXPECT_FALSE(frb.groundFilter().groundSecond);
    frb.setGroundFilter(1, 2, 3, 4, 5, 6, 0x100, 0x201); // low bytes only
    EXPECT_TRUE(frb.groundFilter().groundFirst);
    EXPECT_FALSE(frb.groundFilter().groundSecond);

    frb.setProperty("blindChannelsCheck", false);
    EXPECT_FALSE(frb.blindChannelsStored());
    frb.setProperty("blindChannelsCheck", true);
    EXPECT_TRUE(frb.blindChannelsStored());
    EXPECT_FALSE(frb.property("blindChannelsCheck").toBool());
}

// A transform moves every drawn point (and the point table's) while the
// laser view keeps the decoded places; a bad file changes nothing; the
// export writes what was read.
TEST_F(LirvanFennStack, TheCoordinateTransformMovesTheDrawnPoints)
{
    const QString path = capture43(3);
    const auto frames = framesOf(path);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    c.stepAt(inside(frames, 1));
    const auto plain = c.drawn();
    const QByteArray laser = frb->laserPoints();
    ASSERT_GT(plain.size(), 100u);

    QString text = QStringLiteral("1 0 0 5\n0 1 0 0\n0 0 1 -2 ignored\n");
    QTextStream in(&text);
    ASSERT_TRUE(frb->importCoordinateTransformFile(in));
    c.stepAt(inside(frames, 1));
    const auto moved = c.drawn();
    ASSERT_EQ(moved.size(), plain.size());
    for (std::size_t k = 0; k < moved.size(); k += 97) {
        EXPECT_NEAR(moved[k].x, plain[k].x + 5.0f, 1e-4f);
        EXPECT_NEAR(moved[k].y, plain[k].y, 1e-4f);
        EXPECT_NEAR(moved[k].z, plain[k].z - 2.0f, 1e-4f);
    }
    const QByteArray movedLaser = frb->laserPoints();
    ASSERT_EQ(movedLaser.size(), laser.size());
    const auto* a = reinterpret_cast<const PointXYZI*>(laser.constData());
    const auto* b = reinterpret_cast<const PointXYZI*>(movedLaser.constData());
    for (int k = 0; k < laser.size() / int(sizeof(PointXYZI)); ++k)
        EXPECT_NEAR(a[k].x, b[k].x, 1e-4f) << k;

    const QMatrix4x4 kept = frb->coordinateTransform();
    const char* bad[] = {"1  0 0 5\n", "1 0 0\n", "1 0 0 x\n", "\n", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 0 0 0\n",
                         "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n"};
    for (const char* file : bad) {
        SCOPED_TRACE(file);
        QString t = QString::fromLatin1(file);
        QTextStream s(&t);
        EXPECT_FALSE(frb->importCoordinateTransformFile(s));
        EXPECT_EQ(frb->coordinateTransform(), kept);
    }
    EXPECT_FALSE(frb->importCoordinateTransformFile(dir.filePath("missing.txt")));

    const QString out = dir.filePath("transform.txt");
    ASSERT_TRUE(frb->exportCoordinateTransformFile(QUrl::fromLocalFile(out)));
    EXPECT_EQ(conformance::readFile(out), QByteArray("1 0 0 5\n0 1 0 0\n0 0 1 -2\n0 0 0 1\n"));
    EXPECT_TRUE(frb->importCoordinateTransformFile(QUrl::fromLocalFile(out)));
    EXPECT_EQ(frb->coordinateTransform(), kept);
    EXPECT_FALSE(frb->exportCoordinateTransformFile(dir.filePath("no/such/folder/t.txt")));
}

// The track keeps "FennCyroQ6" until a monitor text names the sensor: a
// 4.3 capture's part number does, a 4.1 capture has no monitor.
TEST_F(LirvanFennStack, TheTrackTakesTheNameTheMonitorTextsGive)
{
    const QString path43 = capture43(3);
    const auto frames = framesOf(path43);
    Stack c(path43);
    ASSERT_TRUE(c.clip);
    EXPECT_EQ(c.producer->track()->lidarName(), "FennCyroQ6");
    c.stepAt(inside(frames, 1));
    c.stepAt(inside(frames, 2));
    EXPECT_EQ(c.parser->frameRenderBuffer()->getLidarName(), "FennCyroP");
    EXPECT_EQ(c.producer->track()->lidarName(), "FennCyroP");

    DefaultLirvanFennPcapFrameRenderBuffer frb;
    QString name = QStringLiteral("Lidar_PN"), other = QStringLiteral("FennCyroQ6-B"),
            part = QStringLiteral("xFennCyroQ7z");
    frb.checkLidarSNAndName(name, other);
    EXPECT_TRUE(frb.getLidarName().isEmpty());
    frb.checkLidarSNAndName(name, part);
    EXPECT_EQ(frb.getLidarName(), "FennCyroP");
    frb.checkLidarSNAndName(name, other);
    EXPECT_EQ(frb.getLidarName(), "FennCyroP") << "nothing resets the name";
}

// A live recording against a sensor that answers with its corrections:
// the file holds exactly the datagrams and one reply of those corrections,
// and a new stack replays it with them and with the same frames; the
// stream's fault messages reach the fault view.
TEST_F(LirvanFennStack, ALiveRecordingCarriesTheSensorsCorrections)
{
    using namespace dorvotest;
    const QByteArray sensorCorrections = conformance::fennCorrectionsFile(5, 40);
    const QString source = capture43(4);
    const std::vector<Datagram> datagrams = conformance::readDatagrams(source);
    ASSERT_FALSE(datagrams.empty());

    QTemporaryDir records;
    const QString recording = recordLive<DefaultLirvanFennPcapParser, DefaultLirvanFennPcapNetLoader>(
        sensorCorrections, datagrams, records.path(), QStringLiteral("zelto_lirvanFenn_pcap_*.pcap"),
        [&](DefaultLirvanFennPcapParser& parser, DefaultLirvanFennPcapNetLoader& loader, NetSource& net) {
            // The stream's fault messages reach the fault view with their frames.
            auto* frb = parser.frameRenderBuffer();
            DefaultLirvanFennPcapProducer producer;
            producer.track()->addClip(loader.netClip());
            producer.track()->updateTimeInterval();
            producer.addSuccessor(&parser);
            parser.setDefaultLirvanFennPcapPacketBuffer(producer.defaultLirvanFennPcapPacketBuffer());
            frb->setPlaying(net.playing);
            frb->setFaultmessageViewEnabled(true);
            frb->setCurrentMode(1);
            frb->setLastAllDisplayFrames(3);
            const auto frames = framesOf(source);
            conformance::Stacks<Fenn43>::stepNodes(&producer, &parser, inside(frames, 2));
            EXPECT_GT(long(drawnCount(frb)), 0);
            EXPECT_GE(frb->faultmessageModel()->rowCount(), 4) << "version, state, type and a code";
        });
    ASSERT_FALSE(recording.isEmpty());
    EXPECT_EQ(conformance::readDatagrams(recording), datagrams);

    const RecordedReply reply = recordedReply(recording, 0x05);
    EXPECT_EQ(reply.headers, 1);
    EXPECT_EQ(reply.payload, sensorCorrections);

    // A stack started from the working defaults replays it with them.
    conformance::clearDataFolder();
    Stack c(recording);
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.parser->frameRenderBuffer()->exportCorrectionsData(), sensorCorrections);
    EXPECT_EQ(c.clip->frameCount(), Stack(source).clip->frameCount());
}

namespace {

// A generated 4.1 capture of `turns` turns (frames cut at the split
// azimuth), one block a datagram, fault messages among the data.
QString capture41(const QTemporaryDir& dir, const char* name, int turns)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    ::nimbulo::capture::CaptureOptions args = {{"version", "4.1"}, {"rate", "1000"},     {"rpm", "600"},
                                             {"blocks", "1"},    {"from-split", ""}, {"turns", std::to_string(turns)},
                                             {"fault-every", "20"}};
    std::string message;
    EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanFenn", path.toStdString(), args, &message)) << message;
    return path;
}

// (raw azimuth, field) of every drawn point, sorted.
std::vector<std::pair<float, int>> drawnFields(DefaultLirvanFennPcapFrameRenderBuffer* frb)
{
    std::vector<std::pair<float, int>> out;
    auto& vertices = frb->vertexRing();
    auto& points = frb->pointRing();
    for (std::uint64_t i = 0; i < vertices.size(); ++i) {
        const std::uint64_t row = vertices.row_of(i);
        const PointXYZIJ* v = vertices.row_elements(row);
        const LirvanFennPointInfo* p = points.row_elements(row);
        for (std::uint64_t j = 0; j < vertices.stride(); ++j)
            if (v[j].i >= 0.0f)
                out.emplace_back(p[j].azimuth, int(p[j].field));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool isFault(const Datagram& d) { return d.size() == 99 && d[0] == 0xCD && d[1] == 0xDC; }

} // namespace

// A 4.1 packet is drawn in the field its scan recorded: windows moved later
// (the frame span) change the fields of packets indexed after, not before.
TEST_F(LirvanFennStack, A41PacketKeepsTheFieldItsScanGaveIt)
{
    const QString path = capture41(dir, "fields41.pcap", 4);
    const auto frames = conformance::independentFrames<Fenn41>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 3u);
    conformance::OpenedCapture<Fenn41> c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    frb->setCurrentMode(1);
    c.stepAt(inside(frames, 1));
    const auto before = drawnFields(frb);
    ASSERT_FALSE(before.empty());
    std::set<int> fields;
    for (const auto& [azimuth, field] : before)
        fields.insert(field);
    ASSERT_GE(fields.size(), 2u) << "the frame spans several fields";

    // Windows 0 and 2 trade places.
    QVariantList span = frb->frameSpan();
    ASSERT_EQ(span.size(), 9);
    std::swap(span[0], span[4]);
    std::swap(span[1], span[5]);
    frb->setFrameSpan(span);
    QCoreApplication::processEvents();
    ASSERT_EQ(frb->frameSpan(), span);
    frb->clear();
    c.stepAt(inside(frames, 1));
    const auto after = drawnFields(frb);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k)
        ASSERT_EQ(after[k].second, before[k].second) << "azimuth " << after[k].first;
}

// Playing or paused, a step by time reads what the cursor passed since the
// last one: every packet of the last frame period is drawn once.
TEST_F(LirvanFennStack, StepsByTimeWhilePausedDrawEachRowOnce)
{
    const QString path = capture43(7);
    const auto frames = framesOf(path);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    frb->setplayByFrame(false);
    const Time start = frames[2].packets.front().time;
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        const Time cursor = start + std::chrono::milliseconds(30 * step);
        c.stepAt(cursor);
        // The view keeps the frame period before the newest packet read.
        Time newest{};
        for (const auto& f : frames)
            for (const auto& p : f.packets)
                if (p.time <= cursor)
                    newest = std::max(newest, p.time);
        const std::int64_t from = toUs(newest.time_since_epoch()) -
                                  std::chrono::duration_cast<std::chrono::microseconds>(frb->framePeriod()).count();
        long expected = 0;
        for (const auto& f : frames)
            for (const auto& p : f.packets)
                if (toUs(p.time.time_since_epoch()) >= from && p.time <= cursor)
                    expected += p.points;
        // Each packet counted once: a row read twice would draw more.
        EXPECT_EQ(long(conformance::drawnVertices(frb->vertex()).size()), expected);
    }
}

// The frame period is the user's: the motor's speed does not shorten it.
TEST_F(LirvanFennStack, TheFramePeriodStaysUntilFrameSecondsChangesIt)
{
    const QString path = dir.filePath(QStringLiteral("fast.pcap"));
    ::nimbulo::capture::CaptureOptions args = {{"version", "4.3"}, {"rate", "1000"},     {"rpm", "600"},
                                             {"blocks", "1"},    {"from-split", ""}, {"fields", "6"}};
    std::string message;
    ASSERT_TRUE(::nimbulo::capture::writeCapture("LirvanFenn", path.toStdString(), args, &message)) << message;
    const auto frames = framesOf(path);
    ASSERT_GE(frames.size(), 4u);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_DOUBLE_EQ(frb->frameSeconds(), 0.1);
    for (const bool byFrame : {true, false}) {
        frb->setplayByFrame(byFrame);
        c.stepAt(inside(frames, 2));
        EXPECT_GT(frb->status_.motorSpeedRpm, 500.0f);
        EXPECT_DOUBLE_EQ(frb->frameSeconds(), 0.1) << (byFrame ? "by frame" : "by time");
    }
    frb->setFrameSeconds(0.25);
    c.stepAt(inside(frames, 3));
    EXPECT_DOUBLE_EQ(frb->frameSeconds(), 0.25);
}

// The clip's frame id names the frame or field last replayed as such: a
// replay by time leaves it.
TEST_F(LirvanFennStack, AReplayByTimeLeavesTheFrameId)
{
    const QString path = capture43(7);
    const auto frames = framesOf(path);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    c.stepAt(inside(frames, 3));
    ASSERT_EQ(c.clip->frameID(), 3);
    QSignalSpy changed(c.clip, SIGNAL(frameIDChanged()));
    frb->setplayByFrame(false);
    c.stepAt(inside(frames, 5));
    c.stepAt(inside(frames, 1));
    EXPECT_EQ(c.clip->frameID(), 3);
    EXPECT_EQ(changed.count(), 0);
    frb->setplayByFrame(true);
    c.stepAt(inside(frames, 5));
    EXPECT_EQ(c.clip->frameID(), 5);
}

// Fault messages join a capture's index only once a 4.3 packet gave a
// field; a capture of 4.1 data alone indexes none, so a cut by frames holds
// the frames' data and nothing else.
TEST_F(LirvanFennStack, A41CaptureIndexesNoFaultMessages)
{
    const QString path = capture41(dir, "faults41.pcap", 4);
    const std::vector<Datagram> all = conformance::readDatagrams(path);
    ASSERT_GT(std::count_if(all.begin(), all.end(), isFault), 5) << "the capture carries fault messages";
    const auto frames = conformance::independentFrames<Fenn41>(all);
    ASSERT_GE(frames.size(), 3u);
    conformance::OpenedCapture<Fenn41> c(path);
    ASSERT_TRUE(c.clip);
    const QString cut = dir.filePath(QStringLiteral("cut.pcap"));
    auto* clip = qobject_cast<PcapFileBufferBase*>(c.clip);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(clip->cutPcap(QUrl::fromLocalFile(cut), 1, 2));
    const std::vector<Datagram> kept = conformance::readDatagrams(cut);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), isFault), 0);
    EXPECT_EQ(kept.size(), frames[1].packets.size() + frames[2].packets.size());

    // A 4.3 capture's fault messages, after its first field, are indexed.
    const QString path43 = capture43(4);
    const std::vector<Datagram> all43 = conformance::readDatagrams(path43);
    Stack c43(path43);
    ASSERT_TRUE(c43.clip);
    auto* clip43 = qobject_cast<PcapFileBufferBase*>(c43.clip);
    ASSERT_TRUE(clip43);
    const QString cut43 = dir.filePath(QStringLiteral("cut43.pcap"));
    ASSERT_TRUE(clip43->cutPcap(QUrl::fromLocalFile(cut43), 1, 2));
    const std::vector<Datagram> kept43 = conformance::readDatagrams(cut43);
    EXPECT_GT(std::count_if(kept43.begin(), kept43.end(), isFault), 0);
}
