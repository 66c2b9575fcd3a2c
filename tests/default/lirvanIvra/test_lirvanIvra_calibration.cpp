// The LirvanIvra calibration files: binary angle grids 2.0, 2.1 and 2.2 and
// the direction-vector CSV, built here byte by byte with their trailers,
// imported, exported and read back; hostile and short inputs refused.
#include <default/lirvanIvra_calibration.h>

#include <zelto/endian.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

QByteArray sha256(const QByteArray& b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256);
}

// A binary file of version 2.`minor` over C columns and R channels: value(k)
// of block b at element k = column x R + channel.
QByteArray binaryFile(int minor, unsigned columns, unsigned channels,
                      const std::function<std::int32_t(int block, unsigned k)>& value)
{
    // Version 2.2 has an 11-byte header because its two counts take two bytes apiece; 2.0 and 2.1
    // have 9. Values are 16 bits wide in 2.0 and 32 bits wide otherwise, so a 2.0 file over 2
    // columns and 3 channels is 9 + 2 x 6 x 2 + 32 = 65 bytes.
    const int header = minor == 2 ? 11 : 9, width = minor == 0 ? 2 : 4;
    QByteArray b(header, '\0');
    b[0] = char(0xEE), b[1] = char(0xFF), b[2] = 2, b[3] = char(minor);
    // Both counts go low byte first, columns before channels: 512 becomes 00 02 and 384 becomes 80
    // 01.
    if (minor == 2) {
        b[6] = char(columns & 0xFF), b[7] = char(columns >> 8), b[8] = char(channels & 0xFF), b[9] = char(channels >> 8);
        b[10] = 1;
    } else {
        // One byte per count, so a caller has to stay at 255 or below; 256 would wrap to 0.
        b[6] = char(columns), b[7] = char(channels), b[8] = 1;
    }
    // Block 0 is written whole before block 1; the tests below expect the first as azimuth and the
    // second as elevation.
    for (int block = 0; block < 2; ++block)
        for (unsigned k = 0; k < columns * channels; ++k) {
            const std::int32_t v = value(block, k);
            // Shifting the unsigned copy yields the two's complement bytes of a negative value,
            // low byte first: -5 at width 2 is FB FF. At width 2 the upper half is dropped, so
            // values for 2.0 must fit 16 signed bits.
            for (int i = 0; i < width; ++i)
                b.append(char((std::uint32_t(v) >> (8 * i)) & 0xFF));
        }
    // The digest covers the header and both blocks. A test that edits the result afterwards
    // therefore carries a stale trailer, while one that passes odd counts or values in gets a
    // trailer that fits them.
    return b + sha256(b);
}

// The CSV form carries its digest as 64 lower-case hex digits straight after the last line, where
// the binary form has 32 raw bytes.
QByteArray withHexTrailer(const QByteArray& text)
{
    return text + sha256(text).toHex();
}

