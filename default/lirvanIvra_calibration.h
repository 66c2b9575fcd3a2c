#pragma once
// The LirvanIvra calibration files: the binary angle grids of versions 2.0,
// 2.1 and 2.2 with a SHA-256 trailer (as a file and as a sensor's reply),
// the direction-vector CSV with its hex SHA-256 trailer, and the angle CSV
// that is written. The readers parse into a copy of the current record and
// hand it back only when everything in the input was good; the caller
// commits it between decodes.

#include "default_export.h"

#include <zelto/lirvan_ivra.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelto::nimbulo {

// Rows and columns the last binary import described; what the exports write.
struct IvraCounts {
    std::uint16_t channels = LirvanIvra::kRows;
    std::uint16_t columns = LirvanIvra::kColumns;
};

// An accepted import: the whole new record and the counts it brings.
struct IvraCalibrationUpdate {
    std::unique_ptr<LirvanIvraCorrections> corrections;
    IvraCounts counts;
    explicit operator bool() const { return corrections != nullptr; }
};

// Room a reader parses its copy into. A caller that reads often hands the
// same one to each read: it is allocated once, taken by an accepted update
// (the caller may hand the update's record back) and kept after a refusal.
// It never holds anything a decoder reads.
using IvraStorage = std::unique_ptr<LirvanIvraCorrections>;

// The readers raise std::invalid_argument carrying the reason.
// Binary file or reply: `wholeGrid` clears the cells the input does not
// cover (a file), else they keep their values (a reply).
NIMBULO_DEFAULT_EXPORT IvraCalibrationUpdate readIvraBinary(const QByteArray& bytes, bool wholeGrid,
                                                            const LirvanIvraCorrections& current,
                                                            const char* who, IvraStorage* storage = nullptr);
// Direction-vector CSV with its trailer; cells the rows do not name are 0.
NIMBULO_DEFAULT_EXPORT IvraCalibrationUpdate readIvraDirections(const QByteArray& text,
                                                                const LirvanIvraCorrections& current,
                                                                const IvraCounts& counts, const char* who,
                                                                IvraStorage* storage = nullptr);
// The binary file of the record's version over `counts`; throws when the
// record is not in angle mode or its values or counts do not fit.
NIMBULO_DEFAULT_EXPORT QByteArray ivraBinaryFile(const LirvanIvraCorrections& corrections, const IvraCounts& counts);

// Whether a path names a binary file: its last "."-part is "dat".
NIMBULO_DEFAULT_EXPORT bool isIvraBinaryPath(const QString& path);
// Whether the last n bytes are the SHA-256 of the bytes before them: raw
// (n = 32) or lower-case hex (n = 64).
NIMBULO_DEFAULT_EXPORT bool ivraTrailerMatches(const QByteArray& bytes, int n);
NIMBULO_DEFAULT_EXPORT QString ivraHashText(const unsigned char* bytes, int count);

// The operations behind the render buffer's import and export calls; a
// failure is logged and gives an empty update or false.
NIMBULO_DEFAULT_EXPORT IvraCalibrationUpdate importIvraCorrectionsFile(const QString& path,
                                                                       const LirvanIvraCorrections& current,
                                                                       const IvraCounts& counts);
// A sensor's reply: the binary form when it starts with the pilot (a reply
// with the pilot that the binary reader refuses is refused), else CSV text
// up to its first NUL byte.
NIMBULO_DEFAULT_EXPORT IvraCalibrationUpdate importIvraCorrectionsData(const char* bytes, std::size_t length,
                                                                       const LirvanIvraCorrections& current,
                                                                       const IvraCounts& counts,
                                                                       IvraStorage* storage = nullptr);
// The binary file for a "dat" path, the angle CSV otherwise; written whole
// or not at all.
NIMBULO_DEFAULT_EXPORT bool exportIvraCorrectionsFile(const QString& path, const LirvanIvraCorrections& corrections,
                                                      const IvraCounts& counts);

// The default files of the packet forms that have one: 7.1 the CSV, 7.2 the
// binary file; empty for the others.
NIMBULO_DEFAULT_EXPORT QString ivraDefaultCorrectionsPath(int subVersion);

} // namespace zelto::nimbulo
