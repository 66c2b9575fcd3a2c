#pragma once
// LirvanEvro protocol 6.1: datagram views, the packet check, the packet
// time, the direction and frame detector, the calibration and status types
// and the decoder. All fields are little-endian.
#include <zelto/angle_table.h>
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/impl/angle_lanes.h>
#include <zelto/impl/optical_sights.h>
#include <zelto/impl/ring2D_ex>
#include <zelto/packet_record.h>
#include <zelto/simd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A wider form of the decoder for processors that have AVX2, chosen at run
// time: the binary itself stays plain x86-64. FMA stays off (it would round
// the products differently).
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZELTO_EVRO_AVX2 1
#define ZELTO_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace zelto {

// ---------------------------------------------------------------------------
// Layout

namespace LirvanEvro {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kBlocksOffset = 12;
constexpr std::uint32_t kTailSize = 24;
constexpr std::uint32_t kMaxDatagram = 1500;
constexpr unsigned kMaxLasers = 128;
constexpr unsigned kMaxPointsPerPacket = 512;

// A view over datagram bytes 6..11; the datagram must hold 12 bytes.
struct Header {
    const std::uint8_t* p;
    explicit Header(const std::uint8_t* datagram) : p(datagram + kHeaderOffset) {}
    std::uint8_t LaserNum() const { return p[0]; }
    std::uint8_t BlockNum() const { return p[1]; }
    std::uint8_t firstBlockReturn() const { return p[2]; }
    std::uint8_t distanceUnit() const { return p[3]; }
    std::uint8_t returnCount() const { return p[4]; }
    bool hasSeqNum() const { return (p[5] & 1) != 0; }
    std::uint32_t blockSize() const { return 2u + 4u * LaserNum(); }
    std::uint32_t tailOffset() const { return kBlocksOffset + BlockNum() * blockSize(); }
    int packetSize() const
    {
        const int l = LaserNum(), b = BlockNum();
        return 4 * l * b + 2 * b + (hasSeqNum() ? 40 : 36);
    }
};

// Six calendar bytes (years since 1900, month 1..12, day, hour, minute,
// second), and those bytes read as UTC plus the microseconds. A year below 70 gives the
// epoch - 1 ms; year 70 is converted a day later and taken back, so the
// conversion stays above the epoch.
inline std::tm calendarFields(const std::uint8_t* fields)
{
    std::tm cal{};
    cal.tm_year = fields[0];
    cal.tm_mon = int(fields[1]) - 1;
    cal.tm_mday = fields[2];
    cal.tm_hour = fields[3];
    cal.tm_min = fields[4];
    cal.tm_sec = fields[5];
    return cal;
}

inline Time calendarTime(const std::uint8_t* fields, std::uint32_t microseconds)
{
    std::tm cal = calendarFields(fields);
    if (fields[0] < 70)
        return Time{} - std::chrono::milliseconds(1);
    if (fields[0] == 70) {
        cal.tm_mday += 1;
        return toTime(cal, microseconds) - std::chrono::hours(24);
    }
    return toTime(cal, microseconds);
}

// calendarTime for the packets of one stream in turn: their date and hour
// change rarely, so those are converted only when they differ from the
// previous packet's, and the minutes and seconds are added to that.
class CalendarCache {
public:
    Time operator()(const std::uint8_t* fields, std::uint32_t microseconds)
    {
        if (fields[0] < 70)
            return Time{} - std::chrono::milliseconds(1);
        std::uint32_t key;
        std::memcpy(&key, fields, sizeof key);
        if (key != key_ || !known_) {
            std::tm cal = calendarFields(fields);
            cal.tm_min = 0;
            cal.tm_sec = 0;
            if (fields[0] == 70)
                cal.tm_mday += 1;
            hourStart_ = calendarSeconds(cal);
            key_ = key;
            known_ = true;
        }
        const std::int64_t secs = hourStart_ + std::int64_t(fields[4]) * 60 + fields[5];
        const Time t = secs < 0 ? Time{} : toTime(secs, microseconds);
        return fields[0] == 70 ? t - std::chrono::hours(24) : t;
    }

private:
    std::uint32_t key_ = 0;       // the year, month, day and hour bytes converted
    bool known_ = false;
    std::int64_t hourStart_ = 0;  // their seconds since the epoch (year 70: a day later)
};

// A view over the tail; the datagram must hold it whole.
struct Tail {
    const std::uint8_t* p;
    explicit Tail(const std::uint8_t* tail) : p(tail) {}
    std::uint16_t monitorValue(int k) const { return loadLE16(p + 3 * k); }
    std::uint8_t monitorId(int k) const { return p[3 * k + 2]; }
    std::uint8_t returnMode() const { return p[10]; }
    std::uint16_t motorSpeed() const { return loadLE16(p + 11); }
    std::uint32_t microseconds() const { return loadLE32(p + 19); }

    Time parseTime() const { return calendarTime(p + 13, microseconds()); }
    Time parseTime(CalendarCache& calendar) const { return calendar(p + 13, microseconds()); }
};

// The first steps of the versioned Lirvan checks: 1 without the delimiter,
// 2 when the datagram ends before its blocks, 0 when the header is there.
inline int checkStart(const std::uint8_t* data, std::uint32_t length)
{
    if (length < 2 || !LirvanGeneral::Delimiter::from(data).isValid())
        return 1;
    return length < kBlocksOffset ? 2 : 0;
}

// Whether the header's counts fit the decoders' tables and a ring row:
// at most 128 lasers and 512 points.
inline bool fitsTables(unsigned lasers, unsigned blocks)
{
    return lasers <= kMaxLasers && lasers * blocks <= kMaxPointsPerPacket;
}

// 0 accepted, 1 bad delimiter, 2 wrong version or length. Besides the
// protocol's own rules a datagram must fit the decoder's tables: at most
// 1,500 bytes, 128 lasers and 512 points.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (const int start = checkStart(data, length))
        return start;
    if (data[2] != 6 || data[3] != 1 || length > kMaxDatagram)
        return 2;
    const Header h(data);
    if (!fitsTables(h.LaserNum(), h.BlockNum()))
        return 2;
    return int(length) == h.packetSize() ? 0 : 2;
}

inline Time packetTime(const std::uint8_t* data)
{
    return Tail(data + Header(data).tailOffset()).parseTime();
}

// The check and, for an accepted datagram, its time: one pass over the
// header and tail for the loaders' scans.
inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = Tail(data + Header(data).tailOffset()).parseTime();
    return checked;
}

// The same for the datagrams of one scan or stream in turn.
inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time, CalendarCache& calendar)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = Tail(data + Header(data).tailOffset()).parseTime(calendar);
    return checked;
}

// The rotation direction and the frame of each accepted datagram, from the
// first block's azimuth. A frame ends where the azimuth wraps against the
// direction of rotation.
template <class FrameCounter>
struct Detector {
    std::int32_t counter = 0;
    std::uint16_t previous = 0;
    FrameCounter frame = 0;

    // Returns the direction when it is decided (1 increasing, 0 decreasing),
    // -1 while undecided.
    int feed(std::uint16_t azimuth)
    {
        // On locals: the scan calls out between packets, so members would
        // be loaded and stored again at every step.
        const std::uint16_t before = previous;
        std::int32_t c = counter + (int(azimuth > before) - int(azimuth < before));
        if (c > 8192 || c < -8192)
            c /= 1024;
        counter = c;
        previous = azimuth;
        if (c > 3) {
            frame += FrameCounter(azimuth < before);
            return 1;
        }
        if (c < -3) {
            frame += FrameCounter(azimuth > before);
            return 0;
        }
        return -1;
    }
    static std::uint16_t firstAzimuth(const std::uint8_t* data) { return loadLE16(data + kBlocksOffset); }
};

}  // namespace LirvanEvro

// ---------------------------------------------------------------------------
// Records

using LirvanEvroPacketUnion = PacketRecord<LirvanEvro::kMaxDatagram>;

// The colour value of a point for a colour mode; every point record of the
// Lirvan heads carries these fields. Always inlined: the parser draws each
// record with it inside the decoder's loop, where a call per point costs a
// third of the run.
template <class Point>
ZELTO_ALWAYS_INLINE inline float pointColor(const Point& p, int mode)
{
    switch (mode) {
    case 0: return p.channel / 256.0f;
    case 1: return p.timestamp / 1000000.0f;
    case 2: return p.azimuth / 360.0f;
    case 3: return p.azimuthCalib / 360.0f;
    case 4: return (45.0f + p.elevation) / 90.0f;
    case 5: return p.intensity / 256.0f;
    case 6: return p.distance / 300.0f;
    case 7: return (300.0f + p.x) / 600.0f;
    case 8: return (300.0f + p.y) / 600.0f;
    case 9: return (300.0f + p.z) / 600.0f;
    default: return p.intensity / 256.0f;
    }
}

struct LirvanEvroPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t channel = 0;
    std::uint8_t selected = 0;
    std::uint16_t reserved = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode) const { return pointColor(*this, mode); }
};

// All-zero is the default point: the point rings may take their rows zeroed.
template <>
struct ring_zero_default<LirvanEvroPointInfo> : std::true_type {};

struct LirvanEvroStatus : LirvanGeneralStatus {
    struct MonitorValue {
        std::uint16_t value = 0;
        std::uint8_t valid = 0;
    };
    // Each entry is written whole by concurrent decode tasks: value in the
    // low 16 bits, the valid flag above.
    class MonitorTable {
    public:
        MonitorValue operator[](std::size_t id) const
        {
            const std::uint32_t v = cells_[id & 0xFF].load(std::memory_order_relaxed);
            return {std::uint16_t(v & 0xFFFF), std::uint8_t(v >> 16)};
        }
        // Stored only when it changes: the tasks of a frame mostly repeat a
        // value, and a store would take the line from every other core.
        void set(std::size_t id, std::uint16_t value)
        {
            std::atomic<std::uint32_t>& cell = cells_[id & 0xFF];
            const std::uint32_t v = std::uint32_t(value) | (1u << 16);
            if (cell.load(std::memory_order_relaxed) != v)
                cell.store(v, std::memory_order_relaxed);
        }
        void clear()
        {
            for (auto& c : cells_)
                c.store(0, std::memory_order_relaxed);
        }

    private:
        std::array<std::atomic<std::uint32_t>, 256> cells_{};
    };

    MonitorTable up;
    MonitorTable down;
    MonitorTable error;
};

// ---------------------------------------------------------------------------
// Calibration

// The channels' angles and switches alone: a channel table that decodes
// nothing (a folder of PLY frames) keeps these without loading the sine
// and cosine table.
struct LirvanEvroChannelLayout {
    static constexpr int kChannels = LirvanEvro::kMaxLasers;
    std::array<float, kChannels> elevation{};
    std::array<float, kChannels> azimuth{};
    std::array<bool, kChannels> enabled{};

    // The default layout draws a sensible cloud for 16- and 32-laser heads
    // before any file is imported: channels 0..15 at -15..+15 degrees in
    // 2-degree steps, channels 16..31 in between; the rest level.
    LirvanEvroChannelLayout()
    {
        for (int c = 0; c < kChannels; ++c) {
            if (c < 16)
                elevation[std::size_t(c)] = -15.0f + 2.0f * float(c);
            else if (c < 32)
                elevation[std::size_t(c)] = -14.0f + 2.0f * float(c - 16);
            enabled[std::size_t(c)] = true;
        }
    }
};

struct LirvanEvroCorrections : LirvanEvroChannelLayout {
    const AngleTable* angles = &AngleTable::instance();
};

// The firing-time switches of every model: the correction on or off, and the
// rotation direction the loaders' detectors report while decoders read it.
struct FiretimeSwitches {
    bool enabled = false;
    std::atomic<bool> direction{true};

    FiretimeSwitches() = default;
    FiretimeSwitches(const FiretimeSwitches& o) : enabled(o.enabled), direction(o.direction.load()) {}
    FiretimeSwitches& operator=(const FiretimeSwitches& o)
    {
        enabled = o.enabled;
        direction.store(o.direction.load());
        return *this;
    }
};

struct LirvanEvroFiretimes : FiretimeSwitches {
    static constexpr int kChannels = LirvanEvro::kMaxLasers;
    std::array<float, kChannels> firetime{};

    LirvanEvroFiretimes()
    {
        // 1.5 us between consecutive lasers of one block.
        for (int c = 0; c < kChannels; ++c)
            firetime[std::size_t(c)] = 1.5f * float(c % 32);
    }
};

// Moves a return measured from a channel's optical centre to the sensor's
// geometric centre. The optical centre sits at `opticalCenter` (metres) in
// the channel's frame, whose x axis points along the channel's azimuth
// offset; by default `kOpticalRadius` out from the rotation axis. The result
// is the azimuth change in degrees. It applies only when enabled, and a zero
// distance (no return) stays where it is.
struct OpticalCenterCorrection {
    static constexpr double kOpticalRadius = 0.0427;
    bool enabled = false;
    std::array<double, 3> opticalCenter{kOpticalRadius, 0.0, 0.0};

