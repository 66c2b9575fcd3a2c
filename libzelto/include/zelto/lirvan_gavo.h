#pragma once
// LirvanGavo: the 512-channel head of the mirror line. Versions 4.1 and 4.3
// as LirvanFenn's, 4.4 to 4.6 (seven-byte header at 6, blocks at 13), 4.8 and
// 4.10 (header at 10, blocks at 17) and the major-24 (0x18) family, which a
// live sensor may send behind a 21-byte prefix starting 0xA2. Here: one
// layout object per datagram, the acceptance check, times and sequence
// numbers, the records, the binary corrections of minors 6 to 9, the channel
// configuration, the ten decoders and the per-datagram frame detection.
// All fields are little-endian unless named big-endian.
#include <zelto/angle_table.h>
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/lirvan_fenn.h>
#include <zelto/mirror_scan.h>
#include <zelto/packet_record.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelto {

namespace LirvanGavo {

constexpr std::uint32_t kMaxDatagram = 1500;
constexpr unsigned kChannels = 512;
// The width of a row of the point rings: slots at or past it are dropped.
constexpr unsigned kRowWidth = 360;
constexpr std::uint8_t kPrefixByte = 0xA2;
constexpr std::uint32_t kPrefixSize = 21;
constexpr std::uint8_t kMajor = 4;
constexpr std::uint8_t kMajor18 = 0x18;

constexpr std::int64_t kTurn41 = LirvanFenn::kTurn41;
constexpr std::int64_t kTurn = LirvanFenn::kTurn43;
constexpr std::int64_t kDirectionStep = LirvanFenn::kDirectionStep;

// The packet forms, one per decoder (0x18.27 and 0x18.44 share one).
// The major-24 minors without a decoder of their own (k24) are accepted and
// filed but give no points.
enum Form : std::uint8_t { kNone, k41, k43, k44, k45, k46, k48, k410, k18, k27, k24, kForms };

constexpr std::uint32_t kTailSize = 32;

// Where everything of one datagram lies, from its version and header. Built
// only from bytes the length covers; valid() tells whether the datagram is
// exactly as long as its header announces.
struct Layout {
    Form form = kNone;
    std::uint32_t headerAt = 0, blocksAt = 0, tailAt = 0, sequenceAt = 0;
    unsigned lasers = 0, blocks = 0, unit = 0, blockSize = 0;
    std::uint8_t flags = 0;
    std::uint64_t size = 0;

    bool hasSeqNum() const { return (flags & 0x01) != 0; }
    bool hasConfidence() const { return (flags & 0x10) != 0; }
    bool wide() const { return form >= k44; } // the seven-byte header
    // Slots of one datagram that reach the rows.
    unsigned points() const
    {
        const unsigned n = lasers * blocks;
        return n < kRowWidth ? n : kRowWidth;
    }
};

// The layout `data` claims; form kNone for a version this model has no
// layout for or a datagram too short for its header.
Layout layoutOf(const std::uint8_t* data, std::uint32_t length);

// The seven-byte headers by the names the versions give them (the six-byte
// ones are LirvanFenn's).
using Header = LirvanFenn::Header;
using HeaderV3 = LirvanFenn::HeaderV3;
struct WideHeader {
    const std::uint8_t* p;
    WideHeader(const std::uint8_t* datagram, std::uint32_t at) : p(datagram + at) {}
    std::uint16_t laserField() const { return loadLE16(p); }
    std::uint8_t BlockNum() const { return p[2]; }
    std::uint8_t firstBlockReturn() const { return p[3]; }
    std::uint8_t distanceUnit() const { return p[4]; }
    std::uint8_t returnCount() const { return p[5]; }
    std::uint8_t flags() const { return p[6]; }
    bool hasSeqNum() const { return (p[6] & 0x01) != 0; }
    bool hasImu() const { return (p[6] & 0x02) != 0; }
    bool hasFunctionSafety() const { return (p[6] & 0x04) != 0; }
    bool hasSignature() const { return (p[6] & 0x08) != 0; }
    bool hasConfidence() const { return (p[6] & 0x10) != 0; }
    bool hasWeightFactor() const { return (p[6] & 0x20) != 0; }
    unsigned unitSize() const { return 3u + (hasConfidence() ? 1u : 0u) + (hasWeightFactor() ? 1u : 0u); }
    int options() const
    {
        return (hasFunctionSafety() ? 17 : 0) + (hasImu() ? 22 : 0) + (hasSeqNum() ? 4 : 0) + (hasSignature() ? 32 : 0);
    }
};
struct HeaderV4 : WideHeader {
    explicit HeaderV4(const std::uint8_t* d) : WideHeader(d, 6) {}
    unsigned LaserNum() const { return laserField(); }
    int packetSize() const { return int(BlockNum() * (unitSize() * LaserNum() + 3)) + 53 + options(); }
};
struct HeaderV5 : HeaderV4 {
    using HeaderV4::HeaderV4;
    unsigned LaserNum() const { return 256; }
    int packetSize() const { return int(BlockNum() * (unitSize() * LaserNum() + 3)) + 53 + options(); }
};
struct HeaderV6 : HeaderV4 {
    using HeaderV4::HeaderV4;
    unsigned LaserNum() const { return 318; }
    int packetSize() const { return int(BlockNum() * (unitSize() * LaserNum() + 3)) + 53 + options(); }
};
struct HeaderV8 : WideHeader {
    explicit HeaderV8(const std::uint8_t* d) : WideHeader(d, 10) {}
    unsigned LaserNum() const { return laserField(); }
    int packetSize() const { return int(BlockNum() * (unitSize() * LaserNum() + 3)) + 65 + options(); }
};
struct HeaderV18 : HeaderV8 {
    using HeaderV8::HeaderV8;
    int packetSize() const { return int(BlockNum() * (unitSize() * LaserNum() + 3)) + 57 + options(); }
};

// The tails of 4.3 to 4.6 are LirvanFenn's 32-byte tail.
using TailV3 = LirvanFenn::TailV3;
using TailV5 = LirvanFenn::TailV3;
using TailV6 = LirvanFenn::TailV3;
// 4.8, 4.10 and 0x18: nanoseconds within the second at 20, seconds since
// the epoch at 26.
struct TailV8 {
    const std::uint8_t* p;
    explicit TailV8(const std::uint8_t* tail) : p(tail) {}
    std::uint32_t nanoseconds() const { return loadLE32(p + 20); }
    std::uint32_t seconds() const { return loadLE32(p + 26); }
    Time parseTime() const { return toTime(double(seconds()) + double(nanoseconds()) / 1000000000.0); }
};
using TailV18 = TailV8;

enum Accepted : int { kData = 0, kBadDelimiter = 1, kRejected = 2 };

// The acceptance rule of a bare datagram (no prefix): the delimiter, a
// version with a layout, exactly the announced length, at most 1,500 bytes,
// and every block's azimuth within one turn, so no table is read past its
// end.
int check(const std::uint8_t* data, std::uint32_t length, Layout* layout = nullptr);

// A datagram as it arrives: a 0xA2-prefixed one is checked as the 0x18
// packet behind the prefix, which must be a whole, bare 0x18 packet itself.
// `skip` is where the packet starts (0 or 21): the loaders keep only it.
int checkDatagram(const std::uint8_t* data, std::uint32_t length, std::uint32_t& skip, Layout* layout = nullptr);

// Where the packet of a datagram starts, from its first bytes alone: past
// the prefix when it starts 0xA2 and names the 0x18 family behind it, else
// 0. For a datagram checkDatagram accepts it is that check's `skip`; for any
// other, the packet it points to fails check() as the datagram does.
inline std::uint32_t packetStart(const std::uint8_t* data, std::uint32_t length)
{
    return data && length >= kPrefixSize + 4 && data[0] == kPrefixByte && data[kPrefixSize + 2] == kMajor18
               ? kPrefixSize
               : 0;
}

// Whether the recogniser routes the datagram here: 4.1 and 4.3 packets of at
// most 128 lasers belong to LirvanFenn.
bool routedHere(const std::uint8_t* data, std::uint32_t length);

// The time of an accepted packet.
inline Time packetTime(const std::uint8_t* data, const Layout& l)
{
    switch (l.form) {
    case k41: return LirvanGeneral::Tail::from(data + l.tailAt).parseTime();
    case k43:
    case k44:
    case k45:
    case k46: return TailV3(data + l.tailAt).parseTime();
    default: return TailV8(data + l.tailAt).parseTime();
    }
}

inline bool sequenceNumber(const std::uint8_t* data, const Layout& l, std::uint32_t& out)
{
    if (!l.hasSeqNum())
        return false;
    out = loadLE32(data + l.sequenceAt);
    return true;
}

// The first block's raw azimuth: 0.01 degree for 4.1, 1/25,600 degree else.
inline std::int64_t firstAzimuth(const std::uint8_t* data, const Layout& l)
{
    const std::int64_t coarse = loadLE16(data + l.blocksAt);
    return l.form == k41 ? coarse : coarse * 256 + data[l.blocksAt + 2];
}

} // namespace LirvanGavo

