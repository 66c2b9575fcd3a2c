// Mavo datagrams of minors 3 to 7 built from the layout tables, checked,
// timed and decoded. The expected points come from a double-precision
// oracle written here from the two mirror models with std::sin, std::cos,
// std::tan and std::atan2, read straight from the bytes; the decoders, which
// read the angle tables, must agree within the stated tolerance.
#include "mavo_packets.h"

#include <zelto/mavo.h>
#include <zelto/recognisers.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace zelto;
using mavo_test::Shape;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;

// Runs the decoder once and collects its points in callback order. The callback must see the given
// row and indices 0, 1, 2 and so on without a hole, and the number of calls must match what
// pointsIn predicts, so hidden echoes and disabled channels still have to be delivered as blank
// points.
std::vector<MavoPointInfo> decodeAll(MavoCalibration& c, MavoStatus& s, const std::vector<std::uint8_t>& d,
                                     int row = 7)
{
    std::vector<MavoPointInfo> out;
    int expectIndex = 0;
    MavoModel::decode(c, s, d.data(), std::uint32_t(d.size()), std::uint32_t(row),
                      [&](int r, int index, const MavoPointInfo& p) {
                          EXPECT_EQ(r, row);
                          EXPECT_EQ(index, expectIndex++);
                          out.push_back(p);
                      });
    EXPECT_EQ(out.size(), MavoModel::pointsIn(d.data(), std::uint32_t(d.size())));
    return out;
}

// Corrections that exercise every term: tilted mirrors, per-channel
// angles, per-mirror tilts and offsets.
MavoCorrections testCorrections()
{
    MavoCorrections k;
    // Entries 0 to 2 of the elevation table are the mirror angles; the angles of zero-based
    // channel c sit at c + 3 in both tables.
    k.elevation[0] = 1.5f, k.elevation[1] = -2.25f, k.elevation[2] = 0.75f;
    // The cycles of 32 and 23 share no factor, so a pair of elevation and azimuth would first
    // repeat after 736 channels: all 300 channels here get a different pair, and a lookup one
    // entry off changes the result.
    for (int c = 0; c < 300; ++c) {
        k.elevation[std::size_t(c + 3)] = -6.0f + 0.37f * float(c % 32);
        k.azimuth[std::size_t(c + 3)] = -1.2f + 0.11f * float(c % 23);
    }
    // Gamma runs from -0.4 to -1.15 degrees, the azimuth offsets from 0.01 to 0.16 and the
    // elevation offsets from -0.02 to -0.32. Each mirror has its own values, so reading another
    // mirror's entry moves the point.
    for (int m = 0; m < 16; ++m) {
        k.gamma[std::size_t(m)] = -0.4f - 0.05f * float(m);
        k.mirrorAzimuthOffset[std::size_t(m)] = 0.01f * float(m + 1);
        k.mirrorElevationOffset[std::size_t(m)] = -0.02f * float(m + 1);
    }
    k.onLoadCorrections();
    return k;
}

// What the oracle expects at one running index. With decoded left false the index still exists,
// but the decoder must deliver a blank point there.
struct Expected {
    bool decoded = false;
    unsigned channel = 0;
    double azimuth = 0, elevation = 0, azCorr = 0, elCorr = 0, distance = 0, x = 0, y = 0, z = 0;
    unsigned intensity = 0, confidence = 0, blockField = 0;
};

// The oracle's own copies of the grid interpolations.
double gridOracle(const std::int16_t* table, int stored, double sa, double se, double halfE, double spanE,
                  double x, double y, int m, double resolution)
{
    // Nodes run from -60 to 60 degrees in azimuth and from -halfE upwards over spanE in elevation.
    // Steps of 2 and 1 with a span of 25 give 61 x 26 nodes; steps of 1 and 0.8 with a span of 3.2
    // give 121 x 5.
    const int nA = int(1 + 120 / sa), nE = int(1 + spanE / se);
    // The cast truncates towards zero, so a position between -1 and 0 also lands in cell 0 and is
    // extrapolated from it. That is why the lower bound below is tested on the quotient against -1
    // and not on i and j.
    const int i = int((60 + x) / sa), j = int((halfE + y) / se);
    // The cell needs a right and an upper neighbour, so a point on the last column or row already
    // gets no adjustment.
    if (i >= nA - 1 || j >= nE - 1 || (60 + x) / sa <= -1 || (halfE + y) / se <= -1)
        return 0;
    // Grids of several mirrors follow one another, each nA * nE values long.
    const int base = nA * nE * m;
    // The upper right node has the highest index of the four, so testing it alone covers the whole
    // cell.
    if (base + (j + 1) * nA + i + 1 >= stored)
        return 0;
    const auto T = [&](int r, int q) { return double(table[base + r * nA + q]); };
    // wa and we are the weights of the lower nodes: 1 on node i or j and 0 on the next. With a
    // step of 1, x = 0.5 gives i = 60 and wa = 61 - 0.5 - 60 = 0.5.
    const double wa = (sa * (i + 1) - x - 60) / sa, we = (se * (j + 1) - y - halfE) / se;
    const double lower = T(j, i) * wa + T(j, i + 1) * (1 - wa), upper = T(j + 1, i) * wa + T(j + 1, i + 1) * (1 - wa);
    return (we * lower + (1 - we) * upper) / resolution;
}

