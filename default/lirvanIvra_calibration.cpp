/*
 * Converts the calibration of a LirvanIvra array between its record in memory and two file forms:
 * a binary grid of angles and a text table of direction vectors. An import checks the SHA-256
 * trailer before it takes any value, fills a copy of the current record and hands that copy back
 * with the grid's counts, so a refused input leaves the caller's calibration as it was. The
 * parsers and the binary writer signal bad input by throwing; the import and export entry points
 * catch that, print the reason and return an empty update or false. The version kept in the record
 * later decides which binary layout an export writes.
 */
#include "lirvanIvra_calibration.h"

#include "data_paths.h"
#include "family/calibration_file.h"
#include "sha256_use.h"

#include <zelto/endian.h>

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

namespace zelto::nimbulo {

namespace {

using LirvanIvra::kColumns;
using LirvanIvra::kRows;

constexpr std::size_t kDigest = SHA256_USE::kDigestSize;
constexpr int kMaxDirectionRows = int(kRows * kColumns);
// The largest binary file (2.2 over the whole array), and far more text than
// any direction file of the array holds.
constexpr qint64 kMaxBinary = 11 + 2 * qint64(kRows) * kColumns * 4 + qint64(kDigest);
// 64 MiB, or 67,108,864 bytes. It also bounds replies from memory, which keeps their length within
// the int that QByteArray takes.
constexpr qint64 kMaxText = qint64(64) << 20;
// Angles beyond a turn and vector components far beyond a unit vector are
// no calibration.
constexpr float kMaxAngle = 360.0f;
constexpr float kMaxComponent = 16.0f;

// Fills out with the raw digest bytes, whatever the called method's name suggests; the hex form is
// made from them by ivraHashText.
void digest(const char* data, std::size_t length, std::uint8_t out[kDigest])
{
    SHA256_USE sha;
    sha.update(reinterpret_cast<const std::uint8_t*>(data), length);
    sha.hexdigest(out);
}

// Never returns, so code after a failed check can rely on the checked condition. The text thrown
// is what the import and export functions print.
[[noreturn]] void refuse(const std::string& why)
{
    throw std::invalid_argument(why);
}

// Reads one little-endian signed number. Two-byte values pass through int16 so that the sign
// survives: the bytes 38 FF are 0xFF38, which becomes -200 and not 65336.
std::int32_t value(const char* p, int width)
{
    const auto* u = reinterpret_cast<const std::uint8_t*>(p);
    return width == 2 ? std::int32_t(std::int16_t(loadLE16(u))) : std::int32_t(loadLE32(u));
}

// Turns any standard exception of a parse, a failed allocation included, into a printed line and
// an empty update. Callers tell failure by the update having no corrections.
template <class F>
IvraCalibrationUpdate reported(F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return {};
    }
}

// A copy of `current` in the caller's storage (allocated when it has none)
// or in a new record.
LirvanIvraCorrections& copyInto(IvraStorage& storage, const LirvanIvraCorrections& current)
{
    // Assigning the whole record also wipes what an earlier refused read left half filled in the
    // same storage. After a successful read the storage was moved out, so the next call allocates
    // again.
    if (storage)
        *storage = current;
    else
        storage = std::make_unique<LirvanIvraCorrections>(current);
    return *storage;
}

// Asks for one byte more than the bound: getting it proves the file too long without loading the
// rest, while a file of exactly the bound still passes.
QByteArray readBounded(QFile& file, qint64 bound)
{
    QByteArray bytes = file.read(bound + 1);
    if (bytes.size() > bound)
        refuse(kInvalidInputFile);
    return bytes;
}

} // namespace

// Looks at the text after the last dot and minds case: "a.dat" is binary, "a.DAT" and "a.dat.csv"
// are read and written as text.
bool isIvraBinaryPath(const QString& path)
{
    return path.split(QLatin1Char('.')).last() == QLatin1String("dat");
}

// Two lowercase digits per byte with a leading zero, so 0x0A gives "0a". The trailer comparison
// depends on this exact form.
QString ivraHashText(const unsigned char* bytes, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1").arg(unsigned(bytes[i]), 2, 16, QLatin1Char('0'));
    return text;
}

