// Mavo calibration files: binary corrections of every version laid out here
// byte by byte (digest from Qt's SHA-256), read, checked and written back;
// refused files of every kind leave the calibration as it was; the two text
// forms, the firing times and the sensor's replies.
#include <default/mavo_calibration.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// Builds a corrections file in memory, field by field, so the tests hold the importer to a layout
// written independently of its own exporter. The defaults give a valid version 2 file; a test
// changes a few fields and calls bytes().
struct Dat {
    int version = 2;
    unsigned channels = 32, mirrors = 4, grids = 4;
    std::uint8_t a = 4, e = 2;
    std::uint16_t resolution = 100;
    std::int16_t b[3] = {150, -75, 40};
    std::uint64_t adjustValues = 0;  // 0: computed from the steps

    // Lays the file out in reading order: header, channel tables, version 4 offsets, adjustment
    // grids, digest. With digest false the body comes back unsigned, so a caller can alter or cut
    // it and then append a hash that matches the altered bytes.
    std::vector<std::uint8_t> bytes(bool digest = true) const
    {
        std::vector<std::uint8_t> out;
        const auto u8 = [&](unsigned v) { out.push_back(std::uint8_t(v)); };
        // Low byte first. Signed values pass through uint16_t on the way in, so -75 becomes 0xFFB5
        // and is stored as B5 FF.
        const auto u16 = [&](unsigned v) { u8(v & 0xFF), u8(v >> 8 & 0xFF); };
        // The 0xAA and 0xBB must survive import, since the exported file is later compared with
        // this one byte for byte.
        u8(0xEE), u8(0xFF), u8(3), u8(unsigned(version)), u8(0xAA), u8(0xBB);
        // Up to version 2 the channel count is one byte, from version 3 on two. Everything after
        // it therefore shifts by one byte between versions 2 and 3: the azimuth table starts at
        // offset 16 in version 2 and at 17 in version 3.
        if (version <= 2) {
            u8(channels), u8(0x11), u16(resolution), u16(std::uint16_t(b[0])), u16(std::uint16_t(b[1])), u16(std::uint16_t(b[2]));
        } else if (version == 3) {
            u16(channels), u8(0x11), u16(resolution), u16(std::uint16_t(b[0])), u16(std::uint16_t(b[1])), u16(std::uint16_t(b[2]));
        } else {
            // Version 4 writes only b[0] and b[1], then one tilt per mirror in place of b[2]. That
            // is why the round-trip test expects elevation[2] to be 0 here and 0.4 in the other
            // versions.
            u16(channels), u8(mirrors), u8(grids), u16(resolution), u16(std::uint16_t(b[0])), u16(std::uint16_t(b[1]));
            for (unsigned m = 0; m < mirrors; ++m)
                u16(std::uint16_t(std::int16_t(-50 - int(m))));
        }
        // The azimuths climb by 3 and the elevations fall by 20, and both cross zero within 32
        // channels. Swapped tables, a lost sign or a shift by one channel would therefore change
        // the values the tests look at.
        for (unsigned c = 0; c < channels; ++c)
            u16(std::uint16_t(std::int16_t(int(c) * 3 - 40)));  // azimuths
        for (unsigned c = 0; c < channels; ++c)
            u16(std::uint16_t(std::int16_t(600 - int(c) * 20)));  // elevations
        // One run of 2 * mirrors values: the first half is read as azimuth offsets, the second as
        // elevation offsets. With four mirrors, m = 1 gives -2, read as -0.02, and m = 4 gives 19,
        // read as 0.19 for mirror 0.
        if (version == 4)
            for (unsigned m = 0; m < 2 * mirrors; ++m)
                u16(std::uint16_t(std::int16_t(int(m) * 7 - 9)));
        // Version 1 ends after the channel tables. Later versions add the two step bytes and then
        // two grids of values() entries each, filled with a pattern that cycles from -15 to 15.
        if (version >= 2) {
            u8(a), u8(e);
            for (std::uint64_t i = 0; i < 2 * values(); ++i)
                u16(std::uint16_t(std::int16_t(int(i % 31) - 15)));
        }
        // The hash covers everything written so far, so it has to come last; it adds 32 bytes.
        if (digest) {
            const QByteArray d = QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size())), QCryptographicHash::Sha256);
            out.insert(out.end(), d.begin(), d.end());
        }
        return out;
    }
    // Number of entries in one adjustment grid. It has to match the count the importer derives
    // from the same step bytes, or the digest would not sit where the importer expects the body to
    // end.
    std::uint64_t values() const
    {
        if (adjustValues)
            return adjustValues;
        // Version 1 has no grids, and a step of 0 means an empty grid; returning here also keeps
        // the divisions below away from zero.
        if (version < 2 || a == 0 || e == 0)
            return 0;
        // For a = 10 and e = 8 this is 5 rows by 4 grids by 121 columns, 2420 in all.
        if (version == 4)
            return std::uint64_t(((3.2 / e) / 0.1 + 1) * grids * ((120.0 / a) / 0.1 + 1));
        // The product is cut to a whole number once, at the end, not factor by factor. a = 4 and e
        // = 2 give 26 * 61 = 1586; a = 8 and e = 4 give 13.5 * 31 = 418.5, so 418 and not 13 * 31
        // = 403.
        return std::uint64_t((25 / (e * 0.5) + 1) * (120 / (a * 0.5) + 1));
    }
};