// Follows one beam through both mirrors as a vector: direction from the channel's angles,
// reflection, turn into the second mirror's frame, reflection, turn back. The corrected angles are
// then read off the resulting point, so d must not be 0, or both would come out as 0.
void twoMirrorOracle(const MavoCorrections& k, unsigned c, double rawAz, double rawEl, double d, Expected& e)
{
    const double E = k.elevation[c + 3] * kRad, A = k.azimuth[c + 3] * kRad;
    const double B0 = k.elevation[0] * kRad, B1 = k.elevation[1] * kRad, B2 = k.elevation[2] * kRad;
    // Raw angles count 1/512 degree. They are halved because a mirror turned by an angle turns the
    // reflected beam by twice that angle.
    const double th = rawAz / 512 * kRad / 2, ph = rawEl / 512 * kRad / 2;
    const double L[3] = {std::cos(E) * std::sin(B0 + A), -std::cos(E) * std::cos(B0 + A), std::sin(E)};
    const double m1[3] = {0, std::cos(ph), std::sin(ph)};
    // Reflection as v - 2(v.n)n, which holds only for a normal of length 1; m1 and m2 are both
    // built that way from sines and cosines.
    const double k1 = 2 * (L[0] * m1[0] + L[1] * m1[1] + L[2] * m1[2]);
    const double ux = L[0] - k1 * m1[0], uy = L[1] - k1 * m1[1], uz = L[2] - k1 * m1[2];
    const double D = B1 - B0;
    // Rotation about the z axis by the difference of the two mirror azimuths; z itself is
    // unchanged.
    const double p = std::sin(D) * uy + std::cos(D) * ux, q = std::cos(D) * uy - std::sin(D) * ux, w = uz;
    const double m2[3] = {std::cos(B2) * std::sin(th), -std::cos(B2) * std::cos(th), std::sin(B2)};
    const double k2 = 2 * (p * m2[0] + q * m2[1] + w * m2[2]);
    const double p2 = p - k2 * m2[0], q2 = q - k2 * m2[1], w2 = w - k2 * m2[2];
    // With all corrections 0 and rawEl 0, the beam starts as (0, -1, 0) and leaves the first
    // mirror as (0, 1, 0). A rawAz of 15360 is 30 degrees, so th is 15 and p2 = sin 30, q2 = -cos
    // 30: x = 0.5 d and y = 0.866 d, an azimuth of 30 degrees.
    e.x = d * (std::sin(B1) * q2 + std::cos(B1) * p2);
    e.y = d * (std::sin(B1) * p2 - std::cos(B1) * q2);
    e.z = d * w2;
    // Azimuth is measured from the y axis towards x, hence atan2 with x first.
    e.azCorr = std::atan2(e.x, e.y) / kRad;
    e.elCorr = std::atan2(e.z, std::hypot(e.x, e.y)) / kRad;
}

// Computes corrected angles first and the position from them, the reverse of twoMirrorOracle.
// Units are mixed: P, S, T and V are in degrees, while Q, R and Uc are in radians and are divided
// by kRad wherever they join a sum in degrees.
void closedFormOracle(const MavoCorrections& k, unsigned c, double az, double el, double d, int minor, int mirror,
                      Expected& e)
{
    const double E = k.elevation[c + 3], A = k.azimuth[c + 3], B0 = k.elevation[0], B1 = k.elevation[1];
    // Minor 6 never takes the per-mirror path. With 3.4 corrections it falls back to elevation[2]
    // as the tilt and gets neither grid nor mirror offsets.
    const bool v4 = minor != 6 && k.minorVersion == 4;
    const double B2 = v4 ? k.gamma[std::size_t(mirror)] : k.elevation[2];
    const double cba = std::cos((B0 + A) * kRad), sba = std::sin((B0 + A) * kRad);
    const double P = E / cba + el;
    const double Q = el * kRad + E * kRad - (1 - cba) * std::tan(el * kRad);
    const double R = P * P * sba * cba / 2 * 1.016 * kRad * kRad;
    const double S = az / 2 + A + R / kRad + B1;
    const double Uc = std::sin(S * kRad) * std::tan(2 * B2 * kRad) * std::tan(Q) +
                      B2 * B2 * std::sin(2 * S * kRad) * kRad * kRad;
    const double V = Q / kRad + 2 * B2 * std::cos(S * kRad);
    // T already carries the 90 degree turn of the output frame, so the grid lookups below take T -
    // 90 to get back to the range of -60 to 60.
    const double T = (az + 90) + Uc / kRad + R / kRad + A;
    double aa = T, ae = V;
    if (k.minorVersion == 2) {
        const int stored = k.adjustCount;
        // Both grids are looked up at the unadjusted T and V. Feeding the adjusted azimuth into
        // the elevation lookup would pick a different place in the grid.
        aa = T + gridOracle(k.azimuthAdjust.data(), stored, k.azimuthStep * 0.5, k.elevationStep * 0.5, 12.5, 25,
                            T - 90, V, 0, k.header.resolution());
        ae = V + gridOracle(k.elevationAdjust.data(), stored, k.azimuthStep * 0.5, k.elevationStep * 0.5, 12.5, 25,
                            T - 90, V, 0, k.header.resolution());
    } else if (v4) {
        const int stored = k.adjustCount;
        // Steps count tenths of a degree here, against halves for 3.2, and the mirror selects its
        // own grid. The mirror offset is added outside the lookup, so it still applies where the
        // grid gives 0.
        aa = T + gridOracle(k.azimuthAdjust.data(), stored, k.azimuthStep * 0.1, k.elevationStep * 0.1, 1.6, 3.2,
                            T - 90, V, mirror, k.headerV4.resolution()) +
             k.mirrorAzimuthOffset[std::size_t(mirror)];
        ae = V + gridOracle(k.elevationAdjust.data(), stored, k.azimuthStep * 0.1, k.elevationStep * 0.1, 1.6, 3.2,
                            T - 90, V, mirror, k.headerV4.resolution()) +
             k.mirrorElevationOffset[std::size_t(mirror)];
    }
    // The azimuth is not wrapped into one turn; compare takes the difference modulo 360.
    e.azCorr = aa, e.elCorr = ae;
    e.z = std::sin(ae * kRad) * d;
    const double h = std::cos(ae * kRad) * d;
    e.x = std::sin(aa * kRad) * h;
    e.y = std::cos(aa * kRad) * h;
}

