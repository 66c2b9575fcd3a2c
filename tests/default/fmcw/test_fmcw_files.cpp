// The FMCW render buffer's files, monitor and laser view: every import takes
// a whole good file or changes nothing, exports read back the same, the
// transform moves stored points only, and the monitor and laser view show
// the newest packet.
#include <default/default_fmcw_pcap_parser.h>
#include <default/default_fmcw_pcap_producer.h>
#include <default/fmcw_calibration.h>

#include <default/specific_table_model.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// Gives each test its own folder and a parser wired to a packet buffer. Tests either hand files to
// the render buffer directly, or queue a packet, call the parser and read back what the render
// buffer then holds.
struct Files : ::testing::Test {
    QTemporaryDir dir;
    DefaultFMCWPcapPacketBuffer packets;
    DefaultFMCWPcapParser parser;
    // Bound to the buffer the parser hands out, so this member must stay declared after parser:
    // members are initialised in the order of declaration.
    DefaultFMCWPcapFrameRenderBuffer& frb = *parser.frameRenderBuffer();

    Files()
    {
        parser.setPacketBuffer(&packets);
        frb.setplayByFrame(true);
    }
    // WriteOnly truncates, so cases may reuse one file name. The file is not opened in text mode,
    // so line ends reach the disk exactly as given, which the carriage return case needs.
    QString write(const char* name, const QByteArray& text)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

// Counts from first to last in either direction, both included, giving channel ch an elevation of
// ch * 0.5 and an azimuth of -ch * 0.25. Channel 1 becomes "1,0.5,-0.25". The end is tested after
// the line is added, so first equal to last still yields one line.
QByteArray corrections(int first = 1, int last = 8, const char* end = "\n")
{
    QByteArray text = "Channel,Elevation,Azimuth";
    text += end;
    const int step = first <= last ? 1 : -1;
    for (int ch = first;; ch += step) {
        text += QByteArray::number(ch) + "," + QByteArray::number(ch * 0.5) + "," + QByteArray::number(-ch * 0.25) + end;
        if (ch == last)
            break;
    }
    return text;
}

// Row r, column k holds r * 0.125 + k, so each cell tells which row and column it came from: row
// 5, column 2 is 2.625. These steps are exact in both decimal text and float. Every data line ends
// in a comma, as the exported file does.
QByteArray calibParas(int rows = 32)
{
    QByteArray text = "Sublidar 1,Sublidar 2,Sublidar 3,Sublidar 4\n";
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < 4; ++k)
            text += QByteArray::number(r * 0.125 + k) + ",";
        text += "\n";
    }
    return text;
}