// ---------------------------------------------------------------------------
// Records

struct LirvanGavoPacketUnion : LirvanFennPacketUnion {
    using LirvanFennPacketUnion::LirvanFennPacketUnion;
    LirvanGavoPacketUnion() = default;
};

// The LirvanFenn point with the packet's whole seconds (4.8 and later).
struct LirvanGavoPointInfo : LirvanFennPointInfo {
    std::uint32_t seconds = 0;
};
template <>
struct ring_lazy_rows<LirvanGavoPointInfo> : std::true_type {};

struct LirvanGavoStatus : LirvanGeneralStatus {
    float motorSpeedRpm = 0.0f;
    // 0 one field, 1 the last frames, 2 and 3 whole frames; mode 2 decodes
    // without the mirror geometry.
    std::uint8_t currentMode = 0;
};

// The 16-byte header of minor version 6.
struct LirvanGavoCorrectionsHeader {
    std::uint8_t bytes[16] = {0, 0, 1, 6, 0x68, 0x01, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint16_t channelCount() const { return loadLE16(bytes + 4); }
    std::uint8_t mirrorCount() const { return bytes[6]; }
    std::uint8_t frameCount() const { return bytes[7]; }
};

// Which channel a 4.6 measurement is: loops[loop][row], 1-based, 0 none.
struct LirvanGavoChannelConfig {
    std::uint8_t delimiter[2] = {0xEE, 0xFF};
    std::uint8_t major = 0, minor = 0;
    std::uint16_t laserCount = 0;
    std::uint8_t blockCount = 0;
    std::vector<std::vector<int>> loops;
    std::string trailer;

    // What the 4.6 remap reads: three loops, 354 rows.
    static constexpr std::size_t kMinLoops = 3, kMinRows = 354;
    static constexpr std::size_t kMaxLoops = 64;
};

struct LirvanGavoCorrections {
    static constexpr int kChannels = int(LirvanGavo::kChannels);
    static constexpr int kChannels16 = 360;
    static constexpr int kWindows = MirrorField::kMaxFields;
    static constexpr int kAdjustEntries = 120000;
    static constexpr int kAdjustRowV3 = 180; // one entry per 2 degrees
    static constexpr int kDigestSize = 32;
    static constexpr int kTrailingMax = 8;
    static constexpr int kIntensityMapSize = 64;

    // The general header in LirvanFenn's layout (frame count at 6,
    // resolution at 15); no import writes it.
    LirvanFennCorrectionsHeader header;
    std::uint8_t version[2] = {1, 3};
    LirvanGavoCorrectionsHeader headerV6;
    std::array<std::uint8_t, 17> headerV7{};
    std::array<std::uint8_t, 19> headerV8{};
    std::array<std::uint8_t, 19> headerV9{};
    std::uint16_t angle_divisor = 25600;
    std::array<std::int32_t, kWindows> start_frame{}, end_frame{};
    std::array<std::int32_t, kChannels> azimuth{}, elevation{};
    std::array<std::uint8_t, kChannels> sensor_index{};
    std::uint8_t adjust_step = 2;
    std::uint16_t adjust_divisor = 100;
    std::array<std::int8_t, kAdjustEntries> azimuth_adjust{}, elevation_adjust{};
    std::array<std::uint8_t, kDigestSize> digest{};
    std::array<std::uint8_t, kTrailingMax> trailing{};
    bool loaded = false;

    // What 4.1 packets read (0.01 degree).
    std::array<std::uint16_t, kWindows> start16{}, end16{};
    std::array<std::int16_t, kChannels16> azimuth16{}, elevation16{};

    LirvanGavoChannelConfig channelConfig;
    bool channelConfigLoaded = false;
    std::vector<int> channelList;

    bool intensityMapping = false;
    std::array<int, kIntensityMapSize> intensityMap{};

    // Point-filter settings the panel stores.
    std::array<float, 5> distThresList{};
    std::vector<std::uint8_t> rangeList;
    float distThres = 0.0f;

    // Working defaults: three faces of 60 degrees motor azimuth each (as
    // LirvanFenn's), 512 channels 0.05 degrees apart, resolution 1, no
    // adjustment, an intensity map spreading the six bits over 0 to 255.
    LirvanGavoCorrections();

    std::uint8_t minor() const { return version[1]; }
    int getFrameSplitAzimuth() const;

    // The windows searched, counted from the header of the corrections'
    // own version (the general header before any import).
    int windowCount() const;
    // The mirror faces the colours divide the field by.
    int mirrorCount() const;
    bool hasWindow(int field) const { return field >= 0 && field < windowCount(); }

    // The field windows: 0.01 degree for 4.1; 1/25,600 degree times the
    // resolution for every later version, file scan, live stream and
    // decoders alike.
    MirrorField::Windows windows41() const;
    MirrorField::Windows windows() const;

    // The tables the 4.1 decoder indexes by raw azimuth.
    const std::int8_t* rawAzimuthAdjust() const { return azimuth_adjust.data(); }
    const std::int8_t* rawElevationAdjust() const { return elevation_adjust.data(); }

    // Adjust values in 1/25,600 degree by version: V6 rows per channel, V7
    // rows per sensor (minors 7 to 9), 0 otherwise. Rows never read past the
    // tables.
    float getAzimuthAdjust(std::uint16_t channel, std::uint32_t azimuth) const;
    float getElevationAdjust(std::uint16_t channel, std::uint32_t azimuth) const;
    float getAzimuthAdjustV6(std::uint16_t channel, std::uint32_t azimuth) const;
    float getElevationAdjustV6(std::uint16_t channel, std::uint32_t azimuth) const;
    float getAzimuthAdjustV7(std::uint16_t channel, std::uint32_t azimuth) const;
    float getElevationAdjustV7(std::uint16_t channel, std::uint32_t azimuth) const;
    // LirvanFenn's 2-degree rows (4.3): azimuth unrounded in 0.01 degree,
    // elevation rounded to a byte.
    float getAzimuthAdjustV3(std::uint8_t channel, std::uint32_t azimuth) const;
    std::int8_t getElevationAdjustV3(std::uint8_t channel, std::uint32_t azimuth) const;