// Every running index of a datagram, straight from the layout tables.
std::vector<Expected> oracle(const MavoCorrections& k, const Shape& s, const std::vector<std::uint8_t>& d,
                             int selection)
{
    std::vector<Expected> out;
    // Minor 3 has a fixed layout of four groups of four units. Elsewhere the division drops a
    // remainder: 30 channels in 4 groups give 7 units each, so 28 points a block and no index for
    // the last two channels.
    const unsigned groups = s.minor == 3 ? 4 : s.groups;
    const unsigned perGroup = s.minor == 3 ? 4 : s.channels / s.groups;
    const std::uint8_t* tail = d.data() + mavo_test::tailAt(s);
    const std::uint32_t micros = s.minor == 3 ? loadLE32(&d[1285]) : s.minor == 6 ? loadLE32(tail + 17) : loadLE32(tail + 18);
    // The mirror is the high half of tail byte 3, so 0x2A means mirror 2. Minors without it use
    // entry 0.
    const int mirror = s.minor == 5 || s.minor == 7 ? tail[3] >> 4 : 0;
    for (unsigned b = 0; b < s.blocks; ++b) {
        const std::uint8_t* block = d.data() + mavo_test::blocksAt(s) + b * mavo_test::blockSize(s);
        const unsigned field = loadLE16(block);
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t* group = block + 2 + g * mavo_test::groupSize(s);
            const double rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            const auto unitPoint = [&](unsigned c, unsigned raw, unsigned intensity, unsigned confidence, bool kept) {
                Expected e;
                // c counts from 0 but the enabled table is indexed by channel id, which counts
                // from 1. Id 0 is thereby free to mark a blank point.
                if (kept && k.enabled[c + 1]) {
                    e.decoded = true;
                    e.channel = c + 1;
                    // The corrected angles start as the raw ones and are replaced only when there
                    // is a distance, so a zero distance keeps the raw angles and stays at the
                    // origin.
                    e.azimuth = e.azCorr = rawAz / 512, e.elevation = e.elCorr = rawEl / 512;
                    e.intensity = intensity, e.confidence = confidence;
                    // The top bits of the field are dropped in the later minors: one bit in minor
                    // 6, two in minors 5 and 7.
                    e.blockField = s.minor <= 4 ? field : s.minor == 6 ? field & 0x7FFF : field & 0x3FFF;
                    e.distance = raw ? s.unit * double(raw) / 1000 : 0;
                    if (raw && s.minor <= 4)
                        twoMirrorOracle(k, c, rawAz, rawEl, e.distance, e);
                    else if (raw)
                        closedFormOracle(k, c, rawAz / 512, rawEl / 512, e.distance, s.minor, mirror, e);
                }
                // Pushed even when nothing was decoded. Skipping it would shift every later index
                // against the decoder's.
                out.push_back(e);
            };
            (void)micros;
            if (s.minor <= 4) {
                for (unsigned u = 0; u < perGroup; ++u) {
                    const unsigned c = g * perGroup + u;
                    // With 12 channels, groups 0 to 2 are full and group 3 stops at once, so a
                    // block gives 12 indices although its bytes have room for 16.
                    if (c >= s.channels && s.minor == 3)
                        break;
                    const std::uint8_t* un = group + 4 + 4 * u;
                    // These minors have only first echoes here: selection 2 blanks the whole
                    // datagram.
                    unitPoint(c, loadLE16(un), un[2], un[3], selection == 0 || selection == 1);
                }
            } else {
                // One confidence serves the whole group. Minor 6 stores it in two bytes, which
                // moves its units from offset 5 to 6.
                const unsigned confidence = s.minor == 6 ? loadLE16(group + 4) : group[4];
                const unsigned at = s.minor == 6 ? 6 : 5;
                // The whole 16-bit field is compared, before any mask, so a set top bit also makes
                // the block echo 2.
                const unsigned echo = field < 16 ? 1 : 2;
                // In minors 5 and 7 a block belongs to one echo as a whole. In minor 6 the units
                // are the first echoes and the records after them the second.
                const bool first = s.minor == 6 ? selection != 2 : (selection == 0 || unsigned(selection) == echo);
                for (unsigned u = 0; u < perGroup; ++u) {
                    const std::uint8_t* un = group + at + 3 * u;
                    unitPoint(g * perGroup + u, loadLE16(un), un[2], confidence, first);
                }
                for (unsigned j = 0; j < s.records; ++j) {
                    // A record names its own channel in byte 0, counted from 0, with the distance
                    // in bytes 1 and 2 and the intensity in byte 3. Records follow the units
                    // inside each group, so they take their indices there and not at the end of
                    // the block.
                    const std::uint8_t* r = group + at + 3 * perGroup + 4 * j;
                    unitPoint(r[0], loadLE16(r + 1), r[3], confidence, selection != 1);
                }
            }
        }
    }
    return out;
}

// The decoders read sines and cosines from tables (the packets' angles from
// the 1/25,600-degree one, per-point angles interpolated in 1/64-degree
// steps) and an arithmetic atan2: every angle within 1e-4 degrees of the
// oracle and every coordinate within 2 micrometres per metre of distance.
constexpr double kAngleTol = 1e-4;
constexpr double kRelTol = 2e-6;

// Largest errors over all runs, kept for the printed summary; the limits themselves are asserted
// point by point.
struct Worst {
    double angle = 0, rel = 0;
};

