/*
 * Reads and writes Mavo correction data and derives from it the trigonometric terms that point
 * decoding needs. readDat checks the header, fills the raw and scaled tables in file order and
 * then calls onLoadCorrections, which rebuilds the derived values. datBody emits the same layout
 * from the raw tables, without the digest. The adjustment getters interpolate in the grids that
 * readDat loaded, using the steps and resolution stored beside them.
 */
#include <zelto/mavo.h>

#include <cmath>
#include <algorithm>
#include <cstdio>

namespace zelto {

namespace {

constexpr double kRad = Mavo::kRadPerDeg;

// Keeps one NaN or infinite table value from spreading into the derived terms.
double finiteOr0(float v) { return std::isfinite(v) ? double(v) : 0.0; }

// b2 stays in degrees while the other terms use radians: 2 degrees gives tan2B2 = tan(4 degrees),
// about 0.0699, and b2SqRad about 0.00122.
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
    // Slots 0 to 2 of the angle tables hold the base angles, so channel c lives at c + 3. The
    // defaults climb from -3.0 to 3.0 degrees and repeat after 16 channels.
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

// Must run after a change to elevation, azimuth or gamma, since the terms set here are not updated
// otherwise. It reads only those tables, so calling it again is harmless.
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
        // The three parts form a unit vector: with both angles 0 it is (0, -1, 0), and a positive
        // elevation raises lz.
        ch.lx = float(std::cos(ch.eRad) * ch.sinBA);
        ch.ly = float(-std::cos(ch.eRad) * ch.cosBA);
        ch.lz = float(std::sin(ch.eRad));
        // e is still in degrees here, unlike eRad: 3 degrees with a cosine of 0.5 gives 6.
        ch.eOverCos = e / ch.cosBA;
        ch.rFactor = ch.sinBA * ch.cosBA / 2.0 * 1.016 * kRad * kRad;
        // The same values again, grouped by field instead of by channel; both copies have to be
        // set together.
        runs.eOverCos[c] = ch.eOverCos, runs.eRad[c] = ch.eRad, runs.cosBA[c] = ch.cosBA, runs.rFactor[c] = ch.rFactor;
        runs.lx[c] = ch.lx, runs.ly[c] = ch.ly, runs.lz[c] = ch.lz;
    }
    sinDelta = std::sin((b1 - b0) * kRad);
    cosDelta = std::cos((b1 - b0) * kRad);
    sinB1 = std::sin(b1 * kRad);
    cosB1 = std::cos(b1 * kRad);
    sinB2 = std::sin(b2 * kRad);
    cosB2 = std::cos(b2 * kRad);
    // fixedMirror comes from the single base angle in slot 2, perMirror from gamma. Files of
    // version 4 put 0 in slot 2 and carry their angles in gamma.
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
    // The negated comparisons also refuse NaN, and a zero step never reaches the divisions below.
    if (!(sa > 0.0f) || !(se > 0.0f) || resolution == 0 || grid < 0 || !std::isfinite(x) || !std::isfinite(y))
        return 0.0f;
    // Both ends of the span count as nodes: a step of 2 over 120 degrees gives 61 columns, and a
    // step of 1 over 25 gives 26 rows.
    const int nA = int(1.0f + 120.0f / sa);
    const int nE = int(1.0f + spanE / se);
    // Positions are in steps from the grid's low corner: x = 3 with sa = 2 gives 31.5. The upper
    // limits are exclusive so that i + 1 and j + 1 still exist; x = 60 gives 60, which is refused.
    const float fi = (60.0f + x) / sa, fj = (halfE + y) / se;
    // Truncation toward zero: cell 0 reaches down to -1.
    if (!(fi > -1.0f && fi < float(nA - 1)) || !(fj > -1.0f && fj < float(nE - 1)))
        return 0.0f;
    const int i = int(fi), j = int(fj);
    // Grids lie back to back, so with 61 by 26 nodes grid 1 starts at value 1586.
    const std::uint64_t base = std::uint64_t(nA) * std::uint64_t(nE) * std::uint64_t(grid);
    const std::uint64_t last = base + std::uint64_t(j + 1) * std::uint64_t(nA) + std::uint64_t(i + 1);
    // last is the highest of the four indices read, so this one test covers them all.
    if (last >= stored || last >= table.size())
        return 0.0f;
    const auto T = [&](int r, int q) { return float(table[base + std::uint64_t(r) * nA + std::uint64_t(q)]); };
    // Weight of the column at i, the rest going to i + 1: x = 2.5 with sa = 2 gives i = 31 and wa
    // = 0.75. Between -1 and 0 the weight exceeds 1 and the first cell is extended in a straight
    // line.
    const float wa = (sa * float(i + 1) - x - 60.0f) / sa;
    const float we = (se * float(j + 1) - y - halfE) / se;
    const float lower = T(j, i) * wa + T(j, i + 1) * (1.0f - wa);
    const float upper = T(j + 1, i) * wa + T(j + 1, i + 1) * (1.0f - wa);
    // The table values are integers, so the division by resolution comes once, after blending.
    return (we * lower + (1.0f - we) * upper) / float(resolution);
}

}  // namespace

