#pragma once
// LirvanLunt: the mirror head whose packets (version 4.7) name the mirror
// side they were measured on, so every change of side is a frame and no
// field windows are needed. The layout and its check, the records, the
// binary corrections of versions 1 to 3 (one azimuth table, or one per
// mirror side, and the elevation section table), the firing times of the
// two sides and the decoder. All fields are little-endian unless named
// big-endian.
#include <zelto/angle_table.h>
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/impl/lane_records.h>
#include <zelto/lirvan_evro.h>
#include <zelto/lirvan_fenn.h>
#include <zelto/mirror_member.h>
#include <zelto/mirror_scan.h>
#include <zelto/packet_record.h>
#include <zelto/simd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The block pass's lane forms, where the build can have them.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#include <zelto/impl/lanes.h>
#define ZELTO_LUNT_LANES 1
#else
#define ZELTO_LUNT_LANES 0
#endif

namespace zelto {

namespace LirvanLunt {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kBlocksOffset = 12;
constexpr std::uint32_t kTailSize = 32;
// The largest datagram the packet record holds; a longer one is refused,
// never cut.
constexpr std::uint32_t kMaxDatagram = 1500;
// The corrections' and firing times' per-channel tables; units past them
// have no calibration and are delivered as empty points.
constexpr unsigned kMaxChannels = 128;
// The width of a row of the point rings.
constexpr unsigned kMaxPointsPerPacket = 512;
constexpr std::int64_t kTurn = MAX_AZI_LEN; // 9,216,000 units of 1/25,600 degree
constexpr std::int64_t kDegree = 25600;
constexpr std::uint8_t kMinor47 = 7;
// The longer accepted form carries eight more bytes.
constexpr std::uint32_t kLongerForm = 8;
// The signed side value the records carry; only its sign is read.
constexpr double kSideValue = 1.3077e-6;

// The six header bytes and the length rule are the mirror line's 4.3 ones.
using HeaderV3 = LirvanFenn::HeaderV3;

// The 32-byte tail: the line's own, with the mirror side in byte 10.
struct TailV3 : LirvanFenn::TailV3 {
    using LirvanFenn::TailV3::TailV3;
    int side() const { return p[10] & 0x01; }
};

enum Accepted : int { kData = 0, kBadDelimiter = 1, kRejected = 2 };

// Version 4.7 exactly, a length of packetSize or packetSize + 8, and what
// the readers hold: the packet record (1,500 bytes) and a ring row (512
// points). Channels above the tables are accepted and left undrawn.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr || length < 2 || data[0] != 0xEE || data[1] != 0xFF)
        return kBadDelimiter;
    if (length < kBlocksOffset || length > kMaxDatagram || data[2] != 4 || data[3] != kMinor47)
        return kRejected;
    const unsigned lasers = data[kHeaderOffset], blocks = data[kHeaderOffset + 1];
    if (lasers * blocks > kMaxPointsPerPacket)
        return kRejected;
    const std::uint32_t size = std::uint32_t(HeaderV3(data).packetSize());
    if (length != size && length != size + kLongerForm)
        return kRejected;
    return kData;
}

inline TailV3 tailOf(const std::uint8_t* data)
{
    return TailV3(data + HeaderV3(data).tailOffset());
}

inline Time packetTime(const std::uint8_t* data)
{
    return tailOf(data).parseTime();
}

inline bool sequenceNumber(const std::uint8_t* data, std::uint32_t& out)
{
    const HeaderV3 h(data);
    if (!h.hasSeqNum())
        return false;
    out = loadLE32(data + h.sequenceOffset());
    return true;
}

// The mirror side of an accepted packet (0 or 1) and its signed value.
inline int side(const std::uint8_t* data)
{
    return tailOf(data).side();
}
constexpr double sideValue(int side)
{
    return side ? kSideValue : -kSideValue;
}

inline unsigned blockReturn(unsigned firstReturn, unsigned returns, unsigned b)
{
    return LirvanFenn::blockReturn(firstReturn, returns, b);
}

} // namespace LirvanLunt