TEST_F(Files, CorrectionsImportWholeOrNotAtAll)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool good;
    };
    // Most bad texts begin with seven good lines and fail on the eighth, so an import that stored
    // values while reading would be caught with half a table. In the blank line case, mid(26) cuts
    // the second header: 25 characters and the newline.
    const Case cases[] = {
        {"in order", corrections(), true},
        {"channels 8 down to 1", corrections(8, 1), true},
        {"carriage returns", corrections(1, 8, "\r\n"), true},
        {"a blank line between", corrections(1, 4) + "   \n" + corrections(5, 8).mid(26), true},
        {"extra fields", corrections().replace("1,0.5,-0.25\n", "1,0.5,-0.25,x,\n"), true},
        {"seven lines", corrections(1, 7), false},
        {"nine lines", corrections() + "1,0,0\n", false},
        {"channel 0", corrections(1, 7) + "0,1,1\n", false},
        {"channel 9", corrections(1, 7) + "9,1,1\n", false},
        {"an elevation that is no number", corrections(1, 7) + "8,up,1\n", false},
        {"a short line", corrections(1, 7) + "8,1\n", false},
        {"not finite", corrections(1, 7) + "8,nan,1\n", false},
        {"beyond a turn", corrections(1, 7) + "8,1,400\n", false},
        {"a header alone", "Channel,Elevation,Azimuth\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        // A new parser for each case keeps an earlier good import from hiding a later one that did
        // nothing.
        DefaultFMCWPcapParser fresh;
        DefaultFMCWPcapFrameRenderBuffer& b = *fresh.frameRenderBuffer();
        // Good files give elevations of 0.5 to 4, so 7 can only remain where the import wrote
        // nothing.
        b.calibration.elevation.fill(7.0f);
        const auto before = b.calibration;
        // A good import must ask for exactly one redraw and a refused one for none.
        QSignalSpy redraws(&b, &PcapFrameRenderBufferBase::renderStateChanged);
        const bool ok = b.importCorrectionsFile(write("c.csv", c.text));
        EXPECT_EQ(ok, c.good) << c.name;
        if (c.good) {
            EXPECT_EQ(redraws.count(), 1) << c.name;
            for (int ch = 1; ch <= 8; ++ch) {
                // Values are stored at channel - 1 whatever the order of the lines, so the file
                // running from 8 down to 1 must give the same arrays.
                EXPECT_FLOAT_EQ(b.calibration.elevation[std::size_t(ch - 1)], ch * 0.5f) << c.name;
                EXPECT_FLOAT_EQ(b.calibration.azimuth[std::size_t(ch - 1)], -ch * 0.25f)
                    << c.name;
            }
        } else {
            EXPECT_EQ(redraws.count(), 0) << c.name;
            EXPECT_EQ(b.calibration.elevation, before.elevation) << c.name;
            EXPECT_EQ(b.calibration.azimuth, before.azimuth) << c.name;
            EXPECT_FALSE(b.lastFailure().isEmpty()) << c.name;
        }
    }
    EXPECT_FALSE(frb.importCorrectionsFile(dir.filePath("missing.csv")));
    EXPECT_EQ(frb.lastFailure(), QStringLiteral("open file error!"));
}

TEST_F(Files, CorrectionsAndCalibParasRoundTrip)
{
    // Imported from channel 8 down to 1, yet the export below must start with channel 1: it writes
    // in channel order, not in the order read.
    ASSERT_TRUE(frb.importCorrectionsFile(write("c.csv", corrections(8, 1))));
    const QString out = dir.filePath("out.csv");
    ASSERT_TRUE(frb.exportCorrectionsFile(QUrl::fromLocalFile(out)));
    EXPECT_TRUE(read(out).startsWith("Channel,Elevation,Azimuth\n1,0.5,-0.25\n"));
    DefaultFMCWPcapParser other;
    ASSERT_TRUE(other.frameRenderBuffer()->importCorrectionsFile(out));
    // Exact equality is fair here, because the multiples of 0.5 and 0.25 survive the trip through
    // decimal text without rounding.
    EXPECT_EQ(other.frameRenderBuffer()->calibration.elevation, frb.calibration.elevation);
    EXPECT_EQ(other.frameRenderBuffer()->calibration.azimuth, frb.calibration.azimuth);

    ASSERT_TRUE(frb.importCalibParasFile(QUrl::fromLocalFile(write("p.csv", calibParas()))));
    // The table is indexed by sub-lidar first and row second, the reverse of the file's layout:
    // row 5 of the third column is 0.625 + 2 = 2.625.
    EXPECT_FLOAT_EQ(frb.calibration.slowAngles[2][5], 5 * 0.125f + 2);
    const QString paras = dir.filePath("paras.csv");
    ASSERT_TRUE(frb.exportCalibParasFile(QUrl::fromLocalFile(paras)));
    EXPECT_TRUE(read(paras).startsWith("Sublidar 1,Sublidar 2,Sublidar 3,Sublidar 4\n0,1,2,3,\n"));
    ASSERT_TRUE(other.frameRenderBuffer()->importCalibParasFile(QUrl::fromLocalFile(paras)));
    EXPECT_EQ(other.frameRenderBuffer()->calibration.slowAngles, frb.calibration.slowAngles);

    // The parent folder does not exist, so the file cannot be opened and the export has to report
    // that.
    EXPECT_FALSE(frb.exportCorrectionsFile(dir.filePath("no/such/folder/c.csv")));
    EXPECT_FALSE(frb.exportCalibParasFile(QUrl::fromLocalFile(dir.filePath("no/such/folder/p.csv"))));
}

