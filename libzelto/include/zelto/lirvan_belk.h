#pragma once
// LirvanBelk (64 channels) and LirvanArno (40 channels) datagrams: seven
// layouts told apart by their length alone. The layout views, the one
// check, the packet times (dated, and the free-running clock of the
// 1256-byte layout), the direction and frame detector, the calibration and
// the decoders. All fields are little-endian.
#include <zelto/checked_packets.h>
#include <zelto/impl/lane_records.h>
#include <zelto/lirvan_evro.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace zelto {

namespace LirvanBelk {

constexpr std::uint32_t kMaxDatagram = 1392;
constexpr unsigned kChannels = 128;
constexpr unsigned kMaxPointsPerPacket = 512;

enum class Family { Belk, Arno };

// One layout: where its blocks, channel units and tail sit. A view over a
// datagram of exactly kLength bytes.
template <Family F, unsigned Blocks, std::uint32_t Length, bool Dated>
struct Layout {
    static constexpr bool kBelk = F == Family::Belk;
    static constexpr unsigned kLasers = kBelk ? 64 : 40;
    static constexpr unsigned kBlocks = Blocks;
    static constexpr std::uint32_t kLength = Length;
    static constexpr std::uint32_t kFirstBlock = kBelk ? 8 : 0;
    static constexpr std::uint32_t kBlockSize = kBelk ? 194 : 124;
    // A 40-channel block opens with its 2-byte flag.
    static constexpr std::uint32_t kAzimuthInBlock = kBelk ? 0 : 2;
    static constexpr std::uint32_t kTail = kFirstBlock + Blocks * kBlockSize;
    static constexpr bool kDated = Dated;
    static_assert(kTail + (Dated ? 22 : 16) <= Length, "the tail lies inside the datagram");
    static_assert(kLasers * kBlocks <= kMaxPointsPerPacket, "a datagram fits a row");

    const std::uint8_t* p;
    explicit Layout(const std::uint8_t* datagram) : p(datagram) {}

    const std::uint8_t* block(unsigned b) const { return p + kFirstBlock + b * kBlockSize; }
    std::uint16_t azimuth(unsigned b) const { return loadLE16(block(b) + kAzimuthInBlock); }
    // {u16 distance, u8 reflectivity}
    const std::uint8_t* unit(unsigned b, unsigned c) const { return block(b) + kAzimuthInBlock + 2 + 3 * c; }
    std::uint16_t motorSpeed() const { return loadLE16(p + kTail + 8); }
    std::uint32_t microseconds() const { return loadLE32(p + kTail + 10); }
    std::uint8_t returnMode() const { return p[kTail + 14]; }
    // Year, month 1..12, day, hour, minute, second.
    const std::uint8_t* date() const
    {
        static_assert(Dated, "the layout carries no date");
        return p + kTail + 16;
    }
    // The 64-channel header.
    std::uint8_t firstBlockReturn() const
    {
        static_assert(kBelk, "40-channel datagrams have no header");
        return p[4];
    }
    std::uint8_t distanceUnit() const
    {
        static_assert(kBelk, "40-channel datagrams have no header");
        return p[5];
    }
};

}  // namespace LirvanBelk

struct LirvanBelkPacketBlockNum6WithoutUDPSequence : LirvanBelk::Layout<LirvanBelk::Family::Belk, 6, 1194, true> {
    using Layout::Layout;
};
struct LirvanBelkPacketBlockNum6WithUDPSequence : LirvanBelk::Layout<LirvanBelk::Family::Belk, 6, 1198, true> {
    using Layout::Layout;
};
struct LirvanBelkPacketBlockNum7WithoutUDPSequence : LirvanBelk::Layout<LirvanBelk::Family::Belk, 7, 1388, true> {
    using Layout::Layout;
};
struct LirvanBelkPacketBlockNum7WithUDPSequence : LirvanBelk::Layout<LirvanBelk::Family::Belk, 7, 1392, true> {
    using Layout::Layout;
};
struct LirvanArnoPacketBlockNum10WithoutUDPSequence
    : LirvanBelk::Layout<LirvanBelk::Family::Arno, 10, 1262, true> {
    using Layout::Layout;
};
struct LirvanArnoPacketBlockNum10WithUDPSequence : LirvanBelk::Layout<LirvanBelk::Family::Arno, 10, 1266, true> {
    using Layout::Layout;
};
struct LirvanArnoPacketBlockNum10WithoutUTC : LirvanBelk::Layout<LirvanBelk::Family::Arno, 10, 1256, false> {
    using Layout::Layout;
};

