// Coverage-guided: the hashed corrections reader and the section firing-time
// reader. Whatever they accept holds only finite values within their
// bounds, and the corrections text written from it is accepted again.
#include <default/family/hashed_calibration.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelto::nimbulo;
    const char* text = reinterpret_cast<const char*>(data);
    try {
        const HashedChannelCorrections c = parseHashedChannelCorrections(text, size);
        for (std::size_t k = 0; k < c.angles.elevation.size(); ++k)
            if (!(std::fabs(c.angles.elevation[k]) <= 360.0f) || !(std::fabs(c.angles.azimuth[k]) <= 360.0f))
                std::abort();
        for (const bool hashed : {false, true}) {
            const HashedChannelCorrections again =
                parseHashedChannelCorrections(hashedChannelCorrectionsText(c.angles.elevation, c.angles.azimuth, hashed));
            if (again.hash.isEmpty() == hashed)
                std::abort();
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        const SectionFiretimesTable t = parseSectionFiretimes(QString::fromUtf8(text, int(size)), {});
        if (!std::isfinite(t.threshold))
            std::abort();
        for (const auto& channel : t.values)
            for (const auto& pair : channel.section)
                if (std::abs(pair[0]) > 600000000 || std::abs(pair[1]) > 600000000)
                    std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
