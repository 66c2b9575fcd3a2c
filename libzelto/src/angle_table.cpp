#include <zelto/angle_table.h>

#include <cmath>
#include <thread>
#include <vector>

namespace zelto {

AngleTable::AngleTable() : sin_(new float[MAX_AZI_LEN]), cos_(new float[MAX_AZI_LEN])
{
    // Four threads cut the one-off build (tens of millions of sin/cos calls)
    // to a fraction of a second.
    constexpr int kParts = 4;
    std::vector<std::thread> workers;
    for (int part = 0; part < kParts; ++part) {
        workers.emplace_back([this, part] {
            const int begin = int(std::int64_t(MAX_AZI_LEN) * part / kParts);
            const int end = int(std::int64_t(MAX_AZI_LEN) * (part + 1) / kParts);
            constexpr double kRadPerStep = M_PI / 180.0 / (CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
            for (int i = begin; i < end; ++i) {
                const double a = i * kRadPerStep;
                sin_[i] = static_cast<float>(std::sin(a));
                cos_[i] = static_cast<float>(std::cos(a));
            }
        });
    }
    for (auto& w : workers)
        w.join();
}

AngleTable::~AngleTable()
{
    delete[] sin_;
    delete[] cos_;
}

const AngleTable& AngleTable::instance()
{
    static const AngleTable table;
    return table;
}

int AngleTable::index(float degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    double d = std::fmod(double(degrees), 360.0);
    if (d < 0)
        d += 360.0;
    const int i = static_cast<int>(d * CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
    return i >= MAX_AZI_LEN ? i - MAX_AZI_LEN : i;
}

}  // namespace zelto
