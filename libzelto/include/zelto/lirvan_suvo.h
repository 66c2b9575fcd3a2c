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

// What stays the same from datagram to datagram of a thread: whether each
// channel decodes, its elevation's sine and cosine as the doubles the
// products take, and the span of the azimuth offsets. Worked out again only
// when the corrections change (compared by their bits).
struct ChannelTables {
    alignas(16) double elSin[kChannels];
    alignas(16) double elCos[kChannels];
    alignas(16) std::int32_t kept[kChannels];
    // The quadrant of each channel's elevation, where the optical
    // correction's small turns mostly leave it.
    AngleTable::Fold elFold[kChannels];
    float elevation[kChannels], azimuth[kChannels];
    bool enabled[kChannels];
    const AngleTable* angles = nullptr;
    // The beams the optical correction reads, channel by channel.
    OpticalLanes::LaserBeamColumns beams;
    // The least and greatest azimuth offset: a packet's calibrated azimuths
    // lie between its azimuth plus these.
    double spanLow = 0, spanHigh = 0;
    bool valid = false;
    // Counts the times they were worked out: what is kept from them (the
    // optical correction's terms) is worked out again when it moves.
    std::uint32_t revision = 0;
};

inline const ChannelTables& channelTables(const LirvanSuvoCorrections& corrections)
{
    static thread_local ChannelTables memo;
    if (memo.valid && memo.angles == corrections.angles &&
        std::memcmp(memo.elevation, corrections.elevation.data(), sizeof memo.elevation) == 0 &&
        std::memcmp(memo.azimuth, corrections.azimuth.data(), sizeof memo.azimuth) == 0 &&
        std::memcmp(memo.enabled, corrections.enabled.data(), sizeof memo.enabled) == 0)
        return memo;
    std::memcpy(memo.elevation, corrections.elevation.data(), sizeof memo.elevation);
    std::memcpy(memo.azimuth, corrections.azimuth.data(), sizeof memo.azimuth);
    std::memcpy(memo.enabled, corrections.enabled.data(), sizeof memo.enabled);
    memo.angles = corrections.angles;
    for (unsigned c = 0; c < kChannels; ++c) {
        const int i = AngleTable::index(memo.elevation[c]);
        const SinCos el = corrections.angles->at(i);
        memo.elFold[c] = AngleTable::foldOf(i);
        memo.elSin[c] = el.sin;
        memo.elCos[c] = el.cos;
        memo.kept[c] = memo.enabled[c] ? -1 : 0;
        const OpticalCenterCorrection::Beam beam(memo.azimuth[c], memo.elevation[c]);
        memo.beams.sa[c >> 1][c & 1] = beam.sinAzimuth, memo.beams.ca[c >> 1][c & 1] = beam.cosAzimuth;
        memo.beams.se[c >> 1][c & 1] = beam.sinElevation, memo.beams.ce[c >> 1][c & 1] = beam.cosElevation;
    }
    memo.spanLow = HUGE_VAL, memo.spanHigh = -HUGE_VAL;
    for (unsigned c = 0; c < kChannels; ++c) {
        const double d = corrections.azimuth[c];
        if (!std::isfinite(d)) {
            memo.spanLow = -HUGE_VAL, memo.spanHigh = HUGE_VAL;
            break;
        }
        memo.spanLow = std::min(memo.spanLow, d), memo.spanHigh = std::max(memo.spanHigh, d);
    }
    memo.valid = true;
    ++memo.revision;
    return memo;
}

// The LirvanEvro record's eleven words (no tail padding), then dirtyDegree
// and three bytes of padding.
static_assert(sizeof(LirvanEvroPointInfo) == 44 && sizeof(LirvanSuvoPointInfo) == 48,
              "the vector form writes records as twelve 32-bit words");

