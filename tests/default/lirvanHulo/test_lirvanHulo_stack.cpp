// The LirvanHulo stack's own behaviour: corrections carried inside a
// capture, the binary corrections of every minor and the channel
// configuration through the render buffer, the frame span, the track's
// name, the drawn fields and channels, and the live check of the clock
// marker.
#include "conformance_stacks.h"
#include "lirvanHulo_adapter.h"
#include "libzelto/hulo/hulo_packets.h"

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

class LirvanHuloStack : public conformance::StackTest {
protected:
    QString capture(const ::nimbulo::capture::CaptureOptions& extra)
    {
        return generated("LirvanHulo", {{"version", "4.9"}, {"rate", "1000"}, {"rpm", "120"}, {"turns", "2"},
                                        {"fields", "6"}},
                         extra);
    }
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

    // Without the reply the defaults stay unloaded and no default file is written.
    conformance::clearDataFolder();
    Stack plain(capture({}));
    ASSERT_TRUE(plain.clip);
    QCoreApplication::processEvents();
    EXPECT_FALSE(plain.parser->frameRenderBuffer()->calibration.corrections.correctionsLoaded);
    EXPECT_FALSE(QFile::exists(DefaultLirvanHuloPcapFrameRenderBuffer::defaultCorrectionsFile()));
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
        const QByteArray file = recordOf(*record);
        const QString in = dir.filePath(QStringLiteral("in%1.dat").arg(minor));
        const QString out = dir.filePath(QStringLiteral("out%1.dat").arg(minor));
        ASSERT_TRUE(conformance::writeFile(in, file));
        ASSERT_TRUE(frb.importCorrectionsFile(in));
        QCoreApplication::processEvents();
        ASSERT_TRUE(frb.exportCorrectionsFile(out));
        EXPECT_EQ(conformance::readFile(out), file);
        EXPECT_EQ(frb.calibration.corrections.minorVersion, minor);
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
    EXPECT_EQ(span[0].toLongLong(), 600);
    EXPECT_EQ(span[10].toInt(), 4500);
    span[1] = 6000;
    span[10] = 1234;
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
