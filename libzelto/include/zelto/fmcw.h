#pragma once

// The FMCW line: a frequency-modulated mirror scanner whose points carry a
// radial (Doppler) velocity. Two layouts, 5.1 (1210 bytes, a closed-form
// mirror model) and 5.2 (1214 bytes, a mirror model with a slow-angle table
// and up to four sub-lidars, each with its own matrix). Every packet holds
// 20 blocks of 8 units: distance, signed velocity and intensity.

#include <zelto/endian.h>
#include <zelto/time.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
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
    void transfer(const float in[3], int subLidar, float out[3]) const;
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

    // The 5.2 mirror model of one unit: azimuth and elevation in radians.
    static void mirror52(const FMCWCorrections& c, int subLidar, int channel, std::uint16_t angleId, float fast,
                         float slow, float& azimuthRad, float& elevationRad);

    // Every unit of a checked packet, blocks in order: sink(channel index,
    // angle id, point), a disabled channel as the all-zero point. The
    // monitor values are updated first.
    template <class Sink>
    static void decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink);

private:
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
    static void monitors(FMCWStatus& s, const FMCW::TailView& t)
    {
        s.up[t.upId()] = {t.upValue(), 1};
        s.down[t.downId()] = {t.downValue(), 1};
    }
};

template <class Sink>
void FMCWParser::decode(const FMCWCorrections& c, FMCWStatus& s, const std::uint8_t* d, std::uint32_t n, Sink&& sink)
{
    if (FMCW::check(d, n) != 0)
        return;
    constexpr double kPi = 3.141592653589793;
    const FMCW::TailView t = FMCW::tail(d);
    monitors(s, t);
    const int C = FMCW::channels(d), B = FMCW::blocks(d);
    const std::uint32_t D = FMCW::distanceScale(d), S = FMCW::velocityScale(d);
    const std::uint32_t us = t.microseconds();
    const int header = FMCW::platformVelocity(d);
    const bool v51 = d[3] == 1;
    if (!v51 && !s.latched.exchange(true, std::memory_order_relaxed))
        s.latch.store(header, std::memory_order_relaxed);
    for (int b = 0; b < B; ++b) {
        const FMCW::BlockView blk = FMCW::block(d, b);
        const std::uint16_t g = blk.angleId();
        const float fast = v51 ? FMCW::angle51(blk.fastRaw()) : FMCW::angle52(blk.fastRaw());
        const float slow = v51 ? FMCW::angle51(blk.slowRaw()) : FMCW::angle52(blk.slowRaw());
        // Ids 1..10000 are sub-lidar 0, ..., 30001..39999 sub-lidar 3; id 0 is 0.
        const int sub = g == 0 ? 0 : (g - 1) / 10000;
        if (!v51 && sub == 0)
            s.latch.store(header, std::memory_order_relaxed);
        const int latch = s.latch.load(std::memory_order_relaxed);
        for (int i = 0; i < C; ++i) {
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
                    const int index = s.laserIdReverse ? C - 1 - i : i;
                    FMCWCalibration(c, index, fast, slow, a, e, p.azimuth, p.elevation);
                    p.distance = float(D) * float(raw) / 10000.0f;
                    p.z = std::sin(e) * p.distance;
                    const float r = std::cos(e) * p.distance;
                    p.x = std::sin(a) * r;
                    p.y = std::cos(a) * r;
                    velocities(s, S, v, FMCW::platformVelocity(d), p);
                } else {
                    mirror52(c, sub, i, g, fast, slow, a, e);
                    p.azimuth = float(float(180.0f * a) / kPi);
                    p.elevation = float(float(180.0f * e) / kPi);
                    int platform = latch;
                    if (sub < 3) {
                        const double a0 = c.subLidarParas[0][1], as = c.subLidarParas[std::size_t(sub)][1];
                        platform = int(double(latch) * std::cos(double(e)) *
                                       std::cos(double(a) - kPi * double(float(as / 180.0)) -
                                                kPi * double(float((180.0 - a0) / 180.0))));
                    }
                    velocities(s, S, v, platform, p);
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
