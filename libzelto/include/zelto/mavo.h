#pragma once
// Mavo protocol 2, minors 3 to 7: the fixed minor-3 layout and the
// self-describing layouts of minors 4 to 7, the check both loaders apply,
// the packet times, the records, the calibration the decoders read and the
// two mirror models. Fields are little-endian except the big-endian seconds
// of the minor 4 to 7 tails.
#include <zelto/angle_table.h>
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/simd.h>
#include <zelto/impl/lanes.h>
#include <zelto/impl/ring2D_ex>
#include <zelto/lirvan_evro.h>
#include <zelto/packet_record.h>
#include <zelto/pcap_line_records.h>
#include <zelto/time.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zelto {

namespace Mavo {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint8_t kMajor = 2;
enum Minor : std::uint8_t { kMinor3 = 3, kMinor4 = 4, kMinor5 = 5, kMinor6 = 6, kMinor7 = 7 };

// A row of the render buffer's point stores holds one packet's points.
constexpr unsigned kMaxPointsPerPacket = 384;
// Channel c sits at c + 3 in the calibration's 512-entry tables.
constexpr unsigned kMaxChannels = 509;

// Minor 3: 1294 bytes, at most 15 blocks of 4 groups of 4 units.
constexpr std::uint32_t kV3Size = 1294;
constexpr std::uint32_t kV3BlocksOffset = 40;
constexpr std::uint32_t kV3BlockSize = 82;
constexpr std::uint32_t kV3GroupSize = 20;
constexpr unsigned kV3MaxBlocks = 15;
constexpr unsigned kV3MaxChannels = 16;
constexpr std::uint32_t kV3MonitorValue = 1270;
constexpr std::uint32_t kV3MonitorId = 1272;
constexpr std::uint32_t kV3ReturnMode = 1278;
constexpr std::uint32_t kV3Microseconds = 1285;

// The smallest datagram whose header every minor can read (minor 6's ends
// at byte 13).
constexpr std::uint32_t kMinHeader = 14;

// The tail bytes the system reads, from each tail's start: up to the
// sequence number.
constexpr std::uint32_t kTailV4Read = 27;
constexpr std::uint32_t kTailV5Read = 27;
constexpr std::uint32_t kTailV6Read = 26;

// Minor 3 (`MavoPacket`): a view over a 1294-byte datagram.
struct Packet3 {
    const std::uint8_t* p;
    explicit Packet3(const std::uint8_t* datagram) : p(datagram) {}
    std::uint8_t LaserNum() const { return p[6]; }
    std::uint8_t blockCountField() const { return p[7]; }
    std::uint8_t echoFlag() const { return p[8]; }
    std::uint8_t distanceUnit() const { return p[9]; }
    std::uint8_t BlockNum() const { return p[14]; }
    std::uint32_t tailOffset() const { return kV3BlocksOffset + kV3BlockSize * BlockNum(); }
};

// The shape of a minor 4 to 7 datagram as its header describes it. Every
// count is the header's own; 64-bit sums, so no header overflows them.
struct Layout {
    std::uint32_t channels = 0;   // C
    std::uint32_t blocks = 0;     // B
    std::uint32_t groups = 0;     // G
    std::uint32_t echoRecords = 0; // N, second-echo records per group (minor 6)
    std::uint32_t unit = 0;       // U, distance unit in millimetres
    std::uint32_t blocksAt = 0;
    std::uint64_t blockSize = 0;  // S
    std::uint64_t groupSize = 0;
    std::uint32_t unitsAt = 0;    // first unit, from the group's start
    std::uint32_t unitSize = 0;
    std::uint64_t tailAt = 0;
    std::uint64_t expected = 0;   // the datagram length the header announces

    std::uint32_t unitsPerGroup() const { return groups ? channels / groups : 0; }
    // Every unit and second-echo record: the callbacks of one packet.
    std::uint64_t points() const
    {
        return std::uint64_t(blocks) * groups * (std::uint64_t(unitsPerGroup()) + echoRecords);
    }
};

// The layout of a minor 4 to 7 datagram of at least kMinHeader bytes.
inline Layout layoutOf(const std::uint8_t* data)
{
    Layout l;
    switch (data[3]) {
    case kMinor4:
        l.channels = data[6], l.blocks = data[7], l.unit = data[9], l.groups = data[11];
        l.blocksAt = 13, l.unitsAt = 4, l.unitSize = 4;
        l.blockSize = 4ull * l.channels + 4ull * l.groups + 2;
        l.groupSize = 4ull * l.unitsPerGroup() + 4;
        l.tailAt = 17 + l.blocks * l.blockSize;
        l.expected = l.blocks * l.blockSize + 48;
        break;
    case kMinor5:
    case kMinor7:
        if (data[3] == kMinor5)
            l.channels = data[6], l.blocks = data[7];
        else
            l.channels = loadLE16(data + 6), l.blocks = data[8];
        l.unit = data[9], l.groups = data[11];
        l.blocksAt = 13, l.unitsAt = 5, l.unitSize = 3;
        l.blockSize = 3ull * l.channels + 5ull * l.groups + 2;
        l.groupSize = 3ull * l.unitsPerGroup() + 5;
        l.tailAt = 17 + l.blocks * l.blockSize;
        l.expected = data[3] == kMinor5 ? l.blocks * l.blockSize + 80 : l.blocks * (3ull * l.channels + 5) + 82;
        break;
    case kMinor6:
        l.channels = loadLE16(data + 6), l.blocks = data[8], l.unit = data[10], l.groups = data[11];
        l.echoRecords = data[12];
        l.blocksAt = 14, l.unitsAt = 6, l.unitSize = 3;
        l.blockSize = 3ull * l.channels + 4ull * l.groups * l.echoRecords + 6ull * l.groups + 2;
        l.groupSize = 3ull * l.unitsPerGroup() + 4ull * l.echoRecords + 6;
        l.tailAt = 14 + l.blocks * l.blockSize;
        l.expected = l.blocks * l.blockSize + 72;
        break;
    default: break;
    }
    return l;
}

// Header views named as the loaders know them; packetSize() is the length
// the header announces.
struct HeaderV4 {
    const std::uint8_t* p;
    explicit HeaderV4(const std::uint8_t* datagram) : p(datagram) {}
    std::uint8_t LaserNum() const { return p[6]; }
    std::uint8_t BlockNum() const { return p[7]; }
    std::uint8_t echoFlag() const { return p[8]; }
    std::uint8_t distanceUnit() const { return p[9]; }
    std::uint8_t GroupNum() const { return p[11]; }
    std::uint64_t packetSize() const
    {
        return std::uint64_t(BlockNum()) * (4ull * LaserNum() + 4ull * GroupNum() + 2) + 48;
    }
};
struct HeaderV5 {
    const std::uint8_t* p;
    explicit HeaderV5(const std::uint8_t* datagram) : p(datagram) {}
    std::uint8_t LaserNum() const { return p[6]; }
    std::uint8_t BlockNum() const { return p[7]; }
    std::uint8_t distanceUnit() const { return p[9]; }
    std::uint8_t GroupNum() const { return p[11]; }
    std::uint64_t packetSize() const
    {
        return std::uint64_t(BlockNum()) * (3ull * LaserNum() + 5ull * GroupNum() + 2) + 80;
    }
};
struct HeaderV6 {
    const std::uint8_t* p;
    explicit HeaderV6(const std::uint8_t* datagram) : p(datagram) {}
    std::uint16_t LaserNum() const { return loadLE16(p + 6); }
    std::uint8_t BlockNum() const { return p[8]; }
    std::uint8_t returnMode() const { return p[9]; }
    std::uint8_t distanceUnit() const { return p[10]; }
    std::uint8_t GroupNum() const { return p[11]; }
    std::uint8_t echoRecords() const { return p[12]; }
    std::uint64_t packetSize() const
    {
        const std::uint64_t g = GroupNum();
        return std::uint64_t(BlockNum()) * (3ull * LaserNum() + 4 * g * echoRecords() + 6 * g + 2) + 72;
    }
};
struct HeaderV7 {
    const std::uint8_t* p;
    explicit HeaderV7(const std::uint8_t* datagram) : p(datagram) {}
    std::uint16_t LaserNum() const { return loadLE16(p + 6); }
    std::uint8_t BlockNum() const { return p[8]; }
    std::uint8_t distanceUnit() const { return p[9]; }
    std::uint8_t GroupNum() const { return p[11]; }
    std::uint64_t packetSize() const { return std::uint64_t(BlockNum()) * (3ull * LaserNum() + 5) + 82; }
};

// The seconds form: big-endian seconds plus the microseconds, in double
// precision, truncated to nanoseconds.
inline Time secondsTime(const std::uint8_t* bigEndianSeconds, std::uint32_t microseconds)
{
    return toTime(double(loadBE32(bigEndianSeconds)) + double(microseconds) / 1000000.0);
}

using PcapLine::plainDateTime;

// Tail views, each over the tail's first byte; the datagram must hold the
// bytes they read.
struct Tail : PcapLine::MonitorTail {  // minor 3, 24 bytes
    using MonitorTail::MonitorTail;
    Time parseTime() const { return calendarTime(); }
};
struct TailV4 : PcapLine::DatedTail<18, 12> {  // minor 4, 31 bytes
    using DatedTail::DatedTail;
    std::uint8_t frameId() const { return p[9]; }
    std::uint8_t returnMode() const { return p[11]; }
    std::uint32_t sequence() const { return loadLE32(p + 23); }
    Time parseTime() const { return p[12] == 0 ? secondsTime(p + 14, microseconds()) : plainTime(); }
};
struct TailV5 : PcapLine::DatedTail<18, 12> {  // minors 5 and 7
    using DatedTail::DatedTail;
    std::uint8_t mirrorId() const { return p[3] >> 4; }
    std::uint8_t frameId() const { return p[9]; }
    std::uint8_t returnMode() const { return p[11]; }
    std::uint32_t sequence() const { return loadLE32(p + 23); }
    Time parseTime() const { return p[12] == 0 ? secondsTime(p + 14, microseconds()) : calendarTime(); }
};
struct TailV6 : PcapLine::DatedTail<17, 11> {  // minor 6, 58 bytes: the minor-4 tail one byte down from byte 11 on
    using DatedTail::DatedTail;
    std::uint8_t frameId() const { return p[9]; }
    std::uint32_t sequence() const { return loadLE32(p + 22); }
    Time parseTime() const { return p[11] == 0 ? secondsTime(p + 13, microseconds()) : plainTime(); }
};

// The largest datagram the check accepts, over every header it lets through:
// at most kMaxPointsPerPacket points and at least one channel per group.
constexpr std::uint64_t largestDatagram()
{
    std::uint64_t largest = kV3Size;
    for (std::uint64_t g = 1; g <= 255; ++g)
        for (std::uint64_t b = 1; b <= 255 && b * g <= kMaxPointsPerPacket; ++b)
            for (std::uint64_t n = 0; n <= 255 && b * g * (1 + n) <= kMaxPointsPerPacket; ++n) {
                // The most channels that keep the points within bounds.
                const std::uint64_t k = kMaxPointsPerPacket / (b * g) - n;
                const std::uint64_t c16 = g * (k + 1) - 1;
                const std::uint64_t c8 = c16 < 255 ? c16 : 255;
                if (n == 0) {
                    const std::uint64_t v4 = b * (4 * c8 + 4 * g + 2) + 48;
                    const std::uint64_t v5 = b * (3 * c8 + 5 * g + 2) + 80;
                    const std::uint64_t v7 = b * (3 * c16 + 5) + 82;
                    largest = v4 > largest ? v4 : largest;
                    largest = v5 > largest ? v5 : largest;
                    largest = v7 > largest ? v7 : largest;
                }
                const std::uint64_t v6 = b * (3 * c16 + 4 * g * n + 6 * g + 2) + 72;
                largest = v6 > largest ? v6 : largest;
            }
    return largest;
}
constexpr std::uint32_t kMaxDatagram = std::uint32_t(largestDatagram());

// The points one accepted datagram hands its callback: the row stride of
// the point stores.
inline unsigned pointsIn(const std::uint8_t* data)
{
    if (data[3] == kMinor3) {
        const Packet3 p(data);
        return unsigned(p.LaserNum()) * p.BlockNum();
    }
    return unsigned(layoutOf(data).points());
}

// 0 accepted, 1 bad delimiter, 2 wrong version or length or a layout the
// decoders cannot walk inside the datagram. The file scan and the stream
// apply the same test. Besides the length its header announces, a datagram
// must keep its blocks and tail inside its bytes (minor 7's blocks are laid
// out by G, its length is not), at least one channel per group, at most
// 384 points, and minor 3 at most 15 blocks of 16 channels.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (length < 2 || !LirvanGeneral::Delimiter::from(data).isValid())
        return 1;
    if (length < kMinHeader || data[2] != kMajor || data[3] < kMinor3 || data[3] > kMinor7 ||
        length > kMaxDatagram)
        return 2;
    if (data[3] == kMinor3) {
        const Packet3 p(data);
        return length == kV3Size && p.BlockNum() <= kV3MaxBlocks && p.LaserNum() <= kV3MaxChannels ? 0 : 2;
    }
    const Layout l = layoutOf(data);
    if (l.expected != length || l.groups == 0 || l.groups > l.channels || l.points() > kMaxPointsPerPacket)
        return 2;
    if (data[3] == kMinor7 && l.tailAt + kTailV5Read > length)
        return 2;
    return 0;
}

