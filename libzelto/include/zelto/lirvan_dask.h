#pragma once
// LirvanDask protocol 3: generation 3.1 (minor 1) on the LirvanEvro layout
// with the general tail, generation 3.2 (minor 2) whose flags switch optional
// parts in and out, and the customer generations 3.49 and 3.50 on the 3.2
// layout. The views, the check, the packet times, the records, the
// calibration the decoders read and the three decoders. All fields are
// little-endian.
#include <zelto/impl/head_stored_point.h>
#include <zelto/impl/lanes.h>
#include <zelto/impl/stored_record.h>
#include <zelto/lirvan_evro.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto {

namespace LirvanDask {

using LirvanEvro::kBlocksOffset;
using LirvanEvro::kHeaderOffset;
constexpr unsigned kMaxLasers = LirvanEvro::kMaxLasers;
constexpr unsigned kMaxPointsPerPacket = LirvanEvro::kMaxPointsPerPacket;

enum Minor : std::uint8_t { kMinor31 = 1, kMinor32 = 2, kMinor49 = 49, kMinor50 = 50 };

// The lasers the customer generations' laser tables describe.
constexpr unsigned kLasers49 = 48;
constexpr unsigned kLasers50 = 64;

// Generation 3.1 reads the LirvanEvro header (only flags bit 0).
using Header = LirvanEvro::Header;

// Generation 3.1 tail fields, from the tail's start (LirvanGeneral::Tail).
constexpr std::uint32_t kTailMonitorValue = 0;
constexpr std::uint32_t kTailMonitorId = 2;
constexpr std::uint32_t kTailMotorSpeed = 10;
constexpr std::uint32_t kTailMicroseconds = LirvanGeneral::Tail::kMicroseconds;
constexpr std::uint32_t kTailReturnMode = 16;

inline Time tailTime(const std::uint8_t* data)
{
    return LirvanGeneral::Tail::from(data + Header(data).tailOffset()).parseTime();
}

}  // namespace LirvanDask

namespace LirvanDaskV4 {

constexpr std::uint32_t kTailSize = 30;
constexpr std::uint32_t kFunctionSafetySize = 17;
constexpr std::uint32_t kImuSize = 22;
constexpr std::uint32_t kSeqNumSize = 4;
constexpr std::uint32_t kSignatureSize = 32;
// The 4 unread bytes between the blocks and what follows them.
constexpr std::uint32_t kAfterBlocks = 4;

// The header of minors 2, 49 and 50. Bit 7 of the flags means nothing.
struct Header : LirvanGeneral::FlagsHeader {
    using FlagsHeader::FlagsHeader;
    bool isSelfDefine() const { return (p[5] & 0x40) != 0; }
    std::uint32_t blockSize() const { return 2u + unitSize() * LaserNum(); }
    std::uint32_t functionSafetyOffset() const
    {
        return LirvanDask::kBlocksOffset + BlockNum() * blockSize() + kAfterBlocks;
    }
    std::uint32_t tailOffset() const
    {
        return functionSafetyOffset() + (hasFunctionSafety() ? kFunctionSafetySize : 0);
    }
    int packetSize() const
    {
        return int(blockSize()) * BlockNum() + (hasFunctionSafety() ? int(kFunctionSafetySize) : 0) +
               (hasImu() ? int(kImuSize) : 0) + (hasSeqNum() ? int(kSeqNumSize) : 0) +
               (hasSignature() ? int(kSignatureSize) : 0) + 46;
    }
};

// A view over the tail; the datagram must hold it whole.
struct Tail {
    const std::uint8_t* p;
    explicit Tail(const std::uint8_t* tail) : p(tail) {}
    std::uint16_t monitorValue() const { return loadLE16(p); }
    std::uint8_t monitorId() const { return p[2]; }
    // The firing loop of the datagram's first block.
    std::uint8_t loop() const { return p[5]; }
    std::uint8_t returnMode() const { return p[12]; }
    std::uint16_t motorSpeed() const { return loadLE16(p + 13); }
    std::uint32_t microseconds() const { return loadLE32(p + 21); }

    Time parseTime() const { return LirvanEvro::calendarTime(p + 15, microseconds()); }
};

// The function-safety block; the datagram must hold it whole.
struct FunctionSafety {
    const std::uint8_t* p;
    explicit FunctionSafety(const std::uint8_t* block) : p(block) {}
    std::uint8_t faultMessageVersion() const { return p[0]; }
    std::uint8_t lidarState() const { return p[1] >> 5; }
    std::uint8_t faultCodeType() const { return (p[1] >> 3) & 3; }
    std::uint8_t lowNibble() const { return p[2] & 15; }
    std::uint16_t faultCode() const { return loadLE16(p + 3); }
};

}  // namespace LirvanDaskV4

namespace LirvanDask {

// Whether a minor version is laid out as generation 3.2.
constexpr bool isV4Layout(std::uint8_t minor)
{
    return minor == kMinor32 || minor == kMinor49 || minor == kMinor50;
}

// The expected length of a datagram whose header the check has seen.
inline int packetSize(const std::uint8_t* data)
{
    return data[3] == kMinor31 ? Header(data).packetSize() : LirvanDaskV4::Header(data).packetSize();
}

// The largest datagram the check accepts: the record that carries a
// datagram through the stack holds it whole.
constexpr std::uint32_t largestDatagram()
{
    std::uint32_t largest = 0;
    for (unsigned l = 0; l <= kMaxLasers; ++l)
        for (unsigned b = 0; b <= 255 && l * b <= kMaxPointsPerPacket; ++b) {
            const std::uint32_t v31 = 4 * l * b + 2 * b + 40;
            const std::uint32_t v32 = (5 * l + 2) * b + 17 + 22 + 4 + 32 + 46;
            largest = std::max({largest, v31, v32});
        }
    return largest;
}
constexpr std::uint32_t kMaxDatagram = largestDatagram();

// 0 accepted, 1 bad delimiter, 2 wrong version or length. Besides the
// protocol's own rules a datagram must fit the decoders' tables: at most
// 128 lasers and 512 points, and a customer generation no more lasers than
// its laser tables hold.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (const int start = LirvanEvro::checkStart(data, length))
        return start;
    const std::uint8_t minor = data[3];
    if (data[2] != 3 || (minor != kMinor31 && !isV4Layout(minor)))
        return 2;
    const unsigned lasers = data[kHeaderOffset], blocks = data[kHeaderOffset + 1];
    if (!LirvanEvro::fitsTables(lasers, blocks) || (minor == kMinor49 && lasers > kLasers49) ||
        (minor == kMinor50 && lasers > kLasers50))
        return 2;
    return int(length) == packetSize(data) ? 0 : 2;
}

// The time of an accepted datagram. Generation 3.1 converts its calendar
// bytes whatever the year; the others follow the LirvanEvro year rules.
inline Time packetTime(const std::uint8_t* data)
{
    if (data[3] == kMinor31)
        return tailTime(data);
    return LirvanDaskV4::Tail(data + LirvanDaskV4::Header(data).tailOffset()).parseTime();
}

inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = packetTime(data);
    return checked;
}

// The direction and frame detector of the LirvanEvro heads, with frame ids
// that only grow, on the file scan and the stream alike.
using Detector = LirvanEvro::Detector<std::uint64_t>;

inline std::uint16_t detectorAzimuth(const std::uint8_t* data)
{
    return Detector::firstAzimuth(data);
}

// The stream feeds a generation 3.1 datagram to the detector only when it
// carries a time; the other generations always.
inline bool streamFeedsDetector(const std::uint8_t* data, Time time)
{
    return data[3] != kMinor31 || time != Time{};
}

// The echo number of block b: 0 when the header names no first return or no
// return count.
inline unsigned blockEcho(unsigned firstReturn, unsigned returnCount, unsigned b)
{
    return firstReturn != 0 && returnCount != 0 ? ((firstReturn - 1 + b) % returnCount) + 1 : 0;
}

}  // namespace LirvanDask

// ---------------------------------------------------------------------------
// Records

using LirvanDaskPacketUnion = PacketRecord<LirvanDask::kMaxDatagram>;

// The LirvanEvro point's leading fields, then the confidence; no reserved
// field.
struct LirvanDaskPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t channel = 0;
    std::uint16_t confidence = 0;
    std::uint8_t selected = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode) const { return pointColor(*this, mode); }
};

template <>
struct ring_zero_default<LirvanDaskPointInfo> : std::true_type {};

// 24 bytes for 44.
struct LirvanDaskStoredPoint : HeadStoredPoint {
    static LirvanDaskStoredPoint of(const LirvanDaskPointInfo& p) { return {headOf(p)}; }
    LirvanDaskPointInfo point(float x, float y, float z) const
    {
        LirvanDaskPointInfo p;
        fillHead(p, x, y, z);
        return p;
    }
};
static_assert(sizeof(LirvanDaskStoredPoint) == 24, "a stored record is 24 bytes");
static_assert(LirvanDask::kMaxLasers <= 255, "a channel number fits a byte");

template <>
struct ring_zero_default<LirvanDaskStoredPoint> : std::true_type {};

struct LirvanDaskStatus : LirvanGeneralStatus {
    using MonitorValue = LirvanEvroStatus::MonitorValue;
    // Entries are written whole by concurrent decode tasks.
    LirvanEvroStatus::MonitorTable monitor;

    // The function-safety fields of each packet of a batch, by the packet's
    // index; -1 where no packet wrote. Packets of one batch never share an
    // entry.
    static constexpr std::size_t kFaultEntries = 4096;
    enum FaultField { kFaultMessageVersion, kLidarState, kFaultCodeType, kSafetyLowNibble, kFaultCode, kFaultFields };
    std::array<std::array<std::int32_t, kFaultEntries>, kFaultFields> faults;

    LirvanDaskStatus() { clearFaults(); }
    void clearFaults()
    {
        for (auto& field : faults)
            field.fill(-1);
    }
};

// ---------------------------------------------------------------------------
// Calibration

// Which channel each laser serves in each firing loop.
struct LirvanDaskChannelConfig {
    std::array<std::uint8_t, 2> version{};
    std::uint8_t laserNum = 0;
    std::uint8_t blockNum = 0;
    // One row per loop, one 1-based channel number per laser.
    std::vector<std::vector<float>> loops;
    std::string hash;
};

struct LirvanDaskCorrections : LirvanEvroCorrections {
    // Sine and cosine of each elevation, brought up to date by onLoadCorrections().
    std::array<float, kChannels> elevationSin{};
    std::array<float, kChannels> elevationCos{};
    // The lasers of the customer generations, by the parity of the firing:
    // [0] for odd, [1] for even.
    std::array<std::array<std::uint8_t, LirvanDask::kLasers49>, 2> laserIndex49{};
    std::array<std::array<std::uint8_t, LirvanDask::kLasers50>, 2> laserIndex50{};

    std::array<std::uint8_t, 2> version{};
    std::string trailer;

    // Non-zero once a channel configuration is loaded.
    std::uint8_t channelConfigFlag = 0;
    LirvanDaskChannelConfig channelConfig;
    // The distinct channel numbers of the loop table, ascending.
    std::vector<int> channelMap;

    LirvanDaskCorrections();
    void onLoadCorrections();
};

struct LirvanDaskFiretimes : FiretimeSwitches {
    static constexpr int kChannels = LirvanDask::kMaxLasers;
    static constexpr int kLoops = 4;
    // Microseconds, by loop and laser.
    std::array<std::array<float, kChannels>, kLoops> firetime{};
    std::array<std::uint8_t, 2> version{};
    std::uint8_t horizontalResolutionMode = 0;
    std::uint8_t loopNum = 0;
    std::string trailer;

    LirvanDaskFiretimes();
};

// The optical centre of the generation 3.1 heads by default.
struct LirvanDaskDistanceCorrection : OpticalCenterCorrection {
    LirvanDaskDistanceCorrection() { opticalCenter = {-0.0072, 0.0298, 0.0}; }
};

// ---------------------------------------------------------------------------
// Decoders

