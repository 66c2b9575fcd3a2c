// The Noxa corrections file: rows read into the rotation and channel
// tables, refused files leave the corrections as they were, an export reads
// back, and the new tables move the decoded points.
#include <default/noxa_calibration.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

NoxaCorrections parse(QByteArray text, const NoxaCorrections& current, int channels)
{
    QTextStream in(&text, QIODevice::ReadOnly);
    return parseNoxaCorrections(in, current, channels);
}

QByteArray rows(int from, int to)
{
    QByteArray out = "Channel,Elevation,Azimuth\n";
    for (int id = from; id <= to; ++id)
        out += QByteArray::number(id) + "," + QByteArray::number(-2.5 + 0.5 * id) + "," +
               QByteArray::number(0.25 * id) + "\n";
    return out;
}

} // namespace

TEST(NoxaCorrectionsFile, RowsFillTheRotationAndChannelTables)
{
    NoxaCorrections current;
    current.enabled[3] = false;
    const NoxaCorrections k = parse("header\n1,0.5,0\n2,-12.5,1.25\n", current, 8);
    EXPECT_FLOAT_EQ(k.elevation[0], 0.5f);
    EXPECT_FLOAT_EQ(k.elevation[1], -12.5f);
    EXPECT_FLOAT_EQ(k.azimuth[1], 1.25f);
    for (unsigned i = 2; i < 64; ++i) {
        EXPECT_EQ(k.elevation[i], 0.0f) << i;
        EXPECT_EQ(k.azimuth[i], 0.0f) << i;
    }
    EXPECT_FALSE(k.enabled[3]);  // the switches are not the file's
    // The beam directions follow the new tables: channel 0 looks 12.5 degrees down.
    EXPECT_NEAR(k.beamZ[1], std::sin(12.5 * 3.141592653589793 / 180) * std::cos(1.25 * 3.141592653589793 / 180), 1e-6);
    EXPECT_NEAR(k.rotationSin, std::sin(0.5 * 3.141592653589793 / 180), 1e-12);
    // A later row of the same id wins; lines of blanks are passed over.
    const NoxaCorrections again = parse("h\n3,1,1\n   \n3,2,2\n", current, 8);
    EXPECT_FLOAT_EQ(again.elevation[2], 2.0f);
}

TEST(NoxaCorrectionsFile, RefusedFiles)
{
    struct Case {
        const char* what;
        QByteArray text;
        int channels;
    } cases[] = {
        {"empty", "", 8},
        {"header only", "Channel,Elevation,Azimuth\n", 8},
        {"more rows than channels and the rotation", rows(1, 10), 8},
        {"two fields", "h\n3,1.0\n", 8},
        {"id not a number", "h\nx,1,2\n", 8},
        {"elevation not a number", "h\n3,abc,2\n", 8},
        {"an empty line between rows", "h\n1,1,1\n\n2,2,2\n", 8},
        {"id beyond the tables", "h\n65,1,1\n", 63},
        {"id far beyond the tables", "h\n255,1,1\n", 8},
        {"an angle beyond a turn", "h\n2,361,0\n", 8},
        {"not finite", "h\n2,nan,0\n", 8},
        {"infinite", "h\n2,1,inf\n", 8},
    };
    const NoxaCorrections current;
    for (const Case& c : cases)
        EXPECT_THROW(parse(c.text, current, c.channels), std::invalid_argument) << c.what;
    // With 8 channels nine rows load: the rotation and each channel.
    EXPECT_NO_THROW(parse(rows(1, 9), current, 8));
    // A sensor announcing more channels than the tables still reads only 64 rows.
    EXPECT_NO_THROW(parse(rows(1, 64), current, 255));
    EXPECT_THROW(parse(rows(1, 64) + "1,0,0\n", current, 255), std::invalid_argument);
}

TEST(NoxaCorrectionsFile, ExportReadsBackAndNeverPassesTheTables)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const NoxaCorrections k = parse(rows(1, 58), NoxaCorrections{}, 57);
    const QString path = dir.filePath("n.csv");
    ASSERT_TRUE(writeNoxaCorrections(path, k, 8));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("Channel,Elevation,Azimuth\n1,-2,0.25\n"));
    EXPECT_EQ(text.count('\n'), 10);
    const NoxaCorrections back = parse(text, NoxaCorrections{}, 8);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(back.elevation[i], k.elevation[i]);
        EXPECT_FLOAT_EQ(back.azimuth[i], k.azimuth[i]);
    }
    for (unsigned i = 9; i < 64; ++i)
        EXPECT_EQ(back.elevation[i], 0.0f);
    // A channel count past the tables writes the 64 rows they hold.
    ASSERT_TRUE(writeNoxaCorrections(path, k, 255));
    QFile g(path);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(g.readAll().count('\n'), 65);
    EXPECT_FALSE(writeNoxaCorrections(dir.filePath("no/such/folder/n.csv"), k, 8));
    EXPECT_TRUE(defaultNoxaCorrectionsPath().endsWith("/NimbuloDataFiles/csv/default_Noxa.csv"));
}
