// The LirvanHulo stack's own behaviour: corrections carried inside a
// capture, the binary corrections of every minor and the channel
// configuration through the render buffer, the frame span, the track's
// name, the drawn fields and channels, and the live check of the clock
// marker.
#include "conformance_stacks.h"
#include "embedded_reply.h"
#include "live_recording.h"
#include "lirvanHulo_adapter.h"
#include "libzelto/hulo/hulo_packets.h"

#include <default/default_lirvanHulo_pcap_net_loader.h>
#include <default/default_lirvanHulo_pcap_parser.h>

#include <default/data_paths.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Hulo49 = LirvanHuloConformance<0x10>;
using Stack = conformance::OpenedCapture<Hulo49>;

class LirvanHuloStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        conformance::clearDataFolder();
        conformance::registerDefaultPlugin();
    }
    void TearDown() override { conformance::clearDataFolder(); }

    QString capture(const ::nimbulo::capture::CaptureOptions& extra)
    {
        const QString path = dir.filePath(QStringLiteral("c%1.pcap").arg(++captures));
        ::nimbulo::capture::CaptureOptions args = {{"version", "4.9"}, {"rate", "1000"}, {"rpm", "120"},
                                                 {"turns", "2"},      {"fields", "6"}};
        for (const auto& [k, v] : extra)
            args[k] = v;
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture("LirvanHulo", path.toStdString(), args, &message)) << message;
        return path;
    }

    QTemporaryDir dir;
    int captures = 0;
};

QByteArray recordOf(const LirvanHuloCorrections& c)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(LirvanHulo::writeCorrections(c, bytes));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

} // namespace

// A capture that carries the sensor's corrections reply: the stack takes
// them (they replace the defaults and the default file), names its track
// and draws its points with them.
TEST_F(LirvanHuloStack, CorrectionsInsideACaptureReplaceTheDefaults)
{
    const QString path = capture({{"corrections", ""}});
    Stack c(path);
    ASSERT_TRUE(c.clip);
    QCoreApplication::processEvents();
    auto* frb = c.parser->frameRenderBuffer();
    EXPECT_TRUE(frb->calibration.corrections.correctionsLoaded);
    const auto defaults = std::make_unique<LirvanHuloCorrections>();
    const QByteArray file = conformance::readFile(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile());
    EXPECT_EQ(file, recordOf(*defaults));
    EXPECT_EQ(frb->exportCorrectionsData(), file);
    EXPECT_TRUE(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile().endsWith(
        QStringLiteral("/NimbuloDataFiles/dat/default_Hulo.dat")));
    EXPECT_EQ(frb->fieldNum(), 5);

    const auto frames = conformance::independentFrames<Hulo49>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 3u);
    const Time cursor = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    const auto drawnAt = [&](const QString& capture) {
        Stack s(capture);
        EXPECT_TRUE(s.clip);
        QCoreApplication::processEvents(); // the import commits on this thread
        s.stepAt(cursor);
        return conformance::drawnSet(s.parser->frameRenderBuffer()->vertex());
    };
    const QByteArray withDefaults = drawnAt(path);

    // Without the reply the defaults stay unloaded and no default file is written.
    conformance::clearDataFolder();
    const QString plainPath = capture({});
    {
        Stack plain(plainPath);
        ASSERT_TRUE(plain.clip);
        QCoreApplication::processEvents();
        EXPECT_FALSE(plain.parser->frameRenderBuffer()->calibration.corrections.correctionsLoaded);
        EXPECT_FALSE(QFile::exists(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile()));
    }

    // Corrections of its own in the capture replace the defaults: the
    // points move, the default file is theirs, and a new stack of a capture
    // without a reply starts from it.
    const QByteArray moved = conformance::huloCorrectionsFile();
    const QString carrying = dir.filePath(QStringLiteral("carrying.pcap"));
    ASSERT_TRUE(conformance::writeWithReply(plainPath, carrying, 0x05, moved));
    const QByteArray withMoved = drawnAt(carrying);
    EXPECT_NE(withMoved, withDefaults) << "the captured corrections moved the points";
    EXPECT_EQ(conformance::readFile(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile()), moved);
    EXPECT_EQ(drawnAt(plainPath), withMoved);
}