inline std::uint64_t tailOffset(const std::uint8_t* data)
{
    return data[3] == kMinor3 ? Packet3(data).tailOffset() : layoutOf(data).tailAt;
}

// The time of an accepted datagram.
inline Time packetTime(const std::uint8_t* data)
{
    const std::uint8_t* tail = data + tailOffset(data);
    switch (data[3]) {
    case kMinor3: return Tail(tail).parseTime();
    case kMinor4: return TailV4(tail).parseTime();
    case kMinor6: return TailV6(tail).parseTime();
    default: return TailV5(tail).parseTime();
    }
}

inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = packetTime(data);
    return checked;
}

// The frame key of an accepted datagram: a change starts a new frame.
inline std::uint8_t frameId(const std::uint8_t* data)
{
    const std::uint8_t* tail = data + tailOffset(data);
    return data[3] == kMinor3 ? Tail(tail).frameId() : tail[9];
}

// The UDP sequence number of an accepted minor 4 to 7 datagram (minor 3
// carries none: 0).
inline std::uint32_t sequence(const std::uint8_t* data)
{
    const std::uint8_t* tail = data + tailOffset(data);
    switch (data[3]) {
    case kMinor4: return TailV4(tail).sequence();
    case kMinor6: return TailV6(tail).sequence();
    case kMinor5:
    case kMinor7: return TailV5(tail).sequence();
    default: return 0;
    }
}

// Whether the sequence jumped from `last` to `next` (mod 2^32).
constexpr bool sequenceGap(std::uint32_t last, std::uint32_t next)
{
    const std::uint32_t step = next - last;
    return step != 0 && step != 1;
}

}  // namespace Mavo

// ---------------------------------------------------------------------------
// Records

using MavoPacketUnion = PacketRecord<Mavo::kMaxDatagram>;

struct MavoPointInfo {
    std::uint32_t time = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t confidence = 0;
    std::uint16_t channel = 0;
    std::uint8_t selected = 0;
    std::uint8_t selected2 = 0;
    std::uint16_t blockField = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode) const
    {
        return mode == 11 ? float(confidence) / 65535.0f : PcapLine::pointColour(*this, time, mode);
    }
};

template <>
struct ring_zero_default<MavoPointInfo> : std::true_type {};

// A record as the point rings keep it, 28 bytes for 48: its position is the
// drawn vertex's, the measured angles (a packet's 1/512 degree) as their
// 16-bit counts, and the unread second selection byte, which the decoders
// leave at zero, not at all.
struct MavoStoredPoint {
    std::uint32_t time;
    float azimuthCalib, elevationCalib, distance;
    std::int16_t azimuthCount, elevationCount;
    std::uint16_t intensity, confidence, blockField;
    std::uint16_t channel : 15;
    std::uint16_t selected : 1;

    static MavoStoredPoint of(const MavoPointInfo& p)
    {
        return {p.time,
                p.azimuthCalib,
                p.elevationCalib,
                p.distance,
                std::int16_t(std::int32_t(p.azimuth * 512.0f)),
                std::int16_t(std::int32_t(p.elevation * 512.0f)),
                p.intensity,
                p.confidence,
                p.blockField,
                std::uint16_t(p.channel & 0x7FFF),
                std::uint16_t(p.selected & 1)};
    }
    MavoPointInfo point(float x, float y, float z) const
    {
        MavoPointInfo p;
        p.time = time;
        p.azimuth = float(azimuthCount) / 512.0f;
        p.azimuthCalib = azimuthCalib;
        p.elevation = float(elevationCount) / 512.0f;
        p.elevationCalib = elevationCalib;
        p.distance = distance;
        p.x = x, p.y = y, p.z = z;
        p.intensity = intensity;
        p.confidence = confidence;
        p.channel = channel;
        p.selected = selected;
        p.blockField = blockField;
        return p;
    }
};
static_assert(sizeof(MavoStoredPoint) == 28, "a stored record is 28 bytes");

template <>
struct ring_zero_default<MavoStoredPoint> : std::true_type {};

struct MavoStatus {
    using MonitorValue = LirvanEvroStatus::MonitorValue;

    std::uint8_t returnMode = 0;
    std::uint8_t displayedEcho = 0;  // 0 every echo, 1 or 2 that echo only
    std::uint8_t echoCount = 1;
    std::uint16_t channelCount = 64;
    std::uint8_t blockCount = 0;
    // Entries are written whole by concurrent decode tasks.
    LirvanEvroStatus::MonitorTable monitor;
};

// ---------------------------------------------------------------------------
// Calibration

// The stored headers of the binary corrections files, as read.
struct LirvanMavoCorrectionsHeader {
    static constexpr std::size_t kSize = 16;
    std::array<std::uint8_t, kSize> bytes{};
    std::uint8_t major() const { return bytes[2]; }
    std::uint8_t minor() const { return bytes[3]; }
    std::uint8_t channels() const { return bytes[6]; }
    std::uint16_t resolution() const { return loadLE16(bytes.data() + 8); }
    std::int16_t b(int i) const { return loadLE16s(bytes.data() + 10 + 2 * i); }
};
struct LirvanMavoCorrectionsHeaderV3 {
    static constexpr std::size_t kSize = 17;
    std::array<std::uint8_t, kSize> bytes{};
    std::uint16_t channels() const { return loadLE16(bytes.data() + 6); }
    std::uint16_t resolution() const { return loadLE16(bytes.data() + 9); }
    std::int16_t b(int i) const { return loadLE16s(bytes.data() + 11 + 2 * i); }
};
struct LirvanMavoCorrectionsHeaderV4 {
    static constexpr std::size_t kSize = 16;
    std::array<std::uint8_t, kSize> bytes{};
    std::uint16_t channels() const { return loadLE16(bytes.data() + 6); }
    std::uint8_t mirrors() const { return bytes[8]; }
    std::uint8_t grids() const { return bytes[9]; }
    std::uint16_t resolution() const { return loadLE16(bytes.data() + 10); }
    std::int16_t b(int i) const { return loadLE16s(bytes.data() + 12 + 2 * i); }
};