// The trailer's length n also names its form: 32 raw digest bytes, or 64 lowercase hex digits. The
// digest covers everything before the trailer, which must be the very end of the data; even a
// newline after the hex digits makes the match fail.
bool ivraTrailerMatches(const QByteArray& bytes, int n)
{
    if (n != 32 && n != 64)
        return false;
    // Without this the length handed to the digest would go negative and wrap to a huge size.
    if (bytes.size() < n)
        return false;
    std::uint8_t d[kDigest];
    digest(bytes.constData(), std::size_t(bytes.size() - n), d);
    const QByteArray trailer = bytes.right(n);
    if (n == 32)
        return std::memcmp(trailer.constData(), d, kDigest) == 0;
    return trailer == ivraHashText(d, int(kDigest)).toLatin1();
}

// The layout is a header, all azimuths, all elevations, then the raw digest. Checks run from the
// first bytes outwards, each making the next read valid. Without a caller's storage the record is
// allocated here.
IvraCalibrationUpdate readIvraBinary(const QByteArray& bytes, bool wholeGrid, const LirvanIvraCorrections& current,
                                     const char* who, IvraStorage* storage)
{
    const auto* u = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < 4)
        refuse(std::string(who) + " shorter than its header");
    qDebug() << who << "get pilot" << u[0] << u[1] << "version" << u[2] << "." << u[3] << "len" << size;
    if (u[0] != 0xEE || u[1] != 0xFF) {
        qCritical() << who << "read wrong pilot compared with 0xee 0xff";
        refuse(std::string(who) + " read wrong pilot compared with 0xee 0xff");
    }
    // Minor 0 stores angles in two bytes, 1 and 2 in four. Minor 2 also widens the column and
    // channel counts to two bytes each, hence its header of 11 bytes instead of 9.
    const unsigned minor = u[3];
    if (u[2] != 2 || minor > 2)
        refuse(std::string(who) + " unsupported version " + std::to_string(u[2]) + "." + std::to_string(minor));
    const int header = minor == 2 ? 11 : 9;
    if (size < header)
        refuse(std::string(who) + " shorter than its header");
    const unsigned columns = minor == 2 ? loadLE16(u + 6) : u[6];
    const unsigned channels = minor == 2 ? loadLE16(u + 8) : u[7];
    // These limits keep the grid writes below inside the record's arrays.
    if (columns == 0 || channels == 0 || columns > kColumns || channels > kRows)
        refuse(std::string(who) + " column " + std::to_string(columns) + " channel " + std::to_string(channels) +
               " beyond the array");
    const int width = minor == 0 ? 2 : 4;
    const qint64 cells = qint64(columns) * channels;
    // The size must match exactly. A 2.0 file of 2 columns and 3 channels has 6 cells: 9 + 2 x 6 x
    // 2 + 32 = 65 bytes. Past this check each cell and the digest are known to lie within the
    // data.
    const qint64 expected = header + 2 * cells * width + qint64(kDigest);
    if (size != expected)
        refuse(std::string(who) + " holds " + std::to_string(size) + " bytes, not " + std::to_string(expected));
    if (!ivraTrailerMatches(bytes, int(kDigest))) {
        const char* check = wholeGrid ? "checkHashOfFile" : "checkHashOfData";
        qCritical() << check << "read wrong file hash value!";
        refuse(std::string(check) + " read wrong file hash value!");
    }

    IvraStorage local;
    IvraStorage& room = storage ? *storage : local;
    LirvanIvraCorrections& out = copyInto(room, current);
    // A file stands for the whole array, so cells beyond its counts become zero. A reply from
    // memory keeps the current angles there.
    if (wholeGrid) {
        out.azimuth.fill(0.0f);
        out.elevation.fill(0.0f);
    }
    const char* azimuths = bytes.constData() + header;
    const char* elevations = azimuths + cells * width;
    for (unsigned c = 0; c < columns; ++c)
        for (unsigned r = 0; r < channels; ++r) {
            // Columns are the outer order: with 3 channels, column 1 and channel 2 give cell 5,
            // which starts at byte 10 of its block when angles take two bytes.
            const qint64 k = qint64(c) * channels + r;
            const float az = float(value(azimuths + k * width, width)) * 0.01f;
            const float el = float(value(elevations + k * width, width)) * 0.01f;
            // Only four-byte angles can fail here, since two bytes reach no further than 327.68
            // degrees. A refusal midway leaves a partly filled copy, never a changed `current`.
            if (std::fabs(az) > kMaxAngle || std::fabs(el) > kMaxAngle)
                refuse(std::string(who) + " angle beyond a turn at channel " + std::to_string(r) + " column " +
                       std::to_string(c));
            out.azimuth[r][c] = az;
            out.elevation[r][c] = el;
        }
    // Set once every cell has passed; ivraBinaryFile picks its layout by this version.
    out.versionMajor = 2;
    out.versionMinor = std::uint8_t(minor);
    out.hashValue = ivraHashText(u + expected - qint64(kDigest), int(kDigest)).toStdString();
    out.onLoadAngles();
    IvraCalibrationUpdate update;
    // The record changes owner but stays in place, so `out` is still good for the log line below.
    update.corrections = std::move(room);
    update.counts.channels = std::uint16_t(channels);
    update.counts.columns = std::uint16_t(columns);
    qDebug() << who << "column" << columns << "channel" << channels << "angles" << 2 * cells << "hash_value"
             << QString::fromStdString(out.hashValue);
    return update;
}

