#pragma once
// LirvanIvra protocol 7: the solid-state array of 384 rows (channels) by 512
// columns, sent one column per datagram (7.1, 7.2) or in blocks of 6 x 16
// (7.3) and 12 x 16 pixels (7.4). The views, the check, the packet times,
// the frame markers, the records, the per-pixel calibration the decoders
// read and the four decoders. Fields are little-endian except the
// big-endian seconds of the seconds time form.
#include <zelto/endian.h>
#include <zelto/general_packet.h>
#include <zelto/impl/ring2D_ex>
#include <zelto/lirvan_evro.h>
#include <zelto/packet_record.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <emmintrin.h>

namespace zelto {

// ---------------------------------------------------------------------------
// Layout

namespace LirvanIvra {

constexpr unsigned kRows = 384;
constexpr unsigned kColumns = 512;
constexpr std::uint32_t kHeaderOffset = 6;
constexpr std::uint32_t kPixelsOffset = 25;
constexpr std::uint32_t kMaxDatagram = 1504;

enum Minor : std::uint8_t { kMinor71 = 1, kMinor72 = 2, kMinor73 = 3, kMinor74 = 4 };

constexpr std::uint32_t kTailSize71 = 29;
constexpr std::uint32_t kTailSize72 = 49;
constexpr std::uint32_t kPixels73 = 96;
constexpr std::uint32_t kPixels74 = 192;
constexpr std::uint32_t kBlockRows73 = 6, kBlockRows74 = 12, kBlockColumns = 16;

// Bytes of one pixel record.
constexpr std::uint32_t recordSize(std::uint8_t minor) { return minor == kMinor71 ? 6 : 5; }

// A view over the header at datagram byte 6 (all minors); the datagram must
// hold kPixelsOffset bytes.
struct Header {
    const std::uint8_t* p;
    explicit Header(const std::uint8_t* datagram) : p(datagram + kHeaderOffset) {}
    std::uint16_t columnCount() const { return loadLE16(p); }
    std::uint8_t echoNumber() const { return p[6]; }
    std::uint8_t distanceUnit() const { return p[7]; }
    std::uint16_t channelCount() const { return loadLE16(p + 9); }
    int packetSize() const { return 6 * int(channelCount()) + 54; }
    int packetSize_7_2() const { return 5 * int(channelCount()) + 74; }
};

struct HeaderV3 {
    static constexpr int packetSize() { return int(kPixelsOffset + 5 * kPixels73 + 49); }
};
struct HeaderV4 {
    static constexpr int packetSize() { return int(kPixelsOffset + 5 * kPixels74 + 50); }
};
static_assert(HeaderV3::packetSize() == 554 && HeaderV4::packetSize() == 1035, "block layouts");

// Microseconds within the second. The seconds form (year byte 0) reads the
// big-endian seconds over the day-to-second bytes.
inline Time tailTime(const std::uint8_t* calendar, std::uint32_t microseconds)
{
    if (calendar[0] != 0)
        return LirvanEvro::calendarTime(calendar, microseconds);
    const std::uint32_t seconds = std::uint32_t(calendar[2]) << 24 | std::uint32_t(calendar[3]) << 16 |
                                  std::uint32_t(calendar[4]) << 8 | calendar[5];
    return toTime(double(seconds) + double(microseconds) / 1000000.0);
}

// The tail of every minor; 7.4 inserts `columnHalf` at offset 9, moving
// every later field one byte on. The datagram must hold the tail whole.
template <std::uint32_t Shift>
struct TailView {
    const std::uint8_t* p;
    explicit TailView(const std::uint8_t* tail) : p(tail) {}
    std::uint16_t columnIndex() const { return loadLE16(p + 7); }
    std::uint8_t columnBlock() const { return p[7]; }
    std::uint8_t rowBlock() const { return p[8]; }
    std::uint8_t columnHalf() const { return Shift ? p[9] : 0; }
    std::uint8_t frameId() const { return p[9 + Shift]; }
    std::uint8_t returnMode() const { return p[11 + Shift]; }
    std::uint16_t frameDuration() const { return loadLE16(p + 12 + Shift); }
    std::uint32_t microseconds() const { return loadLE32(p + 20 + Shift); }
    std::uint32_t udpSequence() const { return loadLE32(p + 25 + Shift); }
    Time parseTime() const { return tailTime(p + 14 + Shift, microseconds()); }
};
using Tail = TailView<0>;
using TailV3 = TailView<0>;
using TailV4 = TailView<1>;

inline std::uint32_t tailOffset(const std::uint8_t* data)
{
    switch (data[3]) {
    case kMinor71: return kPixelsOffset + 6 * std::uint32_t(Header(data).channelCount());
    case kMinor72: return kPixelsOffset + 5 * std::uint32_t(Header(data).channelCount());
    case kMinor73: return kPixelsOffset + 5 * kPixels73;
    default: return kPixelsOffset + 5 * kPixels74;
    }
}

// 0 accepted, 1 bad delimiter, 2 wrong version or length. A datagram is a
// packet of its minor only at that minor's exact length. Where the channel
// count is the number of pixel records (7.1, 7.2) it must fit the array's
// rows, and the record the stack carries the datagram in.
inline int check(const std::uint8_t* data, std::uint32_t length)
{
    if (length < 2 || !LirvanGeneral::Delimiter::from(data).isValid())
        return 1;
    if (length < kPixelsOffset || data[2] != 7 || length > kMaxDatagram)
        return 2;
    const Header h(data);
    switch (data[3]) {
    case kMinor71: return h.channelCount() <= kRows && int(length) == h.packetSize() ? 0 : 2;
    case kMinor72: return h.channelCount() <= kRows && int(length) == h.packetSize_7_2() ? 0 : 2;
    case kMinor73: return int(length) == HeaderV3::packetSize() ? 0 : 2;
    case kMinor74: return int(length) == HeaderV4::packetSize() ? 0 : 2;
    default: return 2;
    }
}

inline Time packetTime(const std::uint8_t* data)
{
    const std::uint8_t* tail = data + tailOffset(data);
    return data[3] == kMinor74 ? TailV4(tail).parseTime() : Tail(tail).parseTime();
}

inline int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
{
    const int checked = check(data, length);
    if (checked == 0)
        time = packetTime(data);
    return checked;
}

inline std::uint32_t udpSequence(const std::uint8_t* data)
{
    const std::uint8_t* tail = data + tailOffset(data);
    return data[3] == kMinor74 ? TailV4(tail).udpSequence() : Tail(tail).udpSequence();
}

// The array size an accepted datagram announces, clamped to the array: the
// counts size rings and images downstream.
inline unsigned rowsOf(const std::uint8_t* data) { return std::min<unsigned>(Header(data).channelCount(), kRows); }
inline unsigned columnsOf(const std::uint8_t* data)
{
    return std::min<unsigned>(Header(data).columnCount(), kColumns);
}

// The frame marker of an accepted datagram: the column of a 7.1 or 7.2
// datagram, the frame id of a block datagram.
inline unsigned frameMarker(const std::uint8_t* data)
{
    const std::uint8_t* tail = data + tailOffset(data);
    switch (data[3]) {
    case kMinor71:
    case kMinor72: return Tail(tail).columnIndex();
    case kMinor73: return TailV3(tail).frameId();
    default: return TailV4(tail).frameId();
    }
}

// Counts frames over accepted datagrams: a column datagram starts a frame
// when its column falls below the previous one, a block datagram when its
// frame id changes.
struct Detector {
    std::uint64_t frame = 0;
    bool started = false;
    unsigned last = 0;

