#pragma once
// Noxa protocol 2, layouts 2.1 (24 blocks of 8 channels) and 2.2 (5 blocks
// of 57 channels): the check both loaders apply, the packet time, the frame
// keys, the records, the corrections the decoder reads and the one-mirror
// model. Every field is little-endian.
#include <zelto/checked_packets.h>
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/lirvan_evro.h>
#include <zelto/packet_record.h>
#include <zelto/pcap_line_records.h>
#include <zelto/time.h>
#include <zelto/impl/ring_traits.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zelto {

namespace Noxa {

constexpr std::uint8_t kMajor = 2;
enum Minor : std::uint8_t { kMinor1 = 1, kMinor2 = 2 };

constexpr std::uint32_t kSizeV1 = 1264;
constexpr std::uint32_t kSizeV2 = 1274;
// Layout 2.1 without its last four bytes: a record keeps it, no loader
// accepts it.
constexpr std::uint32_t kShortV1 = 1260;

constexpr std::uint32_t kBlocksOffset = 40;
constexpr std::uint32_t kTailSize = 24;

// The two block shapes: blocks, channels a block holds, bytes a block
// takes, channels a group holds, bytes a group takes and the raw angle's
// steps a degree.
struct Shape {
    unsigned blocks;
    unsigned channels;
    std::uint32_t blockSize;
    unsigned unitsPerGroup;
    std::uint32_t groupSize;
    float stepsPerDegree;
    std::uint32_t size;
};
constexpr Shape kV1{24, 8, 50, 2, 12, 1024.0f, kSizeV1};
constexpr Shape kV2{5, 57, 242, 19, 80, 512.0f, kSizeV2};

constexpr std::uint32_t tailAt(const Shape& s) { return kBlocksOffset + s.blockSize * s.blocks; }
static_assert(tailAt(kV1) + kTailSize == kSizeV1 && tailAt(kV2) + kTailSize == kSizeV2, "layouts end with the tail");

// The sine and cosine of half a group's raw angle (the mirror turns the
// beam by twice its own angle), as the decoder takes them for every one of
// the 65,536 raw values of a layout: a table built once, on first use, by
// the same float operations, so a group reads two entries instead of
// calling sin and cos four times.
struct HalfAngle {
    float sin, cos;
};
// The raw angle field in degrees, and its half in radians.
inline float degreesOf(std::int16_t raw, float stepsPerDegree) { return float(raw) / stepsPerDegree; }
inline float halfRadiansOf(float degrees) { return float(double(degrees) * 3.141592653589793 / 180.0 / 2.0); }
// The table of layout 2.2 (true) or 2.1, indexed by the field's 16 bits.
const HalfAngle* halfAngles(bool minor2);

// Block positions repeat every 30000 scan steps: the grid's width.
constexpr unsigned kPositions = 30000;
// The corrections' tables: entry 0 is global, channel k sits at k + 1.
constexpr unsigned kTableSize = 64;
// The most points one datagram hands its callback.
constexpr unsigned kMaxPointsPerPacket = 24 * 8 > 5 * 57 ? 24 * 8 : 5 * 57;

struct Header {
    const std::uint8_t* p;
    explicit Header(const std::uint8_t* data) : p(data) {}
    std::uint8_t channelCount() const { return p[6]; }
    std::uint8_t echoFlag() const { return p[8]; }
    std::uint8_t distanceUnit() const { return p[9]; }
    std::uint8_t blockCount() const { return p[14]; }
};

// The 24-byte tail, over its first byte. The year byte counts from 1900
// with no correction for small values; a date before the epoch gives the
// epoch plus the microseconds.
struct Tail : PcapLine::MonitorTail {
    using MonitorTail::MonitorTail;
    Time parseTime() const { return plainTime(); }
};

inline const Shape& shapeOf(const std::uint8_t* data) { return data[3] == kMinor2 ? kV2 : kV1; }

// 0 accepted, 1 bad delimiter (or a layout 2.2 datagram of another length),
// 2 wrong version, length or counts. Besides its exact length a datagram
// must announce its layout's block count and at most the channels a block
// holds, so no reader walks past it or past the 64-entry tables.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (length < 2 || !LirvanGeneral::Delimiter::from(data).isValid())
        return 1;
    if (length < kBlocksOffset || data[2] != kMajor)
        return 2;
    const Header h(data);
    if (data[3] == kMinor1)
        return length == kSizeV1 && h.blockCount() == kV1.blocks && h.channelCount() <= kV1.channels ? 0 : 2;
    if (data[3] == kMinor2) {
        if (length != kSizeV2)
            return 1;
        return h.blockCount() == kV2.blocks && h.channelCount() <= kV2.channels ? 0 : 2;
    }
    return 2;
}