// Expects a header line, rows of channel, column, x, y and z with both indices counted from 0, and
// the hex digest as the last 64 characters. The text states no grid size, so the caller's counts
// go into the update unchanged.
IvraCalibrationUpdate readIvraDirections(const QByteArray& text, const LirvanIvraCorrections& current,
                                         const IvraCounts& counts, const char* who, IvraStorage* storage)
{
    if (!ivraTrailerMatches(text, 64)) {
        qCritical() << who << "read wrong file hash value!";
        refuse(std::string(who) + " read wrong file hash value!");
    }
    IvraStorage local;
    IvraStorage& room = storage ? *storage : local;
    LirvanIvraCorrections& out = copyInto(room, current);
    // Cells that no row names end up as zero vectors, not as the current ones.
    out.directionX.fill(0.0f);
    out.directionY.fill(0.0f);
    out.directionZ.fill(0.0f);

    static const char* const kField[] = {
        "Invalid input file! strList[0] is: ", "Invalid input file! strList[1] is: ",
        "Invalid input file! strList[2] is: ", "Invalid input file! strList[3] is: ",
        "Invalid input file! strList[4] is: ",
    };
    const auto bad = [](int k, const QByteArray& field) { refuse(kField[k] + field.toStdString()); };
    int rows = 0;
    const char* at = text.constData();
    const char* const end = at + text.size();
    // The header line is never read.
    at = std::find(at, end, '\n');
    // At the top of each pass `at` stands on a newline or at the end. A text without any newline
    // therefore yields no rows and is refused below; a final newline yields one empty line, which
    // is skipped.
    while (at != end) {
        const char* const line = at + 1;
        const char* const stop = std::find(line, end, '\n');
        at = stop;
        // Fields as views over the text: a file of the whole array has
        // 196,608 rows.
        QByteArray fields[5];
        int count = 0;
        // Stops after five fields and ignores the rest: in "0,1,0.5,0.5,0.7,9" the fifth field is
        // "0.7". The views stay valid because `text` outlives the loop.
        for (const char* f = line; count < 5;) {
            const char* comma = std::find(f, stop, ',');
            fields[count++] = QByteArray::fromRawData(f, int(comma - f));
            if (comma == stop)
                break;
            f = comma + 1;
        }
        // Short lines are passed over, not refused. This is how blank lines and a digest on its
        // own line get by.
        if (count < 5)
            continue;
        bool ok = false;
        const int channel = fields[0].trimmed().toInt(&ok);
        if (!ok || channel < 0 || channel >= int(kRows))
            bad(0, fields[0]);
        const int column = fields[1].trimmed().toInt(&ok);
        if (!ok || column < 0 || column >= int(kColumns))
            bad(1, fields[1]);
        float v[3];
        for (int k = 0; k < 3; ++k) {
            // Trimming also drops the carriage return that a CRLF file leaves on a line's last
            // field.
            v[k] = fields[2 + k].trimmed().toFloat(&ok);
            // The finite test is needed beside the bound, because a NaN compares false and would
            // slip through it.
            if (!ok || !std::isfinite(v[k]) || std::fabs(v[k]) > kMaxComponent)
                bad(2 + k, fields[2 + k]);
        }
        // Counts rows, not distinct cells: a repeated cell is counted again and its later row
        // wins.
        if (++rows > kMaxDirectionRows)
            refuse("Invalid input file! count:" + std::to_string(rows));
        out.directionX[std::size_t(channel)][std::size_t(column)] = v[0];
        out.directionY[std::size_t(channel)][std::size_t(column)] = v[1];
        out.directionZ[std::size_t(channel)][std::size_t(column)] = v[2];
    }
    // A header and a trailer alone calibrate nothing.
    if (rows == 0)
        refuse("Invalid input file! count:0");
    out.versionMajor = LirvanIvraCorrections::kVectorMode;
    out.versionMinor = LirvanIvraCorrections::kVectorMode;
    out.onLoadDirections();
    IvraCalibrationUpdate update;
    update.corrections = std::move(room);
    update.counts = counts;
    return update;
}

