#pragma once
// LirvanKelo protocol 1: minor 3 (a fixed 2 x 128 layout of 808 bytes, or
// 812 with a sequence number) and the self-describing minors 4, 5 and 6,
// whose header gives the laser and block counts and switches the
// function-safety, IMU, sequence and signature blocks in and out. The views,
// the check, the packet times, the records, the calibration arithmetic and
// the decoders. All fields are little-endian.
#include <zelto/checked_packets.h>
#include <zelto/general_packet.h>
#include <zelto/lirvan_dask.h>
#include <zelto/simd.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The eight-lane decoders, where the build can have them.
#include <zelto/impl/lanes.h>

namespace zelto {

namespace LirvanKelo {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kBlocksOffset = 12;
constexpr unsigned kMaxLasers = 128;
constexpr unsigned kMaxPointsPerPacket = 512;

enum Minor : std::uint8_t { kMinor3 = 3, kMinor4 = 4, kMinor5 = 5, kMinor6 = 6 };

using LirvanDaskV4::kAfterBlocks;
using LirvanDaskV4::kFunctionSafetySize;
using LirvanDaskV4::kImuSize;
using LirvanDaskV4::kSeqNumSize;
using LirvanDaskV4::kSignatureSize;
constexpr std::uint32_t kTailSize = 30;

// The point unit of each self-describing minor: minor 4 carries the bytes
// its flags name, 5 and 6 a fixed unit whatever the flags say.
constexpr unsigned unitSizeOf(std::uint8_t minor, std::uint8_t flags)
{
    return minor == kMinor5   ? 12u
           : minor == kMinor6 ? 7u
                              : 3u + ((flags >> 4) & 1u) + ((flags >> 5) & 1u) + ((flags >> 6) & 1u);
}

// The header of minors 4 (Header), 5 (HeaderV5) and 6 (HeaderV6): the
// flags header, with the unit each minor carries; the datagram must hold 12
// bytes. Bit 7 of the flags means nothing.
static_assert(LirvanGeneral::FlagsHeader::kOffset == kHeaderOffset, "the header follows the version bytes");
template <std::uint8_t Minor>
struct HeaderOf : LirvanGeneral::FlagsHeader {
    using FlagsHeader::FlagsHeader;
    std::uint8_t flags() const { return p[5]; }
    template <std::uint8_t M = Minor, class = std::enable_if_t<M == kMinor4>>
    bool hasEnvLight() const
    {
        return (p[5] & 0x40) != 0;
    }
    unsigned unitSize() const { return unitSizeOf(Minor, p[5]); }
    std::uint32_t blockSize() const { return 2u + unitSize() * LaserNum(); }
    std::uint32_t functionSafetyOffset() const { return kBlocksOffset + BlockNum() * blockSize() + kAfterBlocks; }
    std::uint32_t tailOffset() const
    {
        return functionSafetyOffset() + (hasFunctionSafety() ? kFunctionSafetySize : 0);
    }
    unsigned packetSize() const
    {
        return blockSize() * BlockNum() + (hasFunctionSafety() ? kFunctionSafetySize : 0) +
               (hasImu() ? kImuSize : 0) + (hasSeqNum() ? kSeqNumSize : 0) +
               (hasSignature() ? kSignatureSize : 0) + 46;
    }
};
using Header = HeaderOf<kMinor4>;
using HeaderV5 = HeaderOf<kMinor5>;
using HeaderV6 = HeaderOf<kMinor6>;

// The same sums for a minor known only at run time.
struct Layout {
    unsigned lasers, blocks, unit;
    std::uint32_t blockSize, safetyAt, tailAt, size;
    std::uint8_t flags;

    static Layout of(const std::uint8_t* data)
    {
        Layout l{};
        l.lasers = data[kHeaderOffset];
        l.blocks = data[kHeaderOffset + 1];
        l.flags = data[kHeaderOffset + 5];
        l.unit = unitSizeOf(data[3], l.flags);
        l.blockSize = 2 + l.unit * l.lasers;
        l.safetyAt = kBlocksOffset + l.blocks * l.blockSize + kAfterBlocks;
        l.tailAt = l.safetyAt + ((l.flags & 0x04) ? kFunctionSafetySize : 0);
        l.size = l.tailAt + kTailSize + ((l.flags & 0x02) ? kImuSize : 0) + ((l.flags & 0x01) ? kSeqNumSize : 0) +
                 ((l.flags & 0x08) ? kSignatureSize : 0);
        return l;
    }
    bool hasFunctionSafety() const { return (flags & 0x04) != 0; }
};

// A view over the tail of minors 4 to 6; the datagram must hold it whole.
struct Tail {
    const std::uint8_t* p;
    explicit Tail(const std::uint8_t* tail) : p(tail) {}
    std::uint16_t upValue() const { return loadLE16(p); }
    std::uint8_t upId() const { return p[2]; }
    std::uint16_t downValue() const { return loadLE16(p + 3); }
    std::uint8_t downId() const { return p[5]; }
    std::uint16_t errorValue() const { return loadLE16(p + 6); }
    std::uint8_t errorId() const { return p[8]; }
    // Block i's two bits, block 0 highest; the field holds eight blocks and
    // later blocks read as state 0.
    int getAngleState(int block) const
    {
        return block >= 0 && block < 8 ? (loadLE16(p + 9) >> (2 * (7 - block))) & 3 : 0;
    }
    int getOperationMode() const { return p[11] & 0x0F; }
    std::uint8_t returnMode() const { return p[12]; }
    std::uint16_t motorSpeed() const { return loadLE16(p + 13); }
    std::uint32_t microseconds() const { return loadLE32(p + 21); }