// A live recording against a sensor that answers with corrections of its
// own: the file holds exactly the datagrams and one reply of them, and a
// stack started from the working defaults replays it with them, drawing
// what a stack given those corrections by hand draws.
TEST_F(LirvanHuloStack, ALiveRecordingReplaysWithTheSensorsCorrections)
{
    const QByteArray sensorCorrections = conformance::huloCorrectionsFile();
    const QString source = capture({{"fields", "6"}});
    const std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(source);
    ASSERT_FALSE(datagrams.empty());

    QTemporaryDir records;
    const QString recording =
        dorvotest::recordLive<DefaultLirvanHuloPcapParser, DefaultLirvanHuloPcapNetLoader>(
            sensorCorrections, datagrams, records.path(), QStringLiteral("zelto_LirvanHulo_pcap_*.pcap"),
            [](auto&, auto&, auto&) {});
    ASSERT_FALSE(recording.isEmpty());
    EXPECT_EQ(conformance::readDatagrams(recording), datagrams);
    const dorvotest::RecordedReply reply = dorvotest::recordedReply(recording, 0x05);
    EXPECT_EQ(reply.headers, 1);
    EXPECT_EQ(reply.payload, sensorCorrections);

    conformance::clearDataFolder();
    const auto frames = conformance::independentFrames<Hulo49>(datagrams);
    ASSERT_GE(frames.size(), 3u);
    const Time cursor = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    QByteArray replayed;
    {
        Stack c(recording);
        ASSERT_TRUE(c.clip);
        QCoreApplication::processEvents();
        auto* frb = c.parser->frameRenderBuffer();
        EXPECT_EQ(frb->exportCorrectionsData(), sensorCorrections);
        EXPECT_EQ(c.clip->frameCount(), Stack(source).clip->frameCount());
        c.stepAt(cursor);
        replayed = conformance::drawnSet(frb->vertex());
    }
    conformance::clearDataFolder();
    Stack byHand(source);
    ASSERT_TRUE(byHand.clip);
    QByteArray bytes = sensorCorrections;
    ASSERT_TRUE(byHand.parser->frameRenderBuffer()->importCorrectionsData(bytes.data(), std::size_t(bytes.size())));
    QCoreApplication::processEvents();
    byHand.stepAt(cursor);
    EXPECT_EQ(conformance::drawnSet(byHand.parser->frameRenderBuffer()->vertex()), replayed);
    EXPECT_FALSE(replayed.isEmpty());
}

// Frames are the mirror's fields. Paused, mode 0 shows the field under the
// cursor, mode 1 that frame and the frames before it (as many as asked,
// never before the first), modes 2 and 3 the frame and the two before it:
// for 4.9 with and without confidence, and for a 4.9 capture that carries
// 4.5 and 4.6 datagrams, whose points are drawn with the rest.
TEST_F(LirvanHuloStack, EachPlayModeShowsItsFramesInEveryLayout)
{
    struct Layout {
        const char* name;
        ::nimbulo::capture::CaptureOptions options;
    };
    const Layout layouts[] = {{"4.9 with confidence", {{"flags", "0x10"}}},
                              {"4.9 bare", {{"flags", "0"}}},
                              {"4.9 with 4.5 and 4.6", {{"flags", "0x10"}, {"mixed", ""}}}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ::nimbulo::capture::CaptureOptions options = layout.options;
        options["fields"] = "7";
        const QString path = capture(options);
        const std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(path);
        const auto frames = conformance::independentFrames<Hulo49>(datagrams);
        ASSERT_EQ(frames.size(), 7u);
        long furtherPoints = 0, further = 0;
        for (const auto& f : frames)
            for (const auto& p : f.packets)
                if (datagrams[p.datagram][3] != LirvanHulo::kMinor49)
                    ++further, furtherPoints += p.points;
        if (layout.options.count("mixed")) {
            EXPECT_GT(further, 100);
            EXPECT_GT(furtherPoints, further * 100) << "the 4.5 and 4.6 datagrams hold points";
        } else {
            EXPECT_EQ(further, 0);
        }

        Stack c(path);
        ASSERT_TRUE(c.clip);
        auto* frb = c.parser->frameRenderBuffer();
        const auto sum = [&](std::size_t last, std::size_t count) {
            long n = 0;
            for (std::size_t k = 0; k < count && k <= last; ++k)
                n += frames[last - k].points();
            return n;
        };
        const auto inside = [&](std::size_t k) { return frames[k].begin() + (frames[k + 1].begin() - frames[k].begin()) / 2; };
        struct Case {
            int mode, shown;
            std::size_t frame;
            long points;
        };
        const Case cases[] = {{0, 1, 3, sum(3, 1)}, {1, 3, 3, sum(3, 3)}, {1, 3, 1, sum(1, 2)},
                              {2, 1, 4, sum(4, 3)}, {3, 1, 5, sum(5, 3)}, {3, 1, 0, sum(0, 1)}};
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << k.mode << " frame " << k.frame);
            frb->clear();
            frb->setCurrentMode(k.mode);
            frb->setLastAllDisplayFrames(k.shown);
            c.stepAt(inside(k.frame));
            EXPECT_EQ(long(c.drawn().size()), k.points);
        }
    }
}