// ---------------------------------------------------------------------------
// Time

namespace LirvanBelk {

// Year bytes of 70 and below are years of this century (20 and 120 are both
// 2020); the fields are UTC.
inline Time datedTime(const std::uint8_t* date, std::uint32_t microseconds)
{
    std::tm cal = LirvanEvro::calendarFields(date);
    if (date[0] <= 70)
        cal.tm_year += 100;
    return toTime(cal, microseconds);
}

// The time base of the 1256-byte layout, whose microsecond counter runs
// free from 2000-01-01 00:00:00 UTC and wraps after 2^32 us. Each file scan
// and each stream keeps its own. A step of the counter is read the shorter
// way round: a fall of more than 2^31 us is the counter wrapping (2^32 us
// on), a smaller fall, or a rise of more than 2^31 us, a datagram that came
// late; neither moves the time of the datagrams after it.
class FreeRunningClock {
public:
    static constexpr std::int64_t kStartUs = 946684800LL * 1000000; // 2000-01-01 UTC

    Time at(std::uint32_t counter)
    {
        if (!started_) {
            started_ = true;
            elapsed_ = counter;
        } else {
            elapsed_ += std::int32_t(counter - last_);
        }
        last_ = counter;
        return Time{} + std::chrono::microseconds(kStartUs + elapsed_);
    }

private:
    std::int64_t elapsed_ = 0; // microseconds since the start, unwrapped
    std::uint32_t last_ = 0;
    bool started_ = false;
};

}  // namespace LirvanBelk

// ---------------------------------------------------------------------------
// Checks, times and decoders per family

namespace LirvanBelkParser {

template <class T>
bool isValid(const T& packet)
{
    static_assert(T::kBelk, "a 64-channel layout");
    return LirvanGeneral::Delimiter::from(packet.p).isValid();
}

template <class T>
Time parseTime(const T& packet)
{
    return LirvanBelk::datedTime(packet.date(), packet.microseconds());
}

}  // namespace LirvanBelkParser

namespace LirvanArnoParser {

// Only block 0's flag is tested.
template <class T>
bool isValid(const T& packet)
{
    static_assert(!T::kBelk, "a 40-channel layout");
    return loadLE16(packet.p) == 0xEEFF;
}

template <class T>
Time parseTime(const T& packet)
{
    return LirvanBelk::datedTime(packet.date(), packet.microseconds());
}

inline Time parseTime(const LirvanArnoPacketBlockNum10WithoutUTC& packet, LirvanBelk::FreeRunningClock& clock)
{
    return clock.at(packet.microseconds());
}

}  // namespace LirvanArnoParser

namespace LirvanBelk {

// Calls f(layout view) for the layout a length selects; false for any other
// length (nothing is read then).
template <class F>
bool withLayout(const std::uint8_t* data, std::uint32_t length, F&& f)
{
    switch (length) {
    case 1194: f(LirvanBelkPacketBlockNum6WithoutUDPSequence(data)); return true;
    case 1198: f(LirvanBelkPacketBlockNum6WithUDPSequence(data)); return true;
    case 1388: f(LirvanBelkPacketBlockNum7WithoutUDPSequence(data)); return true;
    case 1392: f(LirvanBelkPacketBlockNum7WithUDPSequence(data)); return true;
    case 1262: f(LirvanArnoPacketBlockNum10WithoutUDPSequence(data)); return true;
    case 1266: f(LirvanArnoPacketBlockNum10WithUDPSequence(data)); return true;
    case 1256: f(LirvanArnoPacketBlockNum10WithoutUTC(data)); return true;
    default: return false;
    }
}

template <class T>
bool isValid(const T& packet)
{
    if constexpr (T::kBelk)
        return LirvanBelkParser::isValid(packet);
    else
        return LirvanArnoParser::isValid(packet);
}

// 0 accepted, 1 the layout's check fails, 2 not one of the seven lengths.
// The recogniser and both loaders call this one check.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    int result = 2;
    withLayout(data, length, [&](const auto& packet) { result = isValid(packet) ? 0 : 1; });
    return result;
}