    Time parseTime() const { return LirvanEvro::calendarTime(p + 15, microseconds()); }
};

}  // namespace LirvanKelo

// ---------------------------------------------------------------------------
// Minor 3

// The two minor-3 layouts: 2 blocks of 128 units at fixed places, the general
// tail at 784, and in the longer one a sequence number nobody reads.
template <std::uint32_t Length>
struct LirvanCyroPacketUnit {
    static constexpr std::uint32_t kLength = Length;
    static constexpr std::uint32_t kBlockStride = 386;
    static constexpr std::uint32_t kTailOffset = 784;
    static constexpr unsigned kLasers = 128;
    static constexpr unsigned kBlocks = 2;
    const std::uint8_t* p;
    explicit LirvanCyroPacketUnit(const std::uint8_t* datagram) : p(datagram) {}
    std::uint8_t LaserNum() const { return p[6]; }
    std::uint8_t BlockNum() const { return p[7]; }
    std::uint8_t firstBlockReturn() const { return p[8]; }
    std::uint8_t distanceUnit() const { return p[9]; }
    std::uint8_t returnCount() const { return p[10]; }
    const std::uint8_t* block(unsigned b) const { return p + 12 + kBlockStride * b; }
    LirvanGeneral::Tail tail() const { return LirvanGeneral::Tail::from(p + kTailOffset); }
    const std::uint8_t* tailBytes() const { return p + kTailOffset; }
};
using LirvanCyroPacketUnitWithoutConfidenceWithoutUdpSequence = LirvanCyroPacketUnit<808>;
using LirvanCyroPacketUnitWithoutConfidenceWithUdpSequence = LirvanCyroPacketUnit<812>;

// Calls f with the minor-3 layout the length selects; false for any other length.
template <class F>
bool withCyroLayout(const std::uint8_t* data, std::uint32_t length, F&& f)
{
    if (length == LirvanCyroPacketUnitWithoutConfidenceWithoutUdpSequence::kLength) {
        f(LirvanCyroPacketUnitWithoutConfidenceWithoutUdpSequence(data));
        return true;
    }
    if (length == LirvanCyroPacketUnitWithoutConfidenceWithUdpSequence::kLength) {
        f(LirvanCyroPacketUnitWithoutConfidenceWithUdpSequence(data));
        return true;
    }
    return false;
}

namespace LirvanKelo {

// The largest datagram the check accepts; the record that carries a datagram
// through the stack holds it whole.
constexpr std::uint32_t largestDatagram()
{
    std::uint32_t largest = LirvanCyroPacketUnitWithoutConfidenceWithUdpSequence::kLength;
    for (unsigned l = 0; l <= kMaxLasers; ++l)
        for (unsigned b = 0; b <= 255 && l * b <= kMaxPointsPerPacket; ++b)
            largest = std::max(largest, (12 * l + 2) * b + kFunctionSafetySize + kImuSize + kSeqNumSize +
                                            kSignatureSize + 46);
    return largest;
}
constexpr std::uint32_t kMaxDatagram = largestDatagram();

// 0 accepted, 1 bad delimiter, 2 wrong version or length. Besides the
// protocol's own size rules a datagram must fit the decoders' tables: at
// most 128 lasers and 512 points (minor 3: its 2 x 128 layout).
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (const int start = LirvanEvro::checkStart(data, length))
        return start;
    if (data[2] != 1)
        return 2;
    const std::uint8_t minor = data[3];
    const unsigned lasers = data[kHeaderOffset], blocks = data[kHeaderOffset + 1];
    if (minor == kMinor3) {
        const bool sized = length == LirvanCyroPacketUnitWithoutConfidenceWithoutUdpSequence::kLength ||
                           length == LirvanCyroPacketUnitWithoutConfidenceWithUdpSequence::kLength;
        return sized && lasers <= kMaxLasers && blocks <= 2 ? 0 : 2;
    }
    if (minor < kMinor4 || minor > kMinor6 || !LirvanEvro::fitsTables(lasers, blocks))
        return 2;
    return length == Layout::of(data).size ? 0 : 2;
}

// The time of an accepted datagram. Minor 3 converts its calendar bytes
// whatever the year; minors 4 to 6 follow the year rules of the Lirvan heads.
inline Time packetTime(const std::uint8_t* data, std::uint32_t length)
{
    if (data[3] == kMinor3) {
        Time t{};
        withCyroLayout(data, length, [&](const auto& packet) { t = packet.tail().parseTime(); });
        return t;
    }
    return Tail(data + Layout::of(data).tailAt).parseTime();
}

inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = packetTime(data, length);
    return checked;
}

// The direction and frame detector of the Lirvan heads, on the first block's
// azimuth (byte 12 in every minor); frame ids only grow.
using Detector = LirvanEvro::Detector<std::uint64_t>;

inline std::uint16_t detectorAzimuth(const std::uint8_t* data) { return Detector::firstAzimuth(data); }

using LirvanDask::blockEcho;

}  // namespace LirvanKelo

// ---------------------------------------------------------------------------
// Records

using LirvanKeloPacketUnion = PacketRecord<LirvanKelo::kMaxDatagram>;

struct LirvanKeloPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t channel = 0;
    std::uint8_t angleState = 0;
    std::uint16_t confidence = 0;
    std::uint8_t weightFactor = 0;
    std::uint8_t envLight = 0;
    std::uint8_t selected = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode) const
    {
        switch (mode) {
        case 10: return confidence / 256.0f;
        case 11: return weightFactor / 256.0f;
        case 12: return envLight / 256.0f;
        default: return pointColor(*this, mode);
        }
    }
};

template <>
struct ring_zero_default<LirvanKeloPointInfo> : std::true_type {};

// A record as the point rings keep it, 28 bytes for 48: the heads' stored
// values and the block's and unit's bytes of the self-describing minors.
struct LirvanKeloStoredPoint : HeadStoredPoint {
    std::uint8_t angleState, weightFactor, envLight;

    static LirvanKeloStoredPoint of(const LirvanKeloPointInfo& p)
    {
        return {headOf(p), p.angleState, p.weightFactor, p.envLight};
    }
    LirvanKeloPointInfo point(float x, float y, float z) const
    {
        LirvanKeloPointInfo p;
        fillHead(p, x, y, z);
        p.angleState = angleState;
        p.weightFactor = weightFactor;
        p.envLight = envLight;
        return p;
    }
};
static_assert(sizeof(LirvanKeloStoredPoint) == 28, "a stored record is 28 bytes");
static_assert(LirvanKelo::kMaxLasers <= 255, "a channel number fits a byte");

template <>
struct ring_zero_default<LirvanKeloStoredPoint> : std::true_type {};

struct LirvanKeloStatus : LirvanEvroStatus {
    // The function-safety values of each packet of a batch, by the packet's
    // index; -1 where no packet wrote. Packets of one batch never share a row.
    static constexpr std::size_t kFaultEntries = 4096;
    enum FaultField { kVersion, kLidarState, kFaultCodeType, kTotalFaultCodeNumber, kFaultCode, kFaultFields };
    std::array<std::array<std::int32_t, kFaultEntries>, kFaultFields> faults;