// ---------------------------------------------------------------------------
// Records

// A datagram with the field its clip gave it and its signed mirror side.
struct LirvanLuntPacketUnion : FieldedPacketRecord<LirvanLunt::kMaxDatagram> {
    double side;

    LirvanLuntPacketUnion() = default;
    LirvanLuntPacketUnion(const std::uint8_t* bytes, std::uint32_t len)
    {
        assign(Time{}, 0, bytes, len);
        field = -1;
    }
    LirvanLuntPacketUnion(Time t, int f, const std::uint8_t* bytes, std::uint32_t len, double s)
        : FieldedPacketRecord(t, f, bytes, len), side(s)
    {
    }
    // The hand-over in place: the side follows from the datagram.
    void assign(Time t, std::int32_t i, const std::uint8_t* bytes, std::uint32_t len)
    {
        FieldedPacketRecord::assign(t, i, bytes, len);
        side = -LirvanLunt::kSideValue;
        if (this->length >= LirvanLunt::kBlocksOffset) {
            const std::uint32_t tail = LirvanLunt::HeaderV3(this->data).tailOffset();
            if (tail + 11 <= this->length)
                side = LirvanLunt::sideValue(this->data[tail + 10] & 1);
        }
    }
};

// The colour-mode titles of the LirvanLunt render buffer, by number.
inline const char* const LUNT_COLOR_MODE_TITLES[] = {
    "channel",     "timestamp",    "azimuth",     "azimuthCalib",    "elevation", "intensity",
    "confidence",  "confidence0",  "confidence1", "confidence01",    "confidence2", "confidence34567",
    "distance",    "x",            "y",           "z",               "field"};
constexpr int kLuntColorModeCount = int(sizeof(LUNT_COLOR_MODE_TITLES) / sizeof(LUNT_COLOR_MODE_TITLES[0]));

// The mirror line's point, with this model's colours.
struct LirvanLuntPointInfo : LirvanFennPointInfo {
    std::uint8_t filterMark = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode, int fieldCount = 3) const
    {
        switch (mode) {
        case 6: return confidence / 256.0f;
        case 7: return float(confidence & 1);
        case 8: return float(confidence & 2);
        case 9: return float(confidence & 3);
        case 10: return float(confidence & 4);
        case 11: return float((confidence >> 3) & 31) / 32.0f;
        case 12: return distance / 300.0f;
        case 13: return (300.0f + x) / 600.0f;
        case 14: return (300.0f + y) / 600.0f;
        case 15: return (300.0f + z) / 600.0f;
        case 16: return fieldCount > 0 ? float(field) / float(fieldCount) : 0.0f;
        default: return mode >= 0 && mode <= 5 ? LirvanFennPointInfo::GetColor(mode) : intensity / 256.0f;
        }
    }
};

template <>
struct ring_lazy_rows<LirvanLuntPointInfo> : std::true_type {};

struct LirvanLuntStatus : LirvanGeneralStatus {
    using MonitorTable = LirvanEvroStatus::MonitorTable;
    // Entries are written whole (value and flag together) by concurrent
    // decode tasks; the last writer wins.
    MonitorTable upBoardValues;
    MonitorTable downBoardValues;
    MonitorTable errorValues;
    float motorSpeedRpm = 0.0f;
    std::uint8_t currentMode = 0;
    // The mirror side decoded: 1 only negative side values, 2 only positive
    // ones, any other both.
    std::uint8_t frameModel = 0;
};

// ---------------------------------------------------------------------------
// Calibration

struct LirvanLuntCorrectionsHeader {
    // Delimiter, major, minor (the active version), two kept bytes, the
    // channel count and the table units per degree (LE16).
    std::uint8_t bytes[9] = {0xEE, 0xFF, 1, 1, 0, 0, 128, 0x00, 0x02};

    std::uint8_t major() const { return bytes[2]; }
    std::uint8_t minor() const { return bytes[3]; }
    std::uint8_t channelNum() const { return bytes[6]; }
    std::uint16_t resolution() const { return loadLE16(bytes + 7); }
};