namespace LirvanDask {

// The firing-time shift in degrees: the speed times the signed firing time
// in float, the rest in double.
inline double firetimeShift(float speed, float signedFiretime)
{
    return 6e-6 * double(speed * signedFiretime);
}

// Whether a loop table entry (a 1-based channel number) names one of the
// 128 lasers, and which.
inline bool namedLaser(float entry, unsigned& laser)
{
    if (!(entry >= 1.0f && entry < float(kMaxLasers + 1)))
        return false;
    laser = unsigned(entry) - 1;
    return true;
}

// The display index of a 1-based channel number: its position in the
// channel map, or `own` when the map lacks it or it lies past the 128
// displayed flags.
inline unsigned mapPosition(const std::vector<int>& map, int channel, unsigned own)
{
    const auto at = std::lower_bound(map.begin(), map.end(), channel);
    const auto position = std::size_t(at - map.begin());
    return at != map.end() && *at == channel && position < kMaxLasers ? unsigned(position) : own;
}

using OpticalLanes::absOf;
using OpticalLanes::BlockSights;
using OpticalLanes::Column;
using OpticalLanes::Doubles;
using OpticalLanes::LaserBeamColumns;
using OpticalLanes::LaserBeams;
using OpticalLanes::SeenPair;
using OpticalLanes::smallAtanOf;
using OpticalLanes::sqrtOf;

// Each laser's aim in generation 3.1: its azimuth offset plus its firing
// shift, in double, with the sine and cosine the tables give it. Kept by
// each thread from packet to packet and worked out again for the lasers
// whose offset or shift changed.
class Aims31 {
public:
    static const Aims31& of(const LirvanEvroCorrections& corrections, const float* shift)
    {
        Aims31& aims = mine();
        if (__builtin_expect(!aims.valid_ || std::memcmp(aims.offset_.data(), corrections.azimuth.data(),
                                                         sizeof aims.offset_) != 0 ||
                                 std::memcmp(aims.shift_.data(), shift, sizeof aims.shift_) != 0,
                             0))
            aims.refresh(corrections, shift);
        return aims;
    }
    const Doubles* angles() const { return angle_.data(); }
    const Doubles* sines() const { return sin_.data(); }
    const Doubles* cosines() const { return cos_.data(); }

private:
    static Aims31& mine()
    {
        static thread_local Aims31 aims;
        return aims;
    }
    ZELTO_COLD void refresh(const LirvanEvroCorrections& corrections, const float* shift)
    {
        const AngleTable& table = AngleTable::instance();
        for (unsigned laser = 0; laser < kMaxLasers; ++laser) {
            offset_[laser] = corrections.azimuth[laser], shift_[laser] = shift[laser];
            const double angle = double(offset_[laser]) + double(shift_[laser]);
            double s, c;
            table.sinCos(angle, s, c);
            angle_[laser >> 1][laser & 1] = angle;
            sin_[laser >> 1][laser & 1] = s;
            cos_[laser >> 1][laser & 1] = c;
        }
        valid_ = true;
    }
    bool valid_ = false;
    std::array<float, kMaxLasers> offset_{}, shift_{};
    std::array<Doubles, kMaxLasers / 2> angle_{}, sin_{}, cos_{};
};

// A block of generation 3.1 returns, by slot, as their points store them.
// The correction gives each return seen from the axis: its reach along and
// across the beam's azimuth (the horizontal reach's parts before and after
// the azimuth change) and its height, so that x and y follow from the sine
// and cosine of the uncorrected azimuth alone. That azimuth's are the
// block's turned by the laser's aim, then by what rounding the azimuth to
// a float moved it: as the tables give the float angle's own. A slot
// without a return (distance 0) gets zeros.
struct Returns31 {
    Column d, sinAt, cosAt;
    // The azimuth as a float, by slot.
    float named[kMaxLasers];
    float distance[kMaxLasers], elevation[kMaxLasers], turn[kMaxLasers];
    float x[kMaxLasers], y[kMaxLasers], z[kMaxLasers];

    template <bool kCorrected>
    ZELTO_ALWAYS_INLINE void place(const OpticalCenterCorrection& correction, const LaserBeams& beams,
                                   const Aims31& aims, double blockAzimuth, const float* azimuths,
                                   const float* elevations, unsigned n)
    {
        using Bits = std::int64_t __attribute__((vector_size(16)));
        constexpr double kSmallTurn = 0.125;
        constexpr double kRad = 3.141592653589793 / 180.0;
        if (n & 1)
            d.set(n, 0.0), named[n] = 0.0f;
        double sb, cb;
        AngleTable::instance().sinCos(blockAzimuth, sb, cb);
        const Doubles sA = {sb, sb}, cA = {cb, cb}, az = {blockAzimuth, blockAzimuth}, rad = {kRad, kRad};
        const Doubles zero = {0.0, 0.0}, small2 = {kSmallTurn, kSmallTurn};
        const Doubles one = {1.0, 1.0}, perRad = {1.0 / kRad, 1.0 / kRad};
        const auto masked = [](Doubles v, Bits m) ZELTO_ALWAYS_INLINE { return (Doubles)((Bits)v & m); };
        // Per pair, bit 0 and 1 for its slots: a return the loop left to
        // the scalar correction.
        std::uint8_t left[kMaxLasers / 2];
        unsigned anyLeft = 0;
        for (unsigned i = 0; i < (n + 1) / 2; ++i) {
            const unsigned c = 2 * i;
            const Doubles sa = beams.sinAzimuths()[i], ca = beams.cosAzimuths()[i];
            const Doubles se = beams.sinElevations()[i], ce = beams.cosElevations()[i];
            const Doubles dist = d.v[i], reach = dist * ce;
            const Bits placed = (Bits)(dist > zero);
            // The uncorrected azimuth's sine and cosine.
            const Doubles sAim = aims.sines()[i], cAim = aims.cosines()[i];
            const Doubles s0 = sA * cAim + cA * sAim, c0 = cA * cAim - sA * sAim;
            const Doubles asFloat = {double(named[c]), double(named[c + 1])};
            // Below a float step of the angle; NaN or far more only from
            // angles no turn holds, which then keep the unrounded sine.
            const Doubles moved = (asFloat - (aims.angles()[i] + az)) * rad;
            const Doubles rounded = masked(moved, (Bits)(absOf(moved) <= small2));
            const Doubles sN = s0 + c0 * rounded, cN = c0 - s0 * rounded;
            const Doubles el = {double(elevations[c]), double(elevations[c + 1])};
            if (!kCorrected) {
                const Doubles px = masked(sN * reach, placed), py = masked(cN * reach, placed);
                const Doubles pz = masked(dist * se, placed), elevation_ = masked(el, placed);
                x[c] = float(px[0]), x[c + 1] = float(px[1]);
                y[c] = float(py[0]), y[c + 1] = float(py[1]);
                z[c] = float(pz[0]), z[c + 1] = float(pz[1]);
                distance[c] = float(dist[0]), distance[c + 1] = float(dist[1]);
                elevation[c] = float(elevation_[0]), elevation[c + 1] = float(elevation_[1]);
                turn[c] = 0.0f, turn[c + 1] = 0.0f;
                continue;
            }
            const SeenPair seen(correction, sa, ca, se, ce, dist);
            const Doubles pz = seen.pz, r = seen.r, aside = seen.across, ahead = seen.along;
            const Bits odd = placed & ~(seen.moved & seen.small);
            left[i] = std::uint8_t((odd[0] & 1) | (odd[1] & 2));
            anyLeft |= left[i];
            // Both tangents by one reciprocal: a rounding further from the
            // quotients, far below what a float keeps.
            const Doubles per = one / (seen.out * ahead);
            const Doubles elevationTurn = smallAtanOf(seen.up * ahead * per) * perRad;
            const Doubles azimuthTurn = masked(smallAtanOf(aside * seen.out * per) * perRad, placed);
            const Doubles qx = masked(sN * ahead + cN * aside, placed), qy = masked(cN * ahead - sN * aside, placed);
            const Doubles qz = masked(pz, placed), range = masked(r, placed);
            const Doubles turned = masked(el + elevationTurn, placed);
            sinAt.v[i] = sN, cosAt.v[i] = cN;
            x[c] = float(qx[0]), x[c + 1] = float(qx[1]);
            y[c] = float(qy[0]), y[c + 1] = float(qy[1]);
            z[c] = float(qz[0]), z[c + 1] = float(qz[1]);
            distance[c] = float(range[0]), distance[c + 1] = float(range[1]);
            elevation[c] = float(turned[0]), elevation[c + 1] = float(turned[1]);
            turn[c] = float(azimuthTurn[0]), turn[c + 1] = float(azimuthTurn[1]);
        }
        if (!kCorrected || __builtin_expect(anyLeft == 0, 1))
            return;
        for (unsigned c = 0; c < n; ++c) {
            if (!(left[c >> 1] >> (c & 1) & 1))
                continue;
            // Close returns and beams past the vertical, or a return left
            // where it was measured.
            const OpticalCenterCorrection::Beam& beam = beams.beam(c);
            OpticalCenterCorrection::Turn t;
            t.sinElevation = beam.sinElevation, t.cosElevation = beam.cosElevation;
            float dist = float(d[c]), el = elevations[c];
            turn[c] = correction.correct(beam, dist, azimuths[c], el, t);
            distance[c] = dist, elevation[c] = el;
            const double reach = double(dist) * t.cosElevation;
            const double ahead = reach * t.cosShift, aside = reach * t.sinShift;
            x[c] = static_cast<float>(sinAt[c] * ahead + cosAt[c] * aside);
            y[c] = static_cast<float>(cosAt[c] * ahead - sinAt[c] * aside);
            z[c] = static_cast<float>(double(dist) * t.sinElevation);
        }
    }
};

// The sink form over an in-place decoder: the records pass through a row
// buffer, each handed on once its block is written.
template <class Sink, class Decode>
void throughRowBuffer(std::uint32_t index, Sink&& sink, Decode&& decode)
{
    // Left uninitialised: the decoder writes every record before the sink
    // sees it.
    alignas(LirvanDaskPointInfo) unsigned char storage[sizeof(LirvanDaskPointInfo) * kMaxPointsPerPacket];
    auto* row = reinterpret_cast<LirvanDaskPointInfo*>(storage);
    decode(row, [&](unsigned first, unsigned count) {
        for (unsigned s = first; s < first + count; ++s)
            sink(int(index), int(s), row[s]);
    });
}

inline void readFaults(LirvanDaskStatus& status, const std::uint8_t* data, std::uint32_t index)
{
    const LirvanDaskV4::Header h(data);
    if (!h.hasFunctionSafety() || index >= LirvanDaskStatus::kFaultEntries)
        return;
    const LirvanDaskV4::FunctionSafety f(data + h.functionSafetyOffset());
    status.faults[LirvanDaskStatus::kFaultMessageVersion][index] = f.faultMessageVersion();
    status.faults[LirvanDaskStatus::kLidarState][index] = f.lidarState();
    status.faults[LirvanDaskStatus::kFaultCodeType][index] = f.faultCodeType();
    status.faults[LirvanDaskStatus::kSafetyLowNibble][index] = f.lowNibble();
    status.faults[LirvanDaskStatus::kFaultCode][index] = f.faultCode();
}

// The angle tables' entries from two small tables: entry i is the sine and
// cosine of its high steps (i >> kLowBits, times 2^kLowBits) turned by its low
// steps, summed in double and rounded to float. That gives the tables' own
// float at every index (the tests check each one), out of 200 KB that stay in
// cache instead of lines anywhere in the 73 MB of the tables. The high steps
// are whole multiples of 90 degrees where the tables' entries are not exact
// zeros, so those come out as the tables have them.
class SplitAngles {
public:
    static constexpr int kLowBits = 11;
    static const SplitAngles& instance()
    {
        static const SplitAngles angles;
        return angles;
    }
    // {sin, cos} of entry i, in double before the rounding to float.
    ZELTO_ALWAYS_INLINE Doubles at(int i) const
    {
        return at(std::uint32_t(i >> kLowBits) * sizeof(High), std::uint32_t(i & kLowMask) * sizeof(Low));
    }
    // The same by the byte offsets of its two parts.
    ZELTO_ALWAYS_INLINE Doubles at(std::uint32_t highOffset, std::uint32_t lowOffset) const
    {
        const High& h = *reinterpret_cast<const High*>(reinterpret_cast<const char*>(high_.data()) + highOffset);
        const Low& l = *reinterpret_cast<const Low*>(reinterpret_cast<const char*>(low_.data()) + lowOffset);
        return h.sinCos * l.cosCos + h.cosSin * l.sinMinusSin;
    }
    static constexpr int kLowMask = (1 << kLowBits) - 1;
    static constexpr int kPartBytes = 32;

private:
    struct High {
        Doubles sinCos, cosSin;
    };
    struct Low {
        Doubles cosCos, sinMinusSin;
    };
    SplitAngles()
    {
        // The tables' own angle of an index, as they are built.
        constexpr double kRadPerStep = M_PI / 180.0 / (CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
        for (std::size_t h = 0; h < high_.size(); ++h) {
            const double a = int(h << kLowBits) * kRadPerStep, s = std::sin(a), c = std::cos(a);
            high_[h] = {Doubles{s, c}, Doubles{c, s}};
        }
        for (std::size_t l = 0; l < low_.size(); ++l) {
            const double a = int(l) * kRadPerStep, s = std::sin(a), c = std::cos(a);
            low_[l] = {Doubles{c, c}, Doubles{s, -s}};
        }
    }
    static_assert(sizeof(High) == kPartBytes && sizeof(Low) == kPartBytes, "parts found by shifts");
    std::array<High, (MAX_AZI_LEN >> kLowBits) + 1> high_;
    std::array<Low, 1 << kLowBits> low_;
};

// What the slots of a minor 49 or 50 block take from their lasers, by slot,
// for one parity of the firing, padded to a multiple of four with slots
// that show nothing: worked out once a datagram instead of once a point.
struct TableLasers {
    alignas(16) float offset[kMaxLasers], elevation[kMaxLasers];
    // The firing-time shift in degrees, 0 without firing times.
    alignas(16) double shift[kMaxLasers];
    // All bits set where the laser is shown; its channel in the high half.
    alignas(16) std::int32_t shown[kMaxLasers], channel[kMaxLasers];
    // The laser's own elevation sine and cosine.
    alignas(16) float elevationSin[kMaxLasers], elevationCos[kMaxLasers];