    LirvanKeloStatus() { clearFaults(); }
    void clearFaults()
    {
        for (auto& field : faults)
            field.fill(-1);
    }
};

// ---------------------------------------------------------------------------
// Calibration

struct LirvanKeloChannelCorrections {
    static constexpr int kChannels = LirvanKelo::kMaxLasers;
    std::array<float, kChannels> elevation{};
    std::array<float, kChannels> azimuth{};
    // Always the sine and cosine of `elevation`: setAngles() writes all four.
    std::array<float, kChannels> elevationSin{};
    std::array<float, kChannels> elevationCos{};
    std::array<bool, kChannels> enabled{};
    std::string hash;

    // A 128-laser fan that draws a sensible cloud before any file or reply is
    // loaded, every channel shown.
    LirvanKeloChannelCorrections();
    void setAngles(const std::array<float, kChannels>& elevations, const std::array<float, kChannels>& azimuths);
};

// Lengths in metres, angles in radians.
struct LirvanKeloDistanceCorrections {
    static constexpr float kCenterX = -0.012f, kCenterY = 0.04356f, kCenterZ = 0.0f;
    float factor = 1.0f;
    float offsetA = 0.012f;
    float offsetB = 0.04f;
    float radius = 0.0f;
    float angle = 0.0f;
    float centerX = kCenterX;
    float centerY = kCenterY;
    float centerZ = kCenterZ;
    bool enabled = false;

    LirvanKeloDistanceCorrections() { derive(); }
    LirvanKeloDistanceCorrections(float factor_, float offsetA_, float offsetB_, bool enabled_)
        : factor(factor_), offsetA(offsetA_), offsetB(offsetB_), enabled(enabled_)
    {
        derive();
    }

private:
    void derive();
};

struct LirvanKeloFiretimeCorrections : FiretimeSwitches {
    static constexpr int kChannels = LirvanKelo::kMaxLasers;
    static constexpr int kSections = 8;
    struct FiretimeSectionValues {
        // Nanoseconds: [0] at or beyond the threshold, [1] nearer.
        using SectionValue = std::array<std::int32_t, 2>;
        std::array<SectionValue, kSections> section{};
    };
    double threshold = 0.0;
    std::array<FiretimeSectionValues, kChannels> values{};

    // The section of an operation mode and angle state; -1 where the mode
    // has no sections or the state lies past its two (modes 2 and 3).
    static int sectionOf(int operationMode, int angleState)
    {
        if (angleState < 0 || angleState > 3)
            return -1;
        switch (operationMode) {
        case 0: return angleState;
        case 2: return angleState < 2 ? 4 + angleState : -1;
        case 3: return angleState < 2 ? 6 + angleState : -1;
        default: return -1;
        }
    }
};

namespace LirvanKelo {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// atan(num / den) by its series to the 15th power (error below 1e-6 rad)
// when the ratio lies within +-0.5, else the library's atan2: the
// corrections' angles are mostly tiny.
inline float smallAtan(float num, float den)
{
    if (!(std::fabs(num) <= 0.5f * std::fabs(den)) || !(den > 0.0f))
        return std::atan2(num, den);
    const float x = num / den, x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 3 + x2 * (1.0f / 5 + x2 * (-1.0f / 7 + x2 * (1.0f / 9 +
           x2 * (-1.0f / 11 + x2 * (1.0f / 13 + x2 * (-1.0f / 15))))))));
}

// asin(s) for |s| <= 1.
inline float smallAsin(float s) { return smallAtan(s, std::sqrt(1.0f - s * s)); }

// Sine and cosine of a small angle in radians by their series, else the library's.
inline void smallSinCos(float x, float& s, float& c)
{
    if (!(std::fabs(x) <= 0.5f)) {
        s = std::sin(x), c = std::cos(x);
        return;
    }
    const float x2 = x * x;
    s = x * (1.0f - x2 / 6 * (1.0f - x2 / 20 * (1.0f - x2 / 42 * (1.0f - x2 / 72))));
    c = 1.0f - x2 / 2 * (1.0f - x2 / 12 * (1.0f - x2 / 30 * (1.0f - x2 / 56 * (1.0f - x2 / 90))));
}


// The sum of a point's azimuth shifts (degrees) with its sine and cosine,
// and the point placed at a base azimuth turned by it.
struct Turn {
    float shift = 0.0f, sinShift = 0.0f, cosShift = 1.0f;

    void add(float degrees, float s, float c)
    {
        shift += degrees;
        const float s0 = sinShift, c0 = cosShift;
        sinShift = s0 * c + c0 * s;
        cosShift = c0 * c - s0 * s;
    }
    void add(float degrees)
    {
        if (degrees == 0.0f)
            return;
        float s = 0, c = 1;
        smallSinCos(float(double(degrees) / kDegreesPerRadian), s, c);
        add(degrees, s, c);
    }
    template <class Point>
    void place(Point& point, int base, float range, const float* sinT, const float* cosT) const
    {
        point.x = (sinT[base] * cosShift + cosT[base] * sinShift) * range;
        point.y = (cosT[base] * cosShift - sinT[base] * sinShift) * range;
    }
};

// Many points at a time (zelto/impl/lirvan_kelo_lanes.h: one SSE register of four,
// or with AVX2 one register of eight; eight as two SSE registers measured
// no faster, the corrections' chains then spill). What the lane forms share
// and work out once for many points:
namespace lanes {

// Turn::add(degrees) of one shift as the decoders keep it: the sine and
// cosine of the degrees; no turn where the degrees are 0.
struct FiringTurn {
    std::int64_t product = 0; // nanoseconds x sign x motor speed
    float degrees = 0.0f, s = 0.0f, c = 1.0f;