    // True when the datagram starts a frame after the first.
    bool feed(const std::uint8_t* data)
    {
        const unsigned marker = frameMarker(data);
        const bool columns = data[3] == kMinor71 || data[3] == kMinor72;
        const bool next = started && (columns ? marker < last : marker != last);
        started = true;
        last = marker;
        if (next)
            ++frame;
        return next;
    }
};

}  // namespace LirvanIvra

// ---------------------------------------------------------------------------
// Records

using LirvanIvraPacketUnion = PacketRecord<LirvanIvra::kMaxDatagram>;

struct LirvanIvraPointInfo {
    std::uint32_t timestamp = 0;
    float azimuth = 0;
    float elevation = 0;
    float tableElevation = 0;
    float distance = 0;
    float x = 0, y = 0, z = 0;
    std::uint16_t background = 0;
    std::uint16_t intensity = 0;
    std::uint16_t confidence = 0;
    std::uint16_t channel = 0;
    std::uint16_t column = 0;
    std::uint8_t selected = 0;
    std::uint8_t byteBackground = 0;

    ZELTO_ALWAYS_INLINE float GetColor(int mode) const
    {
        switch (mode) {
        case 0: return float(channel) / 256.0f;
        case 1: return float(column) / 512.0f;
        case 2: return float(timestamp) / 1000000.0f;
        case 3: return azimuth / 360.0f;
        case 4: return (45.0f + elevation) / 90.0f;
        case 6: return float(background) / (byteBackground ? 1024.0f : 2048.0f);
        case 7: return float(confidence) / 256.0f;
        case 8: return distance / 120.0f;
        case 9: return (60.0f + x) / 120.0f;
        case 10: return (60.0f + y) / 120.0f;
        case 11: return (60.0f + z) / 120.0f;
        default: return float(intensity) / 256.0f;
        }
    }
};

template <>
struct ring_zero_default<LirvanIvraPointInfo> : std::true_type {};

struct LirvanIvraStatus {
    std::uint16_t frameDuration = 0;  // milliseconds
    std::uint8_t returnMode = 0;
    std::uint8_t echoFilter = 0;      // 0 every echo, n only echo n
    // The boards' status values by id; no packet form carries them, so each
    // stays unset (the monitor view shows set ones only).
    using MonitorValue = LirvanEvroStatus::MonitorValue;
    std::array<MonitorValue, 256> upBoardValues{};
    std::array<MonitorValue, 256> downBoardValues{};
    std::array<MonitorValue, 256> errorValues{};
};

// ---------------------------------------------------------------------------
// Calibration

// One float per pixel, [row][column], zeroed and on the heap (the record
// holds ten of them); copies are deep, so an import can fill a copy.
class LirvanIvraGrid {
public:
    using Row = std::array<float, LirvanIvra::kColumns>;
    LirvanIvraGrid() : rows_(new Row[LirvanIvra::kRows]()) {}
    LirvanIvraGrid(const LirvanIvraGrid& o) : LirvanIvraGrid() { *this = o; }
    LirvanIvraGrid(LirvanIvraGrid&&) noexcept = default;
    LirvanIvraGrid& operator=(LirvanIvraGrid&&) noexcept = default;
    LirvanIvraGrid& operator=(const LirvanIvraGrid& o)
    {
        if (this != &o)
            std::memcpy(rows_.get(), o.rows_.get(), sizeof(Row) * LirvanIvra::kRows);
        return *this;
    }
    Row& operator[](std::size_t r) { return rows_[r]; }
    const Row& operator[](std::size_t r) const { return rows_[r]; }
    void fill(float v) { std::fill_n(rows_[0].data(), std::size_t(LirvanIvra::kRows) * LirvanIvra::kColumns, v); }
    bool operator==(const LirvanIvraGrid& o) const
    {
        return std::equal(rows_.get(), rows_.get() + LirvanIvra::kRows, o.rows_.get());
    }

private:
    std::unique_ptr<Row[]> rows_;
};

// What a point reads of its pixel, in one record per pixel and column by
// column: a datagram's pixels run down the rows of its columns, so a block's
// reads are a few runs of memory rather than a line of each grid a pixel
// (whose rows lie a grid row, 2 KiB, apart).
template <class Cell>
class LirvanIvraPixels {
public:
    LirvanIvraPixels() : cells_(new Cell[kCells]()) {}
    LirvanIvraPixels(const LirvanIvraPixels& o) : LirvanIvraPixels() { *this = o; }
    LirvanIvraPixels(LirvanIvraPixels&&) noexcept = default;
    LirvanIvraPixels& operator=(LirvanIvraPixels&&) noexcept = default;
    LirvanIvraPixels& operator=(const LirvanIvraPixels& o)
    {
        if (this != &o)
            std::memcpy(cells_.get(), o.cells_.get(), sizeof(Cell) * kCells);
        return *this;
    }
    Cell& operator()(unsigned row, unsigned column) { return cells_[std::size_t(column) * LirvanIvra::kRows + row]; }
    const Cell& operator()(unsigned row, unsigned column) const
    {
        return cells_[std::size_t(column) * LirvanIvra::kRows + row];
    }
    bool operator==(const LirvanIvraPixels& o) const
    {
        return std::memcmp(cells_.get(), o.cells_.get(), sizeof(Cell) * kCells) == 0;
    }

private:
    static constexpr std::size_t kCells = std::size_t(LirvanIvra::kRows) * LirvanIvra::kColumns;
    std::unique_ptr<Cell[]> cells_;
};

// A pixel in angle mode: its angles and their unit vector.
struct LirvanIvraAnglePixel {
    float azimuth, elevation;
    float x, y, z;
};
// A pixel in direction-vector mode: its vector and the vector's angles.
struct LirvanIvraVectorPixel {
    float x, y, z;
    float azimuth, elevation;
};

struct LirvanIvraCorrections {
    static constexpr std::uint8_t kVectorMode = 255;

