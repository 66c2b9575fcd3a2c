// The LirvanDask calibration files: each format round-trips, a refused file
// leaves every table as it was, and a sensor reply parsed on another thread
// reaches the tables only on the buffer's own.
#include "conformance_support.h"

#include <default/default_lirvanDask_pcap_parser.h>
#include <default/family/channel_calibration.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <thread>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

QByteArray plainCorrections(int rows, double elevation0)
{
    QByteArray out = "Channel,Elevation,Azimuth\n";
    for (int c = 1; c <= rows; ++c)
        out += QByteArray::number(c) + "," + QByteArray::number(elevation0 + 0.25 * c) + "," +
               QByteArray::number(0.5 * (c % 3)) + "\n";
    return out;
}

QByteArray versionedCorrections(const char* delimiter, int rows, const char* trailer)
{
    QByteArray out = QByteArray(delimiter) + ",3,4\nChannel,Elevation,Azimuth\n";
    for (int c = 1; c <= rows; ++c)
        out += QByteArray::number(c) + "," + QByteArray::number(-10.0 + 0.125 * c) + ",1.5\n";
    return out + trailer;
}

// lasers rows of `loops` channel numbers; laser j serves channel
// (j + 5k) mod lasers + 1 in loop k.
QByteArray channelConfig(int lasers, int loops, const char* hash)
{
    // Three lines come before the rows: the delimiter with a version, the counts, and the loop
    // titles. The hash is what follows the last row, so an empty `hash` gives a file that ends
    // after its rows.
    QByteArray out = "EEFF,2,1\nLaserNum," + QByteArray::number(lasers) + ",BlockNum,4\n";
    for (int k = 1; k <= loops; ++k)
        out += (k > 1 ? "," : "") + QByteArray("Loop") + QByteArray::number(k);
    out += "\n";
    for (int j = 0; j < lasers; ++j) {
        for (int k = 0; k < loops; ++k)
            out += (k ? "," : "") + QByteArray::number((j + 5 * k) % lasers + 1);
        out += "\n";
    }
    return out + hash;
}

QByteArray firetimes(int loops, const QByteArray& rows)
{
    // Three lines come before the rows: delimiter and version, the mode with the loop count, and
    // titles. `rows` is passed in so that a test can make it disagree with `loops`.
    return "EEFF,1,7\nHorizontal Resolution Mode,2,LoopNum," + QByteArray::number(loops) + "\ntitles\n" + rows;
}

// 128 rows; laser i fires at i + k/4 us in loop k.
QByteArray firetimeRows(int loops, int rows = 128)
{
    QByteArray out;
    for (int i = 1; i <= rows; ++i) {
        for (int k = 0; k < loops; ++k)
            out += (k ? "," : "") + QByteArray::number(i) + "," + QByteArray::number(i + 0.25 * k);
        out += "\n";
    }
    return out;
}

// Everything the calibration holds, as text.
QString snapshot(DefaultLirvanDaskPcapFrameRenderBuffer& frb)
{
    // The text has three parts separated by '|': the corrections with the counts and hash of the
    // channel configuration, then loops, channel map and firing times, then the transform. Tests
    // compare the middle part with section('|', 1, 1), so a hash or trailer in the test data must
    // not hold that character. Numbers are written with QTextStream's default six significant
    // digits, so smaller differences do not show.
    QString s;
    QTextStream out(&s);
    const auto& c = frb.calibration.corrections;
    for (int i = 0; i < 128; ++i)
        out << c.elevation[std::size_t(i)] << ' ' << c.azimuth[std::size_t(i)] << ' ';
    // Cast to int because a one-byte integer would go to the stream as a character.
    out << int(c.version[0]) << int(c.version[1]) << QString::fromStdString(c.trailer) << int(c.channelConfigFlag)
        << int(c.channelConfig.laserNum) << int(c.channelConfig.blockNum)
        << QString::fromStdString(c.channelConfig.hash) << '|';
    for (const auto& loop : c.channelConfig.loops)
        for (float v : loop)
            out << v << ',';
    for (int v : c.channelMap)
        out << v << ';';
    const auto& f = frb.calibration.firetimes;
    for (const auto& loop : f.firetime)
        for (float v : loop)
            out << v << ' ';
    out << int(f.version[0]) << int(f.version[1]) << int(f.horizontalResolutionMode) << int(f.loopNum)
        << QString::fromStdString(f.trailer) << '|';
    const QMatrix4x4 m = frb.coordinateTransform();
    for (int k = 0; k < 16; ++k)
        out << m.constData()[k] << ' ';
    out.flush();
    return s;
}

