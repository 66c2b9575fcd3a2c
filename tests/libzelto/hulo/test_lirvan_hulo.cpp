// LirvanHulo datagrams of the three versions built byte by byte from the
// layouts, checked, timed and decoded; expected points computed here from the
// geometry with the library's trigonometry, not through the decoders' tables
// or helpers. Binary corrections of minors 6 to 8 and channel configurations
// round-trip, and malformed ones are refused with the record unchanged.
#include "hulo_packets.h"

#include <zelto/lirvan_hulo.h>

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;
using namespace hulo_test;

namespace {

constexpr double kRad = M_PI / 180.0;
// One degree in the tables' unit, so a turn is 9,216,000. It is signed so that negative multiples
// stay negative.
constexpr std::int64_t kDeg = 25600;

// Runs the decoder that the minor byte names and returns its points in call order. Corrections and
// status are the caller's, so monitor entries and play mode carry over from one call to the next.
// The checks here are EXPECT rather than ASSERT because gtest's ASSERT macros can return only from
// void functions.
std::vector<LirvanHuloPointInfo> decode(const std::vector<std::uint8_t>& p, LirvanHuloCorrections& corr,
                                        LirvanHuloStatus& status, std::vector<int>* slots = nullptr)
{
    EXPECT_EQ(LirvanHulo::check(p.data(), std::uint32_t(p.size())), 0);
    LirvanHuloPacketUnion packet(Time{}, -1, p.data(), std::uint32_t(p.size()));
    packet.index = 4;
    std::vector<LirvanHuloPointInfo> out;
    LirvanHuloFiretimes firetimes;
    const auto sink = [&](int row, int slot, LirvanHuloPointInfo q) {
        EXPECT_EQ(row, 4);
        if (slots)
            slots->push_back(slot);
        out.push_back(q);
    };
    switch (p[3]) {
    case 5: parsePointsLirvanHuloV5(corr, firetimes, status, packet, sink); break;
    case 6: parsePointsLirvanHuloV6(corr, firetimes, status, packet, sink); break;
    default: parsePointsLirvanHuloV9(corr, firetimes, status, packet, sink); break;
    }
    return out;
}

// fmod keeps the sign of its first operand, so a negative rest is lifted by a turn: -90 becomes
// 270.
double wrap360(double a)
{
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// Compares a point with its polar form in metres and degrees. Azimuth runs from +y towards +x,
// hence sine for x and cosine for y. Elevation is compared as a signed angle and must be given
// unwrapped, such as -2 and not 358.
void expectAt(const LirvanHuloPointInfo& p, double distance, double elevation, double azimuth)
{
    EXPECT_NEAR(p.distance, distance, 1e-4);
    EXPECT_NEAR(p.elevation, elevation, 1e-4);
    // remainder() takes the shorter way round, so 359.9999 and 0.0001 count as 0.0002 apart.
    EXPECT_NEAR(std::remainder(p.azimuthCalib - azimuth, 360.0), 0.0, 1e-3);
    const double h = distance * std::cos(elevation * kRad);
    EXPECT_NEAR(p.x, h * std::sin(azimuth * kRad), 2e-3);
    EXPECT_NEAR(p.y, h * std::cos(azimuth * kRad), 2e-3);
    EXPECT_NEAR(p.z, distance * std::sin(elevation * kRad), 2e-3);
}

// A minor-6 record written byte by byte: m windows, c channels.
struct V6Record {
    // m and frames are separate bytes, windows held and windows searched, so a test can set them
    // apart. c and step fix the table size: 4 channels at 90 degrees give 4 columns a row and 16
    // entries.
    unsigned m = 3, c = 4, step = 90, scale = 2, frames = 3;
    std::vector<std::uint32_t> start{0, 120 * kDeg, 240 * kDeg}, end{60 * kDeg, 180 * kDeg, 300 * kDeg};
    std::vector<std::int32_t> az, el;
    std::vector<std::int8_t> adjA, adjE;

    // Entries per adjust table. Step 0 gives none instead of a division by zero, so the record
    // with that step can still be built.
    std::size_t n() const { return step ? c * 360 / step : 0; }
    // The length is 53 + 8m + 8c + 2n bytes: 16 of header, 2 of resolution, 3 of step and scale
    // and 32 at the end make the 53. The defaults give 53 + 24 + 32 + 32 = 141.
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> b(16, 0);
        b[0] = 0xEE, b[1] = 0xFF, b[2] = 1, b[3] = 6;
        storeLE16(b.data() + 4, std::uint16_t(c));
        b[6] = std::uint8_t(m), b[7] = std::uint8_t(frames), b[8] = 0x5A;
        const auto put32 = [&](std::uint32_t v) {
            std::uint8_t q[4];
            storeLE32(q, v);
            b.insert(b.end(), q, q + 4);
        };
        b.push_back(0x00), b.push_back(0x64); // resolution 25600
        for (unsigned i = 0; i < m; ++i)
            put32(i < start.size() ? start[i] : 0);
        for (unsigned i = 0; i < m; ++i)
            put32(i < end.size() ? end[i] : 0);
        for (unsigned i = 0; i < c; ++i)
            put32(std::uint32_t(i < az.size() ? az[i] : 0));
        for (unsigned i = 0; i < c; ++i)
            put32(std::uint32_t(i < el.size() ? el[i] : 0));
        b.push_back(std::uint8_t(step));
        b.push_back(std::uint8_t(scale & 0xFF)), b.push_back(std::uint8_t(scale >> 8));
        // The azimuth table is complete before the elevation table starts; in each, the channel at
        // index i has its row at i x 360 / step.
        for (std::size_t i = 0; i < n(); ++i)
            b.push_back(std::uint8_t(i < adjA.size() ? adjA[i] : 0));
        for (std::size_t i = 0; i < n(); ++i)
            b.push_back(std::uint8_t(i < adjE.size() ? adjE[i] : 0));
        for (int i = 0; i < 32; ++i)
            b.push_back(std::uint8_t(i));
        return b;
    }
};

// Imports a record over default corrections. A refusal fails the test but still returns a record,
// left at its defaults.
std::unique_ptr<LirvanHuloCorrections> imported(const std::vector<std::uint8_t>& bytes)
{
    auto base = std::make_unique<LirvanHuloCorrections>();
    auto out = std::make_unique<LirvanHuloCorrections>();
    std::string why;
    EXPECT_TRUE(LirvanHulo::parseCorrections(bytes.data(), bytes.size(), *base, *out, &why)) << why;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Layouts

TEST(LirvanHuloLayout, LengthsFollowEachVersionsFormulaExactly)
{
    struct Case {
        std::uint8_t minor, blocks, flags;
        std::size_t length;
    } cases[] = {
        {5, 1, 0x00, 824},                      // 256 x 3 + 3 + 53
        {5, 1, 0x10, 1080},                     // confidence: four-byte units
        {5, 1, 0x0F, 824 + 17 + 22 + 4 + 32},   // every optional section
        {5, 2, 0x00, 2 * 771 + 53},             // two blocks still fit
        {6, 1, 0x00, 318 * 3 + 3 + 53},
        {6, 1, 0x30, 318 * 5 + 3 + 53},         // 1,646: the longest legal datagram
        {9, 1, 0x00, 360 * 3 + 3 + 65},
        {9, 1, 0x10, 1508},
        {9, 1, 0x0B, 360 * 3 + 3 + 65},         // bits 0, 1, 3 do not count in 4.9
        {9, 1, 0x14, 360 * 4 + 3 + 17 + 65},
    };
    for (const Case& c : cases) {
        HuloPacket h;
        h.minor = c.minor, h.blocks = c.blocks, h.flags = c.flags;
        const auto p = h.bytes();
        SCOPED_TRACE(::testing::Message() << "4." << int(c.minor) << " flags " << int(c.flags));
        ASSERT_EQ(p.size(), c.length);
        EXPECT_EQ(LirvanHulo::check(p.data(), std::uint32_t(p.size())), LirvanHulo::kData);
        // One byte more or less is another datagram.
        std::vector<std::uint8_t> longer = p;
        longer.push_back(0);
        EXPECT_EQ(LirvanHulo::check(longer.data(), std::uint32_t(longer.size())), LirvanHulo::kRejected);
        EXPECT_EQ(LirvanHulo::check(p.data(), std::uint32_t(p.size() - 1)), LirvanHulo::kRejected);
    }
}

TEST(LirvanHuloLayout, RefusesWhatItCannotHold)
{
    HuloPacket good;
    const auto base = good.bytes();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int expected;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change, int expected) {
        std::vector<std::uint8_t> p = base;
        change(p);
        cases.push_back({what, p, expected});
    };
    with("delimiter", [](auto& p) { p[1] = 0xFE; }, LirvanHulo::kBadDelimiter);
    with("major", [](auto& p) { p[2] = 3; }, LirvanHulo::kRejected);
    with("minor 7", [](auto& p) { p[3] = 7; }, LirvanHulo::kRejected);
    // 4.5 with these flags would need 824 bytes for one block or 1,595 for two, never 1,148.
    with("minor 4.5 of a 4.9 length", [](auto& p) { p[3] = 5; }, LirvanHulo::kRejected);
    // One byte cannot hold the two-byte delimiter, so the delimiter is what fails; ten bytes hold
    // it but not the 13-byte header.
    with("one byte", [](auto& p) { p.resize(1); }, LirvanHulo::kBadDelimiter);
    with("no header", [](auto& p) { p.resize(10); }, LirvanHulo::kRejected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LirvanHulo::check(c.bytes.data(), std::uint32_t(c.bytes.size())), c.expected);
    }
    // A legal 4.9 of two blocks (2,231 bytes) is longer than the record: refused, never cut.
    HuloPacket two;
    two.blocks = 2;
    const auto p = two.bytes();
    EXPECT_GT(p.size(), LirvanHuloPacketUnion::kCapacity);
    EXPECT_EQ(LirvanHulo::check(p.data(), std::uint32_t(p.size())), LirvanHulo::kRejected);
    // A null pointer with length 0 is a legal call and reads as a missing delimiter.
    EXPECT_EQ(LirvanHulo::check(nullptr, 0), LirvanHulo::kBadDelimiter);
}