TEST_F(LirvanHuloStack, EveryMinorRoundTripsThroughTheRenderBuffer)
{
    DefaultLirvanHuloPcapFrameRenderBuffer frb;
    auto record = std::make_unique<LirvanHuloCorrections>();
    record->headerV7 = {0xEE, 0xFF, 1, 7, 0x68, 0x01, 2, 5, 5};
    record->headerV8 = {0xEE, 0xFF, 1, 8, 0, 0, 0x68, 0x01, 2, 5};
    for (std::size_t i = 0; i < record->sensorIndex.size(); ++i)
        record->sensorIndex[i] = std::uint8_t(i % 2);
    for (std::uint8_t minor : {6, 7, 8}) {
        SCOPED_TRACE(int(minor));
        record->minorVersion = minor;
        record->elevation[3] = 1000 * minor;
        // Each minor carries its own windows, in 0.01 degree x 256.
        for (std::size_t w = 0; w < 5; ++w) {
            record->start_frame[w] = std::uint32_t(100 * minor + 7200 * w) * 256;
            record->end_frame[w] = record->start_frame[w] + std::uint32_t(5000 + 10 * minor) * 256;
        }
        const QByteArray file = recordOf(*record);
        const QString in = dir.filePath(QStringLiteral("in%1.dat").arg(minor));
        const QString out = dir.filePath(QStringLiteral("out%1.dat").arg(minor));
        ASSERT_TRUE(conformance::writeFile(in, file));
        ASSERT_TRUE(frb.importCorrectionsFile(in));
        QCoreApplication::processEvents();
        ASSERT_TRUE(frb.exportCorrectionsFile(out));
        EXPECT_EQ(conformance::readFile(out), file);
        EXPECT_EQ(frb.calibration.corrections.minorVersion, minor);
        // The frame-span editor shows the windows the detectors search.
        const QVariantList span = frb.frameSpan();
        ASSERT_EQ(span.size(), 11);
        const MirrorGeometry g = frb.geometry();
        ASSERT_EQ(g.windows[0].searched(), 5);
        for (std::size_t w = 0; w < 5; ++w) {
            EXPECT_EQ(span[int(2 * w)].toLongLong(), 100 * minor + 7200 * long(w)) << w;
            EXPECT_EQ(span[int(2 * w + 1)].toLongLong(), 100 * minor + 7200 * long(w) + 5000 + 10 * minor) << w;
            EXPECT_EQ(g.windows[0].start[w], span[int(2 * w)].toLongLong() * 256) << w;
            EXPECT_EQ(g.windows[0].end[w], span[int(2 * w + 1)].toLongLong() * 256) << w;
        }
        // A file the user picks is not the sensor's: the default stays.
        EXPECT_FALSE(QFile::exists(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile()));
    }
    // Bytes from a sensor rewrite the default file.
    record->minorVersion = 6;
    QByteArray sent = recordOf(*record);
    ASSERT_TRUE(frb.importCorrectionsData(sent.data(), std::size_t(sent.size())));
    EXPECT_EQ(conformance::readFile(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile()), sent);
    // A truncated reply is refused, the record and the file unchanged.
    QByteArray cut = sent.left(sent.size() - 10);
    EXPECT_FALSE(frb.importCorrectionsData(cut.data(), std::size_t(cut.size())));
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.exportCorrectionsData(), sent);
    EXPECT_EQ(conformance::readFile(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile()), sent);

    // The frame span: five window pairs in 0.01 degree, then the split
    // setting; the windows it edits are those the detectors search.
    QVariantList span = frb.frameSpan();
    ASSERT_EQ(span.size(), 11);
    EXPECT_EQ(span[0].toLongLong(), 800) << "the windows of the record last sent";
    EXPECT_EQ(span[1].toLongLong(), 5880);
    EXPECT_EQ(span[10].toInt(), 4500);
    span[1] = 6000;
    span[10] = 1234;
    ASSERT_EQ(frb.calibration.corrections.minorVersion, 6);
    frb.setFrameSpan(span);
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.frameSpan(), span);
    EXPECT_EQ(frb.geometry().windows[0].end[0], 6000 * 256);
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("FrameSplitAzimuth")).toInt(), 1234);
}

