// The angle tables against the trigonometric functions they replace: the
// tables' sine and cosine, the optical-centre correction the spinning heads
// share, and the generation 3.1 decoder, each held to the formulas they
// were first written with.
#include "dask_packets.h"
#include "dask_records.h"
#include "dask_trig_reference.h"

#include <capture/capture.h>
#include <zelto/lirvan_dask.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace zelto;
using namespace zelto::test::dask;
namespace capture = nimbulo::capture;

namespace {

// One step of a float at v: what rounding alone may move a stored angle.
double ulp(float v)
{
    const float a = std::abs(v);
    return double(std::nextafter(a, std::numeric_limits<float>::infinity())) - a;
}

// Within a float's reach of the reference: lengths to a few parts in 10^7
// of the distance, angles to 1e-5 degree (a turn apart is no difference).
// The reference rounds its calibrated azimuth to a float, up to a turn
// beyond 360 degrees, before taking its sine: half a float step there
// (3e-5 degree) is its own error, allowed in the azimuth and in x and y.
void expectClose(const LirvanDaskPointInfo& p, const LirvanDaskPointInfo& q)
{
    EXPECT_EQ(p.channel, q.channel);
    EXPECT_EQ(p.timestamp, q.timestamp);
    EXPECT_EQ(p.intensity, q.intensity);
    EXPECT_EQ(p.confidence, q.confidence);
    EXPECT_EQ(p.azimuth, q.azimuth);
    const double turnRounding = ulp(720.0f) / 2;
    const double length = 4e-7 * std::max(1.0, double(q.distance));
    const double across = length + q.distance * turnRounding * kReferenceRad;
    EXPECT_NEAR(p.distance, q.distance, length);
    EXPECT_NEAR(p.x, q.x, across);
    EXPECT_NEAR(p.y, q.y, across);
    EXPECT_NEAR(p.z, q.z, length);
    EXPECT_NEAR(std::remainder(double(p.azimuthCalib) - q.azimuthCalib, 360.0), 0.0, 1e-5 + turnRounding);
    EXPECT_NEAR(p.elevation, q.elevation, 1e-5);
    EXPECT_NEAR(p.elevationCalib, q.elevationCalib, 1e-5);
}

} // namespace

TEST(AngleTable, SineAndCosineFollowTheTrigonometricFunctions)
{
    const AngleTable& table = AngleTable::instance();
    double worst = 0.0;
    // Every 1/25,600 degree's neighbourhood is the same to the tables: a
    // stride that is no multiple of a step walks every residual.
    for (double deg = -725.0; deg < 725.0; deg += 0.0137913) {
        double s, c;
        table.sinCos(deg, s, c);
        worst = std::max({worst, std::abs(s - std::sin(deg * kReferenceRad)), std::abs(c - std::cos(deg * kReferenceRad))});
    }
    EXPECT_LT(worst, 1e-7);
    for (const double edge : {-1e-300, 359.99999999999, 360.0, -360.0, 1e9, -1e9}) {
        double s, c;
        table.sinCos(edge, s, c);
        EXPECT_NEAR(s, std::sin(std::fmod(edge, 360.0) * kReferenceRad), 1e-6) << edge;
        EXPECT_NEAR(c, std::cos(std::fmod(edge, 360.0) * kReferenceRad), 1e-6) << edge;
    }
    // No calibration value reaches an index outside the tables.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        double s, c;
        table.sinCos(bad, s, c);
        EXPECT_EQ(s, 0.0);
        EXPECT_EQ(c, 1.0);
    }
}

