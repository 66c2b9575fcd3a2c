#pragma once
// The calibration files of the heads calibrated per channel: corrections
// ("Channel,Elevation,Azimuth") and firing times ("Channel,Firetime(us)") as
// CSV. The parsers fill plain arrays that the caller commits only when the
// whole file was good; they raise std::invalid_argument carrying the text
// shown to the user.

#include "../default_export.h"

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

// Channels the file does not name come back as 0.
NIMBULO_DEFAULT_EXPORT ChannelCorrectionsTable parseChannelCorrections(QTextStream& in);
NIMBULO_DEFAULT_EXPORT ChannelValues parseChannelFiretimes(QTextStream& in);

// Write the first `lasers` channels; false when the file cannot be written.
NIMBULO_DEFAULT_EXPORT bool writeChannelCorrections(const QString& path, const LirvanEvroCorrections& corrections,
                                                    int lasers);
NIMBULO_DEFAULT_EXPORT bool writeChannelFiretimes(const QString& path, const LirvanEvroFiretimes& firetimes,
                                                  int lasers);

// The model's default files under the data folder, read when a buffer is
// made ("default_<model>.csv", "default_<model>_firetime.csv").
NIMBULO_DEFAULT_EXPORT QString defaultCorrectionsPath(const char* model);
NIMBULO_DEFAULT_EXPORT QString defaultFiretimesPath(const char* model);

} // namespace zelto::nimbulo