    void take(const LirvanDaskCorrections& corrections, const std::uint8_t* table, unsigned tableSize,
              const float* firetime, bool firetimes, float speed, float sign, unsigned lasers)
    {
        for (unsigned c = 0; c < lasers; ++c) {
            // The check keeps the lasers within the table; an entry naming
            // no laser falls back to the slot's own.
            const unsigned li = c < tableSize && table[c] < kMaxLasers ? table[c] : c;
            offset[c] = corrections.azimuth[li];
            elevation[c] = corrections.elevation[li];
            shift[c] = firetimes ? firetimeShift(speed, sign * firetime[li]) : 0.0;
            shown[c] = corrections.enabled[li] ? -1 : 0;
            channel[c] = std::int32_t(li + 1) << 16;
            elevationSin[c] = corrections.elevationSin[li], elevationCos[c] = corrections.elevationCos[li];
        }
        for (unsigned c = lasers; c < (lasers + 3) / 4 * 4; ++c) {
            offset[c] = elevation[c] = 0.0f;
            shift[c] = 0.0;
            shown[c] = channel[c] = 0;
            elevationSin[c] = elevationCos[c] = 0.0f;
        }
    }
};

#if defined(__SSE2__)
// A block of generation 3.2 returns with the optical-centre correction, four
// slots at a time: first each slot's fields, then the correction of every
// return with its angles' table entries (all asked for before any is read),
// then the points, four records written at once. Each slot takes the same
// float and double operations as one corrected on its own.
struct CorrectedBlockV4 {
    // By slot, padded to a multiple of four.
    alignas(16) float named[kMaxLasers], measured[kMaxLasers], laserElevation[kMaxLasers];
    // All bits set where the slot is kept, has a return, has one to correct.
    alignas(16) std::int32_t kept[kMaxLasers], returned[kMaxLasers], corrected[kMaxLasers];
    // The slot's intensity in the low half, its laser + 1 (its channel) in
    // the high: the record's word.
    alignas(16) std::int32_t shown[kMaxLasers];
    // The first four bytes of each slot's unit.
    alignas(16) std::int32_t unitWords[kMaxLasers];
    alignas(16) float azimuthOut[kMaxLasers], elevationOut[kMaxLasers], distanceOut[kMaxLasers];
    // Each point's table entries as the byte offsets of their split parts.
    alignas(16) std::int32_t azHigh[kMaxLasers], azLow[kMaxLasers], elHigh[kMaxLasers], elLow[kMaxLasers];
    // The azimuth's table index by slot, where the big table gives entries
    // (and the corrected elevation's, after correct()).
    alignas(16) std::int32_t azIndexes[kMaxLasers], elIndexes[kMaxLasers];
    // The slot's laser, when a loop row names the lasers.
    std::uint8_t laserAt[kMaxLasers];
    // The beams by slot, when a loop row names the lasers.
    LaserBeamColumns gathered;
    // The shared pass's sights by slot (correctSeen()).
    alignas(64) float sightRange[kMaxLasers], sightElevation[kMaxLasers], sightTurn[kMaxLasers];
    alignas(64) std::int32_t sightSmall[kMaxLasers], sightClose[kMaxLasers];

