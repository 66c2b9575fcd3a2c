/*
 * Reads and writes the angle corrections and firing times of the Mavo head, as CSV text or as a
 * binary file closed by a digest. Text passes through nextFields and readRows, then applyV34 or
 * applyPlain fills the tables; binary data must pass mavoDigestHolds before Mavo::readDat sees it.
 * The importers work on a copy or a local table and assign it to the caller's object as the last
 * step, so a refused input changes nothing there. Parsing errors travel as exceptions inside the
 * file and end in refuse, which reports them and returns false.
 */
#include "mavo_calibration.h"

#include "family/calibration_file.h"
#include "sha256_use.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zelto::nimbulo {

namespace {

// Far beyond the largest version 3.4 file (about 16 KiB).
constexpr qint64 kMaxDatFile = 1 << 20;

// The result is false in every case, so a caller can report and fail in one return statement.
bool refuse(const char* where, const std::string& why)
{
    std::cerr << where << why << std::endl;
    // The panel shows it beside its button.
    setLastReportedFailure(QString::fromStdString(std::string(where) + why));
    return false;
}

// The fields of the next data line after the header, skipping lines of
// white space; false at the end of the text. Throws `tooLong` for a line or
// a text beyond the reader's bounds.
bool nextFields(QTextStream& in, int& lines, const char* tooLong, QStringList& fields)
{
    static const QRegularExpression kBlank(QStringLiteral("\\A\\s+\\z"));
    QString line;
    while (!in.atEnd()) {
        if (!readCsvLine(in, line, lines))
            throw std::invalid_argument(tooLong);
        // The first line is dropped as the header whatever it holds. The caller must therefore
        // start `lines` at 0 and keep it from call to call.
        if (lines == 1 || line.isEmpty() || kBlank.match(line).hasMatch())
            continue;
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        fields = line.split(QLatin1Char(','));
        return true;
    }
    return false;
}

struct Row {
    int id;
    float elevation, azimuth;
};

// The data rows of a corrections text after its header, with the line
// checks both forms share; ids of 0 and below are skipped.
std::vector<Row> readRows(QTextStream& in)
{
    std::vector<Row> rows;
    QStringList fields;
    int lines = 0;
    while (nextFields(in, lines, "Invalid input file! -- line too long or too many lines", fields)) {
        if (fields.size() < 3)
            throw std::invalid_argument("Invalid input file! -- line items < 3");
        bool ok = false;
        const int id = fields[0].toInt(&ok);
        if (!ok)
            throw std::invalid_argument("Invalid input file! -- idx < 0");
        // This test comes before the angles are parsed, so a skipped row may hold anything in its
        // other fields.
        if (id - 1 < 0)
            continue;
        // Ids 1 to 512 pass, which keeps the table index id - 1 within 0 to 511 for the code that
        // applies the rows.
        if (id - 1 > 511)
            throw std::invalid_argument("Invalid input file! -- idx error");
        const float elevation = fields[1].toFloat(&ok);
        if (!ok || !std::isfinite(elevation))
            throw std::invalid_argument("Invalid input file! -- elevation < 0");
        const float azimuth = fields[2].toFloat(&ok);
        if (!ok || !std::isfinite(azimuth))
            throw std::invalid_argument("Invalid input file! -- azimuth < 0");
        rows.push_back({id, elevation, azimuth});
    }
    // Without this, a text with a header alone would pass as valid and set both angle tables to
    // zero.
    if (rows.empty())
        throw std::invalid_argument("Invalid input file! -- no calibration rows");
    return rows;
}

constexpr int kV34Tilts = 4;
constexpr int kV34Offsets = 4;

// The version-3.4 form: rows 3 to 6 with azimuth 0 (the four mirror
// tilts), the first channel row with id 7 and a non-zero azimuth, the four
// mirror offsets after the channels. The plain form puts channel 0 at id 4
// and so never passes.
bool isV34(const std::vector<Row>& rows)
{
    // Two leading rows, four tilts, at least one channel and four offsets: 11 rows at the least.
    // The checks below index the first seven without further tests.
    if (rows.size() < std::size_t(2 + kV34Tilts + 1 + kV34Offsets))
        return false;
    // Position and id must agree here: the first six rows carry ids 1 to 6 in that order.
    for (int i = 0; i < 2 + kV34Tilts; ++i)
        if (rows[std::size_t(i)].id != i + 1 || (i >= 2 && rows[std::size_t(i)].azimuth != 0.0f))
            return false;
    const Row& first = rows[2 + kV34Tilts];
    return first.id == 3 + kV34Tilts && first.azimuth != 0.0f;
}

void applyPlain(const std::vector<Row>& rows, MavoCorrections& k, int channelCount)
{
    // The three extra rows are ids 1 to 3, ahead of channel 0 at id 4; a head of 128 channels may
    // thus have up to 131 rows. A negative count is taken as 0.
    if (int(rows.size()) > std::max(channelCount, 0) + 3)
        throw std::invalid_argument("Invalid input file! -- count > channel_num + 3");
    // Clearing first gives ids absent from the text an angle of 0 instead of the previous value.
    // The tilts and mirror offsets are not touched in this form.
    k.elevation.fill(0.0f);
    k.azimuth.fill(0.0f);
    for (const Row& r : rows) {
        k.elevation[std::size_t(r.id - 1)] = r.elevation;
        k.azimuth[std::size_t(r.id - 1)] = r.azimuth;
    }
}

// Needs rows that passed isV34, since it takes the first six by position and relies on at least
// four more after them to fill the offsets.
void applyV34(const std::vector<Row>& rows, MavoCorrections& k)
{
    k.elevation.fill(0.0f);
    k.azimuth.fill(0.0f);
    std::deque<std::pair<float, float>> offsets;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const bool tilt = i >= 2 && i < std::size_t(2 + kV34Tilts);
        int index = r.id - 1;
        // Channel 0 has id 7 here and lands in slot 3, the slot the plain form gives it from id 4.
        // Channels with ids 7 to 9 thereby replace what the last three tilt rows left in slots 3
        // to 5.
        if (i >= std::size_t(2 + kV34Tilts)) {
            // After the tilts, id k is table index k - 4.
            index = r.id - 4;
            // An id of 6 or below this late in the text would write over the leading slots.
            if (index < 3)
                throw std::invalid_argument("Invalid input file! -- idx error");
            // The channel count is not known here, so each row is queued as a possible offset and
            // only the latest four are kept. At the end these are the rows after the last channel:
            // with 128 channels at ids 7 to 134, ids 135 to 138 remain.
            if (offsets.size() == kV34Offsets)
                offsets.pop_front();
            offsets.emplace_back(r.azimuth, r.elevation);
        }
        if (tilt) {
            const int j = int(i) - 2;
            // A tilt outside -1 to 0 is only reported; it is still stored.
            if (r.elevation < -1.0f || r.elevation > 0.0f)
                std::cerr << "importCorrectionsFile3_4 get suspicious gamma value: " << j << " = " << r.elevation
                          << " ." << std::endl;
            k.gamma[std::size_t(j)] = r.elevation;
        }
        k.elevation[std::size_t(index)] = r.elevation;
        k.azimuth[std::size_t(index)] = r.azimuth;
    }
    // The pairs were queued as azimuth, then elevation.
    for (std::size_t m = 0; m < offsets.size(); ++m) {
        k.mirrorAzimuthOffset[m] = offsets[m].first;
        k.mirrorElevationOffset[m] = offsets[m].second;
    }
}