TEST_F(LirvanHuloStack, TheChannelConfigurationIsTakenWholeOrNotAtAll)
{
    DefaultLirvanHuloPcapFrameRenderBuffer frb;
    QByteArray good = "EEFF,1,2\nLaserNum,354,BlockNum,1\nAngle1,Angle2,Angle3\n";
    for (int r = 0; r < 354; ++r)
        good += QByteArray::number(r + 1) + "," + QByteArray::number(r + 355) + "," + QByteArray::number(r % 300 + 1) +
                "\n";
    const QString goodPath = dir.filePath(QStringLiteral("good.csv"));
    ASSERT_TRUE(conformance::writeFile(goodPath, good));
    // Good lines first, then a row past the tables: nothing is taken.
    QByteArray bad = good;
    bad.replace("\n354,708,", "\n354,721,");
    const QString badPath = dir.filePath(QStringLiteral("bad.csv"));
    ASSERT_TRUE(conformance::writeFile(badPath, bad));

    QSignalSpy state(&frb, &PcapFrameRenderBufferBase::renderStateChanged);
    QSignalSpy channels(&frb, &PcapFrameRenderBufferBase::channelModelChanged);
    EXPECT_FALSE(frb.importChannelConfigFile(badPath));
    EXPECT_FALSE(frb.importChannelConfigFile(dir.filePath(QStringLiteral("none.csv"))));
    QCoreApplication::processEvents();
    EXPECT_FALSE(frb.calibration.corrections.channelConfigEnabled);
    EXPECT_TRUE(frb.calibration.corrections.channelConfig.table.empty());
    EXPECT_EQ(state.count(), 0);

    ASSERT_TRUE(frb.importChannelConfigFile(QUrl::fromLocalFile(goodPath)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(frb.calibration.corrections.channelConfigEnabled);
    EXPECT_EQ(frb.calibration.corrections.channelConfig.table[1][0], 355);
    EXPECT_EQ(frb.calibration.corrections.channelList.size(), 708u);
    EXPECT_GE(state.count(), 1);
    EXPECT_GE(channels.count(), 1);

    const QString out = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(frb.exportChannelConfigFile(out));
    EXPECT_EQ(conformance::readFile(out), good);
    EXPECT_FALSE(frb.exportChannelConfigFile(dir.filePath(QStringLiteral("no/such/folder/x.csv"))));
}

// Fields past the toggles (a block in no window is field 65535) and channels
// past the tables are never drawn.
TEST_F(LirvanHuloStack, OnlyFieldsWithATogglesAndTabledChannelsAreShown)
{
    DefaultLirvanHuloPcapFrameRenderBuffer frb;
    LirvanHuloPointInfo p;
    p.channel = 1;
    struct Case {
        std::uint16_t field, channel;
        bool shown;
    } cases[] = {{0, 1, true}, {7, 720, true}, {8, 1, false}, {65535, 1, false}, {0, 0, false}, {0, 721, false},
                 {0, 832, false}};
    for (const Case& c : cases) {
        p.field = c.field;
        p.channel = c.channel;
        EXPECT_EQ(LirvanHuloTraits::shown(frb, p), c.shown) << c.field << " " << c.channel;
        EXPECT_EQ(LirvanHuloTraits::isPoint(p), c.channel != 0 && c.field < 8);
    }
    frb.toggleField(7);
    p.field = 7, p.channel = 1;
    EXPECT_FALSE(LirvanHuloTraits::shown(frb, p));
    frb.toggleField(8); // no such toggle: nothing changes, nothing breaks
    EXPECT_FALSE(LirvanHuloTraits::setChannelEnabled(frb.calibration, 720, false));
    EXPECT_TRUE(LirvanHuloTraits::setChannelEnabled(frb.calibration, 719, false));
    p.field = 0, p.channel = 720;
    EXPECT_FALSE(LirvanHuloTraits::shown(frb, p));
}

// The panel's filter settings start off and are taken whole or not at all;
// nothing they hold hides a point.
TEST_F(LirvanHuloStack, FilterSettingsAreTakenWholeAndHideNothing)
{
    DefaultLirvanHuloPcapFrameRenderBuffer frb;
    const MirrorPointFilterSettings& s = frb.pointFilterSettings();
    EXPECT_FALSE(s.distFilterSwitch || s.distFilterRemove || s.filterSwitch || s.filterRemoveTarget);
    ASSERT_TRUE(frb.setFilterConfig("0.5,1,2,3,4", "300,7"));
    EXPECT_EQ(s.dist_thres_list, (std::array<float, 5>{0.5f, 1.f, 2.f, 3.f, 4.f}));
    EXPECT_EQ(s.range_list, (std::vector<std::uint8_t>{44, 7}));
    for (const char* distances : {"1,2,3,4", "1,2,3,4,5,6"})
        EXPECT_FALSE(frb.setFilterConfig(distances, "1")) << distances;
    EXPECT_FALSE(frb.setFilterConfig("1,2,3,4,5", ""));
    EXPECT_EQ(s.dist_thres_list[0], 0.5f);
    EXPECT_EQ(s.range_list.size(), 2u);
    EXPECT_FALSE(frb.setDistFilterThres("far"));
    EXPECT_TRUE(frb.setDistFilterThres("0.5"));
    EXPECT_EQ(s.dist_thres, 0.5f);
    frb.setDistFilterSwitch(true);
    frb.setDistFilterRemove(true);
    frb.setFilterSwitch(true);
    frb.setFilterRemoveTarget(true);
    EXPECT_TRUE(s.distFilterSwitch && s.distFilterRemove && s.filterSwitch && s.filterRemoveTarget);

    LirvanHuloPointInfo p;
    p.channel = 1, p.field = 0, p.distance = 0.1f;
    EXPECT_TRUE(LirvanHuloTraits::shown(frb, p));
}

namespace {
// A model of the line that names its own point filters in its traits.
struct HidesFar {
    template <class Frb, class Point>
    static bool hides(const Frb&, const Point& p)
    {
        return p.distance >= 80.f;
    }
};
struct HidesWeak {
    template <class Frb, class Point>
    static bool hides(const Frb&, const Point& p)
    {
        return p.intensity == 0;
    }
};
struct FilteringTraits : LirvanHuloTraits {
    using PointFilters = MirrorPointFilterList<HidesFar, HidesWeak>;
};
struct FilteringBuffer : DefaultLirvanHuloPcapFrameRenderBuffer {
    using ModelTraits = FilteringTraits;
};
} // namespace

TEST_F(LirvanHuloStack, AModelsOwnPointFiltersHideAfterTheFieldAndChannelTests)
{
    FilteringBuffer frb;
    LirvanHuloPointInfo p;
    p.channel = 1, p.field = 0;
    struct Case {
        float distance;
        std::uint8_t intensity;
        bool shown;
    } cases[] = {{10.f, 5, true}, {80.f, 5, false}, {10.f, 0, false}, {79.9f, 1, true}};
    for (const Case& c : cases) {
        p.distance = c.distance;
        p.intensity = c.intensity;
        EXPECT_EQ(MirrorHeadTraits::shown(frb, p), c.shown) << c.distance << " " << int(c.intensity);
    }
    p.distance = 10.f, p.intensity = 5, p.field = 8;
    EXPECT_FALSE(MirrorHeadTraits::shown(frb, p));
}

// The point table lists every drawn point with eleven of its twelve
// columns shown; its CSV names all twelve and writes the eleven.
TEST_F(LirvanHuloStack, ThePointTableShowsElevenOfItsTwelveColumns)
{
    const QString path = capture({{"fields", "4"}});
    const auto frames = conformance::independentFrames<Hulo49>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 3u);
    Stack c(path);
    ASSERT_TRUE(c.clip);
    auto* frb = c.parser->frameRenderBuffer();
    auto* sheet = qobject_cast<SpreadSheetModel*>(frb->spreadSheetModel());
    ASSERT_TRUE(sheet);
    sheet->setAllDisplayed(true);
    frb->setSpreadSheetEnabled(true);
    c.stepAt(frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2);
    ASSERT_EQ(long(sheet->rowCount()), frames[1].points());
    EXPECT_EQ(sheet->columnCount(), 11);
    const QStringList names = sheet->columnNames();
    ASSERT_EQ(names.size(), 12);
    EXPECT_EQ(names.first(), "Ch");
    EXPECT_EQ(names[10], "z(m)");
    EXPECT_EQ(names.last(), "field");

    const QList<QByteArray> lines = sheet->pointsInformationText().split('\n');
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(lines[0].count(','), 12);
    EXPECT_TRUE(lines[0].startsWith("Ch,AziCorr(deg),Dist(m),"));
    EXPECT_EQ(lines[1].count(','), 11);
}

// A live packet stamped with the clock's unusable marker would empty the
// live window: the stream drops it, a capture still indexes it.
TEST_F(LirvanHuloStack, TheLiveCheckDropsTheClockMarker)
{
    hulo_test::HuloPacket h;
    Time t{};
    auto p = h.bytes();
    EXPECT_EQ(LirvanHuloTraits::streamCheckedTime(p.data(), std::uint32_t(p.size()), t), 0);
    EXPECT_NE(t, Time{});
    h.calendar[0] = 5; // a year before 1970
    p = h.bytes();
    const Time before = t;
    EXPECT_NE(LirvanHuloTraits::streamCheckedTime(p.data(), std::uint32_t(p.size()), t), 0);
    EXPECT_EQ(t, before);
    EXPECT_EQ(LirvanHuloTraits::checkedTime(p.data(), std::uint32_t(p.size()), t), 0);
    EXPECT_EQ(t, LirvanHulo::unusableTime());
    // 4.9 names the track "Hulo", the 4.5 and 4.6 packets it carries "Gavo".
    LirvanHuloPacketUnion u(Time{}, -1, p.data(), std::uint32_t(p.size()));
    EXPECT_EQ(LirvanHuloTraits::lidarName(LirvanHuloTraits::laserCount(u), 1), QStringLiteral("Hulo"));
    h.minor = 6, h.laserCount = 318, h.calendar[0] = 121;
    p = h.bytes();
    u = LirvanHuloPacketUnion(Time{}, -1, p.data(), std::uint32_t(p.size()));
    EXPECT_EQ(LirvanHuloTraits::lidarName(LirvanHuloTraits::laserCount(u), 1), QStringLiteral("Gavo"));
}

// A stream takes the windows of the corrections it holds: a datagram in no
// window is dropped without ending a frame, the others get the fields and
// frame cuts a capture's scan gives them, forwards and backwards (a
// backward field f is kept as (count - 1) - f).
TEST_F(LirvanHuloStack, TheStreamDropsDatagramsInNoWindowAndFollowsTheDirection)
{
    const MirrorGeometry& g = lirvanHuloDefaultGeometry();
    std::int64_t gap = -1;
    for (std::int64_t a = 0; a < LirvanHulo::kTurn && gap < 0; a += 25600)
        if (g.windows[0].fieldOf(a) == MirrorField::kNoField)
            gap = a;
    ASSERT_GE(gap, 0) << "the default windows leave gaps";

    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        ::nimbulo::capture::CaptureOptions options = {{"fields", "7"}};
        if (backward)
            options["backward"] = "";
        std::vector<conformance::Datagram> datagrams = conformance::readDatagrams(capture(options));
        ASSERT_GT(datagrams.size(), 100u);
        // One datagram in every 50 moved into a gap between two windows.
        std::vector<bool> moved(datagrams.size(), false);
        for (std::size_t k = 25; k < datagrams.size(); k += 50) {
            std::uint8_t* block = datagrams[k].data() + 13;
            block[0] = std::uint8_t(gap / 256), block[1] = std::uint8_t(gap / 256 >> 8), block[2] = std::uint8_t(gap % 256);
            moved[k] = true;
        }
        LirvanHuloTraits::LiveDetector live;
        LirvanHuloTraits::Detector scan;
        std::vector<int> liveFields, scanFields;
        std::size_t liveFrames = 0, scanFrames = 0;
        std::uint64_t lastLive = 0, lastScan = 0;
        for (std::size_t k = 0; k < datagrams.size(); ++k) {
            const auto* d = datagrams[k].data();
            const auto n = std::uint32_t(datagrams[k].size());
            const bool liveTakes = live.feed(d, n, nullptr);
            EXPECT_EQ(liveTakes, !moved[k]) << k;
            ASSERT_TRUE(scan.feed(d, n, nullptr));
            if (moved[k])
                continue;
            liveFields.push_back(live.field());
            scanFields.push_back(scan.field());
            liveFrames += k > 0 && live.frame() != lastLive;
            scanFrames += k > 0 && scan.frame() != lastScan;
            lastLive = live.frame(), lastScan = scan.frame();
        }
        EXPECT_EQ(liveFields, scanFields);
        EXPECT_EQ(liveFrames, 6u) << "seven fields, six cuts; a dropped datagram cuts nothing";
        if (backward) {
            EXPECT_EQ(liveFields.front(), 4) << "the first face's field 0 is stored as 4 of five";
        }
    }
}

