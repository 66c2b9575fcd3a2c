#pragma once
// The FMCW decoder as it was before its per-calibration slow-angle table and
// whole-block point writes: the identity test compares every point of the
// current one with it bit for bit, and the decode benchmark measures the
// current one against it in the same run.
#include <zelto/fmcw.h>

namespace zelto_before {

using namespace zelto;

struct FMCWParser {
    // The mirror models split where their terms change: what a block's
    // angles give is shared by its eight units, what a channel's slow-angle
    // entry gives by every block of its sub-lidar and position. The unit's
    // own steps are the same operations in the same order as the whole
    // model's, so every point comes out the same to the bit.
    struct Mirror51Block {
        float tA, tB;
        double p130, onePlusTB, den;
    };
    static Mirror51Block mirror51Block(const FMCWCorrections& c, float fast, float slow);
    static void mirror51(const Mirror51Block& m, int index, float& azimuthRad, float& elevationRad);

    struct Mirror52Block {
        float ce, se, sf, cf;
    };
    struct SlowTrig {
        float c1, s1;
    };
    static Mirror52Block mirror52Block(float fast, float slow);
    static SlowTrig slowTrig(const FMCWCorrections& c, int subLidar, int channel, int position);
    // The slow-angle table position of a 5.2 angle id: ids count from 1 in
    // fours; id 0 wraps to the fourth position rather than reading before
    // the channel's entries.
    static int slowPosition(std::uint16_t angleId) { return (int(angleId) + 3) % 4; }

    // The platform velocity a 5.2 point of sub-lidars 0 to 2 sees, in raw
    // units: latch x cos(e) x cos(x), cut toward zero. The cosines come from
    // short series (within about 1e-16 of libm's) unless the product lies so
    // near an integer that libm's cosines might cut it to another one, or an
    // argument is large or not finite: then from libm, as the product always
    // came. The margin is a million times the two products' difference.
    static int projectedPlatform(int latch, float e, double x)
    {
        const double L = double(latch);
        const double de = double(e);
        if (std::fabs(de) < 1e5 && std::fabs(x) < 1e5) { // false for NaN too
            const double q = L * seriesCos(de) * seriesCos(x);
            const double frac = std::fabs(q - double(int(q)));
            if (std::min(frac, 1.0 - frac) > 1e-9 * (std::fabs(L) + 1.0))
                return int(q);
        }
        return int(L * std::cos(de) * std::cos(x));
    }
    // cos(x) for |x| < 1e5: x less the nearest multiple of pi/2 (a split
    // constant whose high part times the multiple is exact), then the
    // quadrant's Taylor series to the terms below 1e-17.
    static double seriesCos(double x)
    {
        constexpr double kTwoOverPi = 0.63661977236758134308;
        constexpr double kPio2Hi = 1.57079632673412561417e+00; // 33 bits
        constexpr double kPio2Lo = 6.07710050650619224932e-11;
        constexpr double kShift = 6755399441055744.0;           // 1.5 x 2^52: rounds to an integer
        const double k = (x * kTwoOverPi + kShift) - kShift;
        const double r = (x - k * kPio2Hi) - k * kPio2Lo;
        const double r2 = r * r;
        const auto n = std::int64_t(k) & 3;
        if (n == 0 || n == 2) {
            const double c =
                1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
                r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0))))))));
            return n == 0 ? c : -c;
        }
        const double sn =
            r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 +
            r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0 + r2 * (1.0 / 355687428096000.0)))))))));
        return n == 1 ? -sn : sn;
    }

    // Every unit of a checked packet, blocks in order: sink(channel index,
    // angle id, point), a disabled channel as the all-zero point. The
    // monitor values are updated first.
    template <class Sink>
    static void decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink);

