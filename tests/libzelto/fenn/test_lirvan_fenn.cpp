// LirvanFenn datagrams of both versions and fault messages built byte by
// byte from the layouts, checked, recognised, timed and decoded; expected
// points computed here from the geometry with the library's trigonometry,
// not through the decoders' tables or helpers. Binary corrections of every
// version round-trip and malformed ones are refused.
#include "fenn_packets.h"

#include "common/shared_captures.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/lirvan_fenn.h>
#include <zelto/pcap_loader.h>
#include <zelto/recognisers.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace zelto;
using namespace fenn_test;
namespace capture = nimbulo::capture;

namespace {

constexpr double kRad = M_PI / 180.0;
constexpr std::int64_t kT0s = 1614834367; // 2021-03-04 05:06:07 UTC

// The sink's calls in the order they came: columns[k] is the slot number given with points[k].
struct Decoded {
    std::vector<int> columns;
    std::vector<LirvanFennPointInfo> points;
};

Decoded decode(const std::vector<std::uint8_t>& p, LirvanFennCalibration& c, LirvanFennStatus& status, int field,
               std::uint32_t row = 7)
{
    Decoded d;
    // Non-fatal, because a fatal assertion cannot be used in a function that returns a value.
    // Decoding goes on after a failure here, so callers must pass packets that are accepted.
    EXPECT_EQ(LirvanFennModel::check(p.data(), std::uint32_t(p.size())), 0);
    LirvanFennModel::decode(c, status, p.data(), std::uint32_t(p.size()), row, field,
                            [&](int r, int slot, const LirvanFennPointInfo& q) {
                                EXPECT_EQ(r, int(row));
                                d.columns.push_back(slot);
                                d.points.push_back(q);
                            });
    return d;
}

// fmod keeps the sign of its argument, so a negative rest gets one turn added: -556 leaves -196
// and becomes 164.
double wrap360(double a)
{
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// A point at `distance` metres along (azimuth, elevation) in degrees.
void expectAt(const LirvanFennPointInfo& p, double distance, double elevation, double azimuth, double tolerance = 1e-3)
{
    EXPECT_NEAR(p.distance, distance, 1e-4);
    EXPECT_NEAR(p.elevation, elevation, 1e-4);
    // The remainder folds the difference into half a turn either way, so 359.9995 and 0.0005
    // degrees count as 0.001 apart, not as a whole turn.
    EXPECT_NEAR(std::remainder(p.azimuthCalib - azimuth, 360.0), 0.0, tolerance);
    // Azimuth 0 points along +y and grows towards +x, which is why x takes the sine and y the
    // cosine.
    const double h = distance * std::cos(elevation * kRad);
    EXPECT_NEAR(p.x, h * std::sin(azimuth * kRad), 2e-3);
    EXPECT_NEAR(p.y, h * std::cos(azimuth * kRad), 2e-3);
    EXPECT_NEAR(p.z, distance * std::sin(elevation * kRad), 2e-3);
}

// Corrections of a minor version with plain windows and offsets.
LirvanFennCorrections plain(std::uint8_t minor, std::uint8_t resolution = 1)
{
    // Byte 3 of the header holds the minor version and byte 15 the resolution. With both adjust
    // tables at zero, just the entries a test sets can move a point. Windows and channel angles
    // keep their defaults, so a test must overwrite those of the channel it looks at.
    LirvanFennCorrections c;
    c.header.bytes[3] = minor;
    c.header.bytes[15] = resolution;
    c.azimuthAdjust.fill(0);
    c.elevationAdjust.fill(0);
    return c;
}

} // namespace

// ---------------------------------------------------------------------------
// Check and recognition

TEST(LirvanFennCheck, LengthsOfBothVersionsAndTheirFlags)
{
    for (const std::uint8_t minor : {1, 3}) {
        for (int flags = 0; flags < 256; ++flags) {
            SCOPED_TRACE(testing::Message() << "minor " << int(minor) << " flags " << flags);
            const auto p = layout(minor, 32, 4, std::uint8_t(flags)).bytes();
            const auto n = std::uint32_t(p.size());
            // A packet too long for the packet record is refused whatever its flags say, so it
            // would prove nothing about them.
            if (n > 1500)
                continue;
            EXPECT_EQ(LirvanFenn::check(p.data(), n), 0);
            // The header and flags fix one exact length. One byte less or more gives 2, the result
            // for correct start bytes with contents that are not accepted.
            EXPECT_EQ(LirvanFenn::check(p.data(), n - 1), 2);
            auto longer = p;
            longer.push_back(0);
            EXPECT_EQ(LirvanFenn::check(longer.data(), n + 1), 2);
            for (const std::uint8_t other : {0, 2, 4, 5, 255}) {
                auto q = p;
                q[3] = other;
                EXPECT_EQ(LirvanFenn::check(q.data(), n), 2) << int(other);
            }
            auto major = p;
            major[2] = 6;
            EXPECT_EQ(LirvanFenn::check(major.data(), n), 2);
        }
    }
}

TEST(LirvanFennCheck, NamedSizesAndHostileHeaders)
{
    // Takes the packet by value, so the changed byte never reaches the packet it came from.
    const auto withByte = [](std::vector<std::uint8_t> p, std::size_t at, std::uint8_t v) {
        p[at] = v;
        return p;
    };
    // Blocks without an azimuth get 100, which lies within a turn in both versions, so the one
    // block named here decides the result.
    auto azimuthAt = [](FennPacket f, unsigned block, std::uint32_t a) {
        f.azimuths.resize(f.blocks, 100);
        f.azimuths[block] = a;
        return f.bytes();
    };
    const auto off41 = [] {
        // Flag bit 0 clear but the sequence number's 4 bytes present.
        auto p = layout(1, 8, 2, 0).bytes();
        // 8 lasers in 2 blocks make 68 bytes, and without the flag the tail adds 36. The header
        // therefore announces 104 bytes while 108 arrive.
        p.resize(p.size() + 4, 0);
        return p;
    }();
    // Results: 0 is data, 1 a start that is not recognised, 2 a data start whose contents are
    // refused, 3 a fault message. The length is worked out by hand from lasers, blocks and tail.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::size_t length;
    };
    // Several rows sit on either side of a limit. 4.1 azimuths pass up to 35,999 and 4.3 azimuths
    // up to 9,215,999, because the decoders index tables by them. At 99 bytes a fault message and
    // a 4.3 packet of 11 lasers with confidence, (4 x 11 + 3) + 52, have the same length, so the
    // start bytes must tell them apart.
    const std::vector<Case> cases = {
        {"4.1 with sequence", layout(1, 32, 8, 1).bytes(), 0, (4 * 32 + 2) * 8 + 40},
        {"4.1 without", layout(1, 32, 8, 0).bytes(), 0, (4 * 32 + 2) * 8 + 36},
        {"4.1 with the sequence's bytes but no flag", off41, 2, (4 * 8 + 2) * 2 + 40},
        {"4.1 reads only bit 0", layout(1, 32, 8, 0xFE).bytes(), 0, (4 * 32 + 2) * 8 + 36},
        {"4.3 every option", layout(3, 64, 2, 0x3F).bytes(), 0, (5 * 64 + 3) * 2 + 127},
        {"4.3 bare", layout(3, 128, 2, 0).bytes(), 0, (3 * 128 + 3) * 2 + 52},
        {"4.3 of 99 bytes is data, not a fault message", layout(3, 11, 1, 0x10).bytes(), 0, 99},
        {"128 x 3", layout(3, 128, 3, 0).bytes(), 0, (3 * 128 + 3) * 3 + 52},
        {"128 x 4 is longer than the packet record", layout(3, 128, 4, 0).bytes(), 2, (3 * 128 + 3) * 4 + 52},
        {"no lasers", layout(3, 0, 2, 0).bytes(), 0, 58},
        {"129 lasers", layout(3, 129, 1, 0).bytes(), 2, 3 * 129 + 3 + 52},
        {"255 lasers", layout(1, 255, 1, 0).bytes(), 2, 4 * 255 + 2 + 36},
        {"513 points", layout(3, 57, 9, 0).bytes(), 2, (3 * 57 + 3) * 9 + 52},
        {"longer than the packet record", layout(1, 64, 8, 0).bytes(), 2, (4 * 64 + 2) * 8 + 36},
        {"4.1 azimuth of a turn", azimuthAt(layout(1, 8, 2), 1, 36000), 2, 104},
        {"4.1 azimuth 65535", azimuthAt(layout(1, 8, 2), 0, 65535), 2, 104},
        {"4.1 last azimuth of a turn", azimuthAt(layout(1, 8, 2), 1, 35999), 0, 104},
        {"4.3 azimuth of a turn", azimuthAt(layout(3, 8, 2), 1, 36000u * 256), 2, 2 * 27 + 52},
        {"4.3 last fine step of a turn", azimuthAt(layout(3, 8, 2), 1, 36000u * 256 - 1), 0, 2 * 27 + 52},
        {"header says more lasers", withByte(layout(3, 8, 2).bytes(), 6, 9), 2, 2 * 27 + 52},
        {"bad delimiter", withByte(layout(3, 8, 2).bytes(), 0, 0xEF), 1, 2 * 27 + 52},
        {"fault message", faultMessage(1, 3, 2, 0, 0x1234), 3, 99},
        {"fault message of 98 bytes", [] {
             // The fault length is exact as well: with a byte missing or added, the same start is
             // no longer recognised.
             auto f = faultMessage(1, 3, 2, 0, 1);
             f.pop_back();
             return f;
         }(), 1, 98},
        {"fault start, 100 bytes", [] {
             auto f = faultMessage(1, 3, 2, 0, 1);
             f.push_back(0);
             return f;
         }(), 1, 100},
        {"99 bytes of another start", withByte(faultMessage(1, 3, 2, 0, 1), 1, 0xDD), 1, 99},
        {"one byte", {0xEE}, 1, 1},
        {"delimiter alone", {0xEE, 0xFF}, 2, 2},
        {"no header", {0xEE, 0xFF, 4, 3, 0, 0, 8, 2, 1, 4, 1}, 2, 11},
        {"empty", {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = std::uint32_t(c.bytes.size());
        // Tests the case itself: a packet built to the wrong length could be refused for a reason
        // other than the one named.
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(LirvanFenn::check(c.bytes.data(), n), c.result);
        // The model's check folds both accepted kinds into 0, whereas the plain check tells data
        // from fault messages.
        EXPECT_EQ(LirvanFennModel::check(c.bytes.data(), n) == 0, c.result == 0 || c.result == 3);
        // The recogniser takes exactly what the loaders take.
        LirvanModel model{};
        const bool recognised = recognisePacket(c.bytes.data(), n, 2368, model);
        EXPECT_EQ(recognised && model == LirvanModel::LirvanFenn, c.result == 0 || c.result == 3);
        // Only data is copied into the packet record here, so the fit is asked for result 0 alone.
        if (c.result == 0) {
            EXPECT_TRUE(LirvanFennPacketUnion::fits(n));
        }
    }
}

TEST(LirvanFennCheck, OtherModelsAreNotTaken)
{
    // Another model's versions on the same start bytes, and LirvanFenn's own
    // versions on a head of more lasers (LirvanGavo's).
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Only the version bytes change. The length stays that of a valid 4.1 packet, so the version
    // alone must turn it away.
    auto version = [](std::uint8_t major, std::uint8_t minor) {
        auto p = layout(1, 32, 8, 0).bytes();
        p[2] = major, p[3] = minor;
        return p;
    };
    const Case cases[] = {
        {"6.1", version(6, 1)},
        {"3.1", version(3, 1)},
        {"3.2", version(3, 2)},
        {"4.5", version(4, 5)},
        {"4.3 of 129 lasers", layout(3, 129, 1, 0).bytes()},
    };
    for (const Case& c : cases) {
        LirvanModel model{};
        const bool recognised = recognisePacket(c.bytes.data(), std::uint32_t(c.bytes.size()), 2368, model);
        // Another model may well claim these packets; the test fails only if they are taken for
        // this one.
        EXPECT_FALSE(recognised && model == LirvanModel::LirvanFenn) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Time and sequence

TEST(LirvanFennTime, TailRulesOfBothVersions)
{
    struct Case {
        const char* name;
        std::uint8_t minor;
        std::uint8_t calendar[6];
        std::uint32_t micros;
        Time expected;
    };
    // The calendar counts years from 1900 and months from 1, so 121, 3, 4 is 4 March 2021. With
    // year 0 the bytes hold a count of seconds instead: the final 1 gives one second, the 9 is
    // ignored, and 500,000 microseconds make it 1.5. Both dates before 1970 give the same fixed
    // time, one millisecond before the epoch, even with 7 microseconds set.
    const Case cases[] = {
        {"4.1 calendar", 1, {121, 3, 4, 5, 6, 7}, 250000, toTime(kT0s, 250000)},
        {"4.3 calendar", 3, {121, 3, 4, 5, 6, 7}, 250000, toTime(kT0s, 250000)},
        {"4.3 seconds when the year is 0", 3, {0, 9, 0, 0, 0, 1}, 500000, toTime(1.5)},
        {"4.3 1970-01-01 is the epoch", 3, {70, 1, 1, 0, 0, 0}, 0, Time{}},
        {"4.3 before 1970", 3, {69, 1, 1, 0, 0, 0}, 0, Time{} - std::chrono::milliseconds(1)},
        {"4.3 year 1", 3, {1, 1, 1, 0, 0, 0}, 7, Time{} - std::chrono::milliseconds(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FennPacket f = layout(c.minor, 8, 2, 0x01);
        std::copy(c.calendar, c.calendar + 6, f.calendar);
        f.micros = c.micros;
        const auto p = f.bytes();
        // Fatal, since the time is read at a place worked out from the header.
        ASSERT_EQ(LirvanFenn::check(p.data(), std::uint32_t(p.size())), 0);
        EXPECT_EQ(LirvanFenn::packetTime(p.data()), c.expected);
    }
    // A fault message carries no time of its own, so it yields the epoch.
    EXPECT_EQ(LirvanFennModel::packetTime(faultMessage(1, 1, 1, 1, 1).data(), 99), Time{});
}

TEST(LirvanFennTime, SequenceNumbersSitBehindEachTail)
{
    // The options switched on by the other flag bits lie before the sequence number and move it.
    // Four different bytes in the value make a wrong offset or byte order visible.
    for (const std::uint8_t flags : {0x01, 0x0F, 0x3F}) {
        FennPacket f = layout(3, 16, 2, flags);
        f.sequence = 0xA1B2C3D4;
        auto p = f.bytes();
        std::uint32_t seq = 0;
        ASSERT_TRUE(LirvanFenn::sequenceNumber(p.data(), seq));
        EXPECT_EQ(seq, 0xA1B2C3D4u) << int(flags);
    }
    FennPacket f41 = layout(1, 16, 2, 0x01);
    f41.sequence = 77;
    std::uint32_t seq = 0;
    ASSERT_TRUE(LirvanFenn::sequenceNumber(f41.bytes().data(), seq));
    EXPECT_EQ(seq, 77u);
    // Every option except the sequence number is on, so the reader must report its absence instead
    // of returning the bytes of another option.
    EXPECT_FALSE(LirvanFenn::sequenceNumber(layout(3, 16, 2, 0x3E).bytes().data(), seq));
}

// ---------------------------------------------------------------------------
// Decoders

TEST(LirvanFennDecode41, MirrorFormulaAndRawModeGoldenPoints)
{
    struct Case {
        const char* name;
        std::uint8_t minor, mode, resolution;
        std::uint16_t azimuth, start;
        std::int16_t offset, elevation;
        int field;
        double expectedAzimuth; // degrees
    };
    // In hundredths, the raw formula gives 100 - 300 / 2 = -50, which wraps to 359.5 degrees. The
    // mirror formula gives 2 x (100 - 0) - 300 = -100, or 359.0. The row more than a turn below
    // zero comes to -556 degrees and wraps to 164. The last three rows have no usable window and
    // fall back to the raw formula: 1200 - 400 / 2 = 1000, or 10 degrees.
    const Case cases[] = {
        {"raw mode: the azimuth less half the offset", 4, 2, 1, 100, 0, 300, 150, 0, 359.5},
        {"mirror: twice the travel from the field's start", 4, 0, 1, 100, 0, 300, 150, 0, 359.0},
        {"mirror, inside a window", 4, 0, 1, 5000, 3000, 6000, -500, 1, (2 * 2000 - 6000) / 100.0},
        // Beyond a whole turn below zero: the truncating remainder would
        // index the tables at a negative position.
        {"mirror, more than a turn below zero", 4, 1, 2, 100, 35000, 30000, 0, 0,
         wrap360(((2 * (100 + 36000 - 35000) - 30000) * 2) / 100.0)},
        {"no field: the raw formula", 3, 0, 1, 1200, 0, 400, 0, -1, 10.0},
        {"a backward-recorded 3 with three windows: no window", 4, 0, 1, 1200, 0, 400, 0, 3, 10.0},
        {"a negative backward-recorded field", 4, 0, 1, 1200, 0, 400, 0, -5, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LirvanFennCalibration cal;
        cal.corrections = plain(c.minor, c.resolution);
        auto& corr = cal.corrections;
        // The same start goes into all three windows, so the expected azimuth depends on whether
        // the field has a window, not on which one it is.
        for (int w = 0; w < 3; ++w)
            corr.start16[std::size_t(w)] = c.start;
        // Index 2 is channel 3, the point looked at below; the other channels keep default angles.
        corr.azimuth16[2] = c.offset;
        corr.elevation16[2] = c.elevation;
        LirvanFennStatus status;
        status.currentMode = c.mode;
        FennPacket f = layout(1, 4, 2);
        f.azimuths = {c.azimuth, c.azimuth};
        f.units.assign(8, Unit{2500, 77, 0}); // 10 m
        const auto d = decode(f.bytes(), cal, status, c.field);
        // Fatal, because slot 2 is indexed right after.
        ASSERT_EQ(d.points.size(), 8u);
        EXPECT_EQ(d.columns, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        const LirvanFennPointInfo& p = d.points[2];
        EXPECT_EQ(p.channel, 3);
        // The field is stored unsigned, so -1 reads back as 65535 and -5 as 65531.
        EXPECT_EQ(p.field, std::uint16_t(c.field));
        EXPECT_EQ(p.intensity, 77);
        EXPECT_EQ(p.timestamp, 250000u);
        EXPECT_FLOAT_EQ(p.azimuth, c.azimuth / 100.0f);
        const double elevation = c.elevation * c.resolution / 100.0;
        expectAt(p, 10.0, elevation, c.expectedAzimuth);
    }
}

TEST(LirvanFennDecode41, AdjustTablesByCorrectionsVersion)
{
    LirvanFennCalibration cal;
    cal.corrections = plain(3);
    auto& corr = cal.corrections;
    // Twice 10.00 degrees plus 0.20 gives the azimuth 20.2, and 1.00 - 0.50 the elevation 0.5.
    // Unlike the azimuth of the packet, the adjust value is not doubled.
    corr.start16[0] = 0;
    corr.azimuth16[0] = 0;
    corr.elevation16[0] = 100;
    // Version 3: one entry per 0.01 degree, shared by the channels.
    corr.azimuthAdjust[1000] = 20;
    corr.elevationAdjust[1000] = -50;
    LirvanFennStatus status;
    FennPacket f = layout(1, 1, 1);
    f.azimuths = {1000};
    f.units = {Unit{250, 1, 0}};
    auto d = decode(f.bytes(), cal, status, 0);
    expectAt(d.points[0], 1.0, 0.5, 20.2);

    // Versions 4 and 5: rows of 2-degree entries per channel, interpolated.
    corr.header.bytes[3] = 4;
    // The same arrays are now read as rows of 180 entries per channel, where entry 1000 would
    // belong to channel 5 (5 x 180 + 100).
    corr.azimuthAdjust.fill(0);
    corr.elevationAdjust.fill(0);
    corr.azimuthAdjust[5] = 10;  // channel 0, 10 degrees
    corr.azimuthAdjust[6] = 30;  // channel 0, 12 degrees
    // 11 degrees lies midway between the two entries, so the adjust is (10 + 30) / 2 = 20
    // hundredths.
    f.azimuths = {1100};
    d = decode(f.bytes(), cal, status, 0);
    expectAt(d.points[0], 1.0, 1.0, 22.2); // 2 x 11 degrees + 0.20

    // Play mode 2 leaves the adjust values out.
    status.currentMode = 2;
    // The raw formula no longer doubles the azimuth either, which leaves 11 degrees with a zero
    // offset.
    d = decode(f.bytes(), cal, status, 0);
    expectAt(d.points[0], 1.0, 1.0, 11.0);
}

TEST(LirvanFennDecode43, MirrorFormulaSignedAndNormalised)
{
    struct Case {
        const char* name;
        std::uint8_t mode, resolution;
        std::uint32_t azimuth;     // 1/25,600 degree
        std::uint32_t start, end;  // window 0, units of the resolution
        std::int32_t offset;       // units of the resolution
        double expectedAzimuth;
        int expectedField;
    };
    constexpr std::int32_t kDeg = 25600;
    // In degrees, the first row is 2 x (40 - 30) - 60 = -40. The second is 2 x (1 - 350) - 30 =
    // -728, which wraps to 352. At resolution 2 the start of 15 and offset of 5 count double,
    // giving 2 x (40 - 30) - 10 = 10. Raw rows take half the offset from the azimuth, so -60 adds
    // 30. The packet's azimuth is not scaled by the resolution.
    const Case cases[] = {
        {"inside a window", 0, 1, 40 * kDeg, 30 * kDeg, 90 * kDeg, 60 * kDeg, -40.0, 0},
        // A window across zero: the true value 2 x 11 - 30 = -8 degrees. Formed
        // unsigned it wraps 2^32 and lands 12.16 degrees off.
        {"negative before normalising", 0, 1, 1 * kDeg, 350 * kDeg, 10 * kDeg, 30 * kDeg, 352.0, 0},
        {"resolution 2", 0, 2, 40 * kDeg, 15 * kDeg, 45 * kDeg, 5 * kDeg, 10.0, 0},
        {"raw mode", 2, 1, 40 * kDeg + 128, 30 * kDeg, 90 * kDeg, 60 * kDeg, 10.0 + 128.0 / kDeg, 0},
        {"raw mode, a negative offset", 2, 1, 40 * kDeg, 30 * kDeg, 90 * kDeg, -60 * kDeg, 70.0, 0},
        {"outside every window: the raw formula", 0, 1, 100 * kDeg, 30 * kDeg, 90 * kDeg, 60 * kDeg, 70.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LirvanFennCalibration cal;
        cal.corrections = plain(5, c.resolution);
        auto& corr = cal.corrections;
        // With one window searched, the default faces still stored in the other windows cannot
        // claim the azimuth.
        corr.header.bytes[6] = 1; // one window searched
        corr.start32[0] = c.start;
        corr.end32[0] = c.end;
        corr.azimuth32[1] = c.offset;
        // Angles are stored in units of the resolution, so -3 degrees is -76,800 at resolution 1
        // and -38,400 at resolution 2; the decoded elevation must be the same for both.
        corr.elevation32[1] = std::int32_t(-3 * kDeg) / c.resolution;
        LirvanFennStatus status;
        status.currentMode = c.mode;
        FennPacket f = layout(3, 2, 1, 0x10);
        f.azimuths = {c.azimuth};
        // The first slot has no distance and the second is the point under test. Its third value
        // is the confidence byte, which flag 0x10 puts into the packet.
        f.units = {Unit{0, 0, 0}, Unit{5000, 9, 0b101}}; // 20 m
        const auto d = decode(f.bytes(), cal, status, 2 /* not read by 4.3 */);
        ASSERT_EQ(d.points.size(), 2u);
        const LirvanFennPointInfo& p = d.points[1];
        EXPECT_EQ(p.channel, 2);
        // The block's own azimuth decides the field. A block outside the window must give -1,
        // stored as 65535, although the caller passed 2.
        EXPECT_EQ(p.field, std::uint16_t(c.expectedField));
        EXPECT_EQ(p.confidence, 0b101);
        EXPECT_NEAR(p.azimuth, c.azimuth / double(kDeg), 1e-4);
        expectAt(p, 20.0, -3.0, c.expectedAzimuth, 1e-4);
        // The zero-distance slot keeps its angles and stays at the origin.
        EXPECT_EQ(d.points[0].channel, 1);
        EXPECT_EQ(d.points[0].distance, 0.0f);
        EXPECT_EQ(d.points[0].x, 0.0f);
        EXPECT_EQ(d.points[0].z, 0.0f);
    }
}

TEST(LirvanFennDecode43, FiringTimesAdjustAndMonitorValues)
{
    LirvanFennCalibration cal;
    cal.corrections = plain(5);
    auto& corr = cal.corrections;
    corr.header.bytes[6] = 1;
    corr.start32[0] = 0;
    corr.end32[0] = 180 * 25600;
    corr.azimuth32[0] = 0;
    corr.elevation32[0] = 0;
    // Entries of channel 0 at 2 and 4 degrees.
    corr.azimuthAdjust[1] = 10;
    corr.azimuthAdjust[2] = 11;
    corr.elevationAdjust[1] = 10;
    corr.elevationAdjust[2] = 11;
    // 76,800 is 3 degrees, midway between the entries, so both tables interpolate to 10.5. The
    // azimuth keeps that fraction, while the elevation rounds away from zero to 11.
    EXPECT_FLOAT_EQ(corr.getAzimuthAdjustV3(0, 76800), 10.5f);
    EXPECT_EQ(corr.getElevationAdjustV3(0, 76800), 11);

    cal.firetimes.firetime[0] = 10.0f;
    cal.firetimes.enabled = true;
    LirvanFennStatus status;
    FennPacket f = layout(3, 1, 1, 0);
    f.azimuths = {76800}; // 3 degrees
    f.units = {Unit{250, 1, 0}};
    // 6000 tenths is 600 rpm. With a firing time of 10 the shift is 2 x 6e-6 x 600 x 10 = 0.072
    // degrees.
    f.speedTenths = 6000;
    f.upIndex = 40, f.upValue = 0x5645;
    f.downIndex = 250, f.downValue = 0xFFFF;
    auto d = decode(f.bytes(), cal, status, 0);
    // 2 x 3 degrees, the adjust of 10.5 hundredths and 0.072 degrees of firing.
    const double expected = 6.0 + 0.105 + 0.072;
    // The sum is 158,131.2 steps of 1/25,600 degree. A tolerance of one step leaves room for the
    // decoder to drop the fraction.
    EXPECT_NEAR(d.points[0].azimuthCalib, expected, 1.0 / 25600);
    expectAt(d.points[0], 1.0, 0.11, expected, 1.0 / 25600);
    EXPECT_EQ(status.up[40].value, 0x5645);
    EXPECT_EQ(status.up[40].valid, 1);
    EXPECT_EQ(status.down[250].value, 0xFFFF);

    // The monitor values are written even when the return filter drops
    // every point.
    status.displayedEcho = 2;
    // A new index, so the entry checked below cannot have been left by the first decode.
    f.upIndex = 41;
    d = decode(f.bytes(), cal, status, 0);
    EXPECT_EQ(d.points[0].channel, 0);
    EXPECT_EQ(status.up[41].valid, 1);

    // The shift in fine steps, 0.072 x 25,600, tested without the rounding of a decoded point.
    EXPECT_NEAR(LirvanFenn::firetimeShift43(6000, 10.0f) * 25600.0, 1843.2, 1e-3);
}

TEST(LirvanFennDecode, ReturnFilterAndEverySlotOnce)
{
    for (const std::uint8_t minor : {1, 3}) {
        SCOPED_TRACE(int(minor));
        LirvanFennCalibration cal;
        LirvanFennStatus status;
        status.displayedEcho = 2;
        FennPacket f = layout(minor, 4, 2);
        // Two returns starting at 1 number the blocks 1 and 2, so a filter of 2 keeps the second
        // block, slots 4 to 7.
        f.firstReturn = 1, f.returns = 2;
        // 40 degrees in each version's own unit: hundredths for 4.1, and 256 times finer for 4.3.
        f.azimuths = minor == 1 ? std::vector<std::uint32_t>{4000, 4000} : std::vector<std::uint32_t>{4000 * 256, 4000 * 256};
        f.units.assign(8, Unit{1000, 5, 0});
        const auto d = decode(f.bytes(), cal, status, 0);
        // Filtering must not shorten the sequence: dropped slots still reach the sink, and their
        // channel 0 marks them as empty.
        EXPECT_EQ(d.columns, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(d.points[std::size_t(k)].channel, 0) << "return 1 is filtered";
        for (int k = 4; k < 8; ++k)
            EXPECT_EQ(d.points[std::size_t(k)].channel, k - 3);
    }
}

TEST(LirvanFennDecode, GettersColoursAndDefaults)
{
    LirvanFennCorrections c = plain(4);
    c.azimuthAdjust[181] = 10;
    c.azimuthAdjust[182] = 20;
    // Entries 181 and 182 are channel 1 at 2 and 4 degrees. An azimuth of 300 is 3 degrees,
    // midway, so 10 and 20 give 15.
    EXPECT_EQ(c.getAzimuthAdjust(1, 300), 15);
    c.azimuthAdjust[182] = 11;
    EXPECT_EQ(c.getAzimuthAdjust(1, 300), 11) << "10.5 rounds away from zero";
    c.elevationAdjust[181] = -10;
    c.elevationAdjust[182] = -11;
    // Halves round away from zero on both sides, so -10.5 becomes -11; rounding upwards would give
    // -10.
    EXPECT_EQ(c.getElevationAdjust(1, 300), -11);
    // The last 2 degrees of a row lean on the row's own first entry.
    c.azimuthAdjust[180 + 179] = 40;
    c.azimuthAdjust[180 + 0] = 0;
    c.azimuthAdjust[360] = 100; // the next channel's
    // 359 degrees lies between entry 179 (358 degrees) and entry 0 of the same row: (40 + 0) / 2 =
    // 20. Running on into the next channel's row would give (40 + 100) / 2 = 70.
    EXPECT_EQ(c.getAzimuthAdjust(1, 35900), 20);

    LirvanFennPointInfo p;
    EXPECT_EQ(p.field, 255);
    p.confidence = 0b011;
    // Mode 9 grades the two low confidence bits together: both give 1.0, the upper alone 0.6, the
    // lower alone 0.3, none 0. Modes 8 and 7 each give the full value for their single bit.
    EXPECT_FLOAT_EQ(p.GetColor(9, 3), 1.0f);
    p.confidence = 0b010;
    EXPECT_FLOAT_EQ(p.GetColor(9, 3), 0.6f);
    EXPECT_FLOAT_EQ(p.GetColor(8, 3), 1.0f);
    p.confidence = 0b001;
    EXPECT_FLOAT_EQ(p.GetColor(9, 3), 0.3f);
    EXPECT_FLOAT_EQ(p.GetColor(7, 3), 1.0f);
    p.confidence = 0;
    EXPECT_FLOAT_EQ(p.GetColor(9, 3), 0.0f);
    // Mode 20 lies beyond the 15 named modes and falls back to the intensity, divided by 256: 128
    // gives exactly 0.5, which a division by 255 would not.
    p.intensity = 128;
    EXPECT_FLOAT_EQ(p.GetColor(20, 3), 0.5f);
    p.field = 2;
    EXPECT_FLOAT_EQ(p.GetColor(14, 3), 2.0f / 3.0f);
    // With no windows there is nothing to divide the field by, and the result must be 0, not
    // infinity.
    EXPECT_FLOAT_EQ(p.GetColor(14, 0), 0.0f);
    EXPECT_EQ(kColorModeCount, 15);
    EXPECT_STREQ(DEFAULT_COLOR_MODE_TITLES[14], "field");

    // The working defaults: three faces whose windows the 4.1 and 4.3
    // detections both see, and a split at the first face's start.
    const LirvanFennCorrections d;
    EXPECT_EQ(d.header.bytes[0], 0xEE);
    EXPECT_EQ(d.minor(), 5);
    // 60 degrees falls in the first face and 180 in the second, while 120 lies in the gap between
    // them and must give -1.
    EXPECT_EQ(d.windows41().fieldOf(6000), 0);
    EXPECT_EQ(d.windows43().fieldOf(18000 * 256), 1);
    EXPECT_EQ(d.windows43().fieldOf(12000 * 256), -1);
    // The split is given in 1/25,600 degree whatever the version: 30 degrees is 3000 x 256.
    EXPECT_EQ(d.getFrameSplitAzimuth(), 3000 * 256);
    EXPECT_FLOAT_EQ(d.elevationDegrees(0), 12.7f);
    EXPECT_FLOAT_EQ(d.azimuthDegrees(0), 60.0f);
}

TEST(LirvanFennFaults, FaultMessagesFillTheirTablesByBatchIndex)
{
    LirvanFennCalibration cal;
    LirvanFennStatus status;
    // The top bit of the code is set, so the signed table holds a negative number. Comparing it
    // after the same cast shows that all 32 bits survive.
    const auto m = faultMessage(1, 3, 2, 9, 0x80001234u);
    int points = 0;
    const auto sink = [&](int, int, const LirvanFennPointInfo&) { ++points; };
    LirvanFennModel::decode(cal, status, m.data(), 99, 17, sink);
    EXPECT_EQ(points, 0);
    // Callers that size their buffers by this count must get 0 for a fault message, in line with
    // the sink never being called.
    EXPECT_EQ(LirvanFennModel::pointsIn(m.data(), 99), 0u);
    EXPECT_EQ(status.faults[LirvanFennStatus::kFaultMessageVersion][17], 1);
    EXPECT_EQ(status.faults[LirvanFennStatus::kLidarState][17], 3);
    EXPECT_EQ(status.faults[LirvanFennStatus::kFaultCodeType][17], 2);
    EXPECT_EQ(status.faults[LirvanFennStatus::kFourthValue][17], 9);
    EXPECT_EQ(status.faults[LirvanFennStatus::kFaultCode][17], std::int32_t(0x80001234u));
    // The row before still holds -1, the value that marks an entry as cleared, so the message
    // touched its own index and not its neighbour.
    EXPECT_EQ(status.faults[LirvanFennStatus::kFaultCode][16], -1);
    // Indexes past the tables are not recorded.
    EXPECT_FALSE(LirvanFenn::recordFaultMessage(status, m.data(), 99, 4096));
    // The tables hold 4096 entries, so 4095 is the last index that is recorded.
    EXPECT_TRUE(LirvanFenn::recordFaultMessage(status, m.data(), 99, 4095));
    status.clearFaults();
    EXPECT_EQ(status.faults[LirvanFennStatus::kFaultCode][17], -1);

    // A 99-byte data packet decodes as data.
    FennPacket f = layout(3, 11, 1, 0x10);
    f.units.assign(11, Unit{100, 1, 0});
    const auto p = f.bytes();
    ASSERT_EQ(p.size(), 99u);
    LirvanFennModel::decode(cal, status, p.data(), 99, 3, sink);
    // The counter was still 0 after the fault message, so these 11 points all come from this
    // packet, and its fault row stays cleared.
    EXPECT_EQ(points, 11);
    EXPECT_EQ(status.faults[LirvanFennStatus::kFaultMessageVersion][3], -1);
}

// ---------------------------------------------------------------------------
// Binary corrections

namespace {

// Builds a corrections file that should be accepted: random bytes from a fixed seed everywhere,
// then a valid header and in-range angles on top. The random rest matters for the round trip,
// because a field the reader skips or the writer forgets shows up as a difference, and the fixed
// seed makes a failure repeatable.
std::vector<std::uint8_t> correctionsFile(std::uint8_t minor, std::uint8_t m, std::uint8_t c, std::uint8_t n = 3,
                                          std::uint8_t r = 1, std::uint32_t seed = 1)
{
    const std::size_t size = LirvanFenn::correctionsSize(minor, m, c);
    std::vector<std::uint8_t> f(size);
    std::mt19937 rng(seed);
    for (auto& b : f)
        b = std::uint8_t(rng());
    // After the start bytes, byte 3 is the minor version, 4 the channels, 5 the windows, 6 the
    // windows searched and 15 the resolution.
    const std::uint8_t header[16] = {0xEE, 0xFF, 1, minor, c, m, n, 1, 2, 3, 4, 5, 6, 7, 8, r};
    std::copy(header, header + 16, f.begin());
    // Windows within a turn, offsets within +-360 degrees.
    std::uint8_t* body = f.data() + 16;
    if (minor == 5) {
        // Starts and ends, m of each. Dividing by the resolution keeps the value below a whole
        // turn of 9,216,000 once the reader multiplies it back.
        for (unsigned i = 0; i < 2u * m; ++i)
            storeLE32(body + 4 * i, (rng() % 9216000u) / r);
        // The channel angles follow the 2 x m window values of 4 bytes each, hence the offset 8 x
        // m. They stay within 4,500,000 steps, about 176 degrees, either way.
        for (unsigned i = 0; i < 2u * c; ++i)
            storeLE32(body + 8 * m + 4 * i, std::uint32_t((std::int32_t(rng() % 9000000u) - 4500000) / int(r)));
    } else {
        // Just the windows need limiting here: a signed 16-bit channel angle in hundredths reaches
        // at most 327.68 degrees at resolution 1, already less than a turn.
        for (unsigned i = 0; i < 2u * m; ++i)
            storeLE16(body + 2 * i, std::uint16_t(rng() % 36000u));
    }
    return f;
}

} // namespace

TEST(LirvanFennCorrectionsFile, EveryVersionRoundTripsByteForByte)
{
    struct Case {
        std::uint8_t minor, m, c;
        std::size_t size;
    };
    // Sizes start from 48 bytes, a 16-byte header and a 32-byte digest. Version 3 adds two tables
    // of 36,000 bytes. Version 4 has 364 bytes per channel, two 2-byte angles and two rows of 180,
    // and version 5 has 368 because its angles take 4 bytes. A window costs 4 bytes, or 8 in
    // version 5: 48 + 3 x 4 + 128 x 364 = 46,652.
    const Case cases[] = {{3, 3, 128, 72048 + 12 + 512}, {4, 3, 128, 46652}, {5, 3, 128, 47176},
                          {3, 8, 1, 72048 + 32 + 4},     {4, 1, 64, 48 + 4 + 364 * 64}, {5, 8, 128, 48 + 64 + 368 * 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minor " << int(c.minor) << " m " << int(c.m) << " c " << int(c.c));
        const auto file = correctionsFile(c.minor, c.m, c.c, 3, c.minor == 5 ? 2 : 1);
        ASSERT_EQ(file.size(), c.size);
        // The current record supplies whatever the file does not hold; the parsed result goes to a
        // separate one.
        LirvanFennCorrections current, out;
        std::string why;
        ASSERT_TRUE(LirvanFenn::parseCorrections(file.data(), file.size(), current, out, &why)) << why;
        std::vector<std::uint8_t> written;
        ASSERT_TRUE(LirvanFenn::writeCorrections(out, written));
        // Comparing bytes rather than fields also covers the header bytes and digest, which no
        // other expectation here looks at.
        EXPECT_EQ(written, file);
        // Only the first m windows and c channels change; the other version's
        // members stay.
        if (c.minor == 5) {
            EXPECT_EQ(out.start16, current.start16);
            if (c.c < 128) {
                EXPECT_EQ(out.azimuth32[127], current.azimuth32[127]);
            }
        } else {
            EXPECT_EQ(out.start32, current.start32);
            if (c.m < 8) {
                EXPECT_EQ(out.start16[7], current.start16[7]);
            }
        }
    }
    LirvanFennCorrections odd;
    // A minor version without a layout cannot be written, and the output must stay empty rather
    // than hold a header alone.
    odd.header.bytes[3] = 6;
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(LirvanFenn::writeCorrections(odd, none));
    EXPECT_TRUE(none.empty());
}

TEST(LirvanFennCorrectionsFile, MalformedFilesAreRefusedWithTheRecordUntouched)
{
    const auto good = correctionsFile(4, 3, 128);
    const auto with = [&](std::size_t at, std::uint8_t v) {
        auto f = good;
        f[at] = v;
        return f;
    };
    // Works in both directions: a negative count drops bytes from the end, a positive one appends
    // zeros.
    const auto cut = [&](std::vector<std::uint8_t> f, std::ptrdiff_t by) {
        f.resize(std::size_t(std::ptrdiff_t(f.size()) + by), 0);
        return f;
    };
    auto v5 = correctionsFile(5, 3, 128, 3, 2);
    auto v5Window = v5;
    // 4,608,000 x 2 = 9,216,000 is exactly a turn, the first value out of range, because a window
    // must stay below it.
    storeLE32(v5Window.data() + 16, 9216000u / 2); // times resolution 2: a whole turn
    auto v5Angle = v5;
    // Three windows of 8 bytes follow the header, so offset 40 is the first channel's azimuth.
    // Doubled, -4,608,001 is -9,216,002, two steps beyond a turn.
    storeLE32(v5Angle.data() + 16 + 24, std::uint32_t(-4608001)); // beyond -360 degrees at resolution 2
    auto v3Window = correctionsFile(3, 3, 128);
    // Two bytes into the body is the second window's start; 36,000 hundredths is a whole turn.
    storeLE16(v3Window.data() + 16 + 2, 36000);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each entry breaks one thing in an otherwise acceptable file, so a refusal can be traced to
    // the rule named.
    const std::vector<Case> cases = {
        {"bad delimiter", with(1, 0xFE)},
        {"minor 6", with(3, 6)},
        {"minor 2", with(3, 2)},
        {"nine windows", with(5, 9)},
        {"nine windows searched", with(6, 9)},
        {"129 channels", with(4, 129)},
        {"no channels", with(4, 0)},
        {"no resolution", with(15, 0)},
        {"one byte short", cut(good, -1)},
        {"the digest missing", cut(good, -32)},
        {"one byte long", cut(good, 1)},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 16)},
        {"shorter than a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 15)},
        {"empty", {}},
        // More channels announced than the data holds: read nothing past it.
        {"channels beyond the data", with(4, 100)},
        {"window beyond a turn", v3Window},
        {"version 5 window beyond a turn", v5Window},
        {"version 5 channel angle beyond a turn", v5Angle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a block of exactly its size, so a sanitizer sees any
        // read past it.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(1, c.bytes.size())]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        const LirvanFennCorrections current;
        LirvanFennCorrections out;
        // The mark also makes the record differ from the current one, so copying that over before
        // failing would be noticed as well.
        out.header.bytes[7] = 0x5A; // a record the import must leave alone
        std::vector<std::uint8_t> before;
        // Writing the record out before and after lets the comparison cover everything that
        // belongs to its version, instead of a few chosen members.
        ASSERT_TRUE(LirvanFenn::writeCorrections(out, before));
        std::string why;
        EXPECT_FALSE(LirvanFenn::parseCorrections(exact.get(), c.bytes.size(), current, out, &why));
        // A refusal must give the user a reason.
        EXPECT_FALSE(why.empty());
        std::vector<std::uint8_t> after;
        ASSERT_TRUE(LirvanFenn::writeCorrections(out, after));
        EXPECT_EQ(after, before);
    }
    LirvanFennCorrections out;
    // The unchanged version 5 file is accepted, so the two version 5 cases above fail because of
    // the angle put in.
    EXPECT_TRUE(LirvanFenn::parseCorrections(v5.data(), v5.size(), LirvanFennCorrections{}, out));
}

TEST(LirvanFennCorrectionsFile, SplitAzimuthAndChannelAngles)
{
    LirvanFennCorrections c = plain(4);
    c.start16[0] = 10;
    // 10 hundredths become 2560, as the result is in 1/25,600 degree for each version.
    EXPECT_EQ(c.getFrameSplitAzimuth(), 2560);
    c.header.bytes[3] = 5;
    c.header.bytes[15] = 2;
    c.start32[0] = 1000;
    // Version 5 already stores fine steps, so only the resolution applies: 1000 x 2. Neither
    // version's start may leak into the other's result.
    EXPECT_EQ(c.getFrameSplitAzimuth(), 2000);
    c.header.bytes[3] = 6;
    EXPECT_EQ(c.getFrameSplitAzimuth(), 0);

    auto file = correctionsFile(5, 3, 128, 3, 2);
    // Offset 40 is the first channel's azimuth, behind the header and three windows. At resolution
    // 2, 25,600 stands for 2 degrees.
    storeLE32(file.data() + 16 + 24, 25600);
    LirvanFennCorrections out;
    ASSERT_TRUE(LirvanFenn::parseCorrections(file.data(), file.size(), LirvanFennCorrections{}, out));
    EXPECT_FLOAT_EQ(out.azimuthDegrees(0), 2.0f);
}

// ---------------------------------------------------------------------------
// Generated captures

TEST(LirvanFennCapture, EverySampleDecodesOntoTheSceneAndFramesByField)
{
    const capture::CaptureModel* model = capture::findModel("LirvanFenn");
    ASSERT_TRUE(model);
    // Filled across all samples and checked at the end, so a generator that stops producing one
    // layout is noticed. A length follows from the shape: 1068 is (4 x 128 + 2) x 2 + 40, a 4.1
    // packet of 128 lasers and 2 blocks with the sequence number.
    std::map<std::pair<int, std::size_t>, long> layouts; // (minor, length) -> datagrams
    for (const capture::CaptureOptions& sample : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("LirvanFenn", sample, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        LirvanFennCalibration c;
        LirvanFennStatus status;
        // The file scan's detection over the capture.
        LirvanFenn::Detection<std::uint64_t> detection(MirrorField::Caller::FileScan);
        LirvanFenn::SequenceChecks sequences;
        const auto& detector = detection.detector;
        long points = 0, onScene = 0, floor = 0, faults = 0, backward = 0;
        std::vector<int> recorded;
        Time previous{};
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            const int accepted = LirvanFenn::check(data, n);
            EXPECT_TRUE(accepted == LirvanFenn::kData || accepted == LirvanFenn::kFaultMessage);
            // Fault messages are filed under minor 0, since their byte 3 is not a version.
            ++layouts[{accepted == LirvanFenn::kFaultMessage ? 0 : data[3], n}];
            // Every fault message is decoded to index 0, so the tables must be cleared first or an
            // earlier message would be counted again.
            status.clearFaults();
            if (accepted == LirvanFenn::kFaultMessage) {
                LirvanFennModel::decode(c, status, data, n, 0, [](int, int, const LirvanFennPointInfo&) {});
                faults += status.faults[LirvanFennStatus::kFaultCode][0] >= 0;
                return 0;
            }
            const Time t = LirvanFenn::packetTime(data);
            EXPECT_GE(t, previous);
            EXPECT_GT(t, toTime(kT0s, 0) - std::chrono::seconds(1));
            previous = t;
            LirvanFenn::Detection<std::uint64_t>::Result r;
            // The detection keeps direction, frame and last time between datagrams, so each data
            // packet has to be fed once and in capture order.
            EXPECT_EQ(detection.feed(data, n, c.corrections, sequences, r), LirvanFenn::kData);
            EXPECT_EQ(r.time, t);
            EXPECT_EQ(r.lost, 0u);
            // The loader hands a 4.1 packet its field; 4.3 searches each block's.
            const int field = r.field;
            if (data[3] == LirvanFenn::kMinor43) {
                // Only changes are recorded: the many packets within one face leave a single
                // entry, and the list reads as the order of the faces.
                if (recorded.empty() || recorded.back() != r.field)
                    recorded.push_back(r.field);
                backward += !detector.forward;
            }
            LirvanFennModel::readStatus(status, data, n);
            LirvanFennModel::decode(c, status, data, n, 0, field, [&](int, int, const LirvanFennPointInfo& p) {
                // Leaves out filtered slots, slots without a distance and 4.3 points outside every
                // window, whose field -1 reads as 65535.
                if (p.channel == 0 || p.distance == 0 || p.field == 65535)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
                // The ray goes from the origin through the decoded point. A wrong angle sends it
                // to another surface or depth, and the reflectivity must match too, so a correct
                // distance alone is not enough.
                const double hit = capture::scene::cast(p.x / d, p.y / d, p.z / d, reflectivity);
                onScene += std::abs(hit - d) < 0.01 && reflectivity == p.intensity;
                floor += std::abs(p.z + 1.6f) < 0.01f;
            });
            return 0;
        });
        // The body is empty because next() does the work: it passes the datagrams to the callback
        // until it returns a negative value.
        while (reader.next() >= 0) {
        }
        // The motor speed is signed, so a capture recorded backwards reports -600 rpm.
        EXPECT_NEAR(status.motorSpeedRpm, sample.count("backward") ? -600.0f : 600.0f, 0.01f);
        EXPECT_GT(points, 5000);
        // One percent may miss, which leaves room for points at edges, where a rounding step can
        // put the ray on another surface.
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
        // The upper 64 channels look above the horizon.
        if (!sample.count("lasers")) {
            EXPECT_GT(floor, points / 20);
        }
        const auto every = sample.find("fault-every");
        // A sample has fault messages unless its option sets them to 0; leaving the option out
        // counts as having them.
        EXPECT_EQ(faults > 0, every == sample.end() || every->second != "0");
        if (sample.count("version") == 0) {
            // Three faces a turn, each a frame; backwards the scan records them
            // in reverse, so the recorded fields still count up.
            EXPECT_GE(detector.frame, 2u);
            if (sample.count("backward")) {
                EXPECT_GT(backward, 100);
                // The first datagram comes before the direction is known.
                ASSERT_GE(recorded.size(), 4u);
                EXPECT_EQ(std::vector<int>(recorded.begin(), recorded.begin() + 4), (std::vector<int>{2, 0, 1, 2}));
            } else if (!sample.count("gaps")) {
                // Samples with gaps are left out, as a missing stretch may hide a face and break
                // the order.
                ASSERT_GE(recorded.size(), 3u);
                EXPECT_EQ(std::vector<int>(recorded.begin(), recorded.begin() + 3), (std::vector<int>{0, 1, 2}));
            }
        } else {
            EXPECT_LE(detector.frame, 1u) << "one turn cut at the split point";
        }
    }
    // Every layout: 4.1 with and without the sequence number, 4.3 bare, with
    // confidence and sequence number, with every option; fault messages.
    for (const auto& [minor, length] : std::vector<std::pair<int, std::size_t>>{
             {1, 1068}, {1, 552}, {3, 826}, {3, 1086}, {3, 773}, {0, 99}})
        EXPECT_GT(layouts[std::make_pair(minor, length)], 0) << minor << " " << length;
}

TEST(LirvanFennCapture, RecognitionTakesFennsDatagramsAndNoOtherModels)
{
    for (const capture::CaptureModel* model : capture::models()) {
        const bool fenn = model->name == "LirvanFenn";
        for (const capture::CaptureOptions& sample : model->samples) {
            std::string message;
            const std::string path = nimbulo::test::sampleCapture(model->name, sample, &message);
            ASSERT_FALSE(path.empty()) << message;
            SCOPED_TRACE(message);
            PcapLoader reader;
            ASSERT_EQ(reader.load(path), 0);
            long datagrams = 0, wrong = 0;
            reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
                ++datagrams;
                LirvanModel m{};
                const bool recognised = recognisePacket(data, n, 2368, m);
                // Counts errors both ways: a datagram of this model that is missed, and one of
                // another model that is claimed.
                wrong += fenn ? !(recognised && m == LirvanModel::LirvanFenn)
                              : (recognised && m == LirvanModel::LirvanFenn);
                return 0;
            });
            while (reader.next() >= 0) {
            }
            // A capture that yields nothing would also have no wrong answers, so it must fail
            // here.
            EXPECT_GT(datagrams, 0);
            EXPECT_EQ(wrong, 0) << model->name;
        }
    }
}

// ---------------------------------------------------------------------------
// Detection

TEST(LirvanFennDetection, FileScanAndLiveStreamTakeTheirDatagrams)
{
    const LirvanFennCorrections corr; // faces at 30..90, 150..210 and 270..330 degrees
    // Takes hundredths of a degree and scales them to the 4.3 unit. The second goes into the
    // calendar, so the last packet time can be told apart later.
    const auto packet43 = [](std::uint32_t degreesTimes100, std::uint32_t seq, int second) {
        FennPacket f = layout(3, 4, 1, 0x01);
        f.azimuths = {degreesTimes100 * 256};
        f.sequence = seq;
        f.calendar[5] = std::uint8_t(second);
        return f.bytes();
    };
    const auto packet41 = [](std::uint32_t degreesTimes100) {
        FennPacket f = layout(1, 4, 1, 0);
        f.azimuths = {degreesTimes100};
        return f.bytes();
    };
    const auto fault = faultMessage(1, 3, 2, 0, 0x20);
    // Expected field and frame count only for datagrams that are taken; in a refused row those
    // numbers are placeholders.
    struct Step {
        std::vector<std::uint8_t> bytes;
        int file;  // result of the file scan
        int live;  // result of the live stream
        int fileField, liveField;
        std::uint64_t fileFrame;
    };
    // The order matters, since each row builds on the state left by those before. The falling
    // azimuths from 16000 to 15900 turn the direction backwards; from then on the file scan
    // records field f as 2 - f, so face 1 stays 1 and face 0 becomes 2, while the live stream
    // keeps 0.
    const Step steps[] = {
        {fault, 2, 2, 0, 0, 0},                  // before any data: no field (file), no time (live)
        {packet41(4000), 0, 0, 0, 0, 0},          // 4.1 sets no previous field
        {fault, 2, 3, 0, 0, 0},                  // the file still has none; the live stream starts at 0
        {packet43(4000, 5, 8), 0, 0, 0, 0, 0},
        {packet43(4100, 6, 8), 0, 0, 0, 0, 0},
        {fault, 3, 3, 0, 0, 0},                  // the previous field and the last time
        {packet43(12000, 9, 9), 0, 0, -1, -1, 1}, // between the faces: a frame ends
        {fault, 2, 2, 0, 0, 1},                  // no field
        {packet43(16000, 10, 9), 0, 0, 1, 1, 1},
        {packet43(15950, 11, 9), 0, 0, 1, 1, 1},  // backwards: face 1 stays 1
        {packet43(15900, 12, 9), 0, 0, 1, 1, 1},
        {packet43(8000, 13, 9), 0, 0, 2, 0, 2},   // face 0 backwards is recorded as 2
        {std::vector<std::uint8_t>(98, 0), 1, 1, 0, 0, 0},
    };
    LirvanFenn::Detection<std::uint64_t> file(MirrorField::Caller::FileScan);
    LirvanFenn::Detection<std::uint32_t> live(MirrorField::Caller::LiveStream);
    // One per stream, because a shared record of sequence numbers would see every number twice.
    LirvanFenn::SequenceChecks fileSeq, liveSeq;
    std::vector<std::uint32_t> losses;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        const auto n = std::uint32_t(s.bytes.size());
        LirvanFenn::Detection<std::uint64_t>::Result f;
        LirvanFenn::Detection<std::uint32_t>::Result l;
        const int fr = file.feed(s.bytes.data(), n, corr, fileSeq, f);
        const int lr = live.feed(s.bytes.data(), n, corr, liveSeq, l);
        EXPECT_EQ(fr, s.file);
        EXPECT_EQ(lr, s.live);
        if (fr == 0 || fr == 3) {
            EXPECT_EQ(f.field, s.fileField);
            EXPECT_EQ(f.frame, s.fileFrame);
            EXPECT_EQ(f.faultMessage, fr == 3);
            if (fr == 0)
                losses.push_back(f.lost);
        }
        if (lr == 0 || lr == 3) {
            EXPECT_EQ(l.field, s.liveField);
        }
        if (fr == 3) {
            // Second 8 from the packets just before, one later than the base time, with the
            // builder's 250,000 microseconds.
            EXPECT_EQ(f.time, toTime(kT0s + 1, 250000)) << "a fault message takes the last packet's time";
        }
    }
    // One entry per accepted data packet. The step from 6 to 9 is reported as 3, the difference of
    // the two numbers, and the first numbered packet reports nothing lost.
    EXPECT_EQ(losses, (std::vector<std::uint32_t>{0, 0, 0, 3, 0, 0, 0, 0}));
}

TEST(LirvanFennCorrectionsFile, FrameSpanWindowsShownAndEdited)
{
    LirvanFennCorrections v4 = plain(4);
    v4.header.bytes[5] = 3;
    v4.start16 = {100, 200, 300, 4444, 0, 0, 0, 0};
    v4.end16 = {150, 250, 350, 5555, 0, 0, 0, 0};
    // Starts and ends alternate in the list, in hundredths of a degree.
    const auto shown = LirvanFenn::frameSpanWindows(v4);
    EXPECT_EQ(shown, (std::vector<long long>{100, 150, 200, 250, 300, 350, 4444, 5555}))
        << "the fourth, untouched window is listed too";
    LirvanFennCorrections back = v4;
    EXPECT_TRUE(LirvanFenn::setFrameSpanWindows(back, shown));
    EXPECT_EQ(back.start16, v4.start16);
    EXPECT_EQ(back.end16, v4.end16);

    LirvanFennCorrections v5 = plain(5);
    v5.start32[0] = 12800;
    // Version 5 is shown in hundredths too, so its fine steps are divided by 256: 12,800 gives 50,
    // and 128 gives 0.5, shown as 1.
    v5.end32[0] = 128; // 0.5 rounds away from zero
    const auto listed = LirvanFenn::frameSpanWindows(v5);
    EXPECT_EQ(listed[0], 50);
    EXPECT_EQ(listed[1], 1);
    v5.start32[1] = 512 * 256;
    LirvanFennCorrections edited = v5;
    // Showing and storing again goes through whole hundredths, so only multiples of 256 come back
    // unchanged, as 12,800 does through 50.
    ASSERT_TRUE(LirvanFenn::setFrameSpanWindows(edited, LirvanFenn::frameSpanWindows(v5)));
    EXPECT_EQ(edited.start32[1], v5.start32[1]) << "windows that are multiples of 256 stay";
    EXPECT_EQ(edited.start32[0], 12800u);

    LirvanFennCorrections v6 = plain(6);
    // A version without a window layout shows nothing and takes no edit.
    EXPECT_TRUE(LirvanFenn::frameSpanWindows(v6).empty());
    EXPECT_FALSE(LirvanFenn::setFrameSpanWindows(v6, shown));
    // A short list, or a window beyond a turn, changes nothing.
    LirvanFennCorrections kept = v4;
    EXPECT_FALSE(LirvanFenn::setFrameSpanWindows(kept, {1, 2, 3}));
    // The bad value comes last, after seven good ones, so the whole list must be examined before
    // the first is stored; otherwise the starts compared below would have become 1, 3, 5 and 7.
    EXPECT_FALSE(LirvanFenn::setFrameSpanWindows(kept, {1, 2, 3, 4, 5, 6, 7, 36000}));
    EXPECT_FALSE(LirvanFenn::setFrameSpanWindows(kept, {-1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(kept.start16, v4.start16);
}
