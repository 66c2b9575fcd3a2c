#pragma once
// The LirvanEvro calibration files: corrections ("Channel,Elevation,Azimuth")
// and firing times ("Channel,Firetime(us)") as CSV. The parsers fill plain
// arrays that the caller commits only when the whole file was good; they
// raise std::invalid_argument carrying the text shown to the user.

#include "default_export.h"

#include <zelto/lirvan_evro.h>

#include <QString>

#include <array>

class QTextStream;

namespace zelto::nimbulo {

using EvroChannelValues = std::array<float, LirvanEvroCorrections::kChannels>;

struct EvroCorrectionsTable {
    EvroChannelValues elevation{};
    EvroChannelValues azimuth{};
};

// Channels the file does not name come back as 0.
NIMBULO_DEFAULT_EXPORT EvroCorrectionsTable parseEvroCorrections(QTextStream& in);
NIMBULO_DEFAULT_EXPORT EvroChannelValues parseEvroFiretimes(QTextStream& in);

// Write the first `lasers` channels; false when the file cannot be opened.
NIMBULO_DEFAULT_EXPORT bool writeEvroCorrections(const QString& path, const LirvanEvroCorrections& corrections,
                                                 int lasers);
NIMBULO_DEFAULT_EXPORT bool writeEvroFiretimes(const QString& path, const LirvanEvroFiretimes& firetimes,
                                               int lasers);

// The default files under the data folder, read when a buffer is made.
NIMBULO_DEFAULT_EXPORT QString defaultEvroCorrectionsPath();
NIMBULO_DEFAULT_EXPORT QString defaultEvroFiretimesPath();

} // namespace zelto::nimbulo
