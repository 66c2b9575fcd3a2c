#pragma once

// The FMCW line: a frequency-modulated mirror scanner whose points carry a
// radial (Doppler) velocity. Two layouts, 5.1 (1210 bytes, a closed-form
// mirror model) and 5.2 (1214 bytes, a mirror model with a slow-angle table
// and up to four sub-lidars, each with its own matrix). Every packet holds
// 20 blocks of 8 units: distance, signed velocity and intensity.

#include <zelto/endian.h>
#include <zelto/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace zelto {

namespace FMCW {

constexpr std::uint32_t kLength51 = 1210;
constexpr std::uint32_t kLength52 = 1214;
constexpr std::uint32_t kMaxLength = kLength52;
constexpr int kBlocks = 20;
constexpr int kUnits = 8;
constexpr std::uint32_t kBlockBytes = 58;
constexpr std::uint32_t kUnitBytes = 5;
constexpr std::uint32_t kUnitsAt = 18; // in a block
constexpr std::uint32_t kAngleIds = 40000;
constexpr int kSubLidars = 4;
constexpr int kPoints = kBlocks * kUnits;

// Why a datagram is no FMCW packet (0: it is one).
enum Refusal : int { Accepted = 0, NotFmcw = 1, WrongLength = 2 };

inline int check(const std::uint8_t* d, std::uint32_t n)
{
    if (n < 4 || d[0] != 0xEE || d[1] != 0xFF || d[2] != 5 || (d[3] != 1 && d[3] != 2))
        return NotFmcw;
    return n == (d[3] == 1 ? kLength51 : kLength52) ? Accepted : WrongLength;
}

// Where a checked packet's blocks and tail begin.
inline std::uint32_t blocksAt(std::uint8_t minor) { return minor == 1 ? 29 : 33; }
inline std::uint32_t tailAt(std::uint8_t minor) { return blocksAt(minor) + kBlockBytes * kBlocks; }

// Channels and blocks as a header announces them, cut to what a packet holds.
inline int channels(const std::uint8_t* d) { return d[6] < kUnits ? d[6] : kUnits; }
inline int blocks(const std::uint8_t* d) { return d[7] < kBlocks ? d[7] : kBlocks; }
inline std::uint32_t distanceScale(const std::uint8_t* d) { return loadLE32(d + 8); }
inline std::uint32_t velocityScale(const std::uint8_t* d) { return loadLE32(d + 12); }
// The platform velocity in raw units: the pre-header's in 5.1, the header's in 5.2.
inline int platformVelocity(const std::uint8_t* d) { return d[3] == 1 ? loadLE16s(d + 4) : loadLE16s(d + 28); }

// Degrees. 5.1: bit 15 set is (r & 0x7FFF) / 1024, else (r - 32768) / 1024
// (0x8000 is 0). 5.2: two's complement / 1024.
inline float angle51(std::uint16_t r)
{
    return (r & 0x8000) ? float(r & 0x7FFF) / 1024.0f : float(int(r) - 32768) / 1024.0f;
}
inline float angle52(std::uint16_t r) { return float(std::int16_t(r)) / 1024.0f; }

struct BlockView {
    const std::uint8_t* p;
    std::uint16_t angleId() const { return std::uint16_t(loadLE16(p) % kAngleIds); }
    std::uint16_t fastRaw() const { return loadLE16(p + 4); }
    std::uint16_t slowRaw() const { return loadLE16(p + 12); }
    const std::uint8_t* unit(int k) const { return p + kUnitsAt + kUnitBytes * std::uint32_t(k); }
};
inline BlockView block(const std::uint8_t* d, int b)
{
    return {d + blocksAt(d[3]) + kBlockBytes * std::uint32_t(b)};
}
inline std::uint16_t unitDistance(const std::uint8_t* u) { return loadLE16(u); }
inline int unitVelocity(const std::uint8_t* u) { return loadLE16s(u + 2); }
inline std::uint8_t unitIntensity(const std::uint8_t* u) { return u[4]; }

// The tail: two monitor values and the packet's date and time.
struct TailView {
    const std::uint8_t* p;
    std::uint16_t upValue() const { return loadLE16(p); }
    std::uint8_t upId() const { return p[2]; }
    std::uint16_t downValue() const { return loadLE16(p + 3); }
    std::uint8_t downId() const { return p[5]; }
    std::uint32_t microseconds() const { return loadLE32(p + 6); }
    // Year byte above 70: that UTC date plus the microseconds; 70: the same,
    // through the next day less one; below 70: 1 ms before the epoch.
    Time time() const
    {
        const int year = p[11];
        if (year < 70)
            return Time{} - std::chrono::milliseconds(1);
        std::tm cal{};
        cal.tm_year = year;
        cal.tm_mon = int(p[12]) - 1;
        cal.tm_mday = p[13] + (year == 70 ? 1 : 0);
        cal.tm_hour = p[14];
        cal.tm_min = p[15];
        cal.tm_sec = p[16];
        const Time t = toTime(cal, microseconds());
        return year == 70 ? t - std::chrono::seconds(86400) : t;
    }
};
inline TailView tail(const std::uint8_t* d) { return {d + tailAt(d[3])}; }

// The time of a checked packet.
inline Time packetTime(const std::uint8_t* d, std::uint32_t) { return tail(d).time(); }

} // namespace FMCW