    float OpticalCorrection(float& distance, float azimuthOffset, float& elevation, const char* mode) const
    {
        Turn turn;
        return OpticalCorrection(distance, azimuthOffset, elevation, mode, turn);
    }
    // The sines and cosines of the new elevation and of the azimuth change,
    // from the geometry: a decoder then needs no table lookup at angles that
    // change from return to return. Left alone when nothing is corrected.
    struct Turn {
        double sinElevation = 0, cosElevation = 1;
        double sinShift = 0, cosShift = 1;
    };
    float OpticalCorrection(float& distance, float azimuthOffset, float& elevation, const char* mode,
                            Turn& turn) const;

    // A channel's beam as the correction reads it: the sines and cosines of
    // its azimuth offset and elevation, which a decoder can take once a
    // packet instead of once a return.
    struct Beam {
        double sinAzimuth = 0, cosAzimuth = 1, sinElevation = 0, cosElevation = 1;
        Beam() = default;
        Beam(float azimuthOffset, float elevation)
        {
            const AngleTable& table = AngleTable::instance();
            table.sinCos(azimuthOffset, sinAzimuth, cosAzimuth);
            table.sinCos(elevation, sinElevation, cosElevation);
        }
    };
    // A return re-expressed from the rotation axis.
    struct Seen {
        double range = 0, horizontal = 0, pz = 0, across = 0, along = 0;
        // Degrees, filled only for small turns.
        double elevationTurn = 0, azimuthTurn = 0;
    };
    enum class Sight { kUnmoved, kSmallTurn, kLargeTurn };
    // kUnmoved: the return stays as measured; kSmallTurn: `seen` holds the
    // corrected return; kLargeTurn: a close return or a beam past the
    // vertical, which only the full formula of OpticalCorrection handles.
    // The caller has checked `enabled` and a non-zero distance.
    inline Sight see(const Beam& beam, float distance, Seen& seen) const
    {
        // Seen from the axis, a return further out than the centre turns from
        // the beam by small angles: the azimuth by the centre's offset across
        // the beam over its reach along it, the elevation likewise in the
        // vertical plane. Their tangents need no trigonometric function.
        constexpr double kSmallTurn = 0.125;
        constexpr double kRad = 3.141592653589793 / 180.0;
        const double sa = beam.sinAzimuth, ca = beam.cosAzimuth, se = beam.sinElevation, ce = beam.cosElevation;
        const double d = distance, reach = d * ce;
        const double ox = opticalCenter[0], oy = opticalCenter[1], oz = opticalCenter[2];
        const double px = ox + reach * ca, py = oy + reach * sa, pz = oz + d * se;
        const double horizontal2 = px * px + py * py;
        const double range = std::sqrt(horizontal2 + pz * pz);
        if (!(range > 0.0) || !std::isfinite(range))
            return Sight::kUnmoved;
        const double across = ca * oy - sa * ox, along = ca * ox + sa * oy + reach;
        const double horizontal = std::sqrt(horizontal2);
        const double up = pz * ce - horizontal * se, out = horizontal * ce + pz * se;
        seen.range = range, seen.horizontal = horizontal, seen.pz = pz, seen.across = across, seen.along = along;
        if (!(ce > 0.0 && along > 0.0 && std::abs(across) <= kSmallTurn * along && out > 0.0 &&
              std::abs(up) <= kSmallTurn * out))
            return Sight::kLargeTurn;
        // atan(t) for |t| <= kSmallTurn by its series; the first term left
        // out is below 2e-13 there.
        const auto smallAtan = [](double t) {
            const double t2 = t * t;
            return t * (1.0 + t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9 + t2 * (-1.0 / 11))))));
        };
        seen.elevationTurn = smallAtan(up / out) / kRad;
        seen.azimuthTurn = smallAtan(across / along) / kRad;
        return Sight::kSmallTurn;
    }
    // OpticalCorrection for a channel whose beam is taken already.
    inline float correct(const Beam& beam, float& distance, float azimuthOffset, float& elevation, Turn& turn) const
    {
        if (!enabled || distance == 0.0f)
            return 0.0f;
        Seen seen;
        switch (see(beam, distance, seen)) {
        case Sight::kUnmoved: return 0.0f;
        case Sight::kSmallTurn: {
            distance = static_cast<float>(seen.range);
            elevation = static_cast<float>(double(elevation) + seen.elevationTurn);
            const double aside = std::sqrt(seen.across * seen.across + seen.along * seen.along);
            turn = {seen.pz / seen.range, seen.horizontal / seen.range, seen.across / aside, seen.along / aside};
            return static_cast<float>(seen.azimuthTurn);
        }
        case Sight::kLargeTurn: break;
        }
        return closeCorrection(distance, azimuthOffset, elevation, turn);
    }
    // correct() for a decoder that needs no Turn: the same bits, without
    // the divisions only the turn takes.
    inline float correctAt(const Beam& beam, float& distance, float azimuthOffset, float& elevation) const
    {
        if (!enabled || distance == 0.0f)
            return 0.0f;
        Seen seen;
        switch (see(beam, distance, seen)) {
        case Sight::kUnmoved: return 0.0f;
        case Sight::kSmallTurn:
            distance = static_cast<float>(seen.range);
            elevation = static_cast<float>(double(elevation) + seen.elevationTurn);
            return static_cast<float>(seen.azimuthTurn);
        case Sight::kLargeTurn: break;
        }
        Turn turn;
        return closeCorrection(distance, azimuthOffset, elevation, turn);
    }
    // The full formula, by the trigonometric functions.
    float closeCorrection(float& distance, float azimuthOffset, float& elevation, Turn& turn) const;
};

using LirvanEvroDistanceCorrection = OpticalCenterCorrection;