    void set(std::int64_t p)
    {
        product = p;
        degrees = static_cast<float>(double(p) * 6e-9);
        s = 0.0f, c = 1.0f;
        if (degrees != 0.0f)
            LirvanKelo::smallSinCos(float(double(degrees) / kDegreesPerRadian), s, c);
    }
};

// The least float at or above a double, so that `f >= atOrAbove(t)` is
// `double(f) >= t` for every float f.
inline float atOrAbove(double t)
{
    float f = static_cast<float>(t);
    if (double(f) < t)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// The firing turns of one section at one motor speed and direction, of
// every channel on both sides of the distance threshold ([0] at or beyond
// it).
struct FiringSection {
    bool built = false;
    int sign = 0, speed = 0;
    alignas(16) float degrees[2][kMaxLasers]{};
    alignas(16) float sin[2][kMaxLasers]{};
    alignas(16) float cos[2][kMaxLasers]{};
    alignas(16) std::int32_t turned[2][kMaxLasers]{}; // -1 where the degrees are not 0
    std::int32_t from[kMaxLasers][2]{};                 // the nanoseconds the turns came from
};

// The channels' constants of the corrections, with the angles and offsets
// they came from: table entries at the channels' angles, the geometric
// centre's terms and the emitter offset's sine.
struct ChannelConstants {
    bool built = false;
    std::array<float, kMaxLasers> azimuth{}, elevation{};
    float centre[3] = {}, angle = 0.0f;
    alignas(16) float sinElevation[kMaxLasers]{}; // at(index(elevation)).sin
    alignas(16) float cosElevation[kMaxLasers]{};
    alignas(16) float sinAzimuth[kMaxLasers]{};   // at(index(azimuth)).sin
    alignas(16) float cosAzimuth[kMaxLasers]{};
    alignas(16) float m[kMaxLasers]{};      // twice the centre's reach along the channel
    alignas(16) float across[kMaxLasers]{}; // the centre square to the channel's heading
    alignas(16) float along[kMaxLasers]{};  // and along it
    alignas(16) float sinOffset[kMaxLasers]{}; // at(index(azimuth + angle)).sin
    // The geometric centre's terms that depend on the channel alone, in the
    // order the point's arithmetic takes them: m * m / 4, m / 2 and
    // across * across.
    alignas(16) float quarterMSquared[kMaxLasers]{};
    alignas(16) float halfM[kMaxLasers]{};
    alignas(16) float acrossSquared[kMaxLasers]{};
};

// What a decoding thread has worked out once for many points. Each part is
// checked against what it came from (a copy of its section's nanoseconds,
// the speed and direction; the angles' and offsets' bits) each packet that
// takes it and rebuilt when any differs, so
// whatever a calibration or a packet's motor speed changes, a stale one is
// never used.
struct DecodeMemo {
    using FiretimeValues = decltype(LirvanKeloFiretimeCorrections::values);
    FiringSection sections[LirvanKeloFiretimeCorrections::kSections];
    ChannelConstants channels;

    static DecodeMemo& local()
    {
        static thread_local DecodeMemo memo;
        return memo;
    }

    // Once a packet for each section its blocks take: only that section's
    // nanoseconds against the copy its turns came from, where comparing
    // every section's took a tenth of the firing decoders' instructions.
    const FiringSection& firing(const FiretimeValues& values, int section, int sign, int speed)
    {
        FiringSection& f = sections[section];
        if (!f.built || f.sign != sign || f.speed != speed || !sameNanoseconds(f, values, section))
            buildFiring(f, values, section, sign, speed);
        return f;
    }

    const ChannelConstants& constants(const LirvanKeloChannelCorrections& ch, const LirvanKeloDistanceCorrections& dc,
                                      const AngleTable& angles)
    {
        ChannelConstants& k = channels;
        const float centre[3] = {dc.centerX, dc.centerY, dc.centerZ};
        if (!k.built || std::memcmp(k.centre, centre, sizeof centre) != 0 ||
            std::memcmp(&k.angle, &dc.angle, sizeof k.angle) != 0 ||
            std::memcmp(k.azimuth.data(), ch.azimuth.data(), sizeof k.azimuth) != 0 ||
            std::memcmp(k.elevation.data(), ch.elevation.data(), sizeof k.elevation) != 0)
            buildConstants(k, ch, dc, angles);
        return k;
    }

private:
    static bool sameNanoseconds(const FiringSection& f, const FiretimeValues& values, int section)
    {
        static_assert(sizeof(values[0].section[0]) == sizeof(std::uint64_t), "a section's two values a word");
        std::uint64_t differ = 0;
#pragma GCC unroll 8
        for (unsigned j = 0; j < kMaxLasers; ++j) {
            std::uint64_t now, was;
            std::memcpy(&now, values[j].section[std::size_t(section)].data(), sizeof now);
            std::memcpy(&was, f.from[j], sizeof was);
            differ |= now ^ was;
        }
        return differ == 0;
    }

    ZELTO_COLD static void buildFiring(FiringSection& f, const FiretimeValues& values, int section, int sign,
                                       int speed)
    {
        for (unsigned j = 0; j < kMaxLasers; ++j) {
            const auto& ns = values[j].section[std::size_t(section)];
            f.from[j][0] = ns[0], f.from[j][1] = ns[1];
            for (unsigned side = 0; side < 2; ++side) {
                FiringTurn t;
                t.set(std::int64_t(ns[side]) * sign * std::int64_t(speed));
                f.degrees[side][j] = t.degrees, f.sin[side][j] = t.s, f.cos[side][j] = t.c;
                f.turned[side][j] = t.degrees != 0.0f ? -1 : 0;
            }
        }
        f.sign = sign, f.speed = speed, f.built = true;
    }

    ZELTO_COLD static void buildConstants(ChannelConstants& k, const LirvanKeloChannelCorrections& ch,
                                          const LirvanKeloDistanceCorrections& dc, const AngleTable& angles)
    {
        const float cx = dc.centerX, cy = dc.centerY, cz = dc.centerZ;
        for (unsigned j = 0; j < kMaxLasers; ++j) {
            const SinCos a = angles.at(AngleTable::index(ch.azimuth[j]));
            const SinCos e = angles.at(AngleTable::index(ch.elevation[j]));
            const float sa = a.sin, ca = a.cos, se = e.sin, ce = e.cos;
            k.sinAzimuth[j] = sa, k.cosAzimuth[j] = ca, k.sinElevation[j] = se, k.cosElevation[j] = ce;
            k.m[j] = 2.0f * (sa * ce * cx + ca * ce * cy + se * cz);
            k.across[j] = cx * ca - cy * sa;
            k.along[j] = cx * sa + cy * ca;
            k.sinOffset[j] = angles.at(AngleTable::index(ch.azimuth[j] + float(dc.angle * kDegreesPerRadian))).sin;
            k.quarterMSquared[j] = k.m[j] * k.m[j] / 4.0f;
            k.halfM[j] = k.m[j] / 2.0f;
            k.acrossSquared[j] = k.across[j] * k.across[j];
        }
        k.azimuth = ch.azimuth, k.elevation = ch.elevation;
        k.centre[0] = cx, k.centre[1] = cy, k.centre[2] = cz;
        k.angle = dc.angle;
        k.built = true;
    }
};

// What a block's lane pass reads besides the corrections: the block, its
// packet's values and the corrections' worked-out parts.
struct BlockWork {
    const std::uint8_t* block = nullptr; // its azimuth, then its units
    unsigned lasers = 0, unit = 3;
    float azimuth = 0.0f, unitMm = 0.0f, farFrom = 0.0f;
    std::uint32_t micros = 0;
    bool echoKept = true;
    bool corrected = false; // the distance corrections are on
    bool hasConfidence = false, hasWeight = false, hasEnv = false;
    int angleState = 0;
    const FiringSection* firing = nullptr;     // none: no firing-time turn
    const ChannelConstants* constants = nullptr;
    // Where the block's records are also written as the point rings keep
    // them (none: only whole).
    LirvanKeloStoredPoint* stored = nullptr;
};

} // namespace lanes

}  // namespace LirvanKelo