    static ZELTO_ALWAYS_INLINE __m128 select(__m128 m, __m128 a, __m128 b)
    {
        return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
    }
    static ZELTO_ALWAYS_INLINE __m128 floatsOf(Doubles lo, Doubles hi)
    {
        return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    }
    static ZELTO_ALWAYS_INLINE Doubles lowOf(__m128 f) { return _mm_cvtps_pd(f); }
    static ZELTO_ALWAYS_INLINE Doubles highOf(__m128 f) { return _mm_cvtps_pd(_mm_movehl_ps(f, f)); }
    // Two pairs' lane masks as four.
    static ZELTO_ALWAYS_INLINE __m128 masksOf(__m128d lo, __m128d hi)
    {
        return _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
    }
    static ZELTO_ALWAYS_INLINE __m128 maskAt(const std::int32_t* m)
    {
        return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
    }
    static ZELTO_ALWAYS_INLINE void store(std::int32_t* to, __m128i v)
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(to), v);
    }
    // wrapDegrees() of four angles: within a turn either side by one
    // select each way, as it does; further out by it.
    static ZELTO_ALWAYS_INLINE __m128 wrapped(__m128 x)
    {
        const __m128 turn = _mm_set1_ps(360.0f);
        const __m128 near = _mm_and_ps(_mm_cmpgt_ps(x, _mm_set1_ps(-360.0f)), _mm_cmplt_ps(x, _mm_set1_ps(720.0f)));
        if (__builtin_expect(_mm_movemask_ps(near) != 15, 0)) {
            alignas(16) float v[4];
            _mm_store_ps(v, x);
            for (float& a : v)
                a = wrapDegrees(a);
            return _mm_load_ps(v);
        }
        const __m128 up = select(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_add_ps(x, turn), x);
        return select(_mm_cmpge_ps(up, turn), _mm_sub_ps(up, turn), up);
    }
    // AngleTable::indexOfWrapped() of four wrapped angles.
    static ZELTO_ALWAYS_INLINE __m128i indexes(__m128 w)
    {
        const Doubles steps = {double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION),
                               double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION)};
        const __m128i lo = _mm_cvttpd_epi32(lowOf(w) * steps), hi = _mm_cvttpd_epi32(highOf(w) * steps);
        const __m128i i = _mm_unpacklo_epi64(lo, hi);
        const __m128i over = _mm_cmpgt_epi32(i, _mm_set1_epi32(MAX_AZI_LEN - 1));
        return _mm_sub_epi32(i, _mm_and_si128(over, _mm_set1_epi32(MAX_AZI_LEN)));
    }
    // The first four bytes of slots [c, c + 4)'s units: distance, intensity
    // and (when the unit has one) confidence, zero past the block's lasers.
    // The datagram goes on past the last unit.
    ZELTO_ALWAYS_INLINE __m128i unitsAt(const std::uint8_t* units, unsigned unit, unsigned c, unsigned lasers)
    {
        const bool whole = c + 4 <= lasers;
        const auto word = [&](unsigned j) ZELTO_ALWAYS_INLINE {
            return whole || c + j < lasers ? int(loadLE32(units + unit * (c + j))) : 0;
        };
        const __m128i units4 = _mm_set_epi32(word(3), word(2), word(1), word(0));
        store(unitWords + c, units4);
        return units4;
    }
    // Each slot's fields when the slots are the lasers, four at a time. The
    // unit bytes are read for the block's lasers only.
    ZELTO_ALWAYS_INLINE void takeLasers(const LirvanDaskCorrections& corrections, const float* firetime,
                                        bool firetimes, float speed, float sign, const std::uint8_t* units,
                                        unsigned unit, float unitMm, bool echoKept, float blockAzimuth,
                                        unsigned lasers)
    {
        const __m128 az = _mm_set1_ps(blockAzimuth), scale = _mm_set1_ps(speed), signs = _mm_set1_ps(sign);
        const Doubles perUs = {6e-6, 6e-6};
        const __m128i none = _mm_setzero_si128(), echo = _mm_set1_epi32(echoKept ? -1 : 0);
        const __m128i low16 = _mm_set1_epi32(0xffff);
        for (unsigned c = 0; c < lasers; c += 4) {
            __m128 a = _mm_add_ps(_mm_loadu_ps(corrections.azimuth.data() + c), az);
            if (firetimes) {
                const __m128 shift = _mm_mul_ps(scale, _mm_mul_ps(signs, _mm_loadu_ps(firetime + c)));
                a = floatsOf(lowOf(a) + perUs * lowOf(shift), highOf(a) + perUs * highOf(shift));
            }
            _mm_store_ps(named + c, a);
            _mm_store_ps(laserElevation + c, _mm_loadu_ps(corrections.elevation.data() + c));
            const __m128i units4 = unitsAt(units, unit, c, lasers);
            const __m128i distance4 = _mm_and_si128(units4, low16);
            const __m128 distance =
                _mm_div_ps(_mm_mul_ps(_mm_set1_ps(unitMm), _mm_cvtepi32_ps(distance4)), _mm_set1_ps(1000.0f));
            _mm_store_ps(measured + c, distance);
            std::uint32_t shownBytes;
            std::memcpy(&shownBytes, corrections.enabled.data() + c, 4);
            const __m128i shownFlags = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(shownBytes)), none), none);
            const __m128i keep = _mm_andnot_si128(_mm_cmpeq_epi32(shownFlags, none), echo);
            const __m128i placed = _mm_andnot_si128(_mm_cmpeq_epi32(distance4, none), keep);
            store(kept + c, keep);
            store(returned + c, placed);
            store(corrected + c, _mm_andnot_si128(_mm_castps_si128(_mm_cmpeq_ps(distance, _mm_setzero_ps())), placed));
            const __m128i channel = _mm_slli_epi32(_mm_set_epi32(int(c) + 4, int(c) + 3, int(c) + 2, int(c) + 1), 16);
            const __m128i intensity = _mm_and_si128(_mm_srli_epi32(units4, 16), _mm_set1_epi32(0xff));
            store(shown + c, _mm_and_si128(keep, _mm_or_si128(channel, intensity)));
        }
    }

    // A generation 3.2 block whose slots are the lasers, without the
    // correction, as takeLasers(), uncorrected() and placeFoursBy() take it,
    // each four slots' fields, entries and records in one pass. Azimuth
    // entries from the split tables (kSplit) or the big one.
    template <bool kSplit>
    ZELTO_ALWAYS_INLINE void plainFours(const LirvanDaskCorrections& corrections, const float* firetime,
                                        bool firetimes, float speed, float sign, const std::uint8_t* units,
                                        unsigned unit, float unitMm, bool echoKept, const LaserBeams& beams,
                                        const SplitAngles& angles, const AngleTable& table,
                                        LirvanDaskPointInfo* points, std::uint32_t micros, float blockAzimuth,
                                        bool confidence, unsigned lasers, LirvanDaskStoredPoint* stored)
    {
        const __m128 az = _mm_set1_ps(blockAzimuth), scale = _mm_set1_ps(speed), signs = _mm_set1_ps(sign);
        const __m128 time = _mm_castsi128_ps(_mm_set1_epi32(int(micros)));
        const Doubles perUs = {6e-6, 6e-6};
        const __m128i none = _mm_setzero_si128(), echo = _mm_set1_epi32(echoKept ? -1 : 0);
        const __m128i low16 = _mm_set1_epi32(0xffff);
        for (unsigned c = 0; c < lasers; c += 4) {
            __m128 a = _mm_add_ps(_mm_loadu_ps(corrections.azimuth.data() + c), az);
            if (firetimes) {
                const __m128 shift = _mm_mul_ps(scale, _mm_mul_ps(signs, _mm_loadu_ps(firetime + c)));
                a = floatsOf(lowOf(a) + perUs * lowOf(shift), highOf(a) + perUs * highOf(shift));
            }
            const __m128i units4 = unitsAt(units, unit, c, lasers);
            const __m128i distance4 = _mm_and_si128(units4, low16);
            const __m128 measured4 =
                _mm_div_ps(_mm_mul_ps(_mm_set1_ps(unitMm), _mm_cvtepi32_ps(distance4)), _mm_set1_ps(1000.0f));
            std::uint32_t shownBytes;
            std::memcpy(&shownBytes, corrections.enabled.data() + c, 4);
            const __m128i shownFlags = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(shownBytes)), none), none);
            const __m128i keepBits = _mm_andnot_si128(_mm_cmpeq_epi32(shownFlags, none), echo);
            const __m128i placedBits = _mm_andnot_si128(_mm_cmpeq_epi32(distance4, none), keepBits);
            const __m128 keep = _mm_castsi128_ps(keepBits), placed = _mm_castsi128_ps(placedBits);
            const __m128 azimuthWrapped = wrapped(a);
            const __m128i azIndex = _mm_and_si128(placedBits, indexes(azimuthWrapped));
            const __m128 quantised =
                _mm_mul_ps(_mm_div_ps(_mm_cvtepi32_ps(azIndex), _mm_set1_ps(100.0f)), _mm_set1_ps(1.0f / 256.0f));
            const __m128 distance = _mm_and_ps(keep, measured4);
            __m128 azSin, azCos, elSin, elCos;
            if constexpr (kSplit) {
                splitEntriesFour(angles, table, azIndex, azSin, azCos);
            } else {
                angle_lanes::foldFour(table, azIndex, azSin, azCos);
            }
            angle_lanes::foldFour(table,
                                  _mm_setr_epi32(beams.elevationEntry(c), beams.elevationEntry(c + 1),
                                                 beams.elevationEntry(c + 2), beams.elevationEntry(c + 3)),
                                  elSin, elCos);
            // z and the reach as the slot's products in double rounded to
            // float: a product of two floats is exact in double, so the
            // same bits as the float products.
            const __m128 reach = _mm_mul_ps(elCos, distance);
            const __m128 z = _mm_and_ps(placed, _mm_mul_ps(elSin, distance));
            const __m128 x = _mm_and_ps(placed, _mm_mul_ps(azSin, reach));
            const __m128 y = _mm_and_ps(placed, _mm_mul_ps(azCos, reach));
            const __m128i channel = _mm_slli_epi32(_mm_set_epi32(int(c) + 4, int(c) + 3, int(c) + 2, int(c) + 1), 16);
            const __m128i intensity = _mm_and_si128(_mm_srli_epi32(units4, 16), _mm_set1_epi32(0xff));
            const __m128i confidences =
                confidence ? _mm_and_si128(keepBits, _mm_srli_epi32(units4, 24)) : _mm_setzero_si128();
            writeRecords(points + c, stored ? stored + c : nullptr, c + 4 <= lasers ? 4 : lasers - c,
                         _mm_and_ps(keep, time), _mm_and_ps(keep, az),
                         _mm_and_ps(keep, select(placed, quantised, azimuthWrapped)),
                         _mm_and_ps(keep, _mm_loadu_ps(corrections.elevation.data() + c)), distance, x, y, z,
                         _mm_and_si128(keepBits, _mm_or_si128(channel, intensity)), confidences);
        }
    }

    // A minor 49 or 50 block, four slots at a time, each four's fields,
    // entries and records in one pass: a return's azimuth is its entry's,
    // the others' the wrapped angle. Azimuth entries from the split tables
    // (kSplit) or the big one.
    template <bool kSplit>
    ZELTO_ALWAYS_INLINE void tableFours(const TableLasers& l, bool firetimes, const std::uint8_t* units, unsigned unit,
                                        float unitMm, bool echoKept, const SplitAngles& angles, const AngleTable& table,
                                        LirvanDaskPointInfo* points, std::uint32_t micros, float blockAzimuth,
                                        bool confidence, unsigned lasers, LirvanDaskStoredPoint* stored)
    {
        const __m128 az = _mm_set1_ps(blockAzimuth), time = _mm_castsi128_ps(_mm_set1_epi32(int(micros)));
        const __m128i none = _mm_setzero_si128(), echo = _mm_set1_epi32(echoKept ? -1 : 0);
        const __m128i low16 = _mm_set1_epi32(0xffff);
        for (unsigned c = 0; c < lasers; c += 4) {
            __m128 a = _mm_add_ps(_mm_load_ps(l.offset + c), az);
            if (firetimes)
                a = floatsOf(lowOf(a) + Doubles(_mm_load_pd(l.shift + c)),
                             highOf(a) + Doubles(_mm_load_pd(l.shift + c + 2)));
            const __m128i units4 = unitsAt(units, unit, c, lasers);
            const __m128i distance4 = _mm_and_si128(units4, low16);
            const __m128 measured4 =
                _mm_div_ps(_mm_mul_ps(_mm_set1_ps(unitMm), _mm_cvtepi32_ps(distance4)), _mm_set1_ps(1000.0f));
            const __m128i keepBits = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(l.shown + c)), echo);
            const __m128i placedBits = _mm_andnot_si128(_mm_cmpeq_epi32(distance4, none), keepBits);
            const __m128 keep = _mm_castsi128_ps(keepBits), placed = _mm_castsi128_ps(placedBits);
            const __m128 azimuthWrapped = wrapped(a);
            const __m128i azIndex = _mm_and_si128(placedBits, indexes(azimuthWrapped));
            const __m128 quantised =
                _mm_mul_ps(_mm_div_ps(_mm_cvtepi32_ps(azIndex), _mm_set1_ps(100.0f)), _mm_set1_ps(1.0f / 256.0f));
            const __m128 distance = _mm_and_ps(placed, measured4);
            __m128 azSin, azCos;
            if constexpr (kSplit) {
                splitEntriesFour(angles, table, azIndex, azSin, azCos);
            } else {
                angle_lanes::foldFour(table, azIndex, azSin, azCos);
            }
            // z and the reach as the slot's products in double rounded to
            // float: a product of two floats is exact in double, so the
            // same bits as the float products.
            const __m128 elSin = _mm_load_ps(l.elevationSin + c), elCos = _mm_load_ps(l.elevationCos + c);
            const __m128 reach = _mm_mul_ps(elCos, distance);
            const __m128 z = _mm_and_ps(placed, _mm_mul_ps(elSin, distance));
            const __m128 x = _mm_and_ps(placed, _mm_mul_ps(azSin, reach));
            const __m128 y = _mm_and_ps(placed, _mm_mul_ps(azCos, reach));
            const __m128i channel = _mm_load_si128(reinterpret_cast<const __m128i*>(l.channel + c));
            const __m128i intensity = _mm_and_si128(_mm_srli_epi32(units4, 16), _mm_set1_epi32(0xff));
            const __m128i confidences =
                confidence ? _mm_and_si128(keepBits, _mm_srli_epi32(units4, 24)) : _mm_setzero_si128();
            writeRecords(points + c, stored ? stored + c : nullptr, c + 4 <= lasers ? 4 : lasers - c,
                         _mm_and_ps(keep, time), _mm_and_ps(keep, az),
                         _mm_and_ps(keep, select(placed, quantised, azimuthWrapped)),
                         _mm_and_ps(keep, _mm_load_ps(l.elevation + c)), distance, x, y, z,
                         _mm_and_si128(keepBits, _mm_or_si128(channel, intensity)), confidences);
        }
    }

    // The same for a slot whose laser a loop row names, and its beam.
    ZELTO_ALWAYS_INLINE void take(unsigned c, unsigned li, unsigned di, const LirvanDaskCorrections& corrections,
                                  const float* firetime, bool firetimes, float speed, float sign,
                                  const std::uint8_t* u, float unitMm, bool echoKept, float blockAzimuth,
                                  const OpticalCenterCorrection::Beam& beam)
    {
        float a = corrections.azimuth[li] + blockAzimuth;
        if (firetimes)
            a = float(double(a) + firetimeShift(speed, sign * firetime[li]));
        named[c] = a;
        const std::uint16_t raw = loadLE16(u);
        const float distance = unitMm * float(raw) / 1000.0f;
        const bool keep = echoKept && corrections.enabled[di];
        measured[c] = distance;
        laserElevation[c] = corrections.elevation[li];
        kept[c] = -std::int32_t(keep);
        returned[c] = -std::int32_t(keep && raw != 0);
        corrected[c] = -std::int32_t(keep && raw != 0 && distance != 0.0f);
        shown[c] = keep ? std::int32_t(li + 1) << 16 | std::int32_t(u[2]) : 0;
        unitWords[c] = std::int32_t(loadLE32(u));
        laserAt[c] = std::uint8_t(li);
        gathered.sa[c >> 1][c & 1] = beam.sinAzimuth, gathered.ca[c >> 1][c & 1] = beam.cosAzimuth;
        gathered.se[c >> 1][c & 1] = beam.sinElevation, gathered.ce[c >> 1][c & 1] = beam.cosElevation;
    }
    // Slots [from, the next multiple of eight) as slots without a point:
    // the shared pass sees eight at a time.
    ZELTO_ALWAYS_INLINE void pad(unsigned from)
    {
        for (unsigned c = from; c < (from + 7) / 8 * 8; ++c) {
            named[c] = measured[c] = laserElevation[c] = 0.0f;
            kept[c] = returned[c] = corrected[c] = shown[c] = unitWords[c] = 0;
            laserAt[c] = 0;
            gathered.sa[c >> 1][c & 1] = gathered.ca[c >> 1][c & 1] = 0.0;
            gathered.se[c >> 1][c & 1] = gathered.ce[c >> 1][c & 1] = 0.0;
        }
    }

    // An entry's {sin, cos} in the low lanes.
    static ZELTO_ALWAYS_INLINE __m128 pairOf(const SinCos& e)
    {
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&e)));
    }
    // The big table's entry of slot s's azimuth by the split tables, which
    // stay in cache: they give its bits at every index but the quarter
    // turn's (TheSplitTablesGiveEveryEntry), read from the table.
    ZELTO_ALWAYS_INLINE __m128 splitEntry(const SplitAngles& angles, const AngleTable& table, unsigned s) const
    {
        return splitEntry(angles, table, azIndexes[s], azHigh[s], azLow[s]);
    }
    // The same for the entry of index i, whose split parts lie at the byte
    // offsets high and low.
    static ZELTO_ALWAYS_INLINE __m128 splitEntry(const SplitAngles& angles, const AngleTable& table, std::int32_t i,
                                                 std::int32_t high, std::int32_t low)
    {
        if (__builtin_expect(i == AngleTable::kQuarter, 0)) {
            const SinCos e = table.at(i);
            return _mm_setr_ps(e.sin, e.cos, 0.0f, 0.0f);
        }
        return _mm_cvtpd_ps(angles.at(std::uint32_t(high), std::uint32_t(low)));
    }
    // The azimuth entries of four indexes as splitEntry() gives them, the
    // sines and the cosines by lane; the parts' offsets taken from the
    // lanes, not from memory just written.
    static ZELTO_ALWAYS_INLINE void splitEntriesFour(const SplitAngles& angles, const AngleTable& table, __m128i at,
                                                     __m128& sines, __m128& cosines)
    {
        const __m128i high = _mm_slli_epi32(_mm_srli_epi32(at, SplitAngles::kLowBits), 5);
        const __m128i low = _mm_slli_epi32(_mm_and_si128(at, _mm_set1_epi32(SplitAngles::kLowMask)), 5);
        // Each lane's two offsets in one 64-bit word: high below, low above.
        const __m128i parts01 = _mm_unpacklo_epi32(high, low), parts23 = _mm_unpackhi_epi32(high, low);
        const auto pair = [&](std::uint64_t parts) ZELTO_ALWAYS_INLINE {
            return angles.at(std::uint32_t(parts), std::uint32_t(parts >> 32));
        };
        Doubles p0 = pair(std::uint64_t(_mm_cvtsi128_si64(parts01)));
        Doubles p1 = pair(std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(parts01, parts01))));
        Doubles p2 = pair(std::uint64_t(_mm_cvtsi128_si64(parts23)));
        Doubles p3 = pair(std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(parts23, parts23))));
        if (const int quarter = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(at, _mm_set1_epi32(AngleTable::kQuarter))));
            __builtin_expect(quarter != 0, 0)) {
            const SinCos e = table.at(AngleTable::kQuarter);
            const Doubles q = {double(e.sin), double(e.cos)};
            p0 = quarter & 1 ? q : p0, p1 = quarter & 2 ? q : p1, p2 = quarter & 4 ? q : p2, p3 = quarter & 8 ? q : p3;
        }
        sines = floatsOf(_mm_unpacklo_pd(p0, p1), _mm_unpacklo_pd(p2, p3));
        cosines = floatsOf(_mm_unpackhi_pd(p0, p1), _mm_unpackhi_pd(p2, p3));
    }
    // The same from the big table.
    ZELTO_ALWAYS_INLINE void tableEntriesFour(const AngleTable& table, unsigned c, __m128& sines,
                                              __m128& cosines) const
    {
        angle_lanes::foldFour(table, _mm_load_si128(reinterpret_cast<const __m128i*>(azIndexes + c)), sines,
                              cosines);
    }

    // Without the correction: the records' angles and distances as
    // measured, each return's azimuth its entry's.
    ZELTO_ALWAYS_INLINE void uncorrected(unsigned lasers)
    {
        for (unsigned c = 0; c < lasers; c += 4) {
            const __m128 keep = maskAt(kept + c), placed = maskAt(returned + c);
            const __m128 azimuthWrapped = wrapped(_mm_load_ps(named + c));
            const __m128i azIndex = _mm_and_si128(_mm_castps_si128(placed), indexes(azimuthWrapped));
            const __m128 quantised =
                _mm_mul_ps(_mm_div_ps(_mm_cvtepi32_ps(azIndex), _mm_set1_ps(100.0f)), _mm_set1_ps(1.0f / 256.0f));
            _mm_store_ps(azimuthOut + c, _mm_and_ps(keep, select(placed, quantised, azimuthWrapped)));
            _mm_store_ps(elevationOut + c, _mm_and_ps(keep, _mm_load_ps(laserElevation + c)));
            _mm_store_ps(distanceOut + c, _mm_and_ps(keep, _mm_load_ps(measured + c)));
            store(azIndexes + c, azIndex);
            const __m128i lowMask = _mm_set1_epi32(SplitAngles::kLowMask);
            store(azHigh + c, _mm_slli_epi32(_mm_srli_epi32(azIndex, SplitAngles::kLowBits), 5));
            store(azLow + c, _mm_slli_epi32(_mm_and_si128(azIndex, lowMask), 5));
        }
    }

    // The returns corrected and placed on the tables: the records' angles
    // and distances, the entries asked for.
    ZELTO_ALWAYS_INLINE void correct(const OpticalCenterCorrection& correction, const LaserBeamColumns& beams,
                                     const float* azimuthOffsets, unsigned lasers)
    {
        constexpr double kRad = 3.141592653589793 / 180.0;
        constexpr double kSmallTurn = 0.125;
        const Doubles rad = {kRad, kRad}, small2 = {kSmallTurn, kSmallTurn};
        const __m128d zero = _mm_setzero_pd(), infinite = _mm_set1_pd(__builtin_inf());
        for (unsigned c = 0; c < lasers; c += 4) {
            const unsigned p = c / 2;
            const __m128 measured4 = _mm_load_ps(measured + c), toCorrect = maskAt(corrected + c);
            const __m128 dist = _mm_and_ps(measured4, toCorrect);
            const SeenPair lo(correction, beams.sa[p], beams.ca[p], beams.se[p], beams.ce[p], lowOf(dist));
            const SeenPair hi(correction, beams.sa[p + 1], beams.ca[p + 1], beams.se[p + 1], beams.ce[p + 1],
                              highOf(dist));
            // As see(): moved where the range is positive and finite, a
            // small turn where both tangents are within bounds.
            const auto movedOf = [&](const SeenPair& s) ZELTO_ALWAYS_INLINE {
                return _mm_and_pd(_mm_cmpgt_pd(s.r, zero), _mm_cmplt_pd(s.r, infinite));
            };
            const auto smallOf = [&](const SeenPair& s, Doubles ce) ZELTO_ALWAYS_INLINE {
                const __m128d ahead = _mm_and_pd(_mm_cmpgt_pd(ce, zero), _mm_cmpgt_pd(s.along, zero));
                const __m128d up = _mm_and_pd(_mm_cmpgt_pd(s.out, zero), _mm_cmple_pd(absOf(s.up), small2 * s.out));
                return _mm_and_pd(_mm_and_pd(ahead, up), _mm_cmple_pd(absOf(s.across), small2 * s.along));
            };
            const __m128 moved = _mm_and_ps(toCorrect, masksOf(movedOf(lo), movedOf(hi)));
            const __m128 small = masksOf(smallOf(lo, beams.ce[p]), smallOf(hi, beams.ce[p + 1]));
            const Doubles elevationLo = smallAtanOf(lo.up / lo.out) / rad;
            const Doubles elevationHi = smallAtanOf(hi.up / hi.out) / rad;
            const Doubles azimuthLo = smallAtanOf(lo.across / lo.along) / rad;
            const Doubles azimuthHi = smallAtanOf(hi.across / hi.along) / rad;
            const __m128 turned = _mm_and_ps(moved, small);
            const __m128 el = _mm_load_ps(laserElevation + c), az = _mm_load_ps(named + c);
            __m128 distance = select(turned, floatsOf(lo.r, hi.r), measured4);
            __m128 elevation = select(turned, floatsOf(lowOf(el) + elevationLo, highOf(el) + elevationHi), el);
            __m128 azimuth = select(turned, _mm_add_ps(az, floatsOf(azimuthLo, azimuthHi)), az);
            // Close returns and beams past the vertical: the full formula.
            if (const int close = _mm_movemask_ps(_mm_andnot_ps(small, moved)))
                correctClose(c, close, correction, azimuthOffsets, distance, elevation, azimuth);
            placeCorrected(c, distance, elevation, azimuth);
        }
    }

    // The same with the sights of the shared pass (optical_sights, four or
    // eight slots a step), which take SeenPair's operations per lane: the
    // same corrected values. `terms` are the beams' for the block's slots.
    template <class Passes>
    ZELTO_ALWAYS_INLINE void correctSeen(const Passes& passes, const optical_sights::ChannelTerms& terms,
                                         const optical_sights::SightBeams& beams,
                                         const OpticalCenterCorrection& correction, const float* azimuthOffsets,
                                         unsigned lasers)
    {
        // The slots past the last four up to the pass's step correct nothing.
        const unsigned n = (lasers + 7) & ~7u;
        for (unsigned c = (lasers + 3) & ~3u; c < n; ++c)
            measured[c] = laserElevation[c] = 0.0f, corrected[c] = 0;
        passes.see(terms, beams, measured, corrected, laserElevation,
                   {sightRange, sightElevation, sightTurn, sightSmall, sightClose}, n);
        for (unsigned c = 0; c < lasers; c += 4) {
            const __m128 measured4 = _mm_load_ps(measured + c);
            // The pass sees slots left uncorrected at zero: a small turn
            // there is none.
            const __m128 turned = _mm_and_ps(maskAt(corrected + c), maskAt(sightSmall + c));
            const __m128 el = _mm_load_ps(laserElevation + c), az = _mm_load_ps(named + c);
            __m128 distance = select(turned, _mm_load_ps(sightRange + c), measured4);
            __m128 elevation = select(turned, _mm_load_ps(sightElevation + c), el);
            __m128 azimuth = select(turned, _mm_add_ps(az, _mm_load_ps(sightTurn + c)), az);
            if (const int close = _mm_movemask_ps(maskAt(sightClose + c)))
                correctClose(c, close, correction, azimuthOffsets, distance, elevation, azimuth);
            placeCorrected(c, distance, elevation, azimuth);
        }
    }

    // Slots [c, c + 4) flagged in `close` by the full formula, from their
    // measured values.
    ZELTO_ALWAYS_INLINE void correctClose(unsigned c, int close, const OpticalCenterCorrection& correction,
                                          const float* azimuthOffsets, __m128& distance, __m128& elevation,
                                          __m128& azimuth) const
    {
        alignas(16) float d[4], e[4], a[4];
        _mm_store_ps(d, distance), _mm_store_ps(e, elevation), _mm_store_ps(a, azimuth);
        for (unsigned j = 0; j < 4; ++j) {
            if (!(close >> j & 1))
                continue;
            OpticalCenterCorrection::Turn unused;
            d[j] = measured[c + j], e[j] = laserElevation[c + j];
            const unsigned laser = unsigned(shown[c + j] >> 16) - 1;
            a[j] = named[c + j] + correction.closeCorrection(d[j], azimuthOffsets[laser], e[j], unused);
        }
        distance = _mm_load_ps(d), elevation = _mm_load_ps(e), azimuth = _mm_load_ps(a);
    }

    // Slots [c, c + 4)'s corrected values as the records' angles and
    // distances, their entries asked for.
    ZELTO_ALWAYS_INLINE void placeCorrected(unsigned c, __m128 distance, __m128 elevation, __m128 azimuth)
    {
        const __m128 azimuthWrapped = wrapped(azimuth);
        const __m128i azIndex = indexes(azimuthWrapped), elIndex = indexes(wrapped(elevation));
        const __m128 keep = maskAt(kept + c), placed = maskAt(returned + c);
        const __m128 quantised =
            _mm_mul_ps(_mm_div_ps(_mm_cvtepi32_ps(azIndex), _mm_set1_ps(100.0f)), _mm_set1_ps(1.0f / 256.0f));
        _mm_store_ps(azimuthOut + c, _mm_and_ps(keep, select(placed, quantised, azimuthWrapped)));
        _mm_store_ps(elevationOut + c, _mm_and_ps(keep, elevation));
        _mm_store_ps(distanceOut + c, _mm_and_ps(keep, distance));
        const __m128i az4 = _mm_and_si128(_mm_castps_si128(placed), azIndex);
        const __m128i el4 = _mm_and_si128(_mm_castps_si128(placed), elIndex);
        const __m128i lowMask = _mm_set1_epi32(SplitAngles::kLowMask);
        store(azHigh + c, _mm_slli_epi32(_mm_srli_epi32(az4, SplitAngles::kLowBits), 5));
        store(azLow + c, _mm_slli_epi32(_mm_and_si128(az4, lowMask), 5));
        store(elHigh + c, _mm_slli_epi32(_mm_srli_epi32(el4, SplitAngles::kLowBits), 5));
        store(elLow + c, _mm_slli_epi32(_mm_and_si128(el4, lowMask), 5));
        store(azIndexes + c, az4);
        store(elIndexes + c, el4);
    }

    // The block's points: x, y, z from the entries, the records four at a
    // time as four rows of fields turned into records.
    ZELTO_ALWAYS_INLINE void place(LirvanDaskPointInfo* points, const SplitAngles& angles, const AngleTable& table,
                                   std::uint32_t micros, float blockAzimuth, bool confidence, unsigned lasers,
                                   LirvanDaskStoredPoint* stored = nullptr)
    {
        placeBy(
            points,
            [&](unsigned s, __m128& elevation, __m128& azimuth) ZELTO_ALWAYS_INLINE {
                elevation = splitEntry(angles, table, elIndexes[s], elHigh[s], elLow[s]);
                azimuth = splitEntry(angles, table, azIndexes[s], azHigh[s], azLow[s]);
            },
            micros, blockAzimuth, confidence, lasers, stored);
    }
    // The same with each slot's {sin, cos} of its elevation and of its
    // azimuth in the low lanes from entries(slot, elevation, azimuth).
    // Where `stored` is given, each record as the point rings keep it too.
    template <class Entries>
    ZELTO_ALWAYS_INLINE void placeBy(LirvanDaskPointInfo* points, Entries&& entries, std::uint32_t micros,
                                     float blockAzimuth, bool confidence, unsigned lasers,
                                     LirvanDaskStoredPoint* stored = nullptr)
    {
        static_assert(sizeof(LirvanDaskPointInfo) == 44, "eleven 32-bit words a record");
        const __m128 time = _mm_castsi128_ps(_mm_set1_epi32(int(micros))), az = _mm_set1_ps(blockAzimuth);
        for (unsigned c = 0; c < lasers; c += 4) {
            const __m128 keep = maskAt(kept + c), placed = maskAt(returned + c);
            const __m128 distance = _mm_load_ps(distanceOut + c), el = _mm_load_ps(elevationOut + c);
            // Per slot {z, r} from the elevation's entries, then {x, y} from
            // the azimuth's.
            __m128 zr[4], xy[4];
#pragma GCC unroll 4
            for (unsigned j = 0; j < 4; ++j) {
                __m128 elevationEntries, azimuthEntries;
                entries(c + j, elevationEntries, azimuthEntries);
                const double d = distanceOut[c + j];
                zr[j] = _mm_cvtpd_ps(lowOf(elevationEntries) * Doubles{d, d});
                xy[j] = _mm_mul_ps(azimuthEntries, _mm_shuffle_ps(zr[j], zr[j], _MM_SHUFFLE(1, 1, 1, 1)));
            }
            const __m128 xy01 = _mm_unpacklo_ps(xy[0], xy[1]), xy23 = _mm_unpacklo_ps(xy[2], xy[3]);
            const __m128 zr01 = _mm_unpacklo_ps(zr[0], zr[1]), zr23 = _mm_unpacklo_ps(zr[2], zr[3]);
            const __m128 x = _mm_and_ps(placed, _mm_movelh_ps(xy01, xy23));
            const __m128 y = _mm_and_ps(placed, _mm_movehl_ps(xy23, xy01));
            const __m128 z = _mm_and_ps(placed, _mm_movelh_ps(zr01, zr23));
            const __m128i confidences =
                confidence ? _mm_and_si128(_mm_castps_si128(keep), _mm_srli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(unitWords + c)), 24))
                           : _mm_setzero_si128();
            writeRecords(points + c, stored ? stored + c : nullptr, c + 4 <= lasers ? 4 : lasers - c,
                         _mm_and_ps(keep, time), _mm_and_ps(keep, az), _mm_load_ps(azimuthOut + c), el, distance, x,
                         y, z, _mm_load_si128(reinterpret_cast<const __m128i*>(shown + c)), confidences);
        }
    }

    // placeBy() with four slots' entries at once by lane:
    // entries(c, elevation sines, elevation cosines, azimuth sines, azimuth
    // cosines) of slots [c, c + 4). Each lane takes the operations one slot
    // took there.
    template <class Entries>
    ZELTO_ALWAYS_INLINE void placeFoursBy(LirvanDaskPointInfo* points, Entries&& entries, std::uint32_t micros,
                                          float blockAzimuth, bool confidence, unsigned lasers,
                                          LirvanDaskStoredPoint* stored)
    {
        const __m128 time = _mm_castsi128_ps(_mm_set1_epi32(int(micros))), az = _mm_set1_ps(blockAzimuth);
        for (unsigned c = 0; c < lasers; c += 4) {
            const __m128 keep = maskAt(kept + c), placed = maskAt(returned + c);
            const __m128 distance = _mm_load_ps(distanceOut + c), el = _mm_load_ps(elevationOut + c);
            __m128 elSin, elCos, azSin, azCos;
            entries(c, elSin, elCos, azSin, azCos);
            // z and the reach as the slot's products in double rounded to
            // float: a product of two floats is exact in double, so the
            // same bits as the float products.
            const __m128 reach = _mm_mul_ps(elCos, distance);
            const __m128 z = _mm_and_ps(placed, _mm_mul_ps(elSin, distance));
            const __m128 x = _mm_and_ps(placed, _mm_mul_ps(azSin, reach));
            const __m128 y = _mm_and_ps(placed, _mm_mul_ps(azCos, reach));
            const __m128i confidences =
                confidence ? _mm_and_si128(_mm_castps_si128(keep), _mm_srli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(unitWords + c)), 24))
                           : _mm_setzero_si128();
            writeRecords(points + c, stored ? stored + c : nullptr, c + 4 <= lasers ? 4 : lasers - c,
                         _mm_and_ps(keep, time), _mm_and_ps(keep, az), _mm_load_ps(azimuthOut + c), el, distance, x,
                         y, z, _mm_load_si128(reinterpret_cast<const __m128i*>(shown + c)), confidences);
        }
    }

    // Four slots' records (the first `count` of them) from their fields by
    // lane, as four rows of words turned into records; where `stored` is
    // given, each as the point rings keep it too. The calibrated elevation
    // is the elevation, nothing is selected; `shown` holds the intensity in
    // the low half, the channel in the high.
    static ZELTO_ALWAYS_INLINE void writeRecords(LirvanDaskPointInfo* points, LirvanDaskStoredPoint* stored,
                                                 unsigned count, __m128 time, __m128 azimuth, __m128 azimuthCalib,
                                                 __m128 el, __m128 distance, __m128 x, __m128 y, __m128 z,
                                                 __m128i shown, __m128i confidences)
    {
        // Each record's words: time, azimuth, calibrated azimuth,
        // elevation | calibrated elevation, distance, x, y | z, intensity
        // and channel, confidence and the selection.
        __m128 w0 = time, w1 = azimuth, w2 = azimuthCalib, w3 = el;
        __m128 w4 = el, w5 = distance, w6 = x, w7 = y;
        __m128 w8 = z, w9 = _mm_castsi128_ps(shown);
        __m128 w10 = _mm_castsi128_ps(confidences);
        __m128 w11 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
        _MM_TRANSPOSE4_PS(w4, w5, w6, w7);
        _MM_TRANSPOSE4_PS(w8, w9, w10, w11);
        float* out = reinterpret_cast<float*>(points);
        // The third word's spare lane falls on the next record, written
        // after; the quad's last record takes three lanes.
        const auto record = [&](__m128 a, __m128 b, __m128 e, bool last) ZELTO_ALWAYS_INLINE {
            _mm_storeu_ps(out, a);
            _mm_storeu_ps(out + 4, b);
            if (!last) {
                _mm_storeu_ps(out + 8, e);
            } else {
                _mm_storel_pi(reinterpret_cast<__m64*>(out + 8), e);
                _mm_store_ss(out + 10, _mm_movehl_ps(e, e));
            }
            out += 11;
        };
        if (__builtin_expect(count == 4, 1)) {
            record(w0, w4, w8, false);
            record(w1, w5, w9, false);
            record(w2, w6, w10, false);
            record(w3, w7, w11, true);
        } else {
            const __m128 words[4][3] = {{w0, w4, w8}, {w1, w5, w9}, {w2, w6, w10}, {w3, w7, w11}};
            for (unsigned j = 0; j < count; ++j)
                record(words[j][0], words[j][1], words[j][2], j + 1 == count);
        }
        if (!stored)
            return;
        // The stored record: the first four words, the distance, then
        // the intensity, channel and confidence bytes and the flags (the
        // calibrated elevation is the elevation, nothing is selected).
        static_assert(sizeof(LirvanDaskStoredPoint) == 24, "six 32-bit words a stored record");
        const __m128i shownWords = shown;
        const __m128i bytes = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(shownWords, _mm_set1_epi32(0xff)),
                         _mm_and_si128(_mm_srli_epi32(shownWords, 8), _mm_set1_epi32(0xff00))),
            _mm_slli_epi32(confidences, 16));
        const __m128 tails01 = _mm_unpacklo_ps(distance, _mm_castsi128_ps(bytes));
        const __m128 tails23 = _mm_unpackhi_ps(distance, _mm_castsi128_ps(bytes));
        float* to = reinterpret_cast<float*>(stored);
        if (__builtin_expect(count == 4, 1)) {
            _mm_storeu_ps(to, w0);
            _mm_storel_pi(reinterpret_cast<__m64*>(to + 4), tails01);
            _mm_storeu_ps(to + 6, w1);
            _mm_storeh_pi(reinterpret_cast<__m64*>(to + 10), tails01);
            _mm_storeu_ps(to + 12, w2);
            _mm_storel_pi(reinterpret_cast<__m64*>(to + 16), tails23);
            _mm_storeu_ps(to + 18, w3);
            _mm_storeh_pi(reinterpret_cast<__m64*>(to + 22), tails23);
            return;
        }
        const __m128 heads[4] = {w0, w1, w2, w3};
        for (unsigned j = 0; j < count; ++j, to += 6) {
            _mm_storeu_ps(to, heads[j]);
            const __m128 tail = j < 2 ? tails01 : tails23;
            if (j & 1)
                _mm_storeh_pi(reinterpret_cast<__m64*>(to + 4), tail);
            else
                _mm_storel_pi(reinterpret_cast<__m64*>(to + 4), tail);
        }
    }
};

