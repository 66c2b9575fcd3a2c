#pragma once
// LirvanHulo: packet versions 4.5 (256 units a block), 4.6 (318, remapped by
// the channel configuration) and 4.9 (360, an optional intensity code and a
// monitored quantity per packet), the binary corrections of minor versions
// 6, 7 and 8 with their adjust tables, the channel configuration, the
// records and the three decoders. All fields are little-endian unless named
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

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zelto {

namespace LirvanHulo {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kHeaderSize = 7;
constexpr std::uint32_t kBlocksOffset = kHeaderOffset + kHeaderSize;
constexpr std::uint32_t kTailSize = 32;
// The longest legal datagram: 4.6 with five-byte units and no optional
// section. A longer one is refused, never cut.
constexpr std::uint32_t kMaxDatagram = 1646;
// The width of a row of the point rings: two 256-unit blocks of 4.5 (the
// only version whose two blocks fit a datagram of that size).
constexpr unsigned kMaxPointsPerPacket = 512;
// The corrections' per-channel tables and the displayed channels.
constexpr unsigned kMaxChannels = 720;
constexpr std::int64_t kTurn = MAX_AZI_LEN; // 9,216,000 units of 1/25,600 degree
constexpr std::int64_t kDirectionStep = 25599;

enum Minor : std::uint8_t { kMinor45 = 5, kMinor46 = 6, kMinor49 = 9 };

constexpr unsigned lasersOf(unsigned minor)
{
    return minor == kMinor45 ? 256u : minor == kMinor46 ? 318u : minor == kMinor49 ? 360u : 0u;
}

constexpr std::uint32_t kFunctionSafetySize = 17;
constexpr std::uint32_t kImuSize = 22;
constexpr std::uint32_t kSeqNumSize = 4;
constexpr std::uint32_t kSignatureSize = 32;

// The seven header bytes at offset 6, as every version lays them out.
template <unsigned Lasers, bool FlagsAll>
struct HeaderOf {
    static constexpr unsigned kLasers = Lasers;
    const std::uint8_t* p;
    explicit HeaderOf(const std::uint8_t* datagram) : p(datagram + kHeaderOffset) {}
    std::uint16_t laserCount() const { return loadLE16(p); }
    std::uint8_t blockCount() const { return p[2]; }
    std::uint8_t firstBlockReturn() const { return p[3]; }
    std::uint8_t distanceUnit() const { return p[4]; }
    std::uint8_t returnsPerBlock() const { return p[5]; }
    std::uint8_t flags() const { return p[6]; }
    // 4.9 keeps its length whatever bits 0, 1 and 3 say.
    bool hasSeqNum() const { return FlagsAll && (p[6] & 0x01) != 0; }
    bool hasImu() const { return FlagsAll && (p[6] & 0x02) != 0; }
    bool hasFunctionSafety() const { return (p[6] & 0x04) != 0; }
    bool hasSignature() const { return FlagsAll && (p[6] & 0x08) != 0; }
    bool hasConfidence() const { return (p[6] & 0x10) != 0; }
    bool hasWeightFactor() const { return (p[6] & 0x20) != 0; }
    unsigned unitSize() const { return 3u + hasConfidence() + hasWeightFactor(); }
    std::uint32_t blockSize() const { return unitSize() * Lasers + 3u; }
    // Four unread bytes lie between the blocks and the tail.
    std::uint32_t tailOffset() const { return kBlocksOffset + blockCount() * blockSize() + 4; }
    std::uint32_t sequenceOffset() const { return tailOffset() + kTailSize; }
    std::uint64_t packetSize() const
    {
        const std::uint64_t body = std::uint64_t(blockSize()) * blockCount();
        if (!FlagsAll)
            return body + (hasFunctionSafety() ? kFunctionSafetySize : 0) + 65;
        return body + (hasFunctionSafety() ? kFunctionSafetySize : 0) + (hasImu() ? kImuSize : 0) +
               (hasSeqNum() ? kSeqNumSize : 0) + (hasSignature() ? kSignatureSize : 0) + 53;
    }
};

using HeaderV5 = HeaderOf<256, true>;
using HeaderV6 = HeaderOf<318, true>;
using HeaderV9 = HeaderOf<360, false>;

// The 32-byte tail: the mirror line's own (time, motor speed, return mode),
// with the monitored quantity and the laser group this line adds.
struct Tail : LirvanFenn::TailV3 {
    using TailV3::TailV3;
    std::uint16_t monitorValue() const { return loadLE16(p); }
    std::uint8_t monitorIndex() const { return p[2]; }
    std::uint8_t laserGroup() const { return p[10]; }
};
using TailV5 = Tail;
using TailV6 = Tail;
using TailV9 = Tail;

// The layout facts of an accepted datagram, whatever its version.
struct Layout {
    unsigned lasers = 0, blocks = 0, unit = 0;
    std::uint32_t blockSize = 0, tail = 0;
    bool confidence = false;
};

inline Layout layoutOf(const std::uint8_t* data)
{
    const auto fill = [](const auto& h) {
        return Layout{h.kLasers, h.blockCount(), h.unitSize(), h.blockSize(), h.tailOffset(), h.hasConfidence()};
    };
    switch (data[3]) {
    case kMinor45: return fill(HeaderV5(data));
    case kMinor46: return fill(HeaderV6(data));
    default: return fill(HeaderV9(data));
    }
}

enum Accepted : int { kData = 0, kBadDelimiter = 1, kRejected = 2 };

// Besides the protocol's rules (delimiter, version 4.5, 4.6 or 4.9, exactly
// the length its header announces) a datagram must fit what reads it: the
// packet record and a ring row.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr || length < 2 || data[0] != 0xEE || data[1] != 0xFF)
        return kBadDelimiter;
    if (length < kBlocksOffset || length > kMaxDatagram || data[2] != 4)
        return kRejected;
    const unsigned lasers = lasersOf(data[3]);
    if (lasers == 0)
        return kRejected;
    std::uint64_t size = 0;
    switch (data[3]) {
    case kMinor45: size = HeaderV5(data).packetSize(); break;
    case kMinor46: size = HeaderV6(data).packetSize(); break;
    default: size = HeaderV9(data).packetSize(); break;
    }
    if (size != length || unsigned(data[kHeaderOffset + 2]) * lasers > kMaxPointsPerPacket)
        return kRejected;
    return kData;
}

inline Time packetTime(const std::uint8_t* data)
{
    return Tail(data + layoutOf(data).tail).parseTime();
}

// 4.9 always carries its sequence number behind the tail; 4.5 and 4.6 when
// flag bit 0 says so.
inline bool sequenceNumber(const std::uint8_t* data, std::uint32_t& out)
{
    const Layout l = layoutOf(data);
    if (data[3] != kMinor49 && (data[kHeaderOffset + 6] & 0x01) == 0)
        return false;
    out = loadLE32(data + l.tail + kTailSize);
    return true;
}

// A block's azimuth in 1/25,600 degree, within one turn.
inline std::uint32_t blockAzimuth(const std::uint8_t* block)
{
    return std::uint32_t((std::uint32_t(loadLE16(block)) * 256u + block[2]) % std::uint32_t(kTurn));
}

inline std::uint32_t firstAzimuth(const std::uint8_t* data)
{
    return blockAzimuth(data + kBlocksOffset);
}

} // namespace LirvanHulo

