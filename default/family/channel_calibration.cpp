/*
 * Channel tables go from CSV text to float arrays and back, with the line handling left to
 * readChannelCsv and writeChannelCsv. The overloads taking whole tables forward to the pointer
 * ones with kChannels entries. The pointer parsers store values line by line, so after an
 * exception the arrays may be half filled and the caller must discard them.
 */
#include "channel_calibration.h"

#include "../data_paths.h"
#include "calibration_file.h"

#include <QTextStream>

#include <algorithm>
#include <stdexcept>

namespace zelto::nimbulo {

namespace {

constexpr int kChannels = LirvanEvroCorrections::kChannels;
// Beyond a full turn an angle is no calibration but a broken file; the
// decoder's table lookups also rely on finite angles.
constexpr float kMaxAngle = 360.0f;
// A channel fires within its frame: the longest frame lasts 0.6 s (100 rpm).
constexpr float kMaxFiretimeUs = 600000.0f;

} // namespace

ChannelCorrectionsTable parseChannelCorrections(QTextStream& in, const ChannelFileRules& rules)
{
    ChannelCorrectionsTable table;
    parseChannelCorrections(in, table.elevation.data(), table.azimuth.data(), kChannels, rules);
    return table;
}

// Both arrays need room for `channels` floats. Entries of channels the file does not name keep
// what the caller put there; the table overload starts from zeros.
void parseChannelCorrections(QTextStream& in, float* elevation, float* azimuth, int channels,
                             const ChannelFileRules& rules)
{
    static constexpr float limits[] = {kMaxAngle, kMaxAngle};
    int rows = 0;
    // Only lines of blanks are passed over: an empty line is malformed.
    readChannelCsv(in, {channels, 2, limits, true, rules.minRows, rules.corrections}, [&](int index, const float* v) {
        // The reader itself bounds lines by `channels`; this is the tighter limit of a head with
        // fewer lasers. With maxRows 40, the 41st line passed on throws after 40 have been stored.
        // With 0 the test stops before counting.
        if (rules.maxRows > 0 && ++rows > rules.maxRows) {
            const char* text = rules.corrections ? rules.corrections->tooManyRows : nullptr;
            throw std::invalid_argument(text ? text : kInvalidInputFile);
        }
        elevation[index] = v[0];
        azimuth[index] = v[1];
    });
}

ChannelValues parseChannelFiretimes(QTextStream& in, const ChannelFileRules& rules)
{
    ChannelValues firetimes{};
    parseChannelFiretimes(in, firetimes.data(), kChannels, rules);
    return firetimes;
}

void parseChannelFiretimes(QTextStream& in, float* firetimes, int channels, const ChannelFileRules& rules)
{
    static constexpr float limits[] = {kMaxFiretimeUs};
    // Clearing first keeps a channel left out from retaining an earlier time, but it also loses
    // the old contents when the read then throws.
    std::fill(firetimes, firetimes + channels, 0.0f);
    // Unlike corrections, an empty line is not malformed here, and rules.maxRows is not consulted.
    readChannelCsv(in, {channels, 1, limits, false, rules.minRows, rules.firetimes},
                   [&](int index, const float* v) { firetimes[std::size_t(index)] = v[0]; });
}

bool writeChannelCorrections(const QString& path, const ChannelValues& elevation, const ChannelValues& azimuth,
                             int lasers)
{
    return writeChannelCorrections(path, elevation.data(), azimuth.data(), kChannels, lasers);
}

bool writeChannelCorrections(const QString& path, const float* elevation, const float* azimuth, int channels,
                             int rows)
{
    // The clamp keeps the row callback inside the arrays: 40 rows of a 32-channel table write 32
    // lines, and a negative count writes the header alone. Row i is written as channel i + 1,
    // matching the 1-based numbers the parser takes.
    return writeChannelCsv(path, QStringLiteral("Channel,Elevation,Azimuth"), std::clamp(rows, 0, channels),
                           [&](QTextStream& out, int i) { out << i + 1 << ',' << elevation[i] << ',' << azimuth[i]; });
}

bool writeChannelFiretimes(const QString& path, const ChannelValues& firetimes, int lasers)
{
    return writeChannelFiretimes(path, firetimes.data(), kChannels, lasers);
}

bool writeChannelFiretimes(const QString& path, const float* firetimes, int channels, int rows)
{
    return writeChannelCsv(path, QStringLiteral("Channel,Firetime(us)"), std::clamp(rows, 0, channels),
                           [&](QTextStream& out, int i) { out << i + 1 << ',' << firetimes[std::size_t(i)]; });
}

QString defaultCorrectionsPath(const char* model)
{
    return dataFolder() + QStringLiteral("/csv/corrections/default_") + QLatin1String(model) +
           QStringLiteral(".csv");
}

QString defaultFiretimesPath(const char* model)
{
    return dataFolder() + QStringLiteral("/csv/firetimes/default_") + QLatin1String(model) +
           QStringLiteral("_firetime.csv");
}

} // namespace zelto::nimbulo