// Each test gets its own fixture, hence a buffer with default tables and an empty directory.
class DaskCalibration : public ::testing::Test {
protected:
    void SetUp() override { conformance::clearDataFolder(); }
    QString file(const char* name, const QByteArray& text)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(conformance::writeFile(path, text));
        return path;
    }
    QTemporaryDir dir;
    DefaultLirvanDaskPcapFrameRenderBuffer frb;
};

} // namespace

TEST_F(DaskCalibration, ANewBufferReadsNoFileAndKeepsTheDefaults)
{
    // A default corrections file is never read at construction.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaultCorrectionsPath("LirvanDask")).absolutePath()));
    ASSERT_TRUE(conformance::writeFile(defaultCorrectionsPath("LirvanDask"), plainCorrections(128, 40.0)));
    DefaultLirvanDaskPcapFrameRenderBuffer fresh;
    // frb was built before the file was written, so equal snapshots show that the new buffer did
    // not read it.
    EXPECT_EQ(snapshot(fresh), snapshot(frb));
    EXPECT_EQ(fresh.calibration.corrections.channelConfigFlag, 0);
    EXPECT_TRUE(fresh.coordinateTransform().isIdentity());
    EXPECT_FALSE(fresh.blindChannelsCheck());
}

TEST_F(DaskCalibration, PlainAndVersionedCorrectionsRoundTrip)
{
    // 64 plain rows: the other lasers read 0; the default file then holds
    // the plain form of the buffer's 128 lasers.
    ASSERT_TRUE(frb.importCorrectionsFile(file("plain.csv", plainCorrections(64, -12.0) + "0,5,5\n")));
    const auto& c = frb.calibration.corrections;
    // Row 64 is -12 + 0.25 * 64 = 4 degrees, and the sine below is of that value. A plain file may
    // have fewer rows than lasers, and the row with id 0 sets nothing.
    EXPECT_FLOAT_EQ(c.elevation[63], -12.0f + 16.0f);
    EXPECT_EQ(c.elevation[64], 0.0f);
    EXPECT_EQ(c.azimuth[127], 0.0f);
    EXPECT_FLOAT_EQ(c.elevationSin[63], float(std::sin(4.0 * M_PI / 180.0)));
    // The import also writes the default file. Its row 1 reads -12 + 0.25 = -11.75 and 0.5 * (1 %
    // 3) = 0.5, and 129 line ends are the title and 128 rows.
    const QByteArray defaults = conformance::readFile(defaultCorrectionsPath("LirvanDask"));
    EXPECT_TRUE(defaults.startsWith("Channel,Elevation,Azimuth\n1,-11.75,0.5\n"));
    EXPECT_EQ(defaults.count('\n'), 129);

    // Versioned, in lower case: version and trailer are taken.
    ASSERT_TRUE(frb.importCorrectionsFile(file("v.csv", versionedCorrections("eeff", 128, "the trailer"))));
    EXPECT_EQ(c.version, (std::array<std::uint8_t, 2>{3, 4}));
    EXPECT_EQ(c.trailer, "the trailer");
    // Row 128 is -10 + 0.125 * 128 = 6.
    EXPECT_FLOAT_EQ(c.elevation[127], 6.0f);

    // Exported and imported into a new buffer, both forms give the same tables.
    for (bool withConfig : {false, true}) {
        // The order matters: the first turn exports without a channel configuration and gets the
        // plain form, which carries neither version nor trailer. The second imports one first, and
        // the version 3,4 and the trailer taken from v.csv appear in the export. The angles must
        // survive both.
        SCOPED_TRACE(withConfig);
        if (withConfig) {
            ASSERT_TRUE(frb.importChannelConfigFile(file("cfg.csv", channelConfig(128, 2, "hash"))));
        }
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        ASSERT_TRUE(frb.exportCorrectionsFile(out));
        const QByteArray text = conformance::readFile(out);
        // Once a channel configuration is in use the export is versioned.
        EXPECT_EQ(text.startsWith("EEFF,3,4\nChannel,Elevation,Azimuth\n"), withConfig);
        EXPECT_EQ(text.endsWith("the trailer"), withConfig);
        DefaultLirvanDaskPcapFrameRenderBuffer other;
        ASSERT_TRUE(other.importCorrectionsFile(out));
        EXPECT_EQ(other.calibration.corrections.elevation, c.elevation);
        EXPECT_EQ(other.calibration.corrections.azimuth, c.azimuth);
    }
    EXPECT_TRUE(frb.exportCorrectionsMetadata().startsWith("Channel,Elevation,Azimuth\n1,-9.875,1.5\n"));
}

