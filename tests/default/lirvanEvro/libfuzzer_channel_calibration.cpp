// Coverage-guided: the channel corrections and firing-time readers, with
// and without a head's minimum row count. What a reader takes must be what
// the decoder's table lookups can use.
#include <default/family/channel_calibration.h>

#include <QByteArray>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

template <class Values>
void requireWithin(const Values& values, float limit)
{
    for (float v : values)
        if (!std::isfinite(v) || std::fabs(v) > limit)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    zelto::nimbulo::ChannelFileRules rules;
    rules.minRows = size % 2 ? 32 : 0;
    {
        QTextStream in(text);
        try {
            const auto table = zelto::nimbulo::parseChannelCorrections(in, rules);
            requireWithin(table.elevation, 360.0f);
            requireWithin(table.azimuth, 360.0f);
        } catch (const std::invalid_argument&) {
        }
    }
    {
        QTextStream in(text);
        try {
            requireWithin(zelto::nimbulo::parseChannelFiretimes(in, rules), 600000.0f);
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