// An ASSERT leaves only this function, which must therefore return void. The calling test carries
// on with its next run after a failure.
void compare(const std::vector<MavoPointInfo>& got, const std::vector<Expected>& want, Worst& worst,
             const char* what)
{
    // Checked first, since the loop indexes both vectors by the same i.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const MavoPointInfo& p = got[i];
        const Expected& e = want[i];
        SCOPED_TRACE(std::string(what) + " index " + std::to_string(i));
        if (!e.decoded) {
            ASSERT_EQ(p.channel, 0u);
            ASSERT_EQ(p.distance, 0.0f);
            ASSERT_EQ(p.time, 0u);
            continue;
        }
        ASSERT_EQ(p.channel, e.channel);
        ASSERT_EQ(p.intensity, e.intensity);
        ASSERT_EQ(p.confidence, e.confidence);
        ASSERT_EQ(p.blockField, e.blockField);
        ASSERT_FLOAT_EQ(p.azimuth, float(e.azimuth));
        ASSERT_FLOAT_EQ(p.elevation, float(e.elevation));
        ASSERT_FLOAT_EQ(p.distance, float(e.distance));
        // The remainder brings the difference into -180 to 180 degrees, so 359.99995 against
        // -0.00005 counts as 0 and not as a full turn.
        const double da = std::fabs(std::remainder(double(p.azimuthCalib) - e.azCorr, 360.0));
        const double de = std::fabs(double(p.elevationCalib) - e.elCorr);
        ASSERT_LE(da, kAngleTol);
        ASSERT_LE(de, kAngleTol);
        worst.angle = std::max({worst.angle, da, de});
        // The origin is compared exactly, and leaving here keeps the relative error below from
        // dividing by 0.
        if (e.distance == 0) {
            ASSERT_EQ(p.x, 0.0f);
            ASSERT_EQ(p.y, 0.0f);
            ASSERT_EQ(p.z, 0.0f);
            continue;
        }
        // The largest coordinate error as a share of the distance: at 100 m the tolerance allows
        // 0.2 mm.
        const double err = std::max({std::fabs(p.x - e.x), std::fabs(p.y - e.y), std::fabs(p.z - e.z)}) / e.distance;
        ASSERT_LE(err, kRelTol) << p.x << " " << e.x << " " << p.y << " " << e.y << " " << p.z << " " << e.z;
        worst.rel = std::max(worst.rel, err);
    }
}

// A version-3.2-like grid and one per mirror for version 3.4 grids, with
// the steps and divisors a file would give.
void withGrids(MavoCorrections& k, int minorVersion)
{
    k.minorVersion = std::uint8_t(minorVersion);
    if (minorVersion == 2) {
        k.azimuthStep = 4, k.elevationStep = 2;  // 61 x 26
        k.adjustCount = 1586;
        // The divisor that turns stored integers into degrees. Azimuth values of -100 to 99 become
        // -1 to 0.99 degrees here, and -0.5 to 0.495 with the 200 of version 3.4.
        storeLE16(k.header.bytes.data() + 8, 100);
    } else {
        k.azimuthStep = 10, k.elevationStep = 8;  // 121 x 5, four mirrors
        k.adjustCount = 2420;
        storeLE16(k.headerV4.bytes.data() + 10, 200);
    }
    // Neighbouring nodes differ strongly (-100, -63, -26 in azimuth), so taking a wrong node or
    // swapping the weights shows up far above the tolerance.
    for (int i = 0; i < k.adjustCount; ++i) {
        k.azimuthAdjust[std::size_t(i)] = std::int16_t((i * 37) % 200 - 100);
        k.elevationAdjust[std::size_t(i)] = std::int16_t((i * 53) % 160 - 80);
    }
}

} // namespace

TEST(MavoLayouts, ExpectedLengthsAndTheRecordHoldsTheLongestAccepted)
{
    // 32 channels, 8 blocks and 8 groups: each block takes 2 + 8 * 4 + 32 * 4 = 162 bytes, and 8 *
    // 162 + 48 = 1344.
    std::uint8_t h[32] = {0xEE, 0xFF, 2, 4, 0, 0, 32, 8, 0, 4, 0, 8};
    EXPECT_EQ(Mavo::HeaderV4(h).packetSize(), 1344u);
    h[3] = 5;
    EXPECT_EQ(Mavo::HeaderV5(h).packetSize(), 1184u);
    std::uint8_t h6[32] = {0xEE, 0xFF, 2, 6, 0, 0, 32, 0, 8, 0x37, 4, 8, 2};
    // A group here takes 6 bytes of angles and confidence, 4 units of 3 and 2 records of 4,
    // together 26. A block is 2 + 8 * 26 = 210 bytes, and 8 * 210 + 72 = 1752.
    EXPECT_EQ(Mavo::HeaderV6(h6).packetSize(), 1752u);
    std::uint8_t h7[32] = {0xEE, 0xFF, 2, 7, 0, 0, 32, 0, 8, 4, 0, 8};
    EXPECT_EQ(Mavo::HeaderV7(h7).packetSize(), 890u);

    // The largest header the check lets through fits the packet record.
    for (const Shape s : {Shape{6, 383, 2, 192, 0}, Shape{4, 255, 3, 128, 0}, Shape{6, 32, 8, 8, 2}}) {
        const auto d = mavo_test::make(s, 1);
        EXPECT_EQ(Mavo::check(d.data(), std::uint32_t(d.size())), 0) << d.size();
        EXPECT_LE(d.size(), MavoPacketUnion::kCapacity);
        const MavoPacketUnion record(d.data(), std::uint32_t(d.size()));
        EXPECT_EQ(record.length, d.size());
    }
    // Reached by the first shape above: 2 * (2 + 192 * 6 + 383 * 3) + 72 = 4678. The length counts
    // all 383 channels, although 192 groups of one unit give only 192 points a block, 384 in all.
    EXPECT_EQ(Mavo::kMaxDatagram, 4678u);
}

