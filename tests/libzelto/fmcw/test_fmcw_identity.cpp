// The FMCW decoder against the ones it replaced, kept verbatim (the first
// unit-by-unit form here, the block-wise form in fmcw_before.h, the form
// with the elevations' arctangents unit by unit in fmcw_before_lanes.h, the
// one with every block's trigonometry from libm in fmcw_before_points.h, the
// one with 5.1's divisions and libm calls point by point in
// fmcw_before_passes.h): every field of every point the same to the bit,
// over generated captures of both layouts and over packets of random bytes
// with random calibrations, in the SSE2 lanes and, where the processor has
// them, the AVX2 and AVX-512 ones.
#include "fmcw_before.h"
#include "fmcw_before_lanes.h"
#include "fmcw_before_passes.h"
#include "fmcw_before_points.h"

#include <zelto/fmcw.h>

#include <capture/capture.h>
#include <zelto/pcap_loader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace zelto;

namespace {

namespace reference {

// These double constants take part in mixed float and double arithmetic below. Changing their
// type, or where a result is narrowed to float, can move the last bit, and the comparison is made
// on bits.
constexpr double kPi = 3.141592653589793;
constexpr double kHalfRoot2 = 0.7071067811865476;

// Speeds are raw count times scale over 10000 with the sign flipped. With scale 100, v 250 and
// platform 50, velocity is -2.5 and the compensated speed is -2.0.
inline void velocities(const FMCWStatus& s, std::uint32_t scale, int v, int platform, FMCWPointInfo& p)
{
    const float S = float(scale);
    p.velocity = S * float(-v) / 10000.0f;
    const int comp = v - platform;
    const float compensated = S * float(-comp) / 10000.0f;
    // The comparison is strict, so a speed exactly at the threshold does not count as almost
    // still, and a threshold of 0 marks nothing.
    p.almostStill = s.almostStillSpeed > std::fabs(compensated) ? 1 : 0;
    // With velocityMode off the raw count is shown and minusActualVelocity has no effect. With it
    // on, v 250 and platform 50 at scale 100 show -2.0, or 2.0 when minusActualVelocity is set,
    // because the two negations cancel.
    const int shown = !s.velocityMode ? v : s.minusActualVelocity ? -comp : comp;
    p.shownVelocity = S * float(-shown) / 10000.0f;
}

// Solves the 5.1 geometry for one channel and writes the angles both in radians, for the
// coordinates, and in degrees, for the point. With both angles and calibParameter at 0 and index 4
// (n is 0), h is about 91.92 and l about 45.96, so the azimuth comes out as pi and the elevation
// as 45 degrees.
inline void calibration51(const FMCWCorrections& c, int index, float fast, float slow, float& azimuthRad,
                                 float& elevationRad, float& azimuthDeg, float& elevationDeg)
{
    static const int nList[8] = {-4, -3, -2, -1, 0, 1, 2, 3};
    // The clamp keeps the lookup inside the eight entries, whatever index the caller derives from
    // the channel count.
    const int n = nList[std::clamp(index, 0, 7)];
    // Both tangents are of half angles: fast over 360 times pi is half of fast in radians, and
    // slow is halved before calibParameter, in degrees, is taken off.
    const float A = float(kPi * fast / 360.0);
    const float B = float(kPi * (slow / 2.0f - c.calibParameter) / 180.0);
    const float tA = std::tan(A), tB = std::tan(B);
    // The 130 term is rounded to float before it is widened, while the n term stays in double.
    // Simplifying the expression algebraically would change the rounding.
    const double num = (double(float(130 * (1 - tB))) + n * 0.5 * (1 + tB)) * kHalfRoot2;
    const double den = double(tA) * tA + 1 + double(tB) * tB;
    const float h = float(num / den);
    const float l = float(h - kHalfRoot2 * (n * 0.25 + 65));
    // A one-argument arctangent added to pi keeps the azimuth within a quarter turn of pi.
    azimuthRad = float(kPi + std::atan(float(h * tA / l)));
    elevationRad = float(std::atan((double(h * tB) + kHalfRoot2 * (65 - n * 0.25)) / l));
    // The product with 180 is narrowed to float before the division by a double, so there are two
    // roundings, and one combined factor would not give the same bits.
    azimuthDeg = float(float(180 * azimuthRad) / kPi);
    elevationDeg = float(float(180 * elevationRad) / kPi);
}

// Solves the 5.2 mirror geometry for one channel and returns radians alone; the caller converts
// them to degrees.
inline void mirror52(const FMCWCorrections& c, int subLidar, int channel, std::uint16_t angleId, float fast,
                          float slow, float& azimuthRad, float& elevationRad)
{
    // Ids count from 1 in fours; id 0 wraps to the fourth position rather
    // than reading before the channel's entries.
    const int position = (int(angleId) + 3) % 4;
    // Each sub-lidar has 32 entries, four for each of eight channels. Id 6 gives position (6 + 3)
    // % 4 = 1, so channel 2 reads entry 9. The masks keep both indices in range: id 40001 makes
    // sub-lidar 4, which wraps to table 0.
    const float t = c.slowAngles[std::size_t(subLidar & 3)][std::size_t((channel & 7) * 4 + position)];
    // A table value of 4 means no tilt, and each unit away from it tilts by 0.44 degrees.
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
    // The denominator is a square root and so not negative, which leaves the sign of the elevation
    // to the numerator.
    elevationRad = float(std::atan(double(s1 - A * se) / std::sqrt(double(C) * C + double(D) * D)));
    // The deviation from pi is doubled and then scaled, so an azimuthScale of 0.5 leaves phi as it
    // was apart from rounding, and 1.0 doubles its distance from pi.
    azimuthRad = float(kPi + (phi - kPi) * 2 * c.azimuthScale);
}


// Walks the packet block by block and unit by unit, calling the sink once per unit in that order.
// A packet that fails the check returns before the sink or the status is touched.
template <class Sink>
void decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink)
{
    if (FMCW::check(d, n) != 0)
        return;
    const FMCW::TailView t = FMCW::tail(d);
    const int C = FMCW::channels(d), B = FMCW::blocks(d);
    const std::uint32_t D = FMCW::distanceScale(d), S = FMCW::velocityScale(d);
    const std::uint32_t us = t.microseconds();
    const int header = FMCW::platformVelocity(d);
    const bool v51 = d[3] == 1;
    // The first 5.2 packet seen while latched is false seeds the latch from its header, so that a
    // stream starting in the middle of a scan has a platform velocity before a sub-lidar 0 block
    // arrives. The exchange makes this happen once until the flag is cleared.
    if (!v51 && !s.latched.exchange(true, std::memory_order_relaxed))
        s.latch.store(header, std::memory_order_relaxed);
    for (int b = 0; b < B; ++b) {
        const FMCW::BlockView blk = FMCW::block(d, b);
        const std::uint16_t g = blk.angleId();
        const float fast = v51 ? FMCW::angle51(blk.fastRaw()) : FMCW::angle52(blk.fastRaw());
        const float slow = v51 ? FMCW::angle51(blk.slowRaw()) : FMCW::angle52(blk.slowRaw());
        // Ids 1..10000 are sub-lidar 0, ..., 30001..39999 sub-lidar 3; id 0 is 0.
        const int sub = g == 0 ? 0 : (g - 1) / 10000;
        // Later changes to the latch come from sub-lidar 0 blocks, so blocks of the other
        // sub-lidars go on using the header velocity of the last packet that held one. The store
        // comes before the load below, so a sub-lidar 0 block sees its own packet's value.
        if (!v51 && sub == 0)
            s.latch.store(header, std::memory_order_relaxed);
        const int latch = s.latch.load(std::memory_order_relaxed);
        for (int i = 0; i < C; ++i) {
            // The point is made afresh for each unit, so a disabled channel reaches the sink with
            // default fields and the callback count does not depend on the enabled table.
            FMCWPointInfo p;
            if (c.enabled[std::size_t(i)]) {
                const std::uint8_t* u = blk.unit(i);
                p.time = us;
                p.angleId = g;
                p.channel = std::uint16_t(i + 1);
                p.fastAxisAngle = fast;
                p.slowAxisAngle = slow;
                p.intensity = FMCW::unitIntensity(u);
                const std::uint16_t raw = FMCW::unitDistance(u);
                const int v = FMCW::unitVelocity(u);
                float a = 0, e = 0;
                if (v51) {
                    // Reversal counts back from the packet's channel count: with 8 channels, unit
                    // 0 uses index 7. It affects the geometry alone, as p.channel still follows
                    // the unit's place in the block.
                    const int index = s.laserIdReverse ? C - 1 - i : i;
                    calibration51(c, index, fast, slow, a, e, p.azimuth, p.elevation);
                    p.distance = float(D) * float(raw) / 10000.0f;
                    p.z = std::sin(e) * p.distance;
                    const float r = std::cos(e) * p.distance;
                    // The azimuth is measured from the y axis towards x, so the central azimuth of
                    // pi points along negative y.
                    p.x = std::sin(a) * r;
                    p.y = std::cos(a) * r;
                    // The 5.1 layout compensates with this packet's own header velocity and
                    // neither reads nor writes the latch in a way that affects its points.
                    velocities(s, S, v, FMCW::platformVelocity(d), p);
                } else {
                    mirror52(c, sub, i, g, fast, slow, a, e);
                    p.azimuth = float(float(180.0f * a) / kPi);
                    p.elevation = float(float(180.0f * e) / kPi);
                    // Sub-lidars from 3 upwards use the latch as it is; the first three use its
                    // projection on the beam.
                    int platform = latch;
                    if (sub < 3) {
                        // For sub-lidar 0 the two table angles cancel and leave the azimuth less
                        // pi, so a level beam at azimuth pi gets the full latch. The conversion to
                        // int cuts towards zero: latch 7 with a cosine product of 0.5 gives 3, and
                        // latch -7 gives -3.
                        const double a0 = c.subLidarParas[0][1], as = c.subLidarParas[std::size_t(sub)][1];
                        platform = int(double(latch) * std::cos(double(e)) *
                                       std::cos(double(a) - kPi * double(float(as / 180.0)) -
                                                kPi * double(float((180.0 - a0) / 180.0))));
                    }
                    velocities(s, S, v, platform, p);
                    // A raw distance of 0 means no return: angles and velocities are still filled
                    // in, but distance and position keep their defaults instead of passing through
                    // the transfer, which could move the origin elsewhere.
                    if (raw != 0) {
                        p.distance = float(D) * float(raw) / 10000.0f;
                        const float zs = std::sin(e) * p.distance;
                        const float r = std::cos(e) * p.distance;
                        const float in[3] = {std::sin(a) * r, std::cos(a) * r, zs};
                        float out[3];
                        c.transfer(in, (g / 10000) % 4, out);
                        p.x = out[0];
                        p.y = out[1];
                        p.z = out[2];
                    }
                }
            }
            sink(i, int(g), p);
        }
    }
}


} // namespace reference