struct LirvanKeloCorrections {
    static constexpr int kChannels = LirvanKelo::kMaxLasers;
    // The one process-wide angle table.
    const AngleTable* angles = &AngleTable::instance();
    LirvanKeloChannelCorrections channel;
    LirvanKeloDistanceCorrections distance;
    LirvanKeloFiretimeCorrections firetime;

    // Degrees of rotation during the channel's firing-time offset for the
    // packet's section; 0 when disabled or the section is not defined.
    float FiretimeCalibration(int channelIndex, int operationMode, int angleState, double distanceMetres,
                              int motorSpeed) const
    {
        if (!firetime.enabled || channelIndex < 0 || channelIndex >= kChannels)
            return 0.0f;
        const int section = LirvanKeloFiretimeCorrections::sectionOf(operationMode, angleState);
        if (section < 0)
            return 0.0f;
        const auto& pair = firetime.values[std::size_t(channelIndex)].section[std::size_t(section)];
        const std::int64_t ns = pair[distanceMetres >= firetime.threshold ? 0 : 1];
        const std::int64_t sign = firetime.direction.load(std::memory_order_relaxed) ? 1 : -1;
        return static_cast<float>(double(ns * sign * std::int64_t(motorSpeed)) * 6e-9);
    }

    // Minors 4 to 6: re-expresses a return from the geometric centre; gives
    // the azimuth shift in degrees and may change the elevation. Only the
    // mode "geometric_center" corrects.
    float OpticalCorrection(float& distanceMetres, float azimuthOffset, float& elevation, const char* mode) const
    {
        if (!mode || std::strcmp(mode, "geometric_center") != 0)
            return 0.0f;
        Turn turn;
        if (!geometricCentre(distanceMetres, azimuthOffset, elevation, turn))
            return 0.0f;
        elevation = turn.elevation;
        return turn.shift;
    }

    // What a correction did to a point: the azimuth shift in degrees with
    // its sine and cosine, and the new elevation in degrees with its sine
    // and cosine, so the decoder places the point without a table lookup at
    // an angle that changes from point to point.
    struct Turn {
        float shift = 0, sinShift = 0, cosShift = 1;
        float elevation = 0, sinElevation = 0, cosElevation = 1;
    };
    // False (and `turn` untouched) when nothing is corrected.
    bool geometricCentre(float distanceMetres, float azimuthOffset, float elevation, Turn& turn) const;

    // Minor 3: the emitter-offset correction; the shift is subtracted from
    // the azimuth, the elevation and its sine and cosine may change.
    float DistanceCalibration(int channelIndex, float distanceMetres, float& elevation, float& cosElevation,
                              float& sinElevation) const
    {
        Turn turn;
        turn.elevation = elevation, turn.sinElevation = sinElevation, turn.cosElevation = cosElevation;
        if (!distanceCalibration(channelIndex, distanceMetres, turn))
            return 0.0f;
        elevation = turn.elevation, sinElevation = turn.sinElevation, cosElevation = turn.cosElevation;
        return turn.shift;
    }
    // `turn` comes in with the channel's elevation, its sine and cosine; the
    // shift is to be subtracted. False when nothing is corrected.
    bool distanceCalibration(int channelIndex, float distanceMetres, Turn& turn) const;
};

inline bool LirvanKeloCorrections::geometricCentre(float distanceMetres, float azimuthOffset, float elevation,
                                            Turn& turn) const
{
    if (!distance.enabled || !(distanceMetres >= 0.09f))
        return false;
    const SinCos a = angles->at(AngleTable::index(azimuthOffset)), e = angles->at(AngleTable::index(elevation));
    const float sa = a.sin, ca = a.cos, se = e.sin, ce = e.cos;
    const float cx = distance.centerX, cy = distance.centerY, cz = distance.centerZ;
    const float m = 2 * (sa * ce * cx + ca * ce * cy + se * cz);
    const float k = (cx * cx + cy * cy + cz * cz) - distanceMetres * distanceMetres;
    const float d = m * m / 4 - k;
    if (!(d >= 0.0f))
        return false;
    // Along the channel's direction from the centre offset to the sphere of
    // the measured distance around the origin, in the channel's own frame:
    // `along` its horizontal direction, `across` square to it, `up`.
    const float t = std::sqrt(d) - m / 2;
    const float across = cx * ca - cy * sa;
    const float along = cx * sa + cy * ca + ce * t;
    const float up = cz + se * t;
    const float horizontal = std::sqrt(across * across + along * along);
    const float range = std::sqrt(horizontal * horizontal + up * up);
    if (!(horizontal > 0.0f) || !(range > 0.0f) || !std::isfinite(range))
        return false;
    // Both changes as angles between nearby directions: small arguments,
    // no general trigonometric function per point.
    turn.shift = LirvanKelo::smallAtan(across, along) * float(LirvanKelo::kDegreesPerRadian);
    turn.sinShift = across / horizontal;
    turn.cosShift = along / horizontal;
    turn.elevation = elevation + LirvanKelo::smallAtan(up * ce - horizontal * se, horizontal * ce + up * se) *
                                     float(LirvanKelo::kDegreesPerRadian);
    turn.sinElevation = up / range;
    turn.cosElevation = horizontal / range;
    return true;
}

