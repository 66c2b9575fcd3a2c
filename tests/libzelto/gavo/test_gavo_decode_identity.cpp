// The LirvanGavo decoders against the ones they replaced, kept here
// verbatim: every field of every slot the same to the bit, in the same
// order, over generated packets of every form and random corrections,
// channel configurations, intensity maps, firing times and play modes.
#include "gavo_fuzz_model.h"
#include "gavo_packets.h"
#include "lirvan_gavo_before.h"
#include "lirvan_gavo_previous.h"

#include <zelto/lirvan_gavo.h>
#include <zelto/simd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelto;
using gavo_test::GavoCorrectionsFile;
using gavo_test::GavoPacket;

// Named, not anonymous: the suite is built as one unit with the others.
namespace gavo_identity {

namespace reference {

using LirvanGavo::check;
using LirvanGavo::firstAzimuth;
using LirvanGavo::k18;
using LirvanGavo::k24;
using LirvanGavo::k27;
using LirvanGavo::k41;
using LirvanGavo::k43;
using LirvanGavo::k45;
using LirvanGavo::k46;
using LirvanGavo::k48;
using LirvanGavo::k410;
using LirvanGavo::kChannels;
using LirvanGavo::kData;
using LirvanGavo::kRowWidth;
using LirvanGavo::kTurn;
using LirvanGavo::Layout;

// The corrections' per-version adjust helpers as they were.
struct AdjustStep {
    // Whole steps below the azimuth: the index of the lower of the two table columns that sample()
    // blends.
    std::uint32_t k = 0;
    // Share of the way from column k to column k + 1.
    float f = 0.0f;
    // Stays false when the corrections carry a zero step, and sample() then gives 0 instead of
    // reading the table.
    bool valid = false;
};
// Splits a block azimuth in 1/25,600 degree into a table column and a fraction. With a step of 2
// degrees and a = 128,000 (5 degrees), 5 / 2 = 2.5 gives k = 2, and the 25,600 units left over
// give f = 0.5.
inline AdjustStep adjustStep(const LirvanGavoCorrections& c, std::uint32_t a)
{
    AdjustStep s;
    // Leaving here also keeps the zero step out of the divisions below.
    if (c.adjust_step == 0)
        return s;
    const float S = float(c.adjust_step);
    s.k = std::uint32_t(std::floor(float(a) / 25600.0f / S));
    s.f = float(std::uint32_t(a - std::uint32_t(c.adjust_step) * s.k * 25600u)) / 25600.0f / S;
    s.valid = true;
    return s;
}
// Linear blend of two neighbouring entries of one row: entries 10 and 20 with f = 0.5 give 15.
// Both entries have to lie inside the table. When the upper one would fall past the end the result
// is 0, even though the lower one could still be read.
inline float sample(const std::array<std::int8_t, LirvanGavoCorrections::kAdjustEntries>& table, std::size_t row,
                    const AdjustStep& s)
{
    if (!s.valid || row + s.k + 1 >= std::size_t(LirvanGavoCorrections::kAdjustEntries))
        return 0.0f;
    return (1.0f - s.f) * float(table[row + s.k]) + s.f * float(table[row + s.k + 1]);
}
// The 4.3 counterpart of sample(): rows have the fixed length kAdjustRowV3 and the step already
// names both columns, so there is no bound test here. The modulo keeps the row inside the table
// for a channel number that is too large.
inline float sampleV3(const std::array<std::int8_t, LirvanGavoCorrections::kAdjustEntries>& table, unsigned channel,
                      const LirvanFennCorrections::AdjustStep& s)
{
    const std::size_t row = std::size_t(channel % unsigned(LirvanGavoCorrections::kChannels)) *
                            LirvanGavoCorrections::kAdjustRowV3;
    return (1.0f - s.f) * float(table[row + s.lo]) + s.f * float(table[row + s.hi]);
}
// First table entry of a channel's row, or -1 when no adjustment applies; pointsWide() takes -1 as
// an adjustment of 0. The product is formed before the division, so a step that does not divide
// 360 still spreads the rows: with step 7, channel 3 starts at 1080 / 7 = 154, not at 3 * 51 =
// 153.
inline long adjustRow(const LirvanGavoCorrections& c, std::uint16_t channel)
{
    if (c.adjust_step == 0 || channel >= LirvanGavoCorrections::kChannels)
        return -1;
    // The minor version here is that of the corrections, not of the packet. Minor 6 has a row for
    // each channel, while 7 to 9 go through sensor_index, so channels with the same sensor index
    // share a row.
    switch (c.minor()) {
    case 6: return long(channel) * 360 / c.adjust_step;
    case 7:
    case 8:
    case 9: return long(c.sensor_index[channel]) * 360 / c.adjust_step;
    default: return -1;
    }
}

struct SlotChannel {
    // Zero-based index into the per-channel arrays. It is put back to 0 for an invalid slot in the
    // two helpers below, so that it never points past them.
    unsigned k = 0;
    float loopOffset = 0.0f; // 1/25,600 degree, mirror formula only
    bool valid = false;
};

// 4.6: the configuration's loops once loaded, the slot's place otherwise.
inline SlotChannel channelV6(const LirvanGavoCorrections& corr, unsigned blockIndex, unsigned i)
{
    SlotChannel s;
    // Channels count from one here, as they do in the configuration's cells. Without a
    // configuration slot 0 is channel 1.
    int channel = int(i) + 1;
    if (corr.channelConfigLoaded) {
        // The cell is looked up by the slot's place across blocks of 318, so slot 0 of block 1
        // asks for cell 318.
        const MirrorField::ConfiguredChannel cell =
            MirrorField::configuredChannel(corr.channelConfig.loops, blockIndex * 318u + i);
        channel = cell.channel;
        s.loopOffset = float(cell.offset);
    }
    // A cell may name channel 0 or one beyond the last. Such a slot is marked invalid and
    // pointsWide() emits an empty point for it.
    s.valid = channel >= 1 && channel <= int(kChannels);
    s.k = s.valid ? unsigned(channel - 1) : 0;
    return s;
}

// 4.8 and later: a dense run of 240 channels from t, every other channel
// below and above it.
inline SlotChannel channelRegion(unsigned t, unsigned i)
{
    // With t = 100, m is 50: slots 0 to 49 give channels 0, 2, ... 98, slots 50 to 289 give 100 to
    // 339 without gaps, and slot 290 goes on at 341, 343 and so on. These are zero-based channels.
    const unsigned m = t / 2;
    SlotChannel s;
    std::uint64_t k;
    if (i < m)
        k = 2ull * i;
    else if (i <= m + 239)
        k = std::uint64_t(i) + m;
    else
        k = std::uint64_t(t) + 241 + 2ull * (i - m - 240);
    // A large t or a long block runs past the last channel, and those slots become invalid instead
    // of wrapping round.
    s.valid = k < kChannels;
    s.k = s.valid ? unsigned(k) : 0;
    return s;
}

// Whole units within one turn; a non-finite value gives 0.
inline std::uint32_t turnUnits(double a)
{
    // The result is below one turn because the caller hands it to LirvanFenn::place along with the
    // sine and cosine tables.
    constexpr double turn = double(kTurn);
    if (!std::isfinite(a))
        return 0;
    // The mirror formula lands within three turns: no division per point.
    if (a >= turn)
        a -= a < 2 * turn ? turn : a < 3 * turn ? 2 * turn : 0.0;
    else if (a < 0.0 && a >= -turn)
        a += turn;
    // Whatever the short path above left outside the turn, three turns and more or below minus one
    // turn, is folded by fmod. fmod keeps the sign of its argument: -1.5 turns becomes -0.5 and
    // then, with a turn added, 0.5.
    if (a < 0.0 || a >= turn) {
        a = std::fmod(a, turn);
        if (a < 0.0)
            a += turn;
    }
    // The cast drops the fraction. The comparison after it catches a sum that rounded up to
    // exactly one turn and turns it into 0.
    std::int64_t whole = std::int64_t(a);
    return std::uint32_t(whole >= kTurn ? whole - kTurn : whole);
}


// Every decoder of 4.3 and later: one pass over the blocks, the form
// choosing the channel of a slot, the angle rules and the unit's fields.
template <class Sink>
void pointsWide(const LirvanGavoCorrections& corr, const LirvanGavoFiretimes& firetimes,
                const LirvanGavoStatus& status, const std::uint8_t* data, const Layout& l, std::uint32_t index,
                Sink&& sink)
{
    // The range test leans on the order of the form constants. 4.1 has its own path in decode(),
    // and k24 yields no points at all.
    if (l.form < k43 || l.form == k24)
        return;
    const std::uint8_t* tail = data + l.tailAt;
    const std::uint8_t* header = data + l.headerAt;
    // In 4.3 the return, unit and return-count bytes each sit one place earlier in the header than
    // in the later forms, hence the paired reads below.
    const bool v43 = l.form == k43;
    const bool late = l.form >= k48; // the 4.8 return rule and the seconds
    const std::uint8_t firstReturn = v43 ? header[2] : header[3];
    const std::uint8_t returns = v43 ? header[4] : header[5];
    const float unitMm = float(v43 ? header[3] : header[4]);
    const std::uint32_t micros = loadLE32(tail + 20);
    const std::uint32_t seconds = late ? loadLE32(tail + 26) : 0;
    // The intensity map is applied in these two forms only. Elsewhere the stored byte is passed on
    // even when a map is switched on.
    const bool mapped = corr.intensityMapping && (l.form == k410 || l.form == k27);
    // One byte wide in 4.8 and 4.10, two bytes in the other forms. It is read for every form but
    // only channelRegion() uses it, so for the rest the value has no effect.
    const unsigned region = l.form == k48 || l.form == k410 ? tail[7] : loadLE16(tail + 7);
    const unsigned blockIndex = tail[10];
    // 4.3 keeps the LirvanFenn rules: the resolution on every angle, the
    // mirror formula whatever was loaded, the firing-time shift.
    const std::int64_t r = v43 ? corr.header.resolution() : 1;
    // Raw points skip the mirror formula and keep the block's azimuth less half the channel
    // offset. Mode 2 forces this for every form here; missing corrections force it only after 4.3.
    const bool raw = status.currentMode == 2 || (!v43 && !corr.loaded);
    const bool shifted = v43 && firetimes.enabled;
    const std::int16_t speed = loadLE16s(tail + 18);
    // Zero shows every return. Any other value keeps just the blocks whose return number equals
    // it.
    const std::uint8_t selected = status.displayedEcho;
    const MirrorField::Windows windows = corr.windows();
    const float* sinT = zelto::reference::formerSin();
    const float* cosT = zelto::reference::formerCos();

    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::uint8_t* block = data + l.blocksAt + b * l.blockSize;
        // Two little-endian bytes with a finer third byte below them, together in 1/25,600 degree.
        // Bytes 10 27 80 (hex) give 10,000 * 256 + 128 = 2,560,128, which is 100.005 degrees.
        const std::uint32_t A = std::uint32_t(loadLE16(block)) * 256u + block[2];
        // From 4.8 on the blocks count up from the header's first return, so 1 gives 1 and 2. A
        // first return of 0 stays 0 for every block, and such blocks are shown only when no return
        // is selected.
        unsigned ret;
        if (late)
            ret = firstReturn != 0 ? firstReturn + b : 0;
        else
            ret = LirvanFenn::blockReturn(firstReturn, returns, b);
        const bool kept = selected == 0 || ret == selected;
        const int field = windows.fieldOf(A);
        // The field indexes start_frame on the next line, so it has to be in range first. A block
        // outside every window falls back to the plain formula.
        const bool mirror = !raw && windows.count > 0 && field >= 0 && field < windows.searched();
        const std::int64_t start = mirror ? std::int64_t(corr.start_frame[std::size_t(field)]) * r : 0;
        // All points of a block share its azimuth, so the column and fraction are worked out once
        // here. Only the row changes from one channel to the next.
        const AdjustStep step = adjustStep(corr, A);
        const LirvanFennCorrections::AdjustStep step3 = LirvanFennCorrections::adjustStepV3(A);
        for (unsigned i = 0; i < l.lasers; ++i) {
            LirvanGavoPointInfo p;
            // Slots are numbered straight through the packet, a block of a dropped return
            // included. With 100 lasers, block 1 always starts at slot 100.
            const int slot = int(b * l.lasers + i);
            SlotChannel ch;
            switch (l.form) {
            case k45:
                // Each block index covers 256 channels: index 1 gives 256 to 511. An index that
                // leads past the last channel makes the slot invalid.
                ch.k = blockIndex * 256u + i;
                ch.valid = ch.k < kChannels;
                break;
            case k46: ch = channelV6(corr, blockIndex, i); break;
            case k48:
            case k410:
            case k18:
            case k27: ch = channelRegion(region, i); break;
            default:
                ch.k = i;
                ch.valid = i < kChannels;
                break;
            }
            // A dropped or invalid slot still reaches the sink, as a default point. The number and
            // order of slots thus depend on the packet's shape alone, which compare() relies on
            // when it matches slot by slot.
            if (!kept || !ch.valid) {
                sink(int(index), slot, p);
                continue;
            }
            const unsigned k = ch.k;
            const std::uint8_t* u = block + 3 + l.unit * i;
            p.channel = std::uint16_t(k + 1);
            p.azimuth = float(A) / 25600.0f;
            // A negative field wraps in the unsigned member, so -1 is stored as 65,535.
            p.field = std::uint16_t(field);
            p.timestamp = micros;
            p.seconds = seconds;
            if (mapped) {
                // The low six bits pick a map entry and the top two are the confidence: 0xC5 reads
                // entry 5 with confidence 3.
                p.intensity = std::uint16_t(corr.intensityMap[u[2] & 0x3Fu]);
                p.confidence = std::uint16_t(u[2] >> 6);
            } else {
                p.intensity = u[2];
                if (l.hasConfidence())
                    p.confidence = u[3];
            }
            // Widened to 64 bits before the product, so that a large resolution cannot overflow
            // it.
            const std::int64_t offset = std::int64_t(corr.azimuth[k]) * r;
            double e = double(std::int64_t(corr.elevation[k]) * r);
            double az;
            if (!mirror) {
                // Half the channel offset, because no doubling takes place here: the mirror
                // formula 2 * (A - start) - offset is the same as 2 * (A - offset / 2 - start).
                // The integer division drops an odd unit. The added turn keeps a small azimuth
                // from going below zero.
                az = double(MirrorField::wrapNear(std::int64_t(A) + kTurn - offset / 2, kTurn));
            } else if (v43) {
                // The 4.3 elevation adjustment is rounded to a whole number before it is scaled,
                // the azimuth one below is not. One table unit is 256 / 25,600 = 0.01 degree,
                // times the resolution.
                e += double(256 * r *
                            LirvanFennCorrections::rounded(sampleV3(corr.elevation_adjust, k, step3)));
                const float adjA = sampleV3(corr.azimuth_adjust, k, step3);
                az = double(MirrorField::wrapNear(2 * (std::int64_t(A) - start) - offset, kTurn)) +
                     double(float(r) * 256.0f * adjA);
            } else {
                // The mirror turns the beam by twice its own angle past the frame's start. From a
                // start of 100 degrees, a block at 110 gives 20 degrees before offset and
                // adjustments. The added turn, doubled to two, keeps the value positive and
                // turnUnits() takes it off again.
                const long row = adjustRow(corr, std::uint16_t(k));
                const float value =
                    row < 0 ? 0.0f : sample(corr.elevation_adjust, std::size_t(row), step);
                // Elevation multiplies by 25,600 before dividing, while azimuth below divides
                // first. The two orders can round differently in float and the results are
                // compared bit by bit, so neither may be rearranged. A zero divisor means no
                // adjustment.
                const float adjE = corr.adjust_divisor ? 25600.0f * value / float(corr.adjust_divisor) : 0.0f;
                const float valueA =
                    row < 0 ? 0.0f : sample(corr.azimuth_adjust, std::size_t(row), step);
                const float adjA = corr.adjust_divisor ? valueA / float(corr.adjust_divisor) * 25600.0f : 0.0f;
                e += double(adjE);
                az = double(2 * (std::int64_t(A) - start + kTurn) - offset) + double(adjA) + double(ch.loopOffset);
            }
            // Added before the fold into one turn, so a shift across zero still gives a valid
            // azimuth.
            if (shifted)
                az += 25600.0 * double(LirvanFenn::firetimeShift43(speed, firetimes.firetime[k]));
            const std::uint32_t azimuthUnits = turnUnits(az);
            const std::uint32_t elevationUnits = turnUnits(e);
            // The reported azimuth comes from the folded whole units, but the elevation from the
            // unfolded value, so elevations below the horizon stay negative.
            p.azimuthCalib = float(azimuthUnits) / 25600.0f;
            p.elevation = p.elevationCalib = float(e / 25600.0);
            const std::uint16_t distance = loadLE16(u);
            // Distance 0 carries no measurement: place() is not called, while angles, intensity
            // and time stay filled in.
            if (distance != 0)
                LirvanFenn::place(p, unitMm, distance, std::size_t(elevationUnits), azimuthUnits, sinT, cosT);
            sink(int(index), slot, p);
        }
    }
}


// LirvanGavoModel::decode as it was.
template <class Sink>
void decode(LirvanGavoCalibration& c, const LirvanGavoStatus& status, const std::uint8_t* data, std::uint32_t length,
            std::uint32_t row, int field, Sink&& sink)
{
    using Point = LirvanGavoPointInfo;
    Layout l;
    // The check also fills the layout that everything below reads, so it has to come first.
    if (LirvanGavo::check(data, length, &l) != kData)
        return;
    // Slots from kRowWidth on are dropped, since a row has no room for them. The unsigned
    // comparison would drop a negative slot too.
    auto rowSink = [&sink](int r, int slot, const Point& p) {
        if (unsigned(slot) < kRowWidth)
            sink(r, slot, p);
    };
    // 4.1 needs corrections of minor 3 and uses one field for the whole packet. When the caller
    // did not record it, the first block's azimuth decides. The wide forms ignore the field
    // argument and look it up block by block.
    if (l.form == k41) {
        if (c.corrections.minor() != 3)
            return;
        if (field == MirrorField::kUnrecorded)
            field = c.corrections.windows41().fieldOf(firstAzimuth(data, l));
        LirvanFenn::points41<false, Point>(c.corrections, status, data, field, row, rowSink);
        return;
    }
    reference::pointsWide(c.corrections, c.firetimes, status, data, l, row, rowSink);
}

} // namespace reference