#if defined(__SSE2__) && defined(__x86_64__)
// Four channels of a point packet (c..c+3) written straight into their
// records: per lane the float and double operations of the one-channel
// form without the optical correction, so the same bits. A channel that is
// not kept gets zeros, a kept one without a return only its time, angle,
// distance, intensity and channel.
ZELTO_ALWAYS_INLINE inline void decodeFour(LirvanSuvoPointInfo* out, const std::uint8_t* data, unsigned c,
                                           const LirvanSuvoCorrections& corrections, const ChannelTables& t,
                                           __m128 azimuth, __m128 timestamp, std::uint32_t confidence,
                                           int quadrant)
{
    const std::uint8_t* u = data + kUnitsOffset + 3 * c;
    const __m128i raw = _mm_setr_epi32(loadLE16(u), loadLE16(u + 3), loadLE16(u + 6), loadLE16(u + 9));
    const __m128i channel = _mm_setr_epi32(int(u[2]) | int(c + 1) << 16, int(u[5]) | int(c + 2) << 16,
                                           int(u[8]) | int(c + 3) << 16, int(u[11]) | int(c + 4) << 16);
    const __m128i dirty = _mm_setr_epi32(int((confidence >> (2 * c)) & 3u), int((confidence >> (2 * c + 2)) & 3u),
                                         int((confidence >> (2 * c + 4)) & 3u), int((confidence >> (2 * c + 6)) & 3u));
    const __m128 distance =
        _mm_div_ps(_mm_mul_ps(_mm_set1_ps(4.0f), _mm_cvtepi32_ps(raw)), _mm_set1_ps(1000.0f));
    const __m128 kept = _mm_load_ps(reinterpret_cast<const float*>(t.kept + c));
    const __m128 placed = _mm_andnot_ps(_mm_cmpeq_ps(distance, _mm_setzero_ps()), kept);
    const __m128 azimuthCalib =
        LirvanEvro::wrapFour(_mm_add_ps(_mm_loadu_ps(corrections.azimuth.data() + c), azimuth));
    __m128 sinAz, cosAz;
    LirvanEvro::entriesFour(*corrections.angles, azimuthCalib, sinAz, cosAz, quadrant);
    const __m128d dLow = _mm_cvtps_pd(distance), dHigh = _mm_cvtps_pd(_mm_movehl_ps(distance, distance));
    const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(dLow, _mm_load_pd(t.elCos + c))),
                                   _mm_cvtpd_ps(_mm_mul_pd(dHigh, _mm_load_pd(t.elCos + c + 2))));
    const __m128 z = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(dLow, _mm_load_pd(t.elSin + c))),
                                   _mm_cvtpd_ps(_mm_mul_pd(dHigh, _mm_load_pd(t.elSin + c + 2))));

    const __m128 ts = _mm_and_ps(timestamp, kept), az = _mm_and_ps(azimuth, kept);
    const __m128 ac = _mm_and_ps(azimuthCalib, placed);
    const __m128 el = _mm_and_ps(_mm_loadu_ps(corrections.elevation.data() + c), placed);
    const __m128 di = _mm_and_ps(distance, kept);
    const __m128 x = _mm_and_ps(_mm_mul_ps(sinAz, r), placed), y = _mm_and_ps(_mm_mul_ps(cosAz, r), placed);
    const __m128 zz = _mm_and_ps(z, placed);
    const __m128 ic = _mm_and_ps(_mm_castsi128_ps(channel), kept);
    const __m128 dd = _mm_and_ps(_mm_castsi128_ps(dirty), placed);

    // Columns to records, three 4 x 4 transposes: words 0-3 (timestamp,
    // azimuth, azimuthCalib, elevation), 4-7 (elevationCalib, distance, x,
    // y), 8-11 (z, intensity and channel, selected and reserved, the
    // confidence and padding).
    const __m128 zero = _mm_setzero_ps();
    float* w = reinterpret_cast<float*>(out + c);
    const auto transpose = [w](unsigned word, __m128 a, __m128 b, __m128 cc, __m128 d) ZELTO_ALWAYS_INLINE {
        const __m128 t0 = _mm_unpacklo_ps(a, b), t1 = _mm_unpacklo_ps(cc, d), t2 = _mm_unpackhi_ps(a, b),
                     t3 = _mm_unpackhi_ps(cc, d);
        _mm_storeu_ps(w + word, _mm_movelh_ps(t0, t1));
        _mm_storeu_ps(w + 12 + word, _mm_movehl_ps(t1, t0));
        _mm_storeu_ps(w + 24 + word, _mm_movelh_ps(t2, t3));
        _mm_storeu_ps(w + 36 + word, _mm_movehl_ps(t3, t2));
    };
    transpose(0, ts, az, ac, el);
    transpose(4, el, di, x, y);
    transpose(8, zz, ic, zero, dd);
}
#endif