// ---------------------------------------------------------------------------
// Records

// A datagram with the mirror field its clip recorded (-1 for none).
struct LirvanHuloPacketUnion : FieldedPacketRecord<LirvanHulo::kMaxDatagram> {
    using FieldedPacketRecord::FieldedPacketRecord;
};

// The point has the mirror line's fields and colours.
struct LirvanHuloPointInfo : LirvanFennPointInfo {
    std::uint8_t group = 0;
};

template <>
struct ring_lazy_rows<LirvanHuloPointInfo> : std::true_type {};

struct LirvanHuloStatus : LirvanGeneralStatus {
    // Entries are written whole (value and flag together) by concurrent
    // decode tasks; the last writer wins.
    LirvanEvroStatus::MonitorTable monitorValues;
    float motorSpeedRpm = 0.0f;
    // The play mode; mode 2 decodes without the mirror geometry.
    std::uint8_t currentMode = 0;
};

struct LirvanHuloFiretimes {
    static constexpr int kChannels = int(LirvanHulo::kMaxChannels);
    // Microseconds; channel i at entry i - 1. Kept, switched and exported:
    // no decoder shifts a point by it.
    std::array<float, kChannels> firetime{};
    bool firetimeCorrection = false;
};

struct LirvanHuloChannelConfig {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t laserNum = 0;
    std::uint8_t blockNumber = 0;
    // table[loop][row]: the 1-based channel of a laser row in a measuring
    // loop; 0 for a laser the loop does not use.
    std::vector<std::vector<int>> table;
    std::string trailerText;
};