// One call of a decoder's sink, kept so that two decoders can be compared call by call.
struct Slot {
    int row, slot;
    LirvanGavoPointInfo p;
};

// Compares floats by their stored bits: 0 and -0 count as different, and a NaN equals one with the
// same bits.
std::uint32_t bits(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

bool same(const LirvanGavoPointInfo& a, const LirvanGavoPointInfo& b)
{
    return GavoFuzzHooks::same(a, b);
}

struct Form {
    std::uint8_t major, minor;
};
// Eleven major and minor pairs. The bounds on accepted packets in the tests below count on this
// number, so they need another look when a form is added or removed.
constexpr Form kForms[] = {{4, 1},    {4, 3},     {4, 4},     {4, 5},     {4, 6},    {4, 8},
                           {4, 10},   {0x18, 18}, {0x18, 27}, {0x18, 44}, {0x18, 30}};

// A packet of the form with random lasers, blocks, flags, angles, units and
// tail bytes that still fits a datagram.
std::vector<std::uint8_t> randomPacket(std::mt19937& rng, Form f)
{
    GavoPacket p;
    p.major = f.major, p.minor = f.minor;
    // The version and flags are set before the unit size is asked for, and the block count before
    // the room is shared out, because each later step uses the earlier ones.
    p.flags = std::uint8_t(rng() % 64);
    p.blocks = std::uint8_t(1 + rng() % 2);
    const bool v41 = p.v41();
    const unsigned unit = p.unit();
    const unsigned room = 1500 - 100;
    // 100 of the 1,500 bytes are held back for what surrounds the units. With two blocks of
    // four-byte units that leaves 1400 / 2 / 4 - 1 = 174 lasers at most.
    unsigned most = room / p.blocks / unit - 1;
    if (p.sixByteHeader())
        most = std::min(most, 255u);
    p.lasers = std::uint16_t(1 + rng() % most);
    // A packet that is still too long first loses a block and then all flags but one. Both happen
    // before any azimuth or unit is generated, so the lists below match the final counts.
    while (p.size() > 1500 && p.blocks > 1)
        --p.blocks;
    if (p.size() > 1500)
        p.flags &= 0x10;
    p.firstReturn = std::uint8_t(rng() % 4), p.returns = std::uint8_t(rng() % 4);
    p.unitMm = std::uint8_t(rng() % 9);
    // 4.1 counts azimuths in hundredths of a degree, the other forms in 1/25,600 degree. A quarter
    // of the fresh azimuths fall on a multiple of 45 degrees, where the axes and wrap-around are
    // met.
    const std::uint32_t turn = v41 ? 36000u : 9216000u;
    // The returns of one firing share its azimuth.
    for (unsigned b = 0; b < p.blocks; ++b)
        p.azimuths.push_back(b > 0 && rng() % 3 == 0 ? p.azimuths[b - 1]
                             : rng() % 4 == 0       ? std::uint32_t(rng() % 8) * (turn / 8)
                                                    : std::uint32_t(rng() % turn));
    // Counted from the lasers the decoder reads, which the packet helper works out, not from the
    // number drawn above. One unit in eight gets distance 0 to reach the branch without
    // coordinates.
    const unsigned count = p.decodedLasers() * p.blocks;
    for (unsigned i = 0; i < count; ++i)
        p.units.push_back({std::uint16_t(rng() % 8 == 0 ? 0 : rng()), std::uint8_t(rng()), std::uint8_t(rng())});
    // Mostly small indexes that lead to real channels, now and then any byte, so that slots past
    // the last channel turn up too.
    p.blockIndex = std::uint8_t(rng() % 8 == 0 ? rng() : rng() % 4);
    p.region = std::uint16_t(rng() % 4 == 0 ? rng() : rng() % 300);
    p.speedTenths = std::int16_t(rng());
    p.micros = std::uint32_t(rng()), p.seconds = std::uint32_t(rng());
    return p.bytes();
}

// Corrections imported from a random file of minor 6 to 9, then changed
// past what an import allows (zero steps and divisors, long rows, stray
// sensor indexes, any resolution), or the working defaults of 4.1 and 4.3.
void randomCorrections(std::mt19937& rng, LirvanGavoCalibration& c)
{
    auto& corr = c.corrections;
    // Starts from defaults so that nothing of the previous round's corrections leaks into this
    // one. One round in four stays with them and skips the import.
    corr = LirvanGavoCorrections();
    if (rng() % 4 != 0) {
        GavoCorrectionsFile file;
        file.minor = std::uint8_t(6 + rng() % 4);
        file.m = 1 + rng() % 8;
        file.frames = rng() % (file.m + 1);
        file.c = 1 + rng() % 512;
        file.s = 1 + rng() % 16;
        // Draws a new step until the adjust rows fit the 120,000 table entries. With 512 channels
        // in minor 6, step 1 would need 184,320 and is redrawn; step 2 needs 92,160 and passes.
        do
            file.step = 1 + rng() % 255;
        while (std::size_t(file.minor == 6 ? file.c : file.s) * 360 / file.step > 120000);
        file.adjustDivisor = std::uint16_t(1 + rng() % 400);
        file.starts.clear(), file.ends.clear();
        for (unsigned i = 0; i < file.m; ++i) {
            file.starts.push_back(std::int32_t(rng() % 9216000));
            file.ends.push_back(std::int32_t(rng() % 9216000));
        }
        file.azimuth = std::int32_t(rng() % 3072000);
        const std::vector<std::uint8_t> bytes = file.bytes();
        // On the heap, as the corrections hold whole adjust tables and are large for a stack
        // frame.
        auto next = std::make_unique<LirvanGavoCorrections>();
        if (!LirvanGavo::parseCorrections(bytes.data(), bytes.size(), corr, *next))
            ADD_FAILURE() << "a generated file was refused";
        corr = *next;
    }
    // Between -120 and +120 degrees; the elevations below stay within 30 degrees either way.
    for (auto& a : corr.azimuth)
        a = std::int32_t(rng() % 6144000) - 3072000;
    for (auto& e : corr.elevation)
        e = std::int32_t(rng() % 1536000) - 768000;
    // The unsigned subtraction wraps below zero, and the cast to 16 bits brings the negative value
    // back.
    for (auto& a : corr.azimuth16)
        a = std::int16_t(rng() % 24000 - 12000);
    for (auto& e : corr.elevation16)
        e = std::int16_t(rng() % 6000 - 3000);
    for (auto& s : corr.sensor_index)
        s = std::uint8_t(rng() % 8 == 0 ? rng() : rng() % 16);
    for (auto* table : {&corr.azimuth_adjust, &corr.elevation_adjust})
        for (auto& v : *table)
            v = std::int8_t(rng());
    switch (rng() % 8) {
    case 0: corr.adjust_step = 0; break;
    // The step no longer fits the imported table, so rows can start or end past it and the
    // decoders' bound tests come into play.
    case 1: corr.adjust_step = std::uint8_t(1 + rng() % 255); break;
    case 2: corr.adjust_divisor = 0; break;
    default: break;
    }
    corr.header.bytes[15] = std::uint8_t(rng() % 4 == 0 ? rng() : 1 + rng() % 2);
    // Flips the flag without touching the values, so both the raw and the mirror path are taken
    // whatever was imported.
    if (rng() % 3 == 0)
        corr.loaded = !corr.loaded;
    corr.intensityMapping = rng() % 2;
    for (auto& v : corr.intensityMap)
        v = int(rng() % 256);
    corr.channelConfigLoaded = rng() % 2;
    if (corr.channelConfigLoaded) {
        // Anything from no loop at all to four. A third of them get a random length, empty
        // included, so that slots without a cell are covered.
        corr.channelConfig.loops.assign(rng() % 5, {});
        for (auto& loop : corr.channelConfig.loops) {
            loop.resize(rng() % 3 == 0 ? rng() % 400 : 354);
            for (int& v : loop)
                v = int(rng() % 600);
        }
    }
    c.firetimes.enabled = rng() % 2;
    for (auto& t : c.firetimes.firetime)
        t = float(rng() % 20000) / 100.0f;
}

// Sixteen-lane passes on or off while it lives.
class SixteenLanes {
public:
    // The shared flag says held off, the argument says on, hence the negation. exchange() sets the
    // new state and hands back the old one in a single step.
    explicit SixteenLanes(bool on) : was_(LirvanGavo::sixteenLanesHeldOff().exchange(!on)) {}
    // Puts back what was found, not a fixed default, so nested guards work as long as they end in
    // reverse order.
    ~SixteenLanes() { LirvanGavo::sixteenLanesHeldOff().store(was_); }
    // A copy would restore the flag a second time, at the wrong moment.
    SixteenLanes(const SixteenLanes&) = delete;
    SixteenLanes& operator=(const SixteenLanes&) = delete;

private:
    bool was_;
};

std::string formName(int lanes)
{
    return lanes == 1 ? " scalar" : lanes == 8 ? " wide" : " sixteen lanes";
}

// Runs every packet through the three reference decoders once, then through the current decoder in
// each lane width, and demands identical slots. A failed assertion leaves only this function, so a
// caller that goes on afterwards has to ask HasFatalFailure().
void compare(const std::vector<std::vector<std::uint8_t>>& packets, LirvanGavoCalibration& c,
             const LirvanGavoStatus& s, const std::string& what)
{
    std::vector<Slot> was, before, previous, is;
    for (std::size_t n = 0; n < packets.size(); ++n) {
        const auto& d = packets[n];
        // Every third packet leaves the field unrecorded; the others run from -1 to 3, so a packet
        // without a field occurs as well.
        const int field = n % 3 == 0 ? MirrorField::kUnrecorded : int(n % 5) - 1;
        was.clear(), before.clear(), previous.clear();
        reference::decode(c, s, d.data(), std::uint32_t(d.size()), std::uint32_t(n), field,
                          [&](int row, int slot, const LirvanGavoPointInfo& p) { was.push_back({row, slot, p}); });
        gavo_before::decode(c, s, d.data(), std::uint32_t(d.size()), std::uint32_t(n), field,
                            [&](int row, int slot, const LirvanGavoPointInfo& p) { before.push_back({row, slot, p}); });
        gavo_previous::decode(
            c, s, d.data(), std::uint32_t(d.size()), std::uint32_t(n), field,
            [&](int row, int slot, const LirvanGavoPointInfo& p) { previous.push_back({row, slot, p}); });
        // The scalar passes and, where the processor has them, the AVX2 ones
        // on eight lanes and on sixteen (AVX-512).
        for (const int lanes : {1, 8, 16}) {
            if (lanes == 16 && !simd::processorHasAvx512())
                continue;
            const bool narrow = lanes == 1;
            // Both guards live to the end of the loop body, so the sink decode and the row decode
            // below run in the same lane width.
            const simd::NarrowOnly forms(narrow);
            const SixteenLanes sixteen(lanes == 16);
            is.clear();
            LirvanGavoModel::decode(
                c, s, d.data(), std::uint32_t(d.size()), std::uint32_t(n), field,
                [&](int row, int slot, const LirvanGavoPointInfo& p) { is.push_back({row, slot, p}); });
            // Every reference: the first decoder and the two after it.
            for (const std::vector<Slot>* ref : {&was, &before, &previous}) {
                const char* which = ref == &was      ? " (first decoder)"
                                    : ref == &before ? " (decoder before the kept blocks)"
                                                     : " (decoder of the separate tables)";
                const std::string how = what + which + formName(lanes) + " packet " +
                                        std::to_string(n) + " form " + std::to_string(int(d[2])) + "." +
                                        std::to_string(int(d[3]));
                // Equal sizes come first, because the loop below indexes both lists with one
                // counter.
                ASSERT_EQ(ref->size(), is.size()) << how;
                for (std::size_t k = 0; k < ref->size(); ++k) {
                    const Slot& r = (*ref)[k];
                    ASSERT_TRUE(r.row == is[k].row && r.slot == is[k].slot && same(r.p, is[k].p))
                        << how << " slot " << r.slot;
                }
            }
            // Straight into a row, the row starting anywhere in a line: slot
            // k of the row holds the sink's k-th point, and nothing outside
            // the slots is written.
            {
                constexpr std::size_t kSlack = 8;
                // The 128 spare bytes cover the largest shift of the row, 63 to reach a line and
                // 60 past it. The fill byte makes a stray write visible on either side.
                std::vector<unsigned char> bytes(128 + sizeof(LirvanGavoPointInfo) * (LirvanGavo::kRowWidth + kSlack),
                                                 0xAB);
                const std::vector<unsigned char> untouched = bytes;
                // Bytes from the buffer's start to the next 64-byte line, 0 when it already lies
                // on one.
                const std::size_t toLine = (64 - (reinterpret_cast<std::uintptr_t>(bytes.data()) & 63u)) & 63u;
                // Starts 0, 4, ... 60 bytes into the line, changing with the packet number, so
                // that passes which treat aligned rows differently are all met.
                auto* records = reinterpret_cast<LirvanGavoPointInfo*>(bytes.data() + toLine + 4 * (n % 16));
                const unsigned written = LirvanGavoModel::decodeRecords(
                    c, s, d.data(), std::uint32_t(d.size()), std::uint32_t(n), field, records);
                const std::string how = what + " row" + formName(lanes) +
                                        " packet " + std::to_string(n);
                ASSERT_EQ(written, is.size()) << how;
                // Also proves that the sink saw the slots densely from 0, without which a row
                // index and a slot number would not mean the same.
                for (std::size_t k = 0; k < is.size(); ++k)
                    ASSERT_TRUE(is[k].slot == int(k) && same(records[k], is[k].p)) << how << " slot " << k;
                const auto end = reinterpret_cast<const unsigned char*>(records + written);
                const auto begin = reinterpret_cast<const unsigned char*>(records);
                const unsigned char* const all = bytes.data();
                // Everything before the first record and after the last one written has to match
                // the copy taken before decoding.
                ASSERT_TRUE(std::equal(all, begin, untouched.data())) << how << " before the row";
                ASSERT_TRUE(std::equal(end, all + bytes.size(), untouched.data() + (end - all)))
                    << how << " past the slots";
            }
        }
    }
}

} // namespace gavo_identity