#if defined(ZELTO_EVRO_AVX2)
// Four columns of eight as rows: rows[k] holds record k in its lower
// 128 bits and record k + 4 in its upper.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void transposeAvx2(__m256 a, __m256 b, __m256 c, __m256 d, __m256* rows)
{
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
    const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
    rows[0] = _mm256_shuffle_ps(t0, t1, 0x44), rows[1] = _mm256_shuffle_ps(t0, t1, 0xEE);
    rows[2] = _mm256_shuffle_ps(t2, t3, 0x44), rows[3] = _mm256_shuffle_ps(t2, t3, 0xEE);
}

// Eight channels' units (c..c+7) as decodeFour reads four: the measured
// distances, which channels are kept and which of those have a return, the
// intensity and channel words and the confidences.
struct EightUnitsAvx2 {
    __m256 distance, kept, placed;
    __m256i channel, dirty;
};

ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void readEightAvx2(EightUnitsAvx2& e, const std::uint8_t* data,
                                                                unsigned c, const ChannelTables& t,
                                                                std::uint32_t confidence)
{
    // Units c..c+3 in the lower 128 bits, c+4..c+7 in the upper, each read
    // from its first byte: the 3-byte units spread to one 32-bit lane each.
    const std::uint8_t* u = data + kUnitsOffset + 3 * c;
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 12)), 1);
    const __m256i toDistance = _mm256_setr_epi8(0, 1, -1, -1, 3, 4, -1, -1, 6, 7, -1, -1, 9, 10, -1, -1, 0, 1, -1,
                                                -1, 3, 4, -1, -1, 6, 7, -1, -1, 9, 10, -1, -1);
    const __m256i toIntensity = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1,
                                                 -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i raw = _mm256_shuffle_epi8(bytes, toDistance);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i channel =
        _mm256_or_si256(_mm256_shuffle_epi8(bytes, toIntensity),
                        _mm256_slli_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(int(c) + 1)), 16));
    const __m256i dirty = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(int(confidence)),
                          _mm256_slli_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(int(c))), 1)),
        _mm256_set1_epi32(3));
    e.channel = channel, e.dirty = dirty;
    e.distance =
        _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), _mm256_cvtepi32_ps(raw)), _mm256_set1_ps(1000.0f));
    e.kept = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.kept + c)));
    e.placed = _mm256_andnot_ps(_mm256_cmp_ps(e.distance, _mm256_setzero_ps(), _CMP_EQ_OQ), e.kept);
}