bool import(const std::vector<std::uint8_t>& bytes, MavoCorrections& k)
{
    // For an empty vector data() may be null, so the "empty" case also needs the importer to look
    // at the size before it reads a byte.
    return importMavoCorrectionsDat(bytes.data(), bytes.size(), k);
}

// What a refused import must leave untouched.
void expectSame(const MavoCorrections& a, const MavoCorrections& b)
{
    EXPECT_EQ(a.elevation, b.elevation);
    EXPECT_EQ(a.azimuth, b.azimuth);
    EXPECT_EQ(a.gamma, b.gamma);
    EXPECT_EQ(a.mirrorAzimuthOffset, b.mirrorAzimuthOffset);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.azimuthAdjust, b.azimuthAdjust);
    EXPECT_EQ(a.minorVersion, b.minorVersion);
    // The raw header and the digest text are compared too, so an import that stored them before
    // finding a fault further on would be caught.
    EXPECT_EQ(a.header.bytes, b.header.bytes);
    EXPECT_EQ(a.hashText, b.hashText);
}

// A file that cannot be opened yields an empty vector, which then fails the comparison with the
// expected bytes.
std::vector<std::uint8_t> fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Opening for writing only truncates, so tests can reuse one path for case after case. The file is
// closed when f goes out of scope, so the bytes are on disk before an importer opens it. A failed
// ASSERT_TRUE leaves this helper only; the calling test runs on.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(MavoDat, EveryVersionReadsScaledAndWritesBackByteIdentical)
{
    QTemporaryDir dir;
    for (int version = 1; version <= 4; ++version) {
        Dat dat;
        dat.version = version;
        // Version 4 divides its spans much more finely. The default steps 4 and 2 would ask for 17
        // * 4 * 301 = 20468 entries, far above the 3146 that are refused further down.
        if (version == 4)
            dat.a = 10, dat.e = 8;
        const auto bytes = dat.bytes();
        MavoCorrections k;
        // Switched off beforehand as a marker: the file holds no enabled flags, so the import has
        // to carry this one over.
        k.enabled[9] = false;
        ASSERT_TRUE(import(bytes, k)) << version;
        SCOPED_TRACE(version);
        EXPECT_EQ(k.majorVersion, 3);
        EXPECT_EQ(k.minorVersion, version);
        EXPECT_FALSE(k.enabled[9]) << "the enabled flags survive";
        // Raw values are divided by the resolution, here 100: 150 becomes 1.5 and -75 becomes
        // -0.75.
        EXPECT_FLOAT_EQ(k.elevation[0], 1.5f);
        EXPECT_FLOAT_EQ(k.elevation[1], -0.75f);
        EXPECT_FLOAT_EQ(k.elevation[2], version == 4 ? 0.0f : 0.4f);
        // Slots 0 to 2 of the tables belong to the parameters, so channel c sits at c + 3. Channel
        // 5 has the raw azimuth 5 * 3 - 40 = -25, which reads as -0.25.
        EXPECT_FLOAT_EQ(k.azimuth[3 + 5], (5 * 3 - 40) / 100.0f);
        EXPECT_FLOAT_EQ(k.elevation[3 + 31], (600 - 31 * 20) / 100.0f);
        // The slot just past the file's 32 channels must stay 0.
        EXPECT_EQ(k.elevation[3 + 32], 0.0f);
        EXPECT_EQ(k.hashText, Mavo::hexText(bytes.data() + bytes.size() - 32, 32));
        EXPECT_EQ(k.hashText.size(), 64u);
        if (version == 2 || version == 3) {
            EXPECT_EQ(k.adjustCount, 1586);
        }
        if (version == 4) {
            EXPECT_EQ(k.adjustCount, 2420) << "four grids of 121 by 5";
            EXPECT_FLOAT_EQ(k.gamma[3], -0.53f);
            EXPECT_FLOAT_EQ(k.mirrorAzimuthOffset[1], -0.02f);
            EXPECT_FLOAT_EQ(k.mirrorElevationOffset[0], 0.19f);
        }
        QByteArray out;
        ASSERT_TRUE(exportMavoCorrectionsData(k, out));
        // Byte equality also covers the digest, so the scaled floats have to round back to exactly
        // the integers they came from.
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), bytes);
        // Through files: read, export, the same bytes.
        const QString in = dir.filePath("in.dat"), back = dir.filePath("back.dat");
        writeText(in, QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
        MavoCorrections fromFile;
        ASSERT_TRUE(importMavoCorrectionsFile(in, fromFile, 64));
        ASSERT_TRUE(exportMavoCorrectionsFile(back, fromFile, 64));
        EXPECT_EQ(fileBytes(back), bytes);
    }
    // A step of 0: the digest follows the two step bytes.
    Dat flat;
    // With a = 0 there are no grid entries, though both step bytes are still written.
    flat.version = 3, flat.a = 0;
    MavoCorrections k;
    ASSERT_TRUE(import(flat.bytes(), k));
    EXPECT_EQ(k.adjustCount, 0);
    // a = 8, e = 4: 418 values, of which the 31 x 13 grid uses 403.
    Dat coarse;
    coarse.a = 8, coarse.e = 4;
    ASSERT_EQ(coarse.values(), 418u);
    ASSERT_TRUE(import(coarse.bytes(), k));
    EXPECT_EQ(k.adjustCount, 418);
}

