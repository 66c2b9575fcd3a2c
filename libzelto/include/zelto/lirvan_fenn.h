#pragma once
// LirvanFenn protocol 4: version 4.1 (0.01 degree azimuths, the general
// tail) and version 4.3 (1/25,600 degree azimuths, optional parts switched by
// the flags), the 99-byte fault messages, the views, the acceptance check,
// the packet times, the records, the binary corrections and the three
// decoders. All fields are little-endian unless named big-endian.
#include <zelto/angle_table.h>
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/impl/lane_records.h>
#include <zelto/impl/ring2D_ex>
#include <zelto/lirvan_evro.h>
#include <zelto/mirror_scan.h>
#include <zelto/packet_record.h>
#include <zelto/simd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The block passes' lane forms, where the build can have them.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#include <zelto/impl/lanes.h>
#define ZELTO_FENN_LANES 1
#else
#define ZELTO_FENN_LANES 0
#endif

namespace zelto {

namespace LirvanFenn {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kBlocksOffset = 12;
// The largest datagram the packet record holds; a longer one is refused,
// never cut.
constexpr std::uint32_t kMaxDatagram = 1500;
constexpr unsigned kMaxLasers = 128;
// The width of a row of the point rings.
constexpr unsigned kMaxPointsPerPacket = 512;
constexpr std::uint32_t kFaultMessageSize = 99;

// A turn in the units of each version.
constexpr std::int64_t kTurn41 = 36000;
constexpr std::int64_t kTurn43 = MAX_AZI_LEN; // 9,216,000
// The largest step between two packets' relative azimuths that still tells
// the direction of the mirror motor (just under one degree).
constexpr std::int64_t kDirectionStep = 25599;

enum Minor : std::uint8_t { kMinor41 = 1, kMinor43 = 3 };

// Version 4.1 reads the LirvanEvro layout (only flags bit 0): blocks of a
// 0.01 degree azimuth and 4-byte units, the general tail, the sequence number
// behind it.
using Header = LirvanEvro::Header;

constexpr std::uint32_t kTailSizeV3 = 32;
constexpr std::uint32_t kFunctionSafetySize = 17;
constexpr std::uint32_t kImuSize = 22;
constexpr std::uint32_t kSeqNumSize = 4;
constexpr std::uint32_t kSignatureSize = 32;

// The same six bytes as version 4.3 reads them.
struct HeaderV3 : LirvanGeneral::FlagsHeader {
    using FlagsHeader::FlagsHeader;
    std::uint32_t blockSize() const { return unitSize() * LaserNum() + 3u; }
    // Four unread bytes lie between the blocks and the tail.
    std::uint32_t tailOffset() const { return kBlocksOffset + BlockNum() * blockSize() + 4; }
    // The sequence number always follows the tail, whatever else is present.
    std::uint32_t sequenceOffset() const { return tailOffset() + kTailSizeV3; }
    int packetSize() const
    {
        return int(blockSize() * BlockNum()) + 52 + (hasFunctionSafety() ? int(kFunctionSafetySize) : 0) +
               (hasImu() ? int(kImuSize) : 0) + (hasSeqNum() ? int(kSeqNumSize) : 0) +
               (hasSignature() ? int(kSignatureSize) : 0);
    }
};

// A view over the 32-byte tail of version 4.3; the datagram must hold it.
struct TailV3 {
    const std::uint8_t* p;
    explicit TailV3(const std::uint8_t* tail) : p(tail) {}
    std::uint16_t upValue() const { return loadLE16(p); }
    std::uint8_t upIndex() const { return p[2]; }
    std::uint16_t downValue() const { return loadLE16(p + 3); }
    std::uint8_t downIndex() const { return p[5]; }
    // 0.1 rpm.
    std::int16_t motorSpeed() const { return loadLE16s(p + 18); }
    std::uint32_t microseconds() const { return loadLE32(p + 20); }
    std::uint8_t returnMode() const { return p[24]; }

    // Year byte 0: bytes 28..31 hold big-endian seconds since the epoch.
    // Otherwise a UTC calendar date, with the years before 1970 given as one
    // millisecond before the epoch.
    Time parseTime() const
    {
        if (p[26] == 0)
            return toTime(double(loadBE32(p + 28)) + double(microseconds()) / 1000000.0);
        return LirvanEvro::calendarTime(p + 26, microseconds());
    }
};

// The layout of the version a datagram claims; the check must have seen its
// first 12 bytes.
inline std::uint32_t tailOffset(const std::uint8_t* data)
{
    return data[3] == kMinor41 ? Header(data).tailOffset() : HeaderV3(data).tailOffset();
}
inline std::uint32_t sequenceOffset(const std::uint8_t* data)
{
    return data[3] == kMinor41 ? Header(data).tailOffset() + LirvanGeneral::Tail::kSize
                               : HeaderV3(data).sequenceOffset();
}
inline std::uint32_t blockSize(const std::uint8_t* data)
{
    return data[3] == kMinor41 ? Header(data).blockSize() : HeaderV3(data).blockSize();
}

inline bool isFaultMessage(const std::uint8_t* data, std::uint32_t length)
{
    return length == kFaultMessageSize && data[0] == 0xCD && data[1] == 0xDC;
}

// What a datagram is, by the acceptance rule: a data packet, a fault
// message, or refused.
enum Accepted : int { kData = 0, kBadDelimiter = 1, kRejected = 2, kFaultMessage = 3 };

// Besides the protocol's own rules (version 4.1 or 4.3, exactly the length
// its header announces) a data packet must fit what reads it: at most 1,500
// bytes, 128 lasers, 512 points (a ring row), and every block's azimuth
// within one turn, so no table is indexed past its end.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (length < 2)
        return kBadDelimiter;
    if (!LirvanGeneral::Delimiter::from(data).isValid())
        return isFaultMessage(data, length) ? kFaultMessage : kBadDelimiter;
    if (length < kBlocksOffset || length > kMaxDatagram || data[2] != 4 ||
        (data[3] != kMinor41 && data[3] != kMinor43))
        return kRejected;
    const unsigned lasers = data[kHeaderOffset], blocks = data[kHeaderOffset + 1];
    if (lasers > kMaxLasers || lasers * blocks > kMaxPointsPerPacket)
        return kRejected;
    const int size = data[3] == kMinor41 ? Header(data).packetSize() : HeaderV3(data).packetSize();
    if (int(length) != size)
        return kRejected;
    const std::uint32_t stride = blockSize(data);
    for (unsigned b = 0; b < blocks; ++b)
        if (loadLE16(data + kBlocksOffset + b * stride) >= kTurn41)
            return kRejected;
    return kData;
}

// The time of an accepted data packet.
inline Time packetTime(const std::uint8_t* data)
{
    if (data[3] == kMinor41)
        return LirvanGeneral::Tail::from(data + Header(data).tailOffset()).parseTime();
    return TailV3(data + HeaderV3(data).tailOffset()).parseTime();
}

// The sequence number of an accepted data packet that carries one.
inline bool sequenceNumber(const std::uint8_t* data, std::uint32_t& out)
{
    if ((data[kHeaderOffset + 5] & 0x01) == 0)
        return false;
    out = loadLE32(data + sequenceOffset(data));
    return true;
}

// The first block's raw azimuth in the version's units.
inline std::int64_t firstAzimuth(const std::uint8_t* data)
{
    const std::int64_t coarse = loadLE16(data + kBlocksOffset);
    return data[3] == kMinor41 ? coarse : coarse * 256 + data[kBlocksOffset + 2];
}

// The echo number of block b: 0 when the header names no first return or no
// return count.
inline unsigned blockReturn(unsigned firstReturn, unsigned returns, unsigned b)
{
    return firstReturn != 0 && returns != 0 ? ((firstReturn + b - 1) % returns) + 1 : 0;
}

}  // namespace LirvanFenn