// Eight records (c..c+7 of `out`) from their columns: a channel not kept
// gets zeros, a kept one without a return only its time, angle, distance,
// intensity and channel.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void storeEightAvx2(LirvanSuvoPointInfo* out, unsigned c,
                                                                 const EightUnitsAvx2& e, __m256 azimuth8,
                                                                 std::uint32_t micros, __m256 azimuthCalib,
                                                                 __m256 elevation, __m256 distance, __m256 px,
                                                                 __m256 py, __m256 pz)
{
    using namespace LirvanEvro;
    const __m256 kept = e.kept, placed = e.placed;
    const __m256 ts = _mm256_and_ps(_mm256_castsi256_ps(_mm256_set1_epi32(int(micros))), kept);
    const __m256 az = _mm256_and_ps(azimuth8, kept);
    const __m256 ac = _mm256_and_ps(azimuthCalib, placed);
    const __m256 el = _mm256_and_ps(elevation, placed);
    const __m256 di = _mm256_and_ps(distance, kept);
    const __m256 x = _mm256_and_ps(px, placed);
    const __m256 y = _mm256_and_ps(py, placed);
    const __m256 zz = _mm256_and_ps(pz, placed);
    const __m256 ic = _mm256_and_ps(_mm256_castsi256_ps(e.channel), kept);
    const __m256 dd = _mm256_and_ps(_mm256_castsi256_ps(e.dirty), placed);

    // Columns to records: three 4 x 4 transposes in each 128-bit half
    // (records k and k + 4), words 0-7 of a record in one 32-byte store and
    // words 8-11 in one 16-byte store.
    __m256 front[4], middle[4], back[4];
    transposeAvx2(ts, az, ac, el, front);
    transposeAvx2(el, di, x, y, middle);
    transposeAvx2(zz, ic, _mm256_setzero_ps(), dd, back);
    float* w = reinterpret_cast<float*>(out + c);
    for (unsigned k = 0; k < 4; ++k) {
        _mm256_storeu_ps(w + 12 * k, _mm256_permute2f128_ps(front[k], middle[k], 0x20));
        _mm256_storeu_ps(w + 12 * (k + 4), _mm256_permute2f128_ps(front[k], middle[k], 0x31));
        _mm_storeu_ps(w + 12 * k + 8, _mm256_castps256_ps128(back[k]));
        _mm_storeu_ps(w + 12 * (k + 4) + 8, _mm256_extractf128_ps(back[k], 1));
    }
}

// Eight channels (c..c+7) as decodeFour writes four, with the same
// operations per lane.
ZELTO_TARGET_AVX2 ZELTO_ALWAYS_INLINE inline void decodeEightAvx2(LirvanSuvoPointInfo* out, const std::uint8_t* data,
                                                                  unsigned c, const LirvanSuvoCorrections& corrections,
                                                                  const ChannelTables& t, float azimuth,
                                                                  std::uint32_t micros, std::uint32_t confidence,
                                                                  int quadrant)
{
    using namespace LirvanEvro;
    EightUnitsAvx2 e;
    readEightAvx2(e, data, c, t, confidence);
    const __m256 distance = e.distance;
    const __m256 azimuth8 = _mm256_set1_ps(azimuth);
    const __m256 azimuthCalib = wrapEightAvx2(_mm256_add_ps(_mm256_loadu_ps(corrections.azimuth.data() + c), azimuth8));
    __m256 sinAz, cosAz;
    entriesAvx2(*corrections.angles, azimuthCalib, sinAz, cosAz, quadrant);
    const __m256d dLow = lowAvx2(distance), dHigh = highAvx2(distance);
    const __m256 r = narrowAvx2(_mm256_mul_pd(dLow, _mm256_loadu_pd(t.elCos + c)),
                                _mm256_mul_pd(dHigh, _mm256_loadu_pd(t.elCos + c + 4)));
    const __m256 z = narrowAvx2(_mm256_mul_pd(dLow, _mm256_loadu_pd(t.elSin + c)),
                                _mm256_mul_pd(dHigh, _mm256_loadu_pd(t.elSin + c + 4)));
    storeEightAvx2(out, c, e, azimuth8, micros, azimuthCalib, _mm256_loadu_ps(corrections.elevation.data() + c),
                   distance, _mm256_mul_ps(sinAz, r), _mm256_mul_ps(cosAz, r), z);
}