TEST(MavoCheck, AcceptsExactLayoutsAndRefusesHostileHeaders)
{
    // The check returns 0 for an accepted datagram, 1 for a wrong delimiter and 2 for a version,
    // length or layout it refuses.
    const auto accepted = [](const std::vector<std::uint8_t>& d) { return Mavo::check(d.data(), std::uint32_t(d.size())); };
    // Minor 3: only 1294 bytes.
    auto v3 = mavo_test::make(Shape{3, 16, 15, 4, 0}, 2);
    EXPECT_EQ(accepted(v3), 0);
    auto longer = v3;
    longer.push_back(0);
    EXPECT_EQ(accepted(longer), 2);
    v3.pop_back();
    EXPECT_EQ(accepted(v3), 2);
    // Every minor at its expected length, and one byte either side.
    for (const Shape s : {Shape{4, 32, 8, 8}, Shape{5, 32, 8, 8}, Shape{6, 32, 8, 8, 2}, Shape{7, 32, 1, 8},
                          Shape{5, 10, 2, 4}}) {
        auto d = mavo_test::make(s, 3);
        EXPECT_EQ(accepted(d), 0) << int(s.minor);
        d.push_back(0);
        EXPECT_EQ(accepted(d), 2) << int(s.minor);
        // The vector is one byte too long at this point, so taking two off leaves it one byte
        // short.
        d.resize(d.size() - 2);
        EXPECT_EQ(accepted(d), 2) << int(s.minor);
    }

    // A null tweak leaves the built datagram as it is, so the shape alone decides. The plain
    // function pointer takes only lambdas without captures.
    struct Case {
        const char* what;
        Shape shape;
        void (*tweak)(std::vector<std::uint8_t>&);
        int result;
    };
    // The limit of 384 points counts second echoes too: 8 blocks of 32 units and 8 * 2 records
    // give 384, while 3 records a group give 448. Units per group are channels / groups, so 0
    // groups would divide by zero and 8 groups of 4 channels would hold none.
    const Case cases[] = {
        {"bad delimiter", Shape{5, 32, 8, 8}, [](std::vector<std::uint8_t>& d) { d[1] = 0xFE; }, 1},
        {"major 3", Shape{5, 32, 8, 8}, [](std::vector<std::uint8_t>& d) { d[2] = 3; }, 2},
        {"minor 8", Shape{5, 32, 8, 8}, [](std::vector<std::uint8_t>& d) { d[3] = 8; }, 2},
        {"minor 2", Shape{5, 32, 8, 8}, [](std::vector<std::uint8_t>& d) { d[3] = 2; }, 2},
        {"minor 3 with 16 blocks", Shape{3, 16, 15, 4}, [](std::vector<std::uint8_t>& d) { d[14] = 16; }, 2},
        {"minor 3 with 17 channels", Shape{3, 16, 15, 4}, [](std::vector<std::uint8_t>& d) { d[6] = 17; }, 2},
        // G = 0 at the expected length (B * (4C + 2) + 48).
        {"no groups", Shape{4, 32, 8, 0}, nullptr, 2},
        {"more groups than channels", Shape{5, 4, 8, 8}, nullptr, 2},
        // 512 points in minor 4 and 6 (the stores hold 384 a row).
        {"minor 4 with 512 points", Shape{4, 64, 8, 8}, nullptr, 2},
        {"minor 6 at 384 points", Shape{6, 32, 8, 8, 2}, nullptr, 0},
        {"minor 6 second echoes past 384", Shape{6, 32, 8, 8, 3}, nullptr, 2},
        // Minor 7 at its length with its blocks laid out by G beyond it.
        {"minor 7 blocks beyond the datagram", Shape{7, 32, 8, 8}, nullptr, 2},
        {"minor 7 tail beyond the datagram", Shape{7, 32, 2, 8}, nullptr, 2},
    };
    for (const Case& c : cases) {
        auto d = mavo_test::make(c.shape, 4);
        if (c.tweak)
            c.tweak(d);
        EXPECT_EQ(accepted(d), c.result) << c.what;
    }
    // Short datagrams never read past their end.
    const auto d = mavo_test::make(Shape{6, 32, 8, 8, 2}, 5);
    for (std::uint32_t n = 0; n < 20; ++n) {
        // The copy holds exactly n bytes, so a read beyond n leaves its storage instead of landing
        // in the rest of the longer datagram.
        std::vector<std::uint8_t> cut(d.begin(), d.begin() + n);
        EXPECT_NE(Mavo::check(cut.data(), n), 0) << n;
    }
}