private:
    template <class Sink>
    static void unitsV2(const FMCWCorrections& c, const FMCWStatus& s, const FMCW::BlockView& blk, int C,
                        std::uint16_t g, float fast, float slow, int sub, int position, int latch,
                        const double (&heading)[3], double toHeading0, const Mirror52Block& m,
                        SlowTrig (&slow52)[FMCW::kSubLidars][4][FMCW::kUnits],
                        bool (&slowKnown)[FMCW::kSubLidars][4][FMCW::kUnits], std::uint32_t D, std::uint32_t S,
                        std::uint32_t us, Sink& sink);
    static constexpr double kPi = 3.141592653589793;
    static constexpr double kHalfRoot2 = 0.7071067811865476;

    static void velocities(const FMCWStatus& s, std::uint32_t scale, int v, int platform, FMCWPointInfo& p)
    {
        const float S = float(scale);
        p.velocity = S * float(-v) / 10000.0f;
        const int comp = v - platform;
        const float compensated = S * float(-comp) / 10000.0f;
        p.almostStill = s.almostStillSpeed > std::fabs(compensated) ? 1 : 0;
        const int shown = !s.velocityMode ? v : s.minusActualVelocity ? -comp : comp;
        p.shownVelocity = S * float(-shown) / 10000.0f;
    }
    // What a unit's point takes from its packet and block as they are.
    static void unitFields(FMCWPointInfo& p, const std::uint8_t* u, std::uint32_t us, std::uint16_t g, int i, float fast,
                           float slow)
    {
        p.time = us;
        p.angleId = g;
        p.channel = std::uint16_t(i + 1);
        p.fastAxisAngle = fast;
        p.slowAxisAngle = slow;
        p.intensity = FMCW::unitIntensity(u);
    }
    static void monitors(FMCWStatus& s, const FMCW::TailView& t)
    {
        s.up[t.upId()] = {t.upValue(), 1};
        s.down[t.downId()] = {t.downValue(), 1};
    }
};

inline FMCWParser::Mirror51Block FMCWParser::mirror51Block(const FMCWCorrections& c, float fast, float slow)
{
    const float A = float(kPi * fast / 360.0);
    const float B = float(kPi * (slow / 2.0f - c.calibParameter) / 180.0);
    const float tA = std::tan(A), tB = std::tan(B);
    return {tA, tB, double(float(130 * (1 - tB))), double(1 + tB), double(tA) * tA + 1 + double(tB) * tB};
}

inline void FMCWParser::mirror51(const Mirror51Block& m, int index, float& azimuthRad, float& elevationRad)
{
    // The terms of the channel's mirror offset n = index - 4.
    struct Channel {
        double half, l, e;
    };
    constexpr auto channel = [](int n) -> Channel {
        return {n * 0.5, kHalfRoot2 * (n * 0.25 + 65), kHalfRoot2 * (65 - n * 0.25)};
    };
    static constexpr Channel kChannels[8] = {channel(-4), channel(-3), channel(-2), channel(-1),
                                             channel(0),  channel(1),  channel(2),  channel(3)};
    const Channel& k = kChannels[std::clamp(index, 0, 7)];
    const double num = (m.p130 + k.half * m.onePlusTB) * kHalfRoot2;
    const float h = float(num / m.den);
    const float l = float(h - k.l);
    azimuthRad = float(kPi + std::atan(float(h * m.tA / l)));
    elevationRad = float(std::atan((double(h * m.tB) + k.e) / l));
}

inline FMCWParser::Mirror52Block FMCWParser::mirror52Block(float fast, float slow)
{
    const float e = float(-kPi * slow / 180.0 / 2.0);
    const float f = float(kPi * fast / 180.0 / 2.0);
    return {std::cos(e), std::sin(e), std::sin(0.62831855f + f), std::cos(0.62831855f + f)};
}

inline FMCWParser::SlowTrig FMCWParser::slowTrig(const FMCWCorrections& c, int subLidar, int channel, int position)
{
    const float t = c.slowAngles[std::size_t(subLidar & 3)][std::size_t((channel & 7) * 4 + (position & 3))];
    const double thetaT = kPi * (0.44 * double(t - 4.0f)) / 180.0;
    return {float(std::cos(thetaT)), float(std::sin(thetaT))};
}