// ---------------------------------------------------------------------------
// Calibration

// The 16-byte header of minor version 6.
struct LirvanHuloCorrectionsHeader {
    std::uint8_t bytes[16] = {0xEE, 0xFF, 1, 6, 0x68, 0x01, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0};
};

struct LirvanHuloCorrections {
    static constexpr int kChannels = int(LirvanHulo::kMaxChannels);
    static constexpr int kWindows = MirrorField::kMaxFields;
    static constexpr int kAdjustEntries = 120000;
    static constexpr int kIntensityCodes = 64;

    std::uint8_t majorVersion = 1;
    std::uint8_t minorVersion = 6;
    // Multiplies the stored windows in the field search.
    std::uint8_t resolutionByte = 1;
    std::array<std::uint8_t, 16> headerV6{};
    std::array<std::uint8_t, 17> headerV7{};
    std::array<std::uint8_t, 19> headerV8{};
    std::uint16_t olderStart = 0;

    bool channelConfigEnabled = false;
    LirvanHuloChannelConfig channelConfig;
    std::vector<int> channelList;

    std::uint16_t resolution = 25600; // units per degree of the angles below
    std::array<std::uint32_t, kWindows> start_frame{};
    std::array<std::uint32_t, kWindows> end_frame{};
    std::array<std::int32_t, kChannels> azimuth{};
    std::array<std::int32_t, kChannels> elevation{};
    std::array<std::uint8_t, kChannels> sensorIndex{};
    std::uint8_t adjustStep = 2;
    std::uint16_t adjustScale = 1;
    std::array<std::int8_t, kAdjustEntries> azimuth_adjust{};
    std::array<std::int8_t, kAdjustEntries> elevation_adjust{};
    std::array<std::uint8_t, 32> signature{};
    std::uint8_t endByte = 0;

    // The one process-wide table: entry k holds sin and cos of k / 25,600
    // degrees.
    const AngleTable* angles = &AngleTable::instance();

    bool intensityMapping = false;
    std::array<int, kIntensityCodes> intensityMap{};

    bool correctionsLoaded = false;

    // Working defaults: a five-face mirror whose faces each sweep 60 degrees
    // of motor azimuth (a 120 degree view centred ahead), 720 channels
    // spread over 25 degrees, no adjustment.
    LirvanHuloCorrections();

    // The counts of the active header.
    unsigned mirrorCount() const;
    unsigned channelCount() const;
    unsigned sensorCount() const;
    // The windows every path searches: the active header's frame count,
    // never more than the windows it holds (nor than 8).
    int windowCount() const;
    // The adjust table's length N for the active header, 0 for no layout.
    std::size_t adjustLength() const;

    float getAzimuthAdjust(std::uint16_t channel, std::uint32_t azimuth) const;
    float getElevationAdjust(std::uint16_t channel, std::uint32_t azimuth) const;
    // The tables' column pair and the place between them of one azimuth,
    // shared by every channel of a block: the decoder finds it once a block.
    using AdjustColumn = MirrorField::AdjustColumn;
    AdjustColumn adjustColumn(std::uint32_t azimuth) const;
    float azimuthAdjustAt(std::uint16_t channel, const AdjustColumn& c) const
    {
        return adjustAt(azimuth_adjust, channel, c);
    }
    float elevationAdjustAt(std::uint16_t channel, const AdjustColumn& c) const
    {
        return adjustAt(elevation_adjust, channel, c);
    }
    // What adjustAt works out from the header alone, taken once a packet:
    // a point then finds its channel's row by one multiplication, and both
    // tables share it.
    struct AdjustRows {
        MirrorField::RowDivider perStep{0};
        std::size_t length = 0;
        unsigned rows = 0, columns = 0;
        float scale = 1.0f;
        bool byChannel = false, valid = false;

