#pragma once
// Obel protocol 8.1: one block of up to 255 lasers with three returns each,
// an optional function-safety block and optional trailing parts. The check
// both loaders apply, the packet time, the frame key, the records, the
// corrections the decoder reads and the decoder. Every field is
// little-endian.
#include <zelto/angle_table.h>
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

namespace Obel {

constexpr std::uint8_t kMajor = 8;
constexpr std::uint8_t kMinor = 1;

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kRecordsOffset = 18;
constexpr std::uint32_t kRecordSize = 11;
constexpr std::uint32_t kFunctionSafetySize = 17;
constexpr std::uint32_t kTailSize = 28;
constexpr std::uint32_t kReturns = 3;
// The shortest datagram: no lasers, no optional parts.
constexpr std::uint32_t kMinSize = 48;
// 255 lasers and every optional part.
constexpr std::uint32_t kMaxDatagram = 11 * 255 + 17 + 4 + 22 + 32 + 48;

// The corrections' per-channel tables; laser i of group g is channel
// g × L + i.
constexpr unsigned kChannels = 512;
// Every laser count the header can name: the record holds the longest
// datagram, and a row of the render buffer and its laser view hold three
// returns of 255 lasers.
constexpr unsigned kMaxLasers = 255;
constexpr unsigned kMaxPointsPerPacket = kReturns * kMaxLasers;

// The six header bytes from payload byte 6 on.
struct Header {
    const std::uint8_t* p;
    explicit Header(const std::uint8_t* data) : p(data + kHeaderOffset) {}
    std::uint8_t LaserNum() const { return p[0]; }
    std::uint8_t BlockNum() const { return p[1]; }
    bool hasSeqNum() const { return (p[5] & 1) != 0; }
    bool hasImu() const { return (p[5] & 2) != 0; }
    bool hasFunctionSafety() const { return (p[5] & 4) != 0; }
    bool hasSignature() const { return (p[5] & 8) != 0; }
    std::uint32_t packetSize() const
    {
        return kRecordSize * LaserNum() + (hasFunctionSafety() ? kFunctionSafetySize : 0) + (hasSeqNum() ? 4 : 0) +
               (hasImu() ? 22 : 0) + (hasSignature() ? 32 : 0) + kMinSize;
    }
    // The tail follows the records and the function-safety block; the other
    // optional parts come after it.
    std::uint32_t tailOffset() const
    {
        return 20 + kRecordSize * LaserNum() + (hasFunctionSafety() ? kFunctionSafetySize : 0);
    }
};

// The 28 tail bytes, over the first.
struct Tail : PcapLine::DatedTail<19, 13> {
    using DatedTail::DatedTail;
    std::uint8_t returnMode() const { return p[10]; }
    std::uint16_t motorSpeed() const { return loadLE16(p + 11); }
    // Years before 1970 give the epoch - 1 ms; 1970 itself converts a day
    // later and is taken back.
    Time parseTime() const { return calendarTime(); }
};

inline std::uint8_t group(const std::uint8_t* data) { return data[12]; }
inline Tail tailOf(const std::uint8_t* data) { return Tail(data + Header(data).tailOffset()); }

// 0 accepted, 1 bad delimiter, 2 wrong version or length, or lasers the
// 512-entry channel tables cannot hold: the packet's group must keep
// g × L + L within them.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (length < 2 || !LirvanGeneral::Delimiter::from(data).isValid())
        return 1;
    if (length < kMinSize || data[2] != kMajor || data[3] != kMinor)
        return 2;
    const Header h(data);
    if (length != h.packetSize())
        return 2;
    const unsigned lasers = h.LaserNum();
    if (lasers > kMaxLasers || (unsigned(group(data)) + 1) * lasers > kChannels)
        return 2;
    return 0;
}

inline Time packetTime(const std::uint8_t* data) { return tailOf(data).parseTime(); }

// The frame key: a change of the group byte starts a new frame.
inline std::uint8_t frameId(const std::uint8_t* data) { return group(data); }

// The corrections table index of a calibrated azimuth: 256 entries a
// hundredth of a degree, whole turns folded, far and non-finite angles
// wrapped inside the table.
inline int tableIndex(float azimuthCalib)
{
    const float hundredths = std::trunc(100.0f * azimuthCalib);
    int h;
    if (__builtin_expect(hundredths > -1e9f && hundredths < 1e9f, 1))
        h = int(hundredths) % 36000;
    else if (std::isfinite(hundredths))
        h = int(std::fmod(double(hundredths), 36000.0));
    else
        h = 0;
    if (h < 0)
        h += 36000;
    return h * ROTATION_ANGLE_RESOLUTION;
}

}  // namespace Obel

// ---------------------------------------------------------------------------
// Records

using ObelPacketUnion = PacketRecord<Obel::kMaxDatagram>;

struct ObelPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float azimuthCalib = 0;
    float elevation = 0;
    float elevationCalib = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint16_t channel = 0;  // laser number from 1; 0: no point
    std::uint16_t group = 0;
    std::uint8_t selected = 0;
    std::uint16_t reserved = 0;  // the point filter's second integer: always 0

    float GetColor(int mode) const
    {
        switch (mode) {
        case 0: return float(channel) / 256.0f;
        case 1: return float(timestamp) / 1000000.0f;
        case 2: return azimuth / 360.0f;
        case 3: return azimuthCalib / 360.0f;
        case 4: return (45.0f + elevation) / 90.0f;
        case 6: return distance / 300.0f;
        case 7: return (300.0f + x) / 600.0f;
        case 8: return (300.0f + y) / 600.0f;
        case 9: return (300.0f + z) / 600.0f;
        default: return float(intensity) / 256.0f;
        }
    }
};