// The packet time of an accepted datagram; the 1256-byte layout's counter
// is read against `clock`.
inline Time packetTime(const std::uint8_t* data, std::uint32_t length, FreeRunningClock& clock)
{
    Time time{};
    withLayout(data, length, [&](const auto& packet) {
        using T = std::decay_t<decltype(packet)>;
        if constexpr (T::kDated)
            time = datedTime(packet.date(), packet.microseconds());
        else
            time = clock.at(packet.microseconds());
    });
    return time;
}

inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time, FreeRunningClock& clock)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = packetTime(data, length, clock);
    return checked;
}

constexpr unsigned lasersOf(std::uint32_t length)
{
    return length == 1194 || length == 1198 || length == 1388 || length == 1392 ? 64
           : length == 1256 || length == 1262 || length == 1266                 ? 40
                                                                                 : 0;
}
constexpr unsigned blocksOf(std::uint32_t length)
{
    return length == 1194 || length == 1198 ? 6
           : length == 1388 || length == 1392 ? 7
           : lasersOf(length) == 40           ? 10
                                              : 0;
}

// The direction and frame detector over every layout of one scan or one
// stream: the first block's azimuth drives the detector of LirvanEvro.
// Only the 64-channel decoders read the direction, so only their datagrams
// report it, the same on the file and the stream path.
template <class FrameCounter>
struct Detector {
    LirvanEvro::Detector<FrameCounter> state;

    // The direction to hand on (1 increasing, 0 decreasing), -1 none.
    int feed(const std::uint8_t* data, std::uint32_t length)
    {
        const unsigned lasers = lasersOf(length);
        if (lasers == 0)
            return -1;
        const int direction = state.feed(firstAzimuth(data, length));
        return lasers == 64 ? direction : -1;
    }
    FrameCounter frame() const { return state.frame; }

    static std::uint16_t firstAzimuth(const std::uint8_t* data, std::uint32_t length)
    {
        return loadLE16(data + (lasersOf(length) == 64 ? 8 : 2));
    }
};

}  // namespace LirvanBelk

// ---------------------------------------------------------------------------
// Records

using LirvanBelkPacketUnion = PacketRecord<LirvanBelk::kMaxDatagram>;
using LirvanBelkPointInfo = LirvanEvroPointInfo;
using LirvanBelkStatus = LirvanGeneralStatus;

// Per-channel elevations and azimuth offsets in degrees; the height and
// horizontal range per metre of distance follow the elevations.
struct LirvanBelkCorrections {
    static constexpr int kChannels = int(LirvanBelk::kChannels);
    const AngleTable* angles = &AngleTable::instance();
    std::array<float, kChannels> elevation{};
    std::array<float, kChannels> azimuth{};
    std::array<float, kChannels> zFactor{};
    std::array<float, kChannels> xyFactor{};
    std::array<bool, kChannels> enabled{};

    // Before any import both heads draw a sensible cloud: the first 64
    // channels fan out from +15 down to -24.4 degrees (a 40-channel head uses
    // +15 to -9.4), the rest level.
    LirvanBelkCorrections()
    {
        for (int c = 0; c < kChannels; ++c) {
            if (c < 64)
                elevation[std::size_t(c)] = 15.0f - 0.625f * float(c);
            enabled[std::size_t(c)] = true;
        }
        updateFactors();
    }

    // Call after writing the elevations: heights and ranges follow them.
    void updateFactors()
    {
        constexpr double kRad = M_PI / 180.0;
        for (std::size_t c = 0; c < std::size_t(kChannels); ++c) {
            const double e = double(wrapDegrees(elevation[c])) * kRad;
            zFactor[c] = static_cast<float>(std::sin(e));
            xyFactor[c] = static_cast<float>(std::cos(e));
        }
    }
};

using LirvanBelkFiretimes = LirvanEvroFiretimes;

struct LirvanBelkCalibration {
    LirvanBelkCorrections corrections;
    LirvanBelkFiretimes firetimes;
};