namespace lanes {

#define ZELTO_LANES_MODEL <zelto/impl/lirvan_dask_lanes.h>
#include <zelto/impl/lanes_instances.h>

#if ZELTO_HAS_WIDE_LANES && !defined(__clang__)
#define ZELTO_DASK_AVX512_LANES 1
// The same four-slot forms in the AVX-512 encoding, where the processor has
// it: its thirty-two vector registers hold a block's values the AVX2
// encoding spills. The AVX-512 target brings fused multiply-add, which
// would change the roundings: contraction is off (GCC's option; clang has
// no such attribute, so builds by clang keep to the AVX2 form).
namespace avx512 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>
#undef ZELTO_LANE_TARGET
#define ZELTO_LANE_TARGET                                                                                            \
    __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl"), optimize("fp-contract=off")))
#include <zelto/impl/lirvan_dask_lanes.h>
#include <zelto/impl/lanes_end.h>
} // namespace avx512
#endif

// Set, the plain passes keep to the AVX2 encoding (tests run every form).
inline std::atomic<bool>& avx512HeldOff()
{
    static std::atomic<bool> off{false};
    return off;
}
// Whether the plain passes take the AVX-512 encoding.
inline bool avx512Lanes()
{
#if defined(ZELTO_DASK_AVX512_LANES)
    return simd::wide() && simd::processorHasAvx512() && !avx512HeldOff().load(std::memory_order_relaxed);
#else
    return false;
#endif
}