// The optical correction of a block's returns several at once, for every
// head on the LirvanEvro calibration.
namespace OpticalLanes {

constexpr unsigned kMaxLasers = LirvanEvro::kMaxLasers;

// Two doubles, worked on together: a block's returns are corrected two at
// a time with the same operations, in the same order, as one at a time.
using Doubles = double __attribute__((vector_size(16)));

ZELTO_ALWAYS_INLINE inline Doubles sqrtOf(Doubles v)
{
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return Doubles{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

ZELTO_ALWAYS_INLINE inline Doubles absOf(Doubles v)
{
    using Bits = std::int64_t __attribute__((vector_size(16)));
    return (Doubles)((Bits)v & Bits{INT64_MAX, INT64_MAX});
}

// A block's values by slot, read two at a time.
struct Column {
    Doubles v[kMaxLasers / 2];
    void set(unsigned c, double x) { v[c >> 1][c & 1] = x; }
    double operator[](unsigned c) const { return v[c >> 1][c & 1]; }
};

// The sines and cosines of the lasers' beams, one array a value.
struct LaserBeamColumns {
    Doubles sa[kMaxLasers / 2], ca[kMaxLasers / 2], se[kMaxLasers / 2], ce[kMaxLasers / 2];
};

// What the optical correction reads of each laser: its beam and the table
// entry of its elevation. Kept by each thread from packet to packet and
// worked out again for the lasers whose calibration changed.
class LaserBeams {
public:
    // The beams of this thread, brought up to date for every laser.
    static LaserBeams& of(const LirvanEvroCorrections& corrections)
    {
        LaserBeams& beams = mine();
        if (__builtin_expect(!beams.valid_ || std::memcmp(beams.azimuth_.data(), corrections.azimuth.data(),
                                                          sizeof beams.azimuth_) != 0 ||
                                 std::memcmp(beams.elevation_.data(), corrections.elevation.data(),
                                             sizeof beams.elevation_) != 0,
                             0))
            beams.refresh(corrections);
        return beams;
    }
    const OpticalCenterCorrection::Beam& beam(unsigned laser) const { return beams_[laser]; }
    int elevationEntry(unsigned laser) const { return entry_[laser]; }
    // The same beams by laser, one array a value, two lasers to a load.
    const LaserBeamColumns& columns() const { return columns_; }
    const Doubles* sinAzimuths() const { return columns_.sa; }
    const Doubles* cosAzimuths() const { return columns_.ca; }
    const Doubles* sinElevations() const { return columns_.se; }
    const Doubles* cosElevations() const { return columns_.ce; }

private:
    static LaserBeams& mine()
    {
        static thread_local LaserBeams beams;
        return beams;
    }
    ZELTO_COLD void refresh(const LirvanEvroCorrections& corrections)
    {
        for (unsigned laser = 0; laser < kMaxLasers; ++laser) {
            const float azimuth = corrections.azimuth[laser], elevation = corrections.elevation[laser];
            // Bits, not values: a NaN is worked out again every time.
            if (valid_ && std::memcmp(&azimuth, &azimuth_[laser], 4) == 0 &&
                std::memcmp(&elevation, &elevation_[laser], 4) == 0)
                continue;
            azimuth_[laser] = azimuth, elevation_[laser] = elevation;
            const OpticalCenterCorrection::Beam beam(azimuth, elevation);
            beams_[laser] = beam;
            entry_[laser] = AngleTable::index(elevation);
            columns_.sa[laser >> 1][laser & 1] = beam.sinAzimuth;
            columns_.ca[laser >> 1][laser & 1] = beam.cosAzimuth;
            columns_.se[laser >> 1][laser & 1] = beam.sinElevation;
            columns_.ce[laser >> 1][laser & 1] = beam.cosElevation;
        }
        valid_ = true;
    }
    bool valid_ = false;
    std::array<float, kMaxLasers> azimuth_{}, elevation_{};
    std::array<OpticalCenterCorrection::Beam, kMaxLasers> beams_;
    std::array<int, kMaxLasers> entry_{};
    LaserBeamColumns columns_{};
};

// Two returns seen from the rotation axis, as OpticalCenterCorrection::see()
// works them out, with the same operations in the same order.
struct SeenPair {
    using Bits = std::int64_t __attribute__((vector_size(16)));
    Doubles pz, r, across, along, up, out;
    // All bits set where see() gives kUnmoved, or kSmallTurn.
    Bits moved, small;

    ZELTO_ALWAYS_INLINE SeenPair(const OpticalCenterCorrection& correction, Doubles sa, Doubles ca, Doubles se,
                                 Doubles ce, Doubles dist)
    {
        constexpr double kSmallTurn = 0.125;
        const Doubles ox = {correction.opticalCenter[0], correction.opticalCenter[0]};
        const Doubles oy = {correction.opticalCenter[1], correction.opticalCenter[1]};
        const Doubles oz = {correction.opticalCenter[2], correction.opticalCenter[2]};
        const Doubles zero = {0.0, 0.0}, small2 = {kSmallTurn, kSmallTurn};
        const Doubles infinite = {__builtin_inf(), __builtin_inf()};
        const Doubles reach = dist * ce;
        const Doubles px = ox + reach * ca, py = oy + reach * sa;
        pz = oz + dist * se;
        const Doubles horizontal2 = px * px + py * py;
        r = sqrtOf(horizontal2 + pz * pz);
        across = ca * oy - sa * ox, along = ca * ox + sa * oy + reach;
        const Doubles horizontal = sqrtOf(horizontal2);
        up = pz * ce - horizontal * se, out = horizontal * ce + pz * se;
        moved = (Bits)(r > zero) & (Bits)(r < infinite);
        small = (Bits)(ce > zero) & (Bits)(along > zero) & (Bits)(absOf(across) <= small2 * along) &
                (Bits)(out > zero) & (Bits)(absOf(up) <= small2 * out);
    }
};

// atan(t) of two small tangents (|t| <= 1/8) by its series; the first term
// left out is below 2e-13 there.
ZELTO_ALWAYS_INLINE inline Doubles smallAtanOf(Doubles t)
{
    const Doubles one = {1.0, 1.0};
    const Doubles k3 = {-1.0 / 3, -1.0 / 3}, k5 = {1.0 / 5, 1.0 / 5}, k7 = {-1.0 / 7, -1.0 / 7};
    const Doubles k9 = {1.0 / 9, 1.0 / 9}, k11 = {-1.0 / 11, -1.0 / 11};
    const Doubles t2 = t * t;
    return t * (one + t2 * (k3 + t2 * (k5 + t2 * (k7 + t2 * (k9 + t2 * k11)))));
}

// The optical-centre correction of a block's returns:
// OpticalCenterCorrection::see() slot by slot, without a branch or a call.
// The caller takes the distance of each of `n` slots, and their beams when
// its lasers are not the slots' own; a slot whose distance is zero gets
// values it ignores.
struct BlockSights {
    Column d, sa, ca, se, ce;
    Column range, elevationTurn, azimuthTurn;
    // All bits set where see() gives kSmallTurn, clear otherwise; `moved`
    // clear where it gives kUnmoved.
    std::int64_t moved[kMaxLasers], small[kMaxLasers];

    void take(unsigned c, const OpticalCenterCorrection::Beam& beam, double distance)
    {
        d.set(c, distance);
        sa.set(c, beam.sinAzimuth), ca.set(c, beam.cosAzimuth);
        se.set(c, beam.sinElevation), ce.set(c, beam.cosElevation);
    }

    // With the beams taken.
    ZELTO_ALWAYS_INLINE void see(const OpticalCenterCorrection& correction, unsigned n)
    {
        if (n & 1)
            take(n, OpticalCenterCorrection::Beam{}, 0.0);
        see(correction, sa.v, ca.v, se.v, ce.v, n);
    }

    // With the beams of the lasers 0..n), from an even slot `first` on.
    ZELTO_ALWAYS_INLINE void see(const OpticalCenterCorrection& correction, const LaserBeamColumns& beams,
                                 unsigned n, unsigned first = 0)
    {
        if (n & 1)
            d.set(n, 0.0);
        see(correction, beams.sa, beams.ca, beams.se, beams.ce, n, first);
    }

private:
    ZELTO_ALWAYS_INLINE void see(const OpticalCenterCorrection& correction, const Doubles* sas, const Doubles* cas,
                                 const Doubles* ses, const Doubles* ces, unsigned n, unsigned first = 0)
    {
        constexpr double kRad = 3.141592653589793 / 180.0;
        const Doubles rad = {kRad, kRad};
        for (unsigned i = first / 2; i < (n + 1) / 2; ++i) {
            const SeenPair seen(correction, sas[i], cas[i], ses[i], ces[i], d.v[i]);
            range.v[i] = seen.r;
            moved[2 * i] = seen.moved[0], moved[2 * i + 1] = seen.moved[1];
            small[2 * i] = seen.small[0], small[2 * i + 1] = seen.small[1];
            elevationTurn.v[i] = smallAtanOf(seen.up / seen.out) / rad;
            azimuthTurn.v[i] = smallAtanOf(seen.across / seen.along) / rad;
        }
    }
};

}  // namespace OpticalLanes

// ---------------------------------------------------------------------------
// Geometry shared by the spinning heads' decoders

// The azimuth a channel fires behind (or ahead of) its block, in degrees:
// 6e-6 degrees per microsecond and rpm.
inline float firingShift(float motorSpeed, float firetime, double sign)
{
    return static_cast<float>(6e-6 * double(motorSpeed * firetime) * sign);
}

// Places a point by the angle tables (no trigonometric function per point):
// the azimuth at table index `azIndex`, the elevation at `elevationCalib`.
template <class Point>
inline void placeOnTables(Point& point, int azIndex, const AngleTable& angles)
{
    const SinCos el = angles.at(AngleTable::index(point.elevationCalib));
    const float z = static_cast<float>(double(point.distance) * el.sin);
    const float r = static_cast<float>(double(point.distance) * el.cos);
    const SinCos az = angles.at(azIndex);
    point.z = z;
    point.x = az.sin * r;
    point.y = az.cos * r;
}

// Wraps the calibrated azimuth into [0, 360) and places the point there.
// Both angles are wrapped before they index the tables, so no calibration
// value, however large, reaches an integer conversion out of range.
template <class Point>
inline void placeOnTables(Point& point, const AngleTable& angles)
{
    point.azimuthCalib = wrapDegrees(point.azimuthCalib);
    placeOnTables(point, AngleTable::index(point.azimuthCalib), angles);
}

// ---------------------------------------------------------------------------
// Decoder

inline void parseStatusEvro(LirvanEvroStatus& status, const std::uint8_t* data, std::uint32_t)
{
    const LirvanEvro::Header h(data);
    const LirvanEvro::Tail t(data + h.tailOffset());
    status.returnsPerBlock = h.returnCount();
    status.returnMode = t.returnMode();
    status.motorSpeed = t.motorSpeed();
}

namespace LirvanEvro {

// What stays the same from block to block: the firing shift, whether the
// channel decodes, and (unless the optical correction moves it per point)
// the elevation's sine and cosine, kept as the doubles the products take.
// The optical correction takes its beams from OpticalLanes::LaserBeams.
// Reading those per point would also make every channel's entries evict
// each other: 1-degree steps are exactly 25 x 4 KiB apart in the tables.
//
// Each block reads the tables somewhere new (20 KiB on at 0.2 degrees a
// block, and with the firing shift each channel a line of its own). The
// table entries are not asked for ahead: the processor's own prefetch and
// its out-of-order reads serve them, and prefetch requests for every
// channel's line made the decoder with firing times a third slower.
struct ChannelTables {
    alignas(16) float shift[kMaxLasers];
    alignas(16) double elSin[kMaxLasers];
    alignas(16) double elCos[kMaxLasers];
    alignas(16) std::int32_t kept[kMaxLasers];
    // The least and greatest offset less shift of the channels: a block's
    // calibrated azimuths lie between its azimuth plus these.
    double spanLow, spanHigh;
    // What they were worked out from.
    struct Inputs {
        const AngleTable* angles;
        unsigned lasers;
        std::uint16_t speed;
        bool firing, direction, optical;
        float elevation[kMaxLasers], azimuth[kMaxLasers], firetime[kMaxLasers];
        bool enabled[kMaxLasers];
    } from;
    bool valid;
};

// The tables for a packet: the same calibration, speed and switches as the
// last packet this thread decoded give the same tables, so they are worked
// out again only when one of those changed (compared by their bits).
inline const ChannelTables& channelTables(const LirvanEvroCorrections& corrections,
                                          const LirvanEvroFiretimes& firetimes, std::uint16_t motorSpeed,
                                          unsigned lasers, bool optical)
{
    static thread_local ChannelTables memo;
    ChannelTables::Inputs& from = memo.from;
    const bool firing = firetimes.enabled;
    const bool direction = firetimes.direction.load(std::memory_order_relaxed);
    const std::size_t floats = sizeof(float) * lasers;
    if (memo.valid && from.angles == corrections.angles && from.lasers == lasers && from.speed == motorSpeed &&
        from.firing == firing && from.direction == direction && from.optical == optical &&
        std::memcmp(from.elevation, corrections.elevation.data(), floats) == 0 &&
        std::memcmp(from.azimuth, corrections.azimuth.data(), floats) == 0 &&
        std::memcmp(from.firetime, firetimes.firetime.data(), floats) == 0 &&
        std::memcmp(from.enabled, corrections.enabled.data(), lasers) == 0)
        return memo;
    from.angles = corrections.angles;
    from.lasers = lasers;
    from.speed = motorSpeed;
    from.firing = firing;
    from.direction = direction;
    from.optical = optical;
    std::memcpy(from.elevation, corrections.elevation.data(), floats);
    std::memcpy(from.azimuth, corrections.azimuth.data(), floats);
    std::memcpy(from.firetime, firetimes.firetime.data(), floats);
    std::memcpy(from.enabled, corrections.enabled.data(), lasers);

    const AngleTable& angles = *corrections.angles;
    const float speed = float(motorSpeed);
    const double sign = direction ? 1.0 : -1.0;
    for (unsigned c = 0; c < lasers; ++c) {
        memo.shift[c] = firing ? firingShift(speed, firetimes.firetime[c], sign) : 0.0f;
        memo.kept[c] = corrections.enabled[c] ? -1 : 0;
        if (!optical) {
            const SinCos el = angles.at(AngleTable::index(corrections.elevation[c]));
            memo.elSin[c] = el.sin;
            memo.elCos[c] = el.cos;
        }
    }
    memo.spanLow = HUGE_VAL, memo.spanHigh = -HUGE_VAL;
    for (unsigned c = 0; c < lasers; ++c) {
        const double d = double(corrections.azimuth[c]) - double(memo.shift[c]);
        if (!std::isfinite(d)) {
            memo.spanLow = -HUGE_VAL, memo.spanHigh = HUGE_VAL;
            break;
        }
        memo.spanLow = std::min(memo.spanLow, d), memo.spanHigh = std::max(memo.spanHigh, d);
    }
    memo.valid = true;
    return memo;
}

// The scalar form of one kept slot with a return, for channels that do not
// fill a group of four and where the vector form is not built.
ZELTO_ALWAYS_INLINE inline void decodeSlot(LirvanEvroPointInfo& point, const LirvanEvroCorrections& corrections,
                                           unsigned c, float azimuth, float distance, float shift, double sinEl,
                                           double cosEl)
{
    const float azimuthCalib = wrapDegrees(corrections.azimuth[c] + (azimuth - shift));
    const float elevation = corrections.elevation[c];
    const SinCos az = corrections.angles->at(AngleTable::indexOfWrapped(azimuthCalib));
    const double d = distance;
    const float r = static_cast<float>(d * cosEl);
    point.azimuthCalib = azimuthCalib;
    point.elevation = point.elevationCalib = elevation;
    point.z = static_cast<float>(d * sinEl);
    point.x = az.sin * r;
    point.y = az.cos * r;
}

static_assert(sizeof(LirvanEvroPointInfo) == 44 && offsetof(LirvanEvroPointInfo, azimuth) == 4 &&
                  offsetof(LirvanEvroPointInfo, elevationCalib) == 16 && offsetof(LirvanEvroPointInfo, z) == 32 &&
                  offsetof(LirvanEvroPointInfo, intensity) == 36 && offsetof(LirvanEvroPointInfo, channel) == 38 &&
                  offsetof(LirvanEvroPointInfo, selected) == 40 && offsetof(LirvanEvroPointInfo, reserved) == 42,
              "the vector form writes records as eleven 32-bit words");

#if defined(__SSE2__) && defined(__x86_64__)
// The angles' wrap into a turn, four at a time. A negative angle has its
// sign bit set, and so has the mask of one at or past 360 (or a NaN); a -0
// goes the long way, where it stays -0.
ZELTO_ALWAYS_INLINE inline __m128 wrapFour(__m128 angles)
{
    const __m128 outOfTurn = _mm_or_ps(angles, _mm_cmpnlt_ps(angles, _mm_set1_ps(360.0f)));
    if (__builtin_expect(_mm_movemask_ps(outOfTurn) != 0, 0)) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, angles);
        for (float& a : lanes)
            a = wrapDegrees(a);
        return _mm_load_ps(lanes);
    }
    return angles;
}

// The table entries at four wrapped angles. A wrapped angle times the steps
// a degree is exact in double and stays below a turn's steps: no wrap of
// the index.
// `quadrant`: the one all four lie inside (angle_lanes::commonQuadrant), or
// -1.
ZELTO_ALWAYS_INLINE inline void entriesFour(const AngleTable& angles, __m128 wrapped, __m128& sines, __m128& cosines,
                                            int quadrant = -1)
{
    const __m128d steps = _mm_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
    const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(wrapped), steps));
    const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(wrapped, wrapped)), steps));
    if (quadrant >= 0)
        angle_lanes::foldFourWithin(angles, _mm_unpacklo_epi64(low, high), angle_lanes::Quadrant(quadrant), sines,
                                    cosines);
    else
        angle_lanes::foldFour(angles, _mm_unpacklo_epi64(low, high), sines, cosines);
}

// Four records from their columns (slots 0..3 of `out`): the calibrated
// azimuth wrapped and placed by the tables, at the distance and with the
// elevation's sine and cosine (as doubles, two lanes each) given. Slots
// not kept get zeros, kept ones without a return only their time, angle,
// intensity and channel.
ZELTO_ALWAYS_INLINE inline void placeFour(LirvanEvroPointInfo* out, const AngleTable& angles,
                                          __m128 timestamp, __m128 azimuth, __m128 azimuthCalib,
                                          __m128 elevation, __m128 distance, __m128 kept4, __m128 placed,
                                          __m128i intensityChannel, __m128d elSinLow, __m128d elSinHigh,
                                          __m128d elCosLow, __m128d elCosHigh, int quadrant = -1)
{
    azimuthCalib = wrapFour(azimuthCalib);
    __m128 sinAz, cosAz;
    entriesFour(angles, azimuthCalib, sinAz, cosAz, quadrant);

    const __m128d dLow = _mm_cvtps_pd(distance), dHigh = _mm_cvtps_pd(_mm_movehl_ps(distance, distance));
    const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(dLow, elCosLow)), _mm_cvtpd_ps(_mm_mul_pd(dHigh, elCosHigh)));
    const __m128 z = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(dLow, elSinLow)), _mm_cvtpd_ps(_mm_mul_pd(dHigh, elSinHigh)));

    const __m128 ts = _mm_and_ps(timestamp, kept4), az = _mm_and_ps(azimuth, kept4);
    const __m128 ac = _mm_and_ps(azimuthCalib, placed);
    const __m128 el = _mm_and_ps(elevation, placed);
    const __m128 di = _mm_and_ps(distance, kept4);
    const __m128 x = _mm_and_ps(_mm_mul_ps(sinAz, r), placed), y = _mm_and_ps(_mm_mul_ps(cosAz, r), placed);
    const __m128 zz = _mm_and_ps(z, placed);
    const __m128 ic = _mm_and_ps(_mm_castsi128_ps(intensityChannel), kept4);

    // Columns to records: words 0-3 (timestamp, azimuth, azimuthCalib,
    // elevation), 4-7 (elevationCalib, distance, x, y), 8-10 (z, intensity
    // and channel, selected and reserved).
    __m128 a0 = _mm_unpacklo_ps(ts, az), a1 = _mm_unpacklo_ps(ac, el), a2 = _mm_unpackhi_ps(ts, az),
           a3 = _mm_unpackhi_ps(ac, el);
    __m128 b0 = _mm_unpacklo_ps(el, di), b1 = _mm_unpacklo_ps(x, y), b2 = _mm_unpackhi_ps(el, di),
           b3 = _mm_unpackhi_ps(x, y);
    const __m128 c0 = _mm_unpacklo_ps(zz, ic), c2 = _mm_unpackhi_ps(zz, ic), zero = _mm_setzero_ps();
    float* w = reinterpret_cast<float*>(out);
    // Each record's last 16-byte store reaches the next record's first word,
    // which that record's first store writes after it.
    _mm_storeu_ps(w + 0, _mm_movelh_ps(a0, a1));
    _mm_storeu_ps(w + 4, _mm_movelh_ps(b0, b1));
    _mm_storeu_ps(w + 8, _mm_movelh_ps(c0, zero));
    _mm_storeu_ps(w + 11, _mm_movehl_ps(a1, a0));
    _mm_storeu_ps(w + 15, _mm_movehl_ps(b1, b0));
    _mm_storeu_ps(w + 19, _mm_movehl_ps(zero, c0));
    _mm_storeu_ps(w + 22, _mm_movelh_ps(a2, a3));
    _mm_storeu_ps(w + 26, _mm_movelh_ps(b2, b3));
    _mm_storeu_ps(w + 30, _mm_movelh_ps(c2, zero));
    _mm_storeu_ps(w + 33, _mm_movehl_ps(a3, a2));
    _mm_storeu_ps(w + 37, _mm_movehl_ps(b3, b2));
    _mm_storel_pi(reinterpret_cast<__m64*>(w + 41), _mm_movehl_ps(c2, c2));
    _mm_store_ss(w + 43, zero);
}