// Grids of version 3.2: 0.5-degree step units over azimuth -60..60 and
// elevation -12.5..12.5.
float MavoCorrections::adjustV2(const std::array<std::int16_t, kAdjust>& table, float x, float y) const
{
    // A stored step of 4 means 2 degrees. This version has a single grid, hence index 0.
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
    // Values change every 16 channels and repeat after 64: channel 70 is in run 4, which wraps to
    // 0 and gives 2528.
    for (int c = 0; c < 256; ++c)
        firetime[std::size_t(c)] = kRuns[(c / 16) % 4];
}

namespace Mavo {

// Size of one adjustment table, needed before reading or writing it. With minor 2, a = 4 and e = 2
// it is 26 * 61 = 1586; grids counts only for minor 4. A zero step means no values and avoids
// dividing by zero.
std::uint64_t adjustValues(std::uint8_t minor, std::uint8_t a, std::uint8_t e, std::uint8_t grids)
{
    if (a == 0 || e == 0)
        return 0;
    if (minor == 4)
        return std::uint64_t(((3.2 / e) / 0.1 + 1) * double(grids) * ((120.0 / a) / 0.1 + 1));
    return std::uint64_t((25.0 / (e * 0.5) + 1) * (120.0 / (a * 0.5) + 1));
}

std::string hexText(const std::uint8_t* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first, so 0xA5 becomes a5.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

namespace {

// Walks a borrowed buffer, which must outlive the cursor and the pointers it hands out.
class Cursor {
public:
    Cursor(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    // The next `count` bytes, or null (and the cursor spent) when fewer are left.
    const std::uint8_t* take(std::uint64_t count)
    {
        // Comparing with what is left avoids the overflow that at_ + count could have. A refused
        // take does not move at_.
        if (count > n_ - at_)
            return nullptr;
        const std::uint8_t* here = p_ + at_;
        at_ += std::size_t(count);
        return here;
    }
    std::size_t left() const { return n_ - at_; }

private:
    const std::uint8_t* p_;
    std::size_t n_, at_ = 0;
};

bool fail(std::string& error, const char* why)
{
    error = why;
    return false;
}

}  // namespace

// k is untouched until the header checks have passed. A later refusal can leave it partly filled
// with its derived terms not rebuilt, so use k only after true.
bool readDat(const std::uint8_t* bytes, std::size_t length, MavoCorrections& k, std::string& error)
{
    Cursor in(bytes, length);
    const std::uint8_t* start = in.take(4);
    if (!start)
        return fail(error, "(Mavo): the corrections are too short for their header");
    if (start[0] != 0xEE || start[1] != 0xFF)
        return fail(error, "read wrong pilot compared with 0xEE 0xFF");
    if (start[2] != 3)
        return fail(error, "(Mavo): something wrong with the major version");
    const std::uint8_t minor = start[3];
    if (minor < 1 || minor > 4)
        return fail(error, "(Mavo): something wrong with the minor version");
    const std::size_t headerSize = minor == 3 ? LirvanMavoCorrectionsHeaderV3::kSize : LirvanMavoCorrectionsHeader::kSize;
    const std::uint8_t* rest = in.take(headerSize - 4);
    if (!rest)
        return fail(error, "(Mavo): the corrections are too short for their header");

    LirvanMavoCorrectionsHeader h16;
    LirvanMavoCorrectionsHeaderV3 h17;
    LirvanMavoCorrectionsHeaderV4 h4;
    // Each header layout is unpacked into these common variables so that the steps below need not
    // know which one it was. Counts a version lacks stay 0.
    unsigned channels = 0, mirrors = 0, grids = 0, resolution = 0;
    std::int16_t b[3] = {0, 0, 0};
    if (minor == 3) {
        std::copy(bytes, bytes + h17.kSize, h17.bytes.begin());
        channels = h17.channels(), resolution = h17.resolution();
        b[0] = h17.b(0), b[1] = h17.b(1), b[2] = h17.b(2);
    } else if (minor == 4) {
        std::copy(bytes, bytes + h4.kSize, h4.bytes.begin());
        channels = h4.channels(), mirrors = h4.mirrors(), grids = h4.grids(), resolution = h4.resolution();
        b[0] = h4.b(0), b[1] = h4.b(1);
    } else {
        std::copy(bytes, bytes + h16.kSize, h16.bytes.begin());
        channels = h16.channels(), resolution = h16.resolution();
        b[0] = h16.b(0), b[1] = h16.b(1), b[2] = h16.b(2);
    }
    if (resolution == 0)
        return fail(error, "(Mavo): the resolution is 0");
    if (channels > kMaxChannels)
        return fail(error, "(Mavo): more channels than the tables hold");
    if (mirrors > MavoCorrections::kMirrors)
        return fail(error, "(Mavo): more mirrors than the tables hold");

    // From version 2 on, k starts afresh and keeps only the enabled flags, so nothing of an
    // earlier file's grids remains. Version 1 clears just the channel angles, which leaves 0 in
    // channels beyond the file's count.
    if (minor >= 2) {
        std::array<float, MavoCorrections::kTable> zero{};
        const std::array<bool, MavoCorrections::kTable> enabled = k.enabled;
        k = MavoCorrections(zero, zero, enabled);
    } else {
        k.azimuth.fill(0.0f);
        std::fill(k.elevation.begin() + 3, k.elevation.end(), 0.0f);
    }
    // Turns raw units into degrees: with resolution 100 a raw 250 becomes 2.5.
    const float s = 1.0f / float(resolution);
    k.elevation[0] = float(b[0]) * s;
    k.elevation[1] = float(b[1]) * s;
    k.elevation[2] = minor == 4 ? 0.0f : float(b[2]) * s;

    // Takes the next 2 * count bytes as signed little-endian values. Calls must follow the file's
    // order, as each one moves the cursor; a short input is refused before raw is written.
    const auto table = [&](std::int16_t* raw, std::size_t count) {
        const std::uint8_t* p = in.take(2ull * count);
        if (!p)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            raw[i] = loadLE16s(p + 2 * i);
        return true;
    };
    const char* kShort = "(Mavo): the corrections end before their tables and digest";
    if (minor == 4) {
        if (!table(k.rawGamma.data(), mirrors))
            return fail(error, kShort);
        for (unsigned m = 0; m < mirrors; ++m)
            k.gamma[m] = float(k.rawGamma[m]) * s;
    }
    if (!table(k.rawAzimuth.data(), channels) || !table(k.rawElevation.data(), channels))
        return fail(error, kShort);
    for (unsigned c = 0; c < channels; ++c) {
        k.azimuth[c + 3] = float(k.rawAzimuth[c]) * s;
        k.elevation[c + 3] = float(k.rawElevation[c]) * s;
    }
    if (minor == 4) {
        if (!table(k.rawMirrorAzimuth.data(), mirrors) || !table(k.rawMirrorElevation.data(), mirrors))
            return fail(error, kShort);
        for (unsigned m = 0; m < mirrors; ++m) {
            k.mirrorAzimuthOffset[m] = float(k.rawMirrorAzimuth[m]) * s;
            k.mirrorElevationOffset[m] = float(k.rawMirrorElevation[m]) * s;
        }
    }
    if (minor >= 2) {
        const std::uint8_t* steps = in.take(2);
        if (!steps)
            return fail(error, kShort);
        k.azimuthStep = steps[0], k.elevationStep = steps[1];
        const std::uint64_t values = adjustValues(minor, steps[0], steps[1], std::uint8_t(grids));
        // Must precede the reads, because the count follows from bytes in the file and the
        // destination arrays have a fixed size.
        if (values > std::uint64_t(MavoCorrections::kAdjust))
            return fail(error, "(Mavo): larger adjustment grids than the tables hold");
        if (!table(k.azimuthAdjust.data(), std::size_t(values)) || !table(k.elevationAdjust.data(), std::size_t(values)))
            return fail(error, kShort);
        k.adjustCount = std::uint16_t(values);
    }
    // Exactly the digest must remain, so both missing and surplus bytes are refused.
    if (in.left() != kDigestSize)
        return fail(error, in.left() < kDigestSize ? kShort : "(Mavo): bytes after the corrections' digest");
    const std::uint8_t* digest = in.take(kDigestSize);
    std::copy(digest, digest + kDigestSize, k.hash.begin());
    k.hashText = hexText(digest, kDigestSize);

    k.majorVersion = 3;
    k.minorVersion = minor;
    if (minor == 3)
        k.headerV3 = h17;
    else if (minor == 4)
        k.headerV4 = h4;
    else
        k.header = h16;
    // The common header carries the version for every layout, because datBody looks there to
    // choose which header to write.
    k.header.bytes[2] = 3;
    k.header.bytes[3] = minor;
    k.onLoadCorrections();
    return true;
}

// Writes from the raw integer tables, so changes made only to the angles in degrees do not appear.
// The body is appended to out, and a refusal comes before the first byte.
bool datBody(const MavoCorrections& k, std::vector<std::uint8_t>& out)
{
    if (k.header.major() != 3)
        return false;
    const std::uint8_t minor = k.header.minor();
    unsigned channels = 0, mirrors = 0, grids = 0;
    const std::uint8_t* header = nullptr;
    std::size_t headerSize = 0;
    switch (minor) {
    case 1:
    case 2: channels = k.header.channels(), header = k.header.bytes.data(), headerSize = k.header.kSize; break;
    case 3: channels = k.headerV3.channels(), header = k.headerV3.bytes.data(), headerSize = k.headerV3.kSize; break;
    case 4:
        channels = k.headerV4.channels(), mirrors = k.headerV4.mirrors(), grids = k.headerV4.grids();
        header = k.headerV4.bytes.data(), headerSize = k.headerV4.kSize;
        break;
    default: return false;
    }
    const std::uint64_t values =
        minor >= 2 ? adjustValues(minor, k.azimuthStep, k.elevationStep, std::uint8_t(grids)) : 0;
    // The counts come from header bytes, so they are held to the array sizes before the loops use
    // them.
    if (channels > kMaxChannels || mirrors > MavoCorrections::kMirrors || values > MavoCorrections::kAdjust)
        return false;
    const auto table = [&](const std::int16_t* raw, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t v[2];
            storeLE16(v, std::uint16_t(raw[i]));
            out.insert(out.end(), v, v + 2);
        }
    };
    out.insert(out.end(), header, header + headerSize);
    if (minor == 4)
        table(k.rawGamma.data(), mirrors);
    table(k.rawAzimuth.data(), channels);
    table(k.rawElevation.data(), channels);
    if (minor == 4) {
        table(k.rawMirrorAzimuth.data(), mirrors);
        table(k.rawMirrorElevation.data(), mirrors);
    }
    if (minor >= 2) {
        out.push_back(k.azimuthStep);
        out.push_back(k.elevationStep);
        table(k.azimuthAdjust.data(), std::size_t(values));
        table(k.elevationAdjust.data(), std::size_t(values));
    }
    return true;
}

FineSinCos::FineSinCos()
{
    // The inclusive bound fills a closing entry at kEntries. Each angle is computed from i rather
    // than by adding steps, so rounding errors do not build up.
    for (int i = 0; i <= kEntries; ++i) {
        const double a = double(i) / kPerDegree * kRadPerDeg;
        entries_[std::size_t(i)] = {float(std::sin(a)), float(std::cos(a))};
    }
}

// One shared read-only table, built on the first call; the language makes that initialisation
// thread-safe.
const FineSinCos& FineSinCos::instance()
{
    static const FineSinCos table;
    return table;
}

// Only prints and returns nothing, so what happens to the point is up to the caller.
void reportMirror(std::uint8_t minor, std::uint8_t mirror)
{
    std::FILE* out = minor == kMinor7 ? stderr : stdout;
    std::fprintf(out, "Mavo parsePointV%d(): something wrong with the mirror index. mirror_id =%c\n", int(minor),
                 char(mirror));
}

}  // namespace Mavo

}  // namespace zelto