// ---------------------------------------------------------------------------
// Records

// A datagram with the mirror field its loader recorded (-1 for none).
struct LirvanFennPacketUnion : FieldedPacketRecord<LirvanFenn::kMaxDatagram> {
    using FieldedPacketRecord::FieldedPacketRecord;
};

// The colour-mode titles of the mirror heads' render buffers, by number.
inline const char* const DEFAULT_COLOR_MODE_TITLES[] = {
    "channel",      "timestamp",     "azimuth",  "azimuthCalib", "elevation", "intensity", "confidence", "confidence0",
    "confidence12", "confidence012", "distance", "x",            "y",         "z",         "field"};
constexpr int kColorModeCount = int(sizeof(DEFAULT_COLOR_MODE_TITLES) / sizeof(DEFAULT_COLOR_MODE_TITLES[0]));

struct LirvanFennPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t confidence = 0;
    std::uint16_t channel = 0;
    std::uint16_t field = 255;
    std::uint8_t selected = 0;

    // Fields are coloured by the corrections' mirror count, which the stack
    // reads once a run; three is the working heads' count.
    ZELTO_ALWAYS_INLINE float GetColor(int mode, int mirrorCount = 3) const
    {
        switch (mode) {
        case 0: return channel / 256.0f;
        case 1: return float(timestamp) / 1000000.0f;
        case 2: return azimuth / 360.0f;
        case 3: return azimuthCalib / 360.0f;
        case 4: return (45.0f + elevation) / 90.0f;
        case 5: return intensity / 256.0f;
        case 6: return confidence / 256.0f;
        case 7: return float(confidence & 1);
        case 8: return float((confidence >> 1) & 3);
        case 9: {
            const bool high = (confidence & 6) != 0, low = (confidence & 1) != 0;
            return high && low ? 1.0f : high ? 0.6f : low ? 0.3f : 0.0f;
        }
        case 10: return distance / 300.0f;
        case 11: return (300.0f + x) / 600.0f;
        case 12: return (300.0f + y) / 600.0f;
        case 13: return (300.0f + z) / 600.0f;
        // Corrections without mirrors leave nothing to divide by.
        case 14: return mirrorCount > 0 ? float(field) / float(mirrorCount) : 0.0f;
        default: return intensity / 256.0f;
        }
    }
};

// The default point is not all zero bytes (no field is 255): the point rings
// take zeroed rows and give them their defaults when a batch first reaches
// them, so a stack's 5,200 rows cost memory only as they fill.
template <>
struct ring_lazy_rows<LirvanFennPointInfo> : std::true_type {};

struct LirvanFennStatus : LirvanGeneralStatus {
    using MonitorTable = LirvanEvroStatus::MonitorTable;
    // Entries are written whole by concurrent decode tasks.
    MonitorTable up;
    MonitorTable down;
    MonitorTable error;

    // The fault messages of a batch by the packet's index; -1 where none
    // was. Packets of one batch never share an entry; indexes past the tables
    // are not recorded.
    static constexpr std::size_t kFaultEntries = 4096;
    enum FaultField { kFaultMessageVersion, kLidarState, kFaultCodeType, kFourthValue, kFaultCode, kFaultFields };
    std::array<std::array<std::int32_t, kFaultEntries>, kFaultFields> faults;

    float motorSpeedRpm = 0.0f;
    // The play mode: 0 one field, 1 the last frames, 2 and 3 whole frames;
    // mode 2 decodes without the mirror geometry.
    std::uint8_t currentMode = 0;

    LirvanFennStatus() { clearFaults(); }
    void clearFaults()
    {
        for (auto& field : faults)
            field.fill(-1);
    }
};

// ---------------------------------------------------------------------------
// Fault messages

namespace LirvanFenn {

// The fields of a 99-byte fault message the views show.
struct FaultMessage {
    std::uint8_t version = 0;
    std::uint8_t lidarState = 0;
    std::uint8_t faultCodeType = 0;
    std::uint8_t fourth = 0;
    std::int32_t faultCode = 0;
};

inline bool parseFaultMessage(const std::uint8_t* data, std::uint32_t length, FaultMessage& out)
{
    if (!isFaultMessage(data, length))
        return false;
    out.version = data[2];
    out.lidarState = data[14];
    out.faultCodeType = data[15];
    out.fourth = data[18];
    out.faultCode = loadLE32s(data + 19);
    return true;
}

// Records a fault message under its batch index; false when it is none or
// the index lies past the tables.
inline bool recordFaultMessage(LirvanFennStatus& status, const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t index)
{
    FaultMessage m;
    if (index >= LirvanFennStatus::kFaultEntries || !parseFaultMessage(data, length, m))
        return false;
    status.faults[LirvanFennStatus::kFaultMessageVersion][index] = m.version;
    status.faults[LirvanFennStatus::kLidarState][index] = m.lidarState;
    status.faults[LirvanFennStatus::kFaultCodeType][index] = m.faultCodeType;
    status.faults[LirvanFennStatus::kFourthValue][index] = m.fourth;
    status.faults[LirvanFennStatus::kFaultCode][index] = m.faultCode;
    return true;
}

}  // namespace LirvanFenn

// ---------------------------------------------------------------------------
// Calibration

struct LirvanFennCorrectionsHeader {
    std::uint8_t bytes[16] = {0, 0, 1, 5, 128, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1};

