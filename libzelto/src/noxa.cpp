#include <zelto/noxa.h>

#include <cmath>
#include <memory>

namespace zelto::Noxa {

namespace {

struct HalfAngleTable {
    std::unique_ptr<HalfAngle[]> entries{new HalfAngle[65536]};
    explicit HalfAngleTable(float stepsPerDegree)
    {
        for (unsigned raw = 0; raw < 65536; ++raw) {
            const float a = halfRadiansOf(degreesOf(std::int16_t(std::uint16_t(raw)), stepsPerDegree));
            entries[raw] = {std::sin(a), std::cos(a)};
        }
    }
};

} // namespace

const HalfAngle* halfAngles(bool minor2)
{
    // Built by the first decode of each layout: 512 KiB each, and only a
    // process that reads Noxa pays for them.
    if (minor2) {
        static const HalfAngleTable table(kV2.stepsPerDegree);
        return table.entries.get();
    }
    static const HalfAngleTable table(kV1.stepsPerDegree);
    return table.entries.get();
}

} // namespace zelto::Noxa