TEST_F(DaskCalibration, ChannelConfigurationsRoundTripWithTheirHash)
{
    // Channels repeat across loops; the map lists each once, ascending. Four
    // loops are as many as the table holds.
    ASSERT_TRUE(frb.importChannelConfigFile(file("cfg.csv", channelConfig(40, 4, "5f3a9c"))));
    const auto& c = frb.calibration.corrections;
    EXPECT_EQ(c.channelConfigFlag, 1);
    ASSERT_EQ(c.channelConfig.loops.size(), 4u);
    // Laser 0 in loop 3 serves (0 + 5 * 3) % 40 + 1 = 16.
    EXPECT_EQ(c.channelConfig.loops[3][0], 16.0f);
    EXPECT_EQ(c.channelConfig.laserNum, 40);
    EXPECT_EQ(c.channelConfig.blockNum, 4);
    EXPECT_EQ(c.channelConfig.hash, "5f3a9c");
    // The file holds 160 numbers, but each channel from 1 to 40 comes up once per loop, so the map
    // has 40 entries.
    ASSERT_EQ(c.channelMap.size(), 40u);
    EXPECT_EQ(c.channelMap.front(), 1);
    EXPECT_EQ(c.channelMap.back(), 40);

    const QString out = dir.filePath(QStringLiteral("cfg_out.csv"));
    ASSERT_TRUE(frb.exportChannelConfigFile(out));
    EXPECT_EQ(conformance::readFile(out), channelConfig(40, 4, "5f3a9c"));
    DefaultLirvanDaskPcapFrameRenderBuffer other;
    ASSERT_TRUE(other.importChannelConfigFile(out));
    EXPECT_EQ(snapshot(other).section('|', 1, 1), snapshot(frb).section('|', 1, 1));
}

TEST_F(DaskCalibration, FiringTimesOfUpToFourLoopsRoundTrip)
{
    // Two loops; extra fields are ignored; a laser id of 0 skips its pair.
    QByteArray rows = "3,1.5,67,2.25,99,99\n0,8,1,4\n";
    // The reader wants 128 rows whatever they hold: two with values and 126 of a blank fill that
    // count, and the text after them is the trailer.
    for (int i = 0; i < 126; ++i)
        rows += " \n";
    ASSERT_TRUE(frb.importFiretimesFile(file("ft.csv", firetimes(2, rows + "the end"))));
    const auto& f = frb.calibration.firetimes;
    // Fields go in pairs of laser id and time, one pair per loop. In the first row 3,1.5 is loop
    // 0, index 2, and 67,2.25 is loop 1, index 66. In the second 0,8 is dropped and 1,4 lands in
    // loop 1, index 0.
    EXPECT_EQ(f.firetime[0][2], 1.5f);
    EXPECT_EQ(f.firetime[1][66], 2.25f);
    EXPECT_EQ(f.firetime[1][0], 4.0f);
    EXPECT_EQ(f.firetime[0][0], 0.0f) << "lasers without a time read 0";
    EXPECT_EQ(f.loopNum, 2);
    EXPECT_EQ(f.horizontalResolutionMode, 2);
    EXPECT_EQ(f.trailer, "the end");

    ASSERT_TRUE(frb.importFiretimesFile(file("ft4.csv", firetimes(4, firetimeRows(4) + "four"))));
    EXPECT_EQ(f.loopNum, 4);
    // Laser 128 in loop 3 fires at 128 + 0.25 * 3 = 128.75 us.
    EXPECT_EQ(f.firetime[3][127], 128.75f);
    const QString out = dir.filePath(QStringLiteral("ft_out.csv"));
    ASSERT_TRUE(frb.exportFiretimesFile(out));
    DefaultLirvanDaskPcapFrameRenderBuffer other;
    ASSERT_TRUE(other.importFiretimesFile(out));
    EXPECT_EQ(snapshot(other).section('|', 1, 1), snapshot(frb).section('|', 1, 1));
}