    LirvanIvraGrid elevation;
    LirvanIvraGrid azimuth;
    LirvanIvraGrid directionX;
    LirvanIvraGrid directionY;
    LirvanIvraGrid directionZ;
    std::array<bool, LirvanIvra::kRows> channelDisplayed{};
    std::array<bool, LirvanIvra::kColumns> columnDisplayed{};
    std::uint8_t versionMajor = 2;
    std::uint8_t versionMinor = 2;
    std::string hashValue;

    // Derived by onLoadCorrections() so that no point needs a trigonometric
    // function: each pixel's angles with their unit vector, and each pixel's
    // direction vector with its angles.
    LirvanIvraPixels<LirvanIvraAnglePixel> anglePixels;
    LirvanIvraPixels<LirvanIvraVectorPixel> vectorPixels;

    // Every pixel displayed, in angle mode, on a nominal grid of 120 by 25.6
    // degrees (the direction vectors point the same way), so a capture draws
    // the array before any calibration arrives.
    LirvanIvraCorrections();
    LirvanIvraCorrections(const LirvanIvraGrid& elevationGrid, const LirvanIvraGrid& azimuthGrid,
                          const std::array<bool, LirvanIvra::kRows>& channels,
                          const std::array<bool, LirvanIvra::kColumns>& columns);