    // Where an azimuth falls in rows of `adjust_step` degrees: the column
    // and the next one, without a wrap (the last column reads the next row).
    MirrorField::AdjustColumn adjustColumn(std::uint32_t azimuth) const;
    // The interpolated sample of `table` at a row start; 0 past the table.
    static float sample(const std::array<std::int8_t, kAdjustEntries>& table, std::size_t row,
                        const MirrorField::AdjustColumn& c)
    {
        if (!c.valid || row + c.next >= std::size_t(kAdjustEntries))
            return 0.0f;
        return c.of(table.data() + row);
    }
    // LirvanFenn's 2-degree rows, one of 180 samples per channel.
    static float sampleV3(const std::array<std::int8_t, kAdjustEntries>& table, unsigned channel,
                          const LirvanFennCorrections::AdjustStep& s)
    {
        const std::size_t row = std::size_t(channel % unsigned(kChannels)) * kAdjustRowV3;
        return (1.0f - s.f) * float(table[row + s.lo]) + s.f * float(table[row + s.hi]);
    }

    // A channel's offsets in degrees for the channel table.
    float azimuthDegrees(int channel) const;
    float elevationDegrees(int channel) const;
};

struct LirvanGavoFiretimes {
    static constexpr int kChannels = int(LirvanGavo::kChannels);
    std::array<float, kChannels> firetime{}; // microseconds, channel i at i - 1
    bool enabled = false;
};

namespace LirvanGavo {

// The size of a corrections file of minor 6 to 9; 0 when the counts give
// no layout (a zero adjust step).
std::size_t correctionsSize(unsigned minor, unsigned m, unsigned c, unsigned s, unsigned step);
constexpr std::size_t headerSize(unsigned minor)
{
    return minor == 6 ? 16 : minor == 7 ? 17 : (minor == 8 || minor == 9) ? 19 : 0;
}

// Reads binary corrections of minor 6, 7, 8 or 9 into `out`, a copy of
// `current` on success. Everything is validated before anything is written:
// the delimiter, a known minor, at most 8 windows and the frame count within
// them, 1 to 512 channels, sensors that exist, a non-zero angle divisor,
// adjust step and adjust divisor, adjust tables within 120,000 samples,
// windows within a turn, offsets within +-360 degrees and exactly the size
// the header announces. `why` tells a refusal's reason.
bool parseCorrections(const std::uint8_t* data, std::size_t size, const LirvanGavoCorrections& current,
                      LirvanGavoCorrections& out, std::string* why = nullptr);

// The record in the layout of its minor; false (nothing appended) for a
// minor without one.
bool writeCorrections(const LirvanGavoCorrections& corrections, std::vector<std::uint8_t>& out);

// The first five window pairs as the panel edits them (1/100 degree,
// rounded, halves away from zero) for minors 6 to 8; none otherwise.
std::vector<long long> frameSpanWindows(const LirvanGavoCorrections& corrections);
// Takes them back; false, changing nothing, for another minor, a shorter
// list or a window outside one turn.
bool setFrameSpanWindows(LirvanGavoCorrections& corrections, const std::vector<long long>& list);

// The channel configuration text: validated whole (the first line's three
// fields, the four of the second, "Angle1" and 3 to 64 loops, at least 354
// rows, each with a field per loop, every cell a number from 0 to 512 and
// the first from 1 to 512) into `out`; `why` names the failed rule with the
// file's own message.
bool parseChannelConfig(const std::string& text, LirvanGavoChannelConfig& out, std::vector<int>& channels,
                        std::string* why = nullptr);
// The file text; false for a configuration without loops or rows.
bool writeChannelConfig(const LirvanGavoChannelConfig& config, std::string& out);

// The firing-time table as CSV, every one of the 512 channels.
std::string writeFiretimes(const LirvanGavoFiretimes& firetimes);
// Reads that CSV into `out` (all 512 times; a channel no line names is 0),
// whole or not at all: after the header line, lines of white space are
// skipped and channel numbers below 1 ignored; a line without two numbers,
// a channel above 512, a time that is not finite or beyond a frame period
// (100 ms) and more than 512 counted lines refuse the file, `why` the
// message.
bool parseFiretimes(const std::string& text, std::array<float, LirvanGavoFiretimes::kChannels>& out,
                    std::string* why = nullptr);

// ---------------------------------------------------------------------------
// Decoders

// The calibration index of slot i of a block and whether the slot has one.
struct SlotChannel {
    unsigned k = 0;
    float loopOffset = 0.0f; // 1/25,600 degree, mirror formula only
    bool valid = false;
};

// 4.8 and later: a dense run of 240 channels from t, every other channel
// below and above it.
inline SlotChannel channelRegion(unsigned t, unsigned i)
{
    const unsigned m = t / 2;
    SlotChannel s;
    std::uint64_t k;
    if (i < m)
        k = 2ull * i;
    else if (i <= m + 239)
        k = std::uint64_t(i) + m;
    else
        k = std::uint64_t(t) + 241 + 2ull * (i - m - 240);
    s.valid = k < kChannels;
    s.k = s.valid ? unsigned(k) : 0;
    return s;
}

// turnUnits beyond the turns it handles inline, out of line so that the
// point loops keep their values in registers.
ZELTO_COLD inline std::uint32_t turnUnitsFar(double a)
{
    if (!std::isfinite(a))
        return 0;
    a = std::fmod(a, double(kTurn));
    if (a < 0.0)
        a += double(kTurn);
    const std::int64_t whole = std::int64_t(a);
    return std::uint32_t(whole >= kTurn ? whole - kTurn : whole);
}

// Whole units within one turn; a non-finite value gives 0.
inline std::uint32_t turnUnits(double a)
{
    constexpr double turn = double(kTurn);
    // Most angles lie within the three turns from 0 (the mirror formula
    // lands in the second): whole units less the turns, the same as taking
    // the turns off first, since that difference is exact. The turn before
    // 0 keeps its add: a tiny negative angle plus a turn rounds to the turn,
    // which gives 0.
    if (a >= 0.0 && a < 3 * turn) {
        const std::int64_t whole = std::int64_t(a);
        return std::uint32_t(whole >= 2 * kTurn ? whole - 2 * kTurn : whole >= kTurn ? whole - kTurn : whole);
    }
    if (a < 0.0 && a >= -turn) {
        a += turn;
        return a < turn ? std::uint32_t(std::int64_t(a)) : 0;
    }
    return turnUnitsFar(a);
}

// A hint that the entry at `p` is read soon.
ZELTO_ALWAYS_INLINE inline void prefetch(const float* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The row starts of the adjust tables by channel for the corrections'
// version, worked out once a packet: minor 6 a row per channel, minors 7 to
// 9 a row per sensor, none for other versions or a zero step.
struct AdjustRows {
    const std::uint8_t* sensors = nullptr;
    MirrorField::RowDivider divide;
    bool any = false;

    explicit AdjustRows(const LirvanGavoCorrections& c)
        : sensors(c.minor() >= 7 && c.minor() <= 9 ? c.sensor_index.data() : nullptr), divide(c.adjust_step),
          any(c.adjust_step != 0 && c.minor() >= 6 && c.minor() <= 9)
    {
    }
    // Channel k below kChannels; -1 for none.
    long of(unsigned k) const
    {
        if (!any)
            return -1;
        return long(divide(std::uint32_t(sensors ? sensors[k] : k) * 360u));
    }
};

// Whether the AVX2 passes take sixteen lanes (AVX-512) where they have a
// form of them; set, the flag keeps them to eight (tests run both here).
bool sixteenLanePasses();
std::atomic<bool>& sixteenLanesHeldOff();

// The channels of n consecutive cells of a configuration loop from `row`
// (-1: none) and their loop's offset, sixteen cells at a time: for the
// decoders only while sixteenLanePasses().
void configuredChannelsSixteen(const int* row, unsigned n, float off, std::int32_t* k, float* offset);

// What the channel rule of a packet reads: its block index and remap
// region, and the loops of a loaded 4.6 channel configuration, found once a
// packet.
struct PacketChannels {
    unsigned blockIndex, region;
    bool configured;
    bool sixteen; // the configured loops read by configuredChannelsSixteen
    unsigned loops = 0;
    std::array<const int*, 3> loop{};
    std::array<std::size_t, 3> rows{};

    PacketChannels(const LirvanGavoCorrections& c, unsigned blockIndex, unsigned region)
        : blockIndex(blockIndex), region(region), configured(c.channelConfigLoaded),
          sixteen(configured && sixteenLanePasses())
    {
        const auto& table = c.channelConfig.loops;
        loops = unsigned(std::min<std::size_t>(table.size(), loop.size()));
        for (unsigned j = 0; j < loops; ++j)
            loop[j] = table[j].data(), rows[j] = table[j].size();
    }
    // 4.6: the configuration's loops once loaded, the slot's place otherwise.
    SlotChannel v6(unsigned i) const
    {
        SlotChannel s;
        int channel = int(i) + 1;
        if (configured) {
            const MirrorField::LoopCell cell = MirrorField::loopCell(blockIndex * 318u + i);
            channel = cell.loop < loops && cell.row < rows[cell.loop] ? loop[cell.loop][cell.row] : 0;
            s.loopOffset = float(cell.offset);
        }
        s.valid = channel >= 1 && channel <= int(kChannels);
        s.k = s.valid ? unsigned(channel - 1) : 0;
        return s;
    }
    // v6 for the configured slots [i, i + n): the cells of consecutive units
    // step along one loop's rows, so each run up to a loop's end or a row
    // wrap is read straight from its loop (-1: no channel).
    void v6Run(unsigned i, unsigned n, std::int32_t* k, float* offset) const
    {
        unsigned unit = blockIndex * 318u + i;
        while (n > 0) {
            const MirrorField::LoopCell cell = MirrorField::loopCell(unit);
            const unsigned len = std::min(n, MirrorField::loopRunFrom(unit));
            const std::size_t held = cell.loop < loops ? rows[cell.loop] : 0;
            const unsigned inTable = held > cell.row ? unsigned(std::min<std::size_t>(len, held - cell.row)) : 0;
            const int* row = inTable ? loop[cell.loop] + cell.row : nullptr;
            const float off = float(cell.offset);
            if (sixteen) {
                configuredChannelsSixteen(row, inTable, off, k, offset);
            } else {
                for (unsigned j = 0; j < inTable; ++j) {
                    const int channel = row[j];
                    k[j] = channel >= 1 && channel <= int(kChannels) ? channel - 1 : -1;
                    offset[j] = off;
                }
            }
            for (unsigned j = inTable; j < len; ++j)
                k[j] = -1, offset[j] = off;
            k += len, offset += len, unit += len, n -= len;
        }
    }
};

// The channels and loop offsets of slots [i, i + n) by packet form, as
// channelOf gives them (-1: no channel).
template <Form F>
inline void channelsOf(const PacketChannels& packet, unsigned i, unsigned n, std::int32_t* k, float* offset);

// The slot's channel by packet form.
template <Form F>
inline SlotChannel channelOf(const PacketChannels& packet, unsigned i)
{
    if constexpr (F == k45) {
        SlotChannel ch;
        ch.k = packet.blockIndex * 256u + i;
        ch.valid = ch.k < kChannels;
        return ch;
    } else if constexpr (F == k46) {
        return packet.v6(i);
    } else if constexpr (F == k48 || F == k410 || F == k18 || F == k27) {
        return channelRegion(packet.region, i);
    } else {
        SlotChannel ch;
        ch.k = i;
        ch.valid = i < kChannels;
        return ch;
    }
}

template <Form F>
inline void channelsOf(const PacketChannels& packet, unsigned i, unsigned n, std::int32_t* k, float* offset)
{
    if constexpr (F == k46) {
        if (packet.configured)
            return packet.v6Run(i, n, k, offset);
    }
    for (unsigned j = 0; j < n; ++j) {
        const SlotChannel ch = channelOf<F>(packet, i + j);
        k[j] = ch.valid ? std::int32_t(ch.k) : -1;
        offset[j] = ch.loopOffset;
    }
}

// What every slot of a block shares in the angle rules, found once a block.
struct BlockRule {
    const LirvanGavoCorrections* corr = nullptr;
    const LirvanGavoFiretimes* firetimes = nullptr;
    std::uint32_t A = 0;       // the block's azimuth, 1/25,600 degree
    bool mirror = false;       // the mirror formula (else the raw one)
    std::int64_t start = 0;    // the field window's start, mirror formula only
    std::int64_t r = 1;        // 4.3: the resolution on every angle
    MirrorField::AdjustColumn column;
    LirvanFennCorrections::AdjustStep step3{};
    AdjustRows rows;
    bool divides = false;      // a non-zero adjust divisor
    float divisor = 0.0f;
    bool shifted = false;      // 4.3 firing-time shift
    std::int16_t speed = 0;

    explicit BlockRule(const LirvanGavoCorrections& c) : corr(&c), rows(c) {}
};

// One slot's table units and elevation in degrees.
struct SlotAngles {
    std::uint32_t azimuthUnits, elevationUnits;
    float elevation;
};

// The angles of channel k (below kChannels) in a block by the rules of its
// form, every case: the scalar form takes it for every slot, the wide
// passes for the lanes they leave.
template <bool V43>
ZELTO_ALWAYS_INLINE inline SlotAngles slotAnglesOf(const BlockRule& b, unsigned k, float loopOffset)
{
    const LirvanGavoCorrections& corr = *b.corr;
    const std::int64_t r = b.r;
    const std::int64_t offset = std::int64_t(corr.azimuth[k]) * r;
    double e = double(std::int64_t(corr.elevation[k]) * r);
    double az;
    if (!b.mirror) {
        az = double(MirrorField::wrapNear(std::int64_t(b.A) + kTurn - offset / 2, kTurn));
    } else if constexpr (V43) {
        e += double(256 * r *
                    LirvanFennCorrections::rounded(LirvanGavoCorrections::sampleV3(corr.elevation_adjust, k, b.step3)));
        const float adjA = LirvanGavoCorrections::sampleV3(corr.azimuth_adjust, k, b.step3);
        az = double(MirrorField::wrapNear(2 * (std::int64_t(b.A) - b.start) - offset, kTurn)) +
             double(float(r) * 256.0f * adjA);
    } else {
        const long row = b.rows.of(k);
        const float value =
            row < 0 ? 0.0f : LirvanGavoCorrections::sample(corr.elevation_adjust, std::size_t(row), b.column);
        const float adjE = b.divides ? 25600.0f * value / b.divisor : 0.0f;
        const float valueA =
            row < 0 ? 0.0f : LirvanGavoCorrections::sample(corr.azimuth_adjust, std::size_t(row), b.column);
        const float adjA = b.divides ? valueA / b.divisor * 25600.0f : 0.0f;
        e += double(adjE);
        az = double(2 * (std::int64_t(b.A) - b.start + kTurn) - offset) + double(adjA) + double(loopOffset);
    }
    if (V43 && b.shifted)
        az += 25600.0 * double(LirvanFenn::firetimeShift43(b.speed, b.firetimes->firetime[k]));
    return {turnUnits(az), turnUnits(e), float(e / 25600.0)};
}

// A hint that the pair at `p` is read soon.
ZELTO_ALWAYS_INLINE inline void prefetchPair(const SinCos* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Where table entry i lies among the stored quarter turn's pairs.
inline int pairIndex(int i)
{
    constexpr int Q = AngleTable::kQuarter;
    return i - Q * (int(i >= Q) + int(i >= 2 * Q) + int(i >= 3 * Q));
}

// Table entry i (within one turn) as its quadrant and its pair in the
// stored quarter, found once for both the prefetch and the read: the
// quadrant by one division by a constant, which costs a multiply, where
// AngleTable::at compares three times each read.
struct TableEntry {
    std::uint32_t q, r;
    TableEntry() = default;
    explicit TableEntry(std::uint32_t i)
        : q(i / std::uint32_t(AngleTable::kQuarter)), r(i - q * std::uint32_t(AngleTable::kQuarter))
    {
    }
    // AngleTable::at(i).
    SinCos of(const AngleTable& table) const
    {
        if (__builtin_expect(r == 0, 0))
            return table.axes()[q];
        return table.folded(r, AngleTable::Fold(q));
    }
    // The same bits worked out from the table's small step tables.
    SinCos computed(const AngleTable& table) const
    {
        if (__builtin_expect(r == 0, 0))
            return table.axes()[q];
        return table.computedWithin(int(q * std::uint32_t(AngleTable::kQuarter) + r), q);
    }
};

// The slots of a block between its passes: the channel rule's channels, the
// angles, the table entries they read and the placed points. A block of a
// checked datagram has fewer slots than kSlots; a longer one goes through
// in parts of kSlots.
struct BlockSlots {
    static constexpr unsigned kSlots = kChannels;
    // Each array a cache line and a half longer: arrays 4 KiB apart would
    // make the loads of one pass wait for the stores of another (their
    // addresses alike in the bits the load check compares first).
    static constexpr unsigned kStride = kSlots + 24;
    alignas(32) std::int32_t k[kStride];   // channel; -1: the slot has none
    alignas(32) float loopOffset[kStride]; // 1/25,600 degree, 4.6 configured loops
    alignas(32) std::int32_t azimuthUnits[kStride], elevationUnits[kStride];
    alignas(32) float elevation[kStride], azimuthCalib[kStride];
    alignas(32) float sinE[kStride], cosE[kStride], sinA[kStride], cosA[kStride];
    alignas(32) float distance[kStride], x[kStride], y[kStride], z[kStride];
};

// The passes over slots [from, from + n) of a BlockSlots, n at most kSlots
// - from. Angles: the table units of each channelled slot and its
// elevation (a slot without a channel gets units 0); the 4.3 rules when
// `v43`. Entries: the sines and cosines of those units and the calibrated
// azimuth in degrees. Places: each slot's distance and position from the
// distance field of its unit, the first at `units` (all 0 for a distance
// of 0). The AVX2 angles and entries also fill the slots up to the next
// multiple of eight, within the arrays' stride, as slots without a channel.
void blockAngles(const BlockRule& rule, bool v43, BlockSlots& s, unsigned from, unsigned n);
void blockEntries(BlockSlots& s, unsigned from, unsigned n);
void blockPlaces(const std::uint8_t* units, unsigned unitSize, float unitMm, BlockSlots& s, unsigned from,
                 unsigned n);

// Whether the decoders take the AVX2 passes above now; otherwise each
// slot goes through the scalar form's one loop.
bool widePasses();
// The fields of a packet's points besides their angles and place.
struct PointFields {
    const LirvanGavoCorrections* corr;
    std::uint32_t micros, seconds;
    bool mapped, confidence;

    // The unit's intensity and confidence: mapped, both bytes, or the
    // intensity alone.
    enum Intensity { kMapped, kWithConfidence, kPlain };
    Intensity intensity() const { return mapped ? kMapped : confidence ? kWithConfidence : kPlain; }

    // What a block's points share, found once a block.
    struct Shared {
        float azimuth;
        int field;
#if defined(__SSE2__)
        __m128 head;             // timestamp, azimuth
        std::uint32_t fieldHigh; // field in the channel's upper half
#endif
    };
    Shared shared(float azimuth, int field) const
    {
#if defined(__SSE2__)
        return {azimuth, field, _mm_unpacklo_ps(_mm_castsi128_ps(_mm_cvtsi32_si128(int(micros))), _mm_set_ss(azimuth)),
                std::uint32_t(std::uint16_t(field)) << 16};
#else
        return {azimuth, field};
#endif
    }

    // fill with the passes' values of slot q (which has a channel) in
    // intensity form I. With SSE2 the record goes together in registers as
    // three 16-byte parts and the seconds, so that a sink copying it writes
    // its row in four stores rather than one a field.
    template <Intensity I>
    ZELTO_ALWAYS_INLINE LirvanGavoPointInfo slot(const std::uint8_t* u, const Shared& b, const BlockSlots& s,
                                                 unsigned q) const
    {
        const std::uint32_t k = std::uint32_t(s.k[q]);
#if defined(__SSE2__)
        static_assert(sizeof(LirvanFennPointInfo) == 48 && offsetof(LirvanFennPointInfo, azimuth) == 4 &&
                          offsetof(LirvanFennPointInfo, elevationCalib) == 16 &&
                          offsetof(LirvanFennPointInfo, z) == 32 && offsetof(LirvanFennPointInfo, confidence) == 38 &&
                          offsetof(LirvanFennPointInfo, field) == 42 && offsetof(LirvanFennPointInfo, selected) == 44,
                      "the parts below follow the record's layout");
        static_assert(sizeof(LirvanGavoPointInfo) == 52, "the seconds follow the parts");
        std::uint32_t both; // intensity, confidence
        if constexpr (I == kMapped)
            both = std::uint32_t(std::uint16_t(corr->intensityMap[u[2] & 0x3Fu])) | std::uint32_t(u[2] >> 6) << 16;
        else if constexpr (I == kWithConfidence)
            both = std::uint32_t(u[2]) | std::uint32_t(u[3]) << 16;
        else
            both = u[2];
        const __m128 elevation = _mm_load_ss(s.elevation + q);
        const __m128 first = _mm_movelh_ps(b.head, _mm_unpacklo_ps(_mm_load_ss(s.azimuthCalib + q), elevation));
        const __m128 second = _mm_movelh_ps(_mm_unpacklo_ps(elevation, _mm_load_ss(s.distance + q)),
                                            _mm_unpacklo_ps(_mm_load_ss(s.x + q), _mm_load_ss(s.y + q)));
        const std::uint32_t named = (k + 1) | b.fieldHigh; // channel, field
        const __m128i third = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(_mm_castps_si128(_mm_load_ss(s.z + q)), _mm_cvtsi32_si128(int(both))),
            _mm_cvtsi32_si128(int(named))); // selected 0
        // Copied in, not stored through a cast: the compiler then writes
        // the parts straight to where the sink puts the record.
        LirvanGavoPointInfo p;
        char* at = reinterpret_cast<char*>(&p);
        std::memcpy(at, &first, 16);
        std::memcpy(at + 16, &second, 16);
        std::memcpy(at + 32, &third, 16);
        p.seconds = seconds;
        return p;
#else
        LirvanGavoPointInfo p;
        p.channel = std::uint16_t(k + 1);
        p.azimuth = b.azimuth;
        p.field = std::uint16_t(b.field);
        p.timestamp = micros;
        p.seconds = seconds;
        if constexpr (I == kMapped) {
            p.intensity = std::uint16_t(corr->intensityMap[u[2] & 0x3Fu]);
            p.confidence = std::uint16_t(u[2] >> 6);
        } else {
            p.intensity = u[2];
            if constexpr (I == kWithConfidence)
                p.confidence = u[3];
        }
        p.azimuthCalib = s.azimuthCalib[q];
        p.elevation = p.elevationCalib = s.elevation[q];
        p.distance = s.distance[q];
        p.x = s.x[q], p.y = s.y[q], p.z = s.z[q];
        return p;
#endif
    }

    void fill(LirvanGavoPointInfo& p, const std::uint8_t* u, unsigned k, float azimuth, int field) const
    {
        p.channel = std::uint16_t(k + 1);
        p.azimuth = azimuth;
        p.field = std::uint16_t(field);
        p.timestamp = micros;
        p.seconds = seconds;
        if (mapped) {
            p.intensity = std::uint16_t(corr->intensityMap[u[2] & 0x3Fu]);
            p.confidence = std::uint16_t(u[2] >> 6);
        } else {
            p.intensity = u[2];
            if (confidence)
                p.confidence = u[3];
        }
    }
};

// A sink that is a packet's own row of records: records[slot] for every
// slot below `width`. The wide passes then write each block's records
// straight into it, its lines asked for while the block's angles are
// worked out.
struct RecordRow {
    LirvanGavoPointInfo* records;
    unsigned width;
    void operator()(int, int slot, const LirvanGavoPointInfo& p) const
    {
        if (unsigned(slot) < width)
            records[std::size_t(slot)] = p;
    }
};
template <class Sink>
constexpr bool kRecordRow = std::is_same_v<std::decay_t<Sink>, RecordRow>;

// One form's decoder: one pass over the blocks, the form fixing the channel
// of a slot, the angle rules and the unit's fields at compile time; what a
// block's slots share (its azimuth, field, window start and adjust column)
// is found once a block. A block at the azimuth of the one before it (the
// returns of one firing) has its angles and entries already: they depend
// on nothing else.
// With AVX2 the angles and table entries of a whole block are worked out
// before any of its points, the entries from the table's small step tables
// (cache-resident) rather than from the big table's lines, which lie far
// apart. The scalar form takes the angles a chunk of slots at a time, its
// table entries on their way while the rest are computed, and builds each
// point in one loop from there: through the passes' arrays it measured
// slower.
template <Form F, class Sink>
void pointsOfForm(const LirvanGavoCorrections& corr, const LirvanGavoFiretimes& firetimes,
                  const LirvanGavoStatus& status, const std::uint8_t* data, const Layout& l, std::uint32_t index,
                  Sink& sink)
{
    constexpr bool v43 = F == k43;
    constexpr bool late = F >= k48; // the 4.8 return rule and the seconds
    const std::uint8_t* tail = data + l.tailAt;
    const std::uint8_t* header = data + l.headerAt;
    const std::uint8_t firstReturn = v43 ? header[2] : header[3];
    const std::uint8_t returns = v43 ? header[4] : header[5];
    const float unitMm = float(v43 ? header[3] : header[4]);
    PointFields fields;
    fields.corr = &corr;
    fields.micros = loadLE32(tail + 20);
    fields.seconds = late ? loadLE32(tail + 26) : 0;
    fields.mapped = (F == k410 || F == k27) && corr.intensityMapping;
    fields.confidence = l.hasConfidence();
    const unsigned region = F == k48 || F == k410 ? tail[7] : loadLE16(tail + 7);
    const PacketChannels channels(corr, tail[10], region);
    // 4.3 keeps the LirvanFenn rules: the resolution on every angle, the
    // mirror formula whatever was loaded, the firing-time shift.
    BlockRule rule(corr);
    rule.firetimes = &firetimes;
    rule.r = v43 ? corr.header.resolution() : 1;
    const bool raw = status.currentMode == 2 || (!v43 && !corr.loaded);
    rule.shifted = v43 && firetimes.enabled;
    rule.speed = loadLE16s(tail + 18);
    rule.divides = corr.adjust_divisor != 0;
    rule.divisor = float(corr.adjust_divisor);
    const std::uint8_t selected = status.displayedEcho;
    const MirrorField::Windows windows = corr.windows();
    const bool wide = widePasses();
    const AngleTable& table = AngleTable::instance();

    // The scalar form's angles of a block's slots, and their entries for the
    // next block when blocks are kept.
    struct Angles {
        SlotAngles at;
        int k; // -1: the slot has no channel
        TableEntry elevation, azimuth;
        SinCos e, a;
    };
    constexpr unsigned kChunk = 32;
    Angles angles[kChannels]; // above the slots of a datagram of kMaxDatagram
    BlockSlots s;
    const bool keeps = l.lasers <= BlockSlots::kSlots && l.blocks > 1;
    bool kept = false;
    std::uint32_t keptA = 0;
    enum { kTables, kTablesKept, kKeptEntries };
    // The scalar form works out its azimuth entries, which move to new
    // lines of the big table every datagram, rather than wait on them;
    // 4.3's measured faster from the table.
    constexpr bool computedAzimuth = !v43;
    const auto azimuthEntry = [&table](const TableEntry& t) {
        return computedAzimuth ? t.computed(table) : t.of(table);
    };

    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + l.blocksAt + b * l.blockSize;
        const int first = int(b * l.lasers);
        const std::uint32_t A = std::uint32_t(loadLE16(block)) * 256u + block[2];
        const unsigned ret = late ? (firstReturn != 0 ? firstReturn + b : 0)
                                  : LirvanFenn::blockReturn(firstReturn, returns, b);
        if (selected != 0 && ret != selected) {
            for (unsigned i = 0; i < l.lasers; ++i)
                sink(int(index), first + int(i), LirvanGavoPointInfo{});
            continue;
        }
        const int field = windows.fieldOf(A);
        rule.A = A;
        rule.mirror = !raw && windows.count > 0 && field >= 0 && field < windows.searched();
        rule.start = rule.mirror ? std::int64_t(corr.start_frame[std::size_t(field)]) * rule.r : 0;
        rule.column = !v43 && rule.mirror ? corr.adjustColumn(A) : MirrorField::AdjustColumn{};
        rule.step3 = v43 && rule.mirror ? LirvanFennCorrections::adjustStepV3(A) : LirvanFennCorrections::AdjustStep{};
        const float azimuth = float(A) / 25600.0f;
        const bool known = kept && A == keptA;
        const std::uint8_t* units = block + 3;
        kept = keeps, keptA = A;
        if (!wide) {
            // A copy the passes never see, so that the loops keep its
            // values in registers across the sink's stores.
            const BlockRule own = rule;
            const SinCos* pairs = table.quarter();
            for (unsigned from = 0; from < l.lasers; from += kChunk) {
                const unsigned n = std::min(kChunk, l.lasers - from);
                Angles* chunk = angles + (keeps ? from : 0);
                // 4.6 takes its channels a run at a time; for the other
                // forms the arrays between measured slower.
                std::int32_t slotK[kChunk];
                float slotOffset[kChunk];
                if (F == k46 && !known)
                    channelsOf<F>(channels, from, n, slotK, slotOffset);
                for (unsigned j = 0; j < n && !known; ++j) {
                    Angles& q = chunk[j];
                    float loopOffset;
                    if constexpr (F == k46) {
                        q.k = slotK[j], loopOffset = slotOffset[j];
                    } else {
                        const SlotChannel ch = channelOf<F>(channels, from + j);
                        q.k = ch.valid ? int(ch.k) : -1, loopOffset = ch.loopOffset;
                    }
                    if (q.k < 0)
                        continue;
                    q.at = slotAnglesOf<v43>(own, unsigned(q.k), loopOffset);
                    q.elevation = TableEntry(q.at.elevationUnits), q.azimuth = TableEntry(q.at.azimuthUnits);
                    prefetchPair(pairs + q.elevation.r);
                    if (!computedAzimuth)
                        prefetchPair(pairs + q.azimuth.r);
                }
                // The points, by where their table entries come from.
                const auto build = [&](auto from_) {
                    constexpr int kFrom = decltype(from_)::value;
                    for (unsigned j = 0; j < n; ++j) {
                        const unsigned i = from + j;
                        Angles& q = chunk[j];
                        LirvanGavoPointInfo p;
                        if (q.k >= 0) {
                            const std::uint8_t* u = units + l.unit * i;
                            fields.fill(p, u, unsigned(q.k), azimuth, field);
                            p.azimuthCalib = float(q.at.azimuthUnits) / 25600.0f;
                            p.elevation = p.elevationCalib = q.at.elevation;
                            const std::uint16_t distance = loadLE16(u);
                            if constexpr (kFrom == kTables) {
                                if (distance != 0) {
                                    const SinCos e = q.elevation.of(table), a = azimuthEntry(q.azimuth);
                                    LirvanFenn::place(p, unitMm, distance, e.sin, e.cos, a.sin, a.cos);
                                }
                            } else {
                                if constexpr (kFrom == kTablesKept)
                                    q.e = q.elevation.of(table), q.a = azimuthEntry(q.azimuth);
                                if (distance != 0)
                                    LirvanFenn::place(p, unitMm, distance, q.e.sin, q.e.cos, q.a.sin, q.a.cos);
                            }
                        }
                        sink(int(index), first + int(i), p);
                    }
                };
                if (known)
                    build(std::integral_constant<int, kKeptEntries>{});
                else if (keeps)
                    build(std::integral_constant<int, kTablesKept>{});
                else
                    build(std::integral_constant<int, kTables>{});
            }
            continue;
        }
        for (unsigned from = 0; from < l.lasers; from += BlockSlots::kSlots) {
            const unsigned n = std::min(BlockSlots::kSlots, l.lasers - from);
            if constexpr (kRecordRow<Sink>) {
                // The row's lines asked for ahead, to be written, while the
                // passes below work.
                const unsigned at = unsigned(first) + from;
                const unsigned count = at < sink.width ? std::min(n, sink.width - at) : 0;
                if (count > 0) {
                    const char* p = reinterpret_cast<const char*>(sink.records + at);
                    const char* end = reinterpret_cast<const char*>(sink.records + at + count);
                    for (p -= reinterpret_cast<std::uintptr_t>(p) & 63u; p < end; p += 64)
                        __builtin_prefetch(p, 1);
                }
            }
            if (!known) {
                channelsOf<F>(channels, from, n, s.k, s.loopOffset);
                blockAngles(rule, v43, s, 0, n);
                blockEntries(s, 0, n);
            }
            blockPlaces(units + std::size_t(l.unit) * from, l.unit, unitMm, s, 0, n);
            // The unit's intensity form is the packet's: chosen here, not
            // for each point.
            const PointFields::Shared shared = fields.shared(azimuth, field);
            const auto build = [&](auto form_) {
                constexpr auto kForm = PointFields::Intensity(decltype(form_)::value);
                if constexpr (kRecordRow<Sink>) {
                    // Straight into the row, up to its width.
                    const unsigned at = unsigned(first) + from;
                    const unsigned count = at < sink.width ? std::min(n, sink.width - at) : 0;
                    LirvanGavoPointInfo* const to = sink.records + at;
                    for (unsigned j = 0; j < count; ++j)
                        to[j] = s.k[j] < 0 ? LirvanGavoPointInfo{}
                                           : fields.slot<kForm>(units + l.unit * (from + j), shared, s, j);
                } else {
                    for (unsigned j = 0; j < n; ++j) {
                        const unsigned i = from + j;
                        if (s.k[j] < 0) {
                            sink(int(index), first + int(i), LirvanGavoPointInfo{});
                            continue;
                        }
                        sink(int(index), first + int(i), fields.slot<kForm>(units + l.unit * i, shared, s, j));
                    }
                }
            };
            switch (fields.intensity()) {
            case PointFields::kMapped: build(std::integral_constant<int, PointFields::kMapped>{}); break;
            case PointFields::kWithConfidence:
                build(std::integral_constant<int, PointFields::kWithConfidence>{});
                break;
            default: build(std::integral_constant<int, PointFields::kPlain>{}); break;
            }
        }
    }
}

// Every decoder of 4.3 and later, by the packet's form.
template <class Sink>
void pointsWide(const LirvanGavoCorrections& corr, const LirvanGavoFiretimes& firetimes,
                const LirvanGavoStatus& status, const std::uint8_t* data, const Layout& l, std::uint32_t index,
                Sink&& sink)
{
    switch (l.form) {
    case k43: return pointsOfForm<k43>(corr, firetimes, status, data, l, index, sink);
    case k44: return pointsOfForm<k44>(corr, firetimes, status, data, l, index, sink);
    case k45: return pointsOfForm<k45>(corr, firetimes, status, data, l, index, sink);
    case k46: return pointsOfForm<k46>(corr, firetimes, status, data, l, index, sink);
    case k48: return pointsOfForm<k48>(corr, firetimes, status, data, l, index, sink);
    case k410: return pointsOfForm<k410>(corr, firetimes, status, data, l, index, sink);
    case k18: return pointsOfForm<k18>(corr, firetimes, status, data, l, index, sink);
    case k27: return pointsOfForm<k27>(corr, firetimes, status, data, l, index, sink);
    default: return; // 4.1 has its own decoder; the other 0x18 minors give no points
    }
}

} // namespace LirvanGavo

// The ten decoders over checked packets, each (corrections, [firing times,]
// status, packet, sink): sink(row, slot, point) once for every slot.
template <class Sink>
void parsePointsLirvanGavo(const LirvanGavoCorrections& corrections, const LirvanGavoStatus& status,
                           const LirvanGavoPacketUnion& packet, Sink&& sink)
{
    LirvanFenn::points41<false, LirvanGavoPointInfo>(corrections, status, packet.data, packet.field,
                                                     std::uint32_t(packet.index), std::forward<Sink>(sink));
}
// Corrections of any other version give 4.1 packets no points.
template <class Sink>
void parsePointsLirvanGavo_V_1_4(const LirvanGavoCorrections&, const LirvanGavoStatus&, const LirvanGavoPacketUnion&,
                                 Sink&&)
{
}

#define ZELTO_GAVO_DECODER(name)                                                                                   \
    template <class Sink>                                                                                           \
    void name(const LirvanGavoCorrections& corrections, const LirvanGavoFiretimes& firetimes,                       \
              const LirvanGavoStatus& status, const LirvanGavoPacketUnion& packet, Sink&& sink)                     \
    {                                                                                                               \
        const LirvanGavo::Layout l = LirvanGavo::layoutOf(packet.data, packet.length);                             \
        if (l.form >= LirvanGavo::k43)                                                                              \
            LirvanGavo::pointsWide(corrections, firetimes, status, packet.data, l, std::uint32_t(packet.index),    \
                                   std::forward<Sink>(sink));                                                       \
    }
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV3)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV4)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV5)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV6)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV8)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV10)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV18)
ZELTO_GAVO_DECODER(parsePointsLirvanGavoV27)
#undef ZELTO_GAVO_DECODER