struct MavoCorrections {
    static constexpr int kTable = 512;
    static constexpr int kMirrors = 256;
    static constexpr int kAdjust = 3000;
    // The mirror ids a packet can name (a nibble).
    static constexpr int kPacketMirrors = 16;

    LirvanMavoCorrectionsHeader header;
    LirvanMavoCorrectionsHeaderV3 headerV3;
    LirvanMavoCorrectionsHeaderV4 headerV4;
    std::array<float, kMirrors> gamma{};
    // Entry c + 3 is channel index c; elevation 0..2 hold the mirror
    // parameters B0, B1, B2.
    std::array<float, kTable> azimuth{};
    std::array<float, kTable> elevation{};
    std::array<float, kMirrors> mirrorAzimuthOffset{};
    std::array<float, kMirrors> mirrorElevationOffset{};
    std::array<float, kTable> extra0{};
    std::array<float, kTable> extra1{};
    std::array<bool, kTable> enabled{};  // by channel id
    std::array<std::int16_t, kTable> rawElevation{};
    std::array<std::int16_t, kTable> rawAzimuth{};
    // The per-mirror tables of a version 3.4 file as stored, so that its
    // export reads back as the file that was loaded.
    std::array<std::int16_t, kMirrors> rawGamma{};
    std::array<std::int16_t, kMirrors> rawMirrorAzimuth{};
    std::array<std::int16_t, kMirrors> rawMirrorElevation{};
    std::array<std::int16_t, kAdjust> elevationAdjust{};
    std::array<std::int16_t, kAdjust> azimuthAdjust{};
    // The adjustment values a file gave (the grids never read beyond them).
    std::uint16_t adjustCount = 0;
    std::uint8_t azimuthStep = 0;
    std::uint8_t elevationStep = 0;
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::string hashText;
    std::array<std::uint8_t, 32> hash{};

    // What the decoders read per channel and per mirror, brought up to date
    // by onLoadCorrections() from the tables above.
    struct Channel {
        float lx = 0, ly = 0, lz = 0;  // the laser's direction (two-mirror model)
        double cosBA = 1, sinBA = 0;  // of B0 + A
        double eOverCos = 0;          // E / cos(B0 + A), degrees
        double eRad = 0;
        double rFactor = 0;           // sin cos (B0 + A) / 2 x 1.016 x (pi/180)^2
    };
    struct MirrorTerms {
        double tan2B2 = 0;
        double b2 = 0;         // degrees
        double b2SqRad = 0;    // (B2 pi / 180)^2
    };
    std::array<Channel, Mavo::kMaxChannels> channel{};
    // The same terms by term, so that four consecutive channels' values
    // load as one vector; three spare entries keep such a load inside.
    struct ChannelRuns {
        static constexpr std::size_t kSize = Mavo::kMaxChannels + 3;
        alignas(32) std::array<double, kSize> eOverCos{}, eRad{}, cosBA{}, rFactor{};
        std::array<float, kSize> lx{}, ly{}, lz{};
    };
    ChannelRuns runs;
    // Two-mirror turns: by B1 - B0, by B1, and the second mirror's tilt B2.
    double sinDelta = 0, cosDelta = 1, sinB1 = 0, cosB1 = 1, sinB2 = 0, cosB2 = 1;
    MirrorTerms fixedMirror;                          // B2
    std::array<MirrorTerms, kPacketMirrors> perMirror{};  // gamma[m]

    // Working defaults: every channel on, a spread of 0.4 degrees between
    // the 16 channel elevations a group repeats, flat mirror parameters.
    MavoCorrections();
    // Of the three tables, the rest as the defaults have it.
    MavoCorrections(std::array<float, kTable> elevation, std::array<float, kTable> azimuth,
                    std::array<bool, kTable> enabled);
    void onLoadCorrections();

    float geAziAdjustV2(float azimuth, float elevation) const;
    float geEleAdjustV2(float azimuth, float elevation) const;
    float geAziAdjustV4(float azimuth, float elevation, int mirror) const;
    float geEleAdjustV4(float azimuth, float elevation, int mirror) const;

private:
    float adjustV2(const std::array<std::int16_t, kAdjust>& table, float x, float y) const;
    float adjustV4(const std::array<std::int16_t, kAdjust>& table, float x, float y, int mirror) const;
};

struct MavoFiretimes {
    static constexpr int kChannels = 512;
    std::array<std::int32_t, kChannels> firetime{};  // nanoseconds, by channel index
    bool enabled = false;
    MavoFiretimes();
};

// ---------------------------------------------------------------------------
// Binary corrections files (".dat", versions 3.1 to 3.4)

namespace Mavo {

constexpr std::size_t kDigestSize = 32;

// Reads a whole corrections file, its trailing digest included, into `k`
// (which holds the current corrections on entry: version 3.1 keeps what
// it does not give, the later versions start afresh but for the enabled
// flags). One cursor over `length` bytes: every count is checked against
// the tables and the bytes left, and the file must end with its digest.
// The digest itself is not verified here. False, with `error` saying why
// and `k` partly written, for any file that does not fit; callers read into
// a copy.
bool readDat(const std::uint8_t* bytes, std::size_t length, MavoCorrections& k, std::string& error);

// Appends the stored header, raw tables and grids of the loaded version,
// without the digest; false (nothing appended) for a record that holds no
// binary corrections.
bool datBody(const MavoCorrections& k, std::vector<std::uint8_t>& out);

// The adjustment values of one table: version 3.2 and 3.3 grids, and
// version 3.4 grids for `grids` mirrors; 0 when a step is 0.
std::uint64_t adjustValues(std::uint8_t minor, std::uint8_t azimuthStep, std::uint8_t elevationStep,
                           std::uint8_t grids);

// Lowercase hexadecimal, two digits a byte.
std::string hexText(const std::uint8_t* bytes, std::size_t count);

}  // namespace Mavo

// ---------------------------------------------------------------------------
// Decoders

namespace Mavo {

constexpr double kPi = 3.141592653589793;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kRadPerDeg = kPi / 180.0;
constexpr double kOverPi = 1.0 / kPi;

// Table index of a raw angle in 1/512 degree, whole (x 50) or halved (x 25).
inline int rawIndex(int raw, int scale)
{
    int i = (raw * scale) % MAX_AZI_LEN;
    return i < 0 ? i + MAX_AZI_LEN : i;
}

// Sine and cosine of angles the closed-form model forms per point. The
// process-wide angle table answers the packets' raw angles exactly, but
// per-point angles scatter over its 73 MB and cost a cache miss each; this
// table of 1/64-degree steps (180 KiB, interpolated linearly: within 1e-7
// of the true value) stays in the cache.
class FineSinCos {
public:
    static constexpr int kPerDegree = 64;
    static constexpr int kEntries = 360 * kPerDegree;
    static const FineSinCos& instance();
    void operator()(double degrees, double& s, double& c) const
    {
        double x = degrees * kPerDegree;
        if (!(std::fabs(x) < 1e15))
            x = std::isfinite(x) ? std::fmod(x, double(kEntries)) : 0.0;
        const double f = std::floor(x);
        const double w = x - f;
        // The index modulo the table without a division for angles within
        // a turn either way (the usual ones), by selects rather than branches.
        long long i = static_cast<long long>(f);
        if (i >= -kEntries && i < 2 * kEntries) {
            i = i < 0 ? i + kEntries : i;
            i = i >= kEntries ? i - kEntries : i;
        } else {
            i %= kEntries;
            if (i < 0)
                i += kEntries;
        }
        const Entry& a = entries_[std::size_t(i)];
        const Entry& b = entries_[std::size_t(i) + 1];
        s = a.s + (b.s - a.s) * w;
        c = a.c + (b.c - a.c) * w;
    }

    struct Entry {
        float s, c;
    };
    const Entry* entries() const { return entries_.data(); }

private:
    FineSinCos();
    std::array<Entry, kEntries + 1> entries_;
};

// atan2 in degrees without a trigonometric call: the argument is halved
// twice (atan t = 2 atan(t / (1 + sqrt(1 + t^2)))) to at most tan(11.25
// degrees), where five series terms leave an error below 2e-9 radians.
inline double atan2Degrees(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0 && ay == 0)
        return 0.0;
    if (!std::isfinite(ax) || !std::isfinite(ay))
        return 0.0;
    const bool swap = ay > ax;
    double t = swap ? ax / ay : ay / ax;  // in [0, 1]
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    const double t2 = t * t;
    double a = t * (1.0 + t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9)))));
    a *= 4.0;
    if (swap)
        a = kPi / 2 - a;
    if (x < 0)
        a = kPi - a;
    if (y < 0)
        a = -a;
    return a * kDegPerRad;
}

void reportMirror(std::uint8_t minor, std::uint8_t mirror);

struct Tables {
    const AngleTable* angles = &AngleTable::instance();
    const FineSinCos* fine = &FineSinCos::instance();
};