    bool vectorMode() const { return versionMajor == kVectorMode; }
    // Brings the derived grids up to date; after any change of the angle or
    // direction grids.
    void onLoadCorrections();
    void onLoadAngles();
    void onLoadDirections();

    static float nominalAzimuth(unsigned column);
    static float nominalElevation(unsigned row);
};

// ---------------------------------------------------------------------------
// Decoders

namespace LirvanIvra {

inline std::uint32_t pixelsIn(const std::uint8_t* data)
{
    switch (data[3]) {
    case kMinor71:
    case kMinor72: return std::min<unsigned>(Header(data).channelCount(), kRows);
    case kMinor73: return kPixels73;
    default: return kPixels74;
    }
}

// What the record passes write a pixel's record as: 32-bit words, the
// angles and time in the first four, distance and position in the next
// four, the 16-bit fields in the last three.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(sizeof(LirvanIvraPointInfo) == 44 && offsetof(LirvanIvraPointInfo, azimuth) == 4 &&
                  offsetof(LirvanIvraPointInfo, tableElevation) == 12 &&
                  offsetof(LirvanIvraPointInfo, distance) == 16 && offsetof(LirvanIvraPointInfo, z) == 28 &&
                  offsetof(LirvanIvraPointInfo, background) == 32 && offsetof(LirvanIvraPointInfo, intensity) == 34 &&
                  offsetof(LirvanIvraPointInfo, confidence) == 36 && offsetof(LirvanIvraPointInfo, channel) == 38 &&
                  offsetof(LirvanIvraPointInfo, column) == 40 && offsetof(LirvanIvraPointInfo, selected) == 42 &&
                  offsetof(LirvanIvraPointInfo, byteBackground) == 43,
              "the record passes' words");
static_assert(offsetof(LirvanIvraAnglePixel, elevation) == 4 && offsetof(LirvanIvraAnglePixel, z) == 16 &&
                  offsetof(LirvanIvraVectorPixel, azimuth) == 12 && sizeof(LirvanIvraVectorPixel) == 20,
              "the pixel cells' words");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// What a datagram's records share: the time's bits in lane 0, the distance
// unit in every lane, and the byte-background flag in the top byte of the
// column word.
struct PixelTerms {
    __m128 time;
    __m128 unit;
    std::uint32_t columnFlags;
};

// The record's 16-bit fields, as two stores built in registers (a store
// of words built on the stack and read back whole would stall).
template <std::uint8_t Minor>
ZELTO_ALWAYS_INLINE inline void storeFields(const PixelTerms& t, const std::uint8_t* px, unsigned r, unsigned c,
                                            float* out)
{
    const std::uint64_t background = Minor == kMinor71 ? loadLE16(px + 3) : px[3];
    const std::uint64_t confidence = Minor == kMinor71 ? px[5] : px[4];
    const std::uint64_t shown = background | std::uint64_t(px[2]) << 16 | confidence << 32 | std::uint64_t(r + 1) << 48;
    const std::uint32_t column = (c + 1) | t.columnFlags;
    std::memcpy(out + 8, &shown, sizeof shown);
    std::memcpy(out + 10, &column, sizeof column);
}

// Lane L of v in every lane.
template <int L>
ZELTO_ALWAYS_INLINE inline __m128 laneOf(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L));
}

