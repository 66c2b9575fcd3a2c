#pragma once
// The LirvanGavo decoders of the forms after 4.1 as they were while they
// read the angle table's separate sine and cosine blocks (a chunk's angles
// worked out before its points, kept blocks), verbatim but for their
// namespace and where they take the table: the third reference of the
// identity test and the baseline of the decode benchmark.
#include "../reference_angle_table.h"

#include <zelto/lirvan_gavo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace gavo_previous {

using namespace zelto;
using namespace zelto::LirvanGavo;
using LirvanGavo::kChannels;
using LirvanGavo::kData;
using LirvanGavo::kRowWidth;
using LirvanGavo::kTurn;
using LirvanGavo::Layout;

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

// What the channel rule of a packet reads: its block index and remap
// region, and the loops of a loaded 4.6 channel configuration, found once a
// packet.
struct PacketChannels {
    unsigned blockIndex, region;
    bool configured;
    unsigned loops = 0;
    std::array<const int*, 3> loop{};
    std::array<std::size_t, 3> rows{};

    PacketChannels(const LirvanGavoCorrections& c, unsigned blockIndex, unsigned region)
        : blockIndex(blockIndex), region(region), configured(c.channelConfigLoaded)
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
};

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

// One form's decoder: one pass over the blocks, the form fixing the channel
// of a slot, the angle rules and the unit's fields at compile time; what a
// block's slots share (its azimuth, field, window start and adjust column)
// is found once a block.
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
    const std::uint32_t micros = loadLE32(tail + 20);
    const std::uint32_t seconds = late ? loadLE32(tail + 26) : 0;
    const bool mapped = (F == k410 || F == k27) && corr.intensityMapping;
    const bool confidence = l.hasConfidence();
    const unsigned region = F == k48 || F == k410 ? tail[7] : loadLE16(tail + 7);
    const PacketChannels channels(corr, tail[10], region);
    // 4.3 keeps the LirvanFenn rules: the resolution on every angle, the
    // mirror formula whatever was loaded, the firing-time shift.
    const std::int64_t r = v43 ? corr.header.resolution() : 1;
    const bool raw = status.currentMode == 2 || (!v43 && !corr.loaded);
    const bool shifted = v43 && firetimes.enabled;
    const std::int16_t speed = loadLE16s(tail + 18);
    const std::uint8_t selected = status.displayedEcho;
    const MirrorField::Windows windows = corr.windows();
    const AdjustRows rows(corr);
    const bool divides = corr.adjust_divisor != 0;
    const float divisor = float(corr.adjust_divisor);
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();

    // The angles of a chunk of slots are worked out before any point is
    // built: the sine and cosine entries they read lie far apart in the
    // tables, and are fetched while the rest of the chunk is computed. The
    // points themselves are built in the second pass, straight into the
    // sink. A block at the azimuth of the one before it (the returns of one
    // firing) has its angles already: they depend on nothing else.
    // Such a block also finds the table entries of the one before it kept:
    // read again they would come from further out in the caches.
    struct Angles {
        std::uint32_t azimuthUnits, elevationUnits;
        float elevation;
        unsigned k; // kChannels: the slot has no channel
        float sinE, cosE, sinA, cosA;
    };
    constexpr unsigned kChunk = 32;
    constexpr unsigned kKept = kChannels; // above the slots of a datagram of kMaxDatagram
    Angles angles[kKept];
    const bool keeps = l.lasers <= kKept && l.blocks > 1;
    bool kept = false;
    std::uint32_t keptA = 0;
    enum { kTables, kTablesKept, kKeptEntries };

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
        const bool mirror = !raw && windows.count > 0 && field >= 0 && field < windows.searched();
        const std::int64_t start = mirror ? std::int64_t(corr.start_frame[std::size_t(field)]) * r : 0;
        const MirrorField::AdjustColumn column = !v43 && mirror ? corr.adjustColumn(A) : MirrorField::AdjustColumn{};
        const LirvanFennCorrections::AdjustStep step3 =
            v43 && mirror ? LirvanFennCorrections::adjustStepV3(A) : LirvanFennCorrections::AdjustStep{};
        const float azimuth = float(A) / 25600.0f;
        const bool known = kept && A == keptA;
        for (unsigned from = 0; from < l.lasers; from += kChunk) {
            const unsigned n = std::min(kChunk, l.lasers - from);
            Angles* chunk = angles + (keeps ? from : 0);
            for (unsigned j = 0; j < n && !known; ++j) {
                const unsigned i = from + j;
                Angles& q = chunk[j];
                const SlotChannel ch = channelOf<F>(channels, i);
                if (!ch.valid) {
                    q.k = kChannels;
                    continue;
                }
                const unsigned k = ch.k;
                q.k = k;
                const std::int64_t offset = std::int64_t(corr.azimuth[k]) * r;
                double e = double(std::int64_t(corr.elevation[k]) * r);
                double az;
                if (!mirror) {
                    az = double(MirrorField::wrapNear(std::int64_t(A) + kTurn - offset / 2, kTurn));
                } else if constexpr (v43) {
                    e += double(256 * r *
                                LirvanFennCorrections::rounded(
                                    LirvanGavoCorrections::sampleV3(corr.elevation_adjust, k, step3)));
                    const float adjA = LirvanGavoCorrections::sampleV3(corr.azimuth_adjust, k, step3);
                    az = double(MirrorField::wrapNear(2 * (std::int64_t(A) - start) - offset, kTurn)) +
                         double(float(r) * 256.0f * adjA);
                } else {
                    const long row = rows.of(k);
                    const float value =
                        row < 0 ? 0.0f : LirvanGavoCorrections::sample(corr.elevation_adjust, std::size_t(row), column);
                    const float adjE = divides ? 25600.0f * value / divisor : 0.0f;
                    const float valueA =
                        row < 0 ? 0.0f : LirvanGavoCorrections::sample(corr.azimuth_adjust, std::size_t(row), column);
                    const float adjA = divides ? valueA / divisor * 25600.0f : 0.0f;
                    e += double(adjE);
                    az = double(2 * (std::int64_t(A) - start + kTurn) - offset) + double(adjA) +
                         double(ch.loopOffset);
                }
                if (shifted)
                    az += 25600.0 * double(LirvanFenn::firetimeShift43(speed, firetimes.firetime[k]));
                q.azimuthUnits = turnUnits(az);
                q.elevationUnits = turnUnits(e);
                q.elevation = float(e / 25600.0);
                prefetch(sinT + q.elevationUnits), prefetch(cosT + q.elevationUnits);
                prefetch(sinT + q.azimuthUnits), prefetch(cosT + q.azimuthUnits);
            }
            // The points, by where their table entries come from.
            const auto build = [&](auto from_) {
                constexpr int kFrom = decltype(from_)::value;
                for (unsigned j = 0; j < n; ++j) {
                    const unsigned i = from + j;
                    Angles& q = chunk[j];
                    LirvanGavoPointInfo p;
                    if (q.k < kChannels) {
                        const std::uint8_t* u = block + 3 + l.unit * i;
                        p.channel = std::uint16_t(q.k + 1);
                        p.azimuth = azimuth;
                        p.field = std::uint16_t(field);
                        p.timestamp = micros;
                        p.seconds = seconds;
                        if (mapped) {
                            p.intensity = std::uint16_t(corr.intensityMap[u[2] & 0x3Fu]);
                            p.confidence = std::uint16_t(u[2] >> 6);
                        } else {
                            p.intensity = u[2];
                            if (confidence)
                                p.confidence = u[3];
                        }
                        p.azimuthCalib = float(q.azimuthUnits) / 25600.0f;
                        p.elevation = p.elevationCalib = q.elevation;
                        const std::uint16_t distance = loadLE16(u);
                        if constexpr (kFrom == kTables) {
                            if (distance != 0)
                                LirvanFenn::place(p, unitMm, distance, std::size_t(q.elevationUnits), q.azimuthUnits,
                                                  sinT, cosT);
                        } else {
                            if constexpr (kFrom == kTablesKept) {
                                q.sinE = sinT[q.elevationUnits], q.cosE = cosT[q.elevationUnits];
                                q.sinA = sinT[q.azimuthUnits], q.cosA = cosT[q.azimuthUnits];
                            }
                            if (distance != 0)
                                LirvanFenn::place(p, unitMm, distance, q.sinE, q.cosE, q.sinA, q.cosA);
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
        kept = keeps, keptA = A;
    }
}

template <class Sink>
void pointsWide(const LirvanGavoCorrections& corr, const LirvanGavoFiretimes& firetimes,
                const LirvanGavoStatus& status, const std::uint8_t* data, const Layout& l, std::uint32_t index,
                Sink&& sink)
{
    switch (l.form) {
    case k43: return gavo_previous::pointsOfForm<k43>(corr, firetimes, status, data, l, index, sink);
    case k44: return gavo_previous::pointsOfForm<k44>(corr, firetimes, status, data, l, index, sink);
    case k45: return gavo_previous::pointsOfForm<k45>(corr, firetimes, status, data, l, index, sink);
    case k46: return gavo_previous::pointsOfForm<k46>(corr, firetimes, status, data, l, index, sink);
    case k48: return gavo_previous::pointsOfForm<k48>(corr, firetimes, status, data, l, index, sink);
    case k410: return gavo_previous::pointsOfForm<k410>(corr, firetimes, status, data, l, index, sink);
    case k18: return gavo_previous::pointsOfForm<k18>(corr, firetimes, status, data, l, index, sink);
    case k27: return gavo_previous::pointsOfForm<k27>(corr, firetimes, status, data, l, index, sink);
    default: return; // 4.1 has its own decoder; the other 0x18 minors give no points
    }
}

// LirvanGavoModel::decode with the decoders above.
template <class Sink>
void decode(LirvanGavoCalibration& c, const LirvanGavoStatus& status, const std::uint8_t* data, std::uint32_t length,
            std::uint32_t row, int field, Sink&& sink)
{
    using Point = LirvanGavoPointInfo;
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
    gavo_previous::pointsWide(c.corrections, c.firetimes, status, data, l, row, rowSink);
}

} // namespace gavo_previous