// Four points at a time: doubles in two SSE2 registers, singles in one.
// The lane code repeats the scalar formulas operation for operation (no
// fused or reordered arithmetic, the same roundings to single precision,
// divisions and square roots kept), so each lane gives the bits the
// one-point form gives; only the arctangent takes a shorter road to a
// closer value (below).
namespace lanes {
#define ZELTO_LANES_WIDE 0
#include <zelto/impl/lanes_begin.h>

constexpr unsigned kWidth = 4;
using D2 = double __attribute__((vector_size(16)));
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// Four doubles, and a mask of four.
struct DD {
    D2 a, b;
};
struct MM {
    __m128d a, b;
};
ZELTO_LANE inline DD operator+(DD x, DD y) { return {x.a + y.a, x.b + y.b}; }
ZELTO_LANE inline DD operator-(DD x, DD y) { return {x.a - y.a, x.b - y.b}; }
ZELTO_LANE inline DD operator*(DD x, DD y) { return {x.a * y.a, x.b * y.b}; }
ZELTO_LANE inline DD operator/(DD x, DD y) { return {x.a / y.a, x.b / y.b}; }
ZELTO_LANE inline DD operator+(DD x, double y) { return {x.a + y, x.b + y}; }
ZELTO_LANE inline DD operator-(DD x, double y) { return {x.a - y, x.b - y}; }
ZELTO_LANE inline DD operator*(DD x, double y) { return {x.a * y, x.b * y}; }
ZELTO_LANE inline DD operator/(DD x, double y) { return {x.a / y, x.b / y}; }
ZELTO_LANE inline DD operator+(double x, DD y) { return {x + y.a, x + y.b}; }
ZELTO_LANE inline DD operator-(double x, DD y) { return {x - y.a, x - y.b}; }
ZELTO_LANE inline DD operator*(double x, DD y) { return {x * y.a, x * y.b}; }
ZELTO_LANE inline DD operator-(DD x) { return {-x.a, -x.b}; }
ZELTO_LANE inline MM operator&(MM x, MM y) { return {_mm_and_pd(x.a, y.a), _mm_and_pd(x.b, y.b)}; }
ZELTO_LANE inline MM operator|(MM x, MM y) { return {_mm_or_pd(x.a, y.a), _mm_or_pd(x.b, y.b)}; }
ZELTO_LANE inline MM less(DD x, DD y) { return {_mm_cmplt_pd(x.a, y.a), _mm_cmplt_pd(x.b, y.b)}; }
ZELTO_LANE inline MM greater(DD x, DD y) { return {_mm_cmpgt_pd(x.a, y.a), _mm_cmpgt_pd(x.b, y.b)}; }
ZELTO_LANE inline MM atLeast(DD x, DD y) { return {_mm_cmpge_pd(x.a, y.a), _mm_cmpge_pd(x.b, y.b)}; }
ZELTO_LANE inline MM equal(DD x, DD y) { return {_mm_cmpeq_pd(x.a, y.a), _mm_cmpeq_pd(x.b, y.b)}; }
ZELTO_LANE inline MM unequal(DD x, DD y) { return {_mm_cmpneq_pd(x.a, y.a), _mm_cmpneq_pd(x.b, y.b)}; }
ZELTO_LANE inline DD splat(double v) { return {D2{v, v}, D2{v, v}}; }
ZELTO_LANE inline DD lanesOf(double v0, double v1, double v2, double v3) { return {D2{v0, v1}, D2{v2, v3}}; }
// Lane l of four is f(l).
template <class F>
ZELTO_LANE inline DD gather(F&& f)
{
    return lanesOf(f(0u), f(1u), f(2u), f(3u));
}
ZELTO_LANE inline DD select(MM m, DD yes, DD no)
{
    return {_mm_or_pd(_mm_and_pd(m.a, yes.a), _mm_andnot_pd(m.a, no.a)),
            _mm_or_pd(_mm_and_pd(m.b, yes.b), _mm_andnot_pd(m.b, no.b))};
}
ZELTO_LANE inline bool all(MM m) { return (_mm_movemask_pd(m.a) & _mm_movemask_pd(m.b)) == 3; }
ZELTO_LANE inline F4 toF(DD v) { return _mm_movelh_ps(_mm_cvtpd_ps(v.a), _mm_cvtpd_ps(v.b)); }
ZELTO_LANE inline DD toD(F4 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
// An intermediate stored in single precision.
ZELTO_LANE inline DD single(DD v) { return {_mm_cvtps_pd(_mm_cvtpd_ps(v.a)), _mm_cvtps_pd(_mm_cvtpd_ps(v.b))}; }
ZELTO_LANE inline DD sqrt(DD v) { return {_mm_sqrt_pd(v.a), _mm_sqrt_pd(v.b)}; }
ZELTO_LANE inline DD load(const double* from) { return {_mm_loadu_pd(from), _mm_loadu_pd(from + 2)}; }
ZELTO_LANE inline DD abs(DD v)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    return {_mm_andnot_pd(sign, v.a), _mm_andnot_pd(sign, v.b)};
}

// A lane's value, and all four into memory.
ZELTO_LANE inline void store(DD v, double* to) { _mm_storeu_pd(to, v.a), _mm_storeu_pd(to + 2, v.b); }
// v where the mask is set, else 0.
ZELTO_LANE inline DD masked(MM m, double v)
{
    return {_mm_and_pd(m.a, _mm_set1_pd(v)), _mm_and_pd(m.b, _mm_set1_pd(v))};
}
ZELTO_LANE inline I4 truncated(DD x)
{
    return (I4)_mm_unpacklo_epi64(_mm_cvttpd_epi32(x.a), _mm_cvttpd_epi32(x.b));
}
// floor(x) as a double and a whole number, given its truncation t (all
// lanes within the 32-bit range): one less where truncation went up.
ZELTO_LANE inline void floorOf(DD x, I4 t, DD& f, I4& i)
{
    f = {_mm_cvtepi32_pd(__m128i(t)), _mm_cvtepi32_pd(_mm_unpackhi_epi64(__m128i(t), __m128i(t)))};
    const MM up = greater(f, x);
    f = f + masked(up, -1.0);
    // The masks' low halves as four 32-bit masks: -1 where floor is t - 1.
    const __m128 down = _mm_shuffle_ps(_mm_castpd_ps(up.a), _mm_castpd_ps(up.b), _MM_SHUFFLE(2, 0, 2, 0));
    i = t + (I4)_mm_castps_si128(down);
}

#include <zelto/impl/lanes_end.h>
}  // namespace lanes

// The same four lanes in one AVX2 register of doubles, for CPUs that have
// it (chosen at run time, below). Operation for operation the SSE2 form,
// so each lane gives the same bits; no fused multiply-add.
namespace lanes256 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>

constexpr unsigned kWidth = lanes::kWidth;
using D4 = double __attribute__((vector_size(32)));
using F4 = lanes::F4;
using I4 = lanes::I4;
struct DD {
    D4 v;
};
struct MM {
    __m256d m;
};
ZELTO_LANE inline DD operator+(DD x, DD y) { return {x.v + y.v}; }
ZELTO_LANE inline DD operator-(DD x, DD y) { return {x.v - y.v}; }
ZELTO_LANE inline DD operator*(DD x, DD y) { return {x.v * y.v}; }
ZELTO_LANE inline DD operator/(DD x, DD y) { return {x.v / y.v}; }
ZELTO_LANE inline DD operator+(DD x, double y) { return {x.v + y}; }
ZELTO_LANE inline DD operator-(DD x, double y) { return {x.v - y}; }
ZELTO_LANE inline DD operator*(DD x, double y) { return {x.v * y}; }
ZELTO_LANE inline DD operator/(DD x, double y) { return {x.v / y}; }
ZELTO_LANE inline DD operator+(double x, DD y) { return {x + y.v}; }
ZELTO_LANE inline DD operator-(double x, DD y) { return {x - y.v}; }
ZELTO_LANE inline DD operator*(double x, DD y) { return {x * y.v}; }
ZELTO_LANE inline DD operator-(DD x) { return {-x.v}; }
ZELTO_LANE inline MM operator&(MM x, MM y) { return {_mm256_and_pd(x.m, y.m)}; }
ZELTO_LANE inline MM operator|(MM x, MM y) { return {_mm256_or_pd(x.m, y.m)}; }
// The SSE2 comparisons' predicates (ordered, but for unequal).
ZELTO_LANE inline MM less(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_LT_OQ)}; }
ZELTO_LANE inline MM greater(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ)}; }
ZELTO_LANE inline MM atLeast(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_GE_OQ)}; }
ZELTO_LANE inline MM equal(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_EQ_OQ)}; }
ZELTO_LANE inline MM unequal(DD x, DD y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_NEQ_UQ)}; }
ZELTO_LANE inline DD splat(double v) { return {_mm256_set1_pd(v)}; }
ZELTO_LANE inline DD lanesOf(double v0, double v1, double v2, double v3) { return {_mm256_setr_pd(v0, v1, v2, v3)}; }
template <class F>
ZELTO_LANE inline DD gather(F&& f)
{
    return lanesOf(f(0u), f(1u), f(2u), f(3u));
}
ZELTO_LANE inline DD select(MM m, DD yes, DD no) { return {_mm256_blendv_pd(no.v, yes.v, m.m)}; }
ZELTO_LANE inline bool all(MM m) { return _mm256_movemask_pd(m.m) == 15; }
ZELTO_LANE inline F4 toF(DD v) { return _mm256_cvtpd_ps(v.v); }
ZELTO_LANE inline DD toD(F4 v) { return {_mm256_cvtps_pd(v)}; }
ZELTO_LANE inline DD single(DD v) { return {_mm256_cvtps_pd(_mm256_cvtpd_ps(v.v))}; }
ZELTO_LANE inline DD sqrt(DD v) { return {_mm256_sqrt_pd(v.v)}; }
ZELTO_LANE inline DD load(const double* from) { return {_mm256_loadu_pd(from)}; }
ZELTO_LANE inline DD abs(DD v) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), v.v)}; }
ZELTO_LANE inline void store(DD v, double* to) { _mm256_storeu_pd(to, v.v); }
ZELTO_LANE inline DD masked(MM m, double v) { return {_mm256_and_pd(m.m, _mm256_set1_pd(v))}; }
ZELTO_LANE inline I4 truncated(DD x) { return (I4)_mm256_cvttpd_epi32(x.v); }
ZELTO_LANE inline void floorOf(DD x, I4, DD& f, I4& i)
{
    f = {_mm256_floor_pd(x.v)};
    i = (I4)_mm256_cvttpd_epi32(f.v);
}

