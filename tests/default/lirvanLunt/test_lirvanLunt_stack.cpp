// The LirvanLunt stack's own behaviour: frames by mirror side from a capture
// starting on either side, the frame model that shows one side or both, the
// coordinate transform of the drawn points, the corrections of every
// version and the firing times of both sides through the render buffer,
// the frame span, the rows of drawn and listed points, the channels past
// the tables and the board monitor.
#include "conformance_stacks.h"
#include "libzelto/lunt/lunt_packets.h"
#include "lirvanLunt_adapter.h"

#include <default/default_lirvanLunt_pcap_parser.h>

#include <default/data_paths.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Lunt = LirvanLuntConformance<0>;
using Stack = conformance::OpenedCapture<Lunt>;
constexpr double kStart = 1614834367.0;

class LirvanLuntStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        conformance::clearDataFolder();
        conformance::registerDefaultPlugin();
    }
    void TearDown() override { conformance::clearDataFolder(); }

    // Four frames of 100 datagrams, 100 ms each.
    QString capture(const ::nimbulo::capture::CaptureOptions& extra)
    {
        const QString path = dir.filePath(QStringLiteral("c%1.pcap").arg(++captures));
        ::nimbulo::capture::CaptureOptions args = {{"rate", "1000"}, {"frame-rate", "10"}, {"frames", "4"}};
        for (const auto& [k, v] : extra)
            args[k] = v;
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanLunt", path.toStdString(), args, &message)) << message;
        return path;
    }
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(conformance::writeFile(path, bytes));
        return path;
    }

    QTemporaryDir dir;
    int captures = 0;
};

// The mirror sides of the packets a replay of frame `k` delivers.
std::set<int> sidesOf(PcapFileBufferBase* clip, std::size_t k, std::size_t* count = nullptr)
{
    std::set<int> sides;
    std::size_t n = 0;
    clip->iterate(k, [&](Time, const std::uint8_t* data, std::uint32_t) {
        sides.insert(LirvanLunt::side(data));
        ++n;
    });
    if (count)
        *count = n;
    return sides;
}

QByteArray bytesOf(const LirvanLuntCorrections& c)
{
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(LirvanLunt::writeCorrections(c, out));
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

} // namespace

// Every change of side is a frame; a capture that starts on side 1 numbers
// its first frame 1, yet plays it as the first frame: frames go by position.
TEST_F(LirvanLuntStack, FramesFollowTheMirrorSideFromEitherStartingSide)
{
    for (int first : {0, 1}) {
        SCOPED_TRACE(first);
        Stack c(capture({{"start-side", std::to_string(first)}}));
        ASSERT_TRUE(c.clip);
        QCoreApplication::processEvents();
        ASSERT_EQ(c.clip->frameCount(), 4);
        for (std::size_t k = 0; k < 4; ++k) {
            std::size_t n = 0;
            EXPECT_EQ(sidesOf(c.clip, k, &n), (std::set<int>{int((first + k) % 2)})) << k;
            EXPECT_EQ(n, 100u) << k;
        }
        // Each frame drawn whole in the last-frames mode, the first included.
        auto* frb = c.parser->frameRenderBuffer();
        frb->setCurrentMode(1);
        for (int k = 0; k < 4; ++k) {
            c.step(kStart + 0.1 * k + 0.05);
            EXPECT_EQ(c.drawn().size(), 100u * 256u) << k;
        }
    }
}