inline bool LirvanKeloCorrections::distanceCalibration(int channelIndex, float distanceMetres, Turn& turn) const
{
    if (!distance.enabled || channelIndex < 0 || channelIndex >= kChannels || !(distanceMetres > 0.0f))
        return false;
    const std::size_t c = std::size_t(channelIndex);
    // sin(offset + angle) of the channel from the tables.
    const float sinOffset =
        angles->at(AngleTable::index(channel.azimuth[c] + float(distance.angle * LirvanKelo::kDegreesPerRadian))).sin;
    const float s1 = float((distance.radius / distanceMetres) / turn.cosElevation) * sinOffset;
    bool changed = false;
    if (s1 >= -1.0f && s1 <= 1.0f) {
        const float shift = distance.factor * LirvanKelo::smallAsin(s1);
        if (std::isfinite(shift)) {
            turn.shift = shift * float(LirvanKelo::kDegreesPerRadian);
            LirvanKelo::smallSinCos(shift, turn.sinShift, turn.cosShift);
            changed = true;
        }
    }
    const float s2 = (distance.offsetB / distanceMetres) * channel.elevationSin[c];
    if (s2 >= -1.0f && s2 <= 1.0f) {
        const float drop = distance.factor * LirvanKelo::smallAsin(s2);
        if (std::isfinite(drop)) {
            float sd = 0, cd = 1;
            LirvanKelo::smallSinCos(drop, sd, cd);
            const float sinE = turn.sinElevation * cd - turn.cosElevation * sd;
            const float cosE = turn.cosElevation * cd + turn.sinElevation * sd;
            turn.elevation -= drop * float(LirvanKelo::kDegreesPerRadian);
            turn.sinElevation = sinE, turn.cosElevation = cosE;
            changed = true;
        }
    }
    return changed;
}


namespace LirvanKelo::lanes {

#define ZELTO_LANES_MODEL <zelto/impl/lirvan_kelo_lanes.h>
#include <zelto/impl/lanes_instances.h>

#if ZELTO_HAS_WIDE_LANES
// Sixteen lanes (see KELO_LANES_SIXTEEN in the lane forms), where the
// processor has AVX-512; fused multiply-add stays off as in the AVX2 form.
namespace avx512 {
#define ZELTO_LANES_WIDE 1
#define KELO_LANES_SIXTEEN 1
#include <zelto/impl/lanes_begin.h>
#undef ZELTO_LANE_TARGET
#define ZELTO_LANE_TARGET __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))
#include <zelto/impl/lirvan_kelo_lanes.h>
#include <zelto/impl/lanes_end.h>
#undef KELO_LANES_SIXTEEN
} // namespace avx512
#endif

// Whether the decoders take eight lanes: the processor has AVX2 and no
// test asked for four.
inline bool wideLanes()
{
#if ZELTO_HAS_WIDE_LANES
    return simd::wide();
#else
    return false;
#endif
}

// Set, the corrected passes keep to eight lanes (tests run every form).
inline std::atomic<bool>& sixteenLanesHeldOff()
{
    static std::atomic<bool> off{false};
    return off;
}
// Whether the corrected passes take sixteen lanes: their chains of
// divisions, roots and series are what an eight-lane group waits on, where
// the other passes are bound by loads and stores sixteen lanes do not cut.
inline bool sixteenLanes()
{
    return wideLanes() && simd::processorHasAvx512() && !sixteenLanesHeldOff().load(std::memory_order_relaxed);
}

using BlockPass = void (*)(const LirvanKeloCorrections&, const BlockWork&, LirvanKeloPointInfo*);
inline BlockPass cyroBlockPass(bool corrected)
{
#if ZELTO_HAS_WIDE_LANES
    if (corrected && sixteenLanes())
        return &avx512::cyroBlock;
    if (wideLanes())
        return &avx2::cyroBlock;
#endif
    return &sse2::cyroBlock;
}
inline BlockPass keloBlockPass(bool corrected)
{
#if ZELTO_HAS_WIDE_LANES
    if (corrected && sixteenLanes())
        return &avx512::keloBlock;
    if (wideLanes())
        return &avx2::keloBlock;
#endif
    return &sse2::keloBlock;
}

} // namespace LirvanKelo::lanes
// ---------------------------------------------------------------------------
// Decoders