// Pixel px's record in angle mode from its distance d and `unmeasured`
// (all ones where the unit is zero), in every lane: each word as the
// one-point decoder computes it (x = distance * unit x, zero where nothing
// was measured).
template <std::uint8_t Minor>
ZELTO_ALWAYS_INLINE inline void shownRecord(const PixelTerms& t, const LirvanIvraAnglePixel& cell, __m128 d,
                                            __m128 unmeasured, const std::uint8_t* px, unsigned r, unsigned c,
                                            LirvanIvraPointInfo* to)
{
    const float* words = &cell.azimuth;
    const __m128 angles = _mm_loadu_ps(words);         // azimuth, elevation, x, y
    const __m128 unitVector = _mm_loadu_ps(words + 1); // elevation, x, y, z
    const __m128 head = _mm_move_ss(_mm_shuffle_ps(angles, angles, _MM_SHUFFLE(1, 1, 0, 0)), t.time);
    const __m128 place = _mm_move_ss(_mm_andnot_ps(unmeasured, _mm_mul_ps(d, unitVector)), d);
    float* out = reinterpret_cast<float*>(to);
    _mm_storeu_ps(out, head);
    _mm_storeu_ps(out + 4, place);
    storeFields<Minor>(t, px, r, c, out);
}

// The same in direction-vector mode: the vector times the distance, its
// angles unless that lands on the origin, the table's elevation of the
// pixel's own cell.
template <std::uint8_t Minor>
ZELTO_ALWAYS_INLINE inline void shownVectorRecord(const PixelTerms& t, const LirvanIvraAnglePixel& cell,
                                                  const LirvanIvraVectorPixel& v, __m128 d, const std::uint8_t* px,
                                                  unsigned r, unsigned c, LirvanIvraPointInfo* to)
{
    static_assert(Minor != kMinor71, "7.1 has no vector mode");
    const float* words = &v.x;
    const __m128 vector = _mm_loadu_ps(words);           // x, y, z, azimuth
    const __m128 vectorAngles = _mm_loadu_ps(words + 1); // y, z, azimuth, elevation
    const __m128 position = _mm_mul_ps(vector, d);
    const bool origin = (_mm_movemask_ps(_mm_cmpeq_ps(position, _mm_setzero_ps())) & 7) == 7;
    // Azimuth and elevation of the vector, the cell's elevation twice.
    const __m128 angles = _mm_shuffle_ps(vectorAngles, _mm_load_ss(&cell.elevation), _MM_SHUFFLE(0, 0, 3, 2));
    __m128 head = _mm_shuffle_ps(angles, angles, _MM_SHUFFLE(2, 1, 0, 0));
    if (origin)
        head = _mm_and_ps(head, _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, -1)));
    head = _mm_move_ss(head, t.time);
    const __m128 place = _mm_move_ss(_mm_shuffle_ps(position, position, _MM_SHUFFLE(2, 1, 0, 0)), d);
    float* out = reinterpret_cast<float*>(to);
    _mm_storeu_ps(out, head);
    _mm_storeu_ps(out + 4, place);
    storeFields<Minor>(t, px, r, c, out);
}

