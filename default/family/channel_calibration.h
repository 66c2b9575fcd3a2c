#pragma once
// The calibration files of the heads calibrated per channel: corrections
// ("Channel,Elevation,Azimuth") and firing times ("Channel,Firetime(us)") as
// CSV. The parsers fill plain arrays that the caller commits only when the
// whole file was good; they raise std::invalid_argument carrying the text
// shown to the user.

#include "../default_export.h"
#include "calibration_file.h"

#include <zelto/lirvan_evro.h>

#include <QString>

#include <array>

class QTextStream;

namespace zelto::nimbulo {

using ChannelValues = std::array<float, LirvanEvroCorrections::kChannels>;

struct ChannelCorrectionsTable {
    ChannelValues elevation{};
    ChannelValues azimuth{};
};

// How strict a head is with its files: the fewest counted lines it takes
// (its laser count) and the texts of its refusals (null: the plain ones).
struct ChannelFileRules {
    int minRows = 0;
    const ChannelCsvMessages* corrections = nullptr;
    const ChannelCsvMessages* firetimes = nullptr;
    int maxRows = 0;  // the most counted corrections lines; 0: as many as channels
};

// Channels the file does not name come back as 0.
NIMBULO_DEFAULT_EXPORT ChannelCorrectionsTable parseChannelCorrections(QTextStream& in,
                                                                       const ChannelFileRules& rules = {});
NIMBULO_DEFAULT_EXPORT ChannelValues parseChannelFiretimes(QTextStream& in, const ChannelFileRules& rules = {});
// The same into a table of `channels` entries (ids 1 to `channels`); write
// its first `rows`.
NIMBULO_DEFAULT_EXPORT void parseChannelFiretimes(QTextStream& in, float* firetimes, int channels,
                                                  const ChannelFileRules& rules = {});
NIMBULO_DEFAULT_EXPORT bool writeChannelFiretimes(const QString& path, const float* firetimes, int channels, int rows);

// The same over tables of `channels` entries (ids 1 to `channels`), for
// models whose tables are not a head's.
NIMBULO_DEFAULT_EXPORT void parseChannelCorrections(QTextStream& in, float* elevation, float* azimuth, int channels,
                                                    const ChannelFileRules& rules = {});
NIMBULO_DEFAULT_EXPORT bool writeChannelCorrections(const QString& path, const float* elevation, const float* azimuth,
                                                    int channels, int rows);

// Write the first `lasers` channels; false when the file cannot be written.
NIMBULO_DEFAULT_EXPORT bool writeChannelCorrections(const QString& path, const ChannelValues& elevation,
                                                    const ChannelValues& azimuth, int lasers);
NIMBULO_DEFAULT_EXPORT bool writeChannelFiretimes(const QString& path, const ChannelValues& firetimes, int lasers);
inline bool writeChannelCorrections(const QString& path, const LirvanEvroCorrections& corrections, int lasers)
{
    return writeChannelCorrections(path, corrections.elevation, corrections.azimuth, lasers);
}
inline bool writeChannelFiretimes(const QString& path, const LirvanEvroFiretimes& firetimes, int lasers)
{
    return writeChannelFiretimes(path, firetimes.firetime, lasers);
}

// The model's default files under the data folder, read when a buffer is
// made ("default_<model>.csv", "default_<model>_firetime.csv").
NIMBULO_DEFAULT_EXPORT QString defaultCorrectionsPath(const char* model);
NIMBULO_DEFAULT_EXPORT QString defaultFiretimesPath(const char* model);

} // namespace zelto::nimbulo