TEST(LirvanGavoDecodeIdentity, EveryFormWithRandomCalibrations)
{
    // A fixed seed repeats the same packets on each run, so the round and packet number in a
    // failure message are enough to find the case again.
    std::mt19937 rng(20261217);
    auto c = std::make_unique<LirvanGavoCalibration>();
    // Without this count the comparison could pass on empty lists. The bound at the end, 3,240 of
    // 3,960 packets, is nine of the eleven forms' worth.
    std::size_t decoded = 0;
    for (int round = 0; round < 60; ++round) {
        gavo_identity::randomCorrections(rng, *c);
        LirvanGavoStatus s;
        s.currentMode = std::uint8_t(rng() % 4);
        // One return is picked in about a quarter of the rounds; the rest show all of them.
        s.displayedEcho = std::uint8_t(rng() % 3 == 0 ? rng() % 4 : 0);
        std::vector<std::vector<std::uint8_t>> packets;
        for (const gavo_identity::Form f : gavo_identity::kForms)
            for (int k = 0; k < 6; ++k)
                packets.push_back(gavo_identity::randomPacket(rng, f));
        for (const auto& d : packets)
            decoded += LirvanGavo::check(d.data(), std::uint32_t(d.size())) == LirvanGavo::kData;
        gavo_identity::compare(packets, *c, s, "round " + std::to_string(round));
        // compare() returns early on a fatal failure but cannot end the test, so the remaining
        // rounds are cut off here.
        if (HasFatalFailure())
            return;
    }
    // The generated packets are accepted ones, not only refusals.
    EXPECT_GT(decoded, 60u * 6u * 9u);
}

