/*
 * Reads and writes two kinds of calibration text: channel angles with an optional SHA-256 line,
 * and firing times per channel and section. Both parsers cap the text size, walk it line by line,
 * turn 1-based channel numbers into array indexes and throw on the first bad field, so a caller
 * gets a complete record or none. The writers build matching text: angle rows share one formatter,
 * and the digest is taken over the same bytes that the reader later hashes again. Nothing is kept
 * between calls.
 */
#include "hashed_calibration.h"

#include "../sha256_use.h"
#include "calibration_file.h"

#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelto::nimbulo {

namespace {

constexpr int kChannels = LirvanKeloChannelCorrections::kChannels;
constexpr int kSections = LirvanKeloFiretimeCorrections::kSections;
// Beyond a full turn an angle is no calibration but a broken file; the
// decoder's table lookups also rely on finite angles.
constexpr float kMaxAngle = 360.0f;
// A channel fires within its frame: the longest frame lasts 0.6 s (100 rpm).
constexpr double kMaxFiretimeNs = 600e6;
// No threshold lies beyond what the head measures.
constexpr double kMaxThreshold = 1000.0;
// A corrections text of 128 rows is a few kilobytes; far larger is no calibration.
constexpr std::size_t kMaxText = 1u << 20;

float angle(const QString& field) { return boundedNumber(field, kMaxAngle); }

// The range test comes before the cast because converting an out-of-range double to int32 is
// undefined. NaN needs the isfinite test, since it compares false with the limit.
std::int32_t firetime(double v)
{
    if (!std::isfinite(v) || std::fabs(v) > kMaxFiretimeNs)
        throw std::invalid_argument(kInvalidInputFile);
    return std::int32_t(v);
}

// The 1-based channel of a row as a 0-based index; -1 for a row that is
// passed over (channel 0 or below).
int channelIndex(const QString& field)
{
    bool ok = false;
    const int channel = field.toInt(&ok);
    if (!ok)
        throw std::invalid_argument(kInvalidInputFile);
    // Too high a number is an error while one below 1 only skips the row: "3" gives 2, "0" gives
    // -1, "129" throws.
    if (channel > kChannels)
        throw std::invalid_argument(kInvalidInputIndex);
    return channel < 1 ? -1 : channel - 1;
}

// QString::number ignores the user's locale, so the decimal mark stays a point and can't be
// mistaken for the field separator: 1, 14.5, -0.25 gives "1,14.5,-0.25".
QString rowText(int channel, float elevation, float azimuth)
{
    return QString::number(channel) + QLatin1Char(',') + QString::number(double(elevation), 'g', 6) +
           QLatin1Char(',') + QString::number(double(azimuth), 'g', 6);
}

} // namespace

namespace {

QString sha256Hex(const QByteArray& bytes)
{
    SHA256_USE sha;
    sha.update(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    std::uint8_t digest[SHA256_USE::kDigestSize];
    sha.hexdigest(digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(sizeof digest)).toHex());
}

} // namespace