TEST(OpticalCenterCorrection, FollowsTheTrigonometricFormula)
{
    // The centres of the LirvanEvro heads and of both LirvanDask
    // generations, and one above the axis.
    for (const std::array<double, 3> centre : {std::array<double, 3>{OpticalCenterCorrection::kOpticalRadius, 0, 0},
                                               std::array<double, 3>{-0.0072, 0.0298, 0.0},
                                               std::array<double, 3>{0.0072, 0.0354, 0.0},
                                               std::array<double, 3>{0.01, -0.02, 0.03}}) {
        OpticalCenterCorrection c;
        c.enabled = true;
        c.opticalCenter = centre;
        int cases = 0;
        // From close returns, where the turn is large, to the far range;
        // offsets either side of the back of the head; elevations past the
        // vertical too.
        for (const float distance : {0.004f, 0.02f, 0.1f, 0.3f, 1.0f, 7.5f, 42.0f, 199.9f, 262.0f})
            for (const float offset : {0.0f, 1.5f, -3.25f, 45.0f, 179.9f, -179.9f, 181.0f, 359.5f, -725.0f})
                for (const float el : {0.0f, -25.0f, 15.5f, 60.0f, -89.9f, 90.0f, 100.0f, -135.0f}) {
                    SCOPED_TRACE(::testing::Message() << distance << " m, " << offset << " deg, " << el << " deg");
                    float d = distance, e = el, rd = distance, re = el;
                    const float turn = c.OpticalCorrection(d, offset, e, "geometric_center");
                    const float reference = referenceCorrection(c, rd, offset, re);
                    EXPECT_NEAR(d, rd, 4e-7 * std::max(1.0f, rd));
                    EXPECT_NEAR(std::remainder(double(e) - re, 360.0), 0.0, 1e-5);
                    EXPECT_NEAR(turn, reference, 1e-5 + ulp(reference));
                    // The turn is the small angle, not a turn away from it.
                    EXPECT_LE(std::abs(turn), 180.0f);
                    ++cases;
                }
        EXPECT_EQ(cases, 9 * 9 * 8);
    }
    OpticalCenterCorrection off;
    float d = 10.0f, e = 5.0f;
    EXPECT_EQ(off.OpticalCorrection(d, 30.0f, e, "geometric_center"), 0.0f);
    EXPECT_EQ(d, 10.0f);
    EXPECT_EQ(e, 5.0f);
}

TEST(LirvanDaskDecoder, Generation31OnTheTablesFollowsTheTrigonometricFunctions)
{
    QTemporaryDir dir;
    for (const bool dual : {false, true}) {
        const std::string path = dir.filePath("dask31.pcap").toStdString();
        capture::CaptureOptions options{{"minor", "1"}, {"rotations", "1"}};
        if (dual)
            options["dual"] = "";
        std::string message;
        ASSERT_TRUE(capture::writeCapture("LirvanDask", path, options, &message)) << message;
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        std::vector<std::vector<std::uint8_t>> datagrams;
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            // A spread of the rotation keeps the reference's cost down.
            if (LirvanDaskModel::check(data, n) == 0 && datagrams.size() < 4000)
                datagrams.emplace_back(data, data + n);
            return 0;
        });
        while (reader.next() >= 0) {
        }
        ASSERT_GT(datagrams.size(), 100u);
        // Close returns first, where the turns are large and the full
        // formula runs, across the azimuth's wrap.
        DaskPacket close = layout(1, 128, 2, 0);
        close.azimuths = {35990, 10};
        if (dual)
            close.returnCount = 2;
        for (unsigned u = 0; u < 256; ++u)
            close.units.push_back({std::uint16_t(u % 3 == 0 ? 1 + u % 40 : 200 + 37 * u), std::uint8_t(u), std::uint8_t(u)});
        datagrams.insert(datagrams.begin(), close.bytes());

        for (const bool calibrated : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (dual ? "dual, " : "single, ")
                                              << (calibrated ? "calibration on" : "calibration off"));
            auto c = std::make_unique<LirvanDaskCalibration>();
            if (calibrated) {
                // Offsets that carry some channels past the back of the head.
                for (std::size_t k = 0; k < 128; ++k) {
                    c->corrections.azimuth[k] = float(k % 5) * 2.5f - 4.0f + (k % 17 == 0 ? 181.0f : 0.0f);
                    c->corrections.elevation[k] += float(k % 3) * 0.125f;
                    c->firetimes.firetime[0][k] = 0.75f * float(k % 32);
                }
                c->firetimes.enabled = true;
                c->distanceCorrection.enabled = true;
            }
            LirvanDaskStatus status;
            long points = 0;
            for (std::size_t k = 0; k < datagrams.size(); k += 3) {
                const std::vector<std::uint8_t>& p = datagrams[k];
                std::vector<LirvanDaskPointInfo> reference;
                referenceDecode31(*c, status, p.data(), 0,
                                  [&](int, int, const LirvanDaskPointInfo& q) { reference.push_back(q); });
                std::size_t seen = 0;
                parsePointsDask(c->corrections, c->firetimes, c->distanceCorrection, status, p.data(),
                                std::uint32_t(p.size()), 0, [&](int, int slot, const LirvanDaskPointInfo& q) {
                                    ASSERT_LT(std::size_t(slot), reference.size());
                                    ++seen;
                                    points += q.distance > 0;
                                    expectClose(q, reference[std::size_t(slot)]);
                                });
                ASSERT_EQ(seen, reference.size());
                if (::testing::Test::HasFailure())
                    return;
            }
            EXPECT_GT(points, 10000);
        }
    }
}