struct LirvanLuntCorrections {
    static constexpr int kChannels = int(LirvanLunt::kMaxChannels);
    static constexpr int kSections = 70;
    static constexpr int kFrames = 8;
    static constexpr int kSignatureSize = 32;

    LirvanLuntCorrectionsHeader header;
    std::array<std::uint16_t, kFrames> start_frame{};
    std::array<std::uint16_t, kFrames> end_frame{};
    std::array<std::int16_t, kChannels> azimuth{};
    std::array<std::int16_t, kChannels> azimuth_even{};
    std::array<std::int16_t, kChannels> azimuth_odd{};
    std::array<std::int16_t, kChannels> elevation{};
    // Elevation per 2-degree section of the scan, entry n at 20 + 2n degrees.
    std::array<std::int16_t, kSections> azimuth_section{};
    std::array<std::uint8_t, kSignatureSize> signature{};
    // The one process-wide table: entry k holds sin and cos of k / 25,600
    // degrees.
    const AngleTable* angles = &AngleTable::instance();

    // Working defaults: version 1, 128 channels 0.2 degrees apart centred
    // on the horizon, no azimuth offsets.
    LirvanLuntCorrections();

    std::uint8_t minor() const { return header.minor(); }
    unsigned channelNum() const { return header.channelNum(); }
    std::uint16_t resolution() const { return header.resolution(); }
    int getFrameSplitAzimuth() const
    {
        const unsigned m = minor();
        return m == 3 || m == 4 ? int(start_frame[0]) * 256 : 0;
    }
    // A channel's offsets in degrees as the channel table shows them (the
    // side-0 table for versions 2 and 3).
    float azimuthDegrees(int channel) const;
    float elevationDegrees(int channel) const;
};

struct LirvanLuntFiretimes {
    static constexpr int kChannels = int(LirvanLunt::kMaxChannels);
    // Microseconds, channel i at entry i - 1: `even` for the packets of the
    // negative side value, `odd` (with the opposite sign) for the others.
    std::array<float, kChannels> firetime_even{};
    std::array<float, kChannels> firetime_odd{};
    bool firetime_correction = false;
};

namespace LirvanLunt {

constexpr std::size_t kCorrectionsHeaderSize = 9;
constexpr std::size_t kSectionBytes = 2 * LirvanLuntCorrections::kSections;

// The file size of corrections of a version with n channels; 0 for a
// version without a layout. With 128 channels: 553, 809 and 949 bytes.
constexpr std::size_t correctionsSize(unsigned minor, std::size_t n)
{
    switch (minor) {
    case 1: return kCorrectionsHeaderSize + 4 * n + LirvanLuntCorrections::kSignatureSize;
    case 2: return kCorrectionsHeaderSize + 6 * n + LirvanLuntCorrections::kSignatureSize;
    case 3: return kCorrectionsHeaderSize + 6 * n + kSectionBytes + LirvanLuntCorrections::kSignatureSize;
    default: return 0;
    }
}
constexpr std::size_t kMaxCorrectionsSize = correctionsSize(3, kMaxChannels);

// Reads corrections of version 1, 2 or 3 into `out`, which starts as a copy
// of `current`: only the header, the version's tables (their first n
// entries) and the signature change. The whole layout is validated first:
// the delimiter, a known version, 1 to 128 channels, a resolution other
// than 0, exactly the size the header announces and every angle within
// +-360 degrees; `why` tells a refusal's reason.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanLuntCorrections& current,
                      LirvanLuntCorrections& out, std::string* why = nullptr);

// The record in the layout of its version; false (nothing appended) for
// another.
bool writeCorrections(const LirvanLuntCorrections& corrections, std::vector<std::uint8_t>& out);