// Mode 0 looks 20 ms before the cursor. Both sides: the frame under it;
// one side: that side's newest frame, the one under the cursor or the one
// before it.
TEST_F(LirvanLuntStack, TheFrameModelShowsOneSideOrBoth)
{
    Stack c(capture({}));
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    auto* frb = c.parser->frameRenderBuffer();
    frb->setCurrentMode(0);
    QSignalSpy state(frb, &PcapFrameRenderBufferBase::renderStateChanged);
    // Frame 2 is side 0, frame 3 side 1; the cursor in frame 3.
    const double inFrame3 = kStart + 0.35;
    struct Case {
        int frameModel;
        std::size_t drawn;
    } cases[] = {{0, 100 * 256}, {1, 100 * 256}, {2, 100 * 256}, {3, 200 * 256}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frameModel);
        frb->setFrameModel(k.frameModel);
        EXPECT_EQ(frb->property("frameModel").toInt(), k.frameModel);
        c.step(inFrame3);
        const auto drawn = c.drawn();
        EXPECT_EQ(drawn.size(), k.drawn);
    }
    // What is drawn: with side 0 the frame before the cursor's, with side 1
    // the cursor's own. The packets' times tell them apart.
    const auto timesDrawn = [&](int frameModel, double cursor) {
        frb->setFrameModel(frameModel);
        c.step(cursor);
        std::set<int> frames;
        const PointXYZIJ* v = frb->vertexRing().data2();
        const LirvanLuntPointInfo* p = frb->pointRing().data2();
        for (int i = 0; i < frb->primitiveCount(); ++i)
            if (v[i].i >= 0)
                frames.insert(int(std::floor((double(p[i].timestamp) / 1e6 + 0.0001) * 10)) % 10);
        return frames;
    };
    EXPECT_EQ(timesDrawn(1, inFrame3), (std::set<int>{2}));
    EXPECT_EQ(timesDrawn(2, inFrame3), (std::set<int>{3}));
    EXPECT_EQ(timesDrawn(0, inFrame3), (std::set<int>{3}));
    EXPECT_EQ(timesDrawn(3, inFrame3), (std::set<int>{2, 3}));
    // 10 ms into frame 3 the field 20 ms back is still frame 2's.
    EXPECT_EQ(timesDrawn(0, kStart + 0.31), (std::set<int>{2}));
    EXPECT_GE(state.count(), 4) << "a change of the frame model runs the frame again";
    // At the second frame the one-side mode has no frame before to add.
    frb->setFrameModel(1);
    c.step(kStart + 0.15);
    EXPECT_TRUE(c.drawn().empty()) << "frame 1 is side 1 and nothing precedes it but frame 0";
}

// The transform moves the drawn points and their records, not the laser
// view; any matrix is taken, and a run of spaces separates two numbers.
TEST_F(LirvanLuntStack, TheTransformMovesTheDrawnPoints)
{
    Stack c(capture({}));
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    auto* frb = c.parser->frameRenderBuffer();
    frb->setCurrentMode(1);
    const double cursor = kStart + 0.15;
    c.step(cursor);
    const auto before = c.drawn();
    const QByteArray laserBefore = frb->laserPoints();
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(frb->importCoordinateTransformFile(write(QStringLiteral("t.txt"), "1  0 0   1\n0 1 0 0\n")));
    c.step(cursor);
    const auto moved = c.drawn();
    ASSERT_EQ(moved.size(), before.size());
    for (std::size_t i = 0; i < moved.size(); i += 97) {
        EXPECT_NEAR(moved[i].x, before[i].x + 1.0f, 1e-4);
        EXPECT_FLOAT_EQ(moved[i].y, before[i].y);
    }
    // The laser view shows the decoded points (the translation undone).
    const QByteArray laserAfter = frb->laserPoints();
    ASSERT_EQ(laserAfter.size(), laserBefore.size());
    const auto* a = reinterpret_cast<const PointXYZI*>(laserBefore.constData());
    const auto* b = reinterpret_cast<const PointXYZI*>(laserAfter.constData());
    for (std::size_t i = 0; i < std::size_t(laserAfter.size()) / sizeof(PointXYZI); ++i)
        EXPECT_NEAR(a[i].x, b[i].x, 1e-4) << i;

    // A projection onto the floor has no inverse and is taken all the same.
    ASSERT_TRUE(frb->importCoordinateTransformFile(write(QStringLiteral("p.txt"), "1 0 0 0\n0 1 0 0\n0 0 0 0\n")));
    c.step(cursor);
    for (const PointXYZIJ& v : c.drawn())
        EXPECT_EQ(v.z, 0.0f);
    // Three numbers on a line: refused, the matrix stays.
    EXPECT_FALSE(frb->importCoordinateTransformFile(write(QStringLiteral("bad.txt"), "1 0 0\n")));
    EXPECT_EQ(frb->coordinateTransform()(2, 2), 0.0f);
}