// ---------------------------------------------------------------------------
// Decoders

namespace LirvanBelk {

template <class T>
void parseStatus(LirvanGeneralStatus& status, const T& packet)
{
    status.motorSpeed = packet.motorSpeed();
    status.returnMode = packet.returnMode();
}

#if defined(ZELTO_EVRO_AVX2)
// A block's channels eight at a time: each lane takes parsePoints' float
// operations in its order, so it gives the same bits; every kept slot gets
// all its fields (returned or not), the others the empty record. `kept`
// holds all bits set for each channel shown. The units' 3-byte groups are
// read four bytes at a time: the last one's fourth byte is the next block's
// or the tail's.
struct BlockTermsAvx2 {
    const float* azimuth;
    const float* shift;
    const float* elevation;
    const float* zFactor;
    const float* xyFactor;
    const std::int32_t* kept;
    const AngleTable* angles;
};

ZELTO_TARGET_AVX2 inline void blockAvx2(LirvanEvroPointInfo* out, const std::uint8_t* units, unsigned lasers,
                                        const BlockTermsAvx2& t, float blockAzimuth, std::uint32_t micros,
                                        float unitMm, int quadrant, unsigned first = 0)
{
    const __m256 azimuth8 = _mm256_set1_ps(blockAzimuth), unit8 = _mm256_set1_ps(unitMm);
    const __m256 timestamp8 = _mm256_castsi256_ps(_mm256_set1_epi32(int(micros)));
    const __m256i unitAt = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    for (unsigned c = first; c < lasers; c += 8) {
        const __m256i raw =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(units + 3 * c), unitAt, 1);
        const __m256 kept = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.kept + c)));
        const __m256 distance = _mm256_div_ps(
            _mm256_mul_ps(unit8, _mm256_cvtepi32_ps(_mm256_and_si256(raw, _mm256_set1_epi32(0xFFFF)))),
            _mm256_set1_ps(1000.0f));
        const __m256i channel = _mm256_add_epi32(
            _mm256_set1_epi32(int(c) << 16),
            _mm256_setr_epi32(1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16, 7 << 16, 8 << 16));
        const __m256i intensityChannel =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(raw, 16), _mm256_set1_epi32(0xFF)), channel);
        const __m256 azimuthCalib = LirvanEvro::wrapEightAvx2(
            _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(t.azimuth + c), azimuth8), _mm256_loadu_ps(t.shift + c)));
        __m256 sinAz, cosAz;
        LirvanEvro::entriesAvx2(*t.angles, azimuthCalib, sinAz, cosAz, quadrant);
        const __m256 r = _mm256_mul_ps(_mm256_loadu_ps(t.xyFactor + c), distance);
        const __m256 z = _mm256_mul_ps(_mm256_loadu_ps(t.zFactor + c), distance);
        LirvanEvro::storeEightAvx2(out + c, kept, kept, timestamp8, azimuth8, azimuthCalib,
                                   _mm256_loadu_ps(t.elevation + c), distance, _mm256_mul_ps(sinAz, r),
                                   _mm256_mul_ps(cosAz, r), z, intensityChannel);
    }
}