    std::uint8_t major() const { return bytes[2]; }
    std::uint8_t minor() const { return bytes[3]; }
    std::uint8_t channelCount() const { return bytes[4]; }
    std::uint8_t mirrorCount() const { return bytes[5]; }
    std::uint8_t frameCount() const { return bytes[6]; }
    std::uint8_t resolution() const { return bytes[15]; }
};

struct LirvanFennCorrections {
    static constexpr int kChannels = LirvanFenn::kMaxLasers;
    static constexpr int kWindows = MirrorField::kMaxFields;
    static constexpr int kAdjustEntries = 36000;
    static constexpr int kAdjustRow = 180; // one entry per 2 degrees
    static constexpr int kDigestSize = 32;

    LirvanFennCorrectionsHeader header;
    std::array<std::uint16_t, kWindows> start16{}, end16{};
    std::array<std::int16_t, kChannels> azimuth16{}, elevation16{};
    std::array<std::uint32_t, kWindows> start32{}, end32{};
    std::array<std::int32_t, kChannels> azimuth32{}, elevation32{};
    std::array<std::int8_t, kAdjustEntries> azimuthAdjust{}, elevationAdjust{};
    std::array<std::uint8_t, kDigestSize> digest{};
    // The one process-wide table: entry k holds sin and cos of k / 25,600
    // degrees, so a 0.01 degree angle a sits at 256 a.
    const AngleTable* angles = &AngleTable::instance();

    // Working defaults: a three-face mirror whose faces each sweep 60
    // degrees of motor azimuth (a 120 degree view centred ahead), 128
    // channels 0.2 degrees apart, no adjustment.
    LirvanFennCorrections();

    std::uint8_t minor() const { return header.minor(); }
    // The split point of the frames in 1/25,600 degree.
    int getFrameSplitAzimuth() const
    {
        switch (header.minor()) {
        case 3:
        case 4: return int(start16[0]) * 256;
        case 5: return int(std::int64_t(start32[0]) * header.resolution());
        default: return 0;
        }
    }

    // Adjust rows, interpolated between the 2-degree entries of a channel.
    // The step above 358 degrees interpolates towards the row's own first
    // entry (the same direction, one turn on), never into the next row.
    // Where a raw azimuth falls in the rows: the two entries and the weight
    // of the upper one. The same for every channel of a block.
    struct AdjustStep {
        unsigned lo, hi;
        float f;
        float of(const std::array<std::int8_t, kAdjustEntries>& t, unsigned channel) const
        {
            const std::size_t row = std::size_t(channel % unsigned(kChannels)) * kAdjustRow;
            return (1.0f - f) * float(t[row + lo]) + f * float(t[row + hi]);
        }
    };
    static AdjustStep adjustStepV3(std::uint32_t azimuth)
    {
        const std::uint32_t a = azimuth % std::uint32_t(LirvanFenn::kTurn43);
        const unsigned k = a / 51200u;
        return {k, (k + 1) % unsigned(kAdjustRow), float(double(a - 51200u * k) / 51200.0)};
    }
    static AdjustStep adjustStep(std::uint16_t azimuth)
    {
        const unsigned a = azimuth % 36000u;
        const unsigned k = a / 200u;
        return {k, (k + 1) % unsigned(kAdjustRow), float(double(a - 200u * k) / 200.0)};
    }
    float adjustV3(const std::array<std::int8_t, kAdjustEntries>& t, unsigned channel, std::uint32_t azimuth) const
    {
        return adjustStepV3(azimuth).of(t, channel);
    }
    float adjust(const std::array<std::int8_t, kAdjustEntries>& t, unsigned channel, std::uint16_t azimuth) const
    {
        return adjustStep(azimuth).of(t, channel);
    }
    // std::lround's result (half away from zero) narrowed to 8 bits, inline
    // where the value is small (an adjust value is within 128): truncation
    // and the remainder are exact there, so one compare each way settles the
    // half. Anything else, NaN among it, takes the library's.
    static std::int8_t rounded(float v)
    {
        if (__builtin_expect(!(v > -0x1p22f && v < 0x1p22f), 0))
            return std::int8_t(std::lround(v));
        int i = int(v);
        const float rest = v - float(i);
        i += int(rest >= 0.5f) - int(rest <= -0.5f);
        return std::int8_t(i);
    }
    // The shared tables of minor version 3, indexed by a raw 0.01 degree
    // azimuth.
    const std::int8_t* rawAzimuthAdjust() const { return azimuthAdjust.data(); }
    const std::int8_t* rawElevationAdjust() const { return elevationAdjust.data(); }

    std::int8_t getAzimuthAdjust(std::uint8_t channel, std::uint16_t azimuth) const
    {
        return rounded(adjust(azimuthAdjust, channel, azimuth));
    }
    std::int8_t getElevationAdjust(std::uint8_t channel, std::uint16_t azimuth) const
    {
        return rounded(adjust(elevationAdjust, channel, azimuth));
    }
    float getAzimuthAdjustV3(std::uint8_t channel, std::uint32_t azimuth) const
    {
        return adjustV3(azimuthAdjust, channel, azimuth);
    }
    std::int8_t getElevationAdjustV3(std::uint8_t channel, std::uint32_t azimuth) const
    {
        return rounded(adjustV3(elevationAdjust, channel, azimuth));
    }

    // Whether a field names a window the detection searches: only those have
    // a start angle for the mirror formula.
    bool hasWindow(int field) const
    {
        return field >= 0 && field < std::min<int>(header.frameCount(), kWindows);
    }

    // The field windows of a packet version, in its units.
    MirrorField::Windows windows41() const;
    MirrorField::Windows windows43() const;

    // A channel's offsets in degrees as the channel table shows them.
    float azimuthDegrees(int channel) const;
    float elevationDegrees(int channel) const;
};

struct LirvanFennFiretimes {
    static constexpr int kChannels = LirvanFenn::kMaxLasers;
    // Microseconds; channel i at entry i - 1.
    std::array<float, kChannels> firetime{};
    bool enabled = false;
};

namespace LirvanFenn {

// The byte size of a corrections file of a minor version with m window
// pairs and c channels; 0 for a minor version without a layout.
constexpr std::size_t correctionsSize(unsigned minor, unsigned m, unsigned c)
{
    switch (minor) {
    case 3: return 72048 + 4 * std::size_t(m) + 4 * std::size_t(c);
    case 4: return 48 + 4 * std::size_t(m) + 364 * std::size_t(c);
    case 5: return 48 + 8 * std::size_t(m) + 368 * std::size_t(c);
    default: return 0;
    }
}
// The largest layout any file may have.
constexpr std::size_t kMaxCorrectionsSize = correctionsSize(3, MirrorField::kMaxFields, kMaxLasers);

// Reads binary corrections of minor version 3, 4 or 5 into `out`, which
// starts as a copy of `current`: only the members the file's version fills
// change. The whole layout is validated first (delimiter, a known version,
// at most 8 windows searched and filled, at most 128 channels, a resolution,
// exactly the size the header announces, windows within one turn, channel
// offsets within +-360 degrees); `why` tells a refusal's reason.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanFennCorrections& current,
                      LirvanFennCorrections& out, std::string* why = nullptr);

