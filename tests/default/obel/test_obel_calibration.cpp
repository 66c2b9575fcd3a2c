// The Obel corrections file: rows read into the elevation and azimuth
// offset tables of 512 channel indexes, the factors that place a return
// recomputed from them, refused files leave the corrections as they were,
// an export of four groups reads back.
#include <default/obel_calibration.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// Takes the text by value since the stream reads this local copy through a pointer, so the copy
// must outlive the stream. A refusal leaves as std::invalid_argument for the caller to expect.
ObelCorrections parse(QByteArray text, const ObelCorrections& current)
{
    QTextStream in(&text, QIODevice::ReadOnly);
    return parseObelCorrections(in, current);
}

// Neighbouring ids get different values, all well inside a turn: id 1 gives -19.875 and 0.49, id
// 300 gives -20 and 0.5. The elevations repeat after 300 ids and the azimuths after 100.
QByteArray rows(int from, int to)
{
    QByteArray out = "Channel,Elevation,Azimuth\n";
    for (int id = from; id <= to; ++id)
        out += QByteArray::number(id) + "," + QByteArray::number(-20 + 0.125 * (id % 300)) + "," +
               QByteArray::number(0.5 - 0.01 * (id % 100)) + "\n";
    return out;
}

constexpr double kRad = 3.141592653589793 / 180.0;

} // namespace

TEST(ObelCorrectionsFile, RowsFillTheTablesAndMoveThePoints)
{
    ObelCorrections current;
    // Row 8 below fills index 7, so this switch shows that new angles for a channel leave the
    // display flag passed in as it was.
    current.displayed[7] = false;
    const ObelCorrections k = parse("h\n1,10,0.5\n8,-30,1\n", current);
    EXPECT_FLOAT_EQ(k.elevation[0], 10.0f);
    EXPECT_FLOAT_EQ(k.azimuthOffset[0], 0.5f);
    EXPECT_FLOAT_EQ(k.elevation[7], -30.0f);
    EXPECT_EQ(k.elevation[1], 0.0f);
    EXPECT_FALSE(k.displayed[7]);
    // The z and xy factors follow the elevations, so imported points move.
    EXPECT_NEAR(k.zFactor[0], std::sin(10 * kRad), 1e-6);
    EXPECT_NEAR(k.xyFactor[0], std::cos(10 * kRad), 1e-6);
    EXPECT_NEAR(k.zFactor[7], std::sin(-30 * kRad), 1e-6);
    // Channel 2 has no row, yet its factors must still match an elevation of 0: sine 0 and cosine
    // 1.
    EXPECT_NEAR(k.zFactor[1], 0.0, 1e-9);
    EXPECT_NEAR(k.xyFactor[1], 1.0, 1e-9);
    // 512 rows fill the tables exactly and are still taken.
    EXPECT_NO_THROW(parse(rows(1, 512), current));
}

TEST(ObelCorrectionsFile, RefusedFiles)
{
    // The row added after the full 512 repeats channel 1, an id in range, so it is the row count
    // that gets refused. Common number parsers, Qt's among them, accept nan, so a successful
    // conversion alone is not enough to take an angle.
    struct Case {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"header only", "Channel,Elevation,Azimuth\n"},
        {"more rows than channel indexes", rows(1, 512) + "1,0,0\n"},
        {"a channel beyond the tables", "h\n513,1,1\n"},
        {"two fields", "h\n3,1.0\n"},
        {"channel not a number", "h\nx,1,2\n"},
        {"offset not a number", "h\n3,2,abc\n"},
        {"an angle beyond a turn", "h\n2,0,-400\n"},
        {"not finite", "h\n2,nan,0\n"},
    };
    const ObelCorrections current;
    for (const Case& c : cases)
        EXPECT_THROW(parse(c.text, current), std::invalid_argument) << c.what;
}

TEST(ObelCorrectionsFile, ExportOfFourGroupsReadsBackAndNeverPassesTheTables)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ObelCorrections k = parse(rows(1, 512), ObelCorrections{});
    const QString path = dir.filePath("o.csv");
    ASSERT_TRUE(writeObelCorrections(path, k, 96));
    {
        // The inner scope closes this file before the second export writes to the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        const QByteArray text = f.readAll();
        EXPECT_EQ(text.count('\n'), 1 + 4 * 96);
        const ObelCorrections back = parse(text, ObelCorrections{});
        for (unsigned c = 0; c < 384; ++c) {
            EXPECT_FLOAT_EQ(back.elevation[c], k.elevation[c]) << c;
            EXPECT_FLOAT_EQ(back.azimuthOffset[c], k.azimuthOffset[c]) << c;
        }
        // Channel 385 was loaded as -9.375, so reading 0 here shows that the export stopped after
        // 4 * 96 = 384 rows.
        EXPECT_EQ(back.elevation[384], 0.0f);
    }
    // 170 lasers would make 680 rows of 512 channels: the tables' rows only.
    ASSERT_TRUE(writeObelCorrections(path, k, 170));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(f.readAll().count('\n'), 1 + 512);
    EXPECT_TRUE(defaultObelCorrectionsPath().endsWith("/NimbuloDataFiles/csv/default_Obel.csv"));
}