template <>
struct ring_zero_default<ObelPointInfo> : std::true_type {};

struct ObelStatus {
    using MonitorValue = LirvanEvroStatus::MonitorValue;

    std::uint16_t motorSpeed = 0;
    std::uint8_t statusByte = 0;
    std::uint8_t returnMode = 0;
    std::uint8_t echoFilter = 0;  // 0 every return, 1 to 3 that return only
    LirvanEvroStatus::MonitorTable up;
    LirvanEvroStatus::MonitorTable down;
    LirvanEvroStatus::MonitorTable error;
};

struct ObelCorrections {
    static constexpr unsigned kChannels = Obel::kChannels;
    // The 96-laser default fans out over 30 degrees; every group repeats it.
    static constexpr unsigned kDefaultLasers = 96;

    // The azimuth's sine and cosine: the process-wide table, which nothing
    // writes.
    const AngleTable* angles = &AngleTable::instance();
    std::array<float, kChannels> elevation{};
    std::array<float, kChannels> azimuthOffset{};
    std::array<float, kChannels> zFactor{};
    std::array<float, kChannels> xyFactor{};
    std::array<bool, kChannels> displayed{};

    ObelCorrections()
    {
        for (unsigned c = 0; c < kChannels; ++c)
            elevation[c] = -15.0f + 30.0f * float(c % kDefaultLasers) / float(kDefaultLasers - 1);
        displayed.fill(true);
        onLoadCorrections();
    }

    // The factors that place a return follow the elevations: call after
    // any change of them.
    void onLoadCorrections()
    {
        constexpr double kRad = 3.141592653589793 / 180.0;
        for (unsigned c = 0; c < kChannels; ++c) {
            zFactor[c] = float(std::sin(double(elevation[c]) * kRad));
            xyFactor[c] = float(std::cos(double(elevation[c]) * kRad));
        }
    }
};

// ---------------------------------------------------------------------------
// Decoder

// Motor speed, status byte and return mode of one accepted packet.
inline void parseStatus(ObelStatus& s, const std::uint8_t* data, std::uint32_t)
{
    const Obel::Tail tail = Obel::tailOf(data);
    s.motorSpeed = tail.motorSpeed();
    s.statusByte = data[10];
    s.returnMode = tail.returnMode();
}

// Three returns a laser, laser-major: sink(row, 3 × laser + return,
// ObelPointInfo) for every one, returns not taken as zeroed points. The
// datagram must have passed Obel::check; the laser count is clamped to the
// channel tables all the same.
template <class Sink>
void parsePoints(const ObelCorrections& k, const ObelStatus& s, const std::uint8_t* data, std::uint32_t,
                 std::uint32_t row, Sink&& sink)
{
    const Obel::Header h(data);
    const unsigned g = Obel::group(data);
    unsigned lasers = h.LaserNum();
    if ((g + 1) * lasers > Obel::kChannels)
        lasers = g < Obel::kChannels ? (Obel::kChannels) / (g + 1) : 0;
    const float unit = float(data[9]);
    const float azimuth = float(loadLE16s(data + 13)) / 512.0f;
    const std::uint32_t micros = Obel::tailOf(data).microseconds();
    const unsigned filter = s.echoFilter;
    for (unsigned i = 0; i < lasers; ++i) {
        const unsigned c = g * lasers + i;
        const std::uint8_t* record = data + Obel::kRecordsOffset + Obel::kRecordSize * i;
        // A laser's three returns share its angles: one table read for all.
        const bool displayed = k.displayed[c];
        const float azimuthCalib = k.azimuthOffset[c] + azimuth;
        const float elevation = k.elevation[c], zFactor = k.zFactor[c], xyFactor = k.xyFactor[c];
        const bool anyReturn = (loadLE16(record) | loadLE16(record + 3) | loadLE16(record + 6)) != 0;
        const SinCos t = displayed && anyReturn ? k.angles->at(Obel::tableIndex(azimuthCalib)) : SinCos{0, 0};
        for (unsigned j = 0; j < Obel::kReturns; ++j) {
            ObelPointInfo pt;
            if ((filter == 0 || filter == j + 1) && displayed) {
                pt.channel = std::uint16_t(i + 1);
                pt.azimuth = azimuth;
                pt.azimuthCalib = azimuthCalib;
                pt.intensity = record[3 * j + 2];
                pt.timestamp = micros;
                pt.group = std::uint16_t(g);
                const std::uint16_t raw = loadLE16(record + 3 * j);
                if (raw != 0) {
                    pt.distance = unit * float(raw) / 1000.0f;
                    pt.elevation = pt.elevationCalib = elevation;
                    pt.z = pt.distance * zFactor;
                    const float r = pt.distance * xyFactor;
                    pt.x = t.sin * r;
                    pt.y = t.cos * r;
                }
            }
            sink(int(row), int(Obel::kReturns * i + j), pt);
        }
    }
}

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct ObelCalibration {
    ObelCorrections corrections;
};

struct ObelModel : CheckedPackets<&Obel::check, &Obel::packetTime>,
                   DecodedTypes<ObelPacketUnion, ObelPointInfo, ObelCalibration, ObelStatus> {
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        parseStatus(status, data, length);
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t)
    {
        return Obel::kReturns * Obel::Header(data).LaserNum();
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        parsePoints(c.corrections, status, data, length, row, std::forward<Sink>(sink));
    }
};

}  // namespace zelto