namespace LirvanKelo {

inline void readFaults(LirvanKeloStatus& status, const std::uint8_t* data, const Layout& l, std::uint32_t index)
{
    // A packet past the fault rows (a batch larger than they are) writes none.
    if (!l.hasFunctionSafety() || index >= LirvanKeloStatus::kFaultEntries)
        return;
    const LirvanDaskV4::FunctionSafety f(data + l.safetyAt);
    status.faults[LirvanKeloStatus::kVersion][index] = f.faultMessageVersion();
    status.faults[LirvanKeloStatus::kLidarState][index] = f.lidarState();
    status.faults[LirvanKeloStatus::kFaultCodeType][index] = f.faultCodeType();
    status.faults[LirvanKeloStatus::kTotalFaultCodeNumber][index] = f.lowNibble();
    status.faults[LirvanKeloStatus::kFaultCode][index] = f.faultCode();
}

// Points of a checked minor 4, 5 or 6 datagram: every (block, channel) slot
// is written to records[L * block + channel], kept or not, and
// blockDone(first, count) is called once a block's records are written;
// `index` is the packet's row, for its function-safety values. With
// `stored`, each slot's record as the point rings keep it goes to the same
// slot there, nothing selected. `lanePass` (none: the processor's) does
// each block's channels. Returns the slots written.
template <class BlockDone>
unsigned pointsSelfDescribingInPlace(const LirvanKeloCorrections& c, LirvanKeloStatus& status,
                                     const std::uint8_t* data, std::uint32_t index, LirvanKeloPointInfo* records,
                                     BlockDone&& blockDone, LirvanKeloStoredPoint* stored = nullptr,
                                     lanes::BlockPass lanePass = nullptr)
{
    const std::uint8_t minor = data[3];
    const Layout l = Layout::of(data);
    const Tail tail(data + l.tailAt);
    if (minor != kMinor6)
        readFaults(status, data, l, index);
    status.up.set(tail.upId(), tail.upValue());
    status.down.set(tail.downId(), tail.downValue());
    status.error.set(tail.errorId(), tail.errorValue());

    const int mode = tail.getOperationMode();
    const int speed = tail.motorSpeed();
    const float unitMm = float(data[kHeaderOffset + 3]);
    const unsigned firstReturn = data[kHeaderOffset + 2], returns = data[kHeaderOffset + 4];
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t echoFilter = status.displayedEcho;
    const bool minor4 = minor == kMinor4;
    const bool hasConfidence = minor4 && (l.flags & 0x10), hasWeight = minor4 && (l.flags & 0x20),
               hasEnv = minor4 && (l.flags & 0x40);
    const bool firetimes = c.firetime.enabled, centred = c.distance.enabled;
    const auto& ch = c.channel;

    using namespace lanes;
    const LirvanKeloDistanceCorrections& dc = c.distance;
    const int sign = c.firetime.direction.load(std::memory_order_relaxed) ? 1 : -1;
    DecodeMemo& memo = DecodeMemo::local();
    const ChannelConstants& cc = memo.constants(ch, dc, *c.angles);
    const float farFrom = atOrAbove(c.firetime.threshold);
    const unsigned lasers = std::min<unsigned>(l.lasers, kMaxLasers);
    BlockWork work;
    work.lasers = lasers, work.unit = l.unit, work.unitMm = unitMm, work.farFrom = farFrom, work.micros = micros;
    work.corrected = centred, work.constants = &cc;
    work.hasConfidence = hasConfidence, work.hasWeight = hasWeight, work.hasEnv = hasEnv;
    const BlockPass pass = lanePass ? lanePass : keloBlockPass(centred);
    // Each section a packet's blocks take is checked once.
    const FiringSection* bySection[LirvanKeloFiretimeCorrections::kSections] = {};

    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * l.blockSize;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(firstReturn, returns, b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const int angleState = tail.getAngleState(int(b));
        const int section = firetimes ? LirvanKeloFiretimeCorrections::sectionOf(mode, angleState) : -1;
        const FiringSection* firing = nullptr;
        if (section >= 0) {
            if (!bySection[section])
                bySection[section] = &memo.firing(c.firetime.values, section, sign, speed);
            firing = bySection[section];
        }
        LirvanKeloPointInfo* const row = records + l.lasers * b;
        work.block = block, work.azimuth = azimuth, work.echoKept = echoKept, work.angleState = angleState;
        work.firing = firing;
        work.stored = stored ? stored + l.lasers * b : nullptr;
        pass(c, work, row);
        // Channels past the lane tables are no points.
        std::fill(row + lasers, row + l.lasers, LirvanKeloPointInfo{});
        if (stored)
            std::fill(work.stored + lasers, work.stored + l.lasers, LirvanKeloStoredPoint::of(LirvanKeloPointInfo{}));
        blockDone(l.lasers * b, unsigned(l.lasers));
    }
    return unsigned(l.lasers) * l.blocks;
}

// The same through sink(index, L * block + channel, point), block-major.
template <class Sink>
void pointsSelfDescribing(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const std::uint8_t* data,
                          std::uint32_t index, Sink&& sink)
{
    // Left uninitialised: the decoder writes every record before the sink
    // sees it.
    alignas(LirvanKeloPointInfo) unsigned char storage[sizeof(LirvanKeloPointInfo) * kMaxPointsPerPacket];
    auto* row = reinterpret_cast<LirvanKeloPointInfo*>(storage);
    pointsSelfDescribingInPlace(c, status, data, index, row, [&](unsigned first, unsigned count) {
        for (unsigned s = first; s < first + count; ++s)
            sink(int(index), int(s), row[s]);
    });
}

}  // namespace LirvanKelo

