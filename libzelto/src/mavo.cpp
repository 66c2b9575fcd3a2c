#include <zelto/mavo.h>

#include <cmath>
#include <cstdio>

namespace zelto {

namespace {

constexpr double kRad = Mavo::kRadPerDeg;

double finiteOr0(float v) { return std::isfinite(v) ? double(v) : 0.0; }

MavoCorrections::MirrorTerms mirrorTerms(float b2Degrees)
{
    MavoCorrections::MirrorTerms m;
    m.b2 = finiteOr0(b2Degrees);
    m.tan2B2 = std::tan(2.0 * m.b2 * kRad);
    m.b2SqRad = (m.b2 * kRad) * (m.b2 * kRad);
    return m;
}

}  // namespace

MavoCorrections::MavoCorrections()
{
    for (unsigned c = 0; c < Mavo::kMaxChannels; ++c)
        elevation[c + 3] = 0.4f * float(c % 16) - 3.0f;
    enabled.fill(true);
    onLoadCorrections();
}

MavoCorrections::MavoCorrections(std::array<float, kTable> elevation_, std::array<float, kTable> azimuth_,
                                 std::array<bool, kTable> enabled_)
{
    elevation = elevation_;
    azimuth = azimuth_;
    enabled = enabled_;
    onLoadCorrections();
}

void MavoCorrections::onLoadCorrections()
{
    const double b0 = finiteOr0(elevation[0]), b1 = finiteOr0(elevation[1]), b2 = finiteOr0(elevation[2]);
    for (unsigned c = 0; c < Mavo::kMaxChannels; ++c) {
        Channel& ch = channel[c];
        const double e = finiteOr0(elevation[c + 3]), a = finiteOr0(azimuth[c + 3]);
        const double ba = (b0 + a) * kRad;
        ch.cosBA = std::cos(ba);
        ch.sinBA = std::sin(ba);
        ch.eRad = e * kRad;
        ch.lx = float(std::cos(ch.eRad) * ch.sinBA);
        ch.ly = float(-std::cos(ch.eRad) * ch.cosBA);
        ch.lz = float(std::sin(ch.eRad));
        ch.eOverCos = e / ch.cosBA;
        ch.rFactor = ch.sinBA * ch.cosBA / 2.0 * 1.016 * kRad * kRad;
    }
    sinDelta = std::sin((b1 - b0) * kRad);
    cosDelta = std::cos((b1 - b0) * kRad);
    sinB1 = std::sin(b1 * kRad);
    cosB1 = std::cos(b1 * kRad);
    sinB2 = std::sin(b2 * kRad);
    cosB2 = std::cos(b2 * kRad);
    fixedMirror = mirrorTerms(elevation[2]);
    for (int m = 0; m < kPacketMirrors; ++m)
        perMirror[std::size_t(m)] = mirrorTerms(gamma[std::size_t(m)]);
}

namespace {

// Bilinear interpolation in grid `base` (nA x nE cells from `base`) of a
// table holding `stored` values; 0 outside the grid, the stored values or
// without a divisor.
float interpolate(const std::array<std::int16_t, MavoCorrections::kAdjust>& table, std::uint32_t stored, float sa,
                  float se, float halfE, float spanE, float x, float y, int grid, std::uint16_t resolution)
{
    if (!(sa > 0.0f) || !(se > 0.0f) || resolution == 0 || grid < 0 || !std::isfinite(x) || !std::isfinite(y))
        return 0.0f;
    const int nA = int(1.0f + 120.0f / sa);
    const int nE = int(1.0f + spanE / se);
    const float fi = (60.0f + x) / sa, fj = (halfE + y) / se;
    // Truncation toward zero: cell 0 reaches down to -1.
    if (!(fi > -1.0f && fi < float(nA - 1)) || !(fj > -1.0f && fj < float(nE - 1)))
        return 0.0f;
    const int i = int(fi), j = int(fj);
    const std::uint64_t base = std::uint64_t(nA) * std::uint64_t(nE) * std::uint64_t(grid);
    const std::uint64_t last = base + std::uint64_t(j + 1) * std::uint64_t(nA) + std::uint64_t(i + 1);
    if (last >= stored || last >= table.size())
        return 0.0f;
    const auto T = [&](int r, int q) { return float(table[base + std::uint64_t(r) * nA + std::uint64_t(q)]); };
    const float wa = (sa * float(i + 1) - x - 60.0f) / sa;
    const float we = (se * float(j + 1) - y - halfE) / se;
    const float lower = T(j, i) * wa + T(j, i + 1) * (1.0f - wa);
    const float upper = T(j + 1, i) * wa + T(j + 1, i + 1) * (1.0f - wa);
    return (we * lower + (1.0f - we) * upper) / float(resolution);
}

}  // namespace

// Grids of version 3.2: 0.5-degree step units over azimuth -60..60 and
// elevation -12.5..12.5.
float MavoCorrections::adjustV2(const std::array<std::int16_t, kAdjust>& table, float x, float y) const
{
    return interpolate(table, adjustCount, float(azimuthStep) * 0.5f, float(elevationStep) * 0.5f, 12.5f, 25.0f, x,
                       y, 0, header.resolution());
}

// Grids of version 3.4, one per mirror: 0.1-degree step units over azimuth
// -60..60 and elevation -1.6..1.6, divided by the 3.4 header's resolution.
float MavoCorrections::adjustV4(const std::array<std::int16_t, kAdjust>& table, float x, float y, int mirror) const
{
    return interpolate(table, adjustCount, float(azimuthStep) * 0.1f, float(elevationStep) * 0.1f, 1.6f, 3.2f, x,
                       y, mirror, headerV4.resolution());
}

float MavoCorrections::geAziAdjustV2(float a, float e) const { return adjustV2(azimuthAdjust, a, e); }
float MavoCorrections::geEleAdjustV2(float a, float e) const { return adjustV2(elevationAdjust, a, e); }
float MavoCorrections::geAziAdjustV4(float a, float e, int m) const { return adjustV4(azimuthAdjust, a, e, m); }
float MavoCorrections::geEleAdjustV4(float a, float e, int m) const { return adjustV4(elevationAdjust, a, e, m); }

MavoFiretimes::MavoFiretimes()
{
    static const std::int32_t kRuns[4] = {2528, 4728, 9328, 11528};
    for (int c = 0; c < 256; ++c)
        firetime[std::size_t(c)] = kRuns[(c / 16) % 4];
}

namespace Mavo {

void reportMirror(std::uint8_t minor, std::uint8_t mirror)
{
    std::FILE* out = minor == kMinor7 ? stderr : stdout;
    std::fprintf(out, "Mavo parsePointV%d(): something wrong with the mirror index. mirror_id =%c\n", int(minor),
                 char(mirror));
}

}  // namespace Mavo

}  // namespace zelto