#include <zelto/impl/lanes_end.h>
}  // namespace lanes256

// Whether the lane models run in AVX2 registers.
inline bool wideLanes() { return simd::wide(); }

// A record written whole by three 16-byte stores: the group's head (time,
// raw and calibrated angles) and each unit's tail (intensity, confidence,
// channel, block field, nothing selected). Distance and coordinates stay 0
// until the point's model writes them with its calibrated angles.
struct RecordHead {
    __m128i a, b;
    std::uint32_t blockField;
    // The stored record's (zelto::MavoStoredPoint): its first 16 bytes
    // (time, the measured angles as the calibrated ones, no distance) and
    // the angles' counts.
    __m128i s;
    std::uint32_t counts;
};
static_assert(sizeof(MavoPointInfo) == 48 && offsetof(MavoPointInfo, azimuth) == 4 &&
                  offsetof(MavoPointInfo, azimuthCalib) == 8 && offsetof(MavoPointInfo, elevation) == 12 &&
                  offsetof(MavoPointInfo, elevationCalib) == 16 && offsetof(MavoPointInfo, distance) == 20 &&
                  offsetof(MavoPointInfo, z) == 32 && offsetof(MavoPointInfo, intensity) == 36 &&
                  offsetof(MavoPointInfo, confidence) == 38 && offsetof(MavoPointInfo, channel) == 40 &&
                  offsetof(MavoPointInfo, selected) == 42 && offsetof(MavoPointInfo, selected2) == 43 &&
                  offsetof(MavoPointInfo, blockField) == 44,
              "the record's layout the stores assume");
inline RecordHead recordHead(std::int16_t rawAz, std::int16_t rawEl, std::uint16_t blockField, std::uint32_t micros)
{
    const float az = float(rawAz) / 512.0f, el = float(rawEl) / 512.0f;
    std::int32_t a, e;
    std::memcpy(&a, &az, sizeof a);
    std::memcpy(&e, &el, sizeof e);
    return {_mm_setr_epi32(std::int32_t(micros), a, a, e), _mm_setr_epi32(e, 0, 0, 0), blockField,
            _mm_setr_epi32(std::int32_t(micros), a, e, 0),
            std::uint32_t(std::uint16_t(rawAz)) | std::uint32_t(std::uint16_t(rawEl)) << 16};
}
static_assert(sizeof(MavoStoredPoint) == 28 && offsetof(MavoStoredPoint, azimuthCalib) == 4 &&
                  offsetof(MavoStoredPoint, elevationCalib) == 8 && offsetof(MavoStoredPoint, distance) == 12 &&
                  offsetof(MavoStoredPoint, azimuthCount) == 16 && offsetof(MavoStoredPoint, intensity) == 20 &&
                  offsetof(MavoStoredPoint, blockField) == 24,
              "the stored record's layout the stores assume");
// The stored record's last 16 bytes, from its distance (0) on, of unit c:
// nothing selected.
inline __m128i storedTail(const RecordHead& h, unsigned c, std::uint16_t intensity, std::uint16_t confidence)
{
    return _mm_setr_epi32(0, int(h.counts), int(std::uint32_t(intensity) | std::uint32_t(confidence) << 16),
                          int(h.blockField | (c + 1) << 16));
}
inline __m128i nextStoredUnit(__m128i tail) { return _mm_add_epi32(tail, _mm_setr_epi32(0, 0, 0, 0x10000)); }
ZELTO_ALWAYS_INLINE inline void writeRecord(MavoPointInfo& p, const RecordHead& h, unsigned c, std::uint16_t intensity,
                                            std::uint16_t confidence)
{
    auto* q = reinterpret_cast<__m128i*>(&p);
    _mm_storeu_si128(q, h.a);
    _mm_storeu_si128(q + 1, h.b);
    _mm_storeu_si128(q + 2, _mm_setr_epi32(0, int(std::uint32_t(intensity) | std::uint32_t(confidence) << 16),
                                           int(c + 1), int(h.blockField)));
}
// A run of a group's units: the third store's word of unit c0 + u is the
// run's first plus u in the channel, the unit's intensity (and confidence)
// put in.
inline __m128i runTail(const RecordHead& h, unsigned c0, std::uint16_t confidence)
{
    return _mm_setr_epi32(0, int(std::uint32_t(confidence) << 16), int(c0 + 1), int(h.blockField));
}
inline __m128i nextUnit(__m128i tail) { return _mm_add_epi32(tail, _mm_setr_epi32(0, 0, 1, 0)); }
ZELTO_ALWAYS_INLINE inline void writeRunRecord(MavoPointInfo& p, const RecordHead& h, __m128i tail)
{
    auto* q = reinterpret_cast<__m128i*>(&p);
    _mm_storeu_si128(q, h.a);
    _mm_storeu_si128(q + 1, h.b);
    _mm_storeu_si128(q + 2, tail);
}
// A slot without a point: channel 0.
ZELTO_ALWAYS_INLINE inline void writeEmpty(MavoPointInfo& p)
{
    auto* q = reinterpret_cast<__m128i*>(&p);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(q, zero);
    _mm_storeu_si128(q + 1, zero);
    _mm_storeu_si128(q + 2, zero);
}

// The points of one packet, up to kMaxPointsPerPacket of them at a time:
// the records are written whole in order as the packet is walked, the
// measured ones remembered, their models worked out four at a time, and
// only then delivered (records written long before they are read cost no
// stalled loads). The records go straight into the caller's row when it
// gives one; a datagram of more points than a row holds (never an accepted
// one) delivers only its first kCapacity, the rest go to the spare
// records and are dropped. Without a row every batch passes through the
// spare records and is delivered.
template <class Group>
struct PointBatch {
    static constexpr unsigned kCapacity = kMaxPointsPerPacket;
    struct Work {
        std::uint16_t slot, channel, group;
        float raw;  // the unit times the raw distance: d = raw / 1000
    };
    // Left unconstructed: the walk writes each record whole.
    union Slot {
        MavoPointInfo p;
        Slot() {}
    };
    Slot spare[kCapacity];
    Work work[kCapacity + lanes::kWidth];
    Group groups[kCapacity];
    MavoPointInfo* points;
    unsigned count = 0, measured = 0, groupCount = 0;
    unsigned first = 0;      // the running index of points[0]
    unsigned delivered = 0;  // records delivered
    bool deliver = true;
    Group pending{};
    bool pushed = false;
    struct Copy {
        std::uint16_t slot, work;
        float raw;
    };
    Copy copies[kCapacity];
    unsigned copied = 0;
    // The stored records' row where the caller gives one, beside the
    // records' (the spare ones after it).
    union StoredSlot {
        MavoStoredPoint s;
        StoredSlot() {}
    };
    MavoStoredPoint* stored = nullptr;
    StoredSlot spareStored[kCapacity];
    std::uint32_t micros = 0;  // the records' time
    unsigned epoch = 0;  // flushes so far: work indexes of an earlier epoch are gone

    explicit PointBatch(MavoPointInfo* row = nullptr) : points(row ? row : &spare[0].p) {}