// The exact reciprocal the adjust rows divide by, over every numerator and
// divisor it is given.
TEST(LirvanGavoDecodeIdentity, RowDividerIsExact)
{
    // Covers every non-zero value of an 8-bit step. Zero is left out, as it has no quotient.
    for (unsigned d = 1; d < 256; ++d) {
        const MirrorField::RowDivider divide(d);
        for (std::uint32_t n = 0; n < MirrorField::RowDivider::kMaxNumerator; ++n)
            if (divide(n) != n / d)
                FAIL() << n << " / " << d;
    }
}

// The prefix told from the first bytes agrees with the whole check: an
// accepted datagram's packet starts where the check says, and any other
// datagram's packet is refused as the datagram is.
TEST(LirvanGavoDecodeIdentity, PacketStartAgreesWithTheCheck)
{
    std::mt19937 rng(38);
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (const gavo_identity::Form f : gavo_identity::kForms) {
        const std::vector<std::uint8_t> bare = gavo_identity::randomPacket(rng, f);
        const std::vector<std::uint8_t> prefixed = gavo_test::prefixed(bare);
        datagrams.push_back(bare);
        // Four datagrams for each form: the bare packet, the prefixed one, the prefixed one with a
        // byte too many, and one cut to its first 24 bytes.
        datagrams.push_back(prefixed);
        std::vector<std::uint8_t> longer = prefixed;
        longer.push_back(0);
        datagrams.push_back(longer);
        datagrams.emplace_back(prefixed.begin(), prefixed.begin() + 24);
    }
    // Zero-filled datagrams of 0 to 29 bytes that open with the prefix byte. From 24 bytes on, a
    // major version stands at index 23, so both sides of that length are tried.
    for (std::uint32_t n = 0; n < 30; ++n) {
        std::vector<std::uint8_t> d(n, 0);
        if (n > 0)
            d[0] = LirvanGavo::kPrefixByte;
        if (n > 23)
            d[23] = LirvanGavo::kMajor18;
        datagrams.push_back(d);
    }
    int accepted = 0;
    for (const auto& d : datagrams) {
        const auto length = std::uint32_t(d.size());
        std::uint32_t skip = 0;
        const std::uint32_t start = LirvanGavo::packetStart(d.data(), length);
        if (LirvanGavo::checkDatagram(d.data(), length, skip) == LirvanGavo::kData) {
            ++accepted;
            EXPECT_EQ(start, skip);
        } else {
            // Checking from the reported start must refuse as well, or a caller that trusts
            // packetStart() would accept what the whole check turns down.
            EXPECT_NE(LirvanGavo::check(d.data() + start, length - start), LirvanGavo::kData) << length;
        }
    }
    // Keeps the agreement from resting on refusals alone: the accepting branch has to have run at
    // least fourteen times.
    EXPECT_GE(accepted, 11 + 3);
}

