#pragma once
// LirvanSuvo protocol 1.8: 80-byte datagrams of one 16-channel block (point
// packets) or six status values (status packets), and 34-byte short
// packets. The views, the file and stream checks with their running time,
// the records and the decoder. All fields are little-endian.
#include <zelto/lirvan_evro.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace zelto {

namespace LirvanSuvo {

constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kPacketSize = 80;
constexpr std::uint32_t kShortSize = kPacketSize - 46;
constexpr unsigned kChannels = 16;
constexpr std::uint32_t kTypeOffset = 5;
constexpr std::uint32_t kUnitsOffset = 18;
constexpr std::uint32_t kConfidenceOffset = 66;
constexpr std::uint32_t kMonitorIdOffset = 71;
constexpr std::uint32_t kMonitorValueOffset = 72;
constexpr std::uint32_t kStatusValuesOffset = 16;
constexpr unsigned kStatusValues = 6;
// The highest azimuth a stream datagram may carry (0.01 degree).
constexpr std::uint16_t kMaxStreamAzimuth = 36000;
// A short packet carries no time: it follows the datagram before it.
constexpr std::chrono::microseconds kShortPacketStep{2};

enum PacketType : std::uint8_t { kPointPacket = 0, kStatusPacket = 1 };

// A view of an 80-byte datagram from byte 6: date and time, microseconds,
// azimuth.
struct Header {
    const std::uint8_t* p;
    explicit Header(const std::uint8_t* datagram) : p(datagram + kHeaderOffset) {}
    static constexpr int packetSize() { return int(kPacketSize); }
    std::uint32_t microseconds() const { return loadLE32(p + 6); }
    std::uint16_t azimuth() const { return loadLE16(p + 10); }

    Time parseTime() const { return LirvanEvro::calendarTime(p, microseconds()); }
};

inline bool hasDelimiter(const std::uint8_t* data, std::uint32_t length)
{
    return length >= 2 && LirvanGeneral::Delimiter::from(data).isValid();
}

// The check of the file loader: 0 accepted, 1 bad delimiter, 2 wrong
// version (1.8 only) or length. An accepted datagram moves the running time:
// an 80-byte one to its own time, a short one 2 us on.
inline int checkFile(const std::uint8_t* data, std::uint32_t length, Time& running)
{
    if (!hasDelimiter(data, length))
        return 1;
    if (length < 4 || data[2] != 1 || data[3] != 8)
        return 2;
    if (length == kPacketSize) {
        running = Header(data).parseTime();
        return 0;
    }
    if (length == kShortSize) {
        running += kShortPacketStep;
        return 0;
    }
    return 2;
}

inline bool isPointPacket(const std::uint8_t* data, std::uint32_t length)
{
    return length == kPacketSize && data[kTypeOffset] == kPointPacket;
}

// The check of the stream's receive thread: any minor version; a point
// packet with an azimuth beyond a turn is dropped after it set the running
// time (a status packet's first value is no azimuth). 0 accepted, non-zero
// dropped.
inline int checkStream(const std::uint8_t* data, std::uint32_t length, Time& running)
{
    if (!hasDelimiter(data, length))
        return 1;
    if (length < 4 || data[2] != 1)
        return 2;
    if (length == kPacketSize) {
        const Header h(data);
        running = h.parseTime();
        return isPointPacket(data, length) && h.azimuth() > kMaxStreamAzimuth ? 3 : 0;
    }
    if (length == kShortSize) {
        running += kShortPacketStep;
        return 0;
    }
    return 2;
}

// What either check accepted: the shape the decoder relies on.
inline int checkShape(const std::uint8_t* data, std::uint32_t length)
{
    if (!hasDelimiter(data, length))
        return 1;
    return length >= 4 && data[2] == 1 && (length == kPacketSize || length == kShortSize) ? 0 : 2;
}

// Only point packets carry an azimuth for the direction and frame detector:
// a status value read as one would count spurious frames.
inline bool feedsDetector(const std::uint8_t* data, std::uint32_t length)
{
    return isPointPacket(data, length);
}

}  // namespace LirvanSuvo

// ---------------------------------------------------------------------------
// Records

// Records as long as the longest layout: a whole period of a fast stream
// fits the producer's ring.
using LirvanSuvoPacketUnion = PacketRecord<LirvanSuvo::kPacketSize>;