        // The first entry of channel's row, -1 for a channel without one.
        int rowOf(const LirvanHuloCorrections& corr, unsigned channel) const
        {
            if (!valid || channel >= unsigned(kChannels))
                return -1;
            const unsigned r = byChannel ? channel : corr.sensorIndex[channel];
            if (r >= rows)
                return -1;
            // Below 720 * 360: within the divider's numerators.
            const std::size_t base = perStep(r * 360u);
            return base + columns > length ? -1 : int(base);
        }
        // The adjustment of `row` (rowOf) at column c, as adjustAt gives it.
        static float at(const std::array<std::int8_t, kAdjustEntries>& t, int row, float scale,
                        const AdjustColumn& c)
        {
            return row < 0 || !c.valid ? 0.0f : c.of(t.data() + row) / scale * 25600.0f;
        }
        float azimuthAt(const LirvanHuloCorrections& corr, int row, const AdjustColumn& c) const
        {
            return at(corr.azimuth_adjust, row, scale, c);
        }
        float elevationAt(const LirvanHuloCorrections& corr, int row, const AdjustColumn& c) const
        {
            return at(corr.elevation_adjust, row, scale, c);
        }
    };
    AdjustRows adjustRows() const;
    std::uint32_t getFrameSplitAzimuth() const;

    MirrorField::Windows windows() const;
    bool hasWindow(int field) const { return field >= 0 && field < windowCount(); }

    float azimuthDegrees(int channel) const;
    float elevationDegrees(int channel) const;

private:
    float adjustAt(const std::array<std::int8_t, kAdjustEntries>& t, std::uint16_t channel,
                   const AdjustColumn& c) const;
};

namespace LirvanHulo {

// The byte size of a corrections record of a minor version with m window
// pairs, c channels and an adjust length n; 0 for a minor without a layout.
constexpr std::size_t correctionsSize(unsigned minor, std::size_t m, std::size_t c, std::size_t n)
{
    switch (minor) {
    case 6: return 53 + 8 * m + 8 * c + 2 * n;
    case 7: return 54 + 8 * m + 9 * c + 2 * n;
    case 8: return 25 + 8 * m + 9 * c + 2 * n;
    default: return 0;
    }
}

// Reads a binary record of minor version 6, 7 or 8 into `out`, which starts
// as a copy of `current`: only the members of that version change. The
// whole layout is validated first (delimiter, version, counts within the
// record's capacities, a step and a scale, exactly the size the header
// announces, windows within a turn, angles within +-360 degrees, adjust rows
// that exist); `why` tells a refusal's reason.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanHuloCorrections& current,
                      LirvanHuloCorrections& out, std::string* why = nullptr);

// The record in the layout of its active minor version; false (nothing
// appended) for another.
bool writeCorrections(const LirvanHuloCorrections& corrections, std::vector<std::uint8_t>& out);

// The first five windows as the panel edits them, in 0.01 degree.
std::vector<long long> frameSpanWindows(const LirvanHuloCorrections& corrections);
// Takes the edited windows back (the first ten entries of the list); false,
// changing nothing, for a version without windows, a shorter list or an
// angle outside a turn.
bool setFrameSpanWindows(LirvanHuloCorrections& corrections, const std::vector<long long>& list);

// The channel configuration in its text form. A table must cover what the
// 4.6 lookup reads: at least three loops and 354 rows, every channel within
// the corrections' tables (the first column's 1..720, the others' 0..720).
// `out` and `channels` are written only on success; `why` gets the refusal.
bool parseChannelConfig(const std::string& text, LirvanHuloChannelConfig& out, std::vector<int>& channels,
                        std::string* why = nullptr);
std::string writeChannelConfig(const LirvanHuloChannelConfig& config);

// Where 4.6 unit n of a packet's laser groups falls (the mirror line's
// rule).
using MirrorField::LoopCell;
using MirrorField::loopCell;

// ---------------------------------------------------------------------------
// Decoders

inline unsigned blockReturn(unsigned firstReturn, unsigned returns, unsigned b)
{
    return firstReturn != 0 && returns != 0 ? ((firstReturn + b - 1) % returns) + 1 : 0;
}

// A unit's channel and corrections index; channel 0 for a unit that has no
// entry in the tables (it is delivered as the default point).
struct ChannelOf {
    std::uint16_t channel;
    std::int32_t offset; // the 4.6 loop offset, in the calibrated branch
};