inline Tail tailOf(const std::uint8_t* data) { return Tail(data + tailAt(shapeOf(data))); }

inline Time packetTime(const std::uint8_t* data) { return tailOf(data).parseTime(); }

// Layout 2.1 starts a frame when the first block's angle field falls below
// the previous packet's; layout 2.2 when its tail's frame id changes.
inline bool angleKeyed(const std::uint8_t* data) { return data[3] == kMinor1; }
inline std::uint16_t firstAngle(const std::uint8_t* data) { return loadLE16(data + kBlocksOffset); }
inline std::uint8_t frameId(const std::uint8_t* data) { return tailOf(data).frameId(); }

// The echo number of block b: 0 for single return; in layout 2.1 the
// blocks alternate, block 0 taking echo E.
inline unsigned echoOf(const std::uint8_t* data, unsigned block)
{
    const unsigned e = Header(data).echoFlag();
    if (e == 0 || data[3] != kMinor1)
        return 0;
    return ((e - 1 + block) % 2) + 1;
}

}  // namespace Noxa

// ---------------------------------------------------------------------------
// Records

using NoxaPacketUnion = PacketRecord<Noxa::kSizeV2>;
// The two layouts' names for the same record.
using NoxaPacketWithUdpSequence = NoxaPacketUnion;
using NoxaV2Packet = NoxaPacketUnion;

struct NoxaPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t channel = 0;  // channel index + 1; 0: no point
    std::uint8_t selected = 0;
    std::uint16_t angleField = 0;  // the block's raw scan position
    std::uint16_t confidence = 0;  // the packets carry none

    float GetColor(int mode) const { return PcapLine::pointColour(*this, timestamp, mode); }
};

template <>
struct ring_zero_default<NoxaPointInfo> : std::true_type {};

struct NoxaStatus {
    using MonitorValue = LirvanEvroStatus::MonitorValue;

    std::uint8_t returnMode = 0;
    std::uint8_t echoFilter = 0;  // 0 every echo, 1 or 2 that echo only
    std::uint8_t echoCount = 1;
    std::uint8_t channelCount = 8;
    // Entries are written whole by concurrent decode tasks.
    LirvanEvroStatus::MonitorTable monitor;
};

// Entry 0 of `elevation` is the rotation of the whole cloud about the x
// axis; channel index k reads entry k + 1 of every table.
struct NoxaCorrections {
    static constexpr unsigned kSize = Noxa::kTableSize;

    std::array<float, kSize> elevation{};
    std::array<float, kSize> azimuth{};
    std::array<bool, kSize> enabled{};

    // Each channel's beam direction and the rotation, from the tables
    // (onLoadCorrections).
    std::array<float, kSize> beamX{}, beamY{}, beamZ{};
    double rotationSin = 0, rotationCos = 1;

    // Every channel enabled, fanned out in elevation within its group so the
    // uncalibrated sensor still draws a recognisable scan.
    NoxaCorrections()
    {
        for (unsigned k = 0; k + 1 < kSize; ++k)
            elevation[k + 1] = 0.2f * (float(k % Noxa::kV2.unitsPerGroup) - 9.0f);
        enabled.fill(true);
        onLoadCorrections();
    }

    // Call after any change of the angle tables.
    void onLoadCorrections()
    {
        constexpr double kRad = 3.141592653589793 / 180.0;
        for (unsigned i = 1; i < kSize; ++i) {
            const double a = double(elevation[i]) * kRad, b = double(azimuth[i]) * kRad;
            beamX[i] = float(std::sin(b));
            beamY[i] = float(-std::cos(a) * std::cos(b));
            beamZ[i] = float(-std::sin(a) * std::cos(b));
        }
        rotationSin = std::sin(double(elevation[0]) * kRad);
        rotationCos = std::cos(double(elevation[0]) * kRad);
    }
};

// ---------------------------------------------------------------------------
// Decoder

struct NoxaParser {
    // Channel count, echo count and return mode of one packet.
    static void parseStatus(NoxaStatus& s, const NoxaPacketUnion& p) { parseStatus(s, p.data); }
    static void parseStatus(NoxaStatus& s, const std::uint8_t* data)
    {
        const Noxa::Header h(data);
        s.channelCount = h.channelCount();
        s.echoCount = h.echoFlag() != 0 ? 2 : 1;
        s.returnMode = Noxa::tailOf(data).returnMode();
    }