bool commitText(QTextStream& in, MavoCorrections& corrections, int channelCount, bool detect)
{
    const char* where = "importCorrectionsFile";
    try {
        const std::vector<Row> rows = readRows(in);
        // onLoadCorrections also runs on the copy, so an exception from it leaves the caller's
        // corrections as they were.
        MavoCorrections copy = corrections;
        if (detect && isV34(rows)) {
            where = "importCorrectionsFile3_4";
            applyV34(rows, copy);
        } else {
            applyPlain(rows, copy, channelCount);
        }
        copy.onLoadCorrections();
        corrections = std::move(copy);
        return true;
    } catch (const std::exception& e) {
        return refuse(where, e.what());
    }
}

bool readWhole(const QString& path, qint64 limit, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > limit)
        return false;
    // Asking for one byte more than the limit shows when the file holds more than size() told, for
    // instance because it grew in between.
    bytes = file.read(limit + 1);
    return bytes.size() <= limit;
}

} // namespace

bool mavoDigestHolds(const std::uint8_t* bytes, std::size_t length)
{
    // Also keeps the subtraction below from wrapping round, as both lengths are unsigned.
    if (length < Mavo::kDigestSize)
        return false;
    SHA256_USE sha;
    sha.update(bytes, length - Mavo::kDigestSize);
    std::uint8_t digest[Mavo::kDigestSize];
    sha.hexdigest(digest);
    return std::memcmp(digest, bytes + length - Mavo::kDigestSize, Mavo::kDigestSize) == 0;
}

bool importMavoCorrectionsDat(const std::uint8_t* bytes, std::size_t length, MavoCorrections& corrections)
{
    if (!mavoDigestHolds(bytes, length))
        return refuse("checkHashOfFile", " read wrong file hash value!");
    MavoCorrections copy = corrections;
    std::string error;
    if (!Mavo::readDat(bytes, length, copy, error))
        return refuse("importCorrectionDatFile", error);
    corrections = std::move(copy);
    return true;
}

bool importMavoCorrectionsDatFile(const QString& path, MavoCorrections& corrections)
{
    QByteArray bytes;
    if (!readWhole(path, kMaxDatFile, bytes))
        return refuse("importCorrectionDatFile", " cannot read " + path.toStdString());
    return importMavoCorrectionsDat(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                                    corrections);
}

// Appends to `out` without clearing it. The digest is the stored hash, not one computed here, so
// it has to match the body for the result to pass mavoDigestHolds on import.
bool exportMavoCorrectionsData(const MavoCorrections& corrections, QByteArray& out)
{
    std::vector<std::uint8_t> body;
    if (!Mavo::datBody(corrections, body))
        return false;
    out.append(reinterpret_cast<const char*>(body.data()), int(body.size()));
    out.append(reinterpret_cast<const char*>(corrections.hash.data()), int(corrections.hash.size()));
    return true;
}