// What a batch's last packet tells the render buffer.
struct LirvanGavoBatchInfo {
    unsigned lasers = 0;
    unsigned blocks = 0;
    int remapCount = -1;         // -1: unchanged
    const char* modelName = nullptr; // null: unchanged
};

inline bool parseStatusLirvanGavo(LirvanGavoStatus& status, const std::uint8_t* data, std::uint32_t length,
                                  LirvanGavoBatchInfo& info)
{
    using namespace LirvanGavo;
    const Layout l = layoutOf(data, length);
    if (l.form == kNone || l.size != length)
        return false;
    const std::uint8_t* tail = data + l.tailAt;
    const std::uint8_t* header = data + l.headerAt;
    info.lasers = l.form == k41 || l.form == k43 ? header[0] : loadLE16(header);
    info.blocks = l.blocks;
    if (l.form == k41) {
        status.returnsPerBlock = header[4];
        status.motorSpeed = loadLE16(tail + 10);
        status.returnMode = tail[16];
        status.motorSpeedRpm = float(status.motorSpeed);
        return true;
    }
    status.returnsPerBlock = l.form == k43 ? header[4] : header[5];
    status.returnMode = tail[24];
    status.motorSpeedRpm = float(loadLE16s(tail + 18)) / 10.0f;
    status.motorSpeed = std::uint16_t(std::lround(std::fabs(status.motorSpeedRpm)));
    if (l.form == k48 || l.form == k410)
        info.remapCount = tail[7];
    else if (l.form == k18 || l.form == k27)
        info.remapCount = loadLE16(tail + 7);
    if (l.form == k45 || l.form == k46)
        info.modelName = "Gavo";
    else if (l.form != k43)
        info.modelName = "FennW";
    return true;
}