// The table a new buffer fires with is a file like any other: exported,
// it names its four loops, and imported over another table it brings the
// same firing times back.
TEST_F(DaskCalibration, TheDefaultFiringTimesExportAndImportBack)
{
    const QString defaults = snapshot(frb).section('|', 1, 1);
    const QString out = dir.filePath(QStringLiteral("defaults.csv"));
    ASSERT_TRUE(frb.exportFiretimesFile(out));
    const QByteArray text = conformance::readFile(out);
    EXPECT_TRUE(text.contains("LoopNum,4\n")) << text.left(80).constData();
    EXPECT_TRUE(text.contains("\n128,"));

    DefaultLirvanDaskPcapFrameRenderBuffer other;
    ASSERT_TRUE(other.importFiretimesFile(file("two.csv", firetimes(2, firetimeRows(2) + "t"))));
    // If the two-loop file left the table equal to the defaults, the last comparison would prove
    // nothing.
    ASSERT_NE(snapshot(other).section('|', 1, 1), defaults);
    ASSERT_TRUE(other.importFiretimesFile(out));
    EXPECT_EQ(snapshot(other).section('|', 1, 1), defaults);
}

// A file of no loops is a file (its mode and count are taken) that holds no
// firing time: the table fires as before, and it exports as read.
TEST_F(DaskCalibration, AFiringTimeFileOfNoLoopsKeepsTheTable)
{
    ASSERT_TRUE(frb.importFiretimesFile(file("three.csv", firetimes(3, firetimeRows(3) + "t"))));
    // A copy, so that the table can be compared with itself after the next import.
    const auto table = frb.calibration.firetimes.firetime;
    QByteArray rows;
    // With no loops there are no pairs to read, but the 128 rows still have to be there.
    for (int i = 1; i <= 128; ++i)
        rows += QByteArray::number(i) + "\n";
    ASSERT_TRUE(frb.importFiretimesFile(file("none.csv", firetimes(0, rows + "none"))));
    const auto& f = frb.calibration.firetimes;
    EXPECT_EQ(f.loopNum, 0);
    EXPECT_EQ(f.horizontalResolutionMode, 2);
    EXPECT_EQ(f.trailer, "none");
    EXPECT_EQ(f.firetime, table);
    const QString out = dir.filePath(QStringLiteral("none_out.csv"));
    ASSERT_TRUE(frb.exportFiretimesFile(out));
    DefaultLirvanDaskPcapFrameRenderBuffer other;
    ASSERT_TRUE(other.importFiretimesFile(out));
    EXPECT_EQ(other.calibration.firetimes.loopNum, 0);
}