    void newGroup(const Group& g) { pending = g, pushed = false; }
    MavoPointInfo& next() { return points[count++]; }
    // The point next() gave last has a distance: its model is to be worked out.
    void measure(unsigned c, float raw)
    {
        if (!pushed)
            groups[groupCount++] = pending, pushed = true;
        work[measured++] = {std::uint16_t(count - 1), std::uint16_t(c), std::uint16_t(groupCount - 1), raw};
    }
    // A group's n slots in one run, when there is room for all of them: the
    // group goes in whatever its units measure (an entry no work reads at
    // most), so measuring a slot of the run takes no test.
    bool roomFor(unsigned n) const { return count + n <= kCapacity; }
    MavoPointInfo* run(unsigned n)
    {
        MavoPointInfo* at = points + count;
        count += n;
        if (!pushed)
            groups[groupCount++] = pending, pushed = true;
        return at;
    }
    // A run's work by a cursor: unit u's entry is the run's first slot and
    // channel plus u, of the run's group, written whatever the unit measures
    // and kept (the cursor moved on) only when it has a distance.
    static constexpr std::uint64_t kNextUnit = 0x10001;
    std::uint64_t runKey(unsigned slot0, unsigned c0) const
    {
        static_assert(offsetof(Work, slot) == 0 && offsetof(Work, channel) == 2 && offsetof(Work, group) == 4 &&
                          offsetof(Work, raw) == 8,
                      "slot, channel and group in one 64-bit word");
        return std::uint64_t(slot0) | std::uint64_t(c0) << 16 | std::uint64_t(groupCount - 1) << 32;
    }
    // Slot `slot`'s stored record: its first 16 bytes, then the 16 from its
    // distance on.
    void storeRecord(unsigned slot, __m128i head, __m128i tail)
    {
        auto* q = reinterpret_cast<unsigned char*>(stored + slot);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 12), tail);
    }
    void storeEmpty(unsigned slot) { storeRecord(slot, _mm_setzero_si128(), _mm_setzero_si128()); }
    void putWork(unsigned at, std::uint64_t key, float raw)
    {
        std::memcpy(static_cast<void*>(work + at), &key, sizeof key);
        work[at].raw = raw;
    }
    // The point next() gave last is of the channel and group of work `from`
    // (a second echo): it takes that model's angles, with its own distance.
    void measureAs(unsigned from, float raw) { copies[copied++] = {std::uint16_t(count - 1), std::uint16_t(from), raw}; }
    bool full() const { return count == kCapacity; }
    // Works out the models (model(batch, n): work 0 to n - 1, then the
    // copies), then hands
    // the records to deliver(first, count, records).
    template <class Model, class Deliver>
    void flush(Model&& model, Deliver& deliverTo)
    {
        if (measured != 0) {
            // The last lanes repeat the last point: the same record, the same values.
            for (unsigned n = measured; n % lanes::kWidth != 0; ++n)
                work[n] = work[measured - 1];
            model(*this, measured);
        }
        if (deliver && count != 0) {
            deliverTo(first, count, const_cast<const MavoPointInfo*>(points));
            delivered = first + count;
        }
        first += count;
        count = measured = groupCount = copied = 0;
        pushed = false;
        ++epoch;
        if (points != &spare[0].p)
            points = &spare[0].p, deliver = false;
        if (stored)
            stored = &spareStored[0].s;
    }
};

// The two-mirror reflection (minors 3 and 4). A group's half mirror angles
// theta, phi as angle table indexes: the table is read as the points are
// worked out, where its cache misses overlap the arithmetic.
struct MirrorAngles {
    int theta, phi;
};
using TwoMirrorBatch = PointBatch<MirrorAngles>;

// The adjustment grids of the loaded corrections as the closed form reads
// them: the cell and weights of a point are found once for both tables,
// with the arithmetic (and so the values) of geAziAdjustV2/V4 and
// geEleAdjustV2/V4.
enum class Adjust { None, V2, V4 };
struct AdjustGrid {
    Adjust adjust = Adjust::None;
    bool usable = false;  // steps and divisor that give an adjustment at all
    float sa = 0, se = 0, halfE = 0, resolution = 0;
    float overSa = 0, overSe = 0, overResolution = 0;  // reciprocals, multiplied for the divisions
    int nA = 0, nE = 0;
    std::uint64_t stored = 0;
    const std::int16_t* azimuth = nullptr;
    const std::int16_t* elevation = nullptr;

    AdjustGrid(const MavoCorrections& k, Adjust a) : adjust(a)
    {
        if (a == Adjust::None)
            return;
        const bool v2 = a == Adjust::V2;
        const float unit = v2 ? 0.5f : 0.1f;
        sa = float(k.azimuthStep) * unit;
        se = float(k.elevationStep) * unit;
        halfE = v2 ? 12.5f : 1.6f;
        const float spanE = v2 ? 25.0f : 3.2f;
        const std::uint16_t r = v2 ? k.header.resolution() : k.headerV4.resolution();
        usable = sa > 0.0f && se > 0.0f && r != 0;
        if (!usable)
            return;
        resolution = float(r);
        overSa = 1.0f / sa, overSe = 1.0f / se, overResolution = 1.0f / resolution;
        nA = int(1.0f + 120.0f / sa);
        nE = int(1.0f + spanE / se);
        stored = std::min<std::uint64_t>(k.adjustCount, MavoCorrections::kAdjust);
        azimuth = k.azimuthAdjust.data();
        elevation = k.elevationAdjust.data();
    }
};

// The closed-form model (minors 5, 6 and 7): what a group gives every
// channel, and what stays the same over a packet.
struct GroupAngles {
    double az90;    // az + 90
    double azHalf;  // az / 2, rounded to single
    double el, elRad;
    double tanEl;   // from the angle table's sine and cosine of el
};
using ClosedFormBatch = PointBatch<GroupAngles>;

struct ClosedFormTerms {
    const MavoCorrections& k;
    const FineSinCos& fine;
    const Tables tables;
    AdjustGrid grid;
    const MavoCorrections::MirrorTerms& m;
    int mirror;
    double b1, twoB2;
    float azimuthOffset = 0, elevationOffset = 0;
    std::uint64_t gridBase = 0;

    ClosedFormTerms(const MavoCorrections& corrections, Adjust adjust, const MavoCorrections::MirrorTerms& terms,
                    int mirrorId)
        : k(corrections), fine(FineSinCos::instance()), grid(corrections, adjust), m(terms), mirror(mirrorId),
          b1(corrections.elevation[1]), twoB2(2.0 * terms.b2)
    {
        if (adjust == Adjust::V4) {
            azimuthOffset = k.mirrorAzimuthOffset[std::size_t(mirror)];
            elevationOffset = k.mirrorElevationOffset[std::size_t(mirror)];
        }
        const int g = adjust == Adjust::V4 ? mirror : 0;
        gridBase = std::uint64_t(grid.nA) * std::uint64_t(grid.nE) * std::uint64_t(g);
    }
};

// The grid's two adjustments at x = T - 90 and y = V; 0 outside the grid.
ZELTO_ALWAYS_INLINE inline void adjustment(const ClosedFormTerms& t, lanes::F4 x, lanes::F4 y, lanes::F4& dAz,
                                           lanes::F4& dEl)
{
    using namespace lanes;
    const AdjustGrid& g = t.grid;
    const F4 zero = {0, 0, 0, 0};
    dAz = dEl = zero;
    if (!g.usable || t.gridBase >= g.stored)
        return;
    const F4 fi = (60.0f + x) * g.overSa, fj = (g.halfE + y) * g.overSe;
    // Non-finite x or y fail these too.
    const I4 in = (fi > -1.0f) & (fi < float(g.nA - 1)) & (fj > -1.0f) & (fj < float(g.nE - 1));
    const F4 i = _mm_cvtepi32_ps(_mm_cvttps_epi32(in ? fi : zero));
    const F4 j = _mm_cvtepi32_ps(_mm_cvttps_epi32(in ? fj : zero));
    const F4 wa = (g.sa * (i + 1.0f) - x - 60.0f) * g.overSa;
    const F4 we = (g.se * (j + 1.0f) - y - g.halfE) * g.overSe;
    // The cell's first value of each row; whole numbers below the 3000
    // values stored (the base too, checked), so exact in single precision.
    const float nA = float(g.nA);
    const F4 r0 = float(t.gridBase) + j * nA + i, r1 = r0 + nA;
    const I4 ok = in & (r1 + 1.0f < float(g.stored));
    // Each row's two neighbours as one 32-bit word; lanes outside read entry 0.
    const I4 at0 = (I4)_mm_cvttps_epi32(ok ? r0 : zero), at1 = (I4)_mm_cvttps_epi32(ok ? r1 : zero);
    const auto pairs = [](const std::int16_t* table, I4 at) {
        std::int32_t w[kWidth];
        for (unsigned l = 0; l < kWidth; ++l)
            std::memcpy(&w[l], table + std::uint32_t(at[l]), sizeof w[l]);  // at >= 0: no sign extension
        return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
    };
    const auto low = [](__m128i v) -> F4 { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)); };
    const auto high = [](__m128i v) -> F4 { return _mm_cvtepi32_ps(_mm_srai_epi32(v, 16)); };
    const __m128i az0 = pairs(g.azimuth, at0), az1 = pairs(g.azimuth, at1);
    const __m128i el0 = pairs(g.elevation, at0), el1 = pairs(g.elevation, at1);
    const F4 a00 = low(az0), a01 = high(az0), a10 = low(az1), a11 = high(az1);
    const F4 e00 = low(el0), e01 = high(el0), e10 = low(el1), e11 = high(el1);
    const F4 lowerA = a00 * wa + a01 * (1.0f - wa), upperA = a10 * wa + a11 * (1.0f - wa);
    const F4 lowerE = e00 * wa + e01 * (1.0f - wa), upperE = e10 * wa + e11 * (1.0f - wa);
    dAz = ok ? (we * lowerA + (1.0f - we) * upperA) * g.overResolution : zero;
    dEl = ok ? (we * lowerE + (1.0f - we) * upperE) * g.overResolution : zero;
}

// The lane models in both register widths.
namespace lanes {
#define ZELTO_LANES_WIDE 0
#include <zelto/impl/lanes_begin.h>
#include <zelto/impl/mavo_lanes.h>
#include <zelto/impl/lanes_end.h>
}  // namespace lanes
namespace lanes256 {
#define ZELTO_LANES_WIDE 1
#include <zelto/impl/lanes_begin.h>
#include <zelto/impl/mavo_lanes.h>
#include <zelto/impl/lanes_end.h>
}  // namespace lanes256