// A temporary folder per instance, removed with it, so cases can reuse the same file names without
// seeing each other's files.
struct Files {
    QTemporaryDir dir;
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // The file closes as f goes out of scope, so the bytes are written out before the caller
        // opens the returned path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray read(const QString& name)
    {
        QFile f(dir.filePath(name));
        // A file that cannot be opened reads as empty, so a missing export shows up as a failed
        // comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Held on the heap because a record is ten grids of 384 x 512 cells.
std::unique_ptr<LirvanIvraCorrections> record() { return std::make_unique<LirvanIvraCorrections>(); }

// Raw file values that differ from element to element, so a swapped row, column or block shows.
// The products stay below 2^32 even at the last element: 196607 x 7919 is about 1.56 billion.
std::int32_t pattern(int block, unsigned k, int minor)
{
    // For 2.0 the formula stays within -30000 to 30000 and so fits 16 bits. Elements 0 and 1 are
    // fixed at 5 and 12345 in both blocks; from element 2 on the blocks differ, -29926 against
    // -29915 there.
    if (minor == 0)
        return k == 0 ? 5 : k == 1 ? 12345 : std::int32_t((k * 37 + block * 11) % 60001) - 30000;
    // The range is -36000 to 36000, one full turn either way in hundredths of a degree. 7919 and
    // 72001 share no factor, so the 196608 elements of the 2.2 case reach every value in it, both
    // limits included.
    return std::int32_t((k * 7919 + block * 13) % 72001) - 36000;
}

// ---------------------------------------------------------------------------
// Binary files

TEST(LirvanIvraBinary, EveryVersionImportsAndExportsTheSameBytes)
{
    struct Case {
        int minor;
        unsigned columns, channels;
        qint64 length;
    };
    // The cases are a tiny 2.0 file, a 2.1 file at the 255 channels a one-byte count can hold, and
    // the whole array in 2.2, whose length is 11 + 2 x 512 x 384 x 4 + 32 = 1572907.
    for (const Case& c : {Case{0, 2, 3, 65}, Case{1, 200, 255, 9 + 2 * 200 * 255 * 4 + 32},
                          Case{2, 512, 384, 1572907}}) {
        SCOPED_TRACE(c.minor);
        Files files;
        const auto value = [&](int block, unsigned k) { return pattern(block, k, c.minor); };
        const QByteArray bytes = binaryFile(c.minor, c.columns, c.channels, value);
        // Checks the builder itself first, so a wrong layout here is not mistaken for a fault of
        // the reader.
        ASSERT_EQ(bytes.size(), c.length);
        const QString path = files.write("in.dat", bytes);
        const auto current = record();
        const IvraCalibrationUpdate update = importIvraCorrectionsFile(path, *current, {});
        ASSERT_TRUE(update);
        const LirvanIvraCorrections& got = *update.corrections;
        EXPECT_EQ(update.counts.channels, c.channels);
        EXPECT_EQ(update.counts.columns, c.columns);
        EXPECT_EQ(got.versionMajor, 2);
        EXPECT_EQ(got.versionMinor, c.minor);
        EXPECT_EQ(got.hashValue, bytes.right(32).toHex().toStdString());
        // The file runs channel by channel within a column while the grids are indexed by channel
        // first. In the 2.1 case channel 5 of column 7 is element 7 x 255 + 5 = 1790, raw 26814,
        // hence 268.14 degrees. The 2 x 3 case samples just cell [0][0]; its other cells are
        // covered by the export comparison.
        for (unsigned col = 0; col < c.columns; col += 7)
            for (unsigned r = 0; r < c.channels; r += 5) {
                // Exact equality holds because the expectation scales as the reader must: to float
                // first, then times 0.01f. Scaling in double could differ in the last bit.
                ASSERT_EQ(got.azimuth[r][col], float(value(0, col * c.channels + r)) * 0.01f) << r << " " << col;
                ASSERT_EQ(got.elevation[r][col], float(value(1, col * c.channels + r)) * 0.01f) << r << " " << col;
            }
        // A file sets every cell it does not cover to 0.
        if (c.channels < 384) {
            // Row index c.channels is the first one the file leaves out; the condition keeps the
            // index inside the array for the 384-channel case, as the next one does for 512
            // columns.
            EXPECT_EQ(got.azimuth[c.channels][0], 0.0f);
        }
        if (c.columns < 512) {
            EXPECT_EQ(got.elevation[0][c.columns], 0.0f);
        }
        // The decoders' derived grids follow.
        EXPECT_NEAR(got.anglePixels(1, 1).z, std::sin(double(got.elevation[1][1]) * M_PI / 180), 1e-6);

        ASSERT_TRUE(exportIvraCorrectionsFile(files.dir.filePath("out.dat"), got, update.counts));
        // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two arrays of
        // up to 1.5 MB.
        EXPECT_TRUE(files.read("out.dat") == bytes) << "the export writes back the imported file";
    }
}

TEST(LirvanIvraBinary, ExportRoundsAndDigestsWhatItWrites)
{
    Files files;
    auto current = record();
    const auto update =
        importIvraCorrectionsFile(files.write("in.dat", binaryFile(0, 2, 3, [](int, unsigned k) {
                                      return k == 0 ? 5 : -5;
                                  })),
                                  *current, {});
    ASSERT_TRUE(update);
    // The copy keeps hashValue from the import, so after the edit below an export that reused the
    // stored digest would write a trailer that does not fit.
    LirvanIvraCorrections changed = *update.corrections;
    changed.azimuth[2][1] = 1.23f;  // the imported trailer no longer fits
    ASSERT_TRUE(exportIvraCorrectionsFile(files.dir.filePath("out.dat"), changed, update.counts));
    const QByteArray out = files.read("out.dat");
    ASSERT_EQ(out.size(), 65);
    // Element k of a 2.0 file lies at byte 9 + 2k. Channel 2 of column 1 is element 1 x 3 + 2 = 5,
    // found at byte 19. Hundredths such as 0.05 and 1.23 have no exact float, so the writer has to
    // round to reach 5 and 123.
    EXPECT_EQ(loadLE16(reinterpret_cast<const std::uint8_t*>(out.constData()) + 9), 5);
    // loadLE16 gives the unsigned 65531; the cast brings back the sign.
    EXPECT_EQ(std::int16_t(loadLE16(reinterpret_cast<const std::uint8_t*>(out.constData()) + 11)), -5);
    EXPECT_EQ(loadLE16(reinterpret_cast<const std::uint8_t*>(out.constData()) + 9 + 2 * 5), 123);
    EXPECT_TRUE(ivraTrailerMatches(out, 32));
    const auto again = importIvraCorrectionsFile(files.dir.filePath("out.dat"), *current, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again.corrections->azimuth[2][1], 1.23f);

    // The one-byte counts of 2.0 and 2.1 cannot describe the whole array.
    LirvanIvraCorrections whole = *update.corrections;
    // Default counts mean the whole array, 384 channels by 512 columns, and neither fits one byte.
    // The refusal must come before the file is created, which the next line checks.
    EXPECT_FALSE(exportIvraCorrectionsFile(files.dir.filePath("whole.dat"), whole, IvraCounts{}));
    EXPECT_FALSE(QFile::exists(files.dir.filePath("whole.dat")));
    // Version 2.2 has two-byte counts, so the same record and counts can now be written.
    whole.versionMinor = 2;
    EXPECT_TRUE(exportIvraCorrectionsFile(files.dir.filePath("whole.dat"), whole, IvraCounts{}));
    EXPECT_EQ(files.read("whole.dat").size(), 1572907);
}

TEST(LirvanIvraBinary, HostileAndShortFilesAreRefused)
{
    const QByteArray good = binaryFile(1, 4, 3, [](int, unsigned k) { return std::int32_t(k * 10); });
    const QByteArray good22 = binaryFile(2, 4, 3, [](int, unsigned k) { return std::int32_t(k * 10); });
    struct Case {
        const char* name;
        std::function<QByteArray()> bytes;
    };
    // The edited copies keep the trailer of the file they came from. The cases with no columns,
    // 385 channels and an angle beyond a turn are built whole, so their digest fits and a check of
    // the counts or the range has to refuse them: 36001 is 360.01 degrees, one step past the
    // limit. The announced 65535 must be held against the real length before anything is read.
    const std::vector<Case> cases = {
        {"empty", [] { return QByteArray(); }},
        {"three bytes", [&] { return good.left(3); }},
        {"header only", [&] { return good.left(9); }},
        {"pilot 0xEE 0xFE", [&] { QByteArray b = good; b[1] = char(0xFE); return b; }},
        {"version 2.3", [&] { QByteArray b = good; b[3] = 3; return b; }},
        {"version 3.0", [&] { QByteArray b = good; b[2] = 3, b[3] = 0; return b; }},
        {"one byte short", [&] { return good.left(good.size() - 1); }},
        {"no trailer", [&] { return good.left(good.size() - 32); }},
        {"one byte long", [&] { return good + QByteArray(1, '\0'); }},
        {"wrong trailer", [&] { QByteArray b = good; b[b.size() - 1] = char(b[b.size() - 1] ^ 1); return b; }},
        {"changed value", [&] { QByteArray b = good; b[12] = char(b[12] ^ 1); return b; }},
        {"no columns", [] { return binaryFile(1, 0, 3, [](int, unsigned) { return 0; }); }},
        {"385 channels", [] { return binaryFile(2, 1, 385, [](int, unsigned) { return 0; }); }},
        {"65535 columns announced", [&] { QByteArray b = good22; b[6] = char(0xFF), b[7] = char(0xFF); return b; }},
        {"65535 channels announced", [&] { QByteArray b = good22; b[8] = char(0xFF), b[9] = char(0xFF); return b; }},
        {"angle beyond a turn", [] { return binaryFile(1, 1, 1, [](int, unsigned) { return 36001; }); }},
    };
    // One record serves all the cases, since an import returns its result as an update and leaves
    // this one alone.
    const auto current = record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        EXPECT_FALSE(importIvraCorrectionsFile(files.write("x.dat", c.bytes()), *current, {}));
        const QByteArray bytes = c.bytes();
        // The empty case goes through the file alone; a reply of length 0 has its own check in
        // RepliesChangeOnlyTheirCells.
        if (!bytes.isEmpty()) {
            EXPECT_FALSE(importIvraCorrectionsData(bytes.constData(), std::size_t(bytes.size()), *current, {}));
        }
    }
    Files files;
    EXPECT_FALSE(importIvraCorrectionsFile(files.dir.filePath("missing.dat"), *current, {}));
}

TEST(LirvanIvraBinary, RepliesChangeOnlyTheirCells)
{
    const auto current = record();
    const QByteArray reply = binaryFile(0, 2, 3, [](int block, unsigned k) { return std::int32_t(100 * k + block); });
    // The retriever's reply carries one NUL after the counted bytes.
    const QByteArray withNul = reply + QByteArray(1, '\0');
    // The length passed leaves the extra NUL out, so the trailer is looked for at the end of the
    // counted bytes.
    const auto update = importIvraCorrectionsData(withNul.constData(), std::size_t(reply.size()), *current, {});
    ASSERT_TRUE(update);
    // Channel 2 of column 1 is element 5, so its azimuth is raw 500 and its elevation raw 501, or
    // 5.00 and 5.01 degrees.
    EXPECT_EQ(update.corrections->azimuth[2][1], float(100 * 5) * 0.01f);
    EXPECT_EQ(update.corrections->elevation[2][1], float(100 * 5 + 1) * 0.01f);
    // These two cells lie one row and one column past the 3 x 2 reply. They keep the current
    // values, where a file would have set them to 0.
    EXPECT_EQ(update.corrections->azimuth[3][0], current->azimuth[3][0]);
    EXPECT_EQ(update.corrections->azimuth[0][2], current->azimuth[0][2]);
    EXPECT_EQ(update.counts.channels, 3);

    // A reply with the pilot that the binary reader declines is no CSV.
    QByteArray declined = reply;
    // The pilot bytes stay and the version becomes 3.0. The refusal has to be final: falling
    // through to the CSV reader would parse binary bytes as text.
    declined[2] = 3, declined[3] = 0;
    EXPECT_FALSE(importIvraCorrectionsData(declined.constData(), std::size_t(declined.size()), *current, {}));
    EXPECT_FALSE(importIvraCorrectionsData(nullptr, 10, *current, {}));
    EXPECT_FALSE(importIvraCorrectionsData(reply.constData(), 0, *current, {}));
}

// ---------------------------------------------------------------------------
// Direction-vector CSV

TEST(LirvanIvraDirections, RowsFillTheVectorsOfACopy)
{
    Files files;
    // Channel and column count from 0 here, so 383,511 is the last pixel. A row with an extra
    // field is taken, one with four fields is passed over, as is the blank line, a carriage return
    // does no harm, and of two rows for the same pixel the later one wins.
    const QByteArray text = withHexTrailer("channel,column,x,y,z\n"
                                           "3,7,0.5,0.25,-0.125\n"
                                           "1,2,3,4\n"
                                           "383,511,1,0,0,extra\n"
                                           "3,7,0.75,0.5,0\r\n"
                                           "\n");
    auto current = record();
    const float azimuth = current->azimuth[3][7];
    const auto update = importIvraCorrectionsFile(files.write("d.csv", text), *current, IvraCounts{3, 2});
    ASSERT_TRUE(update);
    const LirvanIvraCorrections& got = *update.corrections;
    // Version 255.255 marks a record in direction-vector mode.
    EXPECT_EQ(got.versionMajor, 255);
    EXPECT_EQ(got.versionMinor, 255);
    EXPECT_EQ(got.directionX[3][7], 0.75f);
    EXPECT_EQ(got.directionY[3][7], 0.5f);
    EXPECT_EQ(got.directionZ[3][7], 0.0f);
    EXPECT_EQ(got.directionX[383][511], 1.0f);
    EXPECT_EQ(got.directionX[1][2], 0.0f) << "a line of four fields is skipped";
    EXPECT_EQ(got.directionY[0][0], 0.0f);
    EXPECT_EQ(got.azimuth[3][7], azimuth) << "the angle grids stay";
    // The azimuth is measured from the y axis towards x: atan(0.75 / 0.5) is 56.3099 degrees.
    EXPECT_NEAR(got.vectorPixels(3, 7).azimuth, 56.3099, 1e-3);
    EXPECT_EQ(update.counts.channels, 3) << "the counts stay the binary file's";
    EXPECT_EQ(update.counts.columns, 2);
    // The held record is untouched until the caller commits.
    EXPECT_NE(current->directionX[3][7], 0.75f);

    // The same text as a sensor's reply, up to its NUL.
    const QByteArray reply = text + QByteArray("\0garbage", 8);
    const auto fromReply = importIvraCorrectionsData(reply.constData(), std::size_t(reply.size()), *current, {});
    ASSERT_TRUE(fromReply);
    EXPECT_EQ(fromReply.corrections->directionX[3][7], 0.75f);
}

TEST(LirvanIvraDirections, ColumnDatagramsStillDrawTheArrayAfterAVectorFile)
{
    // A default direction file fills only vectors; a 7.1 column decodes on
    // the angle grid, which must still spread the rows.
    Files files;
    const auto current = record();
    const auto update = importIvraCorrectionsFile(
        files.write("d.csv", withHexTrailer("c,r,x,y,z\n5,100,0,0,1\n")), *current, {});
    ASSERT_TRUE(update);
    ASSERT_TRUE(update.corrections->vectorMode());
    LirvanIvraCalibration calibration;
    calibration.corrections = *update.corrections;
    const unsigned rows = 200;
    // A column datagram has 6 bytes per row and 54 besides, here 1254 in all. The row count sits
    // at byte 15 and the row records start at byte 25, as the stores below use them.
    std::vector<std::uint8_t> column(6 * rows + 54, 0);
    column[0] = 0xEE, column[1] = 0xFF, column[2] = 7, column[3] = 1, column[13] = 4;
    storeLE16(&column[15], rows);
    storeLE16(&column[25 + 6 * rows + 7], 100);
    for (unsigned i = 0; i < rows; ++i)
        storeLE16(&column[25 + 6 * i], 2500);
    // Asserted first, so that a datagram turned away by the check is not mistaken for a decoder
    // that draws nothing.
    ASSERT_EQ(LirvanIvraModel::check(column.data(), std::uint32_t(column.size())), 0);
    LirvanIvraStatus status;
    // The limits start crossed over, so the first point sets both.
    float zMin = 1e9f, zMax = -1e9f;
    int points = 0;
    LirvanIvraModel::decode(calibration, status, column.data(), std::uint32_t(column.size()), 0,
                            [&](int, int, const LirvanIvraPointInfo& p) {
                                // Channels of decoded points count from 1; an entry with channel 0
                                // holds no point.
                                if (p.channel == 0)
                                    return;
                                ++points;
                                EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 10.0f, 1e-4f);
                                zMin = std::min(zMin, p.z), zMax = std::max(zMax, p.z);
                            });
    EXPECT_EQ(points, int(rows));
    // All points lie 10 from the origin, so rows sharing one elevation would share one z and the
    // spread would be 0.
    EXPECT_GT(zMax - zMin, 2.0f);
}