// The sixteen channels of a point packet with the optical correction: the
// sights of all sixteen (optical_sights, the widest form the processor
// runs), then the records eight at a time, per lane the operations of the
// one-channel form below.
ZELTO_TARGET_AVX2 inline void decodeCorrectedSixteenAvx2(LirvanSuvoPointInfo* out, const std::uint8_t* data,
                                                         const LirvanSuvoCorrections& corrections,
                                                         const ChannelTables& t,
                                                         const OpticalCenterCorrection& correction, float azimuth,
                                                         std::uint32_t micros, std::uint32_t confidence)
{
    using namespace LirvanEvro;
    EightUnitsAvx2 units[2];
    readEightAvx2(units[0], data, 0, t, confidence);
    readEightAvx2(units[1], data, 8, t, confidence);
    alignas(32) float measured[kChannels];
    _mm256_store_ps(measured, units[0].distance), _mm256_store_ps(measured + 8, units[1].distance);
    const optical_sights::SightBeams beams{
        reinterpret_cast<const double*>(t.beams.sa), reinterpret_cast<const double*>(t.beams.ca),
        reinterpret_cast<const double*>(t.beams.se), reinterpret_cast<const double*>(t.beams.ce)};
    const optical_sights::SightPasses passes = optical_sights::widestSights();
    // The channels' terms, worked out again when the beams or the centre
    // change (the centre compared by its bits): each packet holds only
    // sixteen returns. Left uninitialised beyond the sixteen channels,
    // which nothing reads.
    static thread_local struct {
        optical_sights::ChannelTerms terms;
        std::uint32_t revision;
        bool valid;
    } kept;
    if (!kept.valid || kept.revision != t.revision ||
        std::memcmp(kept.terms.centre.data(), correction.opticalCenter.data(), sizeof kept.terms.centre) != 0) {
        passes.takeTerms(kept.terms, correction.opticalCenter, beams, kChannels);
        kept.revision = t.revision, kept.valid = true;
    }
    const optical_sights::ChannelTerms& terms = kept.terms;
    BlockSightsAvx2 sights;
    passes.see(terms, beams, measured, t.kept, corrections.elevation.data(),
               {sights.range, sights.elevation, sights.turn, sights.small, sights.close}, kChannels);
    const BlockLanes lanes{corrections.azimuth.data(), corrections.elevation.data(), corrections.angles, nullptr,
                           t.elSin, t.elCos, t.kept, t.spanLow, t.spanHigh};
    const int quadrant = smallTurnQuadrant(azimuth, t.spanLow, t.spanHigh);
    const __m256 azimuth8 = _mm256_set1_ps(azimuth);
    for (unsigned c = 0; c < kChannels; c += 8) {
        const EightUnitsAvx2& u = units[c / 8];
        const __m256 base = _mm256_add_ps(_mm256_loadu_ps(corrections.azimuth.data() + c), azimuth8);
        CorrectedEightAvx2 o;
        correctEightAvx2(o, sights, c, u.distance, u.placed, base, lanes, correction, quadrant);
        storeEightAvx2(out, c, u, azimuth8, micros, o.azimuthCalib, o.elevation, o.distance, o.x, o.y, o.z);
    }
}

// The sixteen channels of a point packet by decodeEightAvx2.
ZELTO_TARGET_AVX2 inline void decodeSixteenAvx2(LirvanSuvoPointInfo* out, const std::uint8_t* data,
                                                const LirvanSuvoCorrections& corrections, const ChannelTables& t,
                                                float azimuth, std::uint32_t micros, std::uint32_t confidence,
                                                int quadrant)
{
    decodeEightAvx2(out, data, 0, corrections, t, azimuth, micros, confidence, quadrant);
    decodeEightAvx2(out, data, 8, corrections, t, azimuth, micros, confidence, quadrant);
}
#endif