// The monitor shows the 4.9 packets' quantities by their table: numbers
// scaled with two decimals, texts gathered over their keys.
TEST_F(LirvanHuloStack, TheMonitorShowsEachQuantityByItsRow)
{
    LirvanHuloStatus status;
    const auto chars = [](char lo, char hi) { return std::uint16_t(std::uint8_t(lo) | std::uint8_t(hi) << 8); };
    status.monitorValues.set(0, 2534);
    status.monitorValues.set(6, 77); // no row
    status.monitorValues.set(9, 1200);
    status.monitorValues.set(10, 3300);
    status.monitorValues.set(80, 45);
    status.monitorValues.set(222, chars('1', '2'));
    status.monitorValues.set(223, chars('3', '4'));
    const char sn[] = "SN-0123456789-ABCDEF-HULO-000042";
    for (int k = 0; k < 16; ++k)
        status.monitorValues.set(std::size_t(224 + k), chars(sn[2 * k], sn[2 * k + 1]));
    std::vector<MonitorInfoDisplay> rows(LirvanHuloTraits::kMonitorRows);
    const int n = fillLirvanHuloMonitor(status, rows.data(), int(rows.size()));
    struct Row {
        int id;
        QString name, value;
    } expected[] = {{0, QStringLiteral("TX_NTC1(1\u2103)"), QStringLiteral("25.34")},
                    {9, QStringLiteral("VCC13V0_VOL(V)"), QStringLiteral("12.00")},
                    {10, QStringLiteral("VCC3V3_MCU_VOL(V)"), QStringLiteral("3.30")},
                    {80, QStringLiteral("HUMIDITY"), QStringLiteral("45.00")},
                    {223, QStringLiteral("TIME_DIV_MULT"), QStringLiteral("3412")},
                    {239, QStringLiteral("SN"), QString::fromLatin1(sn)}};
    ASSERT_EQ(n, int(std::size(expected)));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rows[std::size_t(i)].id, expected[i].id);
        EXPECT_EQ(rows[std::size_t(i)].name, expected[i].name);
        EXPECT_EQ(rows[std::size_t(i)].value.toString(), expected[i].value);
    }
    // Never past the rows it is given.
    EXPECT_EQ(fillLirvanHuloMonitor(status, rows.data(), 2), 2);
}