inline ChannelOf channelOf(const LirvanHuloCorrections& corr, unsigned minor, unsigned group, unsigned k)
{
    std::uint32_t c = 0;
    std::int32_t offset = 0;
    if (minor == kMinor46) {
        if (corr.channelConfigEnabled) {
            const MirrorField::ConfiguredChannel cell =
                MirrorField::configuredChannel(corr.channelConfig.table, group * 318u + k);
            c = cell.channel > 0 ? std::uint32_t(cell.channel) : 0u;
            offset = cell.offset;
        } else {
            // Without a configuration a unit stands for its place in the block.
            c = k + 1;
        }
    } else {
        c = group * lasersOf(minor) + k + 1;
    }
    if (c > kMaxChannels)
        c = 0;
    return {std::uint16_t(c), offset};
}

// What a channel's points share whatever their block: its elevation, its
// adjust row and, in the plain branch, its record elevation and table
// index.
struct ChannelTerms {
    std::array<float, kMaxChannels> elevation;      // float(corr.elevation[j])
    std::array<float, kMaxChannels> shownElevation; // elevation / 25600
    std::array<std::int32_t, kMaxChannels> elevationIndex;
    std::array<std::int32_t, kMaxChannels> row;     // rows.rowOf(corr, j)
};

// The terms a thread made last, with what they were made of: the
// corrections change rarely, so most packets find theirs here. One per
// thread, as the parser's tasks decode at once.
struct TermsCache {
    bool filled = false;
    std::array<std::int32_t, kMaxChannels> elevation;
    std::array<std::uint8_t, kMaxChannels> sensorIndex;
    bool valid, byChannel;
    unsigned rows, columns, step;
    std::size_t length;
    ChannelTerms terms;
};

// The channel terms of `corr` under `rows` (its adjust rows, or none in the
// plain branch), made again only where anything they are made of differs
// from this thread's last.
inline const ChannelTerms& channelTerms(const LirvanHuloCorrections& corr, const LirvanHuloCorrections::AdjustRows& rows)
{
    static thread_local TermsCache cache;
    TermsCache& e = cache;
    const unsigned step = rows.valid ? corr.adjustStep : 0u;
    const bool same = e.filled && e.valid == rows.valid && e.byChannel == rows.byChannel && e.rows == rows.rows &&
                      e.columns == rows.columns && e.step == step && e.length == rows.length &&
                      std::memcmp(e.elevation.data(), corr.elevation.data(), sizeof e.elevation) == 0 &&
                      std::memcmp(e.sensorIndex.data(), corr.sensorIndex.data(), sizeof e.sensorIndex) == 0;
    if (!same) {
        for (unsigned j = 0; j < kMaxChannels; ++j) {
            const float E = float(corr.elevation[j]);
            e.terms.elevation[j] = E;
            e.terms.shownElevation[j] = E / 25600.0f;
            e.terms.elevationIndex[j] = std::int32_t(MirrorField::wrap(std::int64_t(E + float(kTurn)), kTurn));
            e.terms.row[j] = rows.rowOf(corr, j);
        }
        e.elevation = corr.elevation;
        e.sensorIndex = corr.sensorIndex;
        e.valid = rows.valid, e.byChannel = rows.byChannel;
        e.rows = rows.rows, e.columns = rows.columns, e.step = step, e.length = rows.length;
        e.filled = true;
    }
    return e.terms;
}