using CorrectedBlock = void (*)(CorrectedBlockV4&, const OpticalCenterCorrection&, const LaserBeamColumns&,
                                const float*, unsigned, LirvanDaskPointInfo*, const SplitAngles&, const AngleTable&,
                                std::uint32_t, float, bool, LirvanDaskStoredPoint*);
// The narrow form: where AVX2 is on, the corrected blocks take the shared
// pass (seenBlock()).
inline CorrectedBlock correctedBlock()
{
    return &sse2::correctedBlock;
}

#if ZELTO_HAS_WIDE_LANES
// The shared sights the wide corrected blocks take: eight lanes where the
// AVX-512 encoding is on, four where it is held off.
inline optical_sights::SightPasses sightPasses()
{
    if (avx512Lanes())
        return optical_sights::widestSights();
    return {&optical_sights::avx2::takeTerms, &optical_sights::avx2::see, optical_sights::avx2::kLanes};
}

using SeenBlock = void (*)(CorrectedBlockV4&, const optical_sights::SightPasses&, const optical_sights::ChannelTerms&,
                           const optical_sights::SightBeams&, const OpticalCenterCorrection&, const float*, unsigned,
                           LirvanDaskPointInfo*, const SplitAngles&, const AngleTable&, std::uint32_t, float, bool,
                           LirvanDaskStoredPoint*);
inline SeenBlock seenBlock()
{
#if defined(ZELTO_DASK_AVX512_LANES)
    if (avx512Lanes())
        return &avx512::seenBlock;
#endif
    return &avx2::seenBlock;
}
#endif

using PlainBlock = void (*)(CorrectedBlockV4&, const LaserBeams&, bool, const SplitAngles&, const AngleTable&,
                            LirvanDaskPointInfo*, std::uint32_t, float, bool, unsigned, LirvanDaskStoredPoint*);
inline PlainBlock plainBlock(bool split)
{
#if ZELTO_HAS_WIDE_LANES
    if (simd::wide())
        return split ? &avx2::plainBlock<true> : &avx2::plainBlock<false>;
#endif
    return split ? &sse2::plainBlock<true> : &sse2::plainBlock<false>;
}

using LasersBlock = void (*)(CorrectedBlockV4&, const LirvanDaskCorrections&, const float*, bool, float, float,
                             const std::uint8_t*, unsigned, float, bool, const LaserBeams&, const SplitAngles&,
                             const AngleTable&, LirvanDaskPointInfo*, std::uint32_t, float, bool, unsigned,
                             LirvanDaskStoredPoint*);
inline LasersBlock lasersBlock(bool split)
{
#if ZELTO_HAS_WIDE_LANES
#if defined(ZELTO_DASK_AVX512_LANES)
    if (avx512Lanes())
        return split ? &avx512::lasersBlock<true> : &avx512::lasersBlock<false>;
#endif
    if (simd::wide())
        return split ? &avx2::lasersBlock<true> : &avx2::lasersBlock<false>;
#endif
    return split ? &sse2::lasersBlock<true> : &sse2::lasersBlock<false>;
}

using TableBlock = void (*)(CorrectedBlockV4&, const TableLasers&, bool, const std::uint8_t*, unsigned, float, bool,
                            const SplitAngles&, const AngleTable&, LirvanDaskPointInfo*, std::uint32_t, float, bool,
                            unsigned, LirvanDaskStoredPoint*);
inline TableBlock tableBlock(bool split)
{
#if ZELTO_HAS_WIDE_LANES
#if defined(ZELTO_DASK_AVX512_LANES)
    if (avx512Lanes())
        return split ? &avx512::tableBlock<true> : &avx512::tableBlock<false>;
#endif
    if (simd::wide())
        return split ? &avx2::tableBlock<true> : &avx2::tableBlock<false>;
#endif
    return split ? &sse2::tableBlock<true> : &sse2::tableBlock<false>;
}

using PlaceReturns31 = void (*)(Returns31&, const OpticalCenterCorrection&, const LaserBeams&, const Aims31&, double,
                                const float*, const float*, unsigned);
inline PlaceReturns31 placeReturns31(bool corrected)
{
#if ZELTO_HAS_WIDE_LANES
    if (simd::wide())
        return corrected ? &avx2::placeReturns31<true> : &avx2::placeReturns31<false>;
#endif
    return corrected ? &sse2::placeReturns31<true> : &sse2::placeReturns31<false>;
}

} // namespace lanes
#endif