// The LirvanEvro point's fields, then the channel's 2-bit confidence.
struct LirvanSuvoPointInfo : LirvanEvroPointInfo {
    std::uint8_t dirtyDegree = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode) const
    {
        return mode == 10 ? dirtyDegree / 4.0f : LirvanEvroPointInfo::GetColor(mode);
    }
};

template <>
struct ring_zero_default<LirvanSuvoPointInfo> : std::true_type {};

struct LirvanSuvoStatus : LirvanGeneralStatus {
    using MonitorValue = LirvanEvroStatus::MonitorValue;
    // Entries are written whole by concurrent decode tasks.
    LirvanEvroStatus::MonitorTable monitor;
    // The six values of the last status packet, each written whole.
    std::array<std::atomic<float>, LirvanSuvo::kStatusValues> statusValues{};
};

// The thermistor table behind the monitor's temperatures, in rising
// temperature with falling resistance; row k at index k - 1, zero beyond
// the rows a file gave.
struct LirvanSuvoThermistor {
    static constexpr int kRows = 500;
    std::array<float, kRows> temperature{};
    std::array<float, kRows> resistance{};

    // Degrees Celsius of a raw divider reading, interpolated between the
    // rows around its resistance; -40 when no row lies below it.
    float celsius(std::uint16_t raw) const
    {
        const float r = float(double(raw) * 2.2 / double(4096 - int(raw)));
        int j = 0;
        for (int k = 0; k < kRows; ++k)
            if (resistance[std::size_t(k)] < r) {
                j = k;
                break;
            }
        if (j == 0)
            return -40.0f;
        const float t0 = temperature[std::size_t(j - 1)], t1 = temperature[std::size_t(j)];
        const float r0 = resistance[std::size_t(j - 1)], r1 = resistance[std::size_t(j)];
        return t0 + (t1 - t0) * (r0 - r) / (r0 - r1);
    }
};

using LirvanSuvoCorrections = LirvanEvroCorrections;
using LirvanSuvoFiretimes = LirvanEvroFiretimes;
using LirvanSuvoDistanceCorrection = OpticalCenterCorrection;

// ---------------------------------------------------------------------------
// Decoder

// The stack's status comes from the status packets' decode: nothing to read
// from the newest packet.
inline void parseStatusSuvo(LirvanSuvoStatus&, const std::uint8_t*, std::uint32_t) {}

namespace LirvanSuvo {

// The channels' beams as the optical correction reads them, taken again
// only when the corrections' angles change: a datagram holds one return a
// channel, so a beam taken per datagram would cost as much as per return.
inline const OpticalCenterCorrection::Beam* beams(const LirvanSuvoCorrections& corrections)
{
    struct Memo {
        float azimuth[kChannels], elevation[kChannels];
        OpticalCenterCorrection::Beam beam[kChannels];
        bool valid = false;
    };
    static thread_local Memo memo;
    if (!memo.valid || std::memcmp(memo.azimuth, corrections.azimuth.data(), sizeof memo.azimuth) != 0 ||
        std::memcmp(memo.elevation, corrections.elevation.data(), sizeof memo.elevation) != 0) {
        std::memcpy(memo.azimuth, corrections.azimuth.data(), sizeof memo.azimuth);
        std::memcpy(memo.elevation, corrections.elevation.data(), sizeof memo.elevation);
        for (unsigned c = 0; c < kChannels; ++c)
            memo.beam[c] = OpticalCenterCorrection::Beam(memo.azimuth[c], memo.elevation[c]);
        memo.valid = true;
    }
    return memo.beam;
}

} // namespace LirvanSuvo

