/*
 * Reads Obel channel angles from CSV into a copy of the current corrections and writes them back,
 * sharing the family's channel-file helpers.
 */
#include "obel_calibration.h"

#include "data_paths.h"
#include "family/channel_calibration.h"

#include <algorithm>

namespace zelto::nimbulo {

ObelCorrections parseObelCorrections(QTextStream& in, const ObelCorrections& current)
{
    ObelCorrections k = current;
    k.elevation.fill(0);
    k.azimuthOffset.fill(0);
    parseChannelCorrections(in, k.elevation.data(), k.azimuthOffset.data(), int(ObelCorrections::kChannels));
    // Must follow the parse, because the placing factors are derived from the new elevations.
    k.onLoadCorrections();
    return k;
}

bool writeObelCorrections(const QString& path, const ObelCorrections& k, int lasers)
{
    // 32 lasers ask for 128 rows; a negative count asks for none.
    return writeChannelCorrections(path, k.elevation.data(), k.azimuthOffset.data(), int(ObelCorrections::kChannels),
                                   4 * std::max(lasers, 0));
}

QString defaultObelCorrectionsPath() { return dataFolder() + QStringLiteral("/csv/default_Obel.csv"); }

} // namespace zelto::nimbulo