// Each lane form the processor has: the widest (AVX-512 where it is), AVX2
// with AVX-512 held off, and SSE2.
struct Form {
    const char* name;
    bool narrow, avx512Off;
};
// The order matters, because compare() picks the AVX2 and SSE2 entries by index.
constexpr Form kForms[] = {{"widest lanes", false, false}, {"AVX2 lanes", false, true}, {"SSE2 lanes", true, true}};
// Holds the decoder to one form for the life of the object. The setting is shared state, so keep
// the scope around just the calls meant to run in that form.
class HeldTo {
public:
    // The exchange sets the flag and fetches the old value in one step, so the destructor can put
    // back whatever was in force before, even when holds are nested.
    explicit HeldTo(const Form& f) : narrow_(f.narrow), was_(FMCW::lanes::avx512HeldOff().exchange(f.avx512Off)) {}
    ~HeldTo() { FMCW::lanes::avx512HeldOff().store(was_); }
    HeldTo(const HeldTo&) = delete;
    HeldTo& operator=(const HeldTo&) = delete;

private:
    simd::NarrowOnly narrow_;
    bool was_;
};

// One sink call as recorded: the two arguments beside the point are kept too, so that they can be
// checked against the other decoder's.
struct Out {
    int channel, angleId;
    FMCWPointInfo p;
};