// The tables' entries as the small split tables give them, at every index
// but one: the cosine of 90 degrees, which the table takes from the sine
// of 180 degrees (both rounding noise within 1e-15 of zero).
TEST(AngleTable, TheSplitTablesGiveEveryEntry)
{
    const AngleTable& table = AngleTable::instance();
    const LirvanDask::SplitAngles& split = LirvanDask::SplitAngles::instance();
    long differ = 0;
    int first = -1;
    for (int i = 0; i < MAX_AZI_LEN; ++i) {
        const LirvanDask::Doubles sc = split.at(i);
        const bool cosineOfAQuarterTurn = i == MAX_AZI_LEN / 4;
        if (cosineOfAQuarterTurn) {
            EXPECT_EQ(float(sc[0]), table.at(i).sin);
            EXPECT_LT(std::abs(float(sc[1]) - table.at(i).cos), 1e-15f);
        } else if (float(sc[0]) != table.at(i).sin || float(sc[1]) != table.at(i).cos) {
            if (differ++ == 0)
                first = i;
        }
    }
    EXPECT_EQ(differ, 0) << "first at index " << first;
}

// The generation 3.2 decoder with the distance correction works a block's
// returns out together: every field as the decoder that corrected one
// return at a time gave it, bit for bit, in place over garbage too.
TEST(LirvanDaskDecoder, Generation32CorrectedByTheBlockKeepsThePointsOfTheTablesAtTheCorrectedAngles)
{
    // A head whose centre also sits above the axis turns the elevations.
    const std::array<double, 3> raised{0.0072, 0.0354, 0.021};
    const struct {
        const char* flags;
        bool dual;
        bool selfDefined;
        bool wild;
        std::array<double, 3> centre;
    } cases[] = {
        {"0x15", false, false, false, {0.0072, 0.0354, 0.0}},
        {"0x30", true, false, true, {0.0072, 0.0354, 0.0}},
        {"0x55", true, true, true, raised},
        {"0x01", false, false, true, raised},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.flags << (k.dual ? " dual" : "") << (k.wild ? " wild" : ""));
        capture::CaptureOptions options{{"minor", "2"}, {"rotations", "1"}, {"flags", k.flags}};
        if (k.dual)
            options["dual"] = "";
        std::vector<std::vector<std::uint8_t>> datagrams = capturedDatagrams(options, 4);
        ASSERT_GT(datagrams.size(), 200u) << "a spread of the rotation";
        // Close returns, where the turns are large and the full formula runs.
        const std::uint8_t flags = std::uint8_t(std::strtol(k.flags, nullptr, 0));
        DaskPacket close = layout(2, 128, 2, flags);
        close.azimuths = {35990, 10};
        for (unsigned u = 0; u < 256; ++u)
            close.units.push_back({std::uint16_t(1 + u % 40), std::uint8_t(u), std::uint8_t(u)});
        datagrams.push_back(close.bytes());
        // Laser counts that are no multiple of the lanes, returns near and
        // far, none and across the wrap; dual return numbers the echoes.
        std::vector<std::vector<std::uint8_t>> shapes;
        for (const auto& [lasers, blocks] : {std::pair<int, int>{37, 3}, {6, 1}, {1, 2}, {127, 4}}) {
            DaskPacket d = layout(2, std::uint8_t(lasers), std::uint8_t(blocks), flags);
            d.returnCount = k.dual ? 2 : 1;
            d.loop = 1;
            for (int b = 0; b < blocks; ++b)
                d.azimuths.push_back(std::uint16_t((35980 + 13 * b) % 36000));
            for (unsigned u = 0; u < unsigned(lasers * blocks); ++u)
                d.units.push_back({std::uint16_t(u % 7 == 0 ? 0 : u % 3 == 0 ? 1 + u % 30 : 300 + 97 * u),
                                   std::uint8_t(u * 7), std::uint8_t(u * 3)});
            shapes.push_back(d.bytes());
        }
        datagrams.insert(datagrams.end(), shapes.begin(), shapes.end());

        auto c = std::make_unique<LirvanDaskCalibration>();
        c->distanceCorrection.enabled = true;
        c->distanceCorrection.opticalCenter = k.centre;
        c->firetimes.enabled = true;
        for (std::size_t l = 0; l < 128; ++l) {
            for (std::size_t loop = 0; loop < 4; ++loop)
                c->firetimes.firetime[loop][l] = 0.5f * float((l + 3 * loop) % 32);
            if (k.wild) {
                // Offsets past the back of the head and beyond a turn,
                // elevations past the vertical.
                c->corrections.azimuth[l] = float(l % 5) * 2.5f - 4.0f + (l % 17 == 0 ? 181.0f : 0.0f) +
                                            (l % 29 == 0 ? -725.0f : 0.0f);
                c->corrections.elevation[l] += float(l % 3) * 0.125f + (l % 31 == 0 ? 75.0f : 0.0f);
            }
        }
        if (k.wild) {
            // Channels left out of the view.
            for (std::size_t l = 3; l < 128; l += 11)
                c->corrections.enabled[l] = false;
        }
        if (k.selfDefined) {
            // Two loops firing the lasers in opposite orders.
            c->corrections.channelConfigFlag = 1;
            c->corrections.channelConfig.loops = {std::vector<float>(128), std::vector<float>(128)};
            for (int l = 0; l < 128; ++l) {
                c->corrections.channelConfig.loops[0][std::size_t(l)] = float(l + 1);
                c->corrections.channelConfig.loops[1][std::size_t(l)] = float(128 - l);
                c->corrections.channelMap.push_back(l + 1);
            }
        }
        c->corrections.onLoadCorrections();

        LirvanDaskStatus status;
        long points = 0, moved = 0;
        std::vector<LirvanDaskPointInfo> records(LirvanDask::kMaxPointsPerPacket + 1);
        const auto compare = [&](const std::vector<std::uint8_t>& p) {
            std::vector<LirvanDaskPointInfo> reference;
            referenceDecode32(c->corrections, c->firetimes, c->distanceCorrection, status, p.data(), 0,
                              [&](int, int, const LirvanDaskPointInfo& q) { reference.push_back(q); });
            std::size_t seen = 0;
            LirvanDaskModel::decode(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                    [&](int, int slot, const LirvanDaskPointInfo& q) {
                                        ASSERT_LT(std::size_t(slot), reference.size());
                                        ++seen;
                                        const LirvanDaskPointInfo& r = reference[std::size_t(slot)];
                                        if (!daskSameFields(q, r))
                                            ADD_FAILURE() << "slot " << slot << ": " << daskFields(q) << "\n against "
                                                          << daskFields(r);
                                        points += q.distance > 0;
                                        moved += q.distance > 0 && q.elevation != c->corrections.elevation[q.channel - 1u];
                                    });
            ASSERT_EQ(seen, reference.size());
            std::memset(static_cast<void*>(records.data()), 0xA5, records.size() * sizeof(LirvanDaskPointInfo));
            const unsigned n = LirvanDaskModel::decodeInPlace(*c, status, p.data(), std::uint32_t(p.size()), 0,
                                                              records.data(), [](unsigned, unsigned) {});
            ASSERT_EQ(n, reference.size());
            for (unsigned s = 0; s < n; ++s) {
                if (!daskSameFields(records[s], reference[s]))
                    ADD_FAILURE() << "in place, slot " << s << ": " << daskFields(records[s]);
                // What the point rings keep of it gives it back whole at its
                // vertex's place.
                const LirvanDaskPointInfo& q = records[s];
                if (!daskSameFields(LirvanDaskStoredPoint::of(q).point(q.x, q.y, q.z), reference[s]))
                    ADD_FAILURE() << "stored, slot " << s << ": " << daskFields(q);
            }
            EXPECT_EQ(records[n].channel, 0xA5A5) << "past the packet's slots";
        };
        for (const std::vector<std::uint8_t>& p : datagrams) {
            compare(p);
            if (::testing::Test::HasFailure())
                return;
        }
        // Only the second echo of each block.
        status.displayedEcho = 2;
        for (const std::vector<std::uint8_t>& p : shapes)
            compare(p);
        status.displayedEcho = 0;
        EXPECT_GT(points, 40000);
        EXPECT_GT(moved, points / 2) << "the correction turned most returns";
    }
}