TEST(MavoTime, DateAndSecondsFormsByMinor)
{
    std::uint8_t t[64] = {};
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return std::int64_t(daysFromCivil(y, unsigned(mo), unsigned(d))) * 86400 + h * 3600 + mi * 60 + s;
    };
    // At present-day values a double resolves about 0.24 microseconds, fine enough for the quarter
    // and half seconds compared below.
    const auto seconds = [](Time x) { return double(x.time_since_epoch().count()) / 1e9; };
    // Minor 3: the year rules.
    const std::uint8_t may[6] = {124, 3, 1, 0, 0, 0};
    // Six bytes for year, month, day, hour, minute and second. The year counts from 1900, so 124
    // is 2024, and the month from 1, so 3 is March. The microseconds follow at byte 15.
    std::copy(may, may + 6, t + 9);
    storeLE32(t + 15, 250000);
    EXPECT_DOUBLE_EQ(seconds(Mavo::Tail(t).parseTime()), double(utc(2024, 3, 1, 0, 0, 0)) + 0.25);
    // A year before 1970 yields one millisecond before the epoch, a value that a valid date cannot
    // give; 70, tested next, is the first year accepted.
    t[9] = 69;
    EXPECT_EQ(Mavo::Tail(t).parseTime(), Time{} - std::chrono::milliseconds(1));
    const std::uint8_t epoch[6] = {70, 1, 1, 0, 0, 0};
    std::copy(epoch, epoch + 6, t + 9);
    storeLE32(t + 15, 0);
    EXPECT_EQ(Mavo::Tail(t).parseTime(), Time{});
    // Minor 5: the same rules in its date form.
    std::fill(t, t + 64, 0);
    std::copy(epoch, epoch + 6, t + 12);
    EXPECT_EQ(Mavo::TailV5(t).parseTime(), Time{});
    t[12] = 69;
    EXPECT_EQ(Mavo::TailV5(t).parseTime(), Time{} - std::chrono::milliseconds(1));
    // Minor 4: no year rules, a 1969 date is the epoch plus the microseconds.
    storeLE32(t + 18, 1234);
    EXPECT_EQ(Mavo::TailV4(t).parseTime(), Time{} + std::chrono::microseconds(1234));
    // The seconds form of minors 4 and 5: big-endian only.
    std::fill(t, t + 64, 0);
    const std::uint8_t be[4] = {0x65, 0x8B, 0x3C, 0x00};
    // 0x658B3C00 is 1703623680 seconds, which is 2023-12-26 20:48:00. Bytes 12 and 13 stay 0,
    // where the date form keeps its year and month.
    std::copy(be, be + 4, t + 14);
    storeLE32(t + 18, 500000);
    const double dec26 = double(utc(2023, 12, 26, 20, 48, 0)) + 0.5;
    EXPECT_DOUBLE_EQ(seconds(Mavo::TailV4(t).parseTime()), dec26);
    EXPECT_DOUBLE_EQ(seconds(Mavo::TailV5(t).parseTime()), dec26);
    // Read big-endian, the reversed bytes are 0x003C8B65, or 3967845 seconds, a time in February
    // 1970.
    std::reverse(t + 14, t + 18);
    EXPECT_NE(seconds(Mavo::TailV4(t).parseTime()), dec26);
    // Minor 6: everything one byte lower.
    std::fill(t, t + 64, 0);
    std::copy(be, be + 4, t + 13);
    storeLE32(t + 17, 500000);
    EXPECT_DOUBLE_EQ(seconds(Mavo::TailV6(t).parseTime()), dec26);

    // Through the datagram: each minor finds its tail.
    for (std::uint8_t minor = 3; minor <= 7; ++minor) {
        // Minor 3 accepts only its fixed block count, minor 7 gets one block so that its tail lies
        // inside the datagram, and only minor 6 carries second-echo records.
        const Shape s = minor == 3 ? Shape{3, 16, 15, 4} : minor == 7 ? Shape{7, 32, 1, 8} : Shape{minor, 32, 8, 8, minor == 6 ? 2u : 0u};
        const auto d = mavo_test::make(s, 6);
        Time got{};
        ASSERT_EQ(MavoModel::checkedTime(d.data(), std::uint32_t(d.size()), got), 0);
        EXPECT_DOUBLE_EQ(seconds(got), double(utc(2024, 3, 1, 12, 30, 15)) + 0.25) << int(minor);
        EXPECT_EQ(Mavo::frameId(d.data()), 9);
        EXPECT_EQ(Mavo::sequence(d.data()), minor == 3 ? 0u : 77u);
    }
    // The counter wraps, so 0 follows 0xFFFFFFFF without a gap, and a repeated number is no gap
    // either. A skipped number and a step backwards both count as one.
    EXPECT_FALSE(Mavo::sequenceGap(0xFFFFFFFFu, 0));
    EXPECT_FALSE(Mavo::sequenceGap(5, 5));
    EXPECT_TRUE(Mavo::sequenceGap(5, 7));
    EXPECT_TRUE(Mavo::sequenceGap(5, 4));
}

TEST(MavoDecoder, TableDecodersMatchTheDoublePrecisionOracle)
{
    // Corrections of minor 2 and 4 get grids through withGrids; 0 and 3 run the models without
    // them.
    struct Run {
        Shape shape;
        int correctionsMinor;
    };
    const Run runs[] = {
        {{3, 16, 15, 4}, 0}, {{3, 12, 15, 4}, 0}, {{4, 32, 8, 8}, 0}, {{4, 30, 4, 4}, 0},
        {{5, 32, 8, 8}, 0},  {{5, 32, 8, 8}, 2},  {{5, 32, 8, 8}, 4}, {{5, 10, 2, 4}, 3},
        {{6, 32, 8, 8, 2}, 0}, {{6, 32, 8, 8, 2}, 2}, {{6, 32, 8, 8, 2}, 4}, {{7, 32, 1, 8}, 4},
        {{7, 60, 3, 2}, 2},
    };
    Worst worst;
    for (const Run& run : runs)
        for (int selection = 0; selection <= 2; ++selection)
            for (std::uint32_t seed = 0; seed < 4; ++seed) {
                // Built anew for each pass, so grids and the disabled channel of one run cannot
                // reach the next.
                MavoCalibration c;
                c.corrections = testCorrections();
                if (run.correctionsMinor == 2 || run.correctionsMinor == 4)
                    withGrids(c.corrections, run.correctionsMinor);
                else
                    c.corrections.minorVersion = std::uint8_t(run.correctionsMinor);
                c.corrections.enabled[5] = false;  // one disabled channel
                MavoStatus status;
                status.displayedEcho = std::uint8_t(selection);
                // Minors are below 31, so each pair of seed and minor gives its own number.
                const auto d = mavo_test::make(run.shape, seed * 31 + run.shape.minor);
                ASSERT_EQ(Mavo::check(d.data(), std::uint32_t(d.size())), 0);
                const std::string what = "minor " + std::to_string(run.shape.minor) + " C " +
                                         std::to_string(run.shape.channels) + " corrections 3." +
                                         std::to_string(run.correctionsMinor) + " selection " +
                                         std::to_string(selection);
                compare(decodeAll(c, status, d), oracle(c.corrections, run.shape, d, selection), worst, what.c_str());
            }
    std::printf("worst angle %.3g deg, worst position %.3g of the distance\n", worst.angle, worst.rel);
}