// Generation 3.2 points of a checked datagram, each slot into its record at
// records[L * block + channel] (and, where `stored` is given, as the point
// rings keep it at the same slot there), done(first, count) once a block's
// records are written; the packet's index names its fault entry. Returns
// the slots written.
template <class BlockDone>
unsigned pointsV4InPlace(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                         LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                         const std::uint8_t* data, std::uint32_t index, LirvanDaskPointInfo* records,
                         BlockDone&& done, LirvanDaskStoredPoint* stored = nullptr)
{
    const LirvanDaskV4::Header h(data);
    const LirvanDaskV4::Tail tail(data + h.tailOffset());
    readFaults(status, data, index);
    status.monitor.set(tail.monitorId(), tail.monitorValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const bool dual = tail.returnMode() > 0x38;
    const bool confidence = h.hasConfidence();
    const std::vector<std::vector<float>>& loops = corrections.channelConfig.loops;
    // A loop table without rows cannot name a loop: such a configuration is
    // not applied.
    const bool selfDefine = h.isSelfDefine() && corrections.channelConfigFlag != 0 && !loops.empty();
    const std::size_t loopCount = selfDefine ? loops.size() : blocks;
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = tail.microseconds();
    const float speed = float(tail.motorSpeed());
    const float sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0f : -1.0f;
    const std::uint8_t echoFilter = status.displayedEcho;
    const AngleTable& table = *corrections.angles;
    const SinCos* pairs = table.quarter();
    // With the correction the tables are read at the corrected angles,
    // which lie anywhere in 73 MB of tables: a block's entries are all asked
    // for once its returns are corrected, and read after.
    const bool optical = distanceCorrection.enabled;
    const LaserBeams& beams = LaserBeams::of(corrections);
    std::uint8_t laserOf[kMaxLasers], shownAs[kMaxLasers];
    float named[kMaxLasers];
    int entry[kMaxLasers];
    // A block's points are finished together: first every slot's fields,
    // then the correction of all its returns, then their places; all are
    // written before the block is done.
    bool corrected[kMaxLasers];
    BlockSights sights;
    int azAt[kMaxLasers], elAt[kMaxLasers];
#if defined(__SSE2__)
    CorrectedBlockV4 correctedBlock;
    const SplitAngles& angles = SplitAngles::instance();
    const lanes::CorrectedBlock correctedPass = optical ? lanes::correctedBlock() : nullptr;
    // With firing times every laser's angle reads its own line of the big
    // table: its entries are worked out from the small tables instead, the
    // same bits. Without, a block's lasers share a few.
    const lanes::PlainBlock plainPass = optical ? nullptr : lanes::plainBlock(firetimes.enabled);
    const lanes::LasersBlock lasersPass = optical ? nullptr : lanes::lasersBlock(firetimes.enabled);
#endif
#if ZELTO_HAS_WIDE_LANES
    // Where AVX2 is on, the sights of the shared pass; the beams' terms once
    // a packet, or once a block whose loop row names its lasers. Left
    // uninitialised: takeTerms() writes what see() reads.
    const bool seen = optical && simd::wide();
    const lanes::SeenBlock seenPass = seen ? lanes::seenBlock() : nullptr;
    optical_sights::SightPasses passes{};
    optical_sights::ChannelTerms terms;
    const auto sightBeamsOf = [](const LaserBeamColumns& columns) {
        return optical_sights::SightBeams{
            reinterpret_cast<const double*>(columns.sa), reinterpret_cast<const double*>(columns.ca),
            reinterpret_cast<const double*>(columns.se), reinterpret_cast<const double*>(columns.ce)};
    };
    const optical_sights::SightBeams laserSights = sightBeamsOf(beams.columns());
    const optical_sights::SightBeams slotSights = sightBeamsOf(correctedBlock.gathered);
    if (seen) {
        passes = lanes::sightPasses();
        if (!selfDefine)
            passes.takeTerms(terms, distanceCorrection.opticalCenter, laserSights, (lasers + 7) & ~7u);
    }
#endif

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        LirvanDaskPointInfo* const points = records + lasers * b;
        LirvanDaskStoredPoint* const storedRow = stored ? stored + lasers * b : nullptr;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const std::size_t loop = (tail.loop() + b / (dual ? 2 : 1) + 1) % loopCount;
        // More loops than the firing-time table holds use its last.
        const auto& firetime = firetimes.firetime[std::min<std::size_t>(loop, LirvanDaskFiretimes::kLoops - 1)];
        const std::vector<float>* row = selfDefine ? &loops[loop] : nullptr;
#if defined(__SSE2__)
        {
            CorrectedBlockV4& k = correctedBlock;
            const std::uint8_t* units = block + 2;
            if (!optical && !row) {
                lasersPass(k, corrections, firetime.data(), firetimes.enabled, speed, sign, units, unit, unitMm,
                           echoKept, beams, angles, table, points, micros, azimuth, confidence, lasers, storedRow);
                done(lasers * b, lasers);
                continue;
            }
            if (row) {
                for (unsigned c = 0; c < lasers; ++c) {
                    // A slot past the row's end, or whose entry names no
                    // laser, keeps its own laser.
                    unsigned li = c, di = c;
                    if (c < row->size() && namedLaser((*row)[c], li))
                        di = mapPosition(corrections.channelMap, int(li + 1), li);
                    k.take(c, li, di, corrections, firetime.data(), firetimes.enabled, speed, sign, units + unit * c,
                           unitMm, echoKept, azimuth, beams.beam(li));
                }
                k.pad(lasers);
            } else {
                k.takeLasers(corrections, firetime.data(), firetimes.enabled, speed, sign, units, unit, unitMm,
                             echoKept, azimuth, lasers);
            }
#if ZELTO_HAS_WIDE_LANES
            if (seen) {
                if (row)
                    passes.takeTerms(terms, distanceCorrection.opticalCenter, slotSights, (lasers + 7) & ~7u);
                seenPass(k, passes, terms, row ? slotSights : laserSights, distanceCorrection,
                         corrections.azimuth.data(), lasers, points, angles, table, micros, azimuth, confidence,
                         storedRow);
                done(lasers * b, lasers);
                continue;
            }
#endif
            if (optical) {
                correctedPass(k, distanceCorrection, row ? k.gathered : beams.columns(), corrections.azimuth.data(),
                              lasers, points, angles, table, micros, azimuth, confidence, storedRow);
            } else {
                plainPass(k, beams, row != nullptr, angles, table, points, micros, azimuth, confidence, lasers,
                          storedRow);
            }
            done(lasers * b, lasers);
            continue;
        }
#endif
        // First each slot's laser and calibrated azimuth; without the
        // correction its table entries are asked for at once: the misses then
        // overlap instead of waiting one by one.
        for (unsigned c = 0; c < lasers; ++c) {
            // A slot past the row's end, or whose entry names no laser, keeps
            // its own laser.
            unsigned li = c, di = c;
            if (row && c < row->size() && namedLaser((*row)[c], li))
                di = mapPosition(corrections.channelMap, int(li + 1), li);
            laserOf[c] = std::uint8_t(li);
            shownAs[c] = std::uint8_t(di);
            float a = corrections.azimuth[li] + azimuth;
            if (firetimes.enabled)
                a = float(double(a) + firetimeShift(speed, sign * firetime[li]));
            named[c] = a;
            if (!optical) {
                const int i = AngleTable::index(a);
                entry[c] = i;
                __builtin_prefetch(pairs + i % AngleTable::kQuarter);
            }
        }
        for (unsigned c = 0; c < lasers; ++c) {
            LirvanDaskPointInfo& point = points[c];
            point = LirvanDaskPointInfo{};
            corrected[c] = false;
            const unsigned li = laserOf[c];
            if (echoKept && corrections.enabled[shownAs[c]]) {
                const std::uint8_t* u = block + 2 + unit * c;
                const std::uint16_t raw = loadLE16(u);
                point.timestamp = micros;
                point.channel = std::uint16_t(li + 1);
                point.azimuth = azimuth;
                point.intensity = u[2];
                point.distance = unitMm * float(raw) / 1000.0f;
                point.elevation = point.elevationCalib = corrections.elevation[li];
                point.azimuthCalib = named[c];
                point.confidence = confidence ? u[3] : 0;
                if (raw == 0) {
                    point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                } else if (!optical || point.distance == 0.0f) {
                    // The elevation is the laser's own: so is its entry.
                    const int azIndex = optical ? AngleTable::index(named[c]) : entry[c];
                    const int elIndex = beams.elevationEntry(li);
                    point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
                    const SinCos el = table.at(elIndex), az = table.at(azIndex);
                    point.z = static_cast<float>(double(point.distance) * el.sin);
                    const float r = static_cast<float>(double(point.distance) * el.cos);
                    point.x = az.sin * r;
                    point.y = az.cos * r;
                } else {
                    corrected[c] = true;
                }
            }
            if (!optical)
                continue;
            const double d = corrected[c] ? double(point.distance) : 0.0;
            if (row)
                sights.take(c, beams.beam(li), d);
            else
                sights.d.set(c, d);
        }
        if (optical) {
            if (row)
                sights.see(distanceCorrection, lasers);
            else
                sights.see(distanceCorrection, beams.columns(), lasers);
            for (unsigned c = 0; c < lasers; ++c) {
                if (!corrected[c])
                    continue;
                LirvanDaskPointInfo& point = points[c];
                const unsigned li = laserOf[c];
                if (!sights.moved[c]) {
                } else if (sights.small[c]) {
                    point.distance = static_cast<float>(sights.range[c]);
                    point.elevationCalib = static_cast<float>(double(point.elevationCalib) + sights.elevationTurn[c]);
                    point.azimuthCalib += static_cast<float>(sights.azimuthTurn[c]);
                } else {
                    OpticalCenterCorrection::Turn unused;
                    point.azimuthCalib += distanceCorrection.closeCorrection(point.distance, corrections.azimuth[li],
                                                                             point.elevationCalib, unused);
                }
                const int azIndex = AngleTable::index(point.azimuthCalib);
                const int elIndex = AngleTable::index(point.elevationCalib);
                point.elevation = point.elevationCalib;
                point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
                azAt[c] = azIndex, elAt[c] = elIndex;
                __builtin_prefetch(pairs + azIndex % AngleTable::kQuarter);
                __builtin_prefetch(pairs + elIndex % AngleTable::kQuarter);
            }
            for (unsigned c = 0; c < lasers; ++c) {
                LirvanDaskPointInfo& point = points[c];
                if (corrected[c]) {
                    const SinCos el = table.at(elAt[c]), az = table.at(azAt[c]);
                    const float r = static_cast<float>(double(point.distance) * el.cos);
                    point.z = static_cast<float>(double(point.distance) * el.sin);
                    point.x = az.sin * r;
                    point.y = az.cos * r;
                }
            }
        }
        if (storedRow)
            for (unsigned c = 0; c < lasers; ++c)
                storedRow[c] = LirvanDaskStoredPoint::of(points[c]);
        done(lasers * b, lasers);
    }
    return lasers * blocks;
}

// Generation 3.2 points of a checked datagram through
// sink(index, L * block + channel, point).
template <class Sink>
void pointsV4(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
              LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status, const std::uint8_t* data,
              std::uint32_t index, Sink&& sink)
{
    throughRowBuffer(index, sink, [&](LirvanDaskPointInfo* row, auto&& done) {
        pointsV4InPlace(corrections, firetimes, distanceCorrection, status, data, index, row, done);
    });
}

// Points of a checked minor 49 or 50 datagram: lasers from the laser tables
// by the parity of the firing, angles from the per-channel sine and cosine;
// in place as pointsV4InPlace().
template <class BlockDone>
unsigned pointsPirraInPlace(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                            LirvanDaskStatus& status, const std::uint8_t* data, LirvanDaskPointInfo* records,
                            BlockDone&& done, LirvanDaskStoredPoint* stored = nullptr)
{
    const LirvanDaskV4::Header h(data);
    const LirvanDaskV4::Tail tail(data + h.tailOffset());
    status.monitor.set(tail.monitorId(), tail.monitorValue());

    const bool minor49 = data[3] == kMinor49;
    const unsigned tableSize = minor49 ? kLasers49 : kLasers50;
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const bool confidence = h.hasConfidence();
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = tail.microseconds();
    const float speed = float(tail.motorSpeed());
    const float sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0f : -1.0f;
    const std::uint8_t echoFilter = status.displayedEcho;
#if defined(__SSE2__)
    // With firing times every laser's angle reads its own line of the big
    // table: its entries are worked out from the small tables instead, the
    // same bits. Without, a block's lasers share a few lines.
    const lanes::TableBlock blockPass = lanes::tableBlock(firetimes.enabled);
    const AngleTable& bigTable = *corrections.angles;
    const SplitAngles& angles = SplitAngles::instance();
    TableLasers byParity[2];
    bool taken[2] = {false, false};
    CorrectedBlockV4 k;
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        LirvanDaskPointInfo* const points = records + lasers * b;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const unsigned parity = (tail.loop() + (echo > 0 ? b / 2 : b)) % 2;
        if (!taken[parity]) {
            const std::uint8_t* table = minor49 ? corrections.laserIndex49[parity == 1 ? 0 : 1].data()
                                                : corrections.laserIndex50[parity == 1 ? 0 : 1].data();
            byParity[parity].take(corrections, table, tableSize, firetimes.firetime[parity].data(), firetimes.enabled,
                                  speed, sign, lasers);
            taken[parity] = true;
        }
        const TableLasers& l = byParity[parity];
        blockPass(k, l, firetimes.enabled, block + 2, unit, unitMm, echoKept, angles, bigTable, points, micros, azimuth,
                  confidence, lasers, stored ? stored + lasers * b : nullptr);
        done(lasers * b, lasers);
    }
#else
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        LirvanDaskPointInfo* const points = records + lasers * b;
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const unsigned parity = (tail.loop() + (echo > 0 ? b / 2 : b)) % 2;
        const std::uint8_t* table =
            minor49 ? corrections.laserIndex49[parity == 1 ? 0 : 1].data() : corrections.laserIndex50[parity == 1 ? 0 : 1].data();
        const auto& firetime = firetimes.firetime[parity];
        for (unsigned c = 0; c < lasers; ++c) {
            LirvanDaskPointInfo& point = points[c];
            point = LirvanDaskPointInfo{};
            // The check keeps the lasers within the table; an entry naming
            // no laser falls back to the slot's own.
            const unsigned li = c < tableSize && table[c] < kMaxLasers ? table[c] : c;
            if (!echoKept || !corrections.enabled[li])
                continue;
            const std::uint8_t* u = block + 2 + unit * c;
            const std::uint16_t raw = loadLE16(u);
            point.timestamp = micros;
            point.channel = std::uint16_t(li + 1);
            point.azimuth = azimuth;
            point.intensity = u[2];
            point.confidence = confidence ? u[3] : 0;
            point.elevation = point.elevationCalib = corrections.elevation[li];
            point.azimuthCalib = corrections.azimuth[li] + point.azimuth;
            if (firetimes.enabled)
                point.azimuthCalib = float(double(point.azimuthCalib) + firetimeShift(speed, sign * firetime[li]));
            if (raw == 0) {
                point.azimuthCalib = wrapDegrees(point.azimuthCalib);
                continue;
            }
            point.distance = unitMm * float(raw) / 1000.0f;
            const int azIndex = AngleTable::index(point.azimuthCalib);
            point.azimuthCalib = float(azIndex) / 100.0f / 256.0f;
            point.z = static_cast<float>(double(point.distance) * corrections.elevationSin[li]);
            const float r = static_cast<float>(double(point.distance) * corrections.elevationCos[li]);
            const SinCos az = corrections.angles->at(azIndex);
            point.x = az.sin * r;
            point.y = az.cos * r;
        }
        if (stored)
            for (unsigned c = 0; c < lasers; ++c)
                stored[lasers * b + c] = LirvanDaskStoredPoint::of(points[c]);
        done(lasers * b, lasers);
    }
#endif
    return lasers * blocks;
}

template <class Sink>
void pointsPirra(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                 LirvanDaskStatus& status, const std::uint8_t* data, std::uint32_t index, Sink&& sink)
{
    throughRowBuffer(index, sink, [&](LirvanDaskPointInfo* row, auto&& done) {
        pointsPirraInPlace(corrections, firetimes, status, data, row, done);
    });
}

}  // namespace LirvanDask

inline void parseStatusDask(LirvanDaskStatus& status, const std::uint8_t* data, std::uint32_t)
{
    const LirvanDask::Header h(data);
    const std::uint8_t* tail = data + h.tailOffset();
    status.returnsPerBlock = h.returnCount();
    status.returnMode = tail[LirvanDask::kTailReturnMode];
    status.motorSpeed = loadLE16(tail + LirvanDask::kTailMotorSpeed);
}