// ---------------------------------------------------------------------------
// Detection: what the file scan and the live stream do with each datagram

namespace LirvanGavo {

enum VersionRow : std::size_t { kRow41 = 0, kRowWide = 1 };

inline MirrorField::Geometry geometry(const LirvanGavoCorrections& corrections)
{
    static_assert(kRow41 == 0 && kRowWide == 1, "the rows of MirrorField::geometryOf41And");
    return MirrorField::geometryOf41And<&LirvanGavoCorrections::windows>(corrections);
}

// One last sequence number per version for a capture, one for the major-4
// versions together and one for the 0x18 family live.
struct SequenceChecks {
    std::array<MirrorField::SequenceCheck, kForms> byForm;
    MirrorField::SequenceCheck& of(Form f, bool live)
    {
        if (!live)
            return byForm[f == k410 ? k48 : f >= k18 ? k18 : f];
        return byForm[f >= k18 ? k18 : k41];
    }
};

// What feed() answers besides the acceptance codes: a live packet of 4.4
// and later outside every window, which is not filed.
constexpr int kOutsideWindows = 4;

template <class FrameCounter>
struct Detection : MirrorField::DetectionState<FrameCounter> {
    using MirrorField::DetectionState<FrameCounter>::DetectionState;
    using MirrorField::DetectionState<FrameCounter>::detector;
    using MirrorField::DetectionState<FrameCounter>::live;
    using Sequences = SequenceChecks;
    // This model sends no fault messages: no datagram is answered so.
    static constexpr int kData = LirvanGavo::kData, kFaultMessage = -1;
    struct Result {
        Time time{};
        FrameCounter frame = 0;
        int field = MirrorField::kNoField; // as filed: 2 - field backwards
        std::uint32_t skip = 0;            // the packet starts here (past a prefix)
        std::uint32_t lost = 0;
    };