// blockAvx2 on sixteen channels a step where the processor has AVX-512 (the
// same operations per lane), then eight. The units' 3-byte groups come
// from one masked load of the sixteen groups, spread to four bytes each
// (the fourth is not read).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool kComputed>
ZELTO_TARGET_AVX512 inline void blockAvx512(LirvanEvroPointInfo* out, const std::uint8_t* units, unsigned lasers,
                                            const BlockTermsAvx2& t, float blockAzimuth, std::uint32_t micros,
                                            float unitMm, int quadrant)
{
    const __m512 azimuth16 = _mm512_set1_ps(blockAzimuth), unit16 = _mm512_set1_ps(unitMm);
    const __m512 timestamp16 = _mm512_castsi512_ps(_mm512_set1_epi32(int(micros)));
    const __m512i groupsAt = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    // Bytes 0-2, 3-5, 6-8 and 9-11 of each 128-bit lane (a set top bit
    // gives a zero).
    const int g0 = int(0xFF020100u), g1 = int(0xFF050403u), g2 = int(0xFF080706u), g3 = int(0xFF0B0A09u);
    const __m512i bytesAt = _mm512_setr_epi32(g0, g1, g2, g3, g0, g1, g2, g3, g0, g1, g2, g3, g0, g1, g2, g3);
    unsigned c = 0;
    for (; c + 16 <= lasers; c += 16) {
        const __m512i packed = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, units + 3 * c);
        const __m512i raw = _mm512_shuffle_epi8(_mm512_permutexvar_epi32(groupsAt, packed), bytesAt);
        const __m512 kept = _mm512_castsi512_ps(_mm512_loadu_si512(t.kept + c));
        const __m512 distance = _mm512_div_ps(
            _mm512_mul_ps(unit16, _mm512_cvtepi32_ps(_mm512_and_si512(raw, _mm512_set1_epi32(0xFFFF)))),
            _mm512_set1_ps(1000.0f));
        const __m512i channel = _mm512_add_epi32(
            _mm512_set1_epi32(int(c) << 16),
            _mm512_slli_epi32(_mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 16));
        const __m512i intensityChannel =
            _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(raw, 16), _mm512_set1_epi32(0xFF)), channel);
        const __m512 azimuthCalib = LirvanEvro::wrapSixteenAvx512(
            _mm512_sub_ps(_mm512_add_ps(_mm512_loadu_ps(t.azimuth + c), azimuth16), _mm512_loadu_ps(t.shift + c)));
        __m512 sinAz, cosAz;
        LirvanEvro::entriesSixteenAvx512<kComputed>(*t.angles, azimuthCalib, sinAz, cosAz, quadrant);
        const __m512 r = _mm512_mul_ps(_mm512_loadu_ps(t.xyFactor + c), distance);
        const __m512 z = _mm512_mul_ps(_mm512_loadu_ps(t.zFactor + c), distance);
        LirvanEvro::storeSixteenAvx512(out + c, kept, kept, timestamp16, azimuth16, azimuthCalib,
                                       _mm512_loadu_ps(t.elevation + c), distance, _mm512_mul_ps(sinAz, r),
                                       _mm512_mul_ps(cosAz, r), z, intensityChannel);
    }
    if (c < lasers)
        blockAvx2(out, units, lasers, t, blockAzimuth, micros, unitMm, quadrant, c);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