TEST_F(Files, BadCalibParasChangeNothing)
{
    // The first two have the wrong number of rows. The next three do have 32, so they must be
    // refused for what the last row holds: too few fields, a word, or an infinity.
    const QByteArray bad[] = {
        calibParas(31),
        calibParas(33),
        calibParas(31) + "1,2,3\n",
        calibParas(31) + "1,2,x,4\n",
        calibParas(31) + "1,2,inf,4\n",
        "Sublidar 1,Sublidar 2,Sublidar 3,Sublidar 4\n",
    };
    const auto before = frb.calibration.slowAngles;
    for (const QByteArray& text : bad) {
        EXPECT_FALSE(frb.importCalibParasFile(QUrl::fromLocalFile(write("p.csv", text)))) << text.right(20).constData();
        EXPECT_EQ(frb.calibration.slowAngles, before);
    }
    // A blank line between data lines is no row.
    QByteArray blank = calibParas();
    blank.insert(blank.indexOf('\n', 60) + 1, "\n \n");
    EXPECT_TRUE(frb.importCalibParasFile(QUrl::fromLocalFile(write("p.csv", blank))));
}

TEST_F(Files, SubLidarParametersRebuildTheMatricesOrAreIgnored)
{
    const auto before = frb.calibration;
    // Four calls that must be ignored: an index past sub-lidars 0 to 3, three values where six are
    // needed, an angle of 900, and a value that is not a number.
    frb.setSubLidarParas(4, QVariantList{0, 90, 0, 1, 2, 3});
    frb.setSubLidarParas(1, QVariantList{0, 90, 0});
    frb.setSubLidarParas(1, QVariantList{0, 900, 0, 1, 2, 3});
    frb.setSubLidarParas(1, QVariantList{0, "x", 0, 1, 2, 3});
    EXPECT_EQ(frb.calibration.subLidarParas, before.subLidarParas);
    EXPECT_EQ(frb.calibration.matrices, before.matrices);
    frb.setSubLidarParas(1, QVariantList{0, 90, 0, 1, 2, 3});
    EXPECT_FLOAT_EQ(frb.calibration.subLidarParas[1][1], 90.0f);
    // A quarter turn about z takes x onto y, then the translation.
    const float in[3] = {1, 0, 0};
    float out[3];
    // The second argument picks the sub-lidar whose parameters were just set. (1, 0, 0) turns to
    // (0, 1, 0), and adding (1, 2, 3) gives (1, 3, 3).
    frb.calibration.transfer(in, 1, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-5f);
    EXPECT_NEAR(out[1], 3.0f, 1e-5f);
    EXPECT_NEAR(out[2], 3.0f, 1e-5f);
}