// Four channels' units of a block (slots c..c+3): the measured distances,
// intensities and channel numbers, and which slots are kept and which of
// those have a return (the fields a zero distance leaves at zero).
struct FourUnits {
    __m128 measured, kept, placed;
    __m128i intensityChannel;
    ZELTO_ALWAYS_INLINE FourUnits(const std::uint8_t* units, unsigned c, __m128 unitMetres, const std::int32_t* keptAt)
    {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        measured = _mm_mul_ps(unitMetres, _mm_cvtepi32_ps(_mm_and_si128(raw, _mm_set1_epi32(0xFFFF))));
        const __m128i channel =
            _mm_add_epi32(_mm_set1_epi32(int(c) << 16), _mm_setr_epi32(1 << 16, 2 << 16, 3 << 16, 4 << 16));
        intensityChannel = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(raw, 16), _mm_set1_epi32(0xFF)), channel);
        kept = _mm_loadu_ps(reinterpret_cast<const float*>(keptAt + c));
        placed = _mm_andnot_ps(_mm_cmpeq_ps(measured, _mm_setzero_ps()), kept);
    }
};

// Four channels of one block at once, written straight into their records
// (slots c..c+3): the same float and double operations per lane as
// decodeSlot without the optical correction, so the same bits. A slot
// that is not kept, or has no return, gets the fields the scalar form
// leaves at zero.
ZELTO_ALWAYS_INLINE inline void decodeFour(LirvanEvroPointInfo* out, const std::uint8_t* units, unsigned c,
                                           const LirvanEvroCorrections& corrections, __m128 azimuth,
                                           __m128 timestamp, __m128 unitMetres, const float* shift,
                                           const double* elSin, const double* elCos, const std::int32_t* kept,
                                           int quadrant)
{
    const FourUnits u(units, c, unitMetres, kept);
    const __m128 azimuthCalib = _mm_add_ps(_mm_loadu_ps(corrections.azimuth.data() + c),
                                           _mm_sub_ps(azimuth, _mm_loadu_ps(shift + c)));
    placeFour(out + c, *corrections.angles, timestamp, azimuth, azimuthCalib,
              _mm_loadu_ps(corrections.elevation.data() + c), u.measured, u.kept, u.placed, u.intensityChannel,
              _mm_loadu_pd(elSin + c), _mm_loadu_pd(elSin + c + 2), _mm_loadu_pd(elCos + c),
              _mm_loadu_pd(elCos + c + 2), quadrant);
}

// decodeFour with the optical correction, its sights taken for the block:
// per lane the operations of OpticalCenterCorrection::correctAt and the
// placing that follows, so the same bits. A return only the full formula
// corrects takes it lane by lane.
ZELTO_ALWAYS_INLINE inline void decodeCorrectedFour(LirvanEvroPointInfo* out, const std::uint8_t* units, unsigned c,
                                                    const LirvanEvroCorrections& corrections,
                                                    const OpticalCenterCorrection& correction,
                                                    const OpticalLanes::BlockSights& sights, __m128 azimuth,
                                                    __m128 timestamp, __m128 unitMetres, const float* shift,
                                                    const std::int32_t* kept)
{
    const FourUnits u(units, c, unitMetres, kept);
    const __m128 measured = u.measured, kept4 = u.kept, placed = u.placed;

    // The sights' 64-bit lanes as 32-bit ones.
    const auto narrowed = [](const double* two) ZELTO_ALWAYS_INLINE {
        return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(two)), _mm_cvtpd_ps(_mm_loadu_pd(two + 2)));
    };
    const auto maskOf = [](const std::int64_t* m) ZELTO_ALWAYS_INLINE {
        return _mm_shuffle_ps(_mm_loadu_ps(reinterpret_cast<const float*>(m)),
                              _mm_loadu_ps(reinterpret_cast<const float*>(m + 2)), _MM_SHUFFLE(2, 0, 2, 0));
    };
    const unsigned pair = c / 2;
    const __m128 moved = maskOf(sights.moved + c), small = _mm_and_ps(moved, maskOf(sights.small + c));
    const __m128 offset = _mm_loadu_ps(corrections.elevation.data() + c);
    const __m128d offsetLow = _mm_cvtps_pd(offset), offsetHigh = _mm_cvtps_pd(_mm_movehl_ps(offset, offset));
    const __m128 turned = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(offsetLow, sights.elevationTurn.v[pair])),
                                        _mm_cvtpd_ps(_mm_add_pd(offsetHigh, sights.elevationTurn.v[pair + 1])));
    const __m128 select = small;
    __m128 distance = _mm_or_ps(_mm_and_ps(select, narrowed(reinterpret_cast<const double*>(&sights.range.v[pair]))),
                                _mm_andnot_ps(select, measured));
    __m128 elevation = _mm_or_ps(_mm_and_ps(select, turned), _mm_andnot_ps(select, offset));
    const __m128 base = _mm_add_ps(_mm_loadu_ps(corrections.azimuth.data() + c), _mm_sub_ps(azimuth, _mm_loadu_ps(shift + c)));
    // An unmoved return adds a zero, as correctAt's.
    __m128 azimuthCalib = _mm_add_ps(base, _mm_and_ps(select, narrowed(reinterpret_cast<const double*>(&sights.azimuthTurn.v[pair]))));
    const __m128 close = _mm_andnot_ps(small, _mm_and_ps(moved, placed));
    if (__builtin_expect(_mm_movemask_ps(close) != 0, 0)) {
        alignas(16) float d[4], e[4], a[4], b[4];
        alignas(16) std::int32_t m[4];
        _mm_store_ps(d, distance), _mm_store_ps(e, elevation), _mm_store_ps(a, azimuthCalib), _mm_store_ps(b, base);
        _mm_store_si128(reinterpret_cast<__m128i*>(m), _mm_castps_si128(close));
        for (unsigned l = 0; l < 4; ++l)
            if (m[l]) {
                OpticalCenterCorrection::Turn unused;
                a[l] = b[l] + correction.closeCorrection(d[l], corrections.azimuth[c + l], e[l], unused);
            }
        distance = _mm_load_ps(d), elevation = _mm_load_ps(e), azimuthCalib = _mm_load_ps(a);
    }
    // The elevation's entries, by the tables' index of each lane.
    const AngleTable& angles = *corrections.angles;
    __m128 sinEl, cosEl;
    entriesFour(angles, wrapFour(elevation), sinEl, cosEl);
    // Kept without a return: the distance as measured, zero.
    distance = _mm_and_ps(distance, placed);
    placeFour(out + c, angles, timestamp, azimuth, azimuthCalib, elevation, distance, kept4, placed,
              u.intensityChannel, _mm_cvtps_pd(sinEl), _mm_cvtps_pd(_mm_movehl_ps(sinEl, sinEl)), _mm_cvtps_pd(cosEl),
              _mm_cvtps_pd(_mm_movehl_ps(cosEl, cosEl)));
}
#endif

// One block's slots with the optical correction, from the channel `first`
// (a multiple of four) on: every return's sight at once
// (OpticalLanes::BlockSights, two lanes a step), then the records four at a
// time, the channels left over one by one. Each return takes the
// operations OpticalCenterCorrection::correctAt and the placing after it
// would, in the same order.
ZELTO_ALWAYS_INLINE inline void decodeCorrectedBlock(LirvanEvroPointInfo* out, const std::uint8_t* units,
                                                     unsigned lasers, const LirvanEvroCorrections& corrections,
                                                     const OpticalCenterCorrection& correction,
                                                     const OpticalLanes::LaserBeams& beams,
                                                     OpticalLanes::BlockSights& sights, float azimuth,
                                                     std::uint32_t micros, float unitMetres, const float* shift,
                                                     const std::int32_t* kept, unsigned first = 0)
{
    // A slot not kept, or without a return, is seen at zero and not read.
    unsigned c = first;
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128 az4 = _mm_set1_ps(azimuth), unit4 = _mm_set1_ps(unitMetres);
    const __m128 ts4 = _mm_castsi128_ps(_mm_set1_epi32(int(micros)));
    for (; c + 4 <= lasers; c += 4) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 4 * c));
        const __m128 d = _mm_and_ps(_mm_mul_ps(unit4, _mm_cvtepi32_ps(_mm_and_si128(raw, _mm_set1_epi32(0xFFFF)))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(kept + c)));
        sights.d.v[c / 2] = _mm_cvtps_pd(d);
        sights.d.v[c / 2 + 1] = _mm_cvtps_pd(_mm_movehl_ps(d, d));
    }
#endif
    for (; c < lasers; ++c)
        sights.d.set(c, kept[c] ? double(unitMetres * float(loadLE16(units + 4 * c))) : 0.0);
    sights.see(correction, beams.columns(), lasers, first);
    c = first;
#if defined(__SSE2__) && defined(__x86_64__)
    for (; c + 4 <= lasers; c += 4)
        decodeCorrectedFour(out, units + 4 * c, c, corrections, correction, sights, az4, ts4, unit4, shift, kept);
#endif
    const AngleTable& angles = *corrections.angles;
    for (; c < lasers; ++c) {
        LirvanEvroPointInfo& point = out[c];
        point = LirvanEvroPointInfo{};
        if (!kept[c])
            continue;
        const std::uint8_t* unit = units + 4 * c;
        point.channel = std::uint16_t(c + 1);
        point.azimuth = azimuth;
        float distance = unitMetres * float(loadLE16(unit));
        point.distance = distance;
        point.intensity = unit[2];
        point.timestamp = micros;
        if (distance == 0.0f)
            continue;
        float elevation = corrections.elevation[c];
        float azimuthCalib = corrections.azimuth[c] + (azimuth - shift[c]);
        if (!sights.moved[c]) {
            azimuthCalib += 0.0f;
        } else if (sights.small[c]) {
            distance = static_cast<float>(sights.range[c]);
            elevation = static_cast<float>(double(elevation) + sights.elevationTurn[c]);
            azimuthCalib += static_cast<float>(sights.azimuthTurn[c]);
        } else {
            OpticalCenterCorrection::Turn unused;
            azimuthCalib += correction.closeCorrection(distance, corrections.azimuth[c], elevation, unused);
        }
        azimuthCalib = wrapDegrees(azimuthCalib);
        const SinCos az = angles.at(AngleTable::indexOfWrapped(azimuthCalib));
        const SinCos el = angles.at(AngleTable::index(elevation));
        const double d = distance;
        const float r = static_cast<float>(d * el.cos);
        point.distance = distance;
        point.azimuthCalib = azimuthCalib;
        point.elevation = point.elevationCalib = elevation;
        point.z = static_cast<float>(d * el.sin);
        point.x = az.sin * r;
        point.y = az.cos * r;
    }
}

#if defined(ZELTO_EVRO_AVX2)

// The channels of one block eight at a time (then four), with the same
// float and double operations per lane as decodeFour and decodeSlot.
// Returns the first channel left for the scalar form.
struct BlockLanes {
    const float* azOffset;
    const float* elevation;
    const AngleTable* angles;
    const float* shift;
    const double* elSin;
    const double* elCos;
    const std::int32_t* kept;
    double spanLow, spanHigh;
};

// Eight doubles rounded to eight floats.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline __m256 narrowAvx2(__m256d low, __m256d high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

// Records k and k + 4 of eight from 128-bit halves: words 7-10 of each.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void storeBackAvx2(float* record, __m256 halves)
{
    _mm_storeu_ps(record + 7, _mm256_castps256_ps128(halves));
    _mm_storeu_ps(record + 4 * 11 + 7, _mm256_extractf128_ps(halves, 1));
}
// The same for words 0-3 and 4-7 of each: one 32-byte store a record.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void storeFrontAvx2(float* record, __m256 words03, __m256 words47)
{
    _mm256_storeu_ps(record, _mm256_permute2f128_ps(words03, words47, 0x20));
    _mm256_storeu_ps(record + 4 * 11, _mm256_permute2f128_ps(words03, words47, 0x31));
}