TEST(MavoDat, VersionOneKeepsWhatItDoesNotGiveAndLaterVersionsStartAfresh)
{
    Dat v2;
    MavoCorrections k;
    k.gamma[1] = 0.5f;
    k.enabled[3] = false;
    ASSERT_TRUE(import(v2.bytes(), k));
    EXPECT_EQ(k.gamma[1], 0.0f) << "3.2 resets everything but the enabled flags";
    EXPECT_FALSE(k.enabled[3]);
    k.gamma[1] = 0.5f;
    // Copies of the grids and the step as version 2 left them, to show that the version 1 import
    // below does not touch them.
    const auto grids = k.azimuthAdjust;
    const std::uint8_t step = k.azimuthStep;
    Dat v1;
    v1.version = 1;
    // Fewer channels than the 32 already loaded. Channel 8 holds 600 - 160 = 440, so 4.4, from the
    // version 2 file; it reads 0 afterwards only if the import clears the old rows and does not
    // merely overwrite the first eight.
    v1.channels = 8;
    ASSERT_TRUE(import(v1.bytes(), k));
    EXPECT_EQ(k.gamma[1], 0.5f);
    EXPECT_EQ(k.azimuthAdjust, grids);
    EXPECT_EQ(k.azimuthStep, step);
    EXPECT_EQ(k.minorVersion, 1);
    EXPECT_EQ(k.elevation[3 + 8], 0.0f) << "3.1 replaces the whole tables";
}