TEST(LirvanIvraDirections, BadFilesAreRefusedWithTheirReason)
{
    struct Case {
        const char* name;
        QByteArray text;
        const char* reason;  // on the error stream; null: only refused
    };
    const QByteArray head = "channel,column,x,y,z\n";
    // Each bad field is named by its place in the row, strList[0] for the channel up to strList[4]
    // for z. The values nan and 1e30 are valid floats to a parser and need a check of their own.
    // The upper-case trailer holds the right digest, so the comparison must heed letter case.
    const std::vector<Case> cases = {
        {"letters for a channel", withHexTrailer(head + "abc,1,0,0,1\n"), "Invalid input file! strList[0] is: abc"},
        {"channel 384", withHexTrailer(head + "384,1,0,0,1\n"), "Invalid input file! strList[0] is: 384"},
        {"channel -1", withHexTrailer(head + "-1,1,0,0,1\n"), "Invalid input file! strList[0] is: -1"},
        {"column 512", withHexTrailer(head + "1,512,0,0,1\n"), "Invalid input file! strList[1] is: 512"},
        {"not a number", withHexTrailer(head + "1,1,x,0,1\n"), "Invalid input file! strList[2] is: x"},
        {"nan", withHexTrailer(head + "1,1,0,nan,1\n"), "Invalid input file! strList[3] is: nan"},
        {"huge", withHexTrailer(head + "1,1,0,0,1e30\n"), "Invalid input file! strList[4] is: 1e30"},
        {"header only", withHexTrailer(head), "Invalid input file! count:0"},
        {"no trailer", head + "1,1,0,0,1\n", nullptr},
        {"upper-case trailer", head + "1,1,0,0,1\n" + sha256(head + "1,1,0,0,1\n").toHex().toUpper(), nullptr},
        {"trailer of other bytes", head + "1,1,0,0,1\n" + sha256("other").toHex(), nullptr},
        {"empty", QByteArray(), nullptr},
    };
    const auto current = record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        // The capture starts before the import and ends when its text is fetched, once per case;
        // the text is fetched even where no reason is expected.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(importIvraCorrectionsFile(files.write("d.csv", c.text), *current, {}));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.reason) {
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        }
    }
    Files files;
    EXPECT_FALSE(importIvraCorrectionsFile(files.dir.filePath("missing.csv"), *current, {}));
}