// A shown column's run of pixels: rows r0 + k for k < count, pixel bytes
// from px on, records from to on. Rows come from the packet: each is
// checked against the array before it indexes a cell or a flag.
template <std::uint8_t Minor, bool Vectors>
struct ColumnRun {
    const PixelTerms& t;
    const LirvanIvraCorrections& corr;
    const LirvanIvraAnglePixel* cells;  // the column's, by row
    const LirvanIvraVectorPixel* vectors; // the vector column's, by vector row
    unsigned c;

    static constexpr std::uint32_t kRecord = recordSize(Minor);
    // Where a 7.3 pixel's direction vector sits in the full array.
    static constexpr unsigned vectorRow(unsigned r) { return Vectors && Minor == kMinor73 ? 2 * r + 1 : r; }

    template <int L>
    ZELTO_ALWAYS_INLINE void pixel(unsigned r, __m128 d4, __m128 unmeasured4, const std::uint8_t* px,
                                   LirvanIvraPointInfo* to) const
    {
        if (r >= kRows || vectorRow(r) >= kRows || !corr.channelDisplayed[r])
            *to = LirvanIvraPointInfo{};
        else if constexpr (Vectors)
            shownVectorRecord<Minor>(t, cells[r], vectors[vectorRow(r)], laneOf<L>(d4), px, r, c, to);
        else
            shownRecord<Minor>(t, cells[r], laneOf<L>(d4), laneOf<L>(unmeasured4), px, r, c, to);
    }

    ZELTO_ALWAYS_INLINE void operator()(unsigned r0, unsigned count, const std::uint8_t* px,
                                        LirvanIvraPointInfo* to) const
    {
        // Four pixels' distances at a time, each lane as float(unit) *
        // distance unit / 1000 in the one-point decoder's order.
        const __m128 thousand = _mm_set1_ps(1000.0f);
        unsigned k = 0;
        const auto four = [&](unsigned n) ZELTO_ALWAYS_INLINE {
            std::int32_t raw[4] = {};
            for (unsigned l = 0; l < n; ++l)
                raw[l] = loadLE16(px + kRecord * l);
            const __m128i units = _mm_setr_epi32(raw[0], raw[1], raw[2], raw[3]);
            const __m128 d4 = _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(units), t.unit), thousand);
            const __m128 unmeasured4 = _mm_castsi128_ps(_mm_cmpeq_epi32(units, _mm_setzero_si128()));
            pixel<0>(r0 + k, d4, unmeasured4, px, to);
            if (n > 1)
                pixel<1>(r0 + k + 1, d4, unmeasured4, px + kRecord, to + 1);
            if (n > 2)
                pixel<2>(r0 + k + 2, d4, unmeasured4, px + 2 * kRecord, to + 2);
            if (n > 3)
                pixel<3>(r0 + k + 3, d4, unmeasured4, px + 3 * kRecord, to + 3);
        };
        for (; k + 4 <= count; k += 4, px += 4 * kRecord, to += 4)
            four(4);
        if (k < count)
            four(count - k);
    }
};

