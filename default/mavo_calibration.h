#pragma once

// The Mavo calibration files: binary corrections (".dat", versions 3.1 to
// 3.4, their SHA-256 trailer checked), the plain and version-3.4 text
// corrections, the firing-time table, and the corrections a sensor replies
// with. Every import reads into a copy and replaces the caller's record only
// when the whole file was good; the reason of a refusal goes to the error
// stream.

#include "default_export.h"

#include <zelto/mavo.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class QTextStream;

namespace zelto::nimbulo {

// Whether the last 32 bytes are the SHA-256 digest of every byte before them.
NIMBULO_DEFAULT_EXPORT bool mavoDigestHolds(const std::uint8_t* bytes, std::size_t length);

// A binary corrections file in memory (a file's bytes or a sensor's reply):
// the digest must hold and every count fit.
NIMBULO_DEFAULT_EXPORT bool importMavoCorrectionsDat(const std::uint8_t* bytes, std::size_t length,
                                                     MavoCorrections& corrections);
NIMBULO_DEFAULT_EXPORT bool importMavoCorrectionsDatFile(const QString& path, MavoCorrections& corrections);

// The binary corrections of the loaded version, its stored digest last:
// the bytes of the file that was read. False (nothing appended) when no
// binary corrections were loaded.
NIMBULO_DEFAULT_EXPORT bool exportMavoCorrectionsData(const MavoCorrections& corrections, QByteArray& out);

// The plain text form ("Channel,Elevation,Azimuth", then id, elevation,
// azimuth per row; id k is table index k - 1) and the version-3.4 form
// (two mirror parameters, four mirror tilts, the channel rows from id 7,
// the four mirrors' offsets last). The form is told from the rows; a text
// without data rows is no calibration. `channelCount` bounds the plain rows.
NIMBULO_DEFAULT_EXPORT bool importMavoCorrectionsText(QTextStream& in, MavoCorrections& corrections,
                                                      int channelCount);
// The plain form only (a sensor's text reply).
NIMBULO_DEFAULT_EXPORT bool importMavoCorrectionsPlainText(QTextStream& in, MavoCorrections& corrections,
                                                           int channelCount);
// By extension: "dat" or "bin" (case-sensitive) binary, anything else text.
NIMBULO_DEFAULT_EXPORT bool importMavoCorrectionsFile(const QString& path, MavoCorrections& corrections,
                                                      int channelCount);

// Binary once a binary file or reply was loaded, else the plain text of the
// first channelCount + 3 rows (at most the table's 512).
NIMBULO_DEFAULT_EXPORT bool exportMavoCorrectionsFile(const QString& path, const MavoCorrections& corrections,
                                                      int channelCount);

// A sensor's corrections reply: binary corrections when they hold (and then
// `defaultPath` gets them written as the default file), else the plain
// text up to the first zero byte. True when either was imported.
NIMBULO_DEFAULT_EXPORT bool importMavoCorrectionsReply(const char* bytes, unsigned long length,
                                                       MavoCorrections& corrections, int channelCount,
                                                       const QString& defaultPath);

// "Channel,Firetime(ns)", then channel (0..511), firing time in nanoseconds.
NIMBULO_DEFAULT_EXPORT bool importMavoFiretimesFile(const QString& path, MavoFiretimes& firetimes);
NIMBULO_DEFAULT_EXPORT bool importMavoFiretimes(QTextStream& in, MavoFiretimes& firetimes);
NIMBULO_DEFAULT_EXPORT bool exportMavoFiretimesFile(const QString& path, const MavoFiretimes& firetimes);

} // namespace zelto::nimbulo