// The record in the binary layout of its minor version; false (nothing
// appended) for another version.
bool writeCorrections(const LirvanFennCorrections& corrections, std::vector<std::uint8_t>& out);

// The first four field windows as the panel edits them, start and end in
// turn: 0.01 degree for minor versions 3 and 4, 1/100 degree rounded from the
// 32-bit windows (halves away from zero) for version 5; none for others.
std::vector<long long> frameSpanWindows(const LirvanFennCorrections& corrections);

// Takes edited windows back, the first eight entries of the list in the
// order frameSpanWindows gives. False, changing nothing, for a version
// without windows, a shorter list or a window outside one turn.
bool setFrameSpanWindows(LirvanFennCorrections& corrections, const std::vector<long long>& list);

// ---------------------------------------------------------------------------
// Decoders

// A 4.1 slot's angles in 0.01 degrees (times the resolution), normalised
// into one turn. Without a searched window (field -1, or a backward-recorded
// value outside them) there is no start angle: such points, like every
// point of play mode 2, take the raw azimuth less half the channel's offset.
struct Angles41 {
    std::int64_t azimuth;
    std::int64_t elevation;
};

// Over any record with the 16-bit members of this layout (the later heads of
// the line keep them for their 4.1 packets).
template <class Corrections>
Angles41 angles41(const Corrections& corr, bool raw, int field, unsigned laser, std::uint16_t azimuth, int adjA,
                  int adjE)
{
    const std::int64_t r = corr.header.resolution();
    const std::int64_t e = raw ? std::int64_t(corr.elevation16[laser]) * r
                               : (std::int64_t(corr.elevation16[laser]) + adjE) * r;
    std::int64_t az;
    if (raw || !corr.hasWindow(field))
        az = MirrorField::wrapNear(azimuth + kTurn41 - corr.azimuth16[laser] / 2, kTurn41) * r;
    else
        az = (2 * (std::int64_t(azimuth) + kTurn41 - corr.start16[std::size_t(field)]) - corr.azimuth16[laser] + adjA) *
             r;
    return {MirrorField::wrapNear(az, kTurn41), e};
}

// A return's distance and position from its table indexes (1/25,600
// degree, within one turn).
// The same from the four table entries, read before.
inline void place(LirvanFennPointInfo& p, float unitMm, std::uint16_t distance, float sinE, float cosE, float sinA,
                  float cosA)
{
    p.distance = unitMm * float(distance) / 1000.0f;
    p.z = p.distance * sinE;
    const float horizontal = p.distance * cosE;
    p.x = sinA * horizontal;
    p.y = cosA * horizontal;
}
inline void place(LirvanFennPointInfo& p, float unitMm, std::uint16_t distance, std::size_t elevation,
                  std::size_t azimuth, const float* sinT, const float* cosT)
{
    place(p, unitMm, distance, sinT[elevation], cosT[elevation], sinT[azimuth], cosT[azimuth]);
}
inline void place(LirvanFennPointInfo& p, float unitMm, std::uint16_t distance, std::size_t elevation,
                  std::size_t azimuth, const AngleTable& angles)
{
    const SinCos e = angles.at(int(elevation)), a = angles.at(int(azimuth));
    place(p, unitMm, distance, e.sin, e.cos, a.sin, a.cos);
}
// The same, each index folded by the quadrant of the one before it
// (AngleTable::following): a block's channels mostly share theirs.
inline void place(LirvanFennPointInfo& p, float unitMm, std::uint16_t distance, std::size_t elevation,
                  std::size_t azimuth, const AngleTable& angles, AngleTable::Fold& elFold, AngleTable::Fold& azFold)
{
    const SinCos e = angles.following(int(elevation), elFold), a = angles.following(int(azimuth), azFold);
    place(p, unitMm, distance, e.sin, e.cos, a.sin, a.cos);
}

// What a packet's channels share in the block passes, padded with zeros to
// whole lanes: the offsets (4.1: as the corrections hold them; 4.3: times
// the resolution), the halved azimuth offsets of the points without a
// start angle, the firing-time shifts in 1/25,600 degree.
struct LaneTerms {
    alignas(32) std::int32_t elevation[kMaxLasers];
    alignas(32) std::int32_t azimuth[kMaxLasers];
    alignas(32) std::int32_t halfAzimuth[kMaxLasers];
    alignas(32) double shift[kMaxLasers];
    const std::int8_t* azimuthAdjust;
    const std::int8_t* elevationAdjust;
    std::int32_t r;
    float adjustScale; // 4.3: the resolution times 256, as the adjustment scales
    float unitMm;
    std::uint32_t micros;
    bool raw, perChannel, windowed;
};

// What a block's channels share: the azimuth term the offsets are taken
// from, the adjust step (and the shared table's values), the field word.
struct LaneBlock {
    std::int32_t base;
    float azimuth;
    unsigned lo, hi;
    float f;
    std::int32_t adjA, adjE;
    std::uint32_t named; // field << 16
    bool windowed;
};

using BlockPoints = LaneRecords<LirvanFennPointInfo, kMaxLasers>;

// A packet's row the decoders write straight into (the parser's form).
using RecordsOf = RecordRowOf<LirvanFennPointInfo>;

}  // namespace LirvanFenn

#if ZELTO_FENN_LANES
namespace LirvanFenn::lanes {

#define ZELTO_LANES_MODEL <zelto/impl/lirvan_fenn_lanes.h>
#include <zelto/impl/lanes_instances.h>

using BlockPass = void (*)(const LaneTerms&, const AngleTable&, const LaneBlock&, unsigned, const BlockPoints&,
                           LirvanFennPointInfo*);
// The pass of version 4.3 (v43) or 4.1 of the widest instance the
// processor runs.
inline BlockPass blockPass(bool v43)
{
    return v43 ? ZELTO_WIDEST(blockPass43) : ZELTO_WIDEST(blockPass41);
}

} // namespace LirvanFenn::lanes
#endif

