// The hashed corrections CSV and the firing times by operating section:
// what the readers accept and refuse (and with which text), that what the
// writers write is read back, and that a refusal leaves the caller's table
// as it was.
#include <default/family/hashed_calibration.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace zelto::nimbulo;

namespace {

// Builds a corrections text with one row per channel. Channel c gets elevation minus 0.25 * c and
// azimuth 0.125 * (c % 4), so row 1 reads "1,1.25,0.125" by default. The steps are exact in
// binary, which keeps the printed numbers short. Another elevation argument gives a text of the
// same shape with another digest.
QString rows(int first, int last, double elevation = 1.5)
{
    QString out = QStringLiteral("Channel,Elevation,Azimuth\n");
    for (int c = first; c <= last; ++c)
        out += QStringLiteral("%1,%2,%3\n").arg(c).arg(elevation - 0.25 * c).arg(0.125 * (c % 4));
    return out;
}

// Digest as lower-case hex over the UTF-8 bytes of the text exactly as passed, line ends included.
// The case matters: the reader refuses the same digest in upper case.
QString sha(const QString& hashedPart)
{
    return QString::fromLatin1(QCryptographicHash::hash(hashedPart.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The refusal text, or "" when the text was accepted.
std::string refusal(const QString& text, HashedChannelCorrections* out = nullptr)
{
    try {
        const HashedChannelCorrections r = parseHashedChannelCorrections(text);
        // Reached only when the parse did not throw, so after a refusal the caller's object still
        // holds what it had before.
        if (out)
            *out = r;
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// Same contract as the overload above, for the firing times. Only std::invalid_argument counts as
// a refusal; another exception type would escape and fail the test.
std::string refusal(const QString& text, const SectionFiretimesTable& current, SectionFiretimesTable* out = nullptr)
{
    try {
        const SectionFiretimesTable r = parseSectionFiretimes(text, current);
        if (out)
            *out = r;
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

QString readBack(const QString& path)
{
    QFile f(path);
    // A failed open is recorded but does not stop the helper. It then returns an empty text, on
    // which the callers' comparisons fail too.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(KeloCorrectionsCsv, WhatTheReaderAcceptsAndRefuses)
{
    const QString full = rows(1, 128);
    const QString good = full + sha(full) + QLatin1Char('\n');
    const std::string invalid = "Invalid input file!", hashError = "Invalid input file!(hash error)",
                      idx = "Invalid input file! -- idx error";
    // The hash is compared only for accepted texts. Its default "" states that the result must
    // carry no hash, which is also how a 128-row text without a checked digest has to come back.
    struct Case {
        const char* name;
        QString text;
        std::string result; // "" accepted
        const char* hash = "";
    };
    // Must outlive the table below, which keeps only the pointer from c_str().
    const std::string digest = sha(full).toStdString();
    const Case cases[] = {
        {"128 rows and their digest", good, "", digest.c_str()},
        {"128 rows, no hash line", full, ""},
        {"fewer rows, no hash line", rows(1, 64), ""},
        {"the digest in upper case", full + sha(full).toUpper() + "\n", hashError},
        {"another text's digest", full + sha(rows(1, 128, 2.0)) + "\n", hashError},
        {"a hash line with an empty first field is not checked", full + ",,\n", ""},
        {"a row after an unchecked hash line", full + ",,\n1,2,3\n", invalid},
        {"rows in any order", QStringLiteral("h\n3,1,1\n1,2,2\n2,3,3\n"), ""},
        {"channel 0 and below are passed over", QStringLiteral("h\n0,1,1\n-4,1,1\n1,2,2\n"), ""},
        {"a line of blanks is passed over", QStringLiteral("h\n1,2,2\n   \n2,3,3\n"), ""},
        {"an empty line between rows", QStringLiteral("h\n1,2,2\n\n2,3,3\n"), invalid},
        {"channel 129", QStringLiteral("h\n129,1,1\n"), idx},
        {"a short row", QStringLiteral("h\n1,2\n"), invalid},
        {"a channel that is no number", QStringLiteral("h\nx,2,2\n"), invalid},
        {"an elevation that is no number", QStringLiteral("h\n1,abc,2\n"), invalid},
        {"an angle beyond a turn", QStringLiteral("h\n1,2,-360.5\n"), invalid},
        {"an angle far below -360 would index below the tables", QStringLiteral("h\n1,-1e30,2\n"), invalid},
        {"a non-finite angle", QStringLiteral("h\n1,nan,2\n"), invalid},
        {"the header alone is no calibration", QStringLiteral("Channel,Elevation,Azimuth\n"), invalid},
        {"nothing at all", QString(), invalid},
        {"a line beyond the reader's bounds", QStringLiteral("h\n1,2,") + QString(5000, QLatin1Char('3')) + "\n",
         invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so a hash left by an earlier case cannot satisfy the
        // comparison.
        HashedChannelCorrections r;
        EXPECT_EQ(refusal(c.text, &r), c.result);
        if (c.result.empty()) {
            EXPECT_EQ(r.hash.toStdString(), c.hash);
        }
    }

    // The values, a later row replacing an earlier one, unnamed channels 0.
    HashedChannelCorrections r;
    // Channel n lands at index n - 1. Channel 3 appears twice and index 2 must hold the later 4.5
    // and 0.5; the row for channel 0 must leave no trace, and channel 2, never named, stays 0.
    ASSERT_EQ(refusal(QStringLiteral("h\n3,1.5,-2.25\n3,4.5,0.5\n0,9,9\n1,-7,3\n"), &r), "");
    EXPECT_FLOAT_EQ(r.angles.elevation[2], 4.5f);
    EXPECT_FLOAT_EQ(r.angles.azimuth[2], 0.5f);
    EXPECT_FLOAT_EQ(r.angles.elevation[0], -7.0f);
    EXPECT_EQ(r.angles.elevation[1], 0.0f);
    EXPECT_EQ(r.angles.elevation[127], 0.0f);
    // Channels passed over do not count towards the hash line's place.
    const QString skipped = QStringLiteral("Channel,Elevation,Azimuth\n0,1,1\n") + rows(1, 128).mid(26);
    // The header is 26 characters long, so mid(26) leaves bare rows to put after the extra one.
    // That gives 129 rows of which 128 count, and the digest line must still be recognised after
    // them. The row for channel 0 is passed over as a value but is part of the hashed text.
    EXPECT_EQ(refusal(skipped + sha(skipped) + "\n"), "");
    // The digest covers every non-empty line but the last; blank lines count.
    const QString spaced = rows(1, 60) + "  \n\n" + rows(61, 128).mid(26);
    // Calls the digest function directly because the reader refuses an empty line between rows.
    // The expected text keeps the line of two blanks, lacks the empty line, and ends before
    // "deadbeef", the last line.
    EXPECT_EQ(correctionsDigest(spaced + "deadbeef\n"), sha(rows(1, 60) + "  \n" + rows(61, 128).mid(26)));
    const QString blanks = rows(1, 60) + "  \n" + rows(61, 128).mid(26);
    EXPECT_EQ(refusal(blanks + sha(blanks) + "\n"), "") << "a line of blanks is hashed";
}

// A reply is taken by its length: a NUL byte is part of it, and nothing
// past the length is read.
TEST(KeloCorrectionsCsv, RepliesAreReadByTheirLength)
{
    // The 64 limits the rows written, although both arrays hold 128 channels. The lambda fills all
    // 128, so a reply that ignored the limit would show up in the line count below.
    const QByteArray reply = channelCorrectionsReply(
        [] {
            ChannelValues v{};
            for (int c = 0; c < 128; ++c)
                v[std::size_t(c)] = 10.0f - 0.3f * float(c);
            return v;
        }(),
        ChannelValues{}, 64);
    EXPECT_TRUE(reply.startsWith("Channel,Elevation,Azimuth\n1,10,0\n2,9.7,0\n"));
    EXPECT_EQ(reply.count('\n'), 65) << "the header and 64 rows, no hash line";
    QByteArray withTail = reply + "999,1,1\n";
    // The length given is that of the reply without its tail. Reading on would meet channel 999,
    // which is out of range, and the exception would fail the test.
    HashedChannelCorrections r = parseHashedChannelCorrections(withTail.constData(), std::size_t(reply.size()));
    EXPECT_FLOAT_EQ(r.angles.elevation[63], 10.0f - 0.3f * 63);
    EXPECT_EQ(r.angles.elevation[64], 0.0f);
    QByteArray nul = reply;
    // Index 30 is the comma after "1,10" in the first row, as the header takes indices 0 to 25.
    // The NUL goes in front of it and becomes the last character of the elevation field.
    nul.insert(30, '\0');
    EXPECT_THROW(parseHashedChannelCorrections(nul.constData(), std::size_t(nul.size())), std::invalid_argument)
        << "a NUL inside a row is no number, not the end of the text";
    // A null pointer with a non-zero length has to be refused before anything is read through it.
    EXPECT_THROW(parseHashedChannelCorrections(nullptr, 10), std::invalid_argument);
    // 2 << 20 is 2097152 bytes, without a single line end.
    const QByteArray huge(2 << 20, 'x');
    EXPECT_THROW(parseHashedChannelCorrections(huge.constData(), std::size_t(huge.size())), std::invalid_argument);
}

// The default file after an import is read back at the next start, with
// and without a hash: after a 64-laser import, and after a file whose
// numbers the writer puts in another form.
TEST(KeloCorrectionsCsv, WhatTheWriterWritesIsReadBack)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString imported;
    };
    // Seven and eight decimals, for example "1,12.1456789,-1.23456789". If the writer prints fewer
    // digits, the imported digest no longer fits the written rows, so a hashed file is only read
    // back when its digest is made from the new text.
    QString precise = QStringLiteral("Channel,Elevation,Azimuth\n");
    for (int c = 1; c <= 128; ++c)
        precise += QStringLiteral("%1,%2,%3\n").arg(c).arg(12.3456789 - 0.2 * c, 0, 'f', 7).arg(-1.23456789, 0, 'f', 8);
    const Case cases[] = {
        {"a 64-laser import", rows(1, 64)},
        {"a hashed file in more digits", precise + sha(precise) + "\n"},
        {"a 128-laser import without hash", rows(1, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HashedChannelCorrections imported;
        ASSERT_EQ(refusal(c.imported, &imported), "");
        const QString path = dir.filePath("default_LirvanKelo.csv");
        // The hash flag follows the import: a file that came without a digest must not gain one,
        // which the isEmpty() comparison below checks.
        ASSERT_TRUE(writeHashedChannelCorrections(path, imported.angles.elevation, imported.angles.azimuth,
                                                  !imported.hash.isEmpty()));
        const QString written = readBack(path);
        HashedChannelCorrections again;
        ASSERT_EQ(refusal(written, &again), "") << written.toStdString();
        EXPECT_EQ(again.hash.isEmpty(), imported.hash.isEmpty());
        // Runs over all 128 channels even for the 64-laser import, where channels 65 to 128 were
        // left at 0 and must come back as 0.
        for (int k = 0; k < 128; ++k) {
            // The tolerance leaves room for the writer's shorter number form; equality would
            // demand that every digit of the import survives.
            EXPECT_NEAR(again.angles.elevation[std::size_t(k)], imported.angles.elevation[std::size_t(k)], 1e-4);
            EXPECT_NEAR(again.angles.azimuth[std::size_t(k)], imported.angles.azimuth[std::size_t(k)], 1e-4);
        }
        EXPECT_TRUE(written.startsWith("Channel,Elevation,Azimuth\n1,"));
    }
    // The parent directory does not exist. The writer reports this by returning false, not by
    // throwing.
    EXPECT_FALSE(writeHashedChannelCorrections(dir.filePath("no/such/dir/x.csv"), {}, {}, true));
}

TEST(KeloFiretimesCsv, WhatTheReaderAcceptsAndRefuses)
{
    // Threshold 7 and the pairs {-1, -2} act as markers. They differ from zero and from every
    // value in the accepted rows, so a kept entry can be told from one that was written or
    // cleared.
    SectionFiretimesTable current;
    current.threshold = 7.0;
    for (int c = 0; c < 128; ++c)
        for (int s = 0; s < 8; ++s)
            current.values[std::size_t(c)].section[std::size_t(s)] = {-1, -2};
    // The threshold layout has three heading lines, and the first field of the first line is the
    // threshold itself. The operational layout below has two and is recognised by its first field.
    const QString head = QStringLiteral("25.5,distance>=A1,distance<A1\noperation mode,0,0\nangle state,0,0\n");
    auto row = [](int c, const QString& pairs) { return QStringLiteral("%1,").arg(c) + pairs + "\n"; };
    // Sixteen numbers make eight sections of two. The trailing comma is deliberate: the writer
    // ends its rows in the same way.
    const QString pairs = QStringLiteral("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,");
    const QString operational = QStringLiteral("Operational State,a,b\nchannel,x\n");
    const std::string invalid = "Invalid input file!", idx = "Invalid input file! -- idx error";
    struct Case {
        const char* name;
        QString text;
        std::string result;
    };
    // Channel numbers wrap, so the 129th row names channel 1 again. Each channel is in range, and
    // the refusal must come from the number of rows and not from an index.
    QString many = head;
    for (int c = 0; c < 129; ++c)
        many += row(1 + c % 128, pairs);
    const Case cases[] = {
        {"the threshold layout", head + row(2, pairs), ""},
        {"the operational state layout", operational + row(3, "1.2345,-,0.5,2,3,4"), ""},
        {"a first field that is neither", QStringLiteral("A1,x\n\n\n") + row(1, pairs), invalid},
        {"a short row", head + row(1, "1,2,3"), invalid},
        {"a pair that is no integer", head + row(1, "1,2,3,4,5,x,7,8,9,10,11,12,13,14,15,16"), invalid},
        {"channel 129", head + row(129, pairs), idx},
        {"129 rows", many, invalid},
        {"an offset beyond a frame", head + row(1, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,700000000"), invalid},
        {"an operational value that is no number", operational + row(1, "1,2,x,4,5,6"), invalid},
        {"an operational value beyond a frame", operational + row(1, "1,2,1e9,4,5,6"), invalid},
        {"a threshold that is not finite", QStringLiteral("inf,x\n\n\n") + row(1, pairs), invalid},
        {"no rows", head, invalid},
        {"blank lines and skipped channels only", head + "   \n" + row(0, pairs), invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionFiretimesTable out;
        EXPECT_EQ(refusal(c.text, current, &out), c.result);
        EXPECT_EQ(current.threshold, 7.0) << "the caller's table is never touched";
    }

    SectionFiretimesTable out;
    // An empty line ahead of the row is accepted here, whereas the corrections reader refuses one
    // between its rows.
    ASSERT_EQ(refusal(head + "\n" + row(2, pairs), current, &out), "");
    EXPECT_EQ(out.threshold, 25.5);
    // Channel 2 is index 1, and section s takes the numbers at positions 2s and 2s + 1. Section 0
    // gets 1 and 2, section 7 gets 15 and 16.
    EXPECT_EQ(out.values[1].section[0], (std::array<std::int32_t, 2>{1, 2}));
    EXPECT_EQ(out.values[1].section[7], (std::array<std::int32_t, 2>{15, 16}));
    EXPECT_EQ(out.values[0].section[0], (std::array<std::int32_t, 2>{-1, -2})) << "a channel without a row keeps its values";

    ASSERT_EQ(refusal(operational + row(3, "1.2345,-,0.5,2,3,4"), current, &out), "");
    // This layout carries no threshold. The result is 0, not the 7 of the current table, although
    // sections without a value are kept from it.
    EXPECT_EQ(out.threshold, 0.0);
    // One number fills both halves of a pair, scaled by 1000 with the fraction gone: 1.2345 gives
    // 1234 and 4 gives 4000. A "-" stands for 0.
    EXPECT_EQ(out.values[2].section[0], (std::array<std::int32_t, 2>{1234, 1234}));
    EXPECT_EQ(out.values[2].section[1], (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(out.values[2].section[5], (std::array<std::int32_t, 2>{4000, 4000}));
    EXPECT_EQ(out.values[2].section[6], (std::array<std::int32_t, 2>{-1, -2})) << "sections 7 and 8 keep theirs";
    EXPECT_EQ(out.values[2].section[7], (std::array<std::int32_t, 2>{-1, -2}));
}

TEST(KeloFiretimesCsv, WhatTheWriterWritesIsReadBack)
{
    QTemporaryDir dir;
    SectionFiretimesTable table;
    table.threshold = 12.5;
    // Values differ by channel and section, and the two halves differ in sign and step, so a
    // swapped pair or a shifted column cannot go unnoticed.
    for (int c = 0; c < 128; ++c)
        for (int s = 0; s < 8; ++s)
            table.values[std::size_t(c)].section[std::size_t(s)] = {1000 * s + c, -(500 * s + c)};
    const QString path = dir.filePath("default_LirvanKelo_firetime.csv");
    ASSERT_TRUE(writeSectionFiretimes(path, table, 64));
    const QString text = readBack(path);
    EXPECT_TRUE(text.startsWith("12.5,distance>=A1,distance<A1,distance>=A1,"));
    // Each section has two columns, so every heading value appears twice. Together with the angle
    // state line, sections 0 to 3 are mode 0 with angles 0 to 3, sections 4 and 5 mode 2 with
    // angles 0 and 1, and sections 6 and 7 mode 3 with angles 0 and 1.
    EXPECT_TRUE(text.contains("\noperation mode,0,0,0,0,0,0,0,0,2,2,2,2,3,3,3,3,\n"));
    EXPECT_TRUE(text.contains("\nangle state,0,0,1,1,2,2,3,3,0,0,1,1,0,0,1,1,\n"));
    // Channel 64 is index 63: section 0 gives 63 and -63, section 1 gives 1000 + 63 and -(500 +
    // 63).
    EXPECT_TRUE(text.contains("\n64,63,-63,1063,-563,"));
    EXPECT_EQ(text.count('\n'), 3 + 64);
    SectionFiretimesTable blank;
    SectionFiretimesTable back;
    ASSERT_EQ(refusal(text, blank, &back), "");
    EXPECT_EQ(back.threshold, 12.5);
    // Only 64 channels were written, so the upper half must equal the blank table handed to the
    // reader, not the table that was saved.
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(back.values[std::size_t(c)].section, c < 64 ? table.values[std::size_t(c)].section : blank.values[std::size_t(c)].section) << c;
    EXPECT_FALSE(writeSectionFiretimes(dir.filePath("no/such/dir/x.csv"), table, 64));
}