// Every one of an accepted datagram's pixelsIn() records, records[i] for
// pixel i, nothing written past them; a pixel outside the array, filtered
// or hidden is a zeroed record. Positions come from the packet, so each is
// checked against the array before it indexes a cell or a flag.
template <std::uint8_t Minor, bool Vectors>
void pixelRecordsIn(const LirvanIvraCorrections& corr, const LirvanIvraStatus& status, const std::uint8_t* data,
                    LirvanIvraPointInfo* records)
{
    const Header h(data);
    const TailView<Minor == kMinor74 ? 1 : 0> tail(data + tailOffset(data));
    const std::uint32_t pixels = pixelsIn(data);
    const std::uint8_t filter = status.echoFilter;
    if (filter != 0 && filter != h.echoNumber()) {
        std::memset(static_cast<void*>(records), 0, sizeof(LirvanIvraPointInfo) * pixels);
        return;
    }
    const PixelTerms t{_mm_castsi128_ps(_mm_cvtsi32_si128(std::int32_t(tail.microseconds()))),
                       _mm_set1_ps(float(h.distanceUnit())), Minor == kMinor71 ? 0u : 1u << 24};
    const std::uint8_t* px = data + kPixelsOffset;
    using Run = ColumnRun<Minor, Vectors>;
    if constexpr (Minor == kMinor71 || Minor == kMinor72) {
        // One column; pixelsIn() keeps the rows inside the array.
        const unsigned c = tail.columnIndex();
        if (c >= kColumns || !corr.columnDisplayed[c]) {
            std::memset(static_cast<void*>(records), 0, sizeof(LirvanIvraPointInfo) * pixels);
            return;
        }
        Run{t, corr, &corr.anglePixels(0, c), nullptr, c}(0, pixels, px, records);
    } else {
        // Blocks of rows by columns, pixels down each column in turn.
        constexpr unsigned kBlockRows = Minor == kMinor73 ? kBlockRows73 : kBlockRows74;
        const unsigned r0 = kBlockRows * tail.rowBlock();
        const unsigned c0 = Minor == kMinor73 ? kBlockColumns * tail.columnBlock()
                                              : 2 * kBlockColumns * tail.columnBlock() + kBlockColumns * tail.columnHalf();
        LirvanIvraPointInfo* to = records;
        for (unsigned j = 0; j < kBlockColumns; ++j, px += Run::kRecord * kBlockRows, to += kBlockRows) {
            const unsigned c = c0 + j;
            const unsigned vc = Vectors && Minor == kMinor73 ? 2 * c + 1 : c;
            if (c < kColumns && vc < kColumns && corr.columnDisplayed[c])
                Run{t, corr, &corr.anglePixels(0, c), Vectors ? &corr.vectorPixels(0, vc) : nullptr, c}(r0, kBlockRows,
                                                                                                       px, to);
            else
                std::memset(static_cast<void*>(to), 0, sizeof(LirvanIvraPointInfo) * kBlockRows);
        }
    }
}

template <std::uint8_t Minor>
void pixelRecords(const LirvanIvraCorrections& corr, const LirvanIvraStatus& status, const std::uint8_t* data,
                  LirvanIvraPointInfo* records)
{
    if constexpr (Minor == kMinor73 || Minor == kMinor74) {
        if (corr.vectorMode())
            return pixelRecordsIn<Minor, true>(corr, status, data, records);
    }
    pixelRecordsIn<Minor, false>(corr, status, data, records);
}

// Every pixel slot of an accepted datagram goes to sink(index, i, point), in
// pixel order; a pixel outside the array, filtered or hidden is a zeroed
// point. The records are made whole first, in a row that stays in cache.
template <std::uint8_t Minor, class Sink>
void decodePixels(const LirvanIvraCorrections& corr, const LirvanIvraStatus& status, const std::uint8_t* data,
                  std::uint32_t index, Sink&& sink)
{
    // Left uninitialised: the pass writes every record that is read.
    alignas(16) unsigned char row[sizeof(LirvanIvraPointInfo) * kRows];
    LirvanIvraPointInfo* const records = reinterpret_cast<LirvanIvraPointInfo*>(row);
    pixelRecords<Minor>(corr, status, data, records);
    const std::uint32_t pixels = pixelsIn(data);
    for (std::uint32_t i = 0; i < pixels; ++i)
        sink(int(index), int(i), records[i]);
}

template <class T>
inline void readStatus(LirvanIvraStatus& status, const T& tail)
{
    status.returnMode = tail.returnMode();
    status.frameDuration = tail.frameDuration();
}

}  // namespace LirvanIvra

inline void parseStatusIvra(LirvanIvraStatus& status, const std::uint8_t* data, std::uint32_t)
{
    LirvanIvra::readStatus(status, LirvanIvra::Tail(data + LirvanIvra::tailOffset(data)));
}
inline void parseStatusIvra_7_2(LirvanIvraStatus& status, const std::uint8_t* data, std::uint32_t length)
{
    parseStatusIvra(status, data, length);
}
inline void parseStatusIvra_7_3(LirvanIvraStatus& status, const std::uint8_t* data, std::uint32_t length)
{
    parseStatusIvra(status, data, length);
}
inline void parseStatusIvra_7_4(LirvanIvraStatus& status, const std::uint8_t* data, std::uint32_t)
{
    LirvanIvra::readStatus(status, LirvanIvra::TailV4(data + LirvanIvra::tailOffset(data)));
}