namespace LirvanFenn {

// A block's units for the lanes, zero past `lasers` to the next whole lane.
inline void laneUnits(const std::uint8_t* units, unsigned unit, unsigned lasers, bool confidence, BlockPoints& lane)
{
    for (unsigned k = 0; k < lasers; ++k) {
        const std::uint8_t* u = units + unit * k;
        lane.units[k] = loadLE16(u);
        lane.shown[k] = std::int32_t(u[2] | (confidence ? std::uint32_t(u[3]) << 16 : 0u));
    }
    for (unsigned k = lasers; k < kMaxLasers && k % 8 != 0; ++k)
        lane.units[k] = lane.shown[k] = 0;
}

// The 4.1 terms of a packet; false: no block goes to the lanes. A block's
// azimuth term is wrapped before its channels' offsets and adjustments
// join it, so these must keep every angle within a turn either side.
template <bool PerChannelAdjust>
bool laneTerms41(const LirvanFennCorrections& corr, bool raw, int field, LaneTerms& t)
{
    const std::int64_t r = corr.header.resolution();
    t.r = std::int32_t(r);
    t.raw = raw;
    t.perChannel = PerChannelAdjust;
    t.windowed = !raw && corr.hasWindow(field);
    t.azimuthAdjust = corr.azimuthAdjust.data();
    t.elevationAdjust = corr.elevationAdjust.data();
    std::int64_t elevationLow = 0, elevationHigh = 0, azimuthLow = 0, azimuthHigh = 0;
    for (unsigned k = 0; k < kMaxLasers; ++k) {
        t.elevation[k] = corr.elevation16[k];
        t.azimuth[k] = corr.azimuth16[k];
        t.halfAzimuth[k] = corr.azimuth16[k] / 2;
        elevationLow = std::min<std::int64_t>(elevationLow, t.elevation[k]);
        elevationHigh = std::max<std::int64_t>(elevationHigh, t.elevation[k]);
        azimuthLow = std::min<std::int64_t>(azimuthLow, -t.azimuth[k]);
        azimuthHigh = std::max<std::int64_t>(azimuthHigh, -t.azimuth[k]);
    }
    // A rounded adjust sample lies within 128 either way; a halved offset
    // within half a turn.
    const bool elevationsNear = (elevationLow - 128) * r >= -kTurn41 && (elevationHigh + 128) * r < 2 * kTurn41;
    if (t.windowed)
        return elevationsNear && (azimuthLow - 128) * r >= -kTurn41 && (azimuthHigh + 128) * r < kTurn41;
    return elevationsNear && r <= 2;
}

template <bool PerChannelAdjust, class Point = LirvanFennPointInfo, class Corrections, class Status, class Sink>
void points41(const Corrections& corr, const Status& status, const std::uint8_t* data, int field,
              std::uint32_t index, Sink&& sink)
{
    const Header h(data);
    const LirvanGeneral::Tail tail = LirvanGeneral::Tail::from(data + h.tailOffset());
    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum();
    const std::uint32_t micros = tail.microseconds();
    const bool raw = status.currentMode == 2;
    const std::uint8_t selected = status.displayedEcho;
    const float unitMm = float(h.distanceUnit());
    // The Gavo decoder shares these forms, with corrections of its own.
    const AngleTable& angles = AngleTable::instance();
    AngleTable::Fold elFold, azFold;
    const std::uint16_t pointField = std::uint16_t(field);
#if ZELTO_FENN_LANES
    // The lanes write this layout's records; the later heads' keep the
    // one-point loop.
    constexpr bool kLaned =
        std::is_same_v<Point, LirvanFennPointInfo> && std::is_same_v<Corrections, LirvanFennCorrections>;
    bool near = false;
    LaneTerms t;
    BlockPoints lane;
    lanes::BlockPass pass = nullptr;
    if constexpr (kLaned) {
        near = laneTerms41<PerChannelAdjust>(corr, raw, field, t);
        t.unitMm = unitMm;
        t.micros = micros;
        pass = lanes::blockPass(false);
    }
#endif

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        // The check keeps every azimuth within one turn.
        const std::uint16_t a = loadLE16(block);
        const unsigned ret = blockReturn(h.firstBlockReturn(), h.returnCount(), b);
        const bool kept = selected == 0 || ret == selected;
        const LirvanFennCorrections::AdjustStep step = LirvanFennCorrections::adjustStep(a);
#if ZELTO_FENN_LANES
        if constexpr (kLaned) {
            if (kept && near) {
                const std::int64_t base =
                    t.windowed ? MirrorField::wrap(2 * (std::int64_t(a) + kTurn41 - corr.start16[std::size_t(field)]) * t.r, kTurn41)
                               : std::int64_t(a);
                LaneBlock lb;
                lb.base = std::int32_t(base);
                lb.azimuth = float(a) / 100.0f;
                lb.lo = step.lo, lb.hi = step.hi, lb.f = step.f;
                lb.adjA = PerChannelAdjust ? 0 : corr.rawAzimuthAdjust()[a];
                lb.adjE = PerChannelAdjust ? 0 : corr.rawElevationAdjust()[a];
                lb.named = std::uint32_t(pointField) << 16;
                lb.windowed = t.windowed;
                laneUnits(block + 2, 4, lasers, false, lane);
                LirvanFennPointInfo* const to = laneRecordsIn(sink, b * lasers, lasers, lane.records());
                pass(t, angles, lb, lasers, lane, to);
                if (to == lane.records())
                    for (unsigned i = 0; i < lasers; ++i)
                        sink(int(index), int(b * lasers + i), lane.records()[i]);
                continue;
            }
        }
#endif
        for (unsigned i = 0; i < lasers; ++i) {
            Point p;
            const int slot = int(b * lasers + i);
            if (!kept) {
                sink(int(index), slot, p);
                continue;
            }
            const std::uint8_t* u = block + 2 + 4 * i;
            p.channel = std::uint16_t(i + 1);
            p.azimuth = float(a) / 100.0f;
            p.field = pointField;
            p.timestamp = micros;
            p.intensity = u[2];
            int adjA = 0, adjE = 0;
            if (!raw) {
                if constexpr (PerChannelAdjust) {
                    adjE = LirvanFennCorrections::rounded(step.of(corr.elevationAdjust, i));
                    adjA = LirvanFennCorrections::rounded(step.of(corr.azimuthAdjust, i));
                } else {
                    adjE = corr.rawElevationAdjust()[a];
                    adjA = corr.rawAzimuthAdjust()[a];
                }
            }
            const Angles41 g = angles41(corr, raw, field, i, a, adjA, adjE);
            p.elevation = p.elevationCalib = float(g.elevation) / 100.0f;
            p.azimuthCalib = float(g.azimuth) / 100.0f;
            const std::uint16_t distance = loadLE16(u);
            if (distance != 0)
                place(p, unitMm, distance, std::size_t(MirrorField::wrapNear(g.elevation, kTurn41)) * 256,
                      std::size_t(g.azimuth) * 256, angles, elFold, azFold);
            sink(int(index), slot, p);
        }
    }
}