// The four frame windows of version 3 (start, end pairs) as the panel
// edits them; none for the other versions.
std::vector<long long> frameSpanWindows(const LirvanLuntCorrections& corrections);
// Takes edited windows back (the first eight entries); false, changing
// nothing, for a version without them, a shorter list or a value outside
// 16 bits.
bool setFrameSpanWindows(LirvanLuntCorrections& corrections, const std::vector<long long>& list);

// The binary firing-time file: 553 bytes, delimiter, version 1, the channel
// count n (1 to 128) and two tables of 128 u16 at offsets 9 and 265, whose
// first n values are the two sides' firing times. `even` and `odd` are
// written only on success (channels past n become 0).
constexpr std::size_t kFiretimesFileSize = 553;
bool parseFiretimes(const std::uint8_t* data, std::size_t size, std::array<float, kMaxChannels>& even,
                    std::array<float, kMaxChannels>& odd, std::string* why = nullptr);

// ---------------------------------------------------------------------------
// Decoder

// The section correction (ticks) of a calibrated azimuth A of version 3,
// from 22 degrees on; sections past the table hold its last entry.
inline float sectionCorrection(const LirvanLuntCorrections& corr, std::int64_t A, std::int64_t resolution)
{
    constexpr int kLast = LirvanLuntCorrections::kSections - 1;
    const float q = float(A) / 25600.0f / 2.0f;
    const float nf = std::floor(q) - 10.0f;
    const auto& s = corr.azimuth_section;
    if (nf >= float(kLast))
        return 25600.0f * float(s[kLast]) / float(resolution);
    const int n = int(nf);
    const float t = (float(A) - float(n) * 51200.0f - 512000.0f) / 25600.0f / 2.0f;
    return 25600.0f * ((1.0f - t) * float(s[std::size_t(n)]) + t * float(s[std::size_t(n) + 1])) / float(resolution);
}

// What a packet's channels share: the offsets in ticks (integer division,
// truncated), the firing-time shift in ticks (single precision, as the sum
// that uses it), once a packet rather than once a point. Padded with zeros
// to whole lanes.
struct PacketTerms {
    alignas(32) std::int32_t elevationTicks[kMaxChannels];
    alignas(32) std::int32_t azimuthTicks[kMaxChannels];
    alignas(32) float shiftTicks[kMaxChannels];
    alignas(32) float elevationDegrees[kMaxChannels];
    float sections[LirvanLuntCorrections::kSections];
    // sectionCorrection past the table, and the resolution as it divides.
    float lastSection, resolution, unitMm;
    std::uint32_t micros;
    unsigned calibrated;
    bool sectioned, shifted;
    // The extremes of the channels' offsets and shifts in ticks, and how far
    // a section correction can move an elevation.
    std::int64_t azimuthLow, azimuthHigh, elevationLow, elevationHigh;
};

using BlockPoints = LaneRecords<LirvanLuntPointInfo, kMaxChannels>;
// A packet's row the decoder writes straight into (the parser's form).
using RecordsOf = RecordRowOf<LirvanLuntPointInfo>;
// The lanes' fourth word leaves the mark behind the selection clear.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(laneRecordWords<LirvanLuntPointInfo>() && offsetof(LirvanLuntPointInfo, filterMark) == 45,
              "the lanes' record words");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

} // namespace LirvanLunt

#if ZELTO_LUNT_LANES
namespace LirvanLunt::lanes {

#define ZELTO_LANES_MODEL <zelto/impl/lirvan_lunt_lanes.h>
#include <zelto/impl/lanes_instances.h>

using BlockPass = void (*)(const PacketTerms&, const AngleTable&, std::int32_t, float, const BlockPoints&,
                           LirvanLuntPointInfo*);
inline BlockPass blockPass()
{
#if ZELTO_HAS_WIDE_LANES
    if (simd::wide())
        return &avx2::blockPass;
#endif
    return &sse2::blockPass;
}

} // namespace LirvanLunt::lanes
#endif

