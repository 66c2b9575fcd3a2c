/*
 * Converts Noxa angle tables from and to CSV through the shared channel-file helpers, adding the
 * cloud's rotation row to the channel count in both directions.
 */
#include "noxa_calibration.h"

#include "data_paths.h"
#include "family/channel_calibration.h"

#include <algorithm>

namespace zelto::nimbulo {

NoxaCorrections parseNoxaCorrections(QTextStream& in, const NoxaCorrections& current, int channelCount)
{
    NoxaCorrections k = current;
    k.elevation.fill(0);
    k.azimuth.fill(0);
    ChannelFileRules rules;
    // Clamping before the + 1 keeps the limit within kSize: 8 channels allow 9 rows, a negative
    // count still allows the rotation row.
    rules.maxRows = std::clamp(channelCount, 0, int(NoxaCorrections::kSize) - 1) + 1;
    parseChannelCorrections(in, k.elevation.data(), k.azimuth.data(), int(NoxaCorrections::kSize), rules);
    k.onLoadCorrections();
    return k;
}

bool writeNoxaCorrections(const QString& path, const NoxaCorrections& k, int channelCount)
{
    return writeChannelCorrections(path, k.elevation.data(), k.azimuth.data(), int(NoxaCorrections::kSize),
                                   std::max(channelCount, 0) + 1);
}

QString defaultNoxaCorrectionsPath() { return dataFolder() + QStringLiteral("/csv/default_Noxa.csv"); }

} // namespace zelto::nimbulo