// The firing-time shift of a 4.3 channel in degrees: twice the mirror's
// travel at the packet's motor speed (0.1 rpm) over the channel's firing time.
inline float firetimeShift43(std::int16_t speed, float firetime)
{
    return float(2.0 * 6e-6 * (0.1 * double(float(speed) * firetime)));
}

// A 4.3 slot's calibrated azimuth in 1/25,600 degree, within one turn. The
// mirror formula is formed in signed 64 bits and only then normalised: a
// point just before its field's start angle lies a little below zero, not
// 2^32 units away.
inline float azimuth43(const LirvanFennCorrections& corr, bool raw, int field, unsigned laser, std::uint32_t A,
                       float adjust, float shiftDegrees)
{
    const std::int64_t r = corr.header.resolution();
    const std::int64_t offset = std::int64_t(corr.azimuth32[laser]) * r;
    double az;
    if (raw || !corr.hasWindow(field)) {
        az = double(MirrorField::wrapNear(std::int64_t(A) + kTurn43 - offset / 2, kTurn43));
    } else {
        const std::int64_t start = std::int64_t(corr.start32[std::size_t(field)]) * r;
        az = double(MirrorField::wrapNear(2 * (std::int64_t(A) - start) - offset, kTurn43)) +
             double(float(r) * 256.0f * adjust);
    }
    az += 25600.0 * double(shiftDegrees);
    constexpr double kTurn = double(kTurn43);
    if (az < 0.0 && az >= -kTurn) {
        az += kTurn;
    } else if (az >= kTurn && az < 2.0 * kTurn) {
        az -= kTurn;
    } else if (!(az >= 0.0 && az < kTurn)) {
        if (!std::isfinite(az))
            return 0.0f;
        az = std::fmod(az, kTurn);
        if (az < 0)
            az += kTurn;
    }
    // Whole units, as the tables are indexed.
    std::int64_t whole = std::int64_t(az);
    if (whole >= kTurn43)
        whole -= kTurn43;
    return float(whole);
}

// The 4.3 terms of a packet; false: no block goes to the lanes (offsets,
// elevations or shifts that can leave a turn either side of a block's
// wrapped azimuth term).
inline bool laneTerms43(const LirvanFennCorrections& corr, const LirvanFennFiretimes& firetimes, std::int16_t speed,
                        bool raw, LaneTerms& t)
{
    const std::int64_t r = corr.header.resolution();
    t.r = std::int32_t(r);
    t.raw = raw;
    t.perChannel = true;
    t.windowed = false;
    t.adjustScale = float(r) * 256.0f;
    t.azimuthAdjust = corr.azimuthAdjust.data();
    t.elevationAdjust = corr.elevationAdjust.data();
    // A rounded adjust sample lies within 128 either way, and the
    // azimuth's adjustment within 128 times the scale.
    const std::int64_t moved = 256 * r * 128;
    double shiftMost = 0.0;
    bool near = true;
    for (unsigned k = 0; k < kMaxLasers; ++k) {
        const std::int64_t e = std::int64_t(corr.elevation32[k]) * r;
        const std::int64_t offset = std::int64_t(corr.azimuth32[k]) * r;
        near = near && e - moved >= -kTurn43 && e + moved < 2 * kTurn43 && -offset >= -kTurn43 && -offset < kTurn43;
        t.elevation[k] = std::int32_t(e);
        t.azimuth[k] = std::int32_t(offset);
        t.halfAzimuth[k] = std::int32_t(offset / 2);
        const float shift = firetimes.enabled ? firetimeShift43(speed, firetimes.firetime[k]) : 0.0f;
        t.shift[k] = 25600.0 * double(shift);
        near = near && std::isfinite(t.shift[k]);
        shiftMost = std::max(shiftMost, std::fabs(t.shift[k]));
    }
    // The wrapped angle, its adjustment and the shift stay within a turn
    // either side of it.
    return near && double(moved) + shiftMost + 1.0 < double(kTurn43);
}

// The 4.3 terms a thread made last, with what they were made of: the
// corrections change rarely and the motor speed little, so most packets
// find theirs here. One per thread, as the parser's tasks decode at once.
struct LaneTermsCache43 {
    bool filled = false;
    std::uint8_t header[sizeof(LirvanFennCorrectionsHeader::bytes)];
    std::array<std::int32_t, kMaxLasers> elevation, azimuth;
    std::array<float, kMaxLasers> firetime;
    bool enabled, raw, near;
    std::int16_t speed;
    LaneTerms terms;
};

// laneTerms43's terms and answer (`near`), made again only where anything
// they are made of differs from the last 4.3 packet on this thread. The
// adjust tables, distance unit and time are the caller's to set.
inline LaneTerms& cachedLaneTerms43(const LirvanFennCorrections& corr, const LirvanFennFiretimes& firetimes,
                                    std::int16_t speed, bool raw, bool& near)
{
    static thread_local LaneTermsCache43 e;
    const bool enabled = firetimes.enabled;
    // Bytes, not values: a firing time's -0 and NaN are what they are.
    const bool same = e.filled && e.raw == raw && e.enabled == enabled && (!enabled || e.speed == speed) &&
                      std::memcmp(e.header, corr.header.bytes, sizeof e.header) == 0 &&
                      std::memcmp(e.elevation.data(), corr.elevation32.data(), sizeof e.elevation) == 0 &&
                      std::memcmp(e.azimuth.data(), corr.azimuth32.data(), sizeof e.azimuth) == 0 &&
                      (!enabled || std::memcmp(e.firetime.data(), firetimes.firetime.data(), sizeof e.firetime) == 0);
    if (!same) {
        e.near = laneTerms43(corr, firetimes, speed, raw, e.terms);
        std::memcpy(e.header, corr.header.bytes, sizeof e.header);
        e.elevation = corr.elevation32;
        e.azimuth = corr.azimuth32;
        e.firetime = firetimes.firetime;
        e.enabled = enabled;
        e.raw = raw;
        e.speed = speed;
        e.filled = true;
    }
    near = e.near;
    return e.terms;
}