// Collects the callbacks in the order they come, which makes the order itself part of the
// comparison.
template <class Decode>
std::vector<Out> run(Decode&& decode)
{
    std::vector<Out> out;
    decode([&](int channel, int angleId, const FMCWPointInfo& p) { out.push_back({channel, angleId, p}); });
    return out;
}

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN match an identical NaN, both of which
// float equality would get wrong here. The memcpy reads the bits without breaking the aliasing
// rules.
std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Every field, floats by their bits.
void expectSame(const std::vector<Out>& want, const std::vector<Out>& got, const std::string& what)
{
    // The sizes are asserted first because the loop indexes both vectors by the length of the
    // first.
    ASSERT_EQ(want.size(), got.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        const FMCWPointInfo &a = want[k].p, &b = got[k].p;
        SCOPED_TRACE(what + ", callback " + std::to_string(k));
        ASSERT_EQ(want[k].channel, got[k].channel);
        ASSERT_EQ(want[k].angleId, got[k].angleId);
        // The two arrays must list the fields in the same order, since a mismatch is reported by
        // index: 0 is fastAxisAngle and 9 is z.
        const float fa[] = {a.fastAxisAngle, a.azimuth, a.slowAxisAngle, a.elevation, a.distance,
                            a.velocity, a.shownVelocity, a.x, a.y, a.z};
        const float fb[] = {b.fastAxisAngle, b.azimuth, b.slowAxisAngle, b.elevation, b.distance,
                            b.velocity, b.shownVelocity, b.x, b.y, b.z};
        for (std::size_t f = 0; f < std::size(fa); ++f)
            ASSERT_EQ(bits(fa[f]), bits(fb[f])) << "float field " << f << ": " << fa[f] << " and " << fb[f];
        ASSERT_EQ(a.time, b.time);
        ASSERT_EQ(a.angleId, b.angleId);
        ASSERT_EQ(a.intensity, b.intensity);
        ASSERT_EQ(a.channel, b.channel);
        ASSERT_EQ(a.almostStill, b.almostStill);
        // The reference does not set these last three fields, so the comparison also shows that
        // the decoder leaves them at their defaults.
        ASSERT_EQ(a.reserved, b.reserved);
        ASSERT_EQ(a.selected, b.selected);
        ASSERT_EQ(a.drawn, b.drawn);
    }
}

