#pragma once

// The Obel corrections file: CSV "Channel,Elevation,Azimuth", id c + 1
// channel index c (laser i of group g is g × lasers + i). A parse fills a
// copy and throws std::invalid_argument with the text to show; the caller
// commits the copy only when the whole file was good.

#include "default_export.h"

#include <zelto/obel.h>

#include <QString>

class QTextStream;

namespace zelto::nimbulo {

// The elevation and azimuth offset tables replaced whole by the file's rows
// (channels it does not name become 0; the display flags stay as in
// `current`), and the factors that place a return follow the new
// elevations. At most 512 rows of ids 1 to 512.
NIMBULO_DEFAULT_EXPORT ObelCorrections parseObelCorrections(QTextStream& in, const ObelCorrections& current);
// Four groups of `lasers` channels, never past the 512 of the tables.
NIMBULO_DEFAULT_EXPORT bool writeObelCorrections(const QString& path, const ObelCorrections& corrections,
                                                 int lasers);
// "default_Obel.csv" in the data folder's "csv" folder.
NIMBULO_DEFAULT_EXPORT QString defaultObelCorrectionsPath();

} // namespace zelto::nimbulo