// Eight records from their columns (record k in lane k): slots not kept
// get zeros, kept ones without a return (not `placed`) only their time,
// angle, distance, intensity and channel. Words 0-7 of each record
// (timestamp to y) in one 32-byte store, words 7-10 (y again, z, intensity
// and channel, selected and reserved) in one 16-byte store. Lane k of a
// 128-bit half holds record k, the upper half record k + 4.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void storeEightAvx2(LirvanEvroPointInfo* out, __m256 kept, __m256 placed,
                                                                 __m256 timestamp, __m256 azimuth,
                                                                 __m256 azimuthCalib, __m256 elevation,
                                                                 __m256 distance, __m256 px, __m256 py, __m256 pz,
                                                                 __m256i intensityChannel)
{
    const __m256 ts = _mm256_and_ps(timestamp, kept), az = _mm256_and_ps(azimuth, kept);
    const __m256 ac = _mm256_and_ps(azimuthCalib, placed);
    const __m256 el = _mm256_and_ps(elevation, placed);
    const __m256 di = _mm256_and_ps(distance, kept);
    const __m256 x = _mm256_and_ps(px, placed), y = _mm256_and_ps(py, placed), zz = _mm256_and_ps(pz, placed);
    const __m256 ic = _mm256_and_ps(_mm256_castsi256_ps(intensityChannel), kept);
    const __m256 zero = _mm256_setzero_ps();
    float* w = reinterpret_cast<float*>(out);
    const __m256 u0 = _mm256_unpacklo_ps(y, zz), u1 = _mm256_unpackhi_ps(y, zz);
    const __m256 v0 = _mm256_unpacklo_ps(ic, zero), v1 = _mm256_unpackhi_ps(ic, zero);
    storeBackAvx2(w + 11 * 0, _mm256_shuffle_ps(u0, v0, 0x44));
    storeBackAvx2(w + 11 * 1, _mm256_shuffle_ps(u0, v0, 0xEE));
    storeBackAvx2(w + 11 * 2, _mm256_shuffle_ps(u1, v1, 0x44));
    storeBackAvx2(w + 11 * 3, _mm256_shuffle_ps(u1, v1, 0xEE));
    const __m256 t0 = _mm256_unpacklo_ps(ts, az), t1 = _mm256_unpackhi_ps(ts, az);
    const __m256 t2 = _mm256_unpacklo_ps(ac, el), t3 = _mm256_unpackhi_ps(ac, el);
    const __m256 t4 = _mm256_unpacklo_ps(el, di), t5 = _mm256_unpackhi_ps(el, di);
    const __m256 t6 = _mm256_unpacklo_ps(x, y), t7 = _mm256_unpackhi_ps(x, y);
    storeFrontAvx2(w + 11 * 0, _mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t4, t6, 0x44));
    storeFrontAvx2(w + 11 * 1, _mm256_shuffle_ps(t0, t2, 0xEE), _mm256_shuffle_ps(t4, t6, 0xEE));
    storeFrontAvx2(w + 11 * 2, _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t5, t7, 0x44));
    storeFrontAvx2(w + 11 * 3, _mm256_shuffle_ps(t1, t3, 0xEE), _mm256_shuffle_ps(t5, t7, 0xEE));
}

// decodeBlockAvx2's and decodeCorrectedBlockAvx2's reading of eight units
// (slots c..c+7): FourUnits on eight lanes.
struct EightUnits {
    __m256 measured, kept, placed;
    __m256i intensityChannel;
};

ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void readEightAvx2(EightUnits& u, const std::uint8_t* units, unsigned c,
                                                                __m256 unit8, const std::int32_t* keptAt)
{
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 4 * c));
    u.kept = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keptAt + c)));
    u.measured = _mm256_mul_ps(unit8, _mm256_cvtepi32_ps(_mm256_and_si256(raw, _mm256_set1_epi32(0xFFFF))));
    const __m256i channel =
        _mm256_add_epi32(_mm256_set1_epi32(int(c) << 16),
                         _mm256_setr_epi32(1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16, 7 << 16, 8 << 16));
    u.intensityChannel = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(raw, 16), _mm256_set1_epi32(0xFF)), channel);
    u.placed = _mm256_andnot_ps(_mm256_cmp_ps(u.measured, _mm256_setzero_ps(), _CMP_EQ_OQ), u.kept);
}

// kWithin: every channel's index lies in the quadrant `fold` turns by (one
// loop for each case, so the general fold's registers stay out of the
// common one). kComputed: the entries from the table's small tables.
template <bool kWithin, bool kComputed>
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline unsigned decodeBlockLanesAvx2(LirvanEvroPointInfo* out,
                                                                           const std::uint8_t* units, unsigned lasers,
                                                                           const BlockLanes& t, float azimuth,
                                                                           std::uint32_t micros, float unitMetres,
                                                                           const angle_lanes::Quadrant& fold,
                                                                           unsigned first = 0)
{
    const __m256 azimuth8 = _mm256_set1_ps(azimuth), unit8 = _mm256_set1_ps(unitMetres);
    const __m256 timestamp8 = _mm256_castsi256_ps(_mm256_set1_epi32(int(micros)));
    const __m256d steps = _mm256_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
    unsigned c = first;
    for (; c + 8 <= lasers; c += 8) {
        EightUnits u;
        readEightAvx2(u, units, c, unit8, t.kept);
        const __m256 distance = u.measured, kept = u.kept, placed = u.placed;
        const __m256i intensityChannel = u.intensityChannel;

        __m256 azimuthCalib =
            _mm256_add_ps(_mm256_loadu_ps(t.azOffset + c), _mm256_sub_ps(azimuth8, _mm256_loadu_ps(t.shift + c)));
        // As in decodeFour: negative, at or past 360, or NaN takes the scalar wrap.
        const __m256 outOfTurn =
            _mm256_or_ps(azimuthCalib, _mm256_cmp_ps(azimuthCalib, _mm256_set1_ps(360.0f), _CMP_NLT_UQ));
        if (__builtin_expect(_mm256_movemask_ps(outOfTurn) != 0, 0)) {
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, azimuthCalib);
            for (float& a : lanes)
                a = wrapDegrees(a);
            azimuthCalib = _mm256_load_ps(lanes);
        }
        const __m128i atLow =
            _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(azimuthCalib)), steps));
        const __m128i atHigh =
            _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(azimuthCalib, 1)), steps));
        __m256 sinAz, cosAz;
        if constexpr (kWithin)
            angle_lanes::foldEightWithin<kComputed>(*t.angles, _mm256_setr_m128i(atLow, atHigh), fold, sinAz, cosAz);
        else
            angle_lanes::foldEight<kComputed>(*t.angles, _mm256_setr_m128i(atLow, atHigh), sinAz, cosAz);

        const __m256d dLow = _mm256_cvtps_pd(_mm256_castps256_ps128(distance));
        const __m256d dHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(distance, 1));
        const __m256 r = narrowAvx2(_mm256_mul_pd(dLow, _mm256_loadu_pd(t.elCos + c)),
                                _mm256_mul_pd(dHigh, _mm256_loadu_pd(t.elCos + c + 4)));
        const __m256 z = narrowAvx2(_mm256_mul_pd(dLow, _mm256_loadu_pd(t.elSin + c)),
                                _mm256_mul_pd(dHigh, _mm256_loadu_pd(t.elSin + c + 4)));

        storeEightAvx2(out + c, kept, placed, timestamp8, azimuth8, azimuthCalib, _mm256_loadu_ps(t.elevation + c),
                       distance, _mm256_mul_ps(sinAz, r), _mm256_mul_ps(cosAz, r), z, intensityChannel);
    }
    return c;
}

ZELTO_TARGET_AVX2 inline unsigned decodeBlockAvx2(LirvanEvroPointInfo* out, const std::uint8_t* units,
                                                  unsigned lasers, const BlockLanes& t, float azimuth,
                                                  std::uint32_t micros, float unitMetres, bool computed)
{
    const int quadrant = angle_lanes::commonQuadrant(double(azimuth) + t.spanLow, double(azimuth) + t.spanHigh);
    const angle_lanes::Quadrant fold(quadrant < 0 ? 0 : quadrant);
    if (computed) {
        if (quadrant >= 0)
            return decodeBlockLanesAvx2<true, true>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
        return decodeBlockLanesAvx2<false, true>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
    }
    if (quadrant >= 0)
        return decodeBlockLanesAvx2<true, false>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
    return decodeBlockLanesAvx2<false, false>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
}

// The block loop on sixteen channels a step where the processor has
// AVX-512: the same float and double operations per lane as the eight-lane
// form (fused multiply-add stays off), in half the instructions; the
// channels past the last sixteen take the eight-lane form.
#define ZELTO_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))
// GCC 12's AVX-512 intrinsics start from a self-initialised register, which
// its own analysis then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Set, the plain and firing paths keep to eight lanes (tests run every form).
inline std::atomic<bool>& sixteenLanesHeldOff()
{
    static std::atomic<bool> off{false};
    return off;
}
inline bool sixteenLanes()
{
    return simd::wide() && simd::processorHasAvx512() && !sixteenLanesHeldOff().load(std::memory_order_relaxed);
}

// Sixteen floats from two halves of eight.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline __m512 joinAvx512(__m256 low, __m256 high)
{
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline __m256 lowAvx512(__m512 v) { return _mm512_castps512_ps256(v); }
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline __m256 highAvx512(__m512 v) { return _mm512_extractf32x8_ps(v, 1); }

// Words 7-10 of records k, k + 4, k + 8 and k + 12 from the 128-bit lanes.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void storeBackAvx512(float* w, int k, __m512 v)
{
    _mm_storeu_ps(w + 11 * k + 7, _mm512_castps512_ps128(v));
    _mm_storeu_ps(w + 11 * (k + 4) + 7, _mm512_extractf32x4_ps(v, 1));
    _mm_storeu_ps(w + 11 * (k + 8) + 7, _mm512_extractf32x4_ps(v, 2));
    _mm_storeu_ps(w + 11 * (k + 12) + 7, _mm512_extractf32x4_ps(v, 3));
}
// Words 0-3 and 4-7 of the same records, one 32-byte store each.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void storeFrontAvx512(float* w, int k, __m512 words03, __m512 words47)
{
    const __m512d a = _mm512_castps_pd(words03), b = _mm512_castps_pd(words47);
    const __m512 nearer =
        _mm512_castpd_ps(_mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), b));
    const __m512 farther =
        _mm512_castpd_ps(_mm512_permutex2var_pd(a, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), b));
    _mm256_storeu_ps(w + 11 * k, lowAvx512(nearer));
    _mm256_storeu_ps(w + 11 * (k + 4), highAvx512(nearer));
    _mm256_storeu_ps(w + 11 * (k + 8), lowAvx512(farther));
    _mm256_storeu_ps(w + 11 * (k + 12), highAvx512(farther));
}

// storeEightAvx2 on sixteen records: 128-bit lane q of each shuffled
// register holds record k + 4q. Words 0-7 of records k and k + 4 (then
// k + 8 and k + 12) are put side by side in one register.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void storeSixteenAvx512(LirvanEvroPointInfo* out, __m512 kept,
                                                                       __m512 placed, __m512 timestamp,
                                                                       __m512 azimuth, __m512 azimuthCalib,
                                                                       __m512 elevation, __m512 distance, __m512 px,
                                                                       __m512 py, __m512 pz,
                                                                       __m512i intensityChannel)
{
    const __m512 ts = _mm512_and_ps(timestamp, kept), az = _mm512_and_ps(azimuth, kept);
    const __m512 ac = _mm512_and_ps(azimuthCalib, placed);
    const __m512 el = _mm512_and_ps(elevation, placed);
    const __m512 di = _mm512_and_ps(distance, kept);
    const __m512 x = _mm512_and_ps(px, placed), y = _mm512_and_ps(py, placed), zz = _mm512_and_ps(pz, placed);
    const __m512 ic = _mm512_and_ps(_mm512_castsi512_ps(intensityChannel), kept);
    const __m512 zero = _mm512_setzero_ps();
    float* w = reinterpret_cast<float*>(out);
    const __m512 u0 = _mm512_unpacklo_ps(y, zz), u1 = _mm512_unpackhi_ps(y, zz);
    const __m512 v0 = _mm512_unpacklo_ps(ic, zero), v1 = _mm512_unpackhi_ps(ic, zero);
    storeBackAvx512(w, 0, _mm512_shuffle_ps(u0, v0, 0x44));
    storeBackAvx512(w, 1, _mm512_shuffle_ps(u0, v0, 0xEE));
    storeBackAvx512(w, 2, _mm512_shuffle_ps(u1, v1, 0x44));
    storeBackAvx512(w, 3, _mm512_shuffle_ps(u1, v1, 0xEE));
    const __m512 t0 = _mm512_unpacklo_ps(ts, az), t1 = _mm512_unpackhi_ps(ts, az);
    const __m512 t2 = _mm512_unpacklo_ps(ac, el), t3 = _mm512_unpackhi_ps(ac, el);
    const __m512 t4 = _mm512_unpacklo_ps(el, di), t5 = _mm512_unpackhi_ps(el, di);
    const __m512 t6 = _mm512_unpacklo_ps(x, y), t7 = _mm512_unpackhi_ps(x, y);
    storeFrontAvx512(w, 0, _mm512_shuffle_ps(t0, t2, 0x44), _mm512_shuffle_ps(t4, t6, 0x44));
    storeFrontAvx512(w, 1, _mm512_shuffle_ps(t0, t2, 0xEE), _mm512_shuffle_ps(t4, t6, 0xEE));
    storeFrontAvx512(w, 2, _mm512_shuffle_ps(t1, t3, 0x44), _mm512_shuffle_ps(t5, t7, 0x44));
    storeFrontAvx512(w, 3, _mm512_shuffle_ps(t1, t3, 0xEE), _mm512_shuffle_ps(t5, t7, 0xEE));
}

