/*
 * Maps FMCW points to colour values, precomputes rotation matrices and slow-axis trigonometry, and
 * converts status velocities and beam angles. The FMCWCorrections constructor fills in default
 * angles and then calls calMatrix, which has to run again after a change to subLidarParas or
 * slowAngles, or the tables no longer match them.
 */
#include <zelto/fmcw.h>

#include <algorithm>

namespace zelto {

namespace {
constexpr double kPi = 3.141592653589793;
} // namespace

float fmcwVelocityColor(float shownVelocity)
{
    // A shown velocity of -16.5 gives v = 16.5 and 1 - 0.4 * 0.5 = 0.8, while 16.5 gives 0.1 * 0.5
    // = 0.05. Speeds up to 0.4 either way share the flat 0.3.
    const float v = -shownVelocity;
    if (v > 1.5f)
        return 1.0f - 0.4f * std::min((v - 1.5f) / 30.0f, 1.0f);
    if (v < -1.5f)
        return -0.1f * std::max((1.5f + v) / 30.0f, -1.0f);
    if (v > -1.5f && v < -0.4f)
        return 0.3f + 0.2f * (v + 0.4f) / 5.0f;
    if (v > 0.4f && v < 1.5f)
        return 0.3f + 0.3f * (v - 0.4f) / 5.0f;
    return 0.3f;
}

float FMCWPointInfo::GetColor(int mode) const
{
    // Brings a signed angle into one turn before scaling: -90 becomes 270 / 360 = 0.75.
    const auto turn = [](float deg) { return (deg < 0 ? deg + 360.0f : deg) / 360.0f; };
    switch (mode) {
    case 0: return float(angleId) / 40000.0f;
    case 1: return float(channel) / 16.0f;
    case 2: return float(time) / 1000000.0f;
    case 3: return turn(fastAxisAngle);
    case 4: return turn(azimuth);
    case 5: return (45.0f + slowAxisAngle) / 90.0f;
    case 6: return (45.0f + elevation) / 90.0f;
    case 7: return float(intensity) / 256.0f;
    case 8: return distance / 300.0f;
    case 9: return fmcwVelocityColor(shownVelocity);
    case 10: return (300.0f + x) / 600.0f;
    case 11: return (300.0f + y) / 600.0f;
    case 12: return (300.0f + z) / 600.0f;
    default: return float(intensity) / 256.0f;
    }
}

FMCWCorrections::FMCWCorrections()
{
    enabled.fill(true);
    for (auto& table : slowAngles)
        table.fill(4.0f);
    calMatrix();
}

void FMCWCorrections::calMatrix()
{
    for (int k = 0; k < FMCW::kSubLidars; ++k) {
        const auto& q = subLidarParas[std::size_t(k)];
        // The parameters are stored in the order x, z, y, in degrees.
        const double rx = kPi * q[0] / 180.0, rz = kPi * q[1] / 180.0, ry = kPi * q[2] / 180.0;
        const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry), cz = std::cos(rz),
                     sz = std::sin(rz);
        // Rz * Ry * Rx
        const double m[9] = {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,
                             sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,
                             -sy,     cy * sx,                cy * cx};
        // The rotation fills the upper left of a row-major 4 by 4 matrix, and element 15 is 1, so
        // there is no translation.
        auto& out = matrices[std::size_t(k)];
        out.fill(0.0f);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                out[std::size_t(r * 4 + col)] = float(m[r * 3 + col]);
        out[15] = 1.0f;
    }
    for (int k = 0; k < FMCW::kSubLidars; ++k)
        for (int position = 0; position < 4; ++position)
            for (int i = 0; i < FMCW::kUnits; ++i) {
                const FMCWParser::SlowTrig t = FMCWParser::slowTrig(*this, k, i, position);
                slowCos[std::size_t(k)][std::size_t(position * FMCW::kUnits + i)] = t.c1;
                slowSin[std::size_t(k)][std::size_t(position * FMCW::kUnits + i)] = t.s1;
            }
    // Records the angles from which slowCos and slowSin were computed.
    slowTrigOf = slowAngles;
}

void FMCWParser::parseStatus(FMCWStatus& s, const std::uint8_t* d, std::uint32_t n)
{
    if (FMCW::check(d, n) != 0)
        return;
    s.velocityScale = float(FMCW::velocityScale(d)) / 10000.0f;
    // Needs the scale set just above: a raw scale of 100 gives 0.01, and a raw platform velocity
    // of 500 then gives -5.
    s.platformVelocity = float(FMCW::platformVelocity(d)) * -s.velocityScale;
}

void FMCWParser::FMCWCalibration(const FMCWCorrections& c, int index, float fast, float slow, float& azimuthRad,
                                 float& elevationRad, float& azimuthDeg, float& elevationDeg)
{
    mirror51(mirror51Block(c, fast, slow), index, azimuthRad, elevationRad);
    azimuthDeg = float(float(180 * azimuthRad) / kPi);
    elevationDeg = float(float(180 * elevationRad) / kPi);
}

} // namespace zelto