TEST(LirvanHuloLayout, TimesAndSequenceNumbers)
{
    mirror_test::expectTailClocks<HuloPacket>(&LirvanHulo::packetTime);
    // 4.9 carries its number with no flag; 4.5 only with bit 0.
    HuloPacket v9;
    v9.sequence = 77;
    std::uint32_t seq = 0;
    auto p = v9.bytes();
    ASSERT_TRUE(LirvanHulo::sequenceNumber(p.data(), seq));
    EXPECT_EQ(seq, 77u);
    HuloPacket v5;
    v5.minor = 5;
    v5.sequence = 9;
    p = v5.bytes();
    EXPECT_FALSE(LirvanHulo::sequenceNumber(p.data(), seq));
    v5.flags = 1;
    p = v5.bytes();
    ASSERT_TRUE(LirvanHulo::sequenceNumber(p.data(), seq));
    EXPECT_EQ(seq, 9u);
}

// ---------------------------------------------------------------------------
// Corrections

TEST(LirvanHuloCorrections, EveryMinorRoundTripsAtItsFormulaLength)
{
    // Values are patterned so that a shifted or swapped table shows up after the round trip, while
    // staying in range: azimuth offsets from -900 to 4,133, and sensor indexes 0 to 2 for the
    // three sensor rows.
    auto corr = std::make_unique<LirvanHuloCorrections>();
    for (int i = 0; i < 720; ++i) {
        corr->azimuth[std::size_t(i)] = i * 7 - 900;
        corr->elevation[std::size_t(i)] = -i * 11;
        corr->sensorIndex[std::size_t(i)] = std::uint8_t(i % 3);
    }
    for (int i = 0; i < LirvanHuloCorrections::kAdjustEntries; ++i) {
        corr->azimuth_adjust[std::size_t(i)] = std::int8_t(i % 251 - 125);
        corr->elevation_adjust[std::size_t(i)] = std::int8_t(i % 13 - 6);
    }
    corr->adjustStep = 4;
    corr->adjustScale = 3;
    corr->endByte = 0x42;
    // Minor 7: 100 channels over 3 sensor rows; minor 8: the same with its longer header.
    corr->headerV7 = {0xEE, 0xFF, 1, 7, 100, 0, 3, 4, 4, 9, 9, 9, 9, 9, 9, 9, 9};
    // Two more bytes precede the channel count here, so 100 moves from byte 4 to 6 and the 3
    // sensor rows from byte 6 to 8.
    corr->headerV8 = {0xEE, 0xFF, 1, 8, 1, 2, 100, 0, 3, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    // Step 4 gives 90 columns a row. Minor 6 has a row per channel, 360 x 90 = 32,400 entries a
    // table; minors 7 and 8 have a row per sensor, 3 x 90 = 270, and 9 bytes a channel because a
    // sensor index joins the two angles. That makes 67,773, 1,526 and 1,497 bytes.
    struct Case {
        std::uint8_t minor;
        std::size_t length;
    } cases[] = {
        {6, 53 + 8 * 5 + 8 * 360 + 2 * (360 * 90)},
        {7, 54 + 8 * 4 + 9 * 100 + 2 * (3 * 90)},
        {8, 25 + 8 * 4 + 9 * 100 + 2 * (3 * 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.minor));
        corr->minorVersion = c.minor;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(LirvanHulo::writeCorrections(*corr, bytes));
        ASSERT_EQ(bytes.size(), c.length);
        EXPECT_EQ(bytes.size(), LirvanHulo::correctionsSize(c.minor, c.minor == 6 ? 5 : 4,
                                                             c.minor == 6 ? 360 : 100, c.minor == 6 ? 32400 : 270));
        auto back = std::make_unique<LirvanHuloCorrections>();
        auto out = std::make_unique<LirvanHuloCorrections>();
        std::string why;
        ASSERT_TRUE(LirvanHulo::parseCorrections(bytes.data(), bytes.size(), *back, *out, &why)) << why;
        EXPECT_TRUE(out->correctionsLoaded);
        EXPECT_EQ(out->minorVersion, c.minor);
        std::vector<std::uint8_t> again;
        // Comparing bytes covers all that the record carries; entries past its channel and row
        // counts are not in it and may differ.
        ASSERT_TRUE(LirvanHulo::writeCorrections(*out, again));
        EXPECT_EQ(again, bytes);
    }
    // Minor 5 has no binary form: writing fails and leaves the buffer empty.
    corr->minorVersion = 5;
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(LirvanHulo::writeCorrections(*corr, none));
    EXPECT_TRUE(none.empty());
}

TEST(LirvanHuloCorrections, MalformedRecordsAreRefusedWithTheRecordUnchanged)
{
    V6Record good;
    const auto base = good.bytes();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Changes the fields and then builds the record, so its length stays consistent with its
    // counts and the changed value is what gets refused. The raw cases below edit finished bytes
    // instead.
    auto with = [&](const char* what, auto change) {
        V6Record r = good;
        change(r);
        cases.push_back({what, r.bytes()});
    };
    cases.push_back({"truncated by one byte", {base.begin(), base.end() - 1}});
    cases.push_back({"one byte too many", [&] { auto b = base; b.push_back(0); return b; }()});
    cases.push_back({"header only", {base.begin(), base.begin() + 16}});
    cases.push_back({"no delimiter", [&] { auto b = base; b[0] = 0; return b; }()});
    cases.push_back({"minor 5", [&] { auto b = base; b[3] = 5; return b; }()});
    with("adjust scale 0", [](V6Record& r) { r.scale = 0; });
    with("adjust step 0", [](V6Record& r) { r.step = 0; });
    with("nine windows", [](V6Record& r) { r.m = 9; r.frames = 9; });
    // Step 180 keeps the tables at 1,442 entries, so only the channel limit of 720 is exceeded.
    with("721 channels", [](V6Record& r) { r.c = 721; r.step = 180; });
    // 700 channels are allowed, but 700 x 360 = 252,000 entries are not.
    with("adjust tables past 120,000", [](V6Record& r) { r.c = 700; r.step = 1; });
    // A window edge must stay below a full turn, so 9,216,000 itself is refused; an angle may
    // equal a turn and is refused from one unit above.
    with("window beyond a turn", [](V6Record& r) { r.end[1] = 360 * kDeg; });
    with("angle beyond a turn", [](V6Record& r) { r.el = {0, 0, 360 * kDeg + 1}; });
    // Minor 7 with a channel on a sensor row the tables do not have.
    std::vector<std::uint8_t> v7(17, 0);
    v7[0] = 0xEE, v7[1] = 0xFF, v7[2] = 1, v7[3] = 7, v7[4] = 2, v7[6] = 1, v7[7] = 0, v7[8] = 0;
    v7.push_back(0x00), v7.push_back(0x64);
    v7.push_back(0), v7.push_back(1); // sensorIndex: 0 and 1, but one row
    v7.resize(v7.size() + 16, 0);
    v7.push_back(180), v7.push_back(1), v7.push_back(0);
    // Step 180 makes two columns, so one row takes two bytes in each table; 32 closing bytes
    // follow.
    v7.resize(v7.size() + 4 + 32, 0);
    // 76 bytes: the length is right, so it is not what gets this record refused.
    ASSERT_EQ(v7.size(), LirvanHulo::correctionsSize(7, 0, 2, 2));
    cases.push_back({"sensor index without a row", v7});

    auto current = std::make_unique<LirvanHuloCorrections>();
    current->azimuth[0] = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three distinct values tell the outcomes apart: 999 is an untouched output, 1234 a copied
        // base, 0 a partly read record.
        auto out = std::make_unique<LirvanHuloCorrections>(*current);
        out->azimuth[0] = 999; // untouched by a refusal
        std::string why;
        EXPECT_FALSE(LirvanHulo::parseCorrections(c.bytes.data(), c.bytes.size(), *current, *out, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(out->azimuth[0], 999);
        EXPECT_FALSE(out->correctionsLoaded);
    }
    // The good record itself imports.
    EXPECT_TRUE(imported(base)->correctionsLoaded);
}

TEST(LirvanHuloCorrections, AdjustInterpolatesWithinTheChannelsRow)
{
    V6Record r;
    r.c = 3, r.step = 90, r.scale = 4; // four columns a row: 0, 90, 180, 270 degrees
    r.adjA = {0, 0, 0, 0, /* channel 1 */ 8, 16, 24, 40, /* channel 2 */ 100, 0, 0, 0};
    r.adjE = {0, 0, 0, 0, -8, -16, -24, -40, -100, 0, 0, 0};
    const auto corr = imported(r.bytes());
    // Worked case: channel 1, counted from 0, at 45 degrees lies halfway between 8 and 16, so 12 /
    // 4 = 3 degrees, returned as 76,800. At 315 degrees it is (40 + 8) / 2 = 24, or 6 degrees.
    struct Case {
        std::uint16_t channel;
        double degrees;
        double azimuthEntries; // the interpolated table value
    } cases[] = {
        {1, 0.0, 8},
        {1, 90.0, 16},
        {1, 45.0, 12},              // halfway: the mean
        {1, 315.0, (40 + 8) / 2.0}, // the last column wraps to the row's own first
        {1, 360.0 + 90.0, 16},      // an azimuth past a turn is reduced
        {2, 0.0, 100},
        {0, 315.0, 0},              // never the previous row's entries
        {3, 0.0, 0},                // no such channel: no adjustment
        {719, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channel << " at " << c.degrees);
        const auto a = std::uint32_t(std::llround(c.degrees * double(kDeg)));
        EXPECT_NEAR(corr->getAzimuthAdjust(c.channel, a), c.azimuthEntries / 4.0 * 25600.0, 1e-2);
        EXPECT_NEAR(corr->getElevationAdjust(c.channel, a), -c.azimuthEntries / 4.0 * 25600.0, 1e-2);
    }
    auto other = std::make_unique<LirvanHuloCorrections>(*corr);
    // A minor without adjust tables gives exactly 0, whatever the arrays hold.
    other->minorVersion = 5;
    EXPECT_EQ(other->getAzimuthAdjust(1, 0), 0.0f);
    EXPECT_EQ(other->getElevationAdjust(1, 0), 0.0f);
}

// The decoder finds the column pair once a block: every channel's
// adjustment is then bit for bit what the per-point formula gives, for a
// channel's own row (minor 6) and a sensor's (minor 7), on columns, between
// them, past the last and past a turn.
TEST(LirvanHuloCorrections, TheBlocksColumnGivesThePerPointAdjustmentExactly)
{
    V6Record r;
    // 120 columns for each of 720 channels make 86,400 entries, within the 120,000 allowed. A
    // scale of 7 leaves inexact quotients, so a different order of float operations can show in
    // the bits.
    r.c = 720, r.step = 3, r.scale = 7;
    r.adjA.resize(r.n());
    r.adjE.resize(r.n());
    std::uint32_t seed = 12345;
    // A fixed seed repeats the same tables on each run. Unsigned overflow is the modulus of this
    // generator, and the top byte is used because the low bits repeat after few steps.
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::size_t i = 0; i < r.n(); ++i) {
        r.adjA[i] = std::int8_t(next() >> 24);
        r.adjE[i] = std::int8_t(next() >> 24);
    }
    auto corr = imported(r.bytes());
    ASSERT_TRUE(corr->correctionsLoaded);
    // The per-point formula: row of the channel (or of its sensor), column
    // of the reduced azimuth, the last wrapping to the row's first.
    const auto perPoint = [](const LirvanHuloCorrections& k, const std::array<std::int8_t, LirvanHuloCorrections::kAdjustEntries>& t,
                             unsigned channel, std::uint32_t azimuth) {
        const unsigned step = k.adjustStep, columns = 360u / step;
        const unsigned row = k.minorVersion == 6 ? channel : k.sensorIndex[channel];
        if (row >= (k.minorVersion == 6 ? k.channelCount() : k.sensorCount()))
            return 0.0f;
        // Multiplied before dividing, which matters for a step that does not divide 360: at step
        // 7, row 6 starts at 2,160 / 7 = 308 and not at 6 x 51 = 306.
        const std::size_t base = std::size_t(row) * 360u / step;
        const std::uint32_t a = azimuth % 9216000u;
        const unsigned span = step * 25600u;
        const unsigned c = (a / span) % columns;
        // The share of the way to the next column: 38,400 units at step 3 is 1.5 degrees, so x =
        // 0.5. The divisions stay separate and in this order, as merging them could change the
        // last bit.
        const float x = float(a - span * (a / span)) / 25600.0f / float(step);
        const float v = (1.0f - x) * float(t[base + c]) + x * float(t[base + (c + 1) % columns]);
        return v / float(k.adjustScale) * 25600.0f;
    };
    // Comparing the raw bits is stricter than ==, which takes 0.0 and -0.0 as equal.
    const auto bits = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    for (const unsigned minor : {6u, 7u}) {
        SCOPED_TRACE(minor);
        // The same tables are read again with rows per sensor; corr is changed for good, so minor
        // 6 has to run first.
        if (minor == 7) {
            corr->minorVersion = 7;
            corr->headerV7[6] = 4; // four sensors' rows
            for (std::size_t i = 0; i < corr->sensorIndex.size(); ++i)
                corr->sensorIndex[i] = std::uint8_t(i % 4);
            ASSERT_EQ(corr->sensorCount(), 4u);
        }
        // In columns of 76,800 units: on column 0, one unit past it, on column 1, halfway between
        // the two, in the last column that wraps to the first, one turn plus 77,777 that reduces
        // to just past column 1, and inside column 52.
        for (std::uint32_t a : {0u, 1u, 3u * 25600u, 3u * 25600u / 2u, 9215999u, 9216000u + 77777u, 4000000u}) {
            const LirvanHuloCorrections::AdjustColumn column = corr->adjustColumn(a);
            // Steps of 7 share no factor with 4, so all four sensor rows are visited.
            for (unsigned ch = 0; ch < 720; ch += 7) {
                const float az = corr->azimuthAdjustAt(std::uint16_t(ch), column);
                const float el = corr->elevationAdjustAt(std::uint16_t(ch), column);
                ASSERT_EQ(bits(az), bits(perPoint(*corr, corr->azimuth_adjust, ch, a))) << a << " " << ch;
                ASSERT_EQ(bits(el), bits(perPoint(*corr, corr->elevation_adjust, ch, a))) << a << " " << ch;
                ASSERT_EQ(bits(corr->getAzimuthAdjust(std::uint16_t(ch), a)), bits(az));
            }
        }
    }
}

TEST(LirvanHuloCorrections, SplitWindowsAndFrameSpan)
{
    auto corr = std::make_unique<LirvanHuloCorrections>();
    EXPECT_EQ(corr->windowCount(), 5);
    EXPECT_NE(corr->adjustScale, 0);
    // The default record scales the first window's start by adjustScale; minors 7 and 8 report 0
    // instead.
    EXPECT_EQ(corr->getFrameSplitAzimuth(), corr->start_frame[0] * corr->adjustScale);
    for (std::uint8_t minor : {7, 8}) {
        corr->minorVersion = minor;
        EXPECT_EQ(corr->getFrameSplitAzimuth(), 0u);
    }
    // More frames named than windows held: only the held ones are searched.
    corr->minorVersion = 6;
    corr->headerV6[7] = 200;
    EXPECT_EQ(corr->windowCount(), 5);
    // Twelve held and 200 searched are both past the eight slots of the window arrays, so the
    // count is capped at 8.
    corr->headerV6[6] = 12;
    EXPECT_EQ(corr->windowCount(), 8);

    corr->minorVersion = 6;
    // Ten values are start and end of five windows, though windowCount() is 8 at this point. One
    // hundredth of a degree is 256 units, so a start of 153,600 becomes 600.
    const std::vector<long long> span = LirvanHulo::frameSpanWindows(*corr);
    ASSERT_EQ(span.size(), 10u);
    EXPECT_EQ(span[0], 600); // 6 degrees in 0.01 degree
    EXPECT_EQ(span[1], 6600);
    const auto before = corr->start_frame;
    EXPECT_TRUE(LirvanHulo::setFrameSpanWindows(*corr, span));
    EXPECT_EQ(corr->start_frame, before);
    EXPECT_FALSE(LirvanHulo::setFrameSpanWindows(*corr, {1, 2, 3}));
    std::vector<long long> far = span;
    far[3] = 36000;
    EXPECT_FALSE(LirvanHulo::setFrameSpanWindows(*corr, far));
    EXPECT_EQ(corr->start_frame, before);
}

// ---------------------------------------------------------------------------
// Decoders

TEST(LirvanHuloDecoder, V9PointsLandOnTheMirrorGeometry)
{
    V6Record r;
    // Step 180 gives each channel two columns, at 0 and 180 degrees, so channel 6, at index 5,
    // starts at entry 10.
    r.c = 720, r.step = 180, r.scale = 2;
    r.az.assign(720, 0);
    r.el.assign(720, 0);
    r.az[5] = 30 * kDeg;  // channel 6
    r.el[5] = -2 * kDeg;
    r.az[365] = 10 * kDeg; // channel 366, laser group 1
    r.el[365] = 3 * kDeg;
    r.adjA.assign(r.n(), 0);
    r.adjE.assign(r.n(), 0);
    r.adjA[5 * 2] = 4;  // channel 6, column 0: +2 degrees at 0 degrees of azimuth
    r.adjE[5 * 2] = -2; // -1 degree
    const auto corr = imported(r.bytes());
    LirvanHuloStatus status;

    HuloPacket h;
    h.unitMm = 4;
    h.azimuths = {20 * kDeg}; // in window 0 (0..60 degrees)
    h.units.resize(360);
    h.units[5] = {2500, 77, 0}; // 10 m
    h.units[6] = {0, 9, 0};
    std::vector<int> slots;
    auto pts = decode(h.bytes(), *corr, status, &slots);
    ASSERT_EQ(pts.size(), 360u);
    for (int i = 0; i < 360; ++i)
        ASSERT_EQ(slots[std::size_t(i)], i);
    // Calibrated: twice the travel from the window start, less the offset,
    // plus the adjustment interpolated at 20 of 180 degrees.
    const double x = 20.0 / 180.0;
    // x = 1/9, so the azimuth adjustment is 8/9 x 2 = 1.778 degrees and the elevation one -0.889.
    // The expected point is at azimuth 40 - 30 + 1.778 = 11.778 and elevation -2.889.
    const double adjA = (1 - x) * 4 / 2.0, adjE = (1 - x) * -2 / 2.0;
    EXPECT_EQ(pts[5].channel, 6);
    EXPECT_EQ(pts[5].field, 0);
    EXPECT_EQ(pts[5].intensity, 77);
    EXPECT_EQ(pts[5].timestamp, 250000u);
    EXPECT_NEAR(pts[5].azimuth, 20.0, 1e-4);
    expectAt(pts[5], 10.0, -2.0 + adjE, wrap360(2 * 20.0 - 30.0 + adjA));
    // No return: angles, no position.
    EXPECT_EQ(pts[6].channel, 7);
    EXPECT_EQ(pts[6].distance, 0.0f);
    EXPECT_EQ(pts[6].x, 0.0f);
    EXPECT_EQ(pts[6].z, 0.0f);
    EXPECT_NEAR(pts[6].azimuthCalib, 40.0, 1e-3);

    // Play mode 2: the raw azimuth less half the offset, no adjustment.
    status.currentMode = 2;
    pts = decode(h.bytes(), *corr, status);
    expectAt(pts[5], 10.0, -2.0, wrap360(20.0 - 15.0));

    // Laser group 1 holds channels 361 to 720.
    status.currentMode = 0;
    h.group = 1;
    pts = decode(h.bytes(), *corr, status);
    // Group 1 adds 360 to the place in the block: 360 + 5 + 1 = 366. Its adjust row is zero, so
    // the azimuth is plainly 40 - 10 = 30 degrees.
    EXPECT_EQ(pts[5].channel, 366);
    expectAt(pts[5], 10.0, 3.0, wrap360(2 * 20.0 - 10.0));
    // Group 2 would be channels 721 and on: the tables have none, so the points are hidden.
    h.group = 2;
    pts = decode(h.bytes(), *corr, status);
    for (const auto& p : pts)
        EXPECT_EQ(p.channel, 0);
}

TEST(LirvanHuloDecoder, FieldsOfWindowsAndBlocksInNone)
{
    V6Record r;
    r.m = 2, r.frames = 2;
    // Window 0 crosses the zero point, so its start is above its end and both 355 and 5 degrees
    // lie in it.
    r.start = {350 * kDeg, 100 * kDeg};
    r.end = {10 * kDeg, 120 * kDeg};
    const auto corr = imported(r.bytes());
    LirvanHuloStatus status;
    struct Case {
        double degrees;
        int field;
    } cases[] = {{5, 0}, {355, 0}, {20, 65535}, {110, 1}, {360 + 110, 1}};
    // 470 degrees fits the three-byte azimuth and must come out as 110, both in the window found
    // and in the azimuth reported.
    for (const Case& c : cases) {
        HuloPacket h;
        h.azimuths = {std::uint32_t(c.degrees * double(kDeg))};
        h.units.assign(360, Unit{100, 1, 0});
        const auto pts = decode(h.bytes(), *corr, status);
        EXPECT_EQ(pts[0].field, c.field) << c.degrees;
        EXPECT_NEAR(pts[0].azimuth, wrap360(c.degrees), 1e-3);
        EXPECT_TRUE(std::isfinite(pts[0].x));
        EXPECT_GE(pts[0].azimuthCalib, 0.0f);
        EXPECT_LT(pts[0].azimuthCalib, 360.0f);
    }
}

TEST(LirvanHuloDecoder, LargeOffsetsStayWithinTheTables)
{
    // Offsets of nearly a turn either way, with windows at the turn's end:
    // every index is taken with a floored modulo.
    V6Record r;
    r.c = 2;
    // A window of just under one degree, ending 600 units short of the full turn.
    r.start = {359 * kDeg, 0, 0};
    r.end = {359 * kDeg + 25000, 0, 0};
    // A full turn is the largest angle an import accepts, and an adjustment of -127 at scale 1
    // moves the angle by another 127 degrees.
    r.az = {std::int32_t(360 * kDeg), -std::int32_t(360 * kDeg)};
    r.el = {-std::int32_t(360 * kDeg), std::int32_t(360 * kDeg)};
    r.adjA.assign(r.n(), -127);
    r.adjE.assign(r.n(), -127);
    r.scale = 1;
    const auto corr = imported(r.bytes());
    LirvanHuloStatus status;
    for (int mode : {0, 2}) {
        status.currentMode = std::uint8_t(mode);
        // Zero, a point inside the narrow window, and the largest azimuth three bytes can hold,
        // 16,777,215 units or about 655 degrees.
        for (std::uint32_t a : {0u, std::uint32_t(359 * kDeg + 100), std::uint32_t(65535u * 256u + 255u)}) {
            HuloPacket h;
            h.azimuths = {a};
            h.units.assign(360, Unit{1000, 1, 0});
            const auto pts = decode(h.bytes(), *corr, status);
            for (int k = 0; k < 2; ++k) {
                EXPECT_GE(pts[std::size_t(k)].azimuthCalib, 0.0f);
                EXPECT_LT(pts[std::size_t(k)].azimuthCalib, 360.0f);
                // Sine and cosine taken at one index keep the distance at 1,000 x 4 mm = 4 m
                // whatever the angle, so a value from outside the tables would be likely to show
                // here.
                EXPECT_NEAR(std::hypot(std::hypot(pts[std::size_t(k)].x, pts[std::size_t(k)].y),
                                       pts[std::size_t(k)].z),
                            4.0, 1e-3);
            }
        }
    }
}

TEST(LirvanHuloDecoder, ReturnSelectionMonitorAndIntensityCodes)
{
    auto corr = std::make_unique<LirvanHuloCorrections>();
    LirvanHuloStatus status;
    // Two 4.5 blocks, first return 1 of 2: selecting the second drops block 0.
    HuloPacket h;
    // Blocks number their returns upwards from the first, so here block 0 is return 1 and block 1
    // is return 2.
    h.minor = 5, h.blocks = 2, h.firstReturn = 1, h.returns = 2, h.flags = 0;
    h.units.assign(512, Unit{100, 5, 0});
    status.displayedEcho = 2;
    std::vector<int> slots;
    auto pts = decode(h.bytes(), *corr, status, &slots);
    ASSERT_EQ(pts.size(), 512u);
    EXPECT_EQ(slots.back(), 511);
    EXPECT_EQ(pts[0].channel, 0);
    EXPECT_EQ(pts[0].field, 255); // the default point
    EXPECT_EQ(pts[256].channel, 1);
    // No first-return byte: every block is return 0 and dropped.
    h.firstReturn = 0;
    pts = decode(h.bytes(), *corr, status);
    for (const auto& p : pts)
        ASSERT_EQ(p.channel, 0);
    status.displayedEcho = 0;

    // 4.5 laser group 2 from unit 208 names channels past 720: hidden.
    h.firstReturn = 1, h.blocks = 1, h.group = 2;
    h.units.assign(256, Unit{100, 5, 0});
    pts = decode(h.bytes(), *corr, status);
    EXPECT_EQ(pts[207].channel, 720);
    EXPECT_EQ(pts[208].channel, 0);

    // 4.9: the monitor entry is written even when every block is dropped; a
    // mapped intensity code splits into the map's value and a confidence.
    HuloPacket v9;
    v9.monitorValue = 0x1234, v9.monitorIndex = 7, v9.firstReturn = 0;
    v9.units.assign(360, Unit{100, 0xC5, 0});
    status.displayedEcho = 1;
    decode(v9.bytes(), *corr, status);
    EXPECT_EQ(status.monitorValues[7].value, 0x1234);
    EXPECT_TRUE(status.monitorValues[7].valid);
    EXPECT_FALSE(status.monitorValues[8].valid);
    status.displayedEcho = 0;
    corr->intensityMapping = true;
    // 0xC5 is 11 000101 in binary: the low six bits pick map entry 5 and the top two give
    // confidence 3.
    corr->intensityMap[5] = 321;
    pts = decode(v9.bytes(), *corr, status);
    EXPECT_EQ(pts[0].intensity, 321);
    EXPECT_EQ(pts[0].confidence, 3);
    // With the map off the whole byte, 197, is the intensity, and flag 0x10 adds a byte of its own
    // for the confidence.
    corr->intensityMapping = false;
    v9.flags = 0x10;
    v9.units[0].confidence = 0x21;
    pts = decode(v9.bytes(), *corr, status);
    EXPECT_EQ(pts[0].intensity, 0xC5);
    EXPECT_EQ(pts[0].confidence, 0x21);
}

TEST(LirvanHuloDecoder, V6RemapsThroughTheChannelConfiguration)
{
    // n runs from 0 to 5 x 318 + 317 = 1,907 over six groups. Loop 0 takes the first 708, its 354
    // rows passed twice; loops 1 and 2 take 600 each. An offset of 1,280 units is 0.05 degree,
    // added once per loop.
    struct Case {
        unsigned n; // group * 318 + unit
        unsigned loop, row;
        std::int32_t offset;
    } cells[] = {{0, 0, 0, 0}, {353, 0, 353, 0}, {354, 0, 0, 0}, {707, 0, 353, 0},
                 {708, 1, 0, 1280}, {1307, 1, 299, 1280}, {1308, 2, 0, 2560}, {1907, 2, 299, 2560}};
    for (const Case& c : cells) {
        const LirvanHulo::LoopCell cell = LirvanHulo::loopCell(c.n);
        EXPECT_EQ(cell.loop, c.loop) << c.n;
        EXPECT_EQ(cell.row, c.row) << c.n;
        EXPECT_EQ(cell.offset, c.offset) << c.n;
    }

    V6Record r;
    r.c = 720, r.step = 180;
    r.az.assign(720, 0);
    r.el.assign(720, 0);
    r.el[99] = kDeg; // channel 100
    auto corr = imported(r.bytes());
    LirvanHuloStatus status;
    HuloPacket h;
    h.minor = 6;
    h.azimuths = {30 * kDeg};
    h.units.assign(318, Unit{250, 3, 0});

    // Without a configuration a unit stands for its place in the block.
    auto pts = decode(h.bytes(), *corr, status);
    ASSERT_EQ(pts.size(), 318u);
    EXPECT_EQ(pts[0].channel, 1);
    EXPECT_EQ(pts[317].channel, 318);

    // Group 2, unit 72: n = 708, loop 1 row 0, 0.05 degree further.
    corr->channelConfigEnabled = true;
    // Indexed by loop, then row. Channel 1 in the other cells makes a wrong lookup visible, since
    // the expected cell holds 100.
    corr->channelConfig.table.assign(3, std::vector<int>(354, 1));
    corr->channelConfig.table[1][0] = 100;
    corr->channelConfig.table[2][0] = 0; // a laser the loop does not use
    h.group = 2;
    pts = decode(h.bytes(), *corr, status);
    EXPECT_EQ(pts[72].channel, 100);
    expectAt(pts[72], 1.0, 1.0, wrap360(2 * 30.0 + 0.05));
    h.group = 4; // n = 1272 + 36 = 1308 at unit 36
    pts = decode(h.bytes(), *corr, status);
    EXPECT_EQ(pts[36].channel, 0);
    EXPECT_EQ(pts[35].channel, 1);
}

// ---------------------------------------------------------------------------
// Channel configuration

namespace {

// Builds configuration text with the given counts. first and later set only the opening data row,
// in the first loop and in the other loops; the rest follow the row number and stay within 1 to
// 720. So a text of 721 rows is wrong in its count alone.
std::string configText(unsigned rows, unsigned loops, int first = 1, int later = 2)
{
    std::string s = "EEFF,1,2\nLaserNum," + std::to_string(rows) + ",BlockNum,3\n";
    for (unsigned k = 0; k < loops; ++k)
        s += (k ? ",Angle" : "Angle") + std::to_string(k + 1);
    s += "\n";
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned k = 0; k < loops; ++k) {
            if (k)
                s += ",";
            s += std::to_string(k == 0 ? (r == 0 ? first : int(r % 720) + 1) : (r == 0 ? later : int(r % 700) + 1));
        }
        s += "\n";
    }
    return s;
}

} // namespace

