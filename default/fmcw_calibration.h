#pragma once

// The FMCW calibration files: the corrections (elevation and azimuth of the
// eight channels) and the calibration parameters (the slow-angle table of
// the 5.2 mirror model, 32 rows by four sub-lidars). Every import reads into
// a copy and replaces the caller's tables only when the whole file was good;
// the reason of a refusal is thrown as std::invalid_argument.

#include "default_export.h"

#include <zelto/fmcw.h>

#include <QString>

class QTextStream;

namespace zelto::nimbulo {

// "Channel,Elevation,Azimuth", then exactly one line per channel 1 to 8
// (a repeated channel overwrites, a channel never named is 0).
NIMBULO_DEFAULT_EXPORT void readFmcwCorrections(QTextStream& in, FMCWCorrections& corrections);
NIMBULO_DEFAULT_EXPORT bool writeFmcwCorrections(const QString& path, const FMCWCorrections& corrections);

// A header, then exactly 32 lines of the four sub-lidars' entries.
NIMBULO_DEFAULT_EXPORT void readFmcwCalibParas(QTextStream& in, FMCWCorrections& corrections);
NIMBULO_DEFAULT_EXPORT bool writeFmcwCalibParas(const QString& path, const FMCWCorrections& corrections);

// The six parameters of one sub-lidar (three rotations in degrees, the
// translation in metres), matrices rebuilt; false, nothing changed, for an
// id beyond the four, a list of another length or a value out of range.
NIMBULO_DEFAULT_EXPORT bool setFmcwSubLidarParas(FMCWCorrections& corrections, int id, const float (&values)[6]);

} // namespace zelto::nimbulo