template <class Sink>
void points43(const LirvanFennCorrections& corr, const LirvanFennFiretimes& firetimes, LirvanFennStatus& status,
              const std::uint8_t* data, std::uint32_t index, Sink&& sink)
{
    const HeaderV3 h(data);
    const TailV3 tail(data + h.tailOffset());
    status.up.set(tail.upIndex(), tail.upValue());
    status.down.set(tail.downIndex(), tail.downValue());

    const unsigned lasers = h.LaserNum(), blocks = h.BlockNum(), unit = h.unitSize();
    const bool confidence = h.hasConfidence();
    const std::uint32_t micros = tail.microseconds();
    const std::int16_t speed = tail.motorSpeed();
    const bool raw = status.currentMode == 2;
    const std::uint8_t selected = status.displayedEcho;
    const float unitMm = float(h.distanceUnit());
    const std::int64_t r = corr.header.resolution();
    const MirrorField::Windows windows = corr.windows43();
    const bool shifted = firetimes.enabled;
    // The Gavo decoder shares these forms, with corrections of its own.
    const AngleTable& angles = AngleTable::instance();
    AngleTable::Fold elFold, azFold;
#if ZELTO_FENN_LANES
    bool near = false;
    LaneTerms& t = cachedLaneTerms43(corr, firetimes, speed, raw, near);
    t.azimuthAdjust = corr.azimuthAdjust.data();
    t.elevationAdjust = corr.elevationAdjust.data();
    t.unitMm = unitMm;
    t.micros = micros;
    BlockPoints lane;
    const lanes::BlockPass pass = lanes::blockPass(true);
#endif

    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * h.blockSize();
        const std::uint32_t A = std::uint32_t(loadLE16(block)) * 256u + block[2];
        const unsigned ret = blockReturn(h.firstBlockReturn(), h.returnCount(), b);
        const bool kept = selected == 0 || ret == selected;
        const int field = windows.fieldOf(A);
        const LirvanFennCorrections::AdjustStep step = LirvanFennCorrections::adjustStepV3(A);
#if ZELTO_FENN_LANES
        if (kept && near) {
            const bool windowed = !raw && corr.hasWindow(field);
            const std::int64_t base =
                windowed ? MirrorField::wrap(2 * (std::int64_t(A) - std::int64_t(corr.start32[std::size_t(field)]) * r), kTurn43)
                         : std::int64_t(A);
            {
                LaneBlock lb;
                lb.base = std::int32_t(base);
                lb.azimuth = float(A) / 25600.0f;
                lb.lo = step.lo, lb.hi = step.hi, lb.f = step.f;
                lb.adjA = lb.adjE = 0;
                lb.named = std::uint32_t(std::uint16_t(field)) << 16;
                lb.windowed = windowed;
                laneUnits(block + 3, unit, lasers, confidence, lane);
                LirvanFennPointInfo* const to = laneRecordsIn(sink, b * lasers, lasers, lane.records());
                pass(t, angles, lb, lasers, lane, to);
                if (to == lane.records())
                    for (unsigned i = 0; i < lasers; ++i)
                        sink(int(index), int(b * lasers + i), lane.records()[i]);
                continue;
            }
        }
#endif
        for (unsigned i = 0; i < lasers; ++i) {
            LirvanFennPointInfo p;
            const int slot = int(b * lasers + i);
            if (!kept) {
                sink(int(index), slot, p);
                continue;
            }
            const std::uint8_t* u = block + 3 + unit * i;
            p.channel = std::uint16_t(i + 1);
            p.azimuth = float(A) / 25600.0f;
            p.field = std::uint16_t(field);
            p.timestamp = micros;
            p.intensity = u[2];
            if (confidence)
                p.confidence = u[3];
            std::int64_t e = std::int64_t(corr.elevation32[i]) * r;
            float adjA = 0.0f;
            if (!raw) {
                e += 256 * r * LirvanFennCorrections::rounded(step.of(corr.elevationAdjust, i));
                adjA = step.of(corr.azimuthAdjust, i);
            }
            p.elevation = p.elevationCalib = float(e) / 25600.0f;
            const float shift = shifted ? firetimeShift43(speed, firetimes.firetime[i]) : 0.0f;
            const float az = azimuth43(corr, raw, field, i, A, adjA, shift);
            p.azimuthCalib = az / 25600.0f;
            const std::uint16_t distance = loadLE16(u);
            if (distance != 0)
                place(p, unitMm, distance, std::size_t(MirrorField::wrapNear(e, kTurn43)), std::size_t(az), angles,
                      elFold, azFold);
            sink(int(index), slot, p);
        }
    }
}

}  // namespace LirvanFenn