// Each case damages one aspect of a file and must be refused with a message on stderr and without
// a change to k. Where a check behind the hash is meant, the digest is computed over the damaged
// body so that the hash still matches.
TEST(MavoDat, RefusedFilesLeaveTheCalibrationUnchanged)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    Dat good;
    const auto ok = good.bytes();
    auto flipped = ok;
    // Byte 40 lies in the azimuth table, at channel 12, so the file stays well formed and only the
    // hash can tell.
    flipped[40] ^= 1;
    auto badDigest = ok;
    badDigest.back() ^= 0x80;
    const std::vector<std::uint8_t> noDigest = good.bytes(false);
    auto longer = good.bytes(false);
    // One extra byte, signed along with the rest: the hash holds, and only the comparison of the
    // body's length with the counts can refuse it.
    longer.push_back(0);
    {
        const QByteArray d = QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(longer.data()), int(longer.size())), QCryptographicHash::Sha256);
        longer.insert(longer.end(), d.begin(), d.end());
    }
    Dat many;
    // Version 3 is needed for its two-byte count; in version 2 the 510 would be stored as 254. The
    // tables have 512 slots, three of them for parameters, which leaves room for 509 channels.
    many.version = 3, many.channels = 510;
    Dat most;
    most.version = 3, most.channels = 509;
    Dat fine;
    fine.a = 2, fine.e = 2;  // 26 x 121 = 3146 values per grid
    Dat noResolution;
    noResolution.resolution = 0;
    Dat wrongPilot;
    auto pilot = wrongPilot.bytes();
    pilot[1] = 0xFE;
    auto major = ok;
    major[2] = 4;
    auto minor = ok;
    minor[3] = 7;
    const Case cases[] = {
        {"a byte changed before the digest", flipped},
        {"a wrong digest", badDigest},
        {"no digest", noDigest},
        {"shorter than a digest", std::vector<std::uint8_t>(ok.begin(), ok.begin() + 20)},
        {"a byte after the body, digest over it", longer},
        {"510 channels", many.bytes()},
        {"3146 adjustment values", fine.bytes()},
        {"resolution 0", noResolution.bytes()},
        {"cut in the tables, digest refitted", [] {
             Dat d;
             auto b = d.bytes(false);
             // The channel tables of this file run from offset 16 to 144, so 100 bytes end partway
             // through the elevations while the counts still promise all 32 channels.
             b.resize(100);
             const QByteArray h = QCryptographicHash::hash(
                 QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())), QCryptographicHash::Sha256);
             b.insert(b.end(), h.begin(), h.end());
             return b;
         }()},
        {"wrong pilot", pilot},
        {"major 4", major},
        {"minor 7", minor},
        {"empty", {}},
    };
    MavoCorrections k;
    Dat base;
    // A version 4 file fills the tilts and mirror offsets as well, so a refused import that reset
    // them would differ from the saved copy.
    base.version = 4, base.a = 10, base.e = 8;
    ASSERT_TRUE(import(base.bytes(), k));
    const MavoCorrections before = k;
    for (const Case& c : cases) {
        // Only one stderr capture may be active at a time, so each pass has to collect its text
        // before the next one starts.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(import(c.bytes, k)) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty()) << c.what;
        expectSame(k, before);
    }
    MavoCorrections top;
    EXPECT_TRUE(import(most.bytes(), top)) << "509 channels fit";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(import(flipped, k));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read wrong file hash value!"), std::string::npos);
}