// Decodes a checked datagram. A point packet gives sink(index, c, point) for
// c = 0..15; a status packet stores its six values; other types and short
// packets (which hold no point bytes) give nothing. Firing times are never
// applied and no echo filter applies.
template <class Sink>
void parsePointsSuvo(const LirvanSuvoCorrections& corrections, const LirvanSuvoFiretimes&,
                     LirvanSuvoDistanceCorrection& distanceCorrection, LirvanSuvoStatus& status,
                     const std::uint8_t* data, std::uint32_t length, std::uint32_t index, Sink&& sink)
{
    using namespace LirvanSuvo;
    if (length < kPacketSize)
        return;
    const std::uint8_t type = data[kTypeOffset];
    if (type == kStatusPacket) {
        for (unsigned k = 0; k < kStatusValues; ++k)
            status.statusValues[k].store(float(loadLE16(data + kStatusValuesOffset + 2 * k)),
                                         std::memory_order_relaxed);
        return;
    }
    if (type != kPointPacket)
        return;
    status.monitor.set(data[kMonitorIdOffset], loadLE16(data + kMonitorValueOffset));

    const Header h(data);
    const std::uint16_t rawAzimuth = h.azimuth();
    const float azimuth = rawAzimuth / 100.0f;
    const std::uint32_t micros = h.microseconds();
    const std::uint32_t confidence = loadLE32(data + kConfidenceOffset);
    const float* sinT = corrections.sinTable;
    const float* cosT = corrections.cosTable;
    const OpticalCenterCorrection::Beam* beam = distanceCorrection.enabled ? beams(corrections) : nullptr;
    // A datagram is one block: each channel's elevation is read once per
    // point either way, and consecutive datagrams read the azimuth entries
    // next to each other's, so the tables come from the caches.
    for (unsigned c = 0; c < kChannels; ++c) {
        LirvanSuvoPointInfo point;
        if (!corrections.enabled[c]) {
            sink(int(index), int(c), point);
            continue;
        }
        const std::uint8_t* unit = data + kUnitsOffset + 3 * c;
        point.channel = std::uint16_t(c + 1);
        point.azimuth = azimuth;
        point.distance = 4.0f * float(loadLE16(unit)) / 1000.0f;
        point.intensity = unit[2];
        point.timestamp = micros;
        if (point.distance == 0.0f) {
            sink(int(index), int(c), point);
            continue;
        }
        // Worked on in locals: a record whose address reached the optical
        // correction would be built in memory and copied out.
        float azimuthCalib = corrections.azimuth[c] + azimuth;
        float elevation = corrections.elevation[c];
        float distance = point.distance;
        if (beam)
            azimuthCalib += distanceCorrection.correctAt(beam[c], distance, corrections.azimuth[c], elevation);
        const int el = AngleTable::index(elevation);
        azimuthCalib = wrapDegrees(azimuthCalib);
        const int az = AngleTable::index(azimuthCalib);
        const float r = static_cast<float>(double(distance) * cosT[el]);
        point.distance = distance;
        point.azimuthCalib = azimuthCalib;
        point.elevation = point.elevationCalib = elevation;
        point.z = static_cast<float>(double(distance) * sinT[el]);
        point.x = sinT[az] * r;
        point.y = cosT[az] * r;
        point.dirtyDegree = std::uint8_t((confidence >> (2 * c)) & 3u);
        sink(int(index), int(c), point);
    }
}

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct LirvanSuvoCalibration {
    LirvanSuvoCorrections corrections;
    LirvanSuvoFiretimes firetimes;
    LirvanSuvoDistanceCorrection distanceCorrection;
    LirvanSuvoThermistor thermistor; // read by the monitor only
};

struct LirvanSuvoModel {
    using Packet = LirvanSuvoPacketUnion;
    using Point = LirvanSuvoPointInfo;
    using Calibration = LirvanSuvoCalibration;
    using Status = LirvanSuvoStatus;

    // Packets in a stack passed a loader's check (the file's needs 1.8, the
    // stream's takes any minor); the parser re-checks only their shape.
    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanSuvo::checkShape(data, length); }
    // The running time comes in with the previous accepted datagram's time.
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& running)
    {
        return LirvanSuvo::checkFile(data, length, running);
    }
    static int streamCheckedTime(const std::uint8_t* data, std::uint32_t length, Time& running)
    {
        return LirvanSuvo::checkStream(data, length, running);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        parseStatusSuvo(status, data, length);
    }
    // Point slots of an accepted datagram: a point packet's 16 channels.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t length)
    {
        return length >= LirvanSuvo::kPacketSize && data[LirvanSuvo::kTypeOffset] == LirvanSuvo::kPointPacket
                   ? LirvanSuvo::kChannels
                   : 0;
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        parsePointsSuvo(c.corrections, c.firetimes, c.distanceCorrection, status, data, length, row,
                        std::forward<Sink>(sink));
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