bool importMavoCorrectionsText(QTextStream& in, MavoCorrections& corrections, int channelCount)
{
    return commitText(in, corrections, channelCount, true);
}

bool importMavoCorrectionsPlainText(QTextStream& in, MavoCorrections& corrections, int channelCount)
{
    return commitText(in, corrections, channelCount, false);
}

bool importMavoCorrectionsFile(const QString& path, MavoCorrections& corrections, int channelCount)
{
    // The comparison is case-sensitive, and a path with any other ending is read as text.
    const QString extension = path.split(QLatin1Char('.')).last();
    if (extension == QLatin1String("dat") || extension == QLatin1String("bin"))
        return importMavoCorrectionsDatFile(path, corrections);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importMavoCorrectionsText(in, corrections, channelCount);
}

bool exportMavoCorrectionsFile(const QString& path, const MavoCorrections& corrections, int channelCount)
{
    // The header's major version decides the form written, not the ending of the path.
    if (corrections.header.major() == 3) {
        QByteArray bytes;
        return exportMavoCorrectionsData(corrections, bytes) && writeFileWhole(path, bytes);
    }
    // The same three extra rows as in applyPlain: 128 channels give ids 1 to 131, which the plain
    // import accepts again with the same channel count. The clamp keeps the index inside the
    // tables.
    const int rows = std::clamp(channelCount, 0, MavoCorrections::kTable - 3) + 3;
    if (!writeChannelCsv(path, QStringLiteral("Channel,Elevation,Azimuth"), rows, [&](QTextStream& out, int i) {
            out << (i + 1) << ',' << corrections.elevation[std::size_t(i)] << ',' << corrections.azimuth[std::size_t(i)];
        }))
        return refuse(kOpenFileError, "");
    return true;
}

bool importMavoCorrectionsReply(const char* bytes, unsigned long length, MavoCorrections& corrections,
                                int channelCount, const QString& defaultPath)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    // Two marker bytes select the binary form. If the digest or the reader then refuses the data,
    // the corrections are still unchanged and the reply is tried as text below.
    if (length >= 2 && data[0] == 0xEE && data[1] == 0xFF && importMavoCorrectionsDat(data, length, corrections)) {
        // Only corrections that were read whole become the default file.
        QDir().mkpath(QFileInfo(defaultPath).absolutePath());
        // A failed write is only logged, because the corrections are already in use by then.
        if (!exportMavoCorrectionsFile(defaultPath, corrections, channelCount))
            std::cerr << "importCorrectionsData cannot write " << defaultPath.toStdString() << std::endl;
        return true;
    }
    // The reply need not end in a zero byte, so the search for one is bounded by its length.
    const std::size_t text = ::strnlen(bytes, length);
    QByteArray copy(bytes, int(text));
    QTextStream in(&copy, QIODevice::ReadOnly);
    return importMavoCorrectionsPlainText(in, corrections, channelCount);
}

bool importMavoFiretimesFile(const QString& path, MavoFiretimes& firetimes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return refuse("", kOpenFileError);
    QTextStream in(&file);
    return importMavoFiretimes(in, firetimes);
}

bool importMavoFiretimes(QTextStream& in, MavoFiretimes& firetimes)
{
    try {
        // Starts at zero, so a channel the text does not name gets a firing time of 0, not its
        // previous one.
        std::array<std::int32_t, MavoFiretimes::kChannels> table{};
        int rows = 0, lines = 0;
        QStringList fields;
        while (nextFields(in, lines, "1.Invalid input file! -- error with format", fields)) {
            if (fields.size() < 2)
                throw std::invalid_argument("1.Invalid input file! -- error with format");
            bool okChannel = false, okTime = false;
            const int channel = fields[0].toInt(&okChannel);
            const int time = fields[1].toInt(&okTime);
            if (!okChannel || !okTime)
                throw std::invalid_argument("3.Invalid input file! -- error with number");
            // Channels count from 0 here, unlike the ids of the corrections. A repeated channel
            // replaces the earlier time but still counts towards the row limit.
            if (++rows > MavoFiretimes::kChannels || channel < 0 || channel >= MavoFiretimes::kChannels)
                throw std::invalid_argument("4.Invalid input file! -- error with index number");
            table[std::size_t(channel)] = time;
        }
        if (rows == 0)
            throw std::invalid_argument("1.Invalid input file! -- error with format");
        firetimes.firetime = table;
        return true;
    } catch (const std::exception& e) {
        return refuse("", e.what());
    }
}

bool exportMavoFiretimesFile(const QString& path, const MavoFiretimes& firetimes)
{
    // One row for each channel from 0 up, below a header line: just the number of rows
    // importMavoFiretimes allows.
    if (!writeChannelCsv(path, QStringLiteral("Channel,Firetime(ns)"), MavoFiretimes::kChannels,
                         [&](QTextStream& out, int i) { out << i << ',' << firetimes.firetime[std::size_t(i)]; }))
        return refuse(kOpenFileError, "");
    return true;
}

} // namespace zelto::nimbulo