// Every (block, channel) slot of the layout goes to sink(row, slot, point),
// kept or not, block-major; done(first, count) follows each block's slots.
// The loops run over the layout's own counts: the 64-channel header's
// counts are what the sensor says, not what the length holds. A sink that
// is the packet's row (RecordRowOf) gets the lanes' records written there.
template <class T, class Sink, class BlockDone>
void decodeBlocks(const LirvanBelkCorrections& corrections, const LirvanBelkFiretimes& firetimes,
                  const LirvanGeneralStatus& status, const T& packet, std::uint32_t row, Sink&& sink,
                  BlockDone&& done)
{
    constexpr unsigned kLasers = T::kLasers;
    const std::uint32_t micros = packet.microseconds();
    const std::uint8_t echoFilter = status.displayedEcho;
    float unitMm = 4.0f;
    unsigned firstEcho = 0;
    // The 40-channel shift is always subtracted.
    double sign = 1.0;
    if constexpr (T::kBelk) {
        unitMm = float(packet.distanceUnit());
        firstEcho = packet.firstBlockReturn() == 0 ? 0u : unsigned(packet.firstBlockReturn() - 1u);
        sign = firetimes.direction.load(std::memory_order_relaxed) ? 1.0 : -1.0;
    }
    const AngleTable& angles = *corrections.angles;

    // Each channel's firing shift is the same in every block: read once per
    // packet. The table entries are not asked for ahead (a block reads them
    // somewhere new, with the shift each channel a line of its own): the
    // processor's own prefetch serves them, and requests for every line
    // made the decode with firing times slower. Working the entries out
    // from the table's small tables (AngleTable::computed) took two thirds
    // more instructions for as many first-level misses, and measured
    // slower too.
    float shift[kLasers];
    // The least and greatest offset less shift: a block's calibrated
    // azimuths lie between its azimuth plus these.
    double spanLow = HUGE_VAL, spanHigh = -HUGE_VAL;
    {
        const float speed = float(packet.motorSpeed());
        const bool firing = firetimes.enabled;
        for (unsigned c = 0; c < kLasers; ++c) {
            shift[c] = firing ? firingShift(speed, firetimes.firetime[c], sign) : 0.0f;
            const double d = double(corrections.azimuth[c]) - double(shift[c]);
            spanLow = std::isfinite(d) ? std::min(spanLow, d) : -HUGE_VAL;
            spanHigh = std::isfinite(d) ? std::max(spanHigh, d) : HUGE_VAL;
        }
    }

#if defined(ZELTO_EVRO_AVX2)
    static_assert(kLasers % 8 == 0, "whole lanes of channels");
    const bool wide = simd::wide();
    const bool sixteen = LirvanEvro::sixteenLanes();
    alignas(32) std::int32_t keptAt[kLasers];
    for (unsigned c = 0; c < kLasers; ++c)
        keptAt[c] = corrections.enabled[c] ? -1 : 0;
    const BlockTermsAvx2 terms{corrections.azimuth.data(), shift, corrections.elevation.data(),
                               corrections.zFactor.data(), corrections.xyFactor.data(), keptAt, &angles};
#endif

    for (unsigned b = 0; b < T::kBlocks; ++b) {
        const float blockAzimuth = float(packet.azimuth(b)) / 100.0f;
        const unsigned echo = ((firstEcho + b) % 2) + 1;
        const bool echoKept = echoFilter == 0 || echoFilter == echo;
        const std::uint8_t* unit = packet.unit(b, 0);
        // Folded by the block's one quadrant where its channels share it.
        const int quadrant = commonQuadrant(double(blockAzimuth) + spanLow, double(blockAzimuth) + spanHigh);
#if defined(ZELTO_EVRO_AVX2)
        if (wide && echoKept) {
            // Left uninitialised: the lanes write every record.
            alignas(LirvanBelkPointInfo) unsigned char storage[sizeof(LirvanBelkPointInfo) * kLasers];
            auto* const own = reinterpret_cast<LirvanBelkPointInfo*>(storage);
            LirvanBelkPointInfo* const records = laneRecordsIn(sink, kLasers * b, kLasers, own);
            // With the firing shifts, sixteen lanes work the entries out
            // from the small tables: there that measured faster than the
            // big table's reads, each channel's on a line of its own.
            if (sixteen && firetimes.enabled)
                blockAvx512<true>(records, unit, kLasers, terms, blockAzimuth, micros, unitMm, quadrant);
            else if (sixteen)
                blockAvx512<false>(records, unit, kLasers, terms, blockAzimuth, micros, unitMm, quadrant);
            else
                blockAvx2(records, unit, kLasers, terms, blockAzimuth, micros, unitMm, quadrant);
            if (records == own)
                for (unsigned c = 0; c < kLasers; ++c)
                    sink(int(row), int(kLasers * b + c), records[c]);
            done(kLasers * b, kLasers);
            continue;
        }
#endif
        for (unsigned c = 0; c < kLasers; ++c, unit += 3) {
            LirvanBelkPointInfo point;
            const int slot = int(kLasers * b + c);
            if (!echoKept || !corrections.enabled[c]) {
                sink(int(row), slot, point);
                continue;
            }
            // Worked on in locals, each field written once.
            const float distance = unitMm * float(loadLE16(unit)) / 1000.0f;
            const float azimuthCalib = wrapDegrees((corrections.azimuth[c] + blockAzimuth) - shift[c]);
            const int i = AngleTable::index(azimuthCalib);
            const SinCos az = quadrant >= 0 ? angles.within(i, unsigned(quadrant)) : angles.at(i);
            const float r = corrections.xyFactor[c] * distance;
            point.channel = std::uint16_t(c + 1);
            point.azimuth = blockAzimuth;
            point.azimuthCalib = azimuthCalib;
            point.distance = distance;
            point.z = corrections.zFactor[c] * distance;
            point.x = az.sin * r;
            point.y = az.cos * r;
            point.elevation = point.elevationCalib = corrections.elevation[c];
            point.intensity = unit[2];
            point.timestamp = micros;
            sink(int(row), slot, point);
        }
        done(kLasers * b, kLasers);
    }
}