// The 32-byte rows at byte offsets i and j of a small table.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline __m512d rowsAvx512(const char* base, std::uint32_t i, std::uint32_t j)
{
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(reinterpret_cast<const double*>(base + i))),
                              _mm256_load_pd(reinterpret_cast<const double*>(base + j)), 1);
}

// angle_lanes::computedPairsEight on sixteen lanes: the rows of two lanes in
// one register, four lanes' sums from two of them.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void computedPairsSixteen(const AngleTable& table, __m512i within,
                                                                         __m512& sines, __m512& cosines)
{
    constexpr int kRow = AngleTable::kRowShift, kLow = AngleTable::kFineSteps - 1;
    const char* coarse = reinterpret_cast<const char*>(table.coarseRows());
    const char* fine = reinterpret_cast<const char*>(table.fineRows());
    static_assert(sizeof(CoarseRow) == 32 && sizeof(FineRow) == 32, "rows of four doubles");
    // The rows' byte offsets.
    alignas(64) std::uint32_t co[16], fo[16];
    _mm512_store_si512(co, _mm512_slli_epi32(_mm512_srli_epi32(within, kRow), 5));
    _mm512_store_si512(fo, _mm512_slli_epi32(_mm512_and_si512(within, _mm512_set1_epi32(kLow)), 5));
    const __m512d error = _mm512_set1_pd(AngleTable::kSumError);
    // Lanes 4g..4g+3 as s0 s2 c0 c2 s1 s3 c1 c3, rounded below and above.
    __m256 below[4], above[4];
    __mmask8 unsure = 0;
    for (int g = 0; g < 4; ++g) {
        const int l = 4 * g;
        const __m512d a = _mm512_mul_pd(rowsAvx512(coarse, co[l], co[l + 1]), rowsAvx512(fine, fo[l], fo[l + 1]));
        const __m512d b = _mm512_mul_pd(rowsAvx512(coarse, co[l + 2], co[l + 3]), rowsAvx512(fine, fo[l + 2], fo[l + 3]));
        const __m512d sum = _mm512_add_pd(_mm512_unpacklo_pd(a, b), _mm512_unpackhi_pd(a, b));
        below[g] = _mm512_cvtpd_ps(_mm512_sub_pd(sum, error));
        above[g] = _mm512_cvtpd_ps(_mm512_add_pd(sum, error));
        unsure |= _mm256_cmp_ps_mask(below[g], above[g], _CMP_NEQ_UQ);
    }
    if (__builtin_expect(unsure != 0, 0)) {
        alignas(64) std::uint32_t r[16];
        alignas(64) float sl[16], cl[16];
        _mm512_store_si512(r, within);
        for (int l = 0; l < 16; ++l) {
            const SinCos p = table.computedPair(int(r[l]));
            sl[l] = p.sin, cl[l] = p.cos;
        }
        sines = _mm512_load_ps(sl), cosines = _mm512_load_ps(cl);
        return;
    }
    const __m512 g01 = joinAvx512(below[0], below[1]), g23 = joinAvx512(below[2], below[3]);
    const __m512i sinAt = _mm512_setr_epi32(0, 4, 1, 5, 8, 12, 9, 13, 16, 20, 17, 21, 24, 28, 25, 29);
    const __m512i cosAt = _mm512_setr_epi32(2, 6, 3, 7, 10, 14, 11, 15, 18, 22, 19, 23, 26, 30, 27, 31);
    sines = _mm512_permutex2var_ps(g01, sinAt, g23);
    cosines = _mm512_permutex2var_ps(g01, cosAt, g23);
}

// The stored pairs at sixteen indexes of the quarter, split.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void storedPairsSixteen(const AngleTable& table, __m512i within,
                                                                       __m512& sines, __m512& cosines)
{
    __m256 s0, c0, s1, c1;
    angle_lanes::pairsEight(table, _mm512_castsi512_si256(within), s0, c0);
    angle_lanes::pairsEight(table, _mm512_extracti64x4_epi64(within, 1), s1, c1);
    sines = joinAvx512(s0, s1), cosines = joinAvx512(c0, c1);
}

// wrapEightAvx2 on sixteen lanes (LirvanBelk's blocks).
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline __m512 wrapSixteenAvx512(__m512 angles)
{
    const __m512 zero = _mm512_setzero_ps(), turn = _mm512_set1_ps(360.0f);
    const __mmask16 inTurn =
        _mm512_cmp_ps_mask(angles, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(angles, turn, _CMP_LT_OQ);
    const __mmask16 below =
        _mm512_cmp_ps_mask(angles, zero, _CMP_LT_OQ) & _mm512_cmp_ps_mask(angles, _mm512_set1_ps(-360.0f), _CMP_GT_OQ);
    if (__builtin_expect(__mmask16(inTurn | below) != 0xFFFF, 0)) {
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, angles);
        for (float& a : lanes)
            a = wrapDegrees(a);
        return _mm512_load_ps(lanes);
    }
    const __m512 up = _mm512_add_ps(angles, turn);
    const __m512 raised = _mm512_mask_sub_ps(up, _mm512_cmp_ps_mask(up, turn, _CMP_GE_OQ), up, turn);
    return _mm512_mask_mov_ps(raised, inTurn, angles);
}

// entriesAvx2 on sixteen wrapped angles; kComputed: from the table's small
// tables.
template <bool kComputed = false>
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void entriesSixteenAvx512(const AngleTable& angles, __m512 wrapped,
                                                                         __m512& sines, __m512& cosines,
                                                                         int quadrant)
{
    const __m512d steps = _mm512_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
    const __m256i atLow = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(lowAvx512(wrapped)), steps));
    const __m256i atHigh = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(highAvx512(wrapped)), steps));
    if (quadrant >= 0) {
        const angle_lanes::Quadrant q(quadrant);
        __m512 s, c;
        const __m512i within = _mm512_sub_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(atLow), atHigh, 1),
                                                _mm512_set1_epi32(q.turns));
        if constexpr (kComputed)
            computedPairsSixteen(angles, within, s, c);
        else
            storedPairsSixteen(angles, within, s, c);
        if (q.odd)
            std::swap(s, c);
        sines = _mm512_xor_ps(s, _mm512_castsi512_ps(_mm512_set1_epi32(q.sinSign)));
        cosines = _mm512_xor_ps(c, _mm512_castsi512_ps(_mm512_set1_epi32(q.cosSign)));
        return;
    }
    __m256 s0, c0, s1, c1;
    angle_lanes::foldEight<kComputed>(angles, atLow, s0, c0);
    angle_lanes::foldEight<kComputed>(angles, atHigh, s1, c1);
    sines = joinAvx512(s0, s1), cosines = joinAvx512(c0, c1);
}

// readEightAvx2 on sixteen units (slots c..c+15).
struct SixteenUnits {
    __m512 measured, kept, placed;
    __m512i intensityChannel;
};
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void readSixteenAvx512(SixteenUnits& u, const std::uint8_t* units,
                                                                      unsigned c, __m512 unit16,
                                                                      const std::int32_t* keptAt)
{
    const __m512i raw = _mm512_loadu_si512(units + 4 * c);
    u.kept = _mm512_castsi512_ps(_mm512_loadu_si512(keptAt + c));
    u.measured = _mm512_mul_ps(unit16, _mm512_cvtepi32_ps(_mm512_and_si512(raw, _mm512_set1_epi32(0xFFFF))));
    const __m512i channel = _mm512_add_epi32(
        _mm512_set1_epi32(int(c) << 16),
        _mm512_slli_epi32(_mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 16));
    u.intensityChannel =
        _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(raw, 16), _mm512_set1_epi32(0xFF)), channel);
    u.placed = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(u.measured, _mm512_setzero_ps(), _CMP_NEQ_UQ), u.kept);
}

// decodeBlockLanesAvx2 on sixteen lanes; from the last sixteen on, the
// eight-lane form.
template <bool kWithin, bool kComputed>
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline unsigned decodeBlockLanesAvx512(LirvanEvroPointInfo* out,
                                                                               const std::uint8_t* units,
                                                                               unsigned lasers, const BlockLanes& t,
                                                                               float azimuth, std::uint32_t micros,
                                                                               float unitMetres,
                                                                               const angle_lanes::Quadrant& fold)
{
    const __m512 azimuth16 = _mm512_set1_ps(azimuth), unit16 = _mm512_set1_ps(unitMetres);
    const __m512 timestamp16 = _mm512_castsi512_ps(_mm512_set1_epi32(int(micros)));
    const __m512d steps = _mm512_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
    unsigned c = 0;
    for (; c + 16 <= lasers; c += 16) {
        SixteenUnits u;
        readSixteenAvx512(u, units, c, unit16, t.kept);
        const __m512 distance = u.measured, kept = u.kept, placed = u.placed;
        const __m512i intensityChannel = u.intensityChannel;

        __m512 azimuthCalib = _mm512_add_ps(_mm512_loadu_ps(t.azOffset + c),
                                            _mm512_sub_ps(azimuth16, _mm512_loadu_ps(t.shift + c)));
        // As in the eight-lane form: negative, at or past 360, or NaN takes
        // the scalar wrap.
        const __mmask16 outOfTurn = _mm512_movepi32_mask(_mm512_castps_si512(azimuthCalib)) |
                                    _mm512_cmp_ps_mask(azimuthCalib, _mm512_set1_ps(360.0f), _CMP_NLT_UQ);
        if (__builtin_expect(outOfTurn != 0, 0)) {
            alignas(64) float lanes[16];
            _mm512_store_ps(lanes, azimuthCalib);
            for (float& a : lanes)
                a = wrapDegrees(a);
            azimuthCalib = _mm512_load_ps(lanes);
        }
        const __m256i atLow = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(lowAvx512(azimuthCalib)), steps));
        const __m256i atHigh = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(highAvx512(azimuthCalib)), steps));
        __m512 sinAz, cosAz;
        if constexpr (kWithin) {
            const __m512i within = _mm512_sub_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(atLow), atHigh, 1),
                                                    _mm512_set1_epi32(fold.turns));
            __m512 s, co;
            if constexpr (kComputed)
                computedPairsSixteen(*t.angles, within, s, co);
            else
                storedPairsSixteen(*t.angles, within, s, co);
            if (fold.odd)
                std::swap(s, co);
            sinAz = _mm512_xor_ps(s, _mm512_castsi512_ps(_mm512_set1_epi32(fold.sinSign)));
            cosAz = _mm512_xor_ps(co, _mm512_castsi512_ps(_mm512_set1_epi32(fold.cosSign)));
        } else {
            __m256 s0, c0, s1, c1;
            angle_lanes::foldEight<kComputed>(*t.angles, atLow, s0, c0);
            angle_lanes::foldEight<kComputed>(*t.angles, atHigh, s1, c1);
            sinAz = joinAvx512(s0, s1), cosAz = joinAvx512(c0, c1);
        }

        const __m512d dLow = _mm512_cvtps_pd(lowAvx512(distance));
        const __m512d dHigh = _mm512_cvtps_pd(highAvx512(distance));
        const __m512 r = joinAvx512(_mm512_cvtpd_ps(_mm512_mul_pd(dLow, _mm512_loadu_pd(t.elCos + c))),
                                    _mm512_cvtpd_ps(_mm512_mul_pd(dHigh, _mm512_loadu_pd(t.elCos + c + 8))));
        const __m512 z = joinAvx512(_mm512_cvtpd_ps(_mm512_mul_pd(dLow, _mm512_loadu_pd(t.elSin + c))),
                                    _mm512_cvtpd_ps(_mm512_mul_pd(dHigh, _mm512_loadu_pd(t.elSin + c + 8))));

        storeSixteenAvx512(out + c, kept, placed, timestamp16, azimuth16, azimuthCalib,
                           _mm512_loadu_ps(t.elevation + c), distance, _mm512_mul_ps(sinAz, r),
                           _mm512_mul_ps(cosAz, r), z, intensityChannel);
    }
    if (c + 8 <= lasers)
        c = decodeBlockLanesAvx2<kWithin, kComputed>(out, units, lasers, t, azimuth, micros, unitMetres, fold, c);
    return c;
}