// A 5.1 packet: every block at angle ids from firstId, fast and slow angles
// 0, units at `distance` with `velocity`, the tail's monitor ids and values.
std::vector<std::uint8_t> packet51(std::uint16_t firstId, std::uint16_t distance, std::int16_t velocity)
{
    std::vector<std::uint8_t> bytes(FMCW::kLength51, 0);
    std::uint8_t* d = bytes.data();
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 5, d[3] = 1;
    d[6] = 8, d[7] = 20;
    storeLE32(d + 8, 100);
    storeLE32(d + 12, 100);
    for (int b = 0; b < FMCW::kBlocks; ++b) {
        std::uint8_t* blk = d + FMCW::blocksAt(1) + FMCW::kBlockBytes * std::uint32_t(b);
        // Consecutive ids: a firstId of 100 fills columns 100 to 119 of the grid.
        storeLE16(blk, std::uint16_t(firstId + b));
        // In this layout an angle of zero is stored as 0x8000, so the field cannot be left
        // cleared.
        storeLE16(blk + 4, 0x8000);
        storeLE16(blk + 12, 0x8000);
        for (int k = 0; k < FMCW::kUnits; ++k) {
            std::uint8_t* u = blk + FMCW::kUnitsAt + FMCW::kUnitBytes * std::uint32_t(k);
            storeLE16(u, distance);
            // The cast keeps the two's complement bits: -300 is stored as 65236 and reads back as
            // -300 when taken as signed.
            storeLE16(u + 2, std::uint16_t(velocity));
            // Intensity differs by channel, so a test can tell which channel a vertex came from:
            // index 2 carries 12.
            u[4] = std::uint8_t(10 + k);
        }
    }
    std::uint8_t* t = d + FMCW::tailAt(1);
    t[11] = 124, t[12] = 3, t[13] = 4;
    return bytes;
}

TEST_F(Files, TheTransformMovesStoredPointsNotTheLaserView)
{
    const auto p = packet51(100, 1000, 0);
    // Plays the same packet on each call, so any difference between two runs comes from the
    // settings changed in between.
    const auto run = [&] {
        packets.push_back_slot().assign(Time{}, 0, p.data(), std::uint32_t(p.size()));
        parser();
    };
    run();
    // Row 2 is the third channel, and column 105 is the packet's sixth block, whose id is 100 + 5.
    // The record is copied because the next run rewrites the grid.
    const FMCWPointInfo plain = frb.pointRing().row_elements(frb.pointRing().row_of(2))[105];
    // The laser view holds one vertex per channel, so index 2 is the same channel as the point
    // above. The vertex is copied out before the temporary byte array goes away at the end of the
    // statement.
    const PointXYZIJ laser = reinterpret_cast<const PointXYZIJ*>(frb.laserPoints().constData())[2];

    // An empty file means the identity, and rows left out keep their identity values, so two rows
    // are enough for a shift in x and y. Five rows, a doubled space, three fields or a word are
    // refused.
    const struct {
        const char* text;
        bool good;
    } files[] = {
        {"", true},
        {"1 0 0 1\n0 1 0 2\n", true},
        {"1 0 0 1\n0 1 0 2\n0 0 1 0\n0 0 0 1\n0 0 0 1\n", false},
        {"1  0 0 1\n", false},
        {"1 0 0\n", false},
        {"1 0 0 x\n", false},
    };
    for (const auto& f : files) {
        // Importing the empty file sets the identity before each case, so the shift from the good
        // two-row file does not carry over into the bad ones.
        frb.importCoordinateTransformFile(write("identity.txt", ""));
        EXPECT_EQ(frb.importCoordinateTransformFile(write("t.txt", f.text)), f.good) << f.text;
    }
    // A bad file left the previous one, the identity.
    EXPECT_TRUE(frb.coordinateTransform().isIdentity());
    ASSERT_TRUE(frb.importCoordinateTransformFile(QUrl::fromLocalFile(write("t.txt", "1 0 0 1\n0 1 0 2\n"))));
    const QString out = dir.filePath("out.txt");
    ASSERT_TRUE(frb.exportCoordinateTransformFile(out));
    DefaultFMCWPcapParser other;
    ASSERT_TRUE(other.frameRenderBuffer()->importCoordinateTransformFile(out));
    EXPECT_EQ(other.frameRenderBuffer()->coordinateTransform(), frb.coordinateTransform());

    run();
    const FMCWPointInfo moved = frb.pointRing().row_elements(frb.pointRing().row_of(2))[105];
    // The rotation part is the identity, so the point moves by exactly the last column: 1 in x, 2
    // in y and nothing in z.
    EXPECT_FLOAT_EQ(moved.x, plain.x + 1.0f);
    EXPECT_FLOAT_EQ(moved.y, plain.y + 2.0f);
    EXPECT_FLOAT_EQ(moved.z, plain.z);
    const PointXYZIJ laserAfter = reinterpret_cast<const PointXYZIJ*>(frb.laserPoints().constData())[2];
    EXPECT_FLOAT_EQ(laserAfter.x, laser.x);
    EXPECT_FLOAT_EQ(laserAfter.y, laser.y);
}