inline void parseStatusDaskV4(LirvanDaskStatus& status, const std::uint8_t* data, std::uint32_t)
{
    const LirvanDaskV4::Header h(data);
    const LirvanDaskV4::Tail tail(data + h.tailOffset());
    status.returnsPerBlock = h.returnCount();
    status.returnMode = tail.returnMode();
    status.motorSpeed = tail.motorSpeed();
}

// Generation 3.1: every (block, channel) slot of a checked datagram into its
// record at records[L * block + channel], kept or not, done(first, count)
// once a block's records are written; returns the slots written. The
// angles are not quantised: the tables give their sines and cosines turned
// on by the residual below a step.
template <class BlockDone>
unsigned decodePointsDaskInPlace(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                                 LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                                 const std::uint8_t* data, LirvanDaskPointInfo* records, BlockDone&& done,
                                 LirvanDaskStoredPoint* stored = nullptr)
{
    using namespace LirvanDask;
    const Header h(data);
    const std::uint8_t* tail = data + h.tailOffset();
    status.monitor.set(tail[kTailMonitorId], loadLE16(tail + kTailMonitorValue));

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    const float unitMm = float(h.distanceUnit());
    const std::uint32_t micros = loadLE32(tail + kTailMicroseconds);
    const float speed = float(loadLE16(tail + kTailMotorSpeed));
    const std::uint8_t echoFilter = status.displayedEcho;
    const bool optical = distanceCorrection.enabled;
    const LaserBeams& beams = LaserBeams::of(corrections);
    // Padded with no shift to the lanes' multiple of four.
    alignas(16) float shift[kMaxLasers];
    for (unsigned c = 0; c < lasers; ++c)
        shift[c] = firetimes.enabled ? static_cast<float>(firetimeShift(speed, firetimes.firetime[0][c])) : 0.0f;
    for (unsigned c = lasers; c < (lasers + 3) / 4 * 4; ++c)
        shift[c] = 0.0f;
    const Aims31& aims = Aims31::of(corrections, shift);
    // A block's points are finished together: first each slot's measure,
    // then all its returns placed and corrected, then the points.
    alignas(16) std::uint32_t kept[kMaxLasers];
    Returns31 returns;
#if defined(__SSE2__)
    // Four slots at a time: the slots past the lasers, up to the next
    // multiple of four, have no return and no record.
    const unsigned padded = (lasers + 3) / 4 * 4;
    alignas(16) std::int32_t unitWords[kMaxLasers];
    const __m128 time = _mm_castsi128_ps(_mm_set1_epi32(int(micros)));
    const lanes::PlaceReturns31 placeReturns = lanes::placeReturns31(optical);
#endif

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        const float azimuth = loadLE16(block) / 100.0f;
        const unsigned echo = blockEcho(h.firstBlockReturn(), h.returnCount(), b);
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
#if defined(__SSE2__)
        using Lanes = CorrectedBlockV4;
        const __m128 az = _mm_set1_ps(azimuth);
        {
            const __m128i none = _mm_setzero_si128(), echoMask = _mm_set1_epi32(echoKept ? -1 : 0);
            const __m128 scale = _mm_set1_ps(unitMm), thousand = _mm_set1_ps(1000.0f);
            for (unsigned c = 0; c < lasers; c += 4) {
                const bool whole = c + 4 <= lasers;
                const auto word = [&](unsigned j) ZELTO_ALWAYS_INLINE {
                    return whole || c + j < lasers ? int(loadLE32(block + 2 + 4 * (c + j))) : 0;
                };
                const __m128i units4 = _mm_set_epi32(word(3), word(2), word(1), word(0));
                Lanes::store(unitWords + c, units4);
                const __m128 distance =
                    _mm_div_ps(_mm_mul_ps(scale, _mm_cvtepi32_ps(_mm_and_si128(units4, _mm_set1_epi32(0xffff)))),
                               thousand);
                std::uint32_t shownBytes;
                std::memcpy(&shownBytes, corrections.enabled.data() + c, 4);
                const __m128i shownFlags =
                    _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(shownBytes)), none), none);
                const __m128i keep = _mm_andnot_si128(_mm_cmpeq_epi32(shownFlags, none), echoMask);
                const __m128 placed =
                    _mm_andnot_ps(_mm_cmpeq_ps(distance, _mm_setzero_ps()), _mm_castsi128_ps(keep));
                Lanes::store(reinterpret_cast<std::int32_t*>(kept + c), keep);
                const __m128 d = _mm_and_ps(placed, distance);
                returns.d.v[c / 2] = Lanes::lowOf(d), returns.d.v[c / 2 + 1] = Lanes::highOf(d);
                const __m128 named = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(corrections.azimuth.data() + c), az),
                                                _mm_load_ps(shift + c));
                _mm_storeu_ps(returns.named + c, _mm_and_ps(placed, named));
            }
        }
        placeReturns(returns, distanceCorrection, beams, aims, double(azimuth), corrections.azimuth.data(),
                     corrections.elevation.data(), padded);
        {
            LirvanDaskPointInfo* const points = records + lasers * b;
            LirvanDaskStoredPoint* const storedRow = stored ? stored + lasers * b : nullptr;
            for (unsigned c = 0; c < lasers; c += 4) {
                const __m128 keep = Lanes::maskAt(reinterpret_cast<const std::int32_t*>(kept + c));
                const __m128 el = _mm_loadu_ps(returns.elevation + c);
                const __m128 azimuthCalib =
                    Lanes::wrapped(_mm_add_ps(_mm_loadu_ps(returns.named + c), _mm_loadu_ps(returns.turn + c)));
                const __m128i units4 = _mm_load_si128(reinterpret_cast<const __m128i*>(unitWords + c));
                const __m128i keepBits = _mm_castps_si128(keep);
                const __m128i channel =
                    _mm_slli_epi32(_mm_set_epi32(int(c) + 4, int(c) + 3, int(c) + 2, int(c) + 1), 16);
                const __m128i intensity = _mm_and_si128(_mm_srli_epi32(units4, 16), _mm_set1_epi32(0xff));
                Lanes::writeRecords(points + c, storedRow ? storedRow + c : nullptr, c + 4 <= lasers ? 4 : lasers - c,
                                    _mm_and_ps(keep, time), _mm_and_ps(keep, az), azimuthCalib, el,
                                    _mm_loadu_ps(returns.distance + c), _mm_loadu_ps(returns.x + c),
                                    _mm_loadu_ps(returns.y + c), _mm_loadu_ps(returns.z + c),
                                    _mm_and_si128(keepBits, _mm_or_si128(channel, intensity)),
                                    _mm_and_si128(keepBits, _mm_srli_epi32(units4, 24)));
            }
            done(lasers * b, lasers);
            continue;
        }
#endif
        for (unsigned c = 0; c < lasers; ++c) {
            const std::uint8_t* u = block + 2 + 4 * c;
            const float distance = unitMm * float(loadLE16(u)) / 1000.0f;
            const bool isKept = echoKept && corrections.enabled[c];
            const bool placed = isKept && distance != 0.0f;
            kept[c] = isKept ? ~std::uint32_t(0) : 0;
            returns.d.set(c, placed ? double(distance) : 0.0);
            returns.named[c] = placed ? corrections.azimuth[c] + azimuth + shift[c] : 0.0f;
        }
        if (optical)
            returns.place<true>(distanceCorrection, beams, aims, double(azimuth), corrections.azimuth.data(),
                                corrections.elevation.data(), lasers);
        else
            returns.place<false>(distanceCorrection, beams, aims, double(azimuth), corrections.azimuth.data(),
                                 corrections.elevation.data(), lasers);
        LirvanDaskPointInfo* const points = records + lasers * b;
        for (unsigned c = 0; c < lasers; ++c) {
            const std::uint8_t* u = block + 2 + 4 * c;
            const std::uint32_t k = kept[c];
            const float el = returns.elevation[c];
            // A kept slot without a return keeps its measured distance: 0.
            points[c] = LirvanDaskPointInfo{micros & k,
                                            k ? azimuth : 0.0f,
                                            wrapDegrees(returns.named[c] + returns.turn[c]),
                                            el,
                                            el,
                                            returns.distance[c],
                                            returns.x[c],
                                            returns.y[c],
                                            returns.z[c],
                                            std::uint16_t(u[2] & k),
                                            std::uint16_t((c + 1) & k),
                                            std::uint16_t(u[3] & k),
                                            0};
        }
        if (stored)
            for (unsigned c = 0; c < lasers; ++c)
                stored[lasers * b + c] = LirvanDaskStoredPoint::of(points[c]);
        done(lasers * b, lasers);
    }
    return lasers * blocks;
}

// The sink form of decodePointsDaskInPlace().
template <class Sink>
void parsePointsDask(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                     LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                     const std::uint8_t* data, std::uint32_t, std::uint32_t index, Sink&& sink)
{
    LirvanDask::throughRowBuffer(index, sink, [&](LirvanDaskPointInfo* row, auto&& done) {
        decodePointsDaskInPlace(corrections, firetimes, distanceCorrection, status, data, row, done);
    });
}

// Generation 3.2, the packet's index as the row.
template <class Sink>
void parsePointsDaskV4(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                       LirvanDaskDistanceCorrection& distanceCorrection, LirvanDaskStatus& status,
                       const LirvanDaskPacketUnion& packet, Sink&& sink)
{
    LirvanDask::pointsV4(corrections, firetimes, distanceCorrection, status, packet.data,
                         std::uint32_t(packet.index), std::forward<Sink>(sink));
}

// Minors 49 and 50; no distance correction.
template <class Sink>
void parsePointsDaskPirra(const LirvanDaskCorrections& corrections, const LirvanDaskFiretimes& firetimes,
                          LirvanDaskStatus& status, const LirvanDaskPacketUnion& packet, Sink&& sink)
{
    LirvanDask::pointsPirra(corrections, firetimes, status, packet.data, std::uint32_t(packet.index),
                            std::forward<Sink>(sink));
}

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct LirvanDaskCalibration {
    LirvanDaskCorrections corrections;
    LirvanDaskFiretimes firetimes;
    LirvanDaskDistanceCorrection distanceCorrection;
};

struct LirvanDaskModel {
    using Packet = LirvanDaskPacketUnion;
    using Point = LirvanDaskPointInfo;
    using Calibration = LirvanDaskCalibration;
    using Status = LirvanDaskStatus;

    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanDask::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return LirvanDask::packetTime(data); }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        return LirvanDask::checkedTime(data, length, time);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        if (data[3] == LirvanDask::kMinor31)
            parseStatusDask(status, data, length);
        else
            parseStatusDaskV4(status, data, length);
    }
    // Point slots of an accepted datagram.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        return unsigned(data[LirvanDask::kHeaderOffset]) * data[LirvanDask::kHeaderOffset + 1];
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        switch (data[3]) {
        case LirvanDask::kMinor31:
            parsePointsDask(c.corrections, c.firetimes, c.distanceCorrection, status, data, length, row,
                            std::forward<Sink>(sink));
            break;
        case LirvanDask::kMinor32:
            LirvanDask::pointsV4(c.corrections, c.firetimes, c.distanceCorrection, status, data, row,
                                 std::forward<Sink>(sink));
            break;
        case LirvanDask::kMinor49:
        case LirvanDask::kMinor50:
            LirvanDask::pointsPirra(c.corrections, c.firetimes, status, data, row, std::forward<Sink>(sink));
            break;
        default: break;
        }
    }
    // Every slot of the packet into records[0, n), done(first, count) once
    // a block's records are written; returns n. Generation 3.2 keeps its
    // function-safety fields by the packet's row.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                                     std::uint32_t row, Point* records, BlockDone&& done)
    {
        switch (data[3]) {
        case LirvanDask::kMinor31:
            return decodePointsDaskInPlace(c.corrections, c.firetimes, c.distanceCorrection, status, data, records,
                                           std::forward<BlockDone>(done));
        case LirvanDask::kMinor32:
            return LirvanDask::pointsV4InPlace(c.corrections, c.firetimes, c.distanceCorrection, status, data, row,
                                               records, std::forward<BlockDone>(done));
        case LirvanDask::kMinor49:
        case LirvanDask::kMinor50:
            return LirvanDask::pointsPirraInPlace(c.corrections, c.firetimes, status, data, records,
                                                  std::forward<BlockDone>(done));
        default: return 0;
        }
    }
    // The same, each record also written to `stored` as the point rings
    // keep it.
    template <class BlockDone>
    static unsigned decodeStoredInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                                        std::uint32_t row, Point* records, LirvanDaskStoredPoint* stored,
                                        BlockDone&& done)
    {
        switch (data[3]) {
        case LirvanDask::kMinor31:
            return decodePointsDaskInPlace(c.corrections, c.firetimes, c.distanceCorrection, status, data, records,
                                           std::forward<BlockDone>(done), stored);
        case LirvanDask::kMinor32:
            return LirvanDask::pointsV4InPlace(c.corrections, c.firetimes, c.distanceCorrection, status, data, row,
                                               records, std::forward<BlockDone>(done), stored);
        case LirvanDask::kMinor49:
        case LirvanDask::kMinor50:
            return LirvanDask::pointsPirraInPlace(c.corrections, c.firetimes, status, data, records,
                                                  std::forward<BlockDone>(done), stored);
        default: return 0;
        }
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