TEST(MavoText, PlainAndVersionThreeFourFormsRoundTripAndAreToldApart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("corr.csv");
    // The plain export of corrections with channel azimuths reads back the same.
    MavoCorrections k;
    k.elevation[0] = 1.25f, k.elevation[1] = -0.5f, k.elevation[2] = 0.125f;
    for (int c = 0; c < 64; ++c)
        k.azimuth[std::size_t(c + 3)] = 0.25f * float(c % 5) + 0.5f, k.elevation[std::size_t(c + 3)] = -3.0f + 0.1f * float(c);
    ASSERT_TRUE(exportMavoCorrectionsFile(path, k, 64));
    MavoCorrections back;
    // A marker for which reader ran: taken as version 3.4, row 3 of the text would land in
    // gamma[0] and replace the 7.
    back.gamma[0] = 7.0f;
    ASSERT_TRUE(importMavoCorrectionsFile(path, back, 64));
    // Six significant digits, as the text form writes them.
    for (int i = 0; i < 67; ++i) {
        EXPECT_NEAR(back.elevation[std::size_t(i)], k.elevation[std::size_t(i)], 1e-6) << i;
        EXPECT_NEAR(back.azimuth[std::size_t(i)], k.azimuth[std::size_t(i)], 1e-6) << i;
    }
    EXPECT_EQ(back.gamma[0], 7.0f) << "the plain form is not read as version 3.4";
    // With 64 channels the export writes 67 rows; 600 channels clamp to the table.
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The header line plus 3 parameter rows plus 64 channels. With 600 channels the rows stop at
    // 512, so 513 lines.
    EXPECT_EQ(written.readAll().count('\n'), 68);
    ASSERT_TRUE(exportMavoCorrectionsFile(path, k, 600));
    QFile clamped(path);
    ASSERT_TRUE(clamped.open(QIODevice::ReadOnly));
    EXPECT_EQ(clamped.readAll().count('\n'), 513);

    // Version 3.4: two parameters, four tilts, channels from id 7, four offsets last.
    QByteArray v34 = "Channel,Elevation,Azimuth\n1,1.5,0\n2,-0.5,0\n3,-0.4,0\n4,-0.45,0\n5,-1.5,0\n6,0.25,0\n";
    for (int c = 0; c < 8; ++c)
        v34 += QByteArray::number(c + 7) + "," + QByteArray::number(-2 + c) + "," + QByteArray::number(0.5 + c) + "\n";
    v34 += "15,0.01,0.02\n16,0.03,0.04\n17,0.05,0.06\n18,0.07,0.08\n";
    writeText(path, v34);
    MavoCorrections t;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(importMavoCorrectionsFile(path, t, 64));
    const std::string suspicious = testing::internal::GetCapturedStderr();
    // Tilts of -1.5 and 0.25 are reported but still imported, as the check of gamma[2] below
    // shows; -0.4 draws no message.
    EXPECT_NE(suspicious.find("get suspicious gamma value: 2 = -1.5"), std::string::npos) << suspicious;
    EXPECT_NE(suspicious.find("get suspicious gamma value: 3 = 0.25"), std::string::npos) << suspicious;
    EXPECT_EQ(suspicious.find("value: 0 "), std::string::npos);
    EXPECT_FLOAT_EQ(t.elevation[0], 1.5f);
    EXPECT_FLOAT_EQ(t.gamma[0], -0.4f);
    EXPECT_FLOAT_EQ(t.gamma[2], -1.5f);
    EXPECT_FLOAT_EQ(t.elevation[3], -2.0f) << "id 7 is channel 0";
    EXPECT_FLOAT_EQ(t.azimuth[3 + 7], 7.5f);
    EXPECT_FLOAT_EQ(t.mirrorAzimuthOffset[0], 0.02f);
    EXPECT_FLOAT_EQ(t.mirrorElevationOffset[3], 0.07f);

    // Ids of 0 and below are skipped; other refusals leave the tables alone.
    writeText(path, "Channel,Elevation,Azimuth\n0,9,9\n-4,9,9\n1,2.5,0\n");
    ASSERT_TRUE(importMavoCorrectionsFile(path, t, 64));
    EXPECT_FLOAT_EQ(t.elevation[0], 2.5f);
    const MavoCorrections before = t;
    struct Case {
        const char* what;
        QByteArray text;
        int channels;
    };
    QByteArray tooMany = "Channel,Elevation,Azimuth\n";
    // The ids 1 to 68 all fit the table, so it is the number of rows that is refused: 64 channels
    // plus 3 parameters allow 67.
    for (int i = 1; i <= 68; ++i)
        tooMany += QByteArray::number(i) + ",1,1\n";
    const Case cases[] = {
        {"empty", "", 64},
        {"header only", "Channel,Elevation,Azimuth\n", 64},
        {"blank rows only", "Channel,Elevation,Azimuth\n   \n\t\n", 64},
        {"id 513", "Channel,Elevation,Azimuth\n513,1,1\n", 64},
        {"id not a number", "Channel,Elevation,Azimuth\nx,1,1\n", 64},
        {"two fields", "Channel,Elevation,Azimuth\n1,1\n", 64},
        {"elevation not a number", "Channel,Elevation,Azimuth\n1,up,1\n", 64},
        {"azimuth not finite", "Channel,Elevation,Azimuth\n1,1,nan\n", 64},
        {"68 rows for 64 channels", tooMany, 64},
    };
    for (const Case& c : cases) {
        writeText(path, c.text);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(importMavoCorrectionsFile(path, t, c.channels)) << c.what;
        testing::internal::GetCapturedStderr();
        expectSame(t, before);
    }
    // A version 3.4 text whose channel rows reach back to the parameters is refused.
    writeText(path, "Channel,Elevation,Azimuth\n1,1,0\n2,1,0\n3,-.4,0\n4,-.4,0\n5,-.4,0\n6,-.4,0\n7,1,1\n2,1,1\n8,1,1\n9,1,1\n10,1,1\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(importMavoCorrectionsFile(path, t, 64));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("importCorrectionsFile3_4"), std::string::npos);
    expectSame(t, before);
    // The extension test is case-sensitive: ".DAT" is text, ".bin" binary.
    const QString upper = dir.filePath("corr.DAT");
    writeText(upper, "Channel,Elevation,Azimuth\n1,3.5,0\n");
    EXPECT_TRUE(importMavoCorrectionsFile(upper, t, 64));
    EXPECT_FLOAT_EQ(t.elevation[0], 3.5f);
    const QString bin = dir.filePath("corr.bin");
    const auto dat = Dat{}.bytes();
    writeText(bin, QByteArray(reinterpret_cast<const char*>(dat.data()), int(dat.size())));
    EXPECT_TRUE(importMavoCorrectionsFile(bin, t, 64));
    EXPECT_EQ(t.minorVersion, 2);
    EXPECT_FALSE(importMavoCorrectionsFile(dir.filePath("missing.csv"), t, 64));
}

TEST(MavoFiretimes, RoundTripAndRefusals)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fire.csv");
    MavoFiretimes f;
    // The last slot with a negative value checks both the full range of ids and the sign.
    f.firetime[511] = -7;
    ASSERT_TRUE(exportMavoFiretimesFile(path, f));
    MavoFiretimes back;
    // Filled with ones so that the zeros in the file have to be written and read for the
    // comparison to hold; an entry left out would stay 1.
    back.firetime.fill(1);
    back.enabled = true;
    ASSERT_TRUE(importMavoFiretimesFile(path, back));
    EXPECT_EQ(back.firetime, f.firetime);
    EXPECT_TRUE(back.enabled) << "the correction switch is not the file's";
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.readLine().startsWith("Channel,Firetime(ns)"));

    QByteArray rows513 = "Channel,Firetime(ns)\n";
    // The ids wrap at 512, so each one is valid and the last row repeats id 0. It is the 513th row
    // itself that gets refused, with the same message as an id out of range.
    for (int i = 0; i < 513; ++i)
        rows513 += QByteArray::number(i % 512) + ",5\n";
    const MavoFiretimes before = back;
    for (const auto& [text, message] : std::vector<std::pair<QByteArray, std::string>>{
             {"Channel,Firetime(ns)\n512,5\n", "4.Invalid input file! -- error with index number"},
             {"Channel,Firetime(ns)\n-1,5\n", "4.Invalid input file! -- error with index number"},
             {rows513, "4.Invalid input file! -- error with index number"},
             {"Channel,Firetime(ns)\n3\n", "1.Invalid input file! -- error with format"},
             {"Channel,Firetime(ns)\n3,1.5\n", "3.Invalid input file! -- error with number"},
             {"Channel,Firetime(ns)\n", "1.Invalid input file! -- error with format"}}) {
        writeText(path, text);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(importMavoFiretimesFile(path, back)) << message;
        // An exact match: one line and nothing else may be written. Ids here count from 0, unlike
        // those in the corrections text, and times must be whole numbers, so 1.5 is refused.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n");
        EXPECT_EQ(back.firetime, before.firetime);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(importMavoFiretimesFile(dir.filePath("none.csv"), back));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file error!\n");
}

