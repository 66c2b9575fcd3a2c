#include <zelto/fmcw.h>

#include <algorithm>

namespace zelto {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kHalfRoot2 = 0.7071067811865476;
} // namespace

float fmcwVelocityColor(float shownVelocity)
{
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
        const double rx = kPi * q[0] / 180.0, rz = kPi * q[1] / 180.0, ry = kPi * q[2] / 180.0;
        const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry), cz = std::cos(rz),
                     sz = std::sin(rz);
        // Rz * Ry * Rx
        const double m[9] = {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,
                             sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,
                             -sy,     cy * sx,                cy * cx};
        auto& out = matrices[std::size_t(k)];
        out.fill(0.0f);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                out[std::size_t(r * 4 + col)] = float(m[r * 3 + col]);
        out[15] = 1.0f;
    }
}

void FMCWCorrections::transfer(const float in[3], int subLidar, float out[3]) const
{
    const auto& m = matrices[std::size_t(subLidar & 3)];
    const auto& q = subLidarParas[std::size_t(subLidar & 3)];
    for (int r = 0; r < 3; ++r)
        out[r] = m[std::size_t(r * 4)] * in[0] + m[std::size_t(r * 4 + 1)] * in[1] + m[std::size_t(r * 4 + 2)] * in[2] +
                 m[std::size_t(r * 4 + 3)] + q[std::size_t(3 + r)];
}

void FMCWParser::parseStatus(FMCWStatus& s, const std::uint8_t* d, std::uint32_t n)
{
    if (FMCW::check(d, n) != 0)
        return;
    s.velocityScale = float(FMCW::velocityScale(d)) / 10000.0f;
    s.platformVelocity = float(FMCW::platformVelocity(d)) * -s.velocityScale;
}

void FMCWParser::FMCWCalibration(const FMCWCorrections& c, int index, float fast, float slow, float& azimuthRad,
                                 float& elevationRad, float& azimuthDeg, float& elevationDeg)
{
    static const int nList[8] = {-4, -3, -2, -1, 0, 1, 2, 3};
    const int n = nList[std::clamp(index, 0, 7)];
    const float A = float(kPi * fast / 360.0);
    const float B = float(kPi * (slow / 2.0f - c.calibParameter) / 180.0);
    const float tA = std::tan(A), tB = std::tan(B);
    const double num = (double(float(130 * (1 - tB))) + n * 0.5 * (1 + tB)) * kHalfRoot2;
    const double den = double(tA) * tA + 1 + double(tB) * tB;
    const float h = float(num / den);
    const float l = float(h - kHalfRoot2 * (n * 0.25 + 65));
    azimuthRad = float(kPi + std::atan(float(h * tA / l)));
    elevationRad = float(std::atan((double(h * tB) + kHalfRoot2 * (65 - n * 0.25)) / l));
    azimuthDeg = float(float(180 * azimuthRad) / kPi);
    elevationDeg = float(float(180 * elevationRad) / kPi);
}

void FMCWParser::mirror52(const FMCWCorrections& c, int subLidar, int channel, std::uint16_t angleId, float fast,
                          float slow, float& azimuthRad, float& elevationRad)
{
    // Ids count from 1 in fours; id 0 wraps to the fourth position rather
    // than reading before the channel's entries.
    const int position = (int(angleId) + 3) % 4;
    const float t = c.slowAngles[std::size_t(subLidar & 3)][std::size_t((channel & 7) * 4 + position)];
    const double thetaT = kPi * (0.44 * double(t - 4.0f)) / 180.0;
    const float c1 = float(std::cos(thetaT)), s1 = float(std::sin(thetaT));
    const float e = float(-kPi * slow / 180.0 / 2.0);
    const float f = float(kPi * fast / 180.0 / 2.0);
    const float ce = std::cos(e), se = std::sin(e), sf = std::sin(0.62831855f + f), cf = std::cos(0.62831855f + f);
    const float A = 2 * s1 * se - 2 * c1 * 0.809017f * ce;
    const float B = 2 * c1 * cf + 2 * A * 0.58778524f * ce * sf + 2 * A * 0.809017f * ce * cf;
    const float C = -B * sf + 0.58778524f * A * ce;
    const float D = -B * cf + 0.809017f * A * ce + c1;
    float phi = float(kPi + std::atan(float(C / D)));
    elevationRad = float(std::atan(double(s1 - A * se) / std::sqrt(double(C) * C + double(D) * D)));
    azimuthRad = float(kPi + (phi - kPi) * 2 * c.azimuthScale);
}

} // namespace zelto