// Drawn vertices and point records are rows of one width: slot i of both is
// the same point, which the table and the PCD export pair.
TEST_F(LirvanLuntStack, DrawnAndListedPointsShareTheirSlots)
{
    Stack c(capture({}));
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    auto* frb = c.parser->frameRenderBuffer();
    frb->setCurrentMode(1);
    c.step(kStart + 0.25);
    EXPECT_EQ(frb->pointsPerPacket(), 256);
    auto& vertices = frb->vertexRing();
    auto& points = frb->pointRing();
    ASSERT_EQ(vertices.stride(), points.stride());
    const PointXYZIJ* v = vertices.data2();
    const LirvanLuntPointInfo* p = points.data2();
    long checked = 0;
    for (int i = 0; i < frb->primitiveCount(); ++i) {
        if (v[i].i < 0)
            continue;
        ASSERT_EQ(v[i].x, p[i].x) << i;
        ASSERT_EQ(v[i].z, p[i].z) << i;
        ++checked;
    }
    EXPECT_EQ(checked, 100 * 256);
}

// Units past the 128 tabled channels are hidden, and the laser view never
// copies more than it holds.
TEST_F(LirvanLuntStack, ChannelsPastTheTablesAreHiddenAndTheLaserViewClamped)
{
    conformance::ParserBatches<LirvanLuntTraits> batches;
    lunt_test::LuntPacket h;
    h.lasers = 240, h.blocks = 2, h.returns = 4;
    h.units.assign(480, {1000, 80, 0});
    const auto bytes = h.bytes();
    ASSERT_EQ(LirvanLunt::check(bytes.data(), std::uint32_t(bytes.size())), LirvanLunt::kData);
    batches.run({bytes}, 240, 2, toTime(kStart));
    EXPECT_EQ(batches.drawn().size(), 2u * 128u);
    const auto view = batches.laserView();
    EXPECT_LE(view.size(), LirvanLunt::kMaxPointsPerPacket);
    for (std::size_t i = 0; i < view.size(); ++i)
        EXPECT_EQ(view[i].i >= 0, i % 240 < 128 && i < 480) << i;
    EXPECT_EQ(batches.frb()->channelModel()->rowCount(), 128);
}

TEST_F(LirvanLuntStack, EveryCorrectionsVersionRoundTripsThroughTheRenderBuffer)
{
    DefaultLirvanLuntPcapFrameRenderBuffer frb;
    auto record = std::make_unique<LirvanLuntCorrections>();
    for (std::uint8_t version : {1, 2, 3}) {
        SCOPED_TRACE(int(version));
        record->header.bytes[3] = version;
        record->azimuth_odd[5] = std::int16_t(100 * version);
        record->azimuth_section[7] = std::int16_t(-3 * version);
        const QByteArray file = bytesOf(*record);
        EXPECT_EQ(file.size(), version == 1 ? 553 : version == 2 ? 809 : 949);
        const QString in = write(QStringLiteral("in%1.dat").arg(version), file);
        const QString out = dir.filePath(QStringLiteral("out%1.dat").arg(version));
        ASSERT_TRUE(frb.importCorrectionsFile(in));
        QCoreApplication::processEvents();
        ASSERT_TRUE(frb.exportCorrectionsFile(out));
        EXPECT_EQ(conformance::readFile(out), file);
        EXPECT_EQ(frb.calibration.corrections.minor(), version);
        EXPECT_FALSE(QFile::exists(DefaultLirvanLuntPcapFrameRenderBuffer::defaultCorrectionsFile()));
    }
    EXPECT_TRUE(DefaultLirvanLuntPcapFrameRenderBuffer::defaultCorrectionsFile().endsWith(
        QStringLiteral("/NimbuloDataFiles/dat/default_Lunt.dat")));

    // Bytes from a sensor rewrite the default file; a truncated, an unknown
    // or a zero-resolution reply is refused with nothing changed.
    record->header.bytes[3] = 2;
    QByteArray sent = bytesOf(*record);
    ASSERT_TRUE(frb.importCorrectionsData(sent.data(), std::size_t(sent.size())));
    QCoreApplication::processEvents();
    EXPECT_EQ(conformance::readFile(DefaultLirvanLuntPcapFrameRenderBuffer::defaultCorrectionsFile()), sent);
    QSignalSpy state(&frb, &PcapFrameRenderBufferBase::renderStateChanged);
    QByteArray cut = sent.left(sent.size() - 1), version4 = sent, flat = sent;
    version4[3] = char(4);
    flat[7] = flat[8] = char(0);
    for (QByteArray* bad : {&cut, &version4, &flat})
        EXPECT_FALSE(frb.importCorrectionsData(bad->data(), std::size_t(bad->size())));
    QCoreApplication::processEvents();
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(frb.exportCorrectionsData(), sent);
    EXPECT_EQ(conformance::readFile(DefaultLirvanLuntPcapFrameRenderBuffer::defaultCorrectionsFile()), sent);

    // A new buffer starts from the default file.
    DefaultLirvanLuntPcapFrameRenderBuffer next;
    EXPECT_EQ(next.exportCorrectionsData(), sent);
    EXPECT_FLOAT_EQ(next.channelModel()->index(0, 2).data().toFloat(), float(record->elevation[0] / 512.0));
}