TEST(MavoReply, OnlyBinaryCorrectionsReadWholeBecomeTheDefaultFile)
{
    QTemporaryDir dir;
    // The two folders do not exist in the fresh temporary folder, so the import has to create them
    // before it can write the file.
    const QString defaultPath = dir.filePath("NimbuloDataFiles/dat/default_Mavo.dat");
    MavoCorrections k;
    // A wrong version: nothing is written, the text reader refuses the bytes.
    std::vector<char> wrong = {char(0xEE), char(0xFF), 3, 7, 0, 0, 0, 0};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(importMavoCorrectionsReply(wrong.data(), wrong.size(), k, 64, defaultPath));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(QFile::exists(defaultPath));
    // A bad digest: the same.
    auto bad = Dat{}.bytes();
    bad[30] ^= 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(importMavoCorrectionsReply(reinterpret_cast<const char*>(bad.data()), bad.size(), k, 64, defaultPath));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(QFile::exists(defaultPath));
    // Text corrections are imported but never written as the binary default.
    const char text[] = "Channel,Elevation,Azimuth\n1,2,0\n4,-1,0.5\n\0garbage";
    // sizeof less 1 drops only the closing zero, so the embedded zero and the word after it are
    // passed in as well. The import succeeds only if the text ends at that first zero, because
    // "garbage" is not a valid row.
    ASSERT_TRUE(importMavoCorrectionsReply(text, sizeof text - 1, k, 64, defaultPath));
    EXPECT_FLOAT_EQ(k.elevation[3], -1.0f);
    EXPECT_FALSE(QFile::exists(defaultPath));
    // Good binary corrections: imported, and the default file holds the same bytes.
    Dat d;
    d.version = 3;
    const auto good = d.bytes();
    ASSERT_TRUE(importMavoCorrectionsReply(reinterpret_cast<const char*>(good.data()), good.size(), k, 64, defaultPath));
    EXPECT_EQ(k.minorVersion, 3);
    // Compared with the original bytes, digest included, so the default file can itself be
    // imported later.
    EXPECT_EQ(fileBytes(defaultPath), good);
}
