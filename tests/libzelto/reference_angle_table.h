#pragma once
// The decoders' former angle tables, for the tests' verbatim copies of
// replaced decoders: sin and cos of i / 25,600 degrees as one float block
// of a turn and a quarter (the cosine a quarter turn into the sine), built
// with the arithmetic the library's builder used then. Built once per test
// process, on first use.
#include <zelto/angle_table.h>

#include <cmath>
#include <vector>

namespace zelto {
namespace reference {

struct AngleTables {
    const float* sin;
    const float* cos;
};

#if defined(__GNUC__)
__attribute__((no_sanitize("address", "undefined")))
#endif
inline void buildFormerRows(float* table, int begin, int end)
{
    constexpr int kQuarter = MAX_AZI_LEN / 4;
    constexpr int kEntries = MAX_AZI_LEN + kQuarter;
    constexpr int kFineSteps = 4096;
    constexpr double kRadPerStep = M_PI / 180.0 / (CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
    constexpr double kSumError = 1e-14;
    constexpr int kCoarse = (kEntries + kFineSteps - 1) / kFineSteps + 1;
    std::vector<double> coarseSin(kCoarse), coarseCos(kCoarse), fineSin(kFineSteps), fineCos(kFineSteps);
    for (int k = 0; k < kCoarse; ++k) {
        coarseSin[std::size_t(k)] = std::sin(double(k) * kFineSteps * kRadPerStep);
        coarseCos[std::size_t(k)] = std::cos(double(k) * kFineSteps * kRadPerStep);
    }
    for (int k = 0; k < kFineSteps; ++k) {
        fineSin[std::size_t(k)] = std::sin(k * kRadPerStep);
        fineCos[std::size_t(k)] = std::cos(k * kRadPerStep);
    }
    for (int i = begin; i < end; ++i) {
        const auto hi = std::size_t(i / kFineSteps), lo = std::size_t(i % kFineSteps);
        const double sum = coarseSin[hi] * fineCos[lo] + coarseCos[hi] * fineSin[lo];
        const float below = static_cast<float>(sum - kSumError), above = static_cast<float>(sum + kSumError);
        if (below == above)
            table[i] = below;
        else
            table[i] = i < MAX_AZI_LEN ? static_cast<float>(std::sin(i * kRadPerStep))
                                       : static_cast<float>(std::cos((i - kQuarter) * kRadPerStep));
    }
}

inline const AngleTables& formerTables()
{
    static const AngleTables tables = [] {
        constexpr int kQuarter = MAX_AZI_LEN / 4;
        static std::vector<float> block(std::size_t(MAX_AZI_LEN + kQuarter));
        buildFormerRows(block.data(), 0, MAX_AZI_LEN + kQuarter);
        return AngleTables{block.data(), block.data() + kQuarter};
    }();
    return tables;
}
inline const float* formerSin() { return formerTables().sin; }
inline const float* formerCos() { return formerTables().cos; }

} // namespace reference

// The former placing by the float tables, as the copies call it.
template <class Point>
inline void placeOnTables(Point& point, int azIndex, const float* sinT, const float* cosT)
{
    const int elIndex = AngleTable::index(point.elevationCalib);
    const float z = static_cast<float>(double(point.distance) * sinT[elIndex]);
    const float r = static_cast<float>(double(point.distance) * cosT[elIndex]);
    point.z = z;
    point.x = sinT[azIndex] * r;
    point.y = cosT[azIndex] * r;
}
template <class Point>
inline void placeOnTables(Point& point, const float* sinT, const float* cosT)
{
    point.azimuthCalib = wrapDegrees(point.azimuthCalib);
    placeOnTables(point, AngleTable::index(point.azimuthCalib), sinT, cosT);
}

} // namespace zelto