namespace LirvanLunt {

// A table value in ticks, v × 25,600 / res truncated as the integer
// division is, by one double division: a quotient that is not whole lies at
// least 1/res (res below 65,536) from every integer, far beyond the
// division's rounding at these magnitudes (below 2^30).
inline std::int32_t ticksOf(std::int16_t v, double res)
{
    return std::int32_t(double(v) * double(kDegree) / res);
}

// A packet's terms but its distance unit and time, from the corrections,
// the firing times, its side, channel count and motor speed.
inline void fillTerms(const LirvanLuntCorrections& corr, const LirvanLuntFiretimes& firetimes, bool negative,
                      unsigned lasers, std::int16_t speed, PacketTerms& t)
{
    const unsigned version = corr.minor();
    // The import refuses 0; a record never divides by it.
    const std::int64_t res = corr.resolution() ? corr.resolution() : 1;
    const double w = firetimes.firetime_correction
                         ? double(std::uint16_t(std::abs(int(speed)))) * 1e-9 / 8.0
                         : 0.0;
    const auto& offsets = version == 1 ? corr.azimuth : negative ? corr.azimuth_even : corr.azimuth_odd;
    const bool offset = version >= 1;
    const double resolution = double(res);
    t.calibrated = lasers < kMaxChannels ? lasers : kMaxChannels;
    t.sectioned = version == 3;
    t.shifted = w != 0.0;
    std::int64_t elevationLow = 0, elevationHigh = 0, azimuthLow = 0, azimuthHigh = 0;
    for (unsigned k = 0; k < kMaxChannels; ++k) {
        if (k >= t.calibrated) {
            t.elevationTicks[k] = t.azimuthTicks[k] = 0;
            t.shiftTicks[k] = t.elevationDegrees[k] = 0.0f;
            continue;
        }
        t.elevationTicks[k] = ticksOf(corr.elevation[k], resolution);
        t.elevationDegrees[k] = float(t.elevationTicks[k]) / 25600.0f;
        t.azimuthTicks[k] = offset ? ticksOf(offsets[k], resolution) : 0;
        t.shiftTicks[k] = 0.0f;
        if (t.shifted) {
            const double f = negative ? double(firetimes.firetime_even[k]) : -double(firetimes.firetime_odd[k]);
            t.shiftTicks[k] = 25600.0f * float(f * w);
        }
        // A shift moves the azimuth by its whole ticks and one more at most.
        const float shift = t.shiftTicks[k];
        const std::int64_t turned = std::isfinite(shift) && std::abs(shift) < 1e9f ? std::int64_t(shift) : kTurn;
        azimuthLow = std::min(azimuthLow, std::int64_t(t.azimuthTicks[k]) - std::abs(turned) - 1);
        azimuthHigh = std::max(azimuthHigh, std::int64_t(t.azimuthTicks[k]) + std::abs(turned) + 1);
        elevationLow = std::min<std::int64_t>(elevationLow, t.elevationTicks[k]);
        elevationHigh = std::max<std::int64_t>(elevationHigh, t.elevationTicks[k]);
    }
    constexpr int kLast = LirvanLuntCorrections::kSections - 1;
    int sectionMost = 0;
    for (int n = 0; n <= kLast; ++n) {
        t.sections[n] = float(corr.azimuth_section[std::size_t(n)]);
        sectionMost = std::max(sectionMost, std::abs(int(corr.azimuth_section[std::size_t(n)])));
    }
    t.resolution = float(res);
    t.lastSection = 25600.0f * float(corr.azimuth_section[kLast]) / float(res);
    if (t.sectioned) {
        // An interpolation between two sections stays within the larger,
        // give or take a rounding.
        const std::int64_t moved = std::int64_t(25600 * sectionMost / res) + 2;
        elevationLow -= moved;
        elevationHigh += moved;
    }
    // Lanes wrap an angle by one turn at most.
    t.azimuthLow = azimuthLow, t.azimuthHigh = azimuthHigh;
    t.elevationLow = elevationLow, t.elevationHigh = elevationHigh;
}

// The terms a thread made last for each side, with what they were made of:
// the corrections change rarely and the motor speed little, so most packets
// find theirs here. One per thread, as the parser's tasks decode at once.
struct TermsCache {
    struct Entry {
        bool filled = false;
        std::uint8_t header[sizeof(LirvanLuntCorrectionsHeader::bytes)];
        unsigned calibrated;
        bool correction;
        std::int16_t speed;
        std::array<std::int16_t, kMaxChannels> elevation, offsets;
        std::array<std::int16_t, LirvanLuntCorrections::kSections> sections;
        std::array<float, kMaxChannels> firetime;
        PacketTerms terms;
    };
    Entry sides[2];
};

// A packet's terms (fillTerms), made again only where anything they are made
// of differs from the last packet of its side on this thread. The distance
// unit and time are the caller's to set.
inline PacketTerms& cachedTerms(const LirvanLuntCorrections& corr, const LirvanLuntFiretimes& firetimes,
                                bool negative, unsigned lasers, std::int16_t speed)
{
    static thread_local TermsCache cache;
    TermsCache::Entry& e = cache.sides[negative ? 1 : 0];
    const auto& offsets = corr.minor() == 1 ? corr.azimuth : negative ? corr.azimuth_even : corr.azimuth_odd;
    const auto& firetime = negative ? firetimes.firetime_even : firetimes.firetime_odd;
    const unsigned calibrated = lasers < kMaxChannels ? lasers : kMaxChannels;
    const bool correction = firetimes.firetime_correction;
    // Bytes, not values: a firing time's -0 and NaN are what they are.
    const bool same = e.filled && e.calibrated == calibrated && e.correction == correction &&
                      (!correction || e.speed == speed) &&
                      std::memcmp(e.header, corr.header.bytes, sizeof e.header) == 0 &&
                      std::memcmp(e.elevation.data(), corr.elevation.data(), sizeof e.elevation) == 0 &&
                      std::memcmp(e.offsets.data(), offsets.data(), sizeof e.offsets) == 0 &&
                      std::memcmp(e.sections.data(), corr.azimuth_section.data(), sizeof e.sections) == 0 &&
                      std::memcmp(e.firetime.data(), firetime.data(), sizeof e.firetime) == 0;
    if (!same) {
        fillTerms(corr, firetimes, negative, lasers, speed, e.terms);
        std::memcpy(e.header, corr.header.bytes, sizeof e.header);
        e.calibrated = calibrated;
        e.correction = correction;
        e.speed = speed;
        e.elevation = corr.elevation;
        e.offsets = offsets;
        e.sections = corr.azimuth_section;
        e.firetime = firetime;
        e.filled = true;
    }
    return e.terms;
}

// Whether the frame model leaves out the packet's side.
inline bool sideLeftOut(const LirvanLuntStatus& status, double side)
{
    return (status.frameModel == 2 && side < 0) || (status.frameModel == 1 && side > 0);
}

// Every (block, unit) slot of a packet goes to sink(row, L * block + unit,
// point), kept or not, unless the frame model leaves out the packet's side
// (then nothing is delivered and no monitor value stored).
template <class Sink>
void decodePoints(const LirvanLuntCorrections& corr, const LirvanLuntFiretimes& firetimes, LirvanLuntStatus& status,
                  const std::uint8_t* data, double side, std::uint32_t index, Sink&& sink)
{
    const bool negative = side < 0;
    if (sideLeftOut(status, side))
        return;
    const HeaderV3 h(data);
    const TailV3 tail(data + h.tailOffset());
    status.upBoardValues.set(tail.upIndex(), tail.upValue());
    status.downBoardValues.set(tail.downIndex(), tail.downValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const std::uint32_t blockSize = h.blockSize();
    const bool confidence = h.hasConfidence();
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t selected = status.displayedEcho;
    // The import refuses 0; a record never divides by it.
    const std::int64_t res = corr.resolution() ? corr.resolution() : 1;
    const AngleTable& angles = *corr.angles;
    PacketTerms& t = cachedTerms(corr, firetimes, negative, lasers, tail.motorSpeed());
    t.unitMm = float(h.distanceUnit());
    t.micros = micros;
    const bool elevationsNear = t.elevationLow >= -kTurn && t.elevationHigh < 2 * kTurn;
    const std::int64_t azimuthLow = t.azimuthLow, azimuthHigh = t.azimuthHigh;
#if ZELTO_LUNT_LANES
    const lanes::BlockPass pass = lanes::blockPass();
    BlockPoints lane;
#endif

    int counter = 0;
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * blockSize;
        const unsigned ret = blockReturn(h.firstBlockReturn(), h.returnCount(), b);
        const bool kept = selected == 0 || ret == selected;
        // Conversions truncate toward zero.
        const std::int64_t a = std::int64_t(double(block[2]) + double(loadLE16(block)) / double(res) * 25600.0);
        const float azimuth = float(a) / 25600.0f;
        if (!kept) {
            for (unsigned k = 0; k < lasers; ++k, ++counter)
                sink(int(index), counter, LirvanLuntPointInfo{});
            continue;
        }
        // The record's fields that are not angles.
        const auto filled = [&](LirvanLuntPointInfo& p, unsigned k, const std::uint8_t* u) {
            p.channel = std::uint16_t(k + 1);
            p.azimuth = azimuth;
            p.field = 0;
            p.timestamp = micros;
            p.intensity = u[2];
            if (confidence)
                p.confidence = u[3];
            p.elevation = t.elevationDegrees[k];
        };
#if ZELTO_LUNT_LANES
        if (elevationsNear && a + azimuthLow >= -kTurn && a + azimuthHigh < 2 * kTurn) {
            for (unsigned k = 0; k < t.calibrated; ++k) {
                const std::uint8_t* u = block + 3 + unit * k;
                lane.units[k] = loadLE16(u);
                lane.shown[k] = std::int32_t(u[2] | (confidence ? std::uint32_t(u[3]) << 16 : 0u));
            }
            for (unsigned k = t.calibrated; k < kMaxChannels; ++k)
                lane.units[k] = lane.shown[k] = 0;
            LirvanLuntPointInfo* const to = laneRecordsIn(sink, unsigned(counter), t.calibrated, lane.records());
            pass(t, angles, std::int32_t(a), azimuth, lane, to);
            if (to == lane.records())
                for (unsigned k = 0; k < t.calibrated; ++k)
                    sink(int(index), counter + int(k), lane.records()[k]);
            counter += int(t.calibrated);
            for (unsigned k = t.calibrated; k < lasers; ++k, ++counter)
                sink(int(index), counter, LirvanLuntPointInfo{});
            continue;
        }
#endif
        for (unsigned k = 0; k < lasers; ++k, ++counter) {
            LirvanLuntPointInfo p;
            if (k >= t.calibrated) {
                sink(int(index), counter, p);
                continue;
            }
            const std::uint8_t* u = block + 3 + unit * k;
            filled(p, k, u);
            std::int64_t e = t.elevationTicks[k];
            std::int64_t A = a + t.azimuthTicks[k];
            if (t.sectioned && A > 563199)
                e = std::int64_t(float(e) + sectionCorrection(corr, A, res));
            p.elevationCalib = float(e) / 25600.0f;
            if (t.shifted)
                A = std::int64_t(t.shiftTicks[k] + float(A));
            // Floored: any calibrated value lands within the turn.
            A = MirrorField::wrapNear(A, kTurn);
            p.azimuthCalib = float(A) / 25600.0f;
            const std::uint16_t distance = loadLE16(u);
            if (distance != 0) {
                p.distance = t.unitMm * float(distance) / 1000.0f;
                const std::size_t el = std::size_t(MirrorField::wrapNear(e, kTurn));
                const SinCos se = angles.at(int(el)), sa = angles.at(int(A));
                p.z = se.sin * p.distance;
                const float horizontal = se.cos * p.distance;
                p.x = sa.sin * horizontal;
                p.y = sa.cos * horizontal;
            }
            sink(int(index), counter, p);
        }
    }
}

// The status a batch takes from its newest packet.
inline void readStatus(LirvanLuntStatus& status, const std::uint8_t* data)
{
    const HeaderV3 h(data);
    const TailV3 tail(data + h.tailOffset());
    status.returnsPerBlock = h.returnCount();
    status.returnMode = tail.returnMode();
    // The sensor counts in eighths; the quotient is truncated.
    status.motorSpeedRpm = float(int(tail.motorSpeed()) / 8);
    status.motorSpeed = std::uint16_t(std::abs(int(status.motorSpeedRpm)));
}

} // namespace LirvanLunt