    int feed(const std::uint8_t* data, std::uint32_t length, const LirvanGavoCorrections& corrections,
             SequenceChecks& sequences, Result& out)
    {
        return feed(data, length, geometry(corrections), sequences, out);
    }
    int feed(const std::uint8_t* data, std::uint32_t length, const MirrorField::Geometry& g,
             SequenceChecks& sequences, Result& out)
    {
        std::uint32_t skip = 0;
        Layout l;
        const int accepted = checkDatagram(data, length, skip, &l);
        if (accepted != kData)
            return accepted;
        const std::uint8_t* p = data + skip;
        out = Result{};
        out.skip = skip;
        out.time = packetTime(p, l);
        std::uint32_t sequence = 0;
        if (sequenceNumber(p, l, sequence))
            out.lost = sequences.of(l.form, live).feed(sequence);
        const std::int64_t a = firstAzimuth(p, l);
        // Live, a later form's packet outside every window only moves the
        // relative azimuth on.
        if (live && l.form > k43 && g.windows[kRowWide].fieldOf(a) == MirrorField::kNoField) {
            detector.previousRelative = detector.relativeFine(g, a);
            return kOutsideWindows;
        }
        const auto r = l.form == k41 ? detector.bySplitAt(g, kRow41, a) : detector.byFieldAt(g, kRowWide, a);
        detector.lastPacketTime = out.time;
        std::tie(out.frame, out.field) = std::make_pair(r.frame, r.recorded);
        return kData;
    }
};

} // namespace LirvanGavo

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct LirvanGavoCalibration {
    LirvanGavoCorrections corrections;
    LirvanGavoFiretimes firetimes;
};