QString correctionsDigest(const QString& text)
{
    // Only line feeds split the text, so a carriage return left in it would be hashed too.
    // "H\nR\nabc\n" yields H, R, abc; dropping abc leaves "H\nR\n" to hash.
    QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeLast();
    return sha256Hex((pieces.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

HashedChannelCorrections parseHashedChannelCorrections(const char* data, std::size_t length)
{
    // The length is bounded here, ahead of its narrowing to int below.
    if (!data || length > kMaxText)
        throw std::invalid_argument(kInvalidInputFile);
    return parseHashedChannelCorrections(QString::fromUtf8(data, int(length)));
}

HashedChannelCorrections parseHashedChannelCorrections(const QString& source)
{
    if (std::size_t(source.size()) > kMaxText)
        throw std::invalid_argument(kInvalidInputFile);
    HashedChannelCorrections out;
    // QTextStream wants a non-const string, hence the copy; the digest is later taken from the
    // untouched source.
    QString text = source;
    QTextStream in(&text, QIODevice::ReadOnly);
    bool header = true;
    // counted drives the parse: below 128 a line is a channel row, at 128 it is the hash line, and
    // 129 marks the hash line as passed. It counts rows, not distinct channels, so a repeated
    // channel overwrites the earlier values and still advances it. A text that ends sooner is
    // accepted with no hash check.
    int counted = 0, rows = 0, lines = 0;
    while (!in.atEnd()) {
        QString line;
        if (!readCsvLine(in, line, lines))
            throw std::invalid_argument(kInvalidInputFile);
        if (header) {
            header = false;
            continue;
        }
        // A line of blanks is passed over; an empty one is malformed.
        if (!line.isEmpty() && line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (counted == kChannels) {
            // The hash line: only after all 128 rows, and the last line read
            // when it holds a digest.
            counted = kChannels + 1;
            out.hash = fields[0];
            if (out.hash.isEmpty())
                continue;
            // The comparison is case-sensitive. Since the digest leaves out just the last
            // non-empty line, a further non-empty line after the hash would bring the hash line
            // itself into the sum and make it fail.
            if (correctionsDigest(source) != out.hash)
                throw std::invalid_argument("Invalid input file!(hash error)");
            break;
        }
        if (fields.size() < 3)
            throw std::invalid_argument(kInvalidInputFile);
        const int index = channelIndex(fields[0]);
        if (index < 0)
            continue;
        const float elevation = angle(fields[1]), azimuth = angle(fields[2]);
        // Trips only after an empty hash line has set counted to 129: one more channel row makes
        // it 130. Before that, the 128th row already sends the next line to the hash branch.
        if (++counted > kChannels + 1)
            throw std::invalid_argument(kInvalidInputFile);
        out.angles.elevation[std::size_t(index)] = elevation;
        out.angles.azimuth[std::size_t(index)] = azimuth;
        ++rows;
    }
    // A header alone, or a binary reply, would zero every channel: no calibration.
    if (rows == 0)
        throw std::invalid_argument(kInvalidInputFile);
    return out;
}

QString hashedChannelCorrectionsText(const ChannelValues& elevation, const ChannelValues& azimuth, bool hashed)
{
    QString text = QStringLiteral("Channel,Elevation,Azimuth\n");
    for (int c = 0; c < kChannels; ++c)
        text += rowText(c + 1, elevation[std::size_t(c)], azimuth[std::size_t(c)]) + QLatin1Char('\n');
    // The digest of the lines above: the hash line must vouch for what is
    // written, not for the text an earlier file held.
    text += (hashed ? sha256Hex(text.toUtf8()) : QString()) + QLatin1Char('\n');
    return text;
}

bool writeHashedChannelCorrections(const QString& path, const ChannelValues& elevation, const ChannelValues& azimuth,
                                   bool hashed)
{
    return writeFileWhole(path, hashedChannelCorrectionsText(elevation, azimuth, hashed).toUtf8());
}

QByteArray channelCorrectionsReply(const ChannelValues& elevation, const ChannelValues& azimuth, int lasers)
{
    QString text = QStringLiteral("Channel,Elevation,Azimuth\n");
    // A count of 200 gives 128 rows; a negative one gives the header alone, which the parser
    // refuses.
    for (int c = 0; c < std::clamp(lasers, 0, kChannels); ++c)
        text += rowText(c + 1, elevation[std::size_t(c)], azimuth[std::size_t(c)]) + QLatin1Char('\n');
    return text.toLatin1();
}

SectionFiretimesTable parseSectionFiretimes(const QString& source, const SectionFiretimesTable& current)
{
    if (std::size_t(source.size()) > kMaxText)
        throw std::invalid_argument(kInvalidInputFile);
    SectionFiretimesTable out = current;
    QString text = source;
    QTextStream in(&text, QIODevice::ReadOnly);
    bool operational = false;
    int skip = 0, rows = 0, lines = 0;
    while (!in.atEnd()) {
        QString line;
        if (!readCsvLine(in, line, lines))
            throw std::invalid_argument(kInvalidInputFile);
        // The first field picks the layout: a number is the threshold, the literal "Operational
        // State" selects the other form. The latter sets the threshold to 0 instead of keeping the
        // current one.
        if (lines == 1) {
            const QStringList first = line.split(QLatin1Char(','));
            bool ok = false;
            const double a1 = first[0].toDouble(&ok);
            operational = first[0] == QLatin1String("Operational State");
            if (!ok && !operational)
                throw std::invalid_argument(kInvalidInputFile);
            if (ok && (!std::isfinite(a1) || a1 < 0.0 || a1 > kMaxThreshold))
                throw std::invalid_argument(kInvalidInputFile);
            out.threshold = ok ? a1 : 0.0;
        }
        if (skip < (operational ? 2 : 3)) {
            ++skip;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        // The minimum is the channel plus six offsets, or the channel plus a pair for each
        // section. Extra fields are ignored, which lets the writer's trailing comma through.
        if (fields.size() < (operational ? 7 : 1 + 2 * kSections))
            throw std::invalid_argument(kInvalidInputFile);
        const int index = channelIndex(fields[0]);
        if (index < 0)
            continue;
        auto& sections = out.values[std::size_t(index)].section;
        if (operational) {
            // Microseconds, the same offset at either distance; "-" is none.
            for (int k = 0; k < 6; ++k) {
                const QString& f = fields[k + 1];
                bool ok = false;
                const float us = f.toFloat(&ok);
                if (!ok && f != QLatin1String("-"))
                    throw std::invalid_argument(kInvalidInputFile);
                // The product is rounded in float before truncation: "2.3" becomes 2300 ns,
                // whereas multiplying in double would give 2299.99995 and truncate to 2299.
                const std::int32_t v = ok ? firetime(std::trunc(double(us * 1000.0f))) : 0;
                sections[std::size_t(k)] = {v, v};
            }
        } else {
            for (int k = 0; k < kSections; ++k)
                for (int e = 0; e < 2; ++e) {
                    bool ok = false;
                    // Whole nanoseconds only, so "1.5" is refused. Section index 2, entry 1 is
                    // read from field 6.
                    const qlonglong ns = fields[1 + 2 * k + e].toLongLong(&ok);
                    if (!ok)
                        throw std::invalid_argument(kInvalidInputFile);
                    sections[std::size_t(k)][std::size_t(e)] = firetime(double(ns));
                }
        }
        // Repeated channels count towards the limit; rows passed over for a channel below 1 don't.
        if (++rows > kChannels)
            throw std::invalid_argument(kInvalidInputFile);
    }
    if (rows == 0)
        throw std::invalid_argument(kInvalidInputFile);
    return out;
}

bool writeSectionFiretimes(const QString& path, const SectionFiretimesTable& table, int lasers)
{
    // Three header lines, every line ending in a comma.
    QString header;
    QTextStream h(&header);
    h << table.threshold << ',';
    for (int k = 0; k < kSections; ++k)
        h << "distance>=A1," << "distance<A1,";
    h << "\noperation mode,";
    // Two columns stand for each section, in array order: columns 8 and 9 describe section index
    // 4, with mode 2 and state 0. The parser skips this line and the next unchecked, so the
    // meaning of a column rests on its position alone.
    for (int k = 0; k < 2 * kSections; ++k)
        h << (k < 8 ? 0 : k < 12 ? 2 : 3) << ',';
    h << "\nangle state,";
    static constexpr int kStates[] = {0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 0, 0, 1, 1};
    for (int s : kStates)
        h << s << ',';
    h.flush();
    // The clamp keeps c inside the table. Each pair goes out entry 0 first, the order in which the
    // parser reads it back.
    return writeChannelCsv(path, header, std::clamp(lasers, 0, kChannels), [&](QTextStream& out, int c) {
        out << c + 1 << ',';
        for (const auto& pair : table.values[std::size_t(c)].section)
            out << pair[0] << ',' << pair[1] << ',';
    });
}

} // namespace zelto::nimbulo