// Versions 1 and 2 have no windows: the span is the split setting alone,
// whose setter reads the list's last element. Version 3 edits its four
// window pairs too.
TEST_F(LirvanLuntStack, TheFrameSpanOfEachVersion)
{
    DefaultLirvanLuntPcapFrameRenderBuffer frb;
    EXPECT_EQ(frb.frameSpan(), (QVariantList{4500}));
    frb.setFrameSpan({1234});
    EXPECT_EQ(frb.frameSpan(), (QVariantList{1234}));
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("FrameSplitAzimuth")).toInt(), 1234);
    EXPECT_EQ(frb.calibration.corrections.getFrameSplitAzimuth(), 0);

    auto record = std::make_unique<LirvanLuntCorrections>();
    record->header.bytes[3] = 3;
    ASSERT_TRUE(frb.importCorrectionsFile(write(QStringLiteral("v3.dat"), bytesOf(*record))));
    QCoreApplication::processEvents();
    QVariantList span = frb.frameSpan();
    ASSERT_EQ(span.size(), 9);
    span[0] = 20, span[1] = 160, span[8] = 99;
    frb.setFrameSpan(span);
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.frameSpan(), span);
    EXPECT_EQ(frb.calibration.corrections.getFrameSplitAzimuth(), 20 * 256);
    // A window past 16 bits is refused whole.
    span[3] = 70000;
    frb.setFrameSpan(span);
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.frameSpan()[3].toInt(), 0);
}

// Firing times of both sides: CSV or the sensor's binary file; anything
// refused leaves both tables as they were.
TEST_F(LirvanLuntStack, FiretimesOfBothSidesAreTakenWholeOrNotAtAll)
{
    DefaultLirvanLuntPcapFrameRenderBuffer frb;
    auto& ft = frb.calibration.firetimes;
    const QString good = write(QStringLiteral("ft.csv"), "whatever header\n3,1.5,-2\n0,9,9\n\n");
    ASSERT_TRUE(frb.importFiretimesFile(good));
    QCoreApplication::processEvents();
    EXPECT_EQ(ft.firetime_even[2], 1.5f);
    EXPECT_EQ(ft.firetime_odd[2], -2.0f);
    EXPECT_EQ(ft.firetime_even[0], 0.0f);

    QByteArray many = "Channel,Firetime(us)\n";
    for (int ch = 1; ch <= 129; ++ch)
        many += QByteArray::number((ch - 1) % 128 + 1) + ",1,1\n";
    std::vector<std::uint8_t> dat(553, 0);
    dat[0] = 0xEE, dat[1] = 0xFF, dat[3] = 1, dat[6] = 2;
    storeLE16(dat.data() + 9, 40);
    storeLE16(dat.data() + 265, 60);
    const QByteArray datBytes(reinterpret_cast<const char*>(dat.data()), int(dat.size()));
    QByteArray badDat = datBytes;
    badDat[3] = char(2);
    struct Case {
        const char* what;
        QString path;
    } bad[] = {
        {"channel 129", write(QStringLiteral("a.csv"), "h\n129,1,1\n")},
        {"129 lines", write(QStringLiteral("b.csv"), many)},
        {"not a number", write(QStringLiteral("c.csv"), "h\n1,fast,1\n")},
        {"two fields", write(QStringLiteral("d.csv"), "h\n1,1\n")},
        {"no data line", write(QStringLiteral("e.csv"), "Channel,Firetime(us)\n")},
        {"an unknown suffix", write(QStringLiteral("f.txt"), "h\n1,1,1\n")},
        {"a truncated binary file", write(QStringLiteral("g.dat"), datBytes.left(552))},
        {"a binary file of version 2", write(QStringLiteral("h.dat"), badDat)},
        {"no such file", dir.filePath(QStringLiteral("none.csv"))},
    };
    QSignalSpy state(&frb, &PcapFrameRenderBufferBase::renderStateChanged);
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(frb.importFiretimesFile(c.path));
        QCoreApplication::processEvents();
        EXPECT_EQ(ft.firetime_even[2], 1.5f);
        EXPECT_EQ(ft.firetime_odd[2], -2.0f);
    }
    EXPECT_EQ(state.count(), 0);

    ASSERT_TRUE(frb.importFiretimesFile(QUrl::fromLocalFile(write(QStringLiteral("ft.DAT"), datBytes))));
    QCoreApplication::processEvents();
    EXPECT_EQ(ft.firetime_even[0], 40.0f);
    EXPECT_EQ(ft.firetime_odd[0], 60.0f);
    EXPECT_EQ(ft.firetime_even[2], 0.0f);

    // Exported as channel, side 0, side 1, read back the same.
    ft.firetime_odd[127] = 2.25f;
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(frb.exportFiretimesFile(out));
    const QByteArray text = conformance::readFile(out);
    EXPECT_TRUE(text.startsWith("Channel,Firetime(us)\n1,40,60\n2,0,0\n")) << text.left(60).constData();
    EXPECT_TRUE(text.endsWith("128,0,2.25\n"));
    ft.firetime_even.fill(0);
    ASSERT_TRUE(frb.importFiretimesFile(out));
    QCoreApplication::processEvents();
    EXPECT_EQ(ft.firetime_even[0], 40.0f);
    EXPECT_EQ(ft.firetime_odd[127], 2.25f);
    EXPECT_FALSE(ft.firetime_correction);
    EXPECT_TRUE(frb.setFiretimeCorrectionState(true));
    EXPECT_TRUE(ft.firetime_correction);
}