struct LirvanGavoModel {
    using Packet = LirvanGavoPacketUnion;
    using Point = LirvanGavoPointInfo;
    using Calibration = LirvanGavoCalibration;
    using Status = LirvanGavoStatus;

    // The packets a stack files are bare: the loaders drop a prefix.
    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanGavo::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t length)
    {
        const LirvanGavo::Layout l = LirvanGavo::layoutOf(data, length);
        return l.form == LirvanGavo::kNone || l.size != length ? Time{} : LirvanGavo::packetTime(data, l);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        LirvanGavoBatchInfo info;
        parseStatusLirvanGavo(status, data, length, info);
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t length)
    {
        const LirvanGavo::Layout l = LirvanGavo::layoutOf(data, length);
        return l.form == LirvanGavo::kNone ? 0 : l.points();
    }
    // Every slot of a row-width packet goes to sink(row, slot, point); the
    // slots past the row width are dropped here. `field` is what the loader
    // recorded for a 4.1 packet (MirrorField::kUnrecorded: searched).
    template <class Sink>
    static void decode(Calibration& c, const Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, int field, Sink&& sink)
    {
        using namespace LirvanGavo;
        Layout l;
        if (LirvanGavo::check(data, length, &l) != kData)
            return;
        auto rowSink = [&sink](int r, int slot, const Point& p) {
            if (unsigned(slot) < kRowWidth)
                sink(r, slot, p);
        };
        if (l.form == k41) {
            if (c.corrections.minor() != 3)
                return;
            if (field == MirrorField::kUnrecorded)
                field = c.corrections.windows41().fieldOf(firstAzimuth(data, l));
            LirvanFenn::points41<false, Point>(c.corrections, status, data, field, row, rowSink);
            return;
        }
        pointsWide(c.corrections, c.firetimes, status, data, l, row, rowSink);
    }
    template <class Sink>
    static void decode(Calibration& c, const Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        decode(c, status, data, length, row, MirrorField::kUnrecorded, std::forward<Sink>(sink));
    }
    // decode's work written straight into the packet's row: records[slot]
    // for each of its n slots below the row width (an empty record where
    // decode gives no point), n returned (0: the packet gives none, the row
    // is left as it was).
    static unsigned decodeRecords(Calibration& c, const Status& status, const std::uint8_t* data,
                                  std::uint32_t length, std::uint32_t row, int field, Point* records)
    {
        using namespace LirvanGavo;
        Layout l;
        if (LirvanGavo::check(data, length, &l) != kData)
            return 0;
        const unsigned n = l.points();
        RecordRow out{records, kRowWidth};
        if (l.form == k41) {
            if (c.corrections.minor() != 3)
                return 0;
            if (field == MirrorField::kUnrecorded)
                field = c.corrections.windows41().fieldOf(firstAzimuth(data, l));
            LirvanFenn::points41<false, Point>(c.corrections, status, data, field, row, out);
            return n;
        }
        if (l.form < k43 || l.form == k24)
            return 0;
        pointsWide(c.corrections, c.firetimes, status, data, l, row, out);
        return n;
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

} // namespace zelto
