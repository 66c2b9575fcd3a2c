/*
 * Moves per-channel calibration values between CSV text and fixed arrays, using the shared
 * readChannelCsv and writeChannelCsv helpers for the file format itself. Each parser starts from a
 * zeroed local table, lets the reader's callback store values by channel index, and returns the
 * table by value, so nothing outside changes if reading throws. The writers print the same column
 * order the parsers read.
 */
#include "lirvanEvro_calibration.h"

#include "data_paths.h"
#include "family/calibration_file.h"

#include <QTextStream>

#include <algorithm>
#include <limits>

namespace zelto::nimbulo {

namespace {

constexpr int kChannels = LirvanEvroCorrections::kChannels;
// Beyond a full turn an angle is no calibration but a broken file; the
// decoder's table lookups also rely on finite angles.
constexpr float kMaxAngle = 360.0f;

} // namespace

EvroCorrectionsTable parseEvroCorrections(QTextStream& in)
{
    EvroCorrectionsTable table;
    static constexpr float limits[] = {kMaxAngle, kMaxAngle};
    // Only lines of blanks are passed over: an empty line is malformed.
    readChannelCsv(in, {kChannels, 2, limits, true}, [&](int index, const float* v) {
        table.elevation[std::size_t(index)] = v[0];
        table.azimuth[std::size_t(index)] = v[1];
    });
    return table;
}

EvroChannelValues parseEvroFiretimes(QTextStream& in)
{
    EvroChannelValues firetimes{};
    // A time has no natural bound as an angle has, so the limit is the largest finite float.
    static constexpr float limits[] = {std::numeric_limits<float>::max()};
    readChannelCsv(in, {kChannels, 1, limits, false},
                   [&](int index, const float* v) { firetimes[std::size_t(index)] = v[0]; });
    return firetimes;
}

bool writeEvroCorrections(const QString& path, const LirvanEvroCorrections& corrections, int lasers)
{
    // The clamp keeps i inside the arrays: a negative count writes no channels, one above
    // kChannels stops at the last.
    return writeChannelCsv(path, QStringLiteral("Channel,Elevation,Azimuth"), std::clamp(lasers, 0, kChannels),
                           [&](QTextStream& out, int i) {
                               // Channels count from 1 in the file and from 0 in the array: index
                               // 0 is written as channel 1.
                               out << i + 1 << ',' << corrections.elevation[std::size_t(i)] << ','
                                   << corrections.azimuth[std::size_t(i)];
                           });
}

bool writeEvroFiretimes(const QString& path, const LirvanEvroFiretimes& firetimes, int lasers)
{
    return writeChannelCsv(path, QStringLiteral("Channel,Firetime(us)"), std::clamp(lasers, 0, kChannels),
                           [&](QTextStream& out, int i) { out << i + 1 << ',' << firetimes.firetime[std::size_t(i)]; });
}

QString defaultEvroCorrectionsPath()
{
    return dataFolder() + QStringLiteral("/csv/corrections/default_LirvanEvro.csv");
}

QString defaultEvroFiretimesPath()
{
    return dataFolder() + QStringLiteral("/csv/firetimes/default_LirvanEvro_firetime.csv");
}

} // namespace zelto::nimbulo