// The board monitor: numbers as signed values, texts over their keys, the
// up board's rows before the down board's, the error table empty.
TEST_F(LirvanLuntStack, TheMonitorShowsTheBoardValuesByTheLinesTables)
{
    LirvanLuntStatus status;
    status.upBoardValues.set(0, std::uint16_t(-50));
    for (const auto& [key, value] : {std::pair<int, std::uint16_t>{28, 0x5631}, {29, 0x2E32}, {30, 0x2E30},
                                     {31, 0x3031}})
        status.upBoardValues.set(std::size_t(key), value);
    status.downBoardValues.set(0, 300);
    status.downBoardValues.set(200, 1); // no row
    std::vector<MonitorInfoDisplay> rows(LirvanLuntTraits::kMonitorRows);
    const int n = LirvanLuntTraits::fillMonitor(LirvanLuntRunCalibration{}, status, rows.data(), int(rows.size()));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(rows[0].id, 0);
    EXPECT_EQ(rows[0].name, QStringLiteral("Temp_RFB_1(0.1\u2103)"));
    EXPECT_EQ(rows[0].value.toInt(), -50);
    EXPECT_EQ(rows[1].id, 31);
    EXPECT_EQ(rows[1].name, QStringLiteral("Top_SW"));
    EXPECT_EQ(rows[1].value.toString(), QStringLiteral("V1.2.001"));
    EXPECT_EQ(rows[2].id, 0);
    EXPECT_EQ(rows[2].name, QStringLiteral("Temp_BMB_ZYNQ(0.1\u2103)"));

    // Through a capture: the model exists from the start with its columns,
    // and a run fills it with the packets' values.
    Stack c(capture({}));
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    auto* frb = c.parser->frameRenderBuffer();
    auto* model = frb->monitorModel();
    EXPECT_EQ(model->columnCount(), 3);
    frb->setMonitorViewEnabled(true);
    c.step(kStart + 0.25);
    EXPECT_GT(model->rowCount(), 20);
    EXPECT_EQ(frb->getLidarName(), QStringLiteral("Fennix"));
    EXPECT_EQ(c.producer->track()->lidarName(), QStringLiteral("Fennix"));
    frb->setStatusEnabled(true);
    EXPECT_TRUE(frb->status().startsWith(QStringLiteral("Return Mode: ")));
    EXPECT_TRUE(frb->status().endsWith(QStringLiteral(".pcap\t")));
}

