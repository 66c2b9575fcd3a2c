// The fast decoders against the reference they replaced: every point of
// generated captures of every minor, under corrections of every version,
// tilted mirrors, grids that adjust and grids that cannot, and each echo
// choice, must come out with the same points (the same bits but where a
// faster form of the closed form's arithmetic is allowed a stated bound).
#include "mavo_generated.h"
#include "mavo_packets.h"
#include "mavo_reference_decoder.h"

#include <capture/capture.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;
namespace capture = nimbulo::capture;

namespace {

std::vector<MavoPacketUnion> packetsOf(const std::string& path)
{
    std::vector<MavoPacketUnion> packets;
    PcapLoader reader;
    EXPECT_EQ(reader.load(path), 0);
    reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
        if (Mavo::check(data, n) == 0)
            packets.emplace_back(data, n);
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return packets;
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Whether b is within ulps single-precision steps of a, plus an absolute slack.
bool near(float a, float b, int ulps, float slack)
{
    if (bits(a) == bits(b))
        return true;
    const float step = std::nextafter(std::fabs(a), std::numeric_limits<float>::infinity()) - std::fabs(a);
    return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= float(ulps) * step + slack;
}

// Field by field (the record has padding). Every field of the packet
// itself (raw angles, distance) keeps its bits, and so do the two-mirror
// coordinates; the two-mirror angles come from an arctangent within 1e-14
// radians where the reference's is within 2e-9, so they may round one
// single-precision step apart, no more. The
// closed form's grid adjustment multiplies by reciprocals of its steps and
// resolution: each such product is within a single-precision step of the
// quotient, so the adjustment moves by a few steps of itself; the test
// grids adjust by a few degrees, so the calibrated angles move by under
// 1e-5 degrees and the coordinates by under distance x 1e-5 degrees in
// radians (2e-7) besides their own rounding.
// Every field of two records, bit for bit.
bool sameFields(const MavoPointInfo& a, const MavoPointInfo& b)
{
    const float fa[] = {a.azimuth, a.azimuthCalib, a.elevation, a.elevationCalib, a.distance, a.x, a.y, a.z};
    const float fb[] = {b.azimuth, b.azimuthCalib, b.elevation, b.elevationCalib, b.distance, b.x, b.y, b.z};
    for (std::size_t i = 0; i < std::size(fa); ++i)
        if (bits(fa[i]) != bits(fb[i]))
            return false;
    return a.time == b.time && a.intensity == b.intensity && a.confidence == b.confidence &&
           a.channel == b.channel && a.selected == b.selected && a.selected2 == b.selected2 &&
           a.blockField == b.blockField;
}

bool same(const MavoPointInfo& a, const MavoPointInfo& b, bool closedForm = false)
{
    const float fa[] = {a.azimuth, a.elevation, a.distance};
    const float fb[] = {b.azimuth, b.elevation, b.distance};
    for (std::size_t i = 0; i < 3; ++i)
        if (bits(fa[i]) != bits(fb[i]))
            return false;
    const float angles = closedForm ? 1e-5f : 0.0f, coordinates = closedForm ? 2e-7f * b.distance : 0.0f;
    const int ulps = closedForm ? 2 : 0, angleUlps = closedForm ? 2 : 1;
    if (!near(b.azimuthCalib, a.azimuthCalib, angleUlps, angles) ||
        !near(b.elevationCalib, a.elevationCalib, angleUlps, angles) || !near(b.x, a.x, ulps, coordinates) ||
        !near(b.y, a.y, ulps, coordinates) || !near(b.z, a.z, ulps, coordinates))
        return false;
    return a.time == b.time && a.intensity == b.intensity && a.confidence == b.confidence &&
           a.channel == b.channel && a.selected == b.selected && a.selected2 == b.selected2 &&
           a.blockField == b.blockField;
}

// The in-place form over a row of garbage (every byte 0xA5, so any field
// left unwritten reads as a NaN or a stray channel): the records written,
// checked to come in one pass of runs that cover [0, n) once, in order.
void mavoInPlace(MavoCalibration& c, MavoStatus& s, const std::uint8_t* data, std::uint32_t length,
                 std::size_t rowSize, std::vector<MavoPointInfo>& row)
{
    row.resize(rowSize);
    std::memset(static_cast<void*>(row.data()), 0xA5, rowSize * sizeof(MavoPointInfo));
    unsigned next = 0;
    const unsigned n = MavoModel::decodeInPlace(c, s, data, length, 0, row.data(), [&](unsigned first, unsigned count) {
        EXPECT_EQ(first, next);
        EXPECT_GT(count, 0u);
        next = first + count;
    });
    EXPECT_EQ(next, n);
    EXPECT_LE(n, rowSize);
    row.resize(std::min<std::size_t>(n, rowSize));
}
std::vector<MavoPointInfo> mavoInPlace(MavoCalibration& c, MavoStatus& s, const std::uint8_t* data,
                                       std::uint32_t length, std::size_t rowSize)
{
    std::vector<MavoPointInfo> row;
    mavoInPlace(c, s, data, length, rowSize, row);
    return row;
}

// The lane forms this CPU runs: SSE2 always, AVX2 where it has it.
using MavoFineLanes = void (*)(const Mavo::FineSinCos&, const double*, double*, double*);
using MavoAtanLanes = void (*)(const double*, const double*, double*);
template <class F>
std::vector<std::pair<std::string, F>> mavoLaneWidths(F sse2, F avx2)
{
    std::vector<std::pair<std::string, F>> widths = {{"SSE2", sse2}};
    if (zelto::simd::processorHasAvx2())
        widths.emplace_back("AVX2", avx2);
    return widths;
}

// The lane widths to decode with: AVX2 (where the CPU has it), then SSE2.
std::vector<bool> mavoWidthChoices()
{
    if (zelto::simd::processorHasAvx2())
        return {true, false};
    return {false};
}

struct Calibrations {
    std::vector<std::pair<std::string, std::unique_ptr<MavoCorrections>>> list;
    void add(std::string name, const MavoCorrections& k)
    {
        list.emplace_back(std::move(name), std::make_unique<MavoCorrections>(k));
        list.back().second->onLoadCorrections();
    }
};

void fillGrids(MavoCorrections& k, std::uint16_t values)
{
    k.adjustCount = values;
    for (int i = 0; i < MavoCorrections::kAdjust; ++i) {
        k.azimuthAdjust[std::size_t(i)] = std::int16_t((i * 37) % 401 - 200);
        k.elevationAdjust[std::size_t(i)] = std::int16_t((i * 53) % 301 - 150);
    }
}

}  // namespace

TEST(MavoReference, TheFastDecodersGiveTheReferencePointsForEveryMinorCalibrationAndEcho)
{
    QTemporaryDir dir;
    Calibrations cals;
    cals.add("built-in", MavoCorrections{});
    // The generator's corrections of every version.
    for (int version = 1; version <= 4; ++version) {
        std::string message;
        const auto bytes = mavo_test::generatedDat(dir.path().toStdString(), version, message);
        ASSERT_FALSE(bytes.empty()) << message;
        MavoCorrections k;
        std::string error;
        ASSERT_TRUE(Mavo::readDat(bytes.data(), bytes.size(), k, error)) << error;
        cals.add("dat 3." + std::to_string(version), k);
    }
    // Tilted mirrors with version 3.2 grids that adjust every point.
    MavoCorrections v2;
    v2.elevation[0] = 1.5f, v2.elevation[1] = -2.25f, v2.elevation[2] = 0.75f;
    for (int c = 0; c < 64; ++c)
        v2.azimuth[std::size_t(c) + 3] = 0.05f * float(c % 7) - 0.1f;
    v2.minorVersion = 2, v2.azimuthStep = 4, v2.elevationStep = 2;
    storeLE16(v2.header.bytes.data() + 8, 100);
    fillGrids(v2, 1586);
    cals.add("3.2 grids", v2);
    // The same with coarse steps (the grid reads fewer values than stored),
    // with too few values stored, and without a divisor.
    MavoCorrections coarse = v2;
    coarse.azimuthStep = 8, coarse.elevationStep = 4, coarse.adjustCount = 418;
    cals.add("3.2 coarse", coarse);
    MavoCorrections shortGrid = v2;
    shortGrid.adjustCount = 700;
    cals.add("3.2 short", shortGrid);
    MavoCorrections noDivisor = v2;
    storeLE16(noDivisor.header.bytes.data() + 8, 0);
    cals.add("3.2 no divisor", noDivisor);
    // Version 3.4: four mirror grids, per-mirror gamma and offsets.
    MavoCorrections v4 = v2;
    v4.minorVersion = 4, v4.azimuthStep = 10, v4.elevationStep = 8;
    storeLE16(v4.headerV4.bytes.data() + 10, 256);
    fillGrids(v4, 2420);
    for (int m = 0; m < MavoCorrections::kPacketMirrors; ++m) {
        v4.gamma[std::size_t(m)] = 0.2f * float(m % 4) - 0.3f;
        v4.mirrorAzimuthOffset[std::size_t(m)] = 0.01f * float(m);
        v4.mirrorElevationOffset[std::size_t(m)] = -0.02f * float(m);
    }
    cals.add("3.4 grids", v4);
    MavoCorrections stepless = v4;
    stepless.elevationStep = 0;
    cals.add("3.4 no step", stepless);

    const std::vector<capture::CaptureOptions> shapes = {
        {{"minor", "3"}}, {{"minor", "4"}}, {{"minor", "5"}}, {{"minor", "6"}},
        {{"minor", "6"}, {"records", "4"}, {"blocks", "4"}}, {{"minor", "7"}}, {{"minor", "5"}, {"channels", "48"}, {"groups", "4"}},
    };
    long compared = 0, measured = 0, narrowed = 0;
    for (const auto& shape : shapes) {
        capture::CaptureOptions options = shape;
        options["frames"] = "2";
        options["packets"] = "8";  // each frame's whole sweep, at fewer angles
        const std::string path = dir.filePath("m.pcap").toStdString();
        std::string message;
        ASSERT_TRUE(capture::writeCapture("Mavo", path, options, &message)) << message;
        const auto packets = packetsOf(path);
        ASSERT_FALSE(packets.empty());
        std::vector<MavoPointInfo> fast, reference, inPlace, narrow;
        for (const auto& [name, k] : cals.list) {
            // The decoders only read the calibration: one copy serves every packet.
            auto c = std::make_unique<MavoCalibration>();
            c->corrections = *k;
            for (std::uint8_t echo : {0, 1, 2}) {
                SCOPED_TRACE("minor " + std::to_string(packets.front().data[3]) + ", " + name + ", echo " +
                             std::to_string(echo));
                MavoStatus s1, s2;
                s1.displayedEcho = s2.displayedEcho = echo;
                for (const auto& p : packets) {
                    // One frame sweeps every angle; the other echo choices keep to the first.
                    if (echo != 0 && Mavo::frameId(p.data) != Mavo::frameId(packets.front().data))
                        break;
                    reference.clear();
                    MavoReference::decode(*k, s2, p.data, 0,
                                          [&](int, int, const MavoPointInfo& q) { reference.push_back(q); });
                    // The lanes the CPU runs (AVX2 where it has them), in both call forms.
                    fast.clear();
                    MavoModel::decode(*c, s1, p.data, p.length, 0,
                                      [&](int, int, const MavoPointInfo& q) { fast.push_back(q); });
                    ASSERT_EQ(fast.size(), reference.size());
                    MavoStatus s3;
                    s3.displayedEcho = echo;
                    mavoInPlace(*c, s3, p.data, p.length, MavoModel::pointsIn(p.data, p.length), inPlace);
                    ASSERT_EQ(inPlace.size(), reference.size());
                    for (std::size_t i = 0; i < fast.size(); ++i) {
                        ASSERT_TRUE(same(fast[i], reference[i], p.data[3] >= Mavo::kMinor5)) << "point " << i << ": " << fast[i].azimuthCalib
                                                                 << " against " << reference[i].azimuthCalib;
                        ASSERT_TRUE(same(inPlace[i], reference[i], p.data[3] >= Mavo::kMinor5)) << "in place, point " << i;
                        // What the point rings keep of it gives it back whole
                        // at its vertex's place.
                        const MavoPointInfo& q = inPlace[i];
                        ASSERT_TRUE(sameFields(MavoStoredPoint::of(q).point(q.x, q.y, q.z), q)) << "stored, point " << i;
                        ++compared;
                        measured += fast[i].distance != 0;
                    }
                    // The SSE2 form forced beside AVX2 gives the same bits, every byte of each record.
                    if (Mavo::wideLanes()) {
                        {
                            const zelto::simd::NarrowOnly sse2;
                            MavoStatus s4;
                            s4.displayedEcho = echo;
                            mavoInPlace(*c, s4, p.data, p.length, MavoModel::pointsIn(p.data, p.length), narrow);
                        }
                        ASSERT_EQ(narrow.size(), inPlace.size());
                        ASSERT_EQ(std::memcmp(static_cast<const void*>(narrow.data()), static_cast<const void*>(inPlace.data()),
                                              inPlace.size() * sizeof(MavoPointInfo)), 0) << "SSE2 against AVX2";
                        ++narrowed;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 100000);
    if (zelto::simd::processorHasAvx2()) {
        EXPECT_GT(narrowed, 1000);
    }
    EXPECT_GT(measured, compared / 4) << "most slots carry a return";
}

TEST(MavoReference, TheFineSineTableIndexesAsBeforeAtEveryTurnAndBeyond)
{
    const Mavo::FineSinCos& fine = Mavo::FineSinCos::instance();
    std::vector<double> angles = {0.0, -0.0, 1e-300, -1e-300, 359.999999, 360.0, -360.0, 720.0, -720.0,
                                  720.0 - 1e-9, -720.0 + 1e-9, 1080.0, -1080.0, 1e9, -1e9, 1e16, -1e16};
    for (int k = -50000; k <= 50000; ++k)
        angles.push_back(double(k) / 64.0 + 1e-4 * (k % 7));
    for (double step = -1500.0; step <= 1500.0; step += 0.37)
        angles.push_back(step);
    for (double a : angles) {
        double s1, c1, s2, c2;
        fine(a, s1, c1);
        MavoReference::fineSinCos(fine, a, s2, c2);
        ASSERT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0) << a;
        ASSERT_EQ(std::memcmp(&c1, &c2, sizeof c1), 0) << a;
    }
    // The four-lane lookup, each angle in every lane beside in-range and
    // out-of-range neighbours (one such lane sends all four the scalar way).
    angles.insert(angles.end(), {-360.0 + 1.0 / 128, -360.0 - 1.0 / 128, 720.0 - 1.0 / 128, -1.0 / 128, 1.0 / 128,
                                 std::nan(""), std::numeric_limits<double>::infinity(), 3e9, -3e9});
    const double neighbours[] = {12.5, -0.3, 1e12, 719.0};
    const std::size_t special = 17, appended = 9;
    for (const auto& [width, lookup] : mavoLaneWidths<MavoFineLanes>(Mavo::lanes::fineSinCos, Mavo::lanes256::fineSinCos)) {
        SCOPED_TRACE(width);
        for (std::size_t at = 0; at < angles.size(); at += at < special || at + appended >= angles.size() ? 1 : 11) {
            const double a = angles[at];
            for (double n : neighbours)
                for (unsigned lane = 0; lane < Mavo::lanes::kWidth; ++lane) {
                    double v[Mavo::lanes::kWidth] = {n, n, n, n};
                    v[lane] = a;
                    double sl[Mavo::lanes::kWidth], cl[Mavo::lanes::kWidth];
                    lookup(fine, v, sl, cl);
                    for (unsigned l = 0; l < Mavo::lanes::kWidth; ++l) {
                        double s1, c1;
                        MavoReference::fineSinCos(fine, v[l], s1, c1);
                        ASSERT_EQ(std::memcmp(&s1, &sl[l], sizeof s1), 0) << v[l] << " in lane " << l;
                        ASSERT_EQ(std::memcmp(&c1, &cl[l], sizeof c1), 0) << v[l] << " in lane " << l;
                    }
                }
        }
    }
}

// The four-lane arctangent against std::atan2 in long double: every
// octant and every sector edge of the reduction (tan k pi / 16), both signs
// of each coordinate and of zero, tiny and huge ratios, and the lanes that
// give 0 (both zero, or not finite) beside usable ones.
TEST(MavoReference, TheLaneArctangentIsWithinADoubleRoundingOfAtan2InEveryOctantAndSector)
{
    std::vector<std::pair<double, double>> pairs;  // (y, x)
    const double edges[] = {0.0, 0.198912367379658, 0.41421356237309503, 0.6681786379192989, 1.0};
    for (double e : edges)
        for (double nudge : {-1e-15, 0.0, 1e-15})
            for (double scale : {1e-30, 1.0, 3e5})
                pairs.emplace_back(scale * std::max(0.0, e + nudge), scale);
    for (int k = 0; k <= 4000; ++k) {
        const double t = std::tan(double(k) / 4000.0 * std::atan(1.0));
        pairs.emplace_back(t * 7.25, 7.25);
    }
    pairs.emplace_back(1e-300, 1.0), pairs.emplace_back(1.0, 1e-300), pairs.emplace_back(5e-324, 5e-324);
    std::vector<std::pair<double, double>> all;
    for (const auto& [a, b] : pairs)
        for (int sy : {1, -1})
            for (int sx : {1, -1}) {
                all.emplace_back(sy * a, sx * b);  // below the diagonal
                all.emplace_back(sy * b, sx * a);  // and above it
            }
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const auto& [width, atan2] : mavoLaneWidths<MavoAtanLanes>(Mavo::lanes::atan2Degrees, Mavo::lanes256::atan2Degrees)) {
        SCOPED_TRACE(width);
        double worst = 0;
        for (std::size_t at = 0; at + Mavo::lanes::kWidth <= all.size(); at += Mavo::lanes::kWidth) {
            double ys[Mavo::lanes::kWidth], xs[Mavo::lanes::kWidth], got[Mavo::lanes::kWidth];
            for (unsigned l = 0; l < Mavo::lanes::kWidth; ++l)
                ys[l] = all[at + l].first, xs[l] = all[at + l].second;
            atan2(ys, xs, got);
            for (unsigned l = 0; l < Mavo::lanes::kWidth; ++l) {
                const double y = ys[l], x = xs[l];
                // A zero y counts as +0 (+180 rather than -180 left of the origin), as in the one-point form.
                const long double want =
                    std::atan2((long double)(y == 0 ? 0.0 : y), (long double)x) * 180.0L / 3.141592653589793238462643L;
                const double error = double(std::fabs((long double)got[l] - want));
                ASSERT_LE(error, 1e-12 + 4e-16 * std::fabs(double(want))) << "atan2(" << y << ", " << x << ")";
                worst = std::max(worst, error);
            }
        }
        EXPECT_LT(worst, 1e-12);
        // Both zero (either sign) and non-finite lanes give 0 whatever their neighbours.
        const double zy[] = {0.0, -0.0, inf, nan}, zx[] = {-0.0, 0.0, 1.0, 2.0};
        double z[Mavo::lanes::kWidth];
        atan2(zy, zx, z);
        for (double v : z)
            EXPECT_EQ(v, 0.0);
        const double uy[] = {1.0, -1.0, 3.0, 0.0}, ux[] = {inf, 0.0, -3.0, -2.0};
        double u[Mavo::lanes::kWidth];
        atan2(uy, ux, u);
        EXPECT_EQ(u[0], 0.0);
        EXPECT_NEAR(u[1], -90.0, 1e-12);
        EXPECT_NEAR(u[2], 135.0, 1e-12);
        EXPECT_NEAR(u[3], 180.0, 1e-12);
    }
}

// A second echo of a channel its group measured takes that unit's angles
// with its own distance: random minor-6 datagrams whose records name
// channels of their own group and of others, after units with and without
// a distance and disabled channels, for each echo choice and lane width.
TEST(MavoReference, SecondEchoesOfAMeasuredChannelGiveTheReferencePoints)
{
    MavoCorrections k;
    k.elevation[0] = 1.5f, k.elevation[1] = -2.25f, k.elevation[2] = 0.75f;
    for (int c = 0; c < 64; ++c)
        k.enabled[std::size_t(c) + 1] = c % 7 != 3;
    k.onLoadCorrections();
    auto calibration = std::make_unique<MavoCalibration>();
    calibration->corrections = k;
    const mavo_test::Shape shapes[] = {{6, 32, 4, 8, 4}, {6, 16, 2, 4, 20}, {6, 8, 6, 1, 40}};
    long taken = 0;
    for (const auto& shape : shapes)
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            const auto d = mavo_test::make(shape, seed);
            ASSERT_EQ(Mavo::check(d.data(), std::uint32_t(d.size())), 0);
            for (std::uint8_t echo : {0, 1, 2}) {
                MavoStatus s1, s2;
                s1.displayedEcho = s2.displayedEcho = echo;
                std::vector<MavoPointInfo> reference;
                MavoReference::decode(k, s2, d.data(), 0, [&](int, int, const MavoPointInfo& q) { reference.push_back(q); });
                for (const bool avx2 : mavoWidthChoices()) {
                    SCOPED_TRACE(std::string(avx2 ? "AVX2" : "SSE2") + ", seed " + std::to_string(seed) + ", echo " +
                                 std::to_string(echo));
                    const zelto::simd::NarrowOnly form(!avx2);
                    const auto inPlace = mavoInPlace(*calibration, s1, d.data(), std::uint32_t(d.size()), reference.size());
                    ASSERT_EQ(inPlace.size(), reference.size());
                    for (std::size_t i = 0; i < inPlace.size(); ++i)
                        ASSERT_TRUE(same(inPlace[i], reference[i], true)) << "point " << i;
                }
                // The records whose unit of the same channel and group has a distance.
                const Mavo::Layout l = Mavo::layoutOf(d.data());
                for (unsigned b = 0; b < l.blocks && echo == 0; ++b)
                    for (unsigned g = 0; g < l.groups; ++g) {
                        const std::uint8_t* group = d.data() + l.blocksAt + b * l.blockSize + 2 + g * l.groupSize;
                        const unsigned perGroup = l.unitsPerGroup();
                        for (unsigned j = 0; j < l.echoRecords; ++j) {
                            const unsigned u = unsigned(group[6 + 3 * perGroup + 4 * j]) - g * perGroup;
                            taken += u < perGroup && loadLE16(group + 6 + 3 * u) != 0 && k.enabled[g * perGroup + u + 1];
                        }
                    }
            }
        }
    EXPECT_GT(taken, 100) << "records that take their unit's angles";
}

// Datagrams of more points than a packet record's row holds (the check
// refuses them, a caller might not ask it): the fast decoders work them out
// in several batches, and every point still comes out in order, at its
// running index, with the reference bits.
TEST(MavoReference, DatagramsOfMorePointsThanOneBatchKeepTheirOrderAndValues)
{
    MavoCorrections k;
    k.elevation[0] = 1.5f, k.elevation[1] = -2.25f, k.elevation[2] = 0.75f;
    k.minorVersion = 2, k.azimuthStep = 4, k.elevationStep = 2;
    storeLE16(k.header.bytes.data() + 8, 100);
    fillGrids(k, 1586);
    for (int c = 0; c < 256; ++c)
        k.enabled[std::size_t(c) + 1] = c % 11 != 5;
    k.onLoadCorrections();
    auto calibration = std::make_unique<MavoCalibration>();
    calibration->corrections = k;
    const mavo_test::Shape shapes[] = {{4, 100, 5, 4, 0}, {5, 200, 3, 8, 0}, {6, 100, 2, 4, 60}, {7, 300, 2, 1, 0}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE("minor " + std::to_string(shape.minor));
        const auto d = mavo_test::make(shape, 11);
        ASSERT_GT(Mavo::layoutOf(d.data()).points(), Mavo::kMaxPointsPerPacket);
        MavoStatus s1, s2;
        std::vector<MavoPointInfo> fast, reference;
        std::vector<int> indexes;
        MavoModel::decode(*calibration, s1, d.data(), std::uint32_t(d.size()), 7, [&](int row, int i, const MavoPointInfo& q) {
            EXPECT_EQ(row, 7);
            indexes.push_back(i);
            fast.push_back(q);
        });
        MavoReference::decode(k, s2, d.data(), 7, [&](int, int, const MavoPointInfo& q) { reference.push_back(q); });
        ASSERT_EQ(fast.size(), Mavo::layoutOf(d.data()).points());
        ASSERT_EQ(fast.size(), reference.size());
        // In place, such a datagram fills a row of the most points an
        // accepted one carries and writes nothing beyond it.
        MavoStatus s3;
        const auto inPlace =
            mavoInPlace(*calibration, s3, d.data(), std::uint32_t(d.size()), Mavo::kMaxPointsPerPacket);
        ASSERT_EQ(inPlace.size(), Mavo::kMaxPointsPerPacket);
        for (std::size_t i = 0; i < inPlace.size(); ++i)
            ASSERT_TRUE(same(inPlace[i], reference[i], shape.minor >= Mavo::kMinor5)) << "in place, point " << i;
        long measured = 0;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(indexes[i], int(i));
            ASSERT_TRUE(same(fast[i], reference[i], shape.minor >= Mavo::kMinor5)) << "point " << i;
            measured += fast[i].distance != 0;
        }
        EXPECT_GT(measured, long(fast.size()) / 2);
    }
}