template <class Sink>
void parsePointsIvra(const LirvanIvraCorrections& c, LirvanIvraStatus& s, const std::uint8_t* data, std::uint32_t,
                     std::uint32_t index, Sink&& sink)
{
    LirvanIvra::decodePixels<LirvanIvra::kMinor71>(c, s, data, index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsIvra_7_2(const LirvanIvraCorrections& c, LirvanIvraStatus& s, const std::uint8_t* data,
                         std::uint32_t, std::uint32_t index, Sink&& sink)
{
    LirvanIvra::decodePixels<LirvanIvra::kMinor72>(c, s, data, index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsIvra_7_3(const LirvanIvraCorrections& c, LirvanIvraStatus& s, const std::uint8_t* data,
                         std::uint32_t, std::uint32_t index, Sink&& sink)
{
    LirvanIvra::decodePixels<LirvanIvra::kMinor73>(c, s, data, index, std::forward<Sink>(sink));
}
template <class Sink>
void parsePointsIvra_7_4(const LirvanIvraCorrections& c, LirvanIvraStatus& s, const std::uint8_t* data,
                         std::uint32_t, std::uint32_t index, Sink&& sink)
{
    LirvanIvra::decodePixels<LirvanIvra::kMinor74>(c, s, data, index, std::forward<Sink>(sink));
}

// ---------------------------------------------------------------------------
// The model as a stack decodes it.

struct LirvanIvraCalibration {
    LirvanIvraCorrections corrections;
};

struct LirvanIvraModel {
    using Packet = LirvanIvraPacketUnion;
    using Point = LirvanIvraPointInfo;
    using Calibration = LirvanIvraCalibration;
    using Status = LirvanIvraStatus;

    static int check(const std::uint8_t* data, std::uint32_t length) { return LirvanIvra::check(data, length); }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return LirvanIvra::packetTime(data); }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& time)
    {
        return LirvanIvra::checkedTime(data, length, time);
    }
    static void readStatus(Status& status, const std::uint8_t* data, std::uint32_t length)
    {
        if (data[3] == LirvanIvra::kMinor74)
            parseStatusIvra_7_4(status, data, length);
        else
            parseStatusIvra(status, data, length);
    }
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t) { return LirvanIvra::pixelsIn(data); }
    template <class Sink>
    static void decode(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        switch (data[3]) {
        case LirvanIvra::kMinor71:
            parsePointsIvra(c.corrections, status, data, length, row, std::forward<Sink>(sink));
            break;
        case LirvanIvra::kMinor72:
            parsePointsIvra_7_2(c.corrections, status, data, length, row, std::forward<Sink>(sink));
            break;
        case LirvanIvra::kMinor73:
            parsePointsIvra_7_3(c.corrections, status, data, length, row, std::forward<Sink>(sink));
            break;
        case LirvanIvra::kMinor74:
            parsePointsIvra_7_4(c.corrections, status, data, length, row, std::forward<Sink>(sink));
            break;
        default: break;
        }
    }
    // The records of an accepted datagram written straight into its row:
    // all its pointsIn() slots, then done(0, count); nothing past them.
    template <class Done>
    static unsigned decodeInPlace(Calibration& c, Status& status, const std::uint8_t* data, std::uint32_t,
                                  std::uint32_t, Point* records, Done&& done)
    {
        switch (data[3]) {
        case LirvanIvra::kMinor71: LirvanIvra::pixelRecords<LirvanIvra::kMinor71>(c.corrections, status, data, records); break;
        case LirvanIvra::kMinor72: LirvanIvra::pixelRecords<LirvanIvra::kMinor72>(c.corrections, status, data, records); break;
        case LirvanIvra::kMinor73: LirvanIvra::pixelRecords<LirvanIvra::kMinor73>(c.corrections, status, data, records); break;
        case LirvanIvra::kMinor74: LirvanIvra::pixelRecords<LirvanIvra::kMinor74>(c.corrections, status, data, records); break;
        default: return 0;
        }
        const unsigned n = LirvanIvra::pixelsIn(data);
        done(0u, n);
        return n;
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }
};

}  // namespace zelto