// The two point filters of the model, in the sink after the field and
// channel tests: weak far returns while the flag is cleared, and confidence
// bits outside the filter model's pairs 3 to 6 while it is on.
TEST_F(LirvanLuntStack, WeakFarReturnsAndConfidenceBitsAreFilteredAsAsked)
{
    DefaultLirvanLuntPcapFrameRenderBuffer frb;
    QSignalSpy state(&frb, &PcapFrameRenderBufferBase::renderStateChanged);
    LirvanLuntPointInfo p;
    p.channel = 1, p.field = 0;
    struct Far {
        float distance;
        std::uint16_t intensity;
        bool keptWhileSet, keptWhileCleared;
    } far[] = {{100.f, 0, true, false}, {80.f, 2, true, false}, {80.f, 3, true, true},
               {60.f, 0, true, false},  {60.f, 1, true, true},  {79.9f, 1, true, true}, {59.9f, 0, true, true}};
    for (bool set : {true, false}) {
        frb.setFilter(set);
        for (const Far& f : far) {
            p.distance = f.distance, p.intensity = f.intensity;
            const bool kept = set ? f.keptWhileSet : f.keptWhileCleared;
            EXPECT_EQ(frb.filterByIntensityAndDistance(p), kept) << f.distance << " m " << f.intensity;
            EXPECT_EQ(LirvanLuntTraits::shown(frb, p), kept) << f.distance << " m " << f.intensity;
        }
    }
    EXPECT_EQ(state.count(), 2);
    frb.setFilter(true);

    const auto limits = [&](bool on, std::vector<int> ints) {
        QVariantList floats, list;
        for (float v : frb.filter().floatLimits())
            floats << v;
        for (int v : ints)
            list << v;
        frb.filterModel()->setFilter(on, floats, list);
    };
    const std::vector<int> defaults = {0, 255, 0, 65535, 0, 255, 0, 65535, 0, 65535, 0, 65535, 0, 65535};
    struct Case {
        const char* what;
        bool on;
        int at;        // limit index changed (-1: none)
        int lo, hi;    // its pair
        std::vector<int> hiddenConfidences, keptConfidences;
    } cases[] = {
        {"off, whatever the limits", false, 8, 1, 1, {}, {0, 2, 7, 255}},
        {"on with the defaults", true, -1, 0, 0, {}, {0, 1, 2, 7, 255}},
        {"bit 1 must be 1: it is 0 or 2", true, 8, 1, 1, {0, 2, 3, 255}, {}},
        {"bit 0 reversed 1, 0: no band", true, 6, 1, 0, {}, {0, 1}},
        {"bits 3 up between 2 and 5", true, 12, 2, 5, {0, 7, 48, 255}, {16, 40, 47}},
        {"bits 3 up outside 2 to 5", true, 12, 5, 2, {24, 39}, {0, 16, 40, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> ints = defaults;
        if (c.at >= 0)
            ints[std::size_t(c.at)] = c.lo, ints[std::size_t(c.at) + 1] = c.hi;
        limits(c.on, ints);
        p.distance = 10.f, p.intensity = 50;
        for (int v : c.hiddenConfidences) {
            p.confidence = std::uint16_t(v);
            EXPECT_TRUE(frb.filterByConfidence(p)) << v;
            EXPECT_FALSE(LirvanLuntTraits::shown(frb, p)) << v;
        }
        for (int v : c.keptConfidences) {
            p.confidence = std::uint16_t(v);
            EXPECT_FALSE(frb.filterByConfidence(p)) << v;
            EXPECT_TRUE(LirvanLuntTraits::shown(frb, p)) << v;
        }
    }
    // The six settings are the line's, the distance filter's switch on.
    EXPECT_TRUE(frb.pointFilterSettings().distFilterSwitch);
    EXPECT_FALSE(frb.pointFilterSettings().filterSwitch);
    EXPECT_TRUE(frb.setFilterConfig(QStringLiteral("1,2,3,4,5"), QStringLiteral("7,8")));
    EXPECT_FALSE(frb.setFilterConfig(QStringLiteral("1,2"), QStringLiteral("7")));
    EXPECT_EQ(frb.pointFilterSettings().range_list, (std::vector<std::uint8_t>{7, 8}));
}
