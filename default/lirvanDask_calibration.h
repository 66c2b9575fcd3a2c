#pragma once
// The LirvanDask calibration texts: corrections (plain and versioned),
// channel configuration, firing times by loop and the coordinate
// transform. Each parser reads a whole file or reply into a copy and
// throws std::invalid_argument with the text to report; the caller commits
// the copy only when it came back.

#include "default_export.h"

#include <zelto/lirvan_dask.h>

#include <QByteArray>
#include <QMatrix4x4>
#include <QString>

#include <array>
#include <string>
#include <vector>

class QTextStream;

namespace zelto::nimbulo {

struct DaskCorrectionsFile {
    std::array<float, LirvanDaskCorrections::kChannels> elevation{};
    std::array<float, LirvanDaskCorrections::kChannels> azimuth{};
    bool versioned = false;
    std::array<std::uint8_t, 2> version{};
    std::string trailer;
};

struct DaskChannelConfigFile {
    LirvanDaskChannelConfig config;
    std::vector<int> channelMap; // distinct channels, ascending
};

struct DaskFiretimesFile {
    std::array<std::array<float, LirvanDaskFiretimes::kChannels>, LirvanDaskFiretimes::kLoops> firetime{};
    std::array<std::uint8_t, 2> version{};
    std::uint8_t horizontalResolutionMode = 0;
    std::uint8_t loopNum = 0;
    std::string trailer;
};

// Refusal texts of the channel configuration (logged, not shown).
NIMBULO_DEFAULT_EXPORT extern const char* const kChannelConfigDelimiterWrong;
NIMBULO_DEFAULT_EXPORT extern const char* const kChannelConfigWrong;
NIMBULO_DEFAULT_EXPORT extern const char* const kChannelConfigFormatWrong;
NIMBULO_DEFAULT_EXPORT extern const char* const kChannelConfigNoHash;

NIMBULO_DEFAULT_EXPORT DaskCorrectionsFile parseDaskCorrections(QTextStream& in);
NIMBULO_DEFAULT_EXPORT DaskChannelConfigFile parseDaskChannelConfig(QTextStream& in);
NIMBULO_DEFAULT_EXPORT DaskFiretimesFile parseDaskFiretimes(QTextStream& in);
NIMBULO_DEFAULT_EXPORT QMatrix4x4 parseDaskTransform(QTextStream& in);

// Writers: the file is replaced only when all of it was written. The
// corrections take the versioned form once a channel configuration is in
// use, else the plain one of `lasers` rows.
NIMBULO_DEFAULT_EXPORT bool writeDaskCorrections(const QString& path, const LirvanDaskCorrections& corrections,
                                                 int lasers);
NIMBULO_DEFAULT_EXPORT bool writeDaskChannelConfig(const QString& path, const LirvanDaskChannelConfig& config);
NIMBULO_DEFAULT_EXPORT bool writeDaskFiretimes(const QString& path, const LirvanDaskFiretimes& firetimes);
NIMBULO_DEFAULT_EXPORT bool writeDaskTransform(const QString& path, const QMatrix4x4& transform);

// The corrections of the first `lasers` lasers as CSV text.
NIMBULO_DEFAULT_EXPORT QByteArray daskCorrectionsText(const LirvanDaskCorrections& corrections, int lasers);

} // namespace zelto::nimbulo