// The decoders of a checked datagram: every (block, laser) slot goes to
// sink(row, L * block + laser, point), kept or not. 4.1 with corrections of
// minor version 3 reads the shared adjust table...
template <class Sink>
void parsePointsLirvanFenn(const LirvanFennCorrections& corrections, const LirvanFennStatus& status,
                           const LirvanFennPacketUnion& packet, Sink&& sink)
{
    LirvanFenn::points41<false>(corrections, status, packet.data, packet.field, std::uint32_t(packet.index),
                                std::forward<Sink>(sink));
}
// ... with any other, the per-channel rows.
template <class Sink>
void parsePointsLirvanFenn_V_1_4(const LirvanFennCorrections& corrections, const LirvanFennStatus& status,
                                 const LirvanFennPacketUnion& packet, Sink&& sink)
{
    LirvanFenn::points41<true>(corrections, status, packet.data, packet.field, std::uint32_t(packet.index),
                               std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsLirvanFennV3(const LirvanFennCorrections& corrections, const LirvanFennFiretimes& firetimes,
                             LirvanFennStatus& status, const LirvanFennPacketUnion& packet, Sink&& sink)
{
    LirvanFenn::points43(corrections, firetimes, status, packet.data, std::uint32_t(packet.index),
                         std::forward<Sink>(sink));
}

// The status a batch takes from a data packet.
inline void parseStatusLirvanFenn(LirvanFennStatus& status, const std::uint8_t* data, std::uint32_t)
{
    using namespace LirvanFenn;
    if (data[3] == kMinor41) {
        const Header h(data);
        const std::uint8_t* tail = data + h.tailOffset();
        status.returnsPerBlock = h.returnCount();
        status.motorSpeed = loadLE16(tail + 10);
        status.returnMode = tail[16];
        status.motorSpeedRpm = float(status.motorSpeed);
    } else {
        const HeaderV3 h(data);
        const TailV3 tail(data + h.tailOffset());
        status.returnsPerBlock = h.returnCount();
        status.returnMode = tail.returnMode();
        status.motorSpeedRpm = float(tail.motorSpeed()) / 10.0f;
        status.motorSpeed = std::uint16_t(std::lround(std::fabs(status.motorSpeedRpm)));
    }
}

// ---------------------------------------------------------------------------
// Detection: what the file scan and the live stream do with each datagram

namespace LirvanFenn {

// The sequence checks of the two versions; one per caller for the life of
// the process is what the loaders keep.
struct SequenceChecks {
    MirrorField::SequenceCheck v41, v43;
};

// The rows of the two versions' windows in a MirrorField::Geometry.
enum VersionRow : std::size_t { kRow41 = 0, kRow43 = 1 };

// What the frame detectors read of the corrections.
inline MirrorField::Geometry geometry(const LirvanFennCorrections& corrections)
{
    static_assert(kRow41 == 0 && kRow43 == 1, "the rows of MirrorField::geometryOf41And");
    return MirrorField::geometryOf41And<&LirvanFennCorrections::windows43>(corrections);
}

// One capture scan's or one live stream's detection over the geometry of
// the corrections the caller holds (the file scan's when it starts and
// after corrections found in the capture, the live stream's as the render
// buffer publishes them).
template <class FrameCounter>
struct Detection : MirrorField::DetectionState<FrameCounter> {
    using MirrorField::DetectionState<FrameCounter>::DetectionState;
    using MirrorField::DetectionState<FrameCounter>::detector;
    using MirrorField::DetectionState<FrameCounter>::live;
    using Sequences = SequenceChecks;
    // What feed() answers for the datagrams that carry a frame and field.
    static constexpr int kData = LirvanFenn::kData, kFaultMessage = LirvanFenn::kFaultMessage;
    struct Result {
        Time time{};
        FrameCounter frame = 0;
        int field = MirrorField::kNoField; // as recorded: the file scan stores 2 - field backwards
        bool faultMessage = false;
        std::uint32_t lost = 0; // datagrams lost before this one, by sequence number
    };

    // kData or kFaultMessage with `out` filled, or the rejection. A fault
    // message joins only once a field was seen, and a live one only after a
    // data packet gave it a time; the state is then left as it was.
    int feed(const std::uint8_t* data, std::uint32_t length, const LirvanFennCorrections& corrections,
             SequenceChecks& sequences, Result& out)
    {
        return feed(data, length, geometry(corrections), sequences, out);
    }
    // The same with the geometry taken beforehand.
    int feed(const std::uint8_t* data, std::uint32_t length, const MirrorField::Geometry& g,
             SequenceChecks& sequences, Result& out)
    {
        const int accepted = check(data, length);
        if (accepted == kFaultMessage) {
            if (!detector.takesFaultMessage() || (live && detector.lastPacketTime == Time{}))
                return kRejected;
            const auto r = detector.faultMessage();
            out = {detector.lastPacketTime, r.frame, r.recorded, true, 0};
            return kFaultMessage;
        }
        if (accepted != kData)
            return accepted;
        out = detector.template startPacket<Result>(packetTime(data));
        std::uint32_t sequence = 0;
        if (sequenceNumber(data, sequence))
            out.lost = (data[3] == kMinor41 ? sequences.v41 : sequences.v43).feed(sequence);
        const std::int64_t a = firstAzimuth(data);
        typename MirrorField::Detector<FrameCounter>::Result r;
        r = data[3] == kMinor41 ? detector.bySplitAt(g, kRow41, a) : detector.byFieldAt(g, kRow43, a);
        out.frame = r.frame;
        out.field = r.recorded;
        return kData;
    }
};

}  // namespace LirvanFenn

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct LirvanFennCalibration {
    LirvanFennCorrections corrections;
    LirvanFennFiretimes firetimes;
};

struct LirvanFennModel {
    using Packet = LirvanFennPacketUnion;
    using Point = LirvanFennPointInfo;
    using Calibration = LirvanFennCalibration;
    using Status = LirvanFennStatus;

    // 0 for what the stack takes: data packets and fault messages.
    static int check(const std::uint8_t* data, std::uint32_t length)
    {
        const int c = LirvanFenn::check(data, length);
        return c == LirvanFenn::kFaultMessage ? 0 : c;
    }
    static bool isFaultMessage(const std::uint8_t* data, std::uint32_t length)
    {
        return LirvanFenn::isFaultMessage(data, length);
    }
    // A fault message carries no time of its own: the loaders give it the
    // last data packet's.
    static Time packetTime(const std::uint8_t* data, std::uint32_t length)
    {
        return isFaultMessage(data, length) ? Time{} : LirvanFenn::packetTime(data);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        if (!isFaultMessage(data, length))
            parseStatusLirvanFenn(status, data, length);
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t length)
    {
        if (isFaultMessage(data, length))
            return 0;
        return unsigned(data[LirvanFenn::kHeaderOffset]) * data[LirvanFenn::kHeaderOffset + 1];
    }
    // A fault message fills the fault tables under its row; a data packet
    // goes to its version's decoder. `field` is the field the loader gave a
    // 4.1 packet (MirrorField::kUnrecorded: none, searched in the windows).
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, int field, Sink&& sink)
    {
        if (field == MirrorField::kUnrecorded)
            return decode(c, status, data, length, row, std::forward<Sink>(sink));
        if (isFaultMessage(data, length)) {
            LirvanFenn::recordFaultMessage(status, data, length, row);
            return;
        }
        if (data[3] == LirvanFenn::kMinor43)
            LirvanFenn::points43(c.corrections, c.firetimes, status, data, row, std::forward<Sink>(sink));
        else if (c.corrections.minor() == 3)
            LirvanFenn::points41<false>(c.corrections, status, data, field, row, std::forward<Sink>(sink));
        else
            LirvanFenn::points41<true>(c.corrections, status, data, field, row, std::forward<Sink>(sink));
    }
    // Without a loader's field a 4.1 packet's is searched in the windows.
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        int field = MirrorField::kNoField;
        if (!isFaultMessage(data, length) && data[3] == LirvanFenn::kMinor41)
            field = c.corrections.windows41().fieldOf(LirvanFenn::firstAzimuth(data));
        decode(c, status, data, length, row, field, std::forward<Sink>(sink));
    }
    // decode's records straight into the packet's row, drawn once they are
    // all written: its slot count n, nothing written past it (0 for a fault
    // message, which fills the fault tables).
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, int field, Point* records, BlockDone&& done)
    {
        const unsigned n = pointsIn(data, length);
        decode(c, status, data, length, row, field, LirvanFenn::RecordsOf{records, n});
        done(0u, n);
        return n;
    }
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& done)
    {
        return decodeInPlace(c, status, data, length, row, MirrorField::kUnrecorded, records,
                             std::forward<BlockDone>(done));
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