TEST_F(DaskCalibration, CoordinateTransformsRoundTripAndMissingRowsStayIdentity)
{
    ASSERT_TRUE(frb.importCoordinateTransformFile(file("m.txt", "2 0 0 1\n0 1 0 -3\n")));
    QMatrix4x4 expected;
    // QMatrix4x4 starts as the identity, so just the three values that differ are set. They are
    // not symmetric, so rows read as columns would show.
    expected(0, 0) = 2, expected(0, 3) = 1, expected(1, 3) = -3;
    EXPECT_EQ(frb.coordinateTransform(), expected);
    const QString out = dir.filePath(QStringLiteral("m_out.txt"));
    ASSERT_TRUE(frb.exportCoordinateTransformFile(out));
    EXPECT_EQ(conformance::readFile(out), QByteArray("2 0 0 1\n0 1 0 -3\n0 0 1 0\n0 0 0 1\n"));
    DefaultLirvanDaskPcapFrameRenderBuffer other;
    ASSERT_TRUE(other.importCoordinateTransformFile(out));
    EXPECT_EQ(other.coordinateTransform(), expected);
    // An empty file is the identity.
    ASSERT_TRUE(frb.importCoordinateTransformFile(file("empty.txt", "")));
    // The buffer held the matrix above until now, so this shows that an empty file resets it and
    // does not leave it alone.
    EXPECT_TRUE(frb.coordinateTransform().isIdentity());
}