    // One point per block and channel, in block order, handed with its grid
    // position, channel index and echo parity: sink(int position, int
    // channel, int parity, NoxaPointInfo). Disabled, filtered and empty
    // channels are handed too, as default points (channel 0). The datagram
    // must have passed Noxa::check; its counts are clamped to the layout all
    // the same.
    template <class Sink>
    static void parsePoints(const NoxaCorrections& k, NoxaStatus& s, const NoxaPacketUnion& p, Sink&& sink)
    {
        decode(k, s, p.data, std::forward<Sink>(sink));
    }
    template <class Sink>
    static void parsePointsV2(const NoxaCorrections& k, NoxaStatus& s, const NoxaPacketUnion& p, Sink&& sink)
    {
        decode(k, s, p.data, std::forward<Sink>(sink));
    }

    template <class Sink>
    static void decode(const NoxaCorrections& k, NoxaStatus& s, const std::uint8_t* data, Sink&& sink)
    {
        const Noxa::Shape& shape = Noxa::shapeOf(data);
        const Noxa::Header h(data);
        const Noxa::Tail tail = Noxa::tailOf(data);
        s.monitor.set(tail.monitorId(), tail.monitorValue());
        const unsigned blocks = h.blockCount() < shape.blocks ? h.blockCount() : shape.blocks;
        const unsigned channels = h.channelCount() < shape.channels ? h.channelCount() : shape.channels;
        const float unit = float(h.distanceUnit());
        const std::uint32_t micros = tail.microseconds();
        const unsigned filter = s.echoFilter;
        const Noxa::HalfAngle* trig = Noxa::halfAngles(data[3] == Noxa::kMinor2);
        for (unsigned b = 0; b < blocks; ++b) {
            const std::uint8_t* block = data + Noxa::kBlocksOffset + shape.blockSize * b;
            const std::uint16_t angle = loadLE16(block);
            const int position = int(angle % Noxa::kPositions);
            const unsigned echo = Noxa::echoOf(data, b);
            const bool echoPasses = filter == 0 || echo == filter;
            for (unsigned g = 0; g * shape.unitsPerGroup < channels; ++g) {
                const std::uint8_t* group = block + 2 + shape.groupSize * g;
                const std::uint16_t rawAz = loadLE16(group), rawEl = loadLE16(group + 2);
                const float az = Noxa::degreesOf(std::int16_t(rawAz), shape.stepsPerDegree);
                const float el = Noxa::degreesOf(std::int16_t(rawEl), shape.stepsPerDegree);
                const Noxa::HalfAngle ta = trig[rawAz], te = trig[rawEl];
                const float sa = ta.sin, ca = ta.cos, se = te.sin, ce = te.cos;
                const unsigned first = g * shape.unitsPerGroup;
                const unsigned last = first + shape.unitsPerGroup < channels ? first + shape.unitsPerGroup : channels;
                for (unsigned c = first; c < last; ++c) {
                    NoxaPointInfo pt;
                    if (echoPasses && k.enabled[c + 1]) {
                        const std::uint8_t* unitBytes = group + 4 + 4 * (c - first);
                        pt.channel = std::uint16_t(c + 1);
                        pt.azimuth = pt.azimuthCalib = az;
                        pt.elevation = pt.elevationCalib = el;
                        const std::uint16_t raw = loadLE16(unitBytes);
                        if (raw != 0) {
                            const float d = unit * float(raw) / 1000.0f;
                            pt.distance = d;
                            const float cx = k.beamX[c + 1], cy = k.beamY[c + 1], cz = k.beamZ[c + 1];
                            const float dot = se * cz + (ca * ce * cy + sa * (-ce) * cx);
                            const float rx = sa * (2 * ce) * dot + cx;
                            const float ry = cy - ca * (2 * ce) * dot;
                            const float rz = cz - (2 * se) * dot;
                            pt.x = float(double(d) * double(rx));
                            pt.y = float(double(d) * (double(ry) * k.rotationCos - double(rz) * k.rotationSin));
                            pt.z = float(double(d) * (double(ry) * k.rotationSin + double(rz) * k.rotationCos));
                        }
                        pt.intensity = unitBytes[2];
                        pt.timestamp = micros;
                        pt.angleField = angle;
                    }
                    sink(position, int(c), int(echo % 2), pt);
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct NoxaCalibration {
    NoxaCorrections corrections;
};

struct NoxaModel : CheckedPackets<&Noxa::check, &Noxa::packetTime>,
                   DecodedTypes<NoxaPacketUnion, NoxaPointInfo, NoxaCalibration, NoxaStatus> {
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t)
    {
        NoxaParser::parseStatus(status, data);
    }
    // Points by block and channel: slot block × C + channel.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        return unsigned(Noxa::Header(data).blockCount()) * Noxa::Header(data).channelCount();
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t, std::uint32_t row,
                       Sink&& sink)
    {
        unsigned slot = 0;
        NoxaParser::decode(c.corrections, status, data, [&](int, int, int, const NoxaPointInfo& p) {
            sink(int(row), int(slot++), p);
        });
    }
};

}  // namespace zelto