TEST(LirvanHuloChannelConfig, ImportsCheckEveryRowAndCommitOnlyWhole)
{
    // The digit in a message tells how far reading got: 1 the second line, 2 the header line, 3
    // splitting the rows, 4 the values. Zero is refused in the first loop but accepted in later
    // ones, where it marks a laser the loop does not use.
    struct Case {
        const char* what;
        std::string text;
        const char* why; // empty: accepted
    } cases[] = {
        {"good", configText(354, 3), ""},
        {"lower-case delimiter", "eeff" + configText(354, 3).substr(4), ""},
        {"later part 0", configText(354, 3, 1, 0), ""},
        {"CRLF lines", [] {
             std::string s = configText(354, 3), out;
             for (char ch : s) {
                 if (ch == '\n')
                     out += '\r';
                 out += ch;
             }
             return out;
         }(), ""},
        {"delimiter", "EEFE" + configText(354, 3).substr(4), "channel config file delimiter is wrong"},
        {"empty", "", "channel config file delimiter is wrong"},
        {"short first line", "EEFF,1\n", "channel config file delimiter is wrong"},
        {"second line of 3 parts", "EEFF,1,2\nLaserNum,354,BlockNum\n", "channel config file is wrong1"},
        {"353 rows", configText(353, 3), "channel config file is wrong1"},
        {"721 rows", configText(721, 3), "channel config file is wrong1"},
        {"header", [] { auto s = configText(354, 3); s.replace(s.find("Angle1"), 6, "Angle0"); return s; }(),
         "channel config file is wrong2"},
        {"two loops", configText(354, 2), "channel config file is wrong2"},
        {"a row short of a part",
         [] { auto s = configText(354, 3); s.replace(s.find("\n", s.find("Angle3")) + 1, 4, "1,2\n"); return s; }(),
         "channel config file format is wrong3"},
        {"rows missing", configText(354, 3).substr(0, 200), "channel config file format is wrong3"},
        {"first part 0", configText(354, 3, 0), "channel config file is wrong4"},
        {"first part 721", configText(354, 3, 721), "channel config file is wrong4"},
        {"later part 721", configText(354, 3, 1, 721), "channel config file is wrong4"},
        {"later part -1", configText(354, 3, 1, -1), "channel config file is wrong4"},
        {"not a number", [] { auto s = configText(354, 3); s.replace(s.find("\n1,2,") + 1, 1, "x"); return s; }(),
         "channel config file is wrong4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LirvanHuloChannelConfig config;
        // Recognisable old contents, to show that a refused text leaves the configuration and the
        // channel list alone.
        config.laserNum = 5;
        config.table = {{9}};
        std::vector<int> channels{42};
        std::string why;
        const bool ok = LirvanHulo::parseChannelConfig(c.text, config, channels, &why);
        EXPECT_EQ(ok, std::string(c.why).empty());
        if (ok) {
            EXPECT_EQ(config.laserNum, 354);
            EXPECT_EQ(config.table.size(), 3u);
            EXPECT_EQ(config.major, 1);
            EXPECT_EQ(config.minor, 2);
            EXPECT_EQ(config.blockNumber, 3);
            EXPECT_TRUE(std::is_sorted(channels.begin(), channels.end()));
            // Still 1 in the case with a 0 in later loops: an unused laser is not listed as a
            // channel.
            EXPECT_EQ(channels.front(), 1);
        } else {
            EXPECT_EQ(why, c.why);
            EXPECT_EQ(config.laserNum, 5);
            EXPECT_EQ(config.table, (std::vector<std::vector<int>>{{9}}));
            EXPECT_EQ(channels, std::vector<int>{42});
        }
    }
}

TEST(LirvanHuloChannelConfig, ExportReadsBackTheSameTable)
{
    LirvanHuloChannelConfig config;
    std::vector<int> channels;
    ASSERT_TRUE(LirvanHulo::parseChannelConfig(configText(400, 4, 7, 0), config, channels));
    const std::string text = LirvanHulo::writeChannelConfig(config);
    EXPECT_EQ(text.substr(0, 9), "EEFF,1,2\n");
    EXPECT_NE(text.find("LaserNum,400,BlockNum,3\nAngle1,Angle2,Angle3,Angle4\n7,0,0,0\n"), std::string::npos);
    LirvanHuloChannelConfig back;
    std::vector<int> again;
    ASSERT_TRUE(LirvanHulo::parseChannelConfig(text, back, again));
    EXPECT_EQ(back.table, config.table);
    EXPECT_EQ(back.laserNum, config.laserNum);
    EXPECT_EQ(back.blockNumber, config.blockNumber);
    EXPECT_EQ(again, channels);
    // A table shorter than its row count (never made by an import) writes zeros.
    config.table[1].resize(3);
    EXPECT_NO_THROW(LirvanHulo::writeChannelConfig(config));
}

// ---------------------------------------------------------------------------
// Detection

TEST(LirvanHuloDetection, FramesAreFieldsAndBackwardsMirrorByTheWindowCount)
{
    auto corr = std::make_unique<LirvanHuloCorrections>(); // five windows of 60 degrees, 72 apart
    const MirrorField::Geometry g = LirvanHulo::geometry(*corr);
    ASSERT_EQ(g.windows[0].searched(), 5);
    // The windows start at 6, 78, 150, 222 and 294 degrees.
    struct Step {
        double degrees;
        int field; // as recorded
        std::uint64_t frame;
    };
    // One detector and its sequence state live through all steps of a run, as direction and frame
    // count depend on earlier packets; each run starts anew.
    const auto run = [&](MirrorField::Caller caller, const std::vector<Step>& steps) {
        LirvanHulo::Detection<std::uint64_t> d(caller);
        LirvanHulo::Detection<std::uint64_t>::Sequences seq;
        for (const Step& s : steps) {
            HuloPacket h;
            h.azimuths = {std::uint32_t(s.degrees * double(kDeg))};
            const auto p = h.bytes();
            LirvanHulo::Detection<std::uint64_t>::Result r;
            ASSERT_EQ(d.feed(p.data(), std::uint32_t(p.size()), g, seq, r), 0);
            EXPECT_EQ(r.field, s.field) << s.degrees;
            EXPECT_EQ(r.frame, s.frame) << s.degrees;
        }
    };
    // Forwards: each window is a frame; the gap between windows is none.
    run(MirrorField::Caller::FileScan, {{10, 0, 0}, {10.5, 0, 0}, {80, 1, 1}, {80.5, 1, 1}, {70, -1, 2}});
    // Backwards the five faces pass in reverse: field f is stored as 4 - f,
    // never below 0.
    run(MirrorField::Caller::FileScan,
        {{300, 4, 0}, {299.5, 4 - 4, 0}, {299, 0, 0}, {298.5, 0, 0}, {226, 4 - 3, 1}, {225.5, 1, 1}});
    // A live stream follows the direction too (its count starts in field 0).
    run(MirrorField::Caller::LiveStream, {{300, 4, 1}, {299.5, 0, 1}, {226, 1, 2}});
}