TEST_F(Files, TheLaserViewTakesTheVelocityModes)
{
    // Raw -300 shows as -3 m/s.
    const auto p = packet51(0, 500, -300);
    // The vertex read is channel index 2, of intensity 12. Modes 14 and 13 put velocity in i and
    // intensity in j, mode 9 puts 256 in j instead, and mode 7 puts 12 / 256 in i and -1 in j.
    const struct {
        int mode;
        float i, j;
    } cases[] = {{14, -3.0f, 12.0f}, {13, -3.0f, 12.0f}, {9, -3.0f, 256.0f}, {7, 12.0f / 256.0f, -1.0f}};
    for (const auto& c : cases) {
        // The mode is set before the packet plays, since the vertices are built from the mode in
        // force at that time.
        frb.setColorMode(c.mode);
        packets.push_back_slot().assign(Time{}, 0, p.data(), std::uint32_t(p.size()));
        parser();
        // Held in a local so the data outlives the pointer taken from it below.
        const QByteArray bytes = frb.laserPoints();
        ASSERT_EQ(bytes.size(), 8 * int(sizeof(PointXYZIJ)));
        const PointXYZIJ v = reinterpret_cast<const PointXYZIJ*>(bytes.constData())[2];
        EXPECT_FLOAT_EQ(v.i, c.i) << c.mode;
        EXPECT_FLOAT_EQ(v.j, c.j) << c.mode;
    }
    // A disabled channel's laser vertex is the hidden one.
    frb.setDisplayedFlag(2, false);
    packets.push_back_slot().assign(Time{}, 0, p.data(), std::uint32_t(p.size()));
    parser();
    const PointXYZIJ off = reinterpret_cast<const PointXYZIJ*>(frb.laserPoints().constData())[2];
    EXPECT_EQ(off.i, -1.0f);
    EXPECT_EQ(off.j, -1.0f);
}

TEST_F(Files, TheMonitorShowsBothBoardsSigned)
{
    auto p = packet51(0, 500, 0);
    std::uint8_t* t = p.data() + FMCW::tailAt(1);
    // Readings are in tenths of a degree, so -250 is -25.0 degrees. Read as unsigned it would show
    // as 65286.
    storeLE16(t, std::uint16_t(std::int16_t(-250))); // up-board id 3
    t[2] = 3;
    storeLE16(t + 3, 1200); // down-board id 40, past the list
    t[5] = 40;
    frb.setMonitorViewEnabled(true);
    packets.push_back_slot().assign(Time{}, 0, p.data(), std::uint32_t(p.size()));
    parser();
    QAbstractItemModel* m = frb.monitorModel();
    // One row for each board, the up-board first, with the id, the name and the raw value as
    // columns.
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->index(0, 0).data().toInt(), 3);
    EXPECT_EQ(m->index(0, 1).data().toString(), QStringLiteral("TEMP_MON_FPGA_T(0.1\u2103)"));
    EXPECT_EQ(m->index(0, 2).data().toInt(), -250);
    EXPECT_EQ(m->index(1, 0).data().toInt(), 40);
    // An id past the end of the name list shows its own number as the name, and its value is still
    // listed.
    EXPECT_EQ(m->index(1, 1).data().toString(), QStringLiteral("40"));
    EXPECT_EQ(m->index(1, 2).data().toUInt(), 1200u);
}

} // namespace