// The entry pass gives at() of every table index, the axes and the sums the
// small tables cannot tell included, in each wide form and wherever a slot
// falls among the groups of eight and sixteen lanes (the scalar form reads
// at() itself).
TEST(LirvanGavoDecodeIdentity, EntriesAreTheTablesAtEveryIndex)
{
    const AngleTable& table = AngleTable::instance();
    auto s = std::make_unique<LirvanGavo::BlockSlots>();
    constexpr unsigned kN = 509; // not a whole number of groups
    using gavo_identity::bits;
    for (const int lanes : {8, 16}) {
        if (!simd::processorHasAvx2() || (lanes == 16 && !simd::processorHasAvx512()))
            continue;
        const simd::NarrowOnly forms(false);
        const gavo_identity::SixteenLanes sixteen(lanes == 16);
        for (int first = 0; first < MAX_AZI_LEN; first += int(kN)) {
            for (unsigned j = 0; j < kN; ++j) {
                // The last batch reaches past the table, so its surplus slots repeat the final
                // index.
                const int i = std::min(first + int(j), MAX_AZI_LEN - 1);
                s->azimuthUnits[j] = i;
                // Elevations run down while azimuths run up, so a pass that mixed up the two would
                // give wrong values nearly everywhere.
                s->elevationUnits[j] = MAX_AZI_LEN - 1 - i;
            }
            LirvanGavo::blockEntries(*s, 0, kN);
            for (unsigned j = 0; j < kN; ++j) {
                const SinCos a = table.at(s->azimuthUnits[j]), e = table.at(s->elevationUnits[j]);
                // The azimuth in degrees is written by the same pass and is held to the scalar
                // division, bit for bit.
                const bool same = bits(a.sin) == bits(s->sinA[j]) && bits(a.cos) == bits(s->cosA[j]) &&
                                  bits(e.sin) == bits(s->sinE[j]) && bits(e.cos) == bits(s->cosE[j]) &&
                                  bits(float(std::uint32_t(s->azimuthUnits[j])) / 25600.0f) ==
                                      bits(s->azimuthCalib[j]);
                if (!same)
                    FAIL() << lanes << " lanes, index " << s->azimuthUnits[j] << " / " << s->elevationUnits[j];
            }
        }
    }
}