// Asks for the cache line of angle table entry i (0 <= i < MAX_AZI_LEN)
// ahead of its read: the packets' angles scatter over the table, and the
// misses of a packet's groups overlap when they are all asked for before
// the first is read.
ZELTO_ALWAYS_INLINE inline void prefetchEntry(const AngleTable& table, int i)
{
    __builtin_prefetch(table.quarter() + (i - AngleTable::foldOf(i).turns));
}

// Minors 3 and 4 carry no echo number: every point counts as echo 1.
inline bool firstEchoKept(std::uint8_t selection) { return selection == 0 || selection == 1; }

// No stored records: the walks' default.
struct NoStoredRow {};

// Minors 3 and 4 of an accepted datagram, into `row` if given (see
// PointBatch), and each record as the rings keep it into `storedRow` where
// that is a MavoStoredPoint row; returns the records delivered.
template <class Deliver, class StoredRow = NoStoredRow>
unsigned pointsTwoMirror(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, MavoPointInfo* row,
                         Deliver&& deliver, StoredRow storedRow = {})
{
    constexpr bool kStores = std::is_same_v<StoredRow, MavoStoredPoint*>;
    const Tables t;
    const bool v3 = data[3] == kMinor3;
    unsigned blocks, groups, perGroup, channels;
    std::uint32_t blocksAt, unitsAt = 4;
    std::uint64_t blockSize, groupSize;
    std::uint32_t micros, unit;
    if (v3) {
        const Packet3 p(data);
        status.monitor.set(data[kV3MonitorId], loadLE16(data + kV3MonitorValue));
        blocks = p.BlockNum(), channels = p.LaserNum(), groups = 4, perGroup = 4;
        blocksAt = kV3BlocksOffset, blockSize = kV3BlockSize, groupSize = kV3GroupSize;
        micros = loadLE32(data + kV3Microseconds), unit = p.distanceUnit();
    } else {
        const Layout l = layoutOf(data);
        blocks = l.blocks, groups = l.groups, perGroup = l.unitsPerGroup(), channels = groups * perGroup;
        blocksAt = l.blocksAt, blockSize = l.blockSize, groupSize = l.groupSize;
        micros = TailV4(data + l.tailAt).microseconds(), unit = l.unit;
    }
    const bool kept = firstEchoKept(status.displayedEcho);
    TwoMirrorBatch batch(row);
    if constexpr (kStores)
        batch.stored = storedRow, batch.micros = micros;
    const auto model = [&k, &t](TwoMirrorBatch& b, unsigned measured) {
        if (wideLanes())
            lanes256::twoMirrors(k, t, b, measured);
        else
            lanes::twoMirrors(k, t, b, measured);
    };
    for (unsigned b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + blocksAt + b * blockSize;
        const std::uint16_t blockField = loadLE16(block);
        for (unsigned g = 0; g < groups; ++g) {
            const std::uint8_t* group = block + 2 + g * groupSize;
            const std::int16_t rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            const int theta = rawIndex(rawAz, 25), phi = rawIndex(rawEl, 25);
            // The model reads these at the flush, after the packet's walk.
            prefetchEntry(*t.angles, theta);
            prefetchEntry(*t.angles, phi);
            batch.newGroup({theta, phi});
            const RecordHead head = recordHead(rawAz, rawEl, blockField, micros);
            const unsigned c0 = g * perGroup;
            if (kept && c0 + perGroup <= channels && batch.roomFor(perGroup)) {
                const unsigned slot0 = batch.count;
                MavoPointInfo* p = batch.run(perGroup);
                unsigned m = batch.measured;
                std::uint64_t key = batch.runKey(slot0, c0);
                __m128i tail = runTail(head, c0, 0), stored = storedTail(head, c0, 0, 0);
                for (unsigned u = 0; u < perGroup; ++u, key += TwoMirrorBatch::kNextUnit, tail = nextUnit(tail)) {
                    const unsigned c = c0 + u;
                    const std::uint8_t* un = group + unitsAt + 4 * u;
                    if (k.enabled[c + 1]) {
                        writeRunRecord(p[u], head, _mm_insert_epi16(_mm_insert_epi16(tail, un[2], 2), un[3], 3));
                        if constexpr (kStores)
                            batch.storeRecord(slot0 + u, head.s, _mm_insert_epi16(_mm_insert_epi16(stored, un[2], 4), un[3], 5));
                        const std::uint16_t raw = loadLE16(un);
                        batch.putWork(m, key, float(unit * raw));
                        m += raw != 0;
                    } else {
                        writeEmpty(p[u]);
                        if constexpr (kStores)
                            batch.storeEmpty(slot0 + u);
                    }
                    if constexpr (kStores)
                        stored = nextStoredUnit(stored);
                }
                batch.measured = m;
                if (batch.full())
                    batch.flush(model, deliver);
                continue;
            }
            for (unsigned u = 0; u < perGroup; ++u) {
                const unsigned c = g * perGroup + u;
                if (c >= channels)
                    break;
                const std::uint8_t* un = group + unitsAt + 4 * u;
                MavoPointInfo& p = batch.next();
                if (kept && k.enabled[c + 1]) {
                    writeRecord(p, head, c, un[2], un[3]);
                    if constexpr (kStores)
                        batch.storeRecord(batch.count - 1, head.s, storedTail(head, c, un[2], un[3]));
                    const std::uint16_t raw = loadLE16(un);
                    if (raw != 0)
                        batch.measure(c, float(unit * raw));
                } else {
                    writeEmpty(p);
                    if constexpr (kStores)
                        batch.storeEmpty(batch.count - 1);
                }
                if (batch.full())
                    batch.flush(model, deliver);
            }
        }
    }
    batch.flush(model, deliver);
    return batch.delivered;
}

// Minors 5, 6 and 7 of an accepted datagram, into `row` if given, and
// stored records as pointsTwoMirror's; returns the records delivered.
template <class Deliver, class StoredRow = NoStoredRow>
unsigned pointsClosedForm(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, MavoPointInfo* row,
                          Deliver&& deliver, StoredRow storedRow = {})
{
    constexpr bool kStores = std::is_same_v<StoredRow, MavoStoredPoint*>;
    const std::uint8_t minor = data[3];
    const bool v6 = minor == kMinor6;
    const Layout l = layoutOf(data);
    const std::uint8_t* tail = data + l.tailAt;
    const std::uint32_t micros = v6 ? TailV6(tail).microseconds() : TailV5(tail).microseconds();
    std::uint8_t mirror = 0;
    if (!v6) {
        mirror = TailV5(tail).mirrorId();
        if (mirror > 3)
            reportMirror(minor, mirror);
    }
    const bool v4Grids = !v6 && k.minorVersion == 4;
    const ClosedFormTerms terms(k, k.minorVersion == 2 ? Adjust::V2 : v4Grids ? Adjust::V4 : Adjust::None,
                                v4Grids ? k.perMirror[mirror] : k.fixedMirror, mirror);
    const auto model = [&terms](ClosedFormBatch& b, unsigned measured) {
        if (wideLanes())
            lanes256::closedForms(terms, b, measured);
        else
            lanes::closedForms(terms, b, measured);
    };
    const std::uint8_t selection = status.displayedEcho;
    const unsigned perGroup = l.unitsPerGroup();
    ClosedFormBatch batch(row);
    if constexpr (kStores)
        batch.stored = storedRow, batch.micros = micros;
    // Each unit's work index + 1 (0: none) in the group being walked.
    const bool reuse = v6 && l.echoRecords != 0 && perGroup <= kMaxPointsPerPacket;
    std::uint16_t unitWork[kMaxPointsPerPacket];
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + l.blocksAt + b * l.blockSize;
        const std::uint16_t field = loadLE16(block);
        const std::uint16_t blockField = std::uint16_t(v6 ? field & 0x7FFF : field & 0x3FFF);
        const unsigned echo = field < 16 ? 1 : 2;
        const bool firstKept = v6 ? (selection == 0 || selection == 1) : (selection == 0 || selection == echo);
        for (unsigned g = 0; g < l.groups; ++g) {
            const std::uint8_t* group = block + 2 + g * l.groupSize;
            const std::int16_t rawAz = loadLE16s(group), rawEl = loadLE16s(group + 2);
            const std::uint16_t confidence = v6 ? loadLE16(group + 4) : group[4];
            const float az = float(rawAz) / 512.0f, el = float(rawEl) / 512.0f;
            const SinCos e = terms.tables.angles->at(rawIndex(rawEl, 50));
            batch.newGroup({double(az) + 90.0, double(az / 2.0f), double(el), double(el) * kRadPerDeg,
                            double(e.sin) / double(e.cos)});
            const RecordHead head = recordHead(rawAz, rawEl, blockField, micros);
            // Returns the point's work index + 1 when its model is to be
            // worked out; `from` likewise names a model it takes instead.
            const auto decode = [&](unsigned c, std::uint16_t raw, std::uint8_t intensity, bool kept,
                                    unsigned from) ZELTO_ALWAYS_INLINE -> unsigned {
                unsigned at = 0;
                MavoPointInfo& p = batch.next();
                if (kept && k.enabled[c + 1]) {
                    writeRecord(p, head, c, intensity, confidence);
                    if constexpr (kStores)
                        batch.storeRecord(batch.count - 1, head.s, storedTail(head, c, intensity, confidence));
                    if (raw != 0) {
                        if (from != 0)
                            batch.measureAs(from - 1, float(l.unit * raw));
                        else
                            batch.measure(c, float(l.unit * raw)), at = batch.measured;
                    }
                } else {
                    writeEmpty(p);
                    if constexpr (kStores)
                        batch.storeEmpty(batch.count - 1);
                }
                if (batch.full())
                    batch.flush(model, deliver);
                return at;
            };
            const std::uint8_t* units = group + l.unitsAt;
            const unsigned epoch = batch.epoch;
            if (firstKept && batch.roomFor(perGroup)) {
                // The group's units in one run (a flush can only follow
                // the last).
                const unsigned c0 = g * perGroup, slot0 = batch.count;
                MavoPointInfo* p = batch.run(perGroup);
                unsigned m = batch.measured;
                std::uint64_t key = batch.runKey(slot0, c0);
                __m128i tail = runTail(head, c0, confidence), stored = storedTail(head, c0, 0, confidence);
                for (unsigned u = 0; u < perGroup; ++u, key += ClosedFormBatch::kNextUnit, tail = nextUnit(tail)) {
                    const unsigned c = c0 + u;
                    const std::uint8_t* un = units + 3 * u;
                    unsigned at = 0;
                    if (k.enabled[c + 1]) {
                        writeRunRecord(p[u], head, _mm_insert_epi16(tail, un[2], 2));
                        if constexpr (kStores)
                            batch.storeRecord(slot0 + u, head.s, _mm_insert_epi16(stored, un[2], 4));
                        const std::uint16_t raw = loadLE16(un);
                        batch.putWork(m, key, float(l.unit * raw));
                        m += raw != 0;
                        at = raw != 0 ? m : 0u;
                    } else {
                        writeEmpty(p[u]);
                        if constexpr (kStores)
                            batch.storeEmpty(slot0 + u);
                    }
                    if constexpr (kStores)
                        stored = nextStoredUnit(stored);
                    if (reuse)
                        unitWork[u] = std::uint16_t(at);
                }
                batch.measured = m;
                if (batch.full())
                    batch.flush(model, deliver);
            } else {
                for (unsigned u = 0; u < perGroup; ++u) {
                    const unsigned at =
                        decode(g * perGroup + u, loadLE16(units + 3 * u), units[3 * u + 2], firstKept, 0);
                    if (reuse)
                        unitWork[u] = std::uint16_t(at);
                }
            }
            if (v6) {
                const bool secondKept = selection == 0 || selection == 2;
                const std::uint8_t* records = units + 3 * perGroup;
                for (unsigned j = 0; j < l.echoRecords; ++j) {
                    const std::uint8_t* r = records + 4 * j;
                    // A second echo of a channel this group measured has its
                    // angles: the same channel, the same mirror angles.
                    const unsigned u = unsigned(r[0]) - g * perGroup;
                    const unsigned from = reuse && u < perGroup && batch.epoch == epoch ? unitWork[u] : 0u;
                    decode(r[0], loadLE16(r + 1), r[3], secondKept, from);
                }
            }
        }
    }
    batch.flush(model, deliver);
    return batch.delivered;
}