TEST_F(DaskCalibration, ARefusedFileOfAnyFormatLeavesEveryTableAsItWas)
{
    ASSERT_TRUE(frb.importCorrectionsFile(file("v.csv", versionedCorrections("EEFF", 128, "kept"))));
    ASSERT_TRUE(frb.importChannelConfigFile(file("cfg.csv", channelConfig(128, 2, "kept"))));
    ASSERT_TRUE(frb.importFiretimesFile(file("ft.csv", firetimes(2, firetimeRows(2) + "kept"))));
    ASSERT_TRUE(frb.importCoordinateTransformFile(file("m.txt", "1 0 0 2\n")));
    // Taken after all four imports, so a refusal that reset a table to its defaults would show as
    // well as one that half filled it.
    const QString before = snapshot(frb);
    const QByteArray defaults = conformance::readFile(defaultCorrectionsPath("LirvanDask"));

    using Import = bool (DefaultLirvanDaskPcapFrameRenderBuffer::*)(const QString&);
    const Import corrections = &DefaultLirvanDaskPcapFrameRenderBuffer::importCorrectionsFile;
    const Import config = &DefaultLirvanDaskPcapFrameRenderBuffer::importChannelConfigFile;
    const Import times = &DefaultLirvanDaskPcapFrameRenderBuffer::importFiretimesFile;
    const Import transform = &DefaultLirvanDaskPcapFrameRenderBuffer::importCoordinateTransformFile;
    // A good start, then the fault: a partial commit would show.
    const QByteArray goodStart = channelConfig(127, 2, "").replace("LaserNum,127", "LaserNum,128");
    // A versioned file of 128 empty lines has its row count but no laser. Angles stop at 360
    // degrees, so -360.5 is out; ids and channels stop at 128, so 129 is out; firing times stop at
    // 600,000 us, so 600000.5 is out. With two loops a row needs four fields, and 128,1,128 has
    // three. A configuration needs a hash, and nothing may follow it.
    const struct {
        const char* what;
        Import import;
        QByteArray text;
    } cases[] = {
        {"versioned, a row short", corrections, versionedCorrections("EEFF", 127, "")},
        {"versioned, first line short", corrections, "EEFF,3\nChannel,Elevation,Azimuth\n1,1,1\n"},
        {"versioned, version not a number", corrections, versionedCorrections("EEFF", 128, "").replace("3,4", "3,x")},
        {"versioned, an angle below a turn", corrections, versionedCorrections("EEFF", 127, "") + "128,0,-360.5\nt"},
        {"versioned, NaN", corrections, versionedCorrections("EEFF", 127, "") + "128,nan,0\nt"},
        {"versioned, id 129", corrections, versionedCorrections("EEFF", 127, "") + "129,0,0\nt"},
        {"versioned, no rows", corrections, "EEFF,3,4\nChannel,Elevation,Azimuth\n" + QByteArray(128, '\n')},
        {"plain, infinite", corrections, plainCorrections(10, 0) + "11,inf,0\n"},
        {"config, delimiter", config, channelConfig(128, 2, "h").replace("EEFF", "EEEF")},
        {"config, no hash", config, channelConfig(128, 2, "")},
        {"config, five loops", config, channelConfig(128, 5, "h")},
        {"config, laser count 0", config, channelConfig(128, 1, "h").replace("LaserNum,128", "LaserNum,0")},
        {"config, laser count beyond the head", config, channelConfig(128, 1, "h").replace("LaserNum,128", "LaserNum,129")},
        {"config, a channel of 0", config, goodStart + "0,4\nh"},
        {"config, a negative channel", config, goodStart + "4,-2\nh"},
        {"config, a channel beyond the head", config, goodStart + "4,129\nh"},
        {"config, a row of one field", config, goodStart + "4\nh"},
        {"config, a row short", config, goodStart + "h"},
        {"config, fields after the hash", config, channelConfig(128, 2, "h\n1,2")},
        {"config, second line of 3 fields", config, channelConfig(128, 2, "h").replace(",BlockNum,4", ",4")},
        {"times, five loops", times, firetimes(5, firetimeRows(5))},
        {"times, negative loops", times, firetimes(-1, firetimeRows(1))},
        {"times, a row short", times, firetimes(2, firetimeRows(2, 127))},
        {"times, a pair short", times, firetimes(2, firetimeRows(2, 127) + "128,1,128\n")},
        {"times, id 129", times, firetimes(1, firetimeRows(1, 127) + "129,1\n")},
        {"times, beyond a frame period", times, firetimes(1, firetimeRows(1, 127) + "128,600000.5\n")},
        {"times, NaN", times, firetimes(1, firetimeRows(1, 127) + "128,nan\n")},
        {"times, mode not a number", times, firetimes(1, firetimeRows(1)).replace("Mode,2", "Mode,x")},
        {"transform, five lines", transform, "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n0 0 0 1\n"},
        {"transform, two blanks", transform, "1  0 0 0\n"},
        {"transform, three numbers", transform, "1 0 0\n"},
        {"transform, NaN", transform, "nan 0 0 0\n"},
        {"transform, not invertible", transform, "0 0 0 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE((frb.*c.import)(file("bad", c.text)));
        // Compared after each case, so a table changed by one refusal is reported under that
        // case's name.
        EXPECT_EQ(snapshot(frb), before);
    }
    // An accepted corrections file writes the default file, so a refused one must not get as far
    // as that step either.
    EXPECT_EQ(conformance::readFile(defaultCorrectionsPath("LirvanDask")), defaults);
}

TEST_F(DaskCalibration, ASensorReplyCommitsOnTheBuffersThreadOnly)
{
    const QByteArray config = channelConfig(64, 3, "abcd");
    const QByteArray times = firetimes(3, firetimeRows(3) + "t");
    const QString before = snapshot(frb);
    bool takenConfig = false, takenTimes = false, refused = true;
    // The second thread hands the replies to the buffer, and the tables are read here after
    // join(), which also makes the three flags visible to this thread.
    std::thread retriever([&] {
        // These byte arrays end with the thread, before the commit runs, so what is committed must
        // not point into them.
        QByteArray c = config, t = times, bad = "EEFF,1,0\nbinary";
        takenConfig = frb.importChannelConfigData(c.data(), std::size_t(c.size()));
        takenTimes = frb.importFiretimesData(t.data(), std::size_t(t.size()));
        refused = !frb.importFiretimesData(bad.data(), std::size_t(bad.size()));
    });
    retriever.join();
    EXPECT_TRUE(takenConfig && takenTimes && refused);
    EXPECT_EQ(snapshot(frb), before) << "nothing changes until the buffer's thread runs the commit";
    // The accepted replies wait as queued work, and processEvents() runs it on this thread, the
    // one that built frb. Until this call the tables are the old ones, even though both imports
    // returned true.
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.calibration.corrections.channelConfigFlag, 1);
    EXPECT_EQ(frb.calibration.corrections.channelMap.size(), 64u);
    EXPECT_EQ(frb.calibration.firetimes.loopNum, 3);
    // Laser 10 in loop 2 fires at 10 + 0.25 * 2 = 10.5 us.
    EXPECT_EQ(frb.calibration.firetimes.firetime[2][9], 10.5f);
}