// The counterpart of readIvraBinary, in the layout of the record's own version. It throws where a
// value does not fit, so a caller gets a complete file or none.
QByteArray ivraBinaryFile(const LirvanIvraCorrections& corrections, const IvraCounts& counts)
{
    const unsigned minor = corrections.versionMinor;
    if (corrections.versionMajor != 2 || minor > 2)
        refuse("exportCorrectionDatFile not in angle mode");
    const char* who = minor == 0 ? "exportCorrectionDatFile_2_0"
                      : minor == 1 ? "exportCorrectionDatFile_2_1"
                                   : "exportCorrectionDatFile_2_2";
    const unsigned columns = counts.columns, channels = counts.channels;
    // One-byte counts end at 255; a count of 256 would be stored as 0.
    const unsigned widest = minor == 2 ? 65535 : 255;
    if (columns == 0 || channels == 0 || columns > std::min(widest, kColumns) ||
        channels > std::min(widest, kRows))
        refuse(std::string(who) + " column " + std::to_string(columns) + " channel " + std::to_string(channels) +
               " do not fit the file");
    const int header = minor == 2 ? 11 : 9;
    const int width = minor == 0 ? 2 : 4;
    const qint64 cells = qint64(columns) * channels;
    // Zero filled, so header bytes 4 and 5, which are not set below, are 0.
    QByteArray out(int(header + 2 * cells * width + qint64(kDigest)), '\0');
    auto* u = reinterpret_cast<std::uint8_t*>(out.data());
    u[0] = 0xEE, u[1] = 0xFF, u[2] = 2, u[3] = std::uint8_t(minor);
    if (minor == 2) {
        storeLE16(u + 6, std::uint16_t(columns));
        storeLE16(u + 8, std::uint16_t(channels));
        u[10] = 1;
    } else {
        u[6] = std::uint8_t(columns), u[7] = std::uint8_t(channels), u[8] = 1;
    }
    const auto put = [&](std::uint8_t* at, float angle) {
        // Rounded: 0.05 degree is stored as 5, though 100 x 0.05 falls just below 5.
        if (!std::isfinite(angle))
            refuse(std::string(who) + " angle is not a number");
        const long v = std::lround(double(angle) * 100.0);
        if (width == 2) {
            // 327.67 degrees becomes 32767 and fits; 327.68 becomes 32768 and would read back as a
            // negative angle.
            if (v < -32768 || v > 32767)
                refuse(std::string(who) + " angle does not fit 16 bits");
            storeLE16(at, std::uint16_t(std::int16_t(v)));
        } else {
            storeLE32(at, std::uint32_t(std::int32_t(v)));
        }
    };
    std::uint8_t* azimuths = u + header;
    std::uint8_t* elevations = azimuths + cells * width;
    for (unsigned c = 0; c < columns; ++c)
        for (unsigned r = 0; r < channels; ++r) {
            const qint64 k = qint64(c) * channels + r;
            put(azimuths + k * width, corrections.azimuth[r][c]);
            put(elevations + k * width, corrections.elevation[r][c]);
        }
    // Must come last, as the digest covers the header and every angle written above.
    digest(out.constData(), std::size_t(out.size()) - kDigest, u + out.size() - qint64(kDigest));
    qDebug() << who << "column" << columns << "channel" << channels << "angles" << 2 * cells << "writeLen"
             << 2 * cells * width << "hash_len" << int(kDigest);
    return out;
}