// A channel whose adjust row ends at the tables' end: the samples of the
// entries just before it (which the wide passes read one by one) and past
// it, at every column the block azimuth crosses there.
TEST(LirvanGavoDecodeIdentity, AdjustRowsAtTheTablesEnd)
{
    auto c = std::make_unique<LirvanGavoCalibration>();
    GavoCorrectionsFile file;
    file.c = 512;
    // The first window runs from 100 to 130 degrees and holds all the azimuths used below, so
    // every block takes the mirror formula and reads the adjust rows.
    file.starts = {2560000, 3840000, 6912000};
    file.ends = {3328000, 5376000, 8448000};
    const std::vector<std::uint8_t> bytes = file.bytes();
    auto next = std::make_unique<LirvanGavoCorrections>();
    ASSERT_TRUE(LirvanGavo::parseCorrections(bytes.data(), bytes.size(), c->corrections, *next));
    c->corrections = *next;
    // Rows of 360 entries a channel: channel 333's runs from 119,880 to
    // the end, column 117 is its entry three before the end.
    c->corrections.adjust_step = 1;
    for (std::size_t i = 119000; i < std::size_t(LirvanGavoCorrections::kAdjustEntries); ++i) {
        // Neighbouring entries differ and the two tables follow different patterns, so a read one
        // entry off or from the wrong table changes the result.
        c->corrections.azimuth_adjust[i] = std::int8_t(5 * i);
        c->corrections.elevation_adjust[i] = std::int8_t(3 * i + 1);
    }
    std::vector<std::vector<std::uint8_t>> packets;
    // Eighty azimuths 0.05 degree apart from 116 to just below 120 degrees. For channel 333,
    // column 118 still blends entries 119,998 and 119,999, while column 119 would need entry
    // 120,000 and gives 0.
    for (std::uint32_t a = 116u * 25600u; a < 120u * 25600u; a += 1280u) {
        GavoPacket p;
        p.major = 4, p.minor = 5, p.blocks = 1, p.blockIndex = 1; // channels 256 to 511
        p.azimuths = {a};
        p.units.resize(256);
        for (unsigned i = 0; i < 256; ++i)
            p.units[i] = {std::uint16_t(1000 + 13 * i), std::uint8_t(i), 0};
        packets.push_back(p.bytes());
        // A refused packet would give empty lists that compare as equal, so each one has to be
        // accepted first.
        ASSERT_EQ(LirvanGavo::check(packets.back().data(), std::uint32_t(packets.back().size())), LirvanGavo::kData);
    }
    gavo_identity::compare(packets, *c, LirvanGavoStatus{}, "adjust rows at the end");
}