// The sink form: every record to sink(row, running index, point), through
// the spare records.
template <class Sink>
struct SinkDelivery {
    Sink& sink;
    int row;
    void operator()(unsigned first, unsigned count, const MavoPointInfo* records) const
    {
        for (unsigned i = 0; i < count; ++i)
            sink(row, int(first + i), records[i]);
    }
};
template <class Sink>
void pointsTwoMirror(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, int row, Sink&& sink)
{
    pointsTwoMirror(k, status, data, nullptr, SinkDelivery<Sink>{sink, row});
}
template <class Sink>
void pointsClosedForm(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, int row, Sink&& sink)
{
    pointsClosedForm(k, status, data, nullptr, SinkDelivery<Sink>{sink, row});
}

// The in-place form: records [0, n) of `records`, the packet's own row,
// written whole, done(first, count) after each run; returns n.
template <class BlockDone>
unsigned pointsInPlace(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data, MavoPointInfo* records,
                       BlockDone&& done)
{
    const auto deliver = [&done](unsigned first, unsigned count, const MavoPointInfo*) ZELTO_ALWAYS_INLINE {
        done(first, count);
    };
    if (data[3] == kMinor3 || data[3] == kMinor4)
        return pointsTwoMirror(k, status, data, records, deliver);
    return pointsClosedForm(k, status, data, records, deliver);
}
// The same, each record also written to `stored` (the ring's row) as the
// rings keep it, nothing selected.
template <class BlockDone>
unsigned pointsStoredInPlace(const MavoCorrections& k, MavoStatus& status, const std::uint8_t* data,
                             MavoPointInfo* records, MavoStoredPoint* stored, BlockDone&& done)
{
    const auto deliver = [&done](unsigned first, unsigned count, const MavoPointInfo*) ZELTO_ALWAYS_INLINE {
        done(first, count);
    };
    if (data[3] == kMinor3 || data[3] == kMinor4)
        return pointsTwoMirror(k, status, data, records, deliver, stored);
    return pointsClosedForm(k, status, data, records, deliver, stored);
}

}  // namespace Mavo

// Status readers of an accepted datagram.
inline void parseStatus(MavoStatus& s, const std::uint8_t* data)
{
    s.channelCount = data[6];
    s.blockCount = data[7];
    s.echoCount = data[8] != 0 ? 2 : 1;
    s.returnMode = data[Mavo::kV3ReturnMode];
}
inline void parseStatusV4(MavoStatus& s, const std::uint8_t* data)
{
    s.channelCount = data[6];
    s.blockCount = data[7];
    s.echoCount = data[8] != 0 ? 2 : 1;
    s.returnMode = Mavo::TailV4(data + Mavo::layoutOf(data).tailAt).returnMode();
}
inline void parseStatusV5(MavoStatus& s, const std::uint8_t* data)
{
    s.channelCount = data[6];
    s.blockCount = data[7];
    s.returnMode = Mavo::TailV5(data + Mavo::layoutOf(data).tailAt).returnMode();
    s.echoCount = s.returnMode != 0 ? 2 : 1;
}
inline void parseStatusV6(MavoStatus& s, const std::uint8_t* data)
{
    s.channelCount = loadLE16(data + 6);
    s.blockCount = data[8];
    s.returnMode = data[9];
    s.echoCount = data[9] > 0x38 ? 2 : 1;
}
inline void parseStatusV7(MavoStatus& s, const std::uint8_t* data)
{
    s.channelCount = loadLE16(data + 6);
    s.blockCount = data[8];
    s.returnMode = Mavo::TailV5(data + Mavo::layoutOf(data).tailAt).returnMode();
    s.echoCount = s.returnMode != 0 ? 2 : 1;
}

// The point decoders by minor, on an accepted packet record: every unit
// (and second-echo record) goes to sink(row, running index, point), decoded
// or the zero record.
template <class Sink>
void parsePoints(const MavoCorrections& k, MavoStatus& s, const MavoPacketUnion& p, Sink&& sink)
{
    Mavo::pointsTwoMirror(k, s, p.data, p.index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsV4(const MavoCorrections& k, MavoStatus& s, const MavoPacketUnion& p, Sink&& sink)
{
    Mavo::pointsTwoMirror(k, s, p.data, p.index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsV5(const MavoCorrections& k, const MavoFiretimes&, MavoStatus& s, const MavoPacketUnion& p,
                   Sink&& sink)
{
    Mavo::pointsClosedForm(k, s, p.data, p.index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsV6(const MavoCorrections& k, MavoStatus& s, const MavoPacketUnion& p, Sink&& sink)
{
    Mavo::pointsClosedForm(k, s, p.data, p.index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsV7(const MavoCorrections& k, const MavoFiretimes&, MavoStatus& s, const MavoPacketUnion& p,
                   Sink&& sink)
{
    Mavo::pointsClosedForm(k, s, p.data, p.index, std::forward<Sink>(sink));
}

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct MavoCalibration {
    MavoCorrections corrections;
    MavoFiretimes firetimes;
};

struct MavoModel {
    using Packet = MavoPacketUnion;
    using Point = MavoPointInfo;
    using Calibration = MavoCalibration;
    using Status = MavoStatus;

    static int check(const std::uint8_t* data, std::uint32_t length) { return Mavo::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return Mavo::packetTime(data); }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        return Mavo::checkedTime(data, length, time);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t)
    {
        switch (data[3]) {
        case Mavo::kMinor3: parseStatus(status, data); break;
        case Mavo::kMinor4: parseStatusV4(status, data); break;
        case Mavo::kMinor5: parseStatusV5(status, data); break;
        case Mavo::kMinor6: parseStatusV6(status, data); break;
        default: parseStatusV7(status, data); break;
        }
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t) { return Mavo::pointsIn(data); }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t, std::uint32_t row,
                       Sink&& sink)
    {
        if (data[3] == Mavo::kMinor3 || data[3] == Mavo::kMinor4)
            Mavo::pointsTwoMirror(c.corrections, status, data, int(row), std::forward<Sink>(sink));
        else
            Mavo::pointsClosedForm(c.corrections, status, data, int(row), std::forward<Sink>(sink));
    }
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                                  std::uint32_t, Point* records, BlockDone&& done)
    {
        return Mavo::pointsInPlace(c.corrections, status, data, records, std::forward<BlockDone>(done));
    }
    template <class BlockDone>
    static unsigned decodeStoredInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                                        std::uint32_t, Point* records, MavoStoredPoint* stored, BlockDone&& done)
    {
        return Mavo::pointsStoredInPlace(c.corrections, status, data, records, stored, std::forward<BlockDone>(done));
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