template <class Sink>
void FMCWParser::decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink)
{
    if (FMCW::check(d, n) != 0)
        return;
    const FMCW::TailView t = FMCW::tail(d);
    monitors(s, t);
    const int C = FMCW::channels(d), B = FMCW::blocks(d);
    const std::uint32_t D = FMCW::distanceScale(d), S = FMCW::velocityScale(d);
    const std::uint32_t us = t.microseconds();
    const int header = FMCW::platformVelocity(d);
    const bool v51 = d[3] == 1;
    if (!v51 && !s.latched.exchange(true, std::memory_order_relaxed))
        s.latch.store(header, std::memory_order_relaxed);
    // 5.2: the velocity projection's heading terms of each sub-lidar, and
    // the slow-angle terms as the packet's blocks first need them.
    double heading[3] = {};
    SlowTrig slow52[FMCW::kSubLidars][4][FMCW::kUnits];
    bool slowKnown[FMCW::kSubLidars][4][FMCW::kUnits];
    double toHeading0 = 0;
    if (!v51) {
        const double a0 = c.subLidarParas[0][1];
        toHeading0 = kPi * double(float((180.0 - a0) / 180.0));
        for (std::size_t k = 0; k < 3; ++k) {
            const double as = c.subLidarParas[k][1];
            heading[k] = kPi * double(float(as / 180.0));
        }
        std::memset(slowKnown, 0, sizeof slowKnown);
    }
    for (int b = 0; b < B; ++b) {
        const FMCW::BlockView blk = FMCW::block(d, b);
        const std::uint16_t g = blk.angleId();
        const float fast = v51 ? FMCW::angle51(blk.fastRaw()) : FMCW::angle52(blk.fastRaw());
        const float slow = v51 ? FMCW::angle51(blk.slowRaw()) : FMCW::angle52(blk.slowRaw());
        // Ids 1..10000 are sub-lidar 0, ..., 30001..39999 sub-lidar 3; id 0 is 0.
        const int sub = g == 0 ? 0 : (g - 1) / 10000;
        const int position = slowPosition(g);
        if (!v51 && sub == 0)
            s.latch.store(header, std::memory_order_relaxed);
        const int latch = s.latch.load(std::memory_order_relaxed);
        Mirror51Block m51{};
        Mirror52Block m52{};
        if (v51)
            m51 = mirror51Block(c, fast, slow);
        else
            m52 = mirror52Block(fast, slow);
        if (!v51) {
            unitsV2(c, s, blk, C, g, fast, slow, sub, position, latch, heading, toHeading0, m52, slow52, slowKnown, D,
                    S, us, sink);
            continue;
        }
        for (int i = 0; i < C; ++i) {
            FMCWPointInfo p;
            if (c.enabled[std::size_t(i)]) {
                const std::uint8_t* u = blk.unit(i);
                unitFields(p, u, us, g, i, fast, slow);
                const std::uint16_t raw = FMCW::unitDistance(u);
                const int v = FMCW::unitVelocity(u);
                float a = 0, e = 0;
                mirror51(m51, s.laserIdReverse ? C - 1 - i : i, a, e);
                p.azimuth = float(float(180 * a) / kPi);
                p.elevation = float(float(180 * e) / kPi);
                p.distance = float(D) * float(raw) / 10000.0f;
                p.z = std::sin(e) * p.distance;
                const float r = std::cos(e) * p.distance;
                p.x = std::sin(a) * r;
                p.y = std::cos(a) * r;
                velocities(s, S, v, header, p);
            }
            sink(i, int(g), p);
        }
    }
}