template <class Sink>
void parsePointsLirvanLuntV7(const LirvanLuntCorrections& corrections, const LirvanLuntFiretimes& firetimes,
                             LirvanLuntStatus& status, const LirvanLuntPacketUnion& packet, Sink&& sink)
{
    LirvanLunt::decodePoints(corrections, firetimes, status, packet.data, packet.side, std::uint32_t(packet.index),
                             std::forward<Sink>(sink));
}

// ---------------------------------------------------------------------------
// Detection: what the file scan and the live stream do with each datagram

namespace LirvanLunt {

// What the frame detectors read of the corrections: the split azimuth
// only, as no window decides a frame.
inline MirrorField::Geometry geometry(const LirvanLuntCorrections& corrections)
{
    MirrorField::Geometry g;
    g.split = corrections.getFrameSplitAzimuth();
    return g;
}

struct SequenceChecks {
    MirrorField::SequenceCheck v7;
    MirrorField::SequenceCheck& of(const std::uint8_t*) { return v7; }
};

// One capture scan's or one live stream's frame rule: a frame per run of
// packets from one mirror side.
template <class FrameCounter>
struct Detection : MirrorField::PacketDetection<FrameCounter, SequenceChecks, &check, &packetTime, &sequenceNumber> {
    using Base = MirrorField::PacketDetection<FrameCounter, SequenceChecks, &check, &packetTime, &sequenceNumber>;
    using Base::Base;
    using typename Base::Result;
    static_assert(Base::kData == LirvanLunt::kData, "the line's acceptance code");