ZELTO_TARGET_AVX512 inline unsigned decodeBlockAvx512(LirvanEvroPointInfo* out, const std::uint8_t* units,
                                                      unsigned lasers, const BlockLanes& t, float azimuth,
                                                      std::uint32_t micros, float unitMetres, bool computed)
{
    const int quadrant = angle_lanes::commonQuadrant(double(azimuth) + t.spanLow, double(azimuth) + t.spanHigh);
    const angle_lanes::Quadrant fold(quadrant < 0 ? 0 : quadrant);
    if (computed) {
        if (quadrant >= 0)
            return decodeBlockLanesAvx512<true, true>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
        return decodeBlockLanesAvx512<false, true>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
    }
    if (quadrant >= 0)
        return decodeBlockLanesAvx512<true, false>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
    return decodeBlockLanesAvx512<false, false>(out, units, lasers, t, azimuth, micros, unitMetres, fold);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// wrapDegrees eight at a time: angles in the turn stay, those within a turn
// below it take a turn as wrapDegrees adds it; any other lane sends all
// eight through wrapDegrees itself.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline __m256 wrapEightAvx2(__m256 angles)
{
    const __m256 zero = _mm256_setzero_ps(), turn = _mm256_set1_ps(360.0f);
    const __m256 inTurn =
        _mm256_and_ps(_mm256_cmp_ps(angles, zero, _CMP_GE_OQ), _mm256_cmp_ps(angles, turn, _CMP_LT_OQ));
    const __m256 below = _mm256_and_ps(_mm256_cmp_ps(angles, zero, _CMP_LT_OQ),
                                       _mm256_cmp_ps(angles, _mm256_set1_ps(-360.0f), _CMP_GT_OQ));
    if (__builtin_expect(_mm256_movemask_ps(_mm256_or_ps(inTurn, below)) != 0xFF, 0)) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, angles);
        for (float& a : lanes)
            a = wrapDegrees(a);
        return _mm256_load_ps(lanes);
    }
    // A tiny negative angle plus 360 rounds to 360 in float.
    const __m256 up = _mm256_add_ps(angles, turn);
    const __m256 raised = _mm256_blendv_ps(up, _mm256_sub_ps(up, turn), _mm256_cmp_ps(up, turn, _CMP_GE_OQ));
    return _mm256_blendv_ps(raised, angles, inTurn);
}

// The lower and upper four floats of eight as doubles.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline __m256d lowAvx2(__m256 v)
{
    return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline __m256d highAvx2(__m256 v)
{
    return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// The table entries at eight wrapped angles.
// `quadrant` as entriesFour's; kComputed: the entries from the table's
// small tables.
template <bool kComputed = false>
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void entriesAvx2(const AngleTable& angles, __m256 wrapped,
                                                              __m256& sines, __m256& cosines, int quadrant = -1)
{
    const __m256d steps = _mm256_set1_pd(double(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION));
    const __m128i atLow = _mm256_cvttpd_epi32(_mm256_mul_pd(lowAvx2(wrapped), steps));
    const __m128i atHigh = _mm256_cvttpd_epi32(_mm256_mul_pd(highAvx2(wrapped), steps));
    if (quadrant >= 0)
        angle_lanes::foldEightWithin<kComputed>(angles, _mm256_setr_m128i(atLow, atHigh),
                                                angle_lanes::Quadrant(quadrant), sines, cosines);
    else
        angle_lanes::foldEight<kComputed>(angles, _mm256_setr_m128i(atLow, atHigh), sines, cosines);
}

// A block's sights as the records take them, by channel: the corrected
// range, elevation and azimuth turn rounded to float, and the masks of a
// small turn (see()'s kSmallTurn) and of a return only the full formula
// corrects.
struct BlockSightsAvx2 {
    alignas(32) float range[kMaxLasers], elevation[kMaxLasers], turn[kMaxLasers];
    alignas(32) std::int32_t small[kMaxLasers], close[kMaxLasers];
};

// What correctEightAvx2 gives of eight channels.
struct CorrectedEightAvx2 {
    __m256 distance, elevation, azimuthCalib, x, y, z;
};

// The quadrant every corrected azimuth of a block lies in, or -1. A small
// turn moves an azimuth by less than atan(1/8), 7.13 degrees: the block's
// corrected azimuths share a quadrant where its span so widened does,
// unless a return takes the full formula.
inline int smallTurnQuadrant(float azimuth, double spanLow, double spanHigh)
{
    constexpr double kMostSmallTurn = 7.2;
    return angle_lanes::commonQuadrant(double(azimuth) + spanLow - kMostSmallTurn,
                                       double(azimuth) + spanHigh + kMostSmallTurn);
}

// The lanes of channels c..c+n-1 whose returns only the full formula
// corrects, one by one: distances d, elevations e and azimuths ac, which
// take the turn on their azimuths before it, bs.
inline void correctCloseLanes(const BlockSightsAvx2& sights, unsigned c, unsigned n, const float* azOffset,
                              const OpticalCenterCorrection& correction, float* d, float* e, float* ac,
                              const float* bs)
{
    for (unsigned l = 0; l < n; ++l)
        if (sights.close[c + l]) {
            OpticalCenterCorrection::Turn unused;
            ac[l] = bs[l] + correction.closeCorrection(d[l], azOffset[c + l], e[l], unused);
        }
}

// Eight channels c..c+7 as their sights (optical_sights) correct them: per
// lane the operations of OpticalCenterCorrection::correctAt and the placing
// after it. `base` holds their calibrated azimuths before the turn,
// `quadrant` the one every small turn's azimuth lies in, or -1.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void correctEightAvx2(CorrectedEightAvx2& o,
                                                                   const BlockSightsAvx2& sights, unsigned c,
                                                                   __m256 measured, __m256 placed, __m256 base,
                                                                   const BlockLanes& t,
                                                                   const OpticalCenterCorrection& correction,
                                                                   int quadrant, bool computed = false)
{
    const AngleTable& angles = *t.angles;
    const __m256 small = _mm256_load_ps(reinterpret_cast<const float*>(sights.small + c));
    __m256 distance = _mm256_blendv_ps(measured, _mm256_load_ps(sights.range + c), small);
    __m256 elevation = _mm256_blendv_ps(_mm256_loadu_ps(t.elevation + c), _mm256_load_ps(sights.elevation + c), small);
    // An unmoved return adds a zero, as correctAt's.
    __m256 azimuthCalib = _mm256_add_ps(base, _mm256_and_ps(small, _mm256_load_ps(sights.turn + c)));
    const __m256 close = _mm256_load_ps(reinterpret_cast<const float*>(sights.close + c));
    int within = quadrant;
    if (__builtin_expect(_mm256_movemask_ps(close) != 0, 0)) {
        within = -1;
        alignas(32) float d[8], e[8], ac[8], bs[8];
        _mm256_store_ps(d, distance), _mm256_store_ps(e, elevation), _mm256_store_ps(ac, azimuthCalib);
        _mm256_store_ps(bs, base);
        correctCloseLanes(sights, c, 8, t.azOffset, correction, d, e, ac, bs);
        distance = _mm256_load_ps(d), elevation = _mm256_load_ps(e), azimuthCalib = _mm256_load_ps(ac);
    }
    __m256 sinEl, cosEl;
    entriesAvx2(angles, wrapEightAvx2(elevation), sinEl, cosEl);
    // Kept without a return: the distance as measured, zero.
    distance = _mm256_and_ps(distance, placed);
    azimuthCalib = wrapEightAvx2(azimuthCalib);
    // The elevations stay near their channels' from block to block, and so
    // do their table lines; the azimuths with firing shifts do not.
    __m256 sinAz, cosAz;
    if (computed)
        entriesAvx2<true>(angles, azimuthCalib, sinAz, cosAz, within);
    else
        entriesAvx2(angles, azimuthCalib, sinAz, cosAz, within);
    const __m256d dLow = lowAvx2(distance), dHigh = highAvx2(distance);
    const __m256 r = narrowAvx2(_mm256_mul_pd(dLow, lowAvx2(cosEl)), _mm256_mul_pd(dHigh, highAvx2(cosEl)));
    o.z = narrowAvx2(_mm256_mul_pd(dLow, lowAvx2(sinEl)), _mm256_mul_pd(dHigh, highAvx2(sinEl)));
    o.x = _mm256_mul_ps(sinAz, r), o.y = _mm256_mul_ps(cosAz, r);
    o.distance = distance, o.elevation = elevation, o.azimuthCalib = azimuthCalib;
}

// What correctSixteenAvx512 gives of sixteen channels.
struct CorrectedSixteenAvx512 {
    __m512 distance, elevation, azimuthCalib, x, y, z;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// correctEightAvx2 on sixteen channels c..c+15: the same float and double
// operations per lane.
ZELTO_TARGET_AVX512 ZELTO_ALWAYS_INLINE inline void correctSixteenAvx512(CorrectedSixteenAvx512& o,
                                                                         const BlockSightsAvx2& sights, unsigned c,
                                                                         __m512 measured, __m512 placed, __m512 base,
                                                                         const BlockLanes& t,
                                                                         const OpticalCenterCorrection& correction,
                                                                         int quadrant, bool computed)
{
    const AngleTable& angles = *t.angles;
    const __m512 smallLanes = _mm512_loadu_ps(reinterpret_cast<const float*>(sights.small + c));
    const __mmask16 small = _mm512_movepi32_mask(_mm512_castps_si512(smallLanes));
    __m512 distance = _mm512_mask_mov_ps(measured, small, _mm512_loadu_ps(sights.range + c));
    __m512 elevation = _mm512_mask_mov_ps(_mm512_loadu_ps(t.elevation + c), small, _mm512_loadu_ps(sights.elevation + c));
    // An unmoved return adds a zero, as correctAt's.
    __m512 azimuthCalib = _mm512_add_ps(base, _mm512_and_ps(smallLanes, _mm512_loadu_ps(sights.turn + c)));
    const __mmask16 close = _mm512_movepi32_mask(_mm512_loadu_si512(sights.close + c));
    int within = quadrant;
    if (__builtin_expect(close != 0, 0)) {
        within = -1;
        alignas(64) float d[16], e[16], ac[16], bs[16];
        _mm512_store_ps(d, distance), _mm512_store_ps(e, elevation), _mm512_store_ps(ac, azimuthCalib);
        _mm512_store_ps(bs, base);
        correctCloseLanes(sights, c, 16, t.azOffset, correction, d, e, ac, bs);
        distance = _mm512_load_ps(d), elevation = _mm512_load_ps(e), azimuthCalib = _mm512_load_ps(ac);
    }
    __m512 sinEl, cosEl;
    entriesSixteenAvx512(angles, wrapSixteenAvx512(elevation), sinEl, cosEl, -1);
    // Kept without a return: the distance as measured, zero.
    distance = _mm512_and_ps(distance, placed);
    azimuthCalib = wrapSixteenAvx512(azimuthCalib);
    __m512 sinAz, cosAz;
    if (computed)
        entriesSixteenAvx512<true>(angles, azimuthCalib, sinAz, cosAz, within);
    else
        entriesSixteenAvx512(angles, azimuthCalib, sinAz, cosAz, within);
    const __m512d dLow = _mm512_cvtps_pd(lowAvx512(distance)), dHigh = _mm512_cvtps_pd(highAvx512(distance));
    const __m512 r = joinAvx512(_mm512_cvtpd_ps(_mm512_mul_pd(dLow, _mm512_cvtps_pd(lowAvx512(cosEl)))),
                                _mm512_cvtpd_ps(_mm512_mul_pd(dHigh, _mm512_cvtps_pd(highAvx512(cosEl)))));
    o.z = joinAvx512(_mm512_cvtpd_ps(_mm512_mul_pd(dLow, _mm512_cvtps_pd(lowAvx512(sinEl)))),
                     _mm512_cvtpd_ps(_mm512_mul_pd(dHigh, _mm512_cvtps_pd(highAvx512(sinEl)))));
    o.x = _mm512_mul_ps(sinAz, r), o.y = _mm512_mul_ps(cosAz, r);
    o.distance = distance, o.elevation = elevation, o.azimuthCalib = azimuthCalib;
}

// The corrected records of channels 0 up to the last sixteen, sixteen at a
// time, their sights already in `sights`: correctSixteenAvx512, then
// storeSixteenAvx512. Returns the first channel left.
ZELTO_TARGET_AVX512 inline unsigned correctedRecordsAvx512(LirvanEvroPointInfo* out, const std::uint8_t* units,
                                                           unsigned lasers, const BlockLanes& t,
                                                           const OpticalCenterCorrection& correction,
                                                           const BlockSightsAvx2& sights, float azimuth,
                                                           std::uint32_t micros, float unitMetres, bool computed)
{
    const int quadrant = smallTurnQuadrant(azimuth, t.spanLow, t.spanHigh);
    const __m512 azimuth16 = _mm512_set1_ps(azimuth);
    const __m512 timestamp16 = _mm512_castsi512_ps(_mm512_set1_epi32(int(micros)));
    unsigned c = 0;
    for (; c + 16 <= lasers; c += 16) {
        SixteenUnits u;
        readSixteenAvx512(u, units, c, _mm512_set1_ps(unitMetres), t.kept);
        const __m512 base = _mm512_add_ps(_mm512_loadu_ps(t.azOffset + c),
                                          _mm512_sub_ps(azimuth16, _mm512_loadu_ps(t.shift + c)));
        CorrectedSixteenAvx512 o;
        correctSixteenAvx512(o, sights, c, u.measured, u.placed, base, t, correction, quadrant, computed);
        storeSixteenAvx512(out + c, u.kept, u.placed, timestamp16, azimuth16, o.azimuthCalib, o.elevation,
                           o.distance, o.x, o.y, o.z, u.intensityChannel);
    }
    return c;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The channels of one block with the optical correction, eight at a time:
// per lane the operations of decodeCorrectedBlock (the sight, then
// decodeCorrectedFour), so the same bits. The sights by `passes`, the
// widest the processor runs; `terms` holds the packet's channels' (its
// takeTerms), `sights` room for the block's. Returns the first channel
// left for decodeCorrectedBlock. kSixteen: the records sixteen channels a
// step (correctedRecordsAvx512) up to the last sixteen; a form of its own,
// so that the eight-lane one keeps its registers.
template <bool kSixteen = false>
ZELTO_TARGET_AVX2 inline unsigned decodeCorrectedBlockAvx2(LirvanEvroPointInfo* out, const std::uint8_t* units,
                                                           unsigned lasers, const BlockLanes& t,
                                                           const OpticalCenterCorrection& correction,
                                                           const optical_sights::SightBeams& beams,
                                                           const optical_sights::ChannelTerms& terms,
                                                           const optical_sights::SightPasses& passes,
                                                           BlockSightsAvx2& sights, float azimuth,
                                                           std::uint32_t micros, float unitMetres, bool computed)
{
    const unsigned n = lasers & ~7u;
    const __m256 azimuth8 = _mm256_set1_ps(azimuth), unit8 = _mm256_set1_ps(unitMetres);
    alignas(32) float measured[kMaxLasers];
    for (unsigned c = 0; c < n; c += 8) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 4 * c));
        _mm256_store_ps(measured + c,
                        _mm256_mul_ps(unit8, _mm256_cvtepi32_ps(_mm256_and_si256(raw, _mm256_set1_epi32(0xFFFF)))));
    }
    passes.see(terms, beams, measured, t.kept, t.elevation,
               {sights.range, sights.elevation, sights.turn, sights.small, sights.close}, n);
    const int quadrant = smallTurnQuadrant(azimuth, t.spanLow, t.spanHigh);
    const __m256 timestamp8 = _mm256_castsi256_ps(_mm256_set1_epi32(int(micros)));
    unsigned c = 0;
    if constexpr (kSixteen)
        c = correctedRecordsAvx512(out, units, lasers, t, correction, sights, azimuth, micros, unitMetres, computed);
    for (; c + 8 <= lasers; c += 8) {
        EightUnits u;
        readEightAvx2(u, units, c, unit8, t.kept);
        const __m256 base =
            _mm256_add_ps(_mm256_loadu_ps(t.azOffset + c), _mm256_sub_ps(azimuth8, _mm256_loadu_ps(t.shift + c)));
        CorrectedEightAvx2 o;
        correctEightAvx2(o, sights, c, u.measured, u.placed, base, t, correction, quadrant, computed);
        storeEightAvx2(out + c, u.kept, u.placed, timestamp8, azimuth8, o.azimuthCalib, o.elevation, o.distance, o.x,
                       o.y, o.z, u.intensityChannel);
    }
    return c;
}