TEST(LirvanIvraDirections, AtMostOneRowPerPixel)
{
    QByteArray rows = "c,r,x,y,z\n";
    rows.reserve(196610 * 20);
    // Row k names channel k / 512 and column k % 512, so 513 gives 1,1 and the 196608 rows cover
    // the 384 x 512 pixels once.
    for (int k = 0; k < 196608; ++k)
        rows += QByteArray::number(k / 512) + ',' + QByteArray::number(k % 512) + ",0,1,0\n";
    const auto current = record();
    Files files;
    EXPECT_TRUE(importIvraCorrectionsFile(files.write("full.csv", withHexTrailer(rows)), *current, {}));
    testing::internal::CaptureStderr();
    // The extra row repeats pixel 0,0 and is still refused: the limit counts rows, not distinct
    // pixels.
    EXPECT_FALSE(importIvraCorrectionsFile(files.write("over.csv", withHexTrailer(rows + "0,0,1,0,0\n")), *current, {}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid input file! count:196609"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Angle CSV and paths

TEST(LirvanIvraAngles, ExportWritesTheGridOverTheCounts)
{
    Files files;
    auto current = record();
    current->elevation[0][0] = 1.5f, current->azimuth[0][0] = -60.125f;
    current->elevation[2][1] = 0.000123456f, current->azimuth[2][1] = 123456789.0f;
    ASSERT_TRUE(exportIvraCorrectionsFile(files.dir.filePath("a.csv"), *current, IvraCounts{3, 2}));
    const QList<QByteArray> lines = files.read("a.csv").split('\n');
    ASSERT_EQ(lines.size(), 8);  // six rows, the header and what follows the last line feed
    EXPECT_EQ(lines[0], "Channel,Column_id,Elevation,Azimuth");
    EXPECT_EQ(lines[1], "1,1,1.5,-60.125");
    EXPECT_EQ(lines[2].left(4), "1,2,");
    // Numbers carry six significant digits, with an exponent where the value needs more places.
    EXPECT_EQ(lines[6], "3,2,0.000123456,1.23457e+08");
    EXPECT_EQ(lines[7], "");

    ASSERT_TRUE(exportIvraCorrectionsFile(files.dir.filePath("full.csv"), *current, IvraCounts{}));
    const QList<QByteArray> all = files.read("full.csv").split('\n');
    EXPECT_EQ(all.size(), 196610);
    EXPECT_TRUE(all[196608].startsWith("384,512,"));

    // In direction-vector mode there is no binary file to write.
    current->versionMajor = current->versionMinor = 255;
    EXPECT_FALSE(exportIvraCorrectionsFile(files.dir.filePath("v.dat"), *current, IvraCounts{3, 2}));
    EXPECT_FALSE(QFile::exists(files.dir.filePath("v.dat")));
    // The suffix test heeds case, so .DAT is written as an angle CSV, which vector mode does
    // allow. This has to follow the check that v.dat is absent, as some file systems take both
    // names for one file.
    EXPECT_TRUE(exportIvraCorrectionsFile(files.dir.filePath("v.DAT"), *current, IvraCounts{3, 2}));
    EXPECT_TRUE(files.read("v.DAT").startsWith("Channel,Column_id,Elevation,Azimuth\n"));
}

TEST(LirvanIvraAngles, PathsAndDefaults)
{
    // Just the last suffix decides, in lower case.
    EXPECT_TRUE(isIvraBinaryPath("/a/b.c.dat"));
    EXPECT_TRUE(isIvraBinaryPath("x.dat"));
    EXPECT_FALSE(isIvraBinaryPath("x.DAT"));
    EXPECT_FALSE(isIvraBinaryPath("x.dat.csv"));
    EXPECT_TRUE(ivraDefaultCorrectionsPath(1).endsWith("/NimbuloDataFiles/csv/corrections/default_LirvanIvra.csv"));
    EXPECT_TRUE(ivraDefaultCorrectionsPath(2).endsWith("/NimbuloDataFiles/dat/default_LirvanIvra.dat"));
    EXPECT_TRUE(ivraDefaultCorrectionsPath(3).isEmpty());
    // Bytes below 0x10 test that the leading zero of a digit pair is kept.
    const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0xab};
    EXPECT_EQ(ivraHashText(bytes, 4), QStringLiteral("000f10ab"));
}

}  // namespace

// A caller that reads often hands each read the same room: an accepted read
// takes it, a refused one keeps it, and what is read is what a read into a
// new record gives.
TEST(LirvanIvraStorage, ReadsIntoTheCallersRoomGiveTheSameRecord)
{
    const auto current = std::make_unique<LirvanIvraCorrections>();
    // Cell [3][4] lies outside the 3 x 2 reply read below, so its 7.0 can reach the result from
    // the current record alone.
    current->azimuth[3][4] = 7.0f;
    IvraStorage room = std::make_unique<LirvanIvraCorrections>();
    LirvanIvraCorrections* const held = room.get();
    room->elevation[100][100] = 33.0f; // stale content of an earlier read
    // Without this difference the later check for stale content would prove nothing.
    ASSERT_NE(current->elevation[100][100], 33.0f);

    const QByteArray good = binaryFile(1, 2, 3, [](int block, unsigned k) { return block ? -int(k) : int(k) * 10; });
    // The false asks for the rules of a reply, under which uncovered cells come from the current
    // record. The read without a room is the yardstick for the one with it.
    IvraCalibrationUpdate fresh = readIvraBinary(good, false, *current, "importCorrectionDatData");
    IvraCalibrationUpdate reused = readIvraBinary(good, false, *current, "importCorrectionDatData", &room);
    ASSERT_TRUE(fresh && reused);
    EXPECT_EQ(reused.corrections.get(), held) << "the room itself";
    // Ownership moved into the update, so the caller's pointer is null until the record is handed
    // back.
    EXPECT_FALSE(room);
    EXPECT_TRUE(reused.corrections->azimuth == fresh.corrections->azimuth);
    EXPECT_TRUE(reused.corrections->elevation == fresh.corrections->elevation);
    EXPECT_TRUE(reused.corrections->anglePixels == fresh.corrections->anglePixels);
    EXPECT_EQ(reused.corrections->azimuth[3][4], 7.0f) << "a reply keeps the cells it does not cover";
    EXPECT_EQ(reused.corrections->elevation[100][100], current->elevation[100][100])
        << "nothing of the room's earlier content";

    // Hands the same object back, so held stays a valid address to compare with after the refusal.
    room = std::move(reused.corrections);
    QByteArray bad = good;
    bad[12] = char(bad[12] ^ 1);
    // The reader itself reports a refusal by throwing, where the import functions return an empty
    // update.
    EXPECT_THROW(readIvraBinary(bad, false, *current, "importCorrectionDatData", &room), std::invalid_argument);
    EXPECT_EQ(room.get(), held) << "a refusal keeps the room";
    const QByteArray rows = withHexTrailer("channel,column,x,y,z\n2,5,0,0,1\n");
    // The room now holds the result of the earlier binary read, and the vector reader must start
    // from the current record all the same.
    const IvraCalibrationUpdate vectors = readIvraDirections(rows, *current, IvraCounts{}, "checkHashOfData", &room);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors.corrections.get(), held);
    EXPECT_EQ(vectors.corrections->directionZ[2][5], 1.0f);
    EXPECT_EQ(vectors.corrections->azimuth[3][4], 7.0f);
    EXPECT_TRUE(vectors.corrections->vectorMode());
}