template <class Sink>
void decodePoints(const LirvanHuloCorrections& corr, LirvanHuloStatus& status, const std::uint8_t* data,
                  std::uint32_t index, Sink&& sink)
{
    const unsigned minor = data[3];
    const Layout l = layoutOf(data);
    const std::uint8_t* h = data + kHeaderOffset;
    const Tail tail(data + l.tail);
    if (minor == kMinor49)
        status.monitorValues.set(tail.monitorIndex(), tail.monitorValue());

    const unsigned group = tail.laserGroup();
    const std::uint32_t micros = tail.microseconds();
    const std::uint8_t selected = status.displayedEcho;
    const bool plain = status.currentMode == 2 || !corr.correctionsLoaded;
    const bool mapped = minor == kMinor49 && corr.intensityMapping;
    const float unitMm = float(h[4]);
    const MirrorField::Windows windows = corr.windows();
    const AngleTable& angles = *corr.angles;
    // Each index folds by the quadrant of the one before it: a block's
    // azimuths mostly share theirs, and a head's elevations change sign
    // once across its channels.
    AngleTable::Fold elFold, azFold;
    const LirvanHuloCorrections::AdjustRows rows = plain ? LirvanHuloCorrections::AdjustRows{} : corr.adjustRows();
    const ChannelTerms& terms = channelTerms(corr, rows);

    int counter = 0;
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + kBlocksOffset + b * l.blockSize;
        const unsigned ret = blockReturn(h[3], h[5], b);
        const bool kept = selected == 0 || ret == selected;
        const std::uint32_t a = blockAzimuth(block);
        const int field = windows.fieldOf(a);
        const bool inWindow = field >= 0;
        const LirvanHuloCorrections::AdjustColumn column = plain ? LirvanHuloCorrections::AdjustColumn{}
                                                                 : corr.adjustColumn(a);
        for (unsigned k = 0; k < l.lasers; ++k, ++counter) {
            LirvanHuloPointInfo p;
            if (!kept) {
                sink(int(index), counter, p);
                continue;
            }
            const ChannelOf ch = channelOf(corr, minor, group, k);
            if (ch.channel == 0) {
                sink(int(index), counter, p);
                continue;
            }
            const unsigned j = ch.channel - 1u;
            const std::uint8_t* u = block + 3 + l.unit * k;
            p.channel = ch.channel;
            p.azimuth = float(a) / 25600.0f;
            p.field = std::uint16_t(field);
            p.timestamp = micros;
            if (mapped) {
                p.intensity = std::uint16_t(corr.intensityMap[u[2] & 0x3F]);
                p.confidence = std::uint16_t(u[2] >> 6);
            } else {
                p.intensity = u[2];
                if (l.confidence)
                    p.confidence = u[3];
            }
            float E, A;
            if (plain || !inWindow) {
                E = terms.elevation[j];
                A = float(MirrorField::wrap(std::int64_t(a) + kTurn - corr.azimuth[j] / 2, kTurn));
                if (!plain)
                    E += rows.elevationAt(corr, terms.row[j], column);
            } else {
                const int row = terms.row[j];
                E = terms.elevation[j] + rows.elevationAt(corr, row, column);
                const std::int64_t mirror =
                    2 * (std::int64_t(a) - std::int64_t(corr.start_frame[std::size_t(field)]) + kTurn) -
                    corr.azimuth[j];
                A = float(MirrorField::wrap(mirror, kTurn)) + rows.azimuthAt(corr, row, column) + float(ch.offset);
            }
            const std::int64_t az = MirrorField::wrap(std::int64_t(A + float(kTurn)), kTurn);
            std::int64_t el;
            if (plain) {
                el = terms.elevationIndex[j];
                p.elevation = p.elevationCalib = terms.shownElevation[j];
            } else {
                el = MirrorField::wrap(std::int64_t(E + float(kTurn)), kTurn);
                p.elevation = p.elevationCalib = E / 25600.0f;
            }
            p.azimuthCalib = float(az) / 25600.0f;
            const std::uint16_t distance = loadLE16(u);
            if (distance != 0) {
                p.distance = unitMm * float(distance) / 1000.0f;
                const SinCos se = angles.following(int(el), elFold), sa = angles.following(int(az), azFold);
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
inline void readStatus(LirvanHuloStatus& status, const std::uint8_t* data)
{
    const Layout l = layoutOf(data);
    const Tail tail(data + l.tail);
    status.returnsPerBlock = data[kHeaderOffset + 5];
    status.returnMode = tail.returnMode();
    status.motorSpeedRpm = float(tail.motorSpeed()) / 10.0f;
    status.motorSpeed = std::uint16_t(std::lround(std::fabs(status.motorSpeedRpm)));
}

} // namespace LirvanHulo

// The decoders of the three versions; each hands every (block, unit) slot to
// sink(row, L * block + unit, point), kept or not. The firing times travel
// along and are not applied.
template <class Sink>
void parsePointsLirvanHuloV5(const LirvanHuloCorrections& corrections, const LirvanHuloFiretimes&,
                             LirvanHuloStatus& status, const LirvanHuloPacketUnion& packet, Sink&& sink)
{
    LirvanHulo::decodePoints(corrections, status, packet.data, std::uint32_t(packet.index), std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsLirvanHuloV6(const LirvanHuloCorrections& corrections, const LirvanHuloFiretimes&,
                             LirvanHuloStatus& status, const LirvanHuloPacketUnion& packet, Sink&& sink)
{
    LirvanHulo::decodePoints(corrections, status, packet.data, std::uint32_t(packet.index), std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsLirvanHuloV9(const LirvanHuloCorrections& corrections, const LirvanHuloFiretimes&,
                             LirvanHuloStatus& status, const LirvanHuloPacketUnion& packet, Sink&& sink)
{
    LirvanHulo::decodePoints(corrections, status, packet.data, std::uint32_t(packet.index), std::forward<Sink>(sink));
}

// ---------------------------------------------------------------------------
// Detection: what the file scan and the live stream do with each datagram

namespace LirvanHulo {

// The one time marker a sensor sends while its clock is unusable.
inline Time unusableTime()
{
    return Time{} - std::chrono::milliseconds(1);
}

// Every version searches the same windows: row 0 of the geometry.
inline MirrorField::Geometry geometry(const LirvanHuloCorrections& corrections)
{
    MirrorField::Geometry g;
    g.split = corrections.getFrameSplitAzimuth();
    g.windows[0] = corrections.windows();
    return g;
}

// The sequence checks of the three versions; one per caller for the life
// of the process is what the loaders keep.
struct SequenceChecks {
    MirrorField::SequenceCheck v5, v6, v9;
    MirrorField::SequenceCheck& of(const std::uint8_t* data)
    {
        return data[3] == kMinor45 ? v5 : data[3] == kMinor46 ? v6 : v9;
    }
};

// One capture scan's or one live stream's frame and field rule: frames are
// cut where the field changes, the direction follows the relative azimuth.
template <class FrameCounter>
struct Detection : MirrorField::PacketDetection<FrameCounter, SequenceChecks, &check, &packetTime, &sequenceNumber> {
    using Base = MirrorField::PacketDetection<FrameCounter, SequenceChecks, &check, &packetTime, &sequenceNumber>;
    using typename Base::Result;
    using Base::detector;
    using Base::live;
    static_assert(Base::kData == LirvanHulo::kData, "the line's acceptance code");

    // A stream follows the scan direction as a capture does.
    explicit Detection(MirrorField::Caller caller) : Base(caller) { detector.tracksDirection = true; }

    int feed(const std::uint8_t* data, std::uint32_t length, const MirrorField::Geometry& g, SequenceChecks& sequences,
             Result& out)
    {
        const int accepted = this->begin(data, length, sequences, out);
        if (accepted != kData)
            return accepted;
        const MirrorField::Windows& w = g.windows[0];
        // Backwards the faces pass in the reverse order of the windows
        // there are: field f is stored as (count - 1) - f.
        detector.backwardBase = std::max(w.searched() - 1, 0);
        const std::int64_t a = firstAzimuth(data);
        const std::int64_t relative = MirrorField::wrap(a - g.split, kTurn);
        const int field = w.fieldOf(a);
        if (live && field == MirrorField::kNoField) {
            // Live, a packet in no window is dropped: it neither ends a
            // frame nor gets a field (without windows every one is).
            detector.followDirection(relative, kDirectionStep);
            return kRejected;
        }
        return Base::filed(detector.byField(relative, field, kDirectionStep), out);
    }
};

} // namespace LirvanHulo

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

using LirvanHuloCalibration = MirrorField::Calibration<LirvanHuloCorrections, LirvanHuloFiretimes>;

struct LirvanHuloModel
    : MirrorField::PacketModel<LirvanHuloModel, LirvanHuloPacketUnion, LirvanHuloPointInfo, LirvanHuloCalibration,
                               LirvanHuloStatus, &LirvanHulo::check, &LirvanHulo::packetTime, &LirvanHulo::readStatus> {
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        const LirvanHulo::Layout l = LirvanHulo::layoutOf(data);
        return l.lasers * l.blocks;
    }
    // The field a clip recorded is not needed: each block's is searched in
    // the windows.
    template <class Sink>
    static void decodePacket(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                             std::uint32_t row, Sink&& sink)
    {
        LirvanHulo::decodePoints(c.corrections, status, data, row, std::forward<Sink>(sink));
    }
    // decodePacket's records straight into the packet's row, drawn once they
    // are all written: its slot count n, nothing written past it.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& done)
    {
        const unsigned n = pointsIn(data, length);
        LirvanHulo::decodePoints(c.corrections, status, data, row, RecordRowOf<Point>{records, n});
        done(0u, n);
        return n;
    }
};

} // namespace zelto