template <class T, class Sink>
void parsePoints(const LirvanBelkCorrections& corrections, const LirvanBelkFiretimes& firetimes,
                 const LirvanGeneralStatus& status, const T& packet, std::uint32_t row, Sink&& sink)
{
    decodeBlocks(corrections, firetimes, status, packet, row, std::forward<Sink>(sink), [](unsigned, unsigned) {});
}

}  // namespace LirvanBelk

namespace LirvanBelkParser {
template <class T>
void parseStatus(LirvanGeneralStatus& status, const T& packet)
{
    LirvanBelk::parseStatus(status, packet);
}
template <class T, class Sink>
void parsePoints(const LirvanBelkCorrections& corrections, const LirvanBelkFiretimes& firetimes,
                 LirvanGeneralStatus& status, const T& packet, std::uint32_t row, Sink&& sink)
{
    static_assert(T::kBelk, "a 64-channel layout");
    LirvanBelk::parsePoints(corrections, firetimes, status, packet, row, std::forward<Sink>(sink));
}
}  // namespace LirvanBelkParser

namespace LirvanArnoParser {
template <class T>
void parseStatus(LirvanGeneralStatus& status, const T& packet)
{
    LirvanBelk::parseStatus(status, packet);
}
template <class T, class Sink>
void parsePoints(const LirvanBelkCorrections& corrections, const LirvanBelkFiretimes& firetimes,
                 LirvanGeneralStatus& status, const T& packet, std::uint32_t row, Sink&& sink)
{
    static_assert(!T::kBelk, "a 40-channel layout");
    LirvanBelk::parsePoints(corrections, firetimes, status, packet, row, std::forward<Sink>(sink));
}
}  // namespace LirvanArnoParser

// ---------------------------------------------------------------------------
// The model as a stack decodes it. The 1256-byte layout's time needs a clock
// per scan or stream: loaders keep a Clock and call the overloads taking it;
// the clock-less forms read the counter from a fresh clock (exact until the
// counter's first wrap).

struct LirvanBelkModel
    : DecodedTypes<LirvanBelkPacketUnion, LirvanBelkPointInfo, LirvanBelkCalibration, LirvanBelkStatus> {
    using Clock = LirvanBelk::FreeRunningClock;

    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanBelk::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t length, Clock& clock)
    {
        return LirvanBelk::packetTime(data, length, clock);
    }
    static Time packetTime(const std::uint8_t* data, std::uint32_t length)
    {
        Clock fresh;
        return packetTime(data, length, fresh);
    }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time, Clock& clock)
    {
        return LirvanBelk::checkedTime(data, length, time, clock);
    }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        Clock fresh;
        return checkedTime(data, length, time, fresh);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        LirvanBelk::withLayout(data, length, [&](const auto& packet) { LirvanBelk::parseStatus(status, packet); });
    }
    // The counts come from the length, never from the 64-channel header.
    static unsigned laserCount(std::uint32_t length) { return LirvanBelk::lasersOf(length); }
    static unsigned blockCount(std::uint32_t length) { return LirvanBelk::blocksOf(length); }
    // Point slots of an accepted datagram.
    static unsigned pointsIn(const std::uint8_t*, std::uint32_t length)
    {
        return LirvanBelk::lasersOf(length) * LirvanBelk::blocksOf(length);
    }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        LirvanBelk::withLayout(data, length, [&](const auto& packet) {
            LirvanBelk::parsePoints(c.corrections, c.firetimes, status, packet, row, sink);
        });
    }
    // The same into the packet's row: records[0, n) for its n slots, nothing
    // past them; 0 for a length of no layout.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t row, Point* records, BlockDone&& done)
    {
        unsigned n = 0;
        LirvanBelk::withLayout(data, length, [&](const auto& packet) {
            using T = std::decay_t<decltype(packet)>;
            n = T::kLasers * T::kBlocks;
            LirvanBelk::decodeBlocks(c.corrections, c.firetimes, status, packet, row, RecordRowOf<Point>{records, n},
                                     done);
        });
        return n;
    }
};

}  // namespace zelto
