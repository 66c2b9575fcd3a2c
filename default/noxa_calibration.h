#pragma once

// The Noxa corrections file: CSV "Channel,Elevation,Azimuth", id 1 the
// rotation of the whole cloud (table entry 0), id k + 1 channel k. A parse
// fills a copy and throws std::invalid_argument with the text to show; the
// caller commits the copy only when the whole file was good.

#include "default_export.h"

#include <zelto/noxa.h>

#include <QString>

class QTextStream;

namespace zelto::nimbulo {

// The angle tables replaced whole by the file's rows (entries it does not
// name become 0; the enabled channels stay as in `current`), at most
// `channelCount` + 1 rows of ids 1 to 64.
NIMBULO_DEFAULT_EXPORT NoxaCorrections parseNoxaCorrections(QTextStream& in, const NoxaCorrections& current,
                                                            int channelCount);
// The rotation and the first `channelCount` channels, never past the tables.
NIMBULO_DEFAULT_EXPORT bool writeNoxaCorrections(const QString& path, const NoxaCorrections& corrections,
                                                 int channelCount);
// "default_Noxa.csv" in the data folder's "csv" folder.
NIMBULO_DEFAULT_EXPORT QString defaultNoxaCorrectionsPath();

} // namespace zelto::nimbulo