    int feed(const std::uint8_t* data, std::uint32_t length, const MirrorField::Geometry&, SequenceChecks& sequences,
             Result& out)
    {
        const int accepted = this->begin(data, length, sequences, out);
        return accepted != kData ? accepted : Base::filed(this->detector.bySide(side(data)), out);
    }
};

} // namespace LirvanLunt

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

using LirvanLuntCalibration = MirrorField::Calibration<LirvanLuntCorrections, LirvanLuntFiretimes>;

struct LirvanLuntModel
    : MirrorField::PacketModel<LirvanLuntModel, LirvanLuntPacketUnion, LirvanLuntPointInfo, LirvanLuntCalibration,
                               LirvanLuntStatus, &LirvanLunt::check, &LirvanLunt::packetTime, &LirvanLunt::readStatus> {
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        return unsigned(data[LirvanLunt::kHeaderOffset]) * data[LirvanLunt::kHeaderOffset + 1];
    }
    // The field a clip gave is the frame's; every point is field 0.
    template <class Sink>
    static void decodePacket(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                             std::uint32_t row, Sink&& sink)
    {
        LirvanLunt::decodePoints(c.corrections, c.firetimes, status, data,
                                 LirvanLunt::sideValue(LirvanLunt::side(data)), row, std::forward<Sink>(sink));
    }
    // decodePacket's records straight into the packet's row, drawn once they
    // are all written: its slot count n, nothing written past it; 0 where
    // the frame model leaves the side out.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& done)
    {
        const double side = LirvanLunt::sideValue(LirvanLunt::side(data));
        if (LirvanLunt::sideLeftOut(status, side))
            return 0;
        const unsigned n = pointsIn(data, length);
        LirvanLunt::decodePoints(c.corrections, c.firetimes, status, data, side, row, LirvanLunt::RecordsOf{records, n});
        done(0u, n);
        return n;
    }
};

} // namespace zelto