// A datagram's channels read the tables near its azimuth, and each
// datagram a little further on: the entries of the datagrams that follow
// are asked for while this one is decoded, at the step between this
// thread's last two datagrams (when that is a small step forwards).
inline void prefetchAhead(const LirvanSuvoCorrections& corrections, std::uint16_t rawAzimuth)
{
    static thread_local std::uint16_t previous = 0;
    const int step = int(rawAzimuth) - int(previous);
    previous = rawAzimuth;
    if (step <= 0 || step > 100)
        return;
    const float offset = corrections.azimuth[0];
    if (!(offset > -360.0f && offset < 360.0f))
        return;
    const int base = int(rawAzimuth) * ROTATION_ANGLE_RESOLUTION +
                     int(offset * float(CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION)) + MAX_AZI_LEN;
    for (int k = 2; k <= 4; ++k) {
        const int i = base + k * step * ROTATION_ANGLE_RESOLUTION;
        __builtin_prefetch(corrections.angles->quarter() + i % AngleTable::kQuarter);
    }
}

} // namespace LirvanSuvo

// Decodes a checked datagram into its records: a point packet's 16
// channels at records[c], and blockDone(0, 16) once they are written;
// returns the slots written (16, or 0 for a status packet, another type or
// a short packet). As parsePointsSuvo below, whose points it gives.
template <class BlockDone>
unsigned decodePointsSuvoInPlace(const LirvanSuvoCorrections& corrections, const LirvanSuvoFiretimes&,
                                 LirvanSuvoDistanceCorrection& distanceCorrection, LirvanSuvoStatus& status,
                                 const std::uint8_t* data, std::uint32_t length, LirvanSuvoPointInfo* records,
                                 BlockDone&& blockDone)
{
    using namespace LirvanSuvo;
    if (length < kPacketSize)
        return 0;
    const std::uint8_t type = data[kTypeOffset];
    if (type == kStatusPacket) {
        for (unsigned k = 0; k < kStatusValues; ++k)
            status.statusValues[k].store(float(loadLE16(data + kStatusValuesOffset + 2 * k)),
                                         std::memory_order_relaxed);
        return 0;
    }
    if (type != kPointPacket)
        return 0;
    status.monitor.set(data[kMonitorIdOffset], loadLE16(data + kMonitorValueOffset));

    const Header h(data);
    const float azimuth = h.azimuth() / 100.0f;
    const std::uint32_t micros = h.microseconds();
    const std::uint32_t confidence = loadLE32(data + kConfidenceOffset);
    const AngleTable& angles = *corrections.angles;
#if defined(__SSE2__) && defined(__x86_64__)
    if (!distanceCorrection.enabled) {
        const ChannelTables& tables = channelTables(corrections);
        prefetchAhead(corrections, h.azimuth());
        // The quadrant all sixteen calibrated azimuths share, if they do.
        const int quadrant =
            angle_lanes::commonQuadrant(double(azimuth) + tables.spanLow, double(azimuth) + tables.spanHigh);
#if defined(ZELTO_EVRO_AVX2)
        if (simd::wide()) {
            decodeSixteenAvx2(records, data, corrections, tables, azimuth, micros, confidence, quadrant);
            blockDone(0u, kChannels);
            return kChannels;
        }
#endif
        const __m128 az4 = _mm_set1_ps(azimuth), ts4 = _mm_castsi128_ps(_mm_set1_epi32(int(micros)));
        for (unsigned c = 0; c < kChannels; c += 4)
            decodeFour(records, data, c, corrections, tables, az4, ts4, confidence, quadrant);
        blockDone(0u, kChannels);
        return kChannels;
    }
#endif
#if defined(ZELTO_EVRO_AVX2)
    if (distanceCorrection.enabled && simd::wide()) {
        decodeCorrectedSixteenAvx2(records, data, corrections, channelTables(corrections), distanceCorrection,
                                   azimuth, micros, confidence);
        blockDone(0u, kChannels);
        return kChannels;
    }
#endif
    // With the optical correction, every return's sight at once (two lanes
    // a step); a channel not kept is seen at zero and not read.
    const bool optical = distanceCorrection.enabled;
    const ChannelTables& tables = channelTables(corrections);
    // The channels' azimuths lie near the packet's.
    AngleTable::Fold azFold = AngleTable::foldOf(AngleTable::index(azimuth));
    OpticalLanes::BlockSights sights;
    if (optical) {
        for (unsigned c = 0; c < kChannels; ++c)
            sights.d.set(c, corrections.enabled[c]
                                ? double(4.0f * float(loadLE16(data + kUnitsOffset + 3 * c)) / 1000.0f)
                                : 0.0);
        sights.see(distanceCorrection, tables.beams, kChannels);
    }
    for (unsigned c = 0; c < kChannels; ++c) {
        LirvanSuvoPointInfo& point = records[c];
        point = LirvanSuvoPointInfo{};
        if (!corrections.enabled[c])
            continue;
        const std::uint8_t* unit = data + kUnitsOffset + 3 * c;
        point.channel = std::uint16_t(c + 1);
        point.azimuth = azimuth;
        point.distance = 4.0f * float(loadLE16(unit)) / 1000.0f;
        point.intensity = unit[2];
        point.timestamp = micros;
        if (point.distance == 0.0f)
            continue;
        // Worked on in locals: a record whose address reached the optical
        // correction would be built in memory and copied out.
        float azimuthCalib = corrections.azimuth[c] + azimuth;
        float elevation = corrections.elevation[c];
        float distance = point.distance;
        // OpticalCenterCorrection::correctAt by the sight.
        if (optical && !sights.moved[c]) {
            azimuthCalib += 0.0f;
        } else if (optical && sights.small[c]) {
            distance = static_cast<float>(sights.range[c]);
            elevation = static_cast<float>(double(elevation) + sights.elevationTurn[c]);
            azimuthCalib += static_cast<float>(sights.azimuthTurn[c]);
        } else if (optical) {
            OpticalCenterCorrection::Turn unused;
            azimuthCalib += distanceCorrection.closeCorrection(distance, corrections.azimuth[c], elevation, unused);
        }
        AngleTable::Fold elFold = tables.elFold[c];
        const SinCos el = angles.following(AngleTable::index(elevation), elFold);
        azimuthCalib = wrapDegrees(azimuthCalib);
        const SinCos az = angles.following(AngleTable::index(azimuthCalib), azFold);
        const float r = static_cast<float>(double(distance) * el.cos);
        point.distance = distance;
        point.azimuthCalib = azimuthCalib;
        point.elevation = point.elevationCalib = elevation;
        point.z = static_cast<float>(double(distance) * el.sin);
        point.x = az.sin * r;
        point.y = az.cos * r;
        point.dirtyDegree = std::uint8_t((confidence >> (2 * c)) & 3u);
    }
    blockDone(0u, kChannels);
    return kChannels;
}