template <class Sink>
void parsePointsKeloV4(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const LirvanKeloPacketUnion& packet,
                       Sink&& sink)
{
    LirvanKelo::pointsSelfDescribing(c, status, packet.data, std::uint32_t(packet.index), std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsKeloV5(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const LirvanKeloPacketUnion& packet,
                       Sink&& sink)
{
    LirvanKelo::pointsSelfDescribing(c, status, packet.data, std::uint32_t(packet.index), std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsKeloV6(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const LirvanKeloPacketUnion& packet,
                       Sink&& sink)
{
    LirvanKelo::pointsSelfDescribing(c, status, packet.data, std::uint32_t(packet.index), std::forward<Sink>(sink));
}

inline void parseStatusKelo(LirvanKeloStatus& status, const std::uint8_t* data)
{
    const LirvanKelo::Tail tail(data + LirvanKelo::Layout::of(data).tailAt);
    status.returnsPerBlock = data[LirvanKelo::kHeaderOffset + 4];
    status.returnMode = tail.returnMode();
    status.motorSpeed = tail.motorSpeed();
}
inline void parseStatusKeloV4(LirvanKeloStatus& status, const LirvanKeloPacketUnion& packet)
{
    parseStatusKelo(status, packet.data);
}
inline void parseStatusKeloV5(LirvanKeloStatus& status, const LirvanKeloPacketUnion& packet)
{
    parseStatusKelo(status, packet.data);
}
inline void parseStatusKeloV6(LirvanKeloStatus& status, const LirvanKeloPacketUnion& packet)
{
    parseStatusKelo(status, packet.data);
}

struct LirvanCyroParser {
    template <class Layout>
    static Time parseTime(const Layout& packet)
    {
        return packet.tail().parseTime();
    }

    template <class Layout>
    static void parseStatus(LirvanKeloStatus& status, const Layout& packet)
    {
        const std::uint8_t* tail = packet.tailBytes();
        status.returnMode = tail[16];
        status.motorSpeed = loadLE16(tail + 10);
    }

    // Every (block, channel) slot of a checked datagram is written to
    // records[L * block + channel], kept or not, and blockDone(first, count)
    // is called once a block's records are written; with `stored` also as
    // the point rings keep them; `lanePass` as pointsSelfDescribingInPlace
    // takes it. Returns the slots written.
    template <class Layout, class BlockDone>
    static unsigned parsePointsInPlace(const LirvanKeloCorrections& c, LirvanKeloStatus& status,
                                       const Layout& packet, LirvanKeloPointInfo* records, BlockDone&& blockDone,
                                       LirvanKeloStoredPoint* stored = nullptr,
                                       LirvanKelo::lanes::BlockPass lanePass = nullptr)
    {
        const std::uint8_t* t = packet.tailBytes();
        const LirvanGeneral::Tail tail = packet.tail();
        status.up.set(t[2], loadLE16(t));
        status.down.set(t[5], loadLE16(t + 3));
        status.error.set(t[9], loadLE16(t + 7));
        const int mode = tail.getOperationMode();
        const int speed = loadLE16(t + 10);
        const std::uint32_t micros = tail.microseconds();
        // The check keeps the counts within the fixed layout; bound them anyway.
        const unsigned lasers = std::min<unsigned>(packet.LaserNum(), Layout::kLasers);
        const unsigned blocks = std::min<unsigned>(packet.BlockNum(), Layout::kBlocks);
        const float unitMm = float(packet.distanceUnit());
        const unsigned firstReturn = packet.firstBlockReturn(), returns = packet.returnCount();
        const std::uint8_t echoFilter = status.displayedEcho;
        const bool firetimes = c.firetime.enabled, distanceCalibrated = c.distance.enabled;
        const auto& ch = c.channel;

        using namespace LirvanKelo::lanes;
        const LirvanKeloDistanceCorrections& dc = c.distance;
        const int sign = c.firetime.direction.load(std::memory_order_relaxed) ? 1 : -1;
        DecodeMemo* const memo = firetimes || distanceCalibrated ? &DecodeMemo::local() : nullptr;
        const float farFrom = LirvanKelo::lanes::atOrAbove(c.firetime.threshold);
        BlockWork work;
        work.lasers = lasers, work.unitMm = unitMm, work.farFrom = farFrom, work.micros = micros;
        work.corrected = distanceCalibrated;
        work.constants = distanceCalibrated ? &memo->constants(ch, dc, *c.angles) : nullptr;
        const BlockPass pass = lanePass ? lanePass : cyroBlockPass(distanceCalibrated);
        // Each section a packet's blocks take is checked once.
        const FiringSection* bySection[LirvanKeloFiretimeCorrections::kSections] = {};

        for (unsigned b = 0; b < blocks; ++b) {
            const std::uint8_t* block = packet.block(b);
            const float azimuth = loadLE16(block) / 100.0f;
            const int angleState = tail.getAngleState(int(blocks), int(b));
            const unsigned echo = LirvanKelo::blockEcho(firstReturn, returns, b);
            const bool echoKept = echoFilter == 0 || echoFilter == echo;
            const int section = firetimes ? LirvanKeloFiretimeCorrections::sectionOf(mode, angleState) : -1;
            const FiringSection* firing = nullptr;
            if (section >= 0) {
                if (!bySection[section])
                    bySection[section] = &memo->firing(c.firetime.values, section, sign, speed);
                firing = bySection[section];
            }
            work.block = block, work.azimuth = azimuth, work.echoKept = echoKept, work.firing = firing;
            work.stored = stored ? stored + lasers * b : nullptr;
            pass(c, work, records + lasers * b);
            blockDone(lasers * b, lasers);
        }
        return lasers * blocks;
    }

    // The same through sink(index, L * block + channel, point), block-major.
    template <class Layout, class Sink>
    static void parsePoints(const LirvanKeloCorrections& c, LirvanKeloStatus& status, const Layout& packet,
                            std::uint32_t index, Sink&& sink)
    {
        static_assert(Layout::kLasers * Layout::kBlocks <= LirvanKelo::kMaxPointsPerPacket, "a datagram fits");
        // Left uninitialised: the decoder writes every record before the
        // sink sees it.
        alignas(LirvanKeloPointInfo) unsigned char
            storage[sizeof(LirvanKeloPointInfo) * Layout::kLasers * Layout::kBlocks];
        auto* row = reinterpret_cast<LirvanKeloPointInfo*>(storage);
        parsePointsInPlace(c, status, packet, row, [&](unsigned first, unsigned count) {
            for (unsigned s = first; s < first + count; ++s)
                sink(int(index), int(s), row[s]);
        });
    }
};

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct LirvanKeloModel
    : DecodedTypes<LirvanKeloPacketUnion, LirvanKeloPointInfo, LirvanKeloCorrections, LirvanKeloStatus> {
    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanKelo::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t length)
    {
        return LirvanKelo::packetTime(data, length);
    }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        return LirvanKelo::checkedTime(data, length, time);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        if (data[3] == LirvanKelo::kMinor3)
            withCyroLayout(data, length, [&](const auto& packet) { LirvanCyroParser::parseStatus(status, packet); });
        else
            parseStatusKelo(status, data);
    }
    // Point slots of an accepted datagram.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        return unsigned(data[LirvanKelo::kHeaderOffset]) * data[LirvanKelo::kHeaderOffset + 1];
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        if (data[3] == LirvanKelo::kMinor3)
            withCyroLayout(data, length,
                           [&](const auto& packet) { LirvanCyroParser::parsePoints(c, status, packet, row, sink); });
        else
            LirvanKelo::pointsSelfDescribing(c, status, data, row, std::forward<Sink>(sink));
    }
    // The same into the packet's own records at `records`; returns the
    // slots written.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& blockDone)
    {
        if (data[3] == LirvanKelo::kMinor3) {
            unsigned written = 0;
            withCyroLayout(data, length, [&](const auto& packet) {
                written = LirvanCyroParser::parsePointsInPlace(c, status, packet, records, blockDone);
            });
            return written;
        }
        return LirvanKelo::pointsSelfDescribingInPlace(c, status, data, row, records,
                                                       std::forward<BlockDone>(blockDone));
    }
    // The same, each record also written to `stored` as the point rings
    // keep it.
    template <class BlockDone>
    static unsigned decodeStoredInPlace(Calibration& c, Status& status, const std::uint8_t* data,
                                        std::uint32_t length, std::uint32_t row, Point* records,
                                        LirvanKeloStoredPoint* stored, BlockDone&& blockDone)
    {
        if (data[3] == LirvanKelo::kMinor3) {
            unsigned written = 0;
            withCyroLayout(data, length, [&](const auto& packet) {
                written = LirvanCyroParser::parsePointsInPlace(c, status, packet, records, blockDone, stored);
            });
            return written;
        }
        return LirvanKelo::pointsSelfDescribingInPlace(c, status, data, row, records,
                                                       std::forward<BlockDone>(blockDone), stored);
    }
};

}  // namespace zelto