// The closed-form model sets the corrected azimuth from its own terms, so a
// firing-time shift formed before it never reaches a point: the minors that
// take the firing times (5 and 7, with corrections of minor 4 and others)
// give the same bits with them switched on, whatever they hold.
TEST(MavoDecoder, FiringTimesNeverMovePoints)
{
    const std::pair<Shape, int> runs[] = {
        {{5, 32, 8, 8}, 4}, {{5, 32, 8, 8}, 2}, {{7, 32, 1, 8}, 4}, {{7, 60, 3, 2}, 2}, {{6, 32, 8, 8, 2}, 4}};
    for (const auto& [shape, correctionsMinor] : runs) {
        MavoCalibration plain;
        plain.corrections = testCorrections();
        withGrids(plain.corrections, correctionsMinor);
        // Copied after the grids are in place, so the two calibrations differ in nothing but the
        // firing times.
        MavoCalibration shifted = plain;
        shifted.firetimes.enabled = true;
        for (std::size_t c = 0; c < shifted.firetimes.firetime.size(); ++c)
            shifted.firetimes.firetime[c] = std::int32_t(40000 + 977 * c);
        const auto d = mavo_test::make(shape, 5);
        MavoStatus s1, s2;
        const auto a = decodeAll(plain, s1, d), b = decodeAll(shifted, s2, d);
        ASSERT_EQ(a.size(), b.size());
        // Compares the eight floats by their bit patterns, so even 0.0 against -0.0 counts as a
        // difference. They fill words 1 to 8, between the time and the integer fields.
        const auto bits = [](const MavoPointInfo& p) {
            std::array<std::uint32_t, 13> w{p.time, 0, 0, 0, 0, 0, 0, 0, 0, p.intensity, p.confidence, p.channel,
                                            p.blockField};
            const float f[] = {p.azimuth, p.azimuthCalib, p.elevation, p.elevationCalib, p.distance, p.x, p.y, p.z};
            std::memcpy(&w[1], f, sizeof f);
            return w;
        };
        for (std::size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ(bits(a[k]), bits(b[k]))
                << "minor " << int(shape.minor) << " corrections 3." << correctionsMinor << " point " << k;
    }
}

TEST(MavoDecoder, EchoesDisabledChannelsAndZeroDistances)
{
    MavoCalibration c;
    MavoStatus s;
    // Minor 5: block field 15 is echo 1, 16 echo 2; 0xC010 keeps 0x0010.
    Shape shape{5, 8, 2, 2};
    auto d = mavo_test::make(shape, 9);
    // Blocks start at byte 13, each with its two-byte field first.
    storeLE16(&d[13], 15);
    storeLE16(&d[13 + mavo_test::blockSize(shape)], 0xC010);
    s.displayedEcho = 2;
    auto points = decodeAll(c, s, d);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(points[std::size_t(i)].channel, 0) << i;
    for (int i = 8; i < 16; ++i) {
        // Finds the distance behind index i: with 4 units a group, i = 13 is group 1, unit 1.
        // Units whose generated distance is 0 are passed over.
        if (loadLE16(&d[13 + mavo_test::blockSize(shape) + 2 + (i - 8) / 4 * mavo_test::groupSize(shape) + 5 + 3 * ((i - 8) % 4)])) {
            EXPECT_EQ(points[std::size_t(i)].blockField, 0x0010) << i;
        }
    }
    // Minor 6: selection 1 zeroes the second echoes, 2 the first.
    const Shape v6{6, 8, 1, 2, 1};
    d = mavo_test::make(v6, 10);
    s.displayedEcho = 1;
    points = decodeAll(c, s, d);
    // Two groups of 4 units and 1 record each: indices 4 and 9 are the second echoes, the other
    // eight the first.
    ASSERT_EQ(points.size(), 10u);
    EXPECT_EQ(points[4].channel, 0);
    EXPECT_EQ(points[9].channel, 0);
    EXPECT_NE(points[0].channel, 0);
    s.displayedEcho = 2;
    points = decodeAll(c, s, d);
    EXPECT_EQ(points[0].channel, 0);
    EXPECT_NE(points[4].channel, 0);
    // A zero distance keeps the fields and the raw angles, at the origin.
    auto v4 = mavo_test::make(Shape{4, 8, 1, 2}, 11);
    storeLE16(&v4[13 + 2 + 4], 0);  // group 0, unit 0
    s.displayedEcho = 0;
    c.corrections.enabled[2] = false;  // channel id 2
    points = decodeAll(c, s, v4);
    EXPECT_EQ(points[0].channel, 1);
    EXPECT_EQ(points[0].distance, 0.0f);
    EXPECT_EQ(points[0].x, 0.0f);
    EXPECT_EQ(points[0].azimuthCalib, points[0].azimuth);
    EXPECT_EQ(points[0].elevationCalib, points[0].elevation);
    // The tail's microseconds reach the point even when it has no distance.
    EXPECT_EQ(points[0].time, 250000u);
    EXPECT_EQ(points[1].channel, 0);  // disabled, index kept
    EXPECT_EQ(points[2].channel, 3);
    // Decoding twice gives the same points.
    const auto again = decodeAll(c, s, v4);
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(std::memcmp(&again[i], &points[i], sizeof(MavoPointInfo)), 0);
}

TEST(MavoDecoder, MonitorAndStatusAndMirrorReport)
{
    MavoCalibration c;
    MavoStatus s;
    const auto v3 = mavo_test::make(Shape{3, 16, 15, 4}, 12);
    MavoModel::readStatus(s, v3.data(), std::uint32_t(v3.size()));
    EXPECT_EQ(s.channelCount, 16);
    EXPECT_EQ(s.returnMode, 0x37);
    decodeAll(c, s, v3);
    EXPECT_EQ(s.monitor[5].value, 3300);
    EXPECT_EQ(s.monitor[5].valid, 1);

    auto v6 = mavo_test::make(Shape{6, 300, 1, 150}, 13);
    // Byte 9 of a minor 6 header is the return mode: 57 is counted as two echoes and 56 as one.
    // The 300 channels above also need the two-byte count of this minor.
    v6[9] = 57;
    MavoModel::readStatus(s, v6.data(), std::uint32_t(v6.size()));
    EXPECT_EQ(s.channelCount, 300);
    EXPECT_EQ(s.echoCount, 2);
    v6[9] = 56;
    MavoModel::readStatus(s, v6.data(), std::uint32_t(v6.size()));
    EXPECT_EQ(s.echoCount, 1);

    // Mirror 2 is quiet, mirror 4 is reported and decoded anyway.
    auto v5 = mavo_test::make(Shape{5, 8, 1, 2}, 14);
    const std::size_t tail = mavo_test::tailAt(Shape{5, 8, 1, 2});
    v5[tail + 3] = 0x2A;
    // Only one capture of stdout can be open at a time, so each decode is paired with its own
    // read. A failed expectation inside decodeAll would be captured as well and show up as
    // unexpected text.
    testing::internal::CaptureStdout();
    decodeAll(c, s, v5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    v5[tail + 3] = 0x4A;
    testing::internal::CaptureStdout();
    decodeAll(c, s, v5);
    // The mirror number is written as the raw character of value 4, not as the digit.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Mavo parsePointV5(): something wrong with the mirror index. mirror_id =\x04\n"));

    MavoPointInfo p;
    p.azimuthCalib = -90;
    p.intensity = 128;
    // An azimuth of -90 counts as 270 degrees, and 270 / 360 = 0.75. The intensity is scaled by
    // 256: 128 / 256 = 0.5.
    EXPECT_FLOAT_EQ(p.GetColor(3), 0.75f);
    EXPECT_FLOAT_EQ(p.GetColor(12), 0.5f);
}

TEST(MavoCorrectionsGrids, InterpolationEdgesAndBounds)
{
    MavoCorrections k;
    k.azimuthStep = 2, k.elevationStep = 4;  // sa = 1, se = 2: 121 x 13
    k.adjustCount = 121 * 13;
    storeLE16(k.header.bytes.data() + 8, 10);
    ASSERT_LE(k.adjustCount, MavoCorrections::kAdjust);
    // Every node holds its column number, so a lookup returns the column position divided by 10,
    // whatever the row.
    for (int i = 0; i < k.adjustCount; ++i)
        k.azimuthAdjust[std::size_t(i)] = std::int16_t(i % 121);
    // Cell 0 with weight 1.2 just beyond the edge.
    const double w = (1.0 * 1 - (-60.2) - 60) / 1;
    // The weight of 1.2 on column 0 leaves -0.2 for column 1, so the result is extrapolated to
    // -0.02.
    EXPECT_NEAR(k.geAziAdjustV2(-60.2f, 0.0f), (0 * w + 1 * (1 - w)) / 10, 1e-5);
    // Exactly one step beyond the edge is the first position that gives 0.
    EXPECT_EQ(k.geAziAdjustV2(-61.0f, 0.0f), 0.0f);
    EXPECT_EQ(k.geAziAdjustV2(60.0f, 0.0f), 0.0f);  // the last column
    EXPECT_EQ(k.geAziAdjustV2(0.0f, 12.5f), 0.0f);  // the last row
    EXPECT_NEAR(k.geAziAdjustV2(0.5f, 0.0f), 60.5 / 10, 1e-4);
    // Grids beyond the stored values (a smaller file) give 0.
    k.adjustCount = 100;
    // The old values are still in the array; only the count has shrunk. The cell's highest index
    // is 7 * 121 + 61 = 908, past the 100 stored.
    EXPECT_EQ(k.geAziAdjustV2(0.5f, 0.0f), 0.0f);
    // Version 3.4 grids: a mirror beyond the file's grids gives 0.
    k.azimuthStep = 10, k.elevationStep = 8;
    k.adjustCount = 2 * 121 * 5;
    storeLE16(k.headerV4.bytes.data() + 10, 1);
    // The first grid holds 1 throughout and the second 2, so the result names the grid that was
    // read.
    for (int i = 0; i < k.adjustCount; ++i)
        k.elevationAdjust[std::size_t(i)] = std::int16_t(1 + i / 605);
    EXPECT_NEAR(k.geEleAdjustV4(0.5f, 0.0f, 1), 2.0, 1e-5);
    // Mirror 2 would start at 2 * 605 = 1210, exactly the stored count, so already its first value
    // is outside.
    EXPECT_EQ(k.geEleAdjustV4(0.5f, 0.0f, 2), 0.0f);
    EXPECT_EQ(k.geEleAdjustV4(0.5f, 0.0f, 15), 0.0f);
    // A step or divisor of 0 gives no adjustment instead of a division by zero.
    k.azimuthStep = 0;
    EXPECT_EQ(k.geEleAdjustV4(0.5f, 0.0f, 0), 0.0f);
}

TEST(MavoRecords, DefaultsAndFiretimes)
{
    const MavoCorrections k;
    // Starts at 1 because channel ids do.
    for (int id = 1; id < MavoCorrections::kTable; ++id)
        ASSERT_TRUE(k.enabled[std::size_t(id)]);
    const MavoFiretimes f;
    EXPECT_EQ(f.firetime[0], 2528);
    EXPECT_EQ(f.firetime[16], 4728);
    EXPECT_EQ(f.firetime[47], 9328);
    EXPECT_EQ(f.firetime[63], 11528);
    // The default times repeat every 64 channels, so 64 matches 0 and 255 matches 63. They cover
    // 256 channels; the entry after them is 0.
    EXPECT_EQ(f.firetime[64], 2528);
    EXPECT_EQ(f.firetime[255], 11528);
    EXPECT_EQ(f.firetime[256], 0);
    EXPECT_FALSE(f.enabled);
    // The constructor from three tables keeps them and the defaults otherwise.
    std::array<float, 512> el{}, az{};
    std::array<bool, 512> on{};
    el[3] = 4.5f, az[4] = -1.0f, on[7] = true;
    const MavoCorrections made(el, az, on);
    EXPECT_EQ(made.elevation[3], 4.5f);
    EXPECT_EQ(made.azimuth[4], -1.0f);
    EXPECT_TRUE(made.enabled[7]);
    // The given table replaces the default of all channels enabled, so an id it leaves false stays
    // off.
    EXPECT_FALSE(made.enabled[6]);
    EXPECT_EQ(made.minorVersion, 0);
}
