/*
 * Moves the FMCW channel angles and the slow-angle table between CSV files and the corrections,
 * and sets the placement of single sub-lidars. Both readers go through readFmcwRows(), which
 * checks the shape of the file and passes each data row to a callback. The callbacks fill local
 * tables, which are copied to the caller only after the row count has matched, so an exception
 * halfway leaves the corrections untouched.
 */
#include "fmcw_calibration.h"

#include "family/calibration_file.h"

#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <stdexcept>

namespace zelto::nimbulo {

namespace {

constexpr float kAngleLimit = 360.0f;
constexpr float kTranslationLimit = 1000.0f;
constexpr int kSlowAngleRows = 32;

// Every data line after the header, blank lines skipped, as its fields
// (a trailing carriage return is whitespace around the last number).
template <class Take>
int readFmcwRows(QTextStream& in, int minFields, int maxRows, Take&& take)
{
    // The first line is dropped whatever it holds, so a file without a header comes up one row
    // short and the caller's count refuses it.
    bool header = true;
    int rows = 0, lines = 0;
    QString line;
    while (!in.atEnd()) {
        if (!readCsvLine(in, line, lines))
            throw std::invalid_argument(kInvalidInputFile);
        if (header) {
            header = false;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        // Extra fields are accepted, missing ones are not. The row limit is tested before the
        // callback runs, so a callback may use the row as an index below maxRows without checking
        // it.
        if (fields.size() < minFields || rows >= maxRows)
            throw std::invalid_argument(kInvalidInputFile);
        take(rows++, fields);
    }
    return rows;
}

} // namespace

void readFmcwCorrections(QTextStream& in, FMCWCorrections& corrections)
{
    std::array<float, FMCW::kUnits> elevation{}, azimuth{};
    const int rows = readFmcwRows(in, 3, FMCW::kUnits, [&](int, const QStringList& fields) {
        bool ok = false;
        const int channel = fields[0].trimmed().toInt(&ok, 10);
        // The file counts channels from 1 and the arrays from 0: channel 8 lands at index 7, and
        // this range check is what keeps the index inside the array.
        if (!ok || channel < 1 || channel > FMCW::kUnits)
            throw std::invalid_argument(kInvalidInputFile);
        elevation[std::size_t(channel - 1)] = boundedNumber(fields[1], kAngleLimit);
        azimuth[std::size_t(channel - 1)] = boundedNumber(fields[2], kAngleLimit);
    });
    if (rows != FMCW::kUnits)
        throw std::invalid_argument(kInvalidInputFile);
    corrections.elevation = elevation;
    corrections.azimuth = azimuth;
}

bool writeFmcwCorrections(const QString& path, const FMCWCorrections& corrections)
{
    return writeChannelCsv(path, QStringLiteral("Channel,Elevation,Azimuth"), FMCW::kUnits,
                           [&](QTextStream& out, int k) {
                               out << (k + 1) << ',' << corrections.elevation[std::size_t(k)] << ','
                                   << corrections.azimuth[std::size_t(k)];
                           });
}

void readFmcwCalibParas(QTextStream& in, FMCWCorrections& corrections)
{
    auto table = corrections.slowAngles;
    const int rows = readFmcwRows(in, FMCW::kSubLidars, kSlowAngleRows, [&](int row, const QStringList& fields) {
        // Lines are rows but the table is indexed by sub-lidar first, so the second field of the
        // third data line goes to table[1][2].
        for (int k = 0; k < FMCW::kSubLidars; ++k)
            table[std::size_t(k)][std::size_t(row)] = boundedNumber(fields[k], kAngleLimit);
    });
    if (rows != kSlowAngleRows)
        throw std::invalid_argument(kInvalidInputFile);
    corrections.slowAngles = table;
}

bool writeFmcwCalibParas(const QString& path, const FMCWCorrections& corrections)
{
    return writeChannelCsv(path, QStringLiteral("Sublidar 1,Sublidar 2,Sublidar 3,Sublidar 4"), kSlowAngleRows,
                           [&](QTextStream& out, int row) {
                               // A comma follows the last value too, giving five fields with an
                               // empty fifth; the reader asks for at least four and ignores it.
                               for (int k = 0; k < FMCW::kSubLidars; ++k)
                                   out << corrections.slowAngles[std::size_t(k)][std::size_t(row)] << ',';
                           });
}

bool setFmcwSubLidarParas(FMCWCorrections& corrections, int id, const float (&values)[6])
{
    if (id < 0 || id >= FMCW::kSubLidars)
        return false;
    // All six values are checked before one is stored, so a refusal changes nothing. The finite
    // test is needed because a NaN compares false with the limit and would pass.
    for (int j = 0; j < 6; ++j)
        if (!std::isfinite(values[j]) || std::fabs(values[j]) > (j < 3 ? kAngleLimit : kTranslationLimit))
            return false;
    for (int j = 0; j < 6; ++j)
        corrections.subLidarParas[std::size_t(id)][std::size_t(j)] = values[j];
    // The matrices are derived from the parameters and would still describe the old placement
    // without this call.
    corrections.calMatrix();
    return true;
}

} // namespace zelto::nimbulo