// Both decoders over the same packets, each with its own status (the
// platform latch carries from packet to packet).
void compare(const std::vector<std::vector<std::uint8_t>>& packets, const FMCWCorrections& c, const FMCWStatus& flags,
             const std::string& what)
{
    FMCWStatus a, b, e, w, x, m, y, z;
    // Only the settings are copied. Each status starts with its own fresh latch, and passes
    // through the packets with one decoder in one form.
    for (FMCWStatus* s : {&a, &b, &e, &w, &x, &m, &y, &z}) {
        s->laserIdReverse = flags.laserIdReverse;
        s->minusActualVelocity = flags.minusActualVelocity;
        s->velocityMode = flags.velocityMode;
        s->almostStillSpeed = flags.almostStillSpeed;
    }
    // Packets must go through in order and to every decoder, or the latches would drift apart and
    // later packets would differ for that reason alone.
    for (std::size_t k = 0; k < packets.size(); ++k) {
        const auto& d = packets[k];
        const auto n = std::uint32_t(d.size());
        const auto want = run([&](auto&& sink) { reference::decode(c, a, d.data(), n, sink); });
        const auto got = run([&](auto&& sink) { FMCWParser::decode(c, b, d.data(), n, sink); });
        expectSame(want, got, what + ", packet " + std::to_string(k));
        // A fatal assertion leaves only the helper it is in, so each comparison is followed by
        // this check to stop at the first mismatch.
        if (::testing::Test::HasFatalFailure())
            return;
        const auto earlier = run([&](auto&& sink) { zelto_before::FMCWParser::decode(c, e, d.data(), n, sink); });
        expectSame(earlier, got, what + ", block-wise form, packet " + std::to_string(k));
        if (::testing::Test::HasFatalFailure())
            return;
        const auto libm = run([&](auto&& sink) { zelto_before_lanes::FMCWParser::decode(c, w, d.data(), n, sink); });
        // The hold lives inside the lambda, so it covers this one decode and is released before
        // the next form runs.
        const auto narrow = run([&](auto&& sink) {
            const HeldTo sse2(kForms[2]);
            FMCWParser::decode(c, x, d.data(), n, sink);
        });
        const auto avx2 = run([&](auto&& sink) {
            const HeldTo held(kForms[1]);
            FMCWParser::decode(c, y, d.data(), n, sink);
        });
        expectSame(libm, avx2, what + ", AVX2 lanes, packet " + std::to_string(k));
        if (::testing::Test::HasFatalFailure())
            return;
        expectSame(libm, got, what + ", libm form, packet " + std::to_string(k));
        if (::testing::Test::HasFatalFailure())
            return;
        expectSame(libm, narrow, what + ", SSE2 lanes, packet " + std::to_string(k));
        if (::testing::Test::HasFatalFailure())
            return;
        const auto perBlock = run([&](auto&& sink) { zelto_before_points::FMCWParser::decode(c, m, d.data(), n, sink); });
        expectSame(perBlock, got, what + ", block trigonometry form, packet " + std::to_string(k));
        if (::testing::Test::HasFatalFailure())
            return;
        const auto perPoint = run([&](auto&& sink) { zelto_before_passes::FMCWParser::decode(c, z, d.data(), n, sink); });
        expectSame(perPoint, got, what + ", point-by-point form, packet " + std::to_string(k));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Writes a generated capture to a temporary file, reads its UDP payloads back and deletes the
// file. The payloads are copied, so they outlive the local loader.
std::vector<std::vector<std::uint8_t>> captured(const char* layout)
{
    const std::string path = ::testing::TempDir() + "fmcw_identity_" + layout + ".pcap";
    std::string message;
    // This is an expectation because a fatal assertion cannot be used in a function that returns a
    // value; the caller's check on the packet count stops the test instead.
    EXPECT_TRUE(::nimbulo::capture::writeCapture(
        "FMCW", path, {{"layout", layout}, {"frames", "3"}, {"packets", "200"}, {"platform", "1.5"}}, &message))
        << message;
    std::vector<std::vector<std::uint8_t>> out;
    PcapLoader scan;
    scan.load(path);
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
    // A negative result ends the scan, 0 delivers a payload, and a positive result is passed over.
    for (int r; (r = scan.nextUdp(payload, length)) >= 0;)
        if (r == 0)
            out.emplace_back(payload, payload + length);
    std::remove(path.c_str());
    return out;
}

// A calibration of random tables, angles and matrices.
FMCWCorrections randomCalibration(std::mt19937& rng)
{
    // One distribution over -1 to 1 is scaled for each field, for example to 0.3 to 0.7 for
    // azimuthScale and 0 to 8 for the slow angles, centred on the 4 that means no tilt.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    FMCWCorrections c;
    c.calibParameter = 3.0f * unit(rng);
    c.azimuthScale = 0.5f + 0.2f * unit(rng);
    for (auto& table : c.slowAngles)
        for (float& t : table)
            t = 4.0f + 4.0f * unit(rng);
    for (auto& q : c.subLidarParas) {
        for (int j = 0; j < 3; ++j)
            q[std::size_t(j)] = 180.0f * unit(rng);
        for (int j = 3; j < 6; ++j)
            q[std::size_t(j)] = 2.0f * unit(rng);
    }
    // This has to follow the filling of the tables, since what it derives would otherwise belong
    // to the old values.
    c.calMatrix();
    for (bool& on : c.enabled)
        on = rng() % 5 != 0;
    return c;
}

} // namespace

TEST(FmcwDecodeIdentity, GeneratedCapturesOfBothLayouts)
{
    for (const char* layout : {"5.1", "5.2"}) {
        const auto packets = captured(layout);
        // Three frames of 200 packets make 600; fewer would mean that the capture was not written
        // or read in full, and the comparison would cover too little.
        ASSERT_GE(packets.size(), 600u) << layout;
        // The three low bits cover all eight settings. Flags 5, for instance, sets the reversal
        // and minusActualVelocity with velocityMode off, where the latter must change nothing.
        for (int flags = 0; flags < 8; ++flags) {
            FMCWCorrections c;
            FMCWStatus s;
            s.laserIdReverse = flags & 1;
            s.velocityMode = flags & 2;
            s.minusActualVelocity = flags & 4;
            compare(packets, c, s, std::string(layout) + " flags " + std::to_string(flags));
            if (HasFatalFailure())
                return;
        }
    }
}

// Every raw angle, distance and velocity the layouts can carry, angle ids on
// every sub-lidar and position (0 and past 40000 too), header counts past
// the packet's, disabled channels, random calibrations.
TEST(FmcwDecodeIdentity, RandomPacketsAndCalibrations)
{
    // The fixed seed makes a failing round repeatable. An added or removed draw shifts all the
    // values after it.
    std::mt19937 rng(20261217);
    // The 50 packets of a round share one calibration and mix both layouts, so the latch has to
    // survive 5.1 packets lying between 5.2 ones.
    for (int round = 0; round < 40; ++round) {
        std::vector<std::vector<std::uint8_t>> packets;
        for (int k = 0; k < 50; ++k) {
            const std::uint8_t minor = std::uint8_t(1 + rng() % 2);
            std::vector<std::uint8_t> d(minor == 1 ? FMCW::kLength51 : FMCW::kLength52);
            for (auto& byte : d)
                byte = std::uint8_t(rng());
            // The header is written after the random fill, which would otherwise leave most
            // packets refused by the check. Byte 3 must agree with the length chosen above.
            d[0] = 0xEE, d[1] = 0xFF, d[2] = 5, d[3] = minor;
            d[6] = std::uint8_t(rng() % 11), d[7] = std::uint8_t(rng() % 24);
            // Scales of real sensors mostly, any 32-bit value sometimes.
            if (rng() % 4 != 0) {
                storeLE32(d.data() + 8, rng() % 2000);
                storeLE32(d.data() + 12, rng() % 2000);
            }
            // A still platform sometimes; units without a return.
            if (rng() % 4 == 0)
                storeLE16(d.data() + (minor == 1 ? 4 : 28), 0);
            // Random bytes would give a zero distance about once in 65536 units; zeroing one in
            // eight exercises the no-return branch properly.
            for (int b = 0; b < FMCW::kBlocks; ++b)
                for (int u = 0; u < FMCW::kUnits; ++u)
                    if (rng() % 8 == 0)
                        storeLE16(d.data() + FMCW::blocksAt(minor) + FMCW::kBlockBytes * std::uint32_t(b) +
                                      FMCW::kUnitsAt + FMCW::kUnitBytes * std::uint32_t(u),
                                  0);
            packets.push_back(std::move(d));
        }
        FMCWCorrections c = randomCalibration(rng);
        // A table changed after its matrices were made: the decoder may not
        // use the trigonometry it derived from the old one.
        if (round % 3 == 2)
            c.slowAngles[rng() % 4][rng() % 32] += 0.5f;
        FMCWStatus s;
        s.laserIdReverse = rng() % 2;
        s.velocityMode = rng() % 2;
        s.minusActualVelocity = rng() % 2;
        s.almostStillSpeed = float(rng() % 100) / 10.0f;
        compare(packets, c, s, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
}

// The 5.2 platform projection cuts its product to the same integer as the
// libm cosines do: over angles and latches of every size, and where the
// product lies within rounding of an integer (a still mirror, cosines of
// m / latch), where the series must give way.
TEST(FmcwDecodeIdentity, ThePlatformProjectionCutsAsLibmDoes)
{
    // This is the same expression as in the reference decoder, with the same order of
    // multiplication, which decides the integer when the product is close to one.
    const auto libm = [](int latch, float e, double x) { return int(double(latch) * std::cos(double(e)) * std::cos(x)); };
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> latches(-32768, 32767);
    std::uniform_real_distribution<float> elevations(-1.6f, 1.6f);
    std::uniform_real_distribution<double> headings(-20.0, 20.0), far(-99999.0, 99999.0);
    for (int k = 0; k < 2000000; ++k) {
        const int latch = latches(rng);
        const float e = elevations(rng);
        const double x = k % 8 == 0 ? far(rng) : headings(rng);
        ASSERT_EQ(FMCWParser::projectedPlatform(latch, e, x), libm(latch, e, x)) << latch << " " << e << " " << x;
    }
    // The step gives about 97 values of m on each side of zero for large latches and every integer
    // for small ones.
    for (int latch : {-32768, -30000, -977, -3, -1, 1, 2, 7, 1000, 32767})
        for (int m = -std::abs(latch); m <= std::abs(latch); m += std::max(1, std::abs(latch) / 97)) {
            // This angle puts the product on or beside the integer m. With latch 1000 and m 500 it
            // is 500 or just under, so an error in the last bit would turn 500 into 499.
            const double x = std::acos(double(m) / double(latch));
            for (const float e : {0.0f, 1e-9f, -1e-9f})
                for (const double dx : {0.0, 1e-15, -1e-15, 2 * 3.141592653589793, -2 * 3.141592653589793})
                    ASSERT_EQ(FMCWParser::projectedPlatform(latch, e, x + dx), libm(latch, e, x + dx))
                        << latch << " " << m << " " << e << " " << dx;
        }
    for (const double x : {0.0, 3.141592653589793, 1.5707963267948966, 1e5, -1e5, 3e7, -1e12})
        for (int latch : {-32768, -5, 5, 32767})
            ASSERT_EQ(FMCWParser::projectedPlatform(latch, 0.0f, x), libm(latch, 0.0f, x)) << latch << " " << x;
}

// The projection's lanes cut as libm does where they settle a lane, in both
// instances: random angles and latches, products on an integer (a still
// mirror, cosines of m / latch), arguments past the series' range.
TEST(FmcwDecodeIdentity, TheProjectionLanesCutAsLibmDoes)
{
    const auto libm = [](int latch, double e, double x) { return int(double(latch) * std::cos(e) * std::cos(x)); };
    std::mt19937 rng(38);
    std::uniform_int_distribution<int> latches(-32768, 32767);
    std::uniform_real_distribution<float> elevations(-1.6f, 1.6f);
    std::uniform_real_distribution<double> headings(-20.0, 20.0), far(-2e5, 2e5);
    unsigned settled = 0;
    for (const Form& form : kForms) {
        // The form has to be held before the lanes are fetched, because the fetch is what picks
        // the instance.
        const HeldTo hold(form);
        const auto lanes = FMCW::lanes::projectionLanes();
        if (!lanes)
            GTEST_SKIP() << "no lanes in this build";
        for (int k = 0; k < 100000; ++k) {
            const int latch = k % 50 == 0 ? 0 : latches(rng);
            double e[8], x[8];
            int out[8];
            for (int l = 0; l < 8; ++l) {
                e[l] = double(elevations(rng));
                x[l] = l == 7 && k % 4 == 0 ? far(rng) : headings(rng);
                // On an integer: cos(x) = m / latch with e = 0.
                if (l == 6 && k % 3 == 0 && latch != 0) {
                    e[l] = 0.0;
                    // The remainder lies between -|latch| and |latch|, so the quotient stays
                    // within the domain of acos.
                    x[l] = std::acos(double(latches(rng) % (std::abs(latch) + 1)) / double(latch));
                }
            }
            // NaN and infinity sit beside ordinary lanes, to show that they are handed back
            // without spoiling their neighbours.
            if (k % 1000 == 0)
                x[5] = std::numeric_limits<double>::quiet_NaN(), e[4] = std::numeric_limits<double>::infinity();
            // A set bit in the result marks a lane that was not settled; its output is skipped
            // below.
            const unsigned left = lanes(latch, e, x, out);
            for (int l = 0; l < 8; ++l) {
                // NaN fails both comparisons, so a lane holding one must be left. The rule runs
                // one way: a lane within range may be left too.
                const bool served = std::fabs(e[l]) < 1e5 && std::fabs(x[l]) < 1e5;
                if ((left >> l) & 1)
                    continue;
                ASSERT_TRUE(served) << e[l] << " " << x[l];
                // Three forms of 100000 calls and 8 lanes give 2400000 lanes at most, and the
                // final check asks for more than 2100000. Without it, lanes that settled nothing
                // would pass.
                ++settled;
                ASSERT_EQ(out[l], libm(latch, e[l], x[l]))
                    << latch << " " << e[l] << " " << x[l] << " (" << form.name << ")";
            }
        }
    }
    // The lanes settle nearly all of them.
    EXPECT_GT(settled, 3u * 100000u * 7u);
}

// The 5.2 elevation's arctangent rounds to the same float as libm's: over
// quotients of every size and sign, and over those whose arctangent lies on
// or beside the middle between two floats, where the table must give way.
TEST(FmcwDecodeIdentity, TheElevationArctangentRoundsAsLibmDoes)
{
    const auto libm = [](double q) { return float(std::atan(q)); };
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> wide(-1.5, 1.5), exponent(-30.0, 1.0);
    for (int k = 0; k < 2000000; ++k) {
        // Every fourth quotient has a magnitude spread evenly over powers of two, from 2^-30 to 2,
        // because a uniform draw would hardly ever be tiny.
        const double q = k % 4 == 0 ? std::copysign(std::exp2(exponent(rng)), wide(rng)) : wide(rng);
        ASSERT_EQ(bits(FMCWParser::atanToFloat(q)), bits(libm(q))) << q;
    }
    std::uniform_real_distribution<float> angles(-0.7854f, 0.7854f);
    for (int k = 0; k < 200000; ++k) {
        const float f = angles(rng);
        // The middle of two neighbouring floats is exact in double. The arctangent of its tangent
        // lies so close to the rounding boundary that one double step either way can change the
        // float.
        const double middle = (double(f) + double(std::nextafter(f, 1.0f))) / 2;
        for (const double q : {std::tan(middle), std::nextafter(std::tan(middle), 2.0),
                               std::nextafter(std::tan(middle), -2.0), std::tan(double(f))})
            ASSERT_EQ(bits(FMCWParser::atanToFloat(q)), bits(libm(q))) << q;
    }
    for (const double q : {0.0, -0.0, 1.0, -1.0, 0x1p-20, -0x1p-20, 0x1p-21, 1e-300, 5e-324, 1.0000000000000002,
                           0.015625, 0.0078125, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        ASSERT_EQ(bits(FMCWParser::atanToFloat(q)), bits(libm(q))) << q;
}

// The elevations' lane arctangent rounds to the same float as libm's, in
// both instances: over quotients of every size and sign, over those whose
// arctangent lies on or beside the middle between two floats, and at the
// edges of the range the series serve.
TEST(FmcwDecodeIdentity, TheLaneArctangentRoundsAsLibmDoes)
{
    // The quotients are gathered once, so that every form is tested on the same input.
    std::vector<double> qs;
    std::mt19937_64 rng(37);
    std::uniform_real_distribution<double> wide(-1.5, 1.5), exponent(-25.0, 25.0);
    for (int k = 0; k < 400000; ++k)
        qs.push_back(k % 2 == 0 ? std::copysign(std::exp2(exponent(rng)), wide(rng)) : wide(rng));
    std::uniform_real_distribution<float> angles(-1.5707f, 1.5707f);
    for (int k = 0; k < 100000; ++k) {
        const float f = angles(rng);
        const double middle = (double(f) + double(std::nextafter(f, 2.0f))) / 2;
        for (const double q : {std::tan(middle), std::nextafter(std::tan(middle), 1e300),
                               std::nextafter(std::tan(middle), -1e300), std::tan(double(f))})
            qs.push_back(q);
    }
    for (const double q : {0.0, -0.0, 1.0, -1.0, 0x1p-20, -0x1p-20, std::nextafter(0x1p-20, 0.0), 0x1p20, -0x1p20,
                           std::nextafter(0x1p20, 1e300), 1e-300, 5e-324, 1e300,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()})
        qs.push_back(q);
    // The lanes read eight doubles at a time, and without the padding the last call would read
    // past the end of the vector.
    while (qs.size() % 8 != 0)
        qs.push_back(0.5);
    for (const Form& form : kForms) {
        const HeldTo hold(form);
        const auto lanes = FMCW::lanes::atanToFloatLanes();
        for (std::size_t k = 0; k < qs.size(); k += 8) {
            float e[8];
            lanes(qs.data() + k, e);
            for (int l = 0; l < 8; ++l)
                ASSERT_EQ(bits(e[l]), bits(float(std::atan(qs[k + l])))) << qs[k + l] << " (" << form.name << ")";
        }
    }
}

// The raw-angle tables hold what libm gives each raw angle: every raw angle
// of both layouts, met for the first time and again, against the calls
// they replace; and the 5.1 slow tangent is worked out again when the slow
// angle changes from block to block and kept while it stays.
TEST(FmcwDecodeIdentity, TheRawAngleTablesHoldLibmsValues)
{
    constexpr double kPi = 3.141592653589793;
    std::uint8_t block[FMCW::kBlockBytes] = {};
    // The first pass meets each raw angle new and the second finds it already kept, so both ways
    // through the tables are checked.
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t r = 0; r < 65536; ++r) {
            // The multiplier is odd, so r times it, cut to 16 bits, also visits every raw value
            // once, in another order: 1 gives 40503 and 2 gives 15470. Fast and slow therefore
            // differ in most pairs, and a mix-up of the two would show.
            const auto raw = std::uint16_t(r), other = std::uint16_t(r * 40503u);
            const float fast51 = FMCW::angle51(raw);
            ASSERT_EQ(bits(FMCWParser::fastTan51(raw, fast51)), bits(std::tan(float(kPi * fast51 / 360.0)))) << r;
            storeLE16(block + 4, raw);
            storeLE16(block + 12, other);
            const float fast = FMCW::angle52(raw), slow = FMCW::angle52(other);
            // The overload that takes the block view looks up by raw angle, and the one below
            // works from the angles directly and serves as the expected value.
            const auto got = FMCWParser::mirror52Block(FMCW::BlockView{block}, fast, slow);
            const auto want = FMCWParser::mirror52Block(fast, slow);
            ASSERT_EQ(bits(got.ce), bits(want.ce)) << r;
            ASSERT_EQ(bits(got.se), bits(want.se)) << r;
            ASSERT_EQ(bits(got.sf), bits(want.sf)) << r;
            ASSERT_EQ(bits(got.cf), bits(want.cf)) << r;
        }
    FMCWCorrections c;
    c.calibParameter = 0.75f;
    // Declared outside the loop because it carries the last slow tangent from one block to the
    // next.
    FMCWParser::SlowTan51 slowTan;
    // Repeated values test that the tangent is kept, changed ones that it is replaced, and the
    // return to 0x8400 that the value from 0x0123 is not used again.
    for (const std::uint16_t slowRaw : {0x8400, 0x8400, 0x0123, 0x0123, 0x8400, 0xFFFF, 0x0000, 0x0000}) {
        storeLE16(block + 4, 0x8000);
        storeLE16(block + 12, slowRaw);
        const float fast = FMCW::angle51(0x8000), slow = FMCW::angle51(slowRaw);
        const auto got = FMCWParser::mirror51Block(c, FMCW::BlockView{block}, fast, slow, slowTan);
        const auto want = FMCWParser::mirror51Block(c, fast, slow);
        ASSERT_EQ(bits(got.tA), bits(want.tA)) << slowRaw;
        ASSERT_EQ(bits(got.tB), bits(want.tB)) << slowRaw;
        ASSERT_EQ(got.p130, want.p130) << slowRaw;
        ASSERT_EQ(got.onePlusTB, want.onePlusTB) << slowRaw;
        ASSERT_EQ(got.den, want.den) << slowRaw;
    }
}