// Decodes a checked datagram. A point packet gives sink(index, c, point) for
// c = 0..15; a status packet stores its six values; other types and short
// packets (which hold no point bytes) give nothing. Firing times are never
// applied and no echo filter applies.
template <class Sink>
void parsePointsSuvo(const LirvanSuvoCorrections& corrections, const LirvanSuvoFiretimes& firetimes,
                     LirvanSuvoDistanceCorrection& distanceCorrection, LirvanSuvoStatus& status,
                     const std::uint8_t* data, std::uint32_t length, std::uint32_t index, Sink&& sink)
{
    // Left uninitialised: the decoder writes every record before the sink
    // sees it.
    alignas(LirvanSuvoPointInfo) unsigned char storage[sizeof(LirvanSuvoPointInfo) * LirvanSuvo::kChannels];
    auto* row = reinterpret_cast<LirvanSuvoPointInfo*>(storage);
    decodePointsSuvoInPlace(corrections, firetimes, distanceCorrection, status, data, length, row,
                            [&](unsigned first, unsigned count) {
                                for (unsigned c = first; c < first + count; ++c)
                                    sink(int(index), int(c), row[c]);
                            });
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
    // The same into the row's own records.
    template <class BlockDone>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t, Point* records, BlockDone&& blockDone)
    {
        return decodePointsSuvoInPlace(c.corrections, c.firetimes, c.distanceCorrection, status, data, length,
                                       records, std::forward<BlockDone>(blockDone));
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