// The extension alone chooses the parser. The counts passed in matter for text only, since a
// binary file carries its own.
IvraCalibrationUpdate importIvraCorrectionsFile(const QString& path, const LirvanIvraCorrections& current,
                                                const IvraCounts& counts)
{
    return reported([&]() -> IvraCalibrationUpdate {
        QFile file(path);
        if (isIvraBinaryPath(path)) {
            if (!file.open(QIODevice::ReadOnly))
                return {};
            return readIvraBinary(readBounded(file, kMaxBinary), true, current, "importCorrectionDatFile");
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical() << "importCorrectionsFile" << "failed to open file!";
            return {};
        }
        qDebug() << "importCorrectionsFile" << path << "has opened";
        IvraCalibrationUpdate update = readIvraDirections(readBounded(file, kMaxText), current, counts, "checkHashOfFile");
        qDebug() << "importCorrectionsFile" << "successfully";
        return update;
    });
}

// Tells the form by the first two bytes, as a reply has no file name. The bytes are viewed in
// place and must stay valid during the call.
IvraCalibrationUpdate importIvraCorrectionsData(const char* bytes, std::size_t length,
                                                const LirvanIvraCorrections& current, const IvraCounts& counts,
                                                IvraStorage* storage)
{
    return reported([&]() -> IvraCalibrationUpdate {
        if (!bytes || length == 0 || length > std::size_t(kMaxText))
            refuse("importCorrectionsData: no reply of a calibration's size");
        const QByteArray data = QByteArray::fromRawData(bytes, int(length));
        if (std::uint8_t(bytes[0]) == 0xEE && length >= 2 && std::uint8_t(bytes[1]) == 0xFF)
            return readIvraBinary(data, false, current, "importCorrectionDatData", storage);
        // Cuts the text at its first NUL; padding after it would otherwise push the hex digest
        // away from the end, where it is looked for.
        const int nul = data.indexOf('\0');
        const QByteArray text = nul < 0 ? data : data.left(nul);
        qDebug() << QString::fromUtf8(text);
        return readIvraDirections(text, current, counts, "checkHashOfData", storage);
    });
}

// Binary output is built completely before the path is touched, so angles that do not fit leave an
// existing file alone. Any other extension gets a CSV of angles in degrees, four fields a row,
// unlike the five-field direction rows of the text import.
bool exportIvraCorrectionsFile(const QString& path, const LirvanIvraCorrections& corrections,
                               const IvraCounts& counts)
{
    qDebug() << "exportCorrectionsFile" << path;
    if (isIvraBinaryPath(path)) {
        QByteArray bytes;
        try {
            bytes = ivraBinaryFile(corrections, counts);
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            return false;
        }
        const char* who = corrections.versionMinor == 0   ? "exportCorrectionDatFile_2_0"
                          : corrections.versionMinor == 1 ? "exportCorrectionDatFile_2_1"
                                                          : "exportCorrectionDatFile_2_2";
        if (!writeFileWhole(path, bytes)) {
            qCritical() << who << "open file error:" << path;
            return false;
        }
        return true;
    }
    // Clamped so that no row indexes past the record's arrays.
    const int channels = std::min<int>(counts.channels, kRows);
    const int columns = std::min<int>(counts.columns, kColumns);
    const bool written = writeChannelCsv(
        path, QStringLiteral("Channel,Column_id,Elevation,Azimuth"), channels * columns,
        [&](QTextStream& out, int row) {
            // Here channels are the outer order, unlike in the binary file, and the printed
            // numbers count from 1: with 4 columns, row 5 is channel index 1, column index 1,
            // printed as 2,2.
            const int r = row / columns, c = row % columns;
            out << (r + 1) << ',' << (c + 1) << ',' << corrections.elevation[std::size_t(r)][std::size_t(c)] << ','
                << corrections.azimuth[std::size_t(r)][std::size_t(c)];
        });
    if (!written)
        qCritical() << "exportCorrectionsFile" << "open file error:" << path;
    return written;
}

// The extensions matter, because importIvraCorrectionsFile picks its parser by them. Other
// sub-versions get a null string.
QString ivraDefaultCorrectionsPath(int subVersion)
{
    if (subVersion == 1)
        return dataFolder() + QStringLiteral("/csv/corrections/default_LirvanIvra.csv");
    if (subVersion == 2)
        return dataFolder() + QStringLiteral("/dat/default_LirvanIvra.dat");
    return {};
}

} // namespace zelto::nimbulo