struct FMCWPointInfo {
    std::uint32_t time = 0;
    float fastAxisAngle = 0;
    float azimuth = 0;
    float slowAxisAngle = 0;
    float elevation = 0;
    float distance = 0;
    float velocity = 0;
    float shownVelocity = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t angleId = 0;
    std::uint16_t intensity = 0;
    std::uint16_t channel = 0;
    std::uint8_t selected = 0;
    std::uint8_t almostStill = 0;
    std::uint16_t reserved = 0;
    // Whether the view draws the point: kept apart from the vertex, whose
    // I may carry a (negative) velocity.
    std::uint8_t drawn = 0;

    float GetColor(int mode) const;
};

// The velocity colour ramp of a shown velocity (m/s).
float fmcwVelocityColor(float shownVelocity);

struct FMCWCorrections {
    std::array<float, FMCW::kUnits> elevation{};
    std::array<float, FMCW::kUnits> azimuth{};
    std::array<bool, FMCW::kUnits> enabled{};
    float calibParameter = 0.0f;
    // 0.5 leaves the 5.2 azimuth as the mirror model gives it.
    float azimuthScale = 0.5f;
    // Per sub-lidar: rotations about x, z and y (degrees; element 1 is also
    // the sub-lidar's heading for the velocity projection), then the
    // translation x, y, z (metres).
    std::array<std::array<float, 6>, FMCW::kSubLidars> subLidarParas{};
    // The rotation of each sub-lidar, row-major, rebuilt by calMatrix().
    std::array<std::array<float, 16>, FMCW::kSubLidars> matrices{};
    // [sub-lidar][channel * 4 + position]; 4 is the mirror's rest position.
    std::array<std::array<float, 32>, FMCW::kSubLidars> slowAngles{};

    FMCWCorrections();
    // matrices := Rz(p1) * Ry(p2) * Rx(p0) of each sub-lidar's parameters.
    void calMatrix();
    // The sub-lidar's matrix times (x, y, z, 1) plus its translation.
    void transfer(const float in[3], int subLidar, float out[3]) const
    {
        const auto& m = matrices[std::size_t(subLidar & 3)];
        const auto& q = subLidarParas[std::size_t(subLidar & 3)];
        for (int r = 0; r < 3; ++r)
            out[r] = m[std::size_t(r * 4)] * in[0] + m[std::size_t(r * 4 + 1)] * in[1] +
                     m[std::size_t(r * 4 + 2)] * in[2] + m[std::size_t(r * 4 + 3)] + q[std::size_t(3 + r)];
    }
};

struct FMCWMonitorValue {
    std::uint16_t value = 0;
    std::uint8_t valid = 0;
};

struct FMCWStatus {
    std::array<FMCWMonitorValue, 256> up{};
    std::array<FMCWMonitorValue, 256> down{};
    bool laserIdReverse = false;
    bool minusActualVelocity = true;
    bool velocityMode = true;
    float almostStillSpeed = 0.2f;
    float velocityScale = 0.0f;
    float platformVelocity = 0.0f;

    // The platform velocity 5.2 blocks of sub-lidars 1 to 3 use: the last
    // one a sub-lidar 0 block carried. Kept per stack, emptied by a new
    // capture or stream (reset()), so one sensor's never reaches another's.
    std::atomic<std::int32_t> latch{0};
    std::atomic<bool> latched{false};
    void resetLatch()
    {
        latched.store(false, std::memory_order_relaxed);
        latch.store(0, std::memory_order_relaxed);
    }
};

struct FMCWParser {
    // Velocity scale and platform velocity of one checked packet.
    static void parseStatus(FMCWStatus& s, const std::uint8_t* d, std::uint32_t n);

    // The 5.1 mirror model: azimuth and elevation, radians then degrees.
    static void FMCWCalibration(const FMCWCorrections& c, int index, float fast, float slow, float& azimuthRad,
                                float& elevationRad, float& azimuthDeg, float& elevationDeg);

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

// The line's decoding descriptor, shared by the stack's traits and tests.
struct FMCWModel {
    using Calibration = FMCWCorrections;
    using Status = FMCWStatus;
    using Point = FMCWPointInfo;
    static int check(const std::uint8_t* d, std::uint32_t n) { return FMCW::check(d, n); }
    static Time packetTime(const std::uint8_t* d, std::uint32_t n) { return FMCW::packetTime(d, n); }
    static void readStatus(Status& s, const std::uint8_t* d, std::uint32_t n) { FMCWParser::parseStatus(s, d, n); }
    static unsigned pointsIn(const std::uint8_t* d, std::uint32_t) { return unsigned(FMCW::channels(d) * FMCW::blocks(d)); }
    template <class Sink>
    static void decode(Calibration& c, Status& s, const std::uint8_t* d, std::uint32_t n, std::uint32_t row, Sink&& sink)
    {
        // Slot: block * channels + channel, in packet order.
        int k = 0;
        FMCWParser::decode(c, s, d, n, [&](int, int, const Point& p) { sink(int(row), k++, p); });
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

} // namespace zelto