// One 5.2 block's units. Each libm function runs over the block's lanes in
// turn, so few values live across the calls; every value is the same
// operation on the same operands as in the unit-by-unit form.
template <class Sink>
void FMCWParser::unitsV2(const FMCWCorrections& c, const FMCWStatus& s, const FMCW::BlockView& blk, int C,
                         std::uint16_t g, float fast, float slow, int sub, int position, int latch,
                         const double (&heading)[3], double toHeading0, const Mirror52Block& m,
                         SlowTrig (&slow52)[FMCW::kSubLidars][4][FMCW::kUnits],
                         bool (&slowKnown)[FMCW::kSubLidars][4][FMCW::kUnits], std::uint32_t D, std::uint32_t S,
                         std::uint32_t us, Sink& sink)
{
    constexpr int N = FMCW::kUnits;
    bool on[N];
    float ratio[N];
    double num[N], den[N];
    for (int i = 0; i < C; ++i) {
        on[i] = c.enabled[std::size_t(i)];
        if (!on[i])
            continue;
        SlowTrig& st = slow52[sub][position][i];
        if (!slowKnown[sub][position][i]) {
            st = slowTrig(c, sub, i, position);
            slowKnown[sub][position][i] = true;
        }
        const float c1 = st.c1, s1 = st.s1, ce = m.ce, se = m.se, sf = m.sf, cf = m.cf;
        const float A = 2 * s1 * se - 2 * c1 * 0.809017f * ce;
        const float B = 2 * c1 * cf + 2 * A * 0.58778524f * ce * sf + 2 * A * 0.809017f * ce * cf;
        const float Cc = -B * sf + 0.58778524f * A * ce;
        const float Dd = -B * cf + 0.809017f * A * ce + c1;
        ratio[i] = Cc / Dd;
        num[i] = double(s1 - A * m.se);
        den[i] = std::sqrt(double(Cc) * Cc + double(Dd) * Dd);
    }
    float a[N], e[N];
    for (int i = 0; i < C; ++i)
        if (on[i]) {
            const float phi = float(kPi + std::atan(ratio[i]));
            a[i] = float(kPi + (phi - kPi) * 2 * c.azimuthScale);
        }
    for (int i = 0; i < C; ++i)
        if (on[i])
            e[i] = float(std::atan(num[i] / den[i]));
    int platform[N];
    for (int i = 0; i < C; ++i) {
        if (!on[i])
            continue;
        platform[i] = latch;
        // A still platform projects to 0 whatever the angles.
        if (sub < 3 && (latch != 0 || !std::isfinite(a[i]) || !std::isfinite(e[i])))
            platform[i] = projectedPlatform(latch, e[i], double(a[i]) - heading[sub] - toHeading0);
    }
    float se[N], ce[N], sa[N], ca[N];
    for (int i = 0; i < C; ++i)
        if (on[i] && FMCW::unitDistance(blk.unit(i)) != 0) {
            se[i] = std::sin(e[i]);
            ce[i] = std::cos(e[i]);
            sa[i] = std::sin(a[i]);
            ca[i] = std::cos(a[i]);
        }
    for (int i = 0; i < C; ++i) {
        FMCWPointInfo p;
        if (on[i]) {
            const std::uint8_t* u = blk.unit(i);
            unitFields(p, u, us, g, i, fast, slow);
            const std::uint16_t raw = FMCW::unitDistance(u);
            p.azimuth = float(float(180.0f * a[i]) / kPi);
            p.elevation = float(float(180.0f * e[i]) / kPi);
            velocities(s, S, FMCW::unitVelocity(u), platform[i], p);
            if (raw != 0) {
                p.distance = float(D) * float(raw) / 10000.0f;
                const float zs = se[i] * p.distance;
                const float r = ce[i] * p.distance;
                const float in[3] = {sa[i] * r, ca[i] * r, zs};
                float out[3];
                c.transfer(in, (g / 10000) % 4, out);
                p.x = out[0];
                p.y = out[1];
                p.z = out[2];
            }
        }
        sink(i, int(g), p);
    }
}

} // namespace zelto_before