#endif

} // namespace LirvanEvro

// Decodes every (block, channel) slot of a checked datagram into its record
// at records[L * block + channel], kept or not, and calls blockDone(first,
// count) once a block's records are written. Returns the slots written: 0
// for a datagram larger than the channel tables and a ring row.
template <class BlockDone>
unsigned decodePointsEvroInPlace(const LirvanEvroCorrections& corrections, const LirvanEvroFiretimes& firetimes,
                                 LirvanEvroDistanceCorrection& distanceCorrection, LirvanEvroStatus& status,
                                 const std::uint8_t* data, LirvanEvroPointInfo* records, BlockDone&& blockDone)
{
    const LirvanEvro::Header h(data);
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    if (!LirvanEvro::fitsTables(lasers, blocks))
        return 0;
    const std::uint32_t tailAt = h.tailOffset();
    const LirvanEvro::Tail tail(data + tailAt);

    status.up.set(tail.monitorId(0), tail.monitorValue(0));
    status.down.set(tail.monitorId(1), tail.monitorValue(1));
    status.error.set(tail.monitorId(2), tail.monitorValue(2));

    const unsigned echoes = tail.returnMode() > 0x3C ? 3 : 2;
    const unsigned firstReturn = h.firstBlockReturn();
    const float unitMetres = float(h.distanceUnit()) / 1000.0f;
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t echoFilter = status.displayedEcho;
    const bool optical = distanceCorrection.enabled;
    // The firing shifts put every channel of a block on a line of the big
    // table of its own, which the block after leaves behind: the eight-lane
    // forms work the azimuths' entries out from the table's small tables
    // instead. Without the shifts the channels share lines (as the
    // corrected azimuths' small turns mostly do), and table reads measured
    // faster; so they did in the four-lane form, whose sums take twice the
    // operations.
    const bool computed = firetimes.enabled;
    const OpticalLanes::LaserBeams* beams = optical ? &OpticalLanes::LaserBeams::of(corrections) : nullptr;

    const LirvanEvro::ChannelTables& tables = LirvanEvro::channelTables(corrections, firetimes, status.motorSpeed,
                                                                        lasers, optical);
    const float* shift = tables.shift;
    const double* elSin = tables.elSin;
    const double* elCos = tables.elCos;
    const std::int32_t* kept = tables.kept;
    const std::uint32_t blockSize = h.blockSize();
#if defined(ZELTO_EVRO_AVX2)
    const bool avx2 = simd::wide();
    const bool sixteen = LirvanEvro::sixteenLanes();
    const LirvanEvro::BlockLanes lanes{corrections.azimuth.data(), corrections.elevation.data(),
                                       corrections.angles, shift, elSin, elCos, kept,
                                       tables.spanLow, tables.spanHigh};
#endif
    // Two loops, with and without the optical correction: its call inside
    // the common loop would make that loop keep its values in memory.
    const auto decodeBlocks = [&](auto withOptical) ZELTO_ALWAYS_INLINE {
        constexpr bool kOptical = decltype(withOptical)::value;
        // Left uninitialised: each block sets the values it reads.
        OpticalLanes::BlockSights sights;
#if defined(ZELTO_EVRO_AVX2)
        optical_sights::ChannelTerms centre;
        optical_sights::SightPasses passes{};
        optical_sights::SightBeams beamColumns{};
        LirvanEvro::BlockSightsAvx2 wideSights;
        if (kOptical && avx2) {
            const OpticalLanes::LaserBeamColumns& columns = beams->columns();
            beamColumns = {reinterpret_cast<const double*>(columns.sa), reinterpret_cast<const double*>(columns.ca),
                           reinterpret_cast<const double*>(columns.se), reinterpret_cast<const double*>(columns.ce)};
            passes = optical_sights::widestSights();
            passes.takeTerms(centre, distanceCorrection.opticalCenter, beamColumns, lasers & ~7u);
        }
#endif
        for (unsigned b = 0; b < blocks; ++b) {
            const std::uint8_t* block = data + LirvanEvro::kBlocksOffset + b * blockSize;
            const std::uint16_t rawAzimuth = loadLE16(block);
            const float azimuth = rawAzimuth / 100.0f;
            const unsigned echo = firstReturn == 0 ? 0 : ((b + firstReturn - 1) % echoes) + 1;
            const bool echoKept = echoFilter == 0 || echoFilter == echo;
            const unsigned first = lasers * b;
            LirvanEvroPointInfo* out = records + first;
            if (!echoKept) {
                std::fill(out, out + lasers, LirvanEvroPointInfo{});
                blockDone(first, lasers);
                continue;
            }
            if constexpr (kOptical) {
                unsigned wide = 0;
#if defined(ZELTO_EVRO_AVX2)
                if (sixteen)
                    wide = LirvanEvro::decodeCorrectedBlockAvx2<true>(out, block + 2, lasers, lanes,
                                                                      distanceCorrection, beamColumns, centre, passes,
                                                                      wideSights, azimuth, micros, unitMetres,
                                                                      computed);
                else if (avx2)
                    wide = LirvanEvro::decodeCorrectedBlockAvx2(out, block + 2, lasers, lanes, distanceCorrection,
                                                                beamColumns, centre, passes, wideSights, azimuth,
                                                                micros, unitMetres, computed);
#endif
                LirvanEvro::decodeCorrectedBlock(out, block + 2, lasers, corrections, distanceCorrection, *beams,
                                                 sights, azimuth, micros, unitMetres, shift, kept, wide);
                blockDone(first, lasers);
                continue;
            }
            unsigned c = 0;
#if defined(ZELTO_EVRO_AVX2)
            if (sixteen)
                    c = LirvanEvro::decodeBlockAvx512(out, block + 2, lasers, lanes, azimuth, micros, unitMetres,
                                                      computed);
            else if (avx2)
                    c = LirvanEvro::decodeBlockAvx2(out, block + 2, lasers, lanes, azimuth, micros, unitMetres,
                                                    computed);
#endif
#if defined(__SSE2__) && defined(__x86_64__)
            {
                const __m128 az4 = _mm_set1_ps(azimuth), unit4 = _mm_set1_ps(unitMetres);
                const __m128 ts4 = _mm_castsi128_ps(_mm_set1_epi32(int(micros)));
                const int quadrant = angle_lanes::commonQuadrant(double(azimuth) + tables.spanLow,
                                                                 double(azimuth) + tables.spanHigh);
                // One loop for each case: the general fold's registers stay
                // out of the common one.
                if (quadrant >= 0)
                    for (; c + 4 <= lasers; c += 4)
                        LirvanEvro::decodeFour(out, block + 2 + 4 * c, c, corrections, az4, ts4, unit4, shift,
                                               elSin, elCos, kept, quadrant);
                else
                    for (; c + 4 <= lasers; c += 4)
                        LirvanEvro::decodeFour(out, block + 2 + 4 * c, c, corrections, az4, ts4, unit4, shift,
                                               elSin, elCos, kept, -1);
            }
#endif
            for (; c < lasers; ++c) {
                LirvanEvroPointInfo& point = out[c];
                point = LirvanEvroPointInfo{};
                if (!kept[c])
                    continue;
                const std::uint8_t* unit = block + 2 + 4 * c;
                point.channel = std::uint16_t(c + 1);
                point.azimuth = azimuth;
                const float distance = unitMetres * float(loadLE16(unit));
                point.distance = distance;
                point.intensity = unit[2];
                point.timestamp = micros;
                if (distance == 0.0f)
                    continue;
                LirvanEvro::decodeSlot(point, corrections, c, azimuth, distance, shift[c], elSin[c], elCos[c]);
            }
            blockDone(first, lasers);
        }
    };
    if (optical)
        decodeBlocks(std::true_type{});
    else
        decodeBlocks(std::false_type{});
    return lasers * blocks;
}

// Decodes every (block, channel) slot of a checked datagram and hands it to
// sink(index, L * block + channel, point), kept or not, block-major. A
// datagram larger than the channel tables and a ring row is not decoded.
// The records pass through a buffer here; a caller that owns their storage
// takes decodePointsEvroInPlace.
template <class Sink>
void parsePointsEvro(const LirvanEvroCorrections& corrections, const LirvanEvroFiretimes& firetimes,
                     LirvanEvroDistanceCorrection& distanceCorrection, LirvanEvroStatus& status,
                     const std::uint8_t* data, std::uint32_t, std::uint32_t index, Sink&& sink)
{
    // Left uninitialised: the decoder writes every record before the sink
    // sees it.
    alignas(LirvanEvroPointInfo) unsigned char storage[sizeof(LirvanEvroPointInfo) * LirvanEvro::kMaxPointsPerPacket];
    auto* row = reinterpret_cast<LirvanEvroPointInfo*>(storage);
    decodePointsEvroInPlace(corrections, firetimes, distanceCorrection, status, data, row,
                            [&](unsigned first, unsigned count) {
                                for (unsigned s = first; s < first + count; ++s)
                                    sink(int(index), int(s), row[s]);
                            });
}

// ---------------------------------------------------------------------------
// The model as a stack decodes it: packets, calibration, status, points.

struct LirvanEvroCalibration {
    LirvanEvroCorrections corrections;
    LirvanEvroFiretimes firetimes;
    LirvanEvroDistanceCorrection distanceCorrection;
};

struct LirvanEvroModel {
    using Packet = LirvanEvroPacketUnion;
    using Point = LirvanEvroPointInfo;
    using Calibration = LirvanEvroCalibration;
    using Status = LirvanEvroStatus;

    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanEvro::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return LirvanEvro::packetTime(data); }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        return LirvanEvro::checkedTime(data, length, time);
    }
    // What a scan or stream keeps across its datagrams: the time, and the
    // calendar conversion of the previous one.
    struct ScanState {
        Time time{};
        LirvanEvro::CalendarCache calendar;
    };
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, ScanState& state)
    {
        return LirvanEvro::checkedTime(data, length, state.time, state.calendar);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        parseStatusEvro(status, data, length);
    }
    // Point slots of an accepted datagram.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        const LirvanEvro::Header h(data);
        return unsigned(h.LaserNum()) * h.BlockNum();
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        parsePointsEvro(c.corrections, c.firetimes, c.distanceCorrection, status, data, length, row,
                        std::forward<Sink>(sink));
    }
    // The same into the row's own records: the parser core then works on
    // each block's records where they lie.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                                  std::uint32_t, Point* records, BlockDone&& blockDone)
    {
        return decodePointsEvroInPlace(c.corrections, c.firetimes, c.distanceCorrection, status, data, records,
                                       std::forward<BlockDone>(blockDone));
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
