// LirvanLunt 4.7 datagrams built byte by byte from the layout, checked, timed,
// framed by their mirror side and decoded; the expected points are computed
// here from the geometry with the library's trigonometry, not through the
// decoder's tables or helpers. Corrections of versions 1 to 3 and binary
// firing-time files round-trip, and malformed ones are refused with the
// record unchanged.
#include "lunt_packets.h"

#include <zelto/lirvan_lunt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;
using namespace lunt_test;

namespace {

constexpr double kRad = M_PI / 180.0;
// A full turn in ticks of 1/25,600 degree: 360 x 25,600.
constexpr std::int64_t kM = 9216000;

// The % operator keeps the sign of the dividend, so a negative remainder is moved up by one turn.
// For a positive m the result lies in 0 to m - 1: -100 becomes 9,215,900.
std::int64_t floorMod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The two vectors run in parallel, in the order in which the decoder called the sink.
struct Decoded {
    std::vector<LirvanLuntPointInfo> points;
    std::vector<int> slots;
};

// Checks the datagram, then decodes it as field 3, which must come back as the row of every sink
// call. The status belongs to the caller: what is set in it beforehand, such as the frame model or
// the displayed echo, steers the decoding, and the board values can be read from it afterwards.
Decoded decode(const std::vector<std::uint8_t>& p, const LirvanLuntCorrections& corr, LirvanLuntStatus& status,
               const LirvanLuntFiretimes& firetimes = {})
{
    EXPECT_EQ(LirvanLunt::check(p.data(), std::uint32_t(p.size())), LirvanLunt::kData);
    LirvanLuntPacketUnion packet;
    packet.assign(Time{}, 3, p.data(), std::uint32_t(p.size()));
    Decoded out;
    parsePointsLirvanLuntV7(corr, firetimes, status, packet, [&](int row, int slot, LirvanLuntPointInfo q) {
        EXPECT_EQ(row, 3);
        out.slots.push_back(slot);
        out.points.push_back(q);
    });
    return out;
}

// Parses a file over a default record, so entries the file does not hold keep their defaults. A
// refusal fails the test with the parser's reason but does not stop it.
std::unique_ptr<LirvanLuntCorrections> imported(const std::vector<std::uint8_t>& bytes)
{
    const auto base = std::make_unique<LirvanLuntCorrections>();
    auto out = std::make_unique<LirvanLuntCorrections>();
    std::string why;
    EXPECT_TRUE(LirvanLunt::parseCorrections(bytes.data(), bytes.size(), *base, *out, &why)) << why;
    return out;
}

// The point the formulas give for one unit, in ticks and metres.
struct Expected {
    std::int64_t azimuthTicks;   // calibrated, within the turn
    std::int64_t elevationTicks; // after the section correction
    double distance;
};

// Compares one decoded point with the expected angles and distance and derives the position from
// them. Azimuth is measured from the y axis towards x, so azimuth 0 with elevation 0 lies on +y.
void expectPoint(const LirvanLuntPointInfo& p, const Expected& e)
{
    EXPECT_FLOAT_EQ(p.azimuthCalib, float(e.azimuthTicks) / 25600.0f);
    // The section interpolation runs in single precision: a tick either way.
    EXPECT_NEAR(p.elevationCalib, float(e.elevationTicks) / 25600.0f, 1.01 / 25600.0);
    EXPECT_NEAR(p.distance, e.distance, 1e-5);
    const double el = double(e.elevationTicks) / 25600.0 * kRad, az = double(e.azimuthTicks) / 25600.0 * kRad;
    const double h = e.distance * std::cos(el);
    // The tolerance leaves room for the one elevation tick allowed above: at 42 m a tick moves the
    // point by about 0.03 mm, and 0.1 mm is accepted.
    EXPECT_NEAR(p.x, h * std::sin(az), 1e-4);
    EXPECT_NEAR(p.y, h * std::cos(az), 1e-4);
    EXPECT_NEAR(p.z, e.distance * std::sin(el), 1e-4);
}

} // namespace

// ---------------------------------------------------------------------------
// Layout and check

TEST(LirvanLuntLayout, AcceptsTheExactLengthAndTheLongerFormOnly)
{
    struct Case {
        std::uint8_t lasers, blocks, flags;
        std::size_t length;
    } cases[] = {
        {128, 2, 0x00, 826},                    // (3 x 128 + 3) x 2 + 52
        {128, 2, 0x01, 830},                    // the sequence number
        {128, 2, 0x10, 1082},                   // four-byte units
        {128, 1, 0x3F, 5 * 128 + 3 + 52 + 17 + 22 + 4 + 32},
        {64, 4, 0x04, 4 * 195 + 52 + 17},
        {0, 0, 0x00, 52},
    };
    for (const Case& c : cases) {
        LuntPacket h;
        h.lasers = c.lasers, h.blocks = c.blocks, h.flags = c.flags;
        const auto p = h.bytes();
        SCOPED_TRACE(::testing::Message() << int(c.lasers) << " x " << int(c.blocks) << " flags " << int(c.flags));
        ASSERT_EQ(p.size(), c.length);
        EXPECT_EQ(LirvanLunt::check(p.data(), std::uint32_t(p.size())), LirvanLunt::kData);
        std::vector<std::uint8_t> longer = p;
        longer.resize(p.size() + 8, 0);
        EXPECT_EQ(LirvanLunt::check(longer.data(), std::uint32_t(longer.size())), LirvanLunt::kData);
        // The lengths lie around the two legal ones. Where flag bit 0 is clear, four bytes more is
        // the length with a sequence number the flags do not announce, so the check must take the
        // length from the flags.
        for (int delta : {-1, 1, 4, 7, 9}) {
            std::vector<std::uint8_t> other = p;
            other.resize(std::size_t(int(p.size()) + delta), 0);
            EXPECT_EQ(LirvanLunt::check(other.data(), std::uint32_t(other.size())), LirvanLunt::kRejected) << delta;
        }
    }
}

TEST(LirvanLuntLayout, RefusesOtherVersionsAndWhatItCannotHold)
{
    // Each case changes one byte of a good datagram or hands over fewer bytes. A single byte is
    // too short for the delimiter and counts as a bad one, while ten bytes have the delimiter but
    // no full header and are rejected. With 127 lasers the layout is 2 x 384 + 52 = 820 bytes, or
    // 828 in the longer form, and neither is 826.
    const auto base = LuntPacket{}.bytes();
    struct Case {
        const char* what;
        std::size_t keep; // bytes handed to the check
        std::size_t at;
        std::uint8_t value;
        int expected;
    } cases[] = {
        {"delimiter", 826, 1, 0xFE, LirvanLunt::kBadDelimiter},
        {"major", 826, 2, 3, LirvanLunt::kRejected},
        {"minor 4.3", 826, 3, 3, LirvanLunt::kRejected},
        {"minor 4.9", 826, 3, 9, LirvanLunt::kRejected},
        {"one byte", 1, 0, 0xEE, LirvanLunt::kBadDelimiter},
        {"no header", 10, 0, 0xEE, LirvanLunt::kRejected},
        {"laser count of another length", 826, 6, 127, LirvanLunt::kRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> p = base;
        p[c.at] = c.value;
        EXPECT_EQ(LirvanLunt::check(p.data(), std::uint32_t(c.keep)), c.expected);
    }
    // A legal layout longer than the record is refused, never cut.
    LuntPacket big;
    // Three blocks of 4 x 128 + 3 bytes and the 52 fixed ones make 1,597. Header and length agree
    // here, so it is the record's capacity that decides.
    big.blocks = 3;
    big.flags = 0x10;
    const auto p = big.bytes();
    EXPECT_GT(p.size(), LirvanLuntPacketUnion::kCapacity);
    EXPECT_EQ(LirvanLunt::check(p.data(), std::uint32_t(p.size())), LirvanLunt::kRejected);
    EXPECT_EQ(LirvanLunt::check(nullptr, 0), LirvanLunt::kBadDelimiter);
}

TEST(LirvanLuntLayout, TimesSidesSequenceNumbersAndStatus)
{
    mirror_test::expectTailClocks<LuntPacket>(&LirvanLunt::packetTime);

    LuntPacket h;
    // 0x03 and 0x02 differ in bit 0 alone, and that bit gives the sign of the side.
    h.sideByte = 0x03;
    auto p = h.bytes();
    LirvanLuntPacketUnion packet;
    packet.assign(Time{}, 0, p.data(), std::uint32_t(p.size()));
    EXPECT_DOUBLE_EQ(packet.side, 1.3077e-6);
    h.sideByte = 0x02;
    p = h.bytes();
    packet.assign(Time{}, 0, p.data(), std::uint32_t(p.size()));
    EXPECT_DOUBLE_EQ(packet.side, -1.3077e-6);
    // The bytes still carry side byte 0x02, which assign() reads as negative. The constructor
    // keeps the side it is handed instead of reading it from them.
    const LirvanLuntPacketUnion built(Time{}, 2, p.data(), std::uint32_t(p.size()), 1.3077e-6);
    EXPECT_EQ(built.field, 2);
    EXPECT_DOUBLE_EQ(built.side, 1.3077e-6);

    std::uint32_t sequence = 0;
    EXPECT_FALSE(LirvanLunt::sequenceNumber(p.data(), sequence));
    h.flags = 0x01;
    // Four different bytes, so a wrong byte order would show.
    h.sequence = 0xA1B2C3D4;
    p = h.bytes();
    ASSERT_EQ(p.size(), 830u);
    ASSERT_TRUE(LirvanLunt::sequenceNumber(p.data(), sequence));
    EXPECT_EQ(sequence, 0xA1B2C3D4u);

    // The speed counts eighths of a revolution per minute and is cut towards zero: -20 / 8 = -2.5
    // gives -2 and 23 / 8 = 2.875 gives 2. Rounding down would give -3 for the first.
    for (const auto& [speed, rpm] : {std::pair<std::int16_t, float>{-20, -2.0f}, {23, 2.0f}, {-8000, -1000.0f}}) {
        h.speed = speed;
        h.returns = 2;
        h.returnMode = 0x39;
        p = h.bytes();
        LirvanLuntStatus status;
        LirvanLunt::readStatus(status, p.data());
        EXPECT_EQ(status.motorSpeedRpm, rpm);
        EXPECT_EQ(status.returnsPerBlock, 2);
        EXPECT_EQ(status.returnMode, 0x39);
    }
}

// ---------------------------------------------------------------------------
// Decoder

TEST(LirvanLuntDecoder, EveryUnitOfEveryBlockReachesTheSinkInOrder)
{
    LuntPacket h;
    h.lasers = 64, h.blocks = 3;
    // The index byte picks the status entry and the value is stored as raw 16 bits, so 0xFFCE
    // reads as -50 once it is taken as signed. Entries 7 and 200 also keep the two boards' tables
    // apart.
    h.upValue = 0xFFCE, h.upIndex = 7, h.downValue = 0x1234, h.downIndex = 200;
    const auto corr = std::make_unique<LirvanLuntCorrections>();
    LirvanLuntStatus status;
    const Decoded d = decode(h.bytes(), *corr, status);
    ASSERT_EQ(d.points.size(), 192u);
    // The slot is block x lasers + laser and counts on across blocks, while the channel starts
    // again at 1 in each block: slot 64 is channel 1 of block 1.
    for (int i = 0; i < 192; ++i) {
        EXPECT_EQ(d.slots[std::size_t(i)], i);
        EXPECT_EQ(d.points[std::size_t(i)].channel, i % 64 + 1);
        EXPECT_EQ(d.points[std::size_t(i)].field, 0);
        // No return: the angles are filled, distance and position stay 0.
        EXPECT_EQ(d.points[std::size_t(i)].distance, 0.0f);
        EXPECT_EQ(d.points[std::size_t(i)].x, 0.0f);
        EXPECT_EQ(d.points[std::size_t(i)].z, 0.0f);
    }
    EXPECT_TRUE(status.upBoardValues[7].valid);
    EXPECT_EQ(std::int16_t(status.upBoardValues[7].value), -50);
    EXPECT_EQ(status.downBoardValues[200].value, 0x1234);
    EXPECT_FALSE(status.errorValues[0].valid);
}

TEST(LirvanLuntDecoder, GoldenPointsOfEachVersionAndSide)
{
    // Counts of 1/512 degree, so each is worth 50 ticks: the even offset is -35,000 ticks and the
    // elevation 100,000, or 3.90625 degrees.
    const std::int16_t az1 = 300, even = -700, odd = 900, elev = 2000, section1 = 256, section2 = -512;
    LuntCorrectionsFile f;
    f.channels = 128;
    f.resolution = 512;
    struct Case {
        std::uint8_t minor;
        std::uint8_t side;
        bool confidence;
    } cases[] = {{1, 0, false}, {1, 1, true}, {2, 0, false}, {2, 1, true}, {3, 0, true}, {3, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << int(c.minor) << " side " << int(c.side));
        f.minor = c.minor;
        // The meaning of a table depends on the version: the second one is the elevation in
        // version 1 but the odd azimuth offsets from version 2 on.
        f.first.assign(128, c.minor == 1 ? az1 : even);
        f.second.assign(128, c.minor == 1 ? elev : odd);
        f.third.assign(128, elev);
        f.sections.clear();
        for (int s = 0; s < 70; ++s)
            f.sections.push_back(std::int16_t((s * 37) % 200 - 100));
        f.sections[1] = section1, f.sections[2] = section2;
        const auto corr = imported(f.bytes());

        LuntPacket h;
        h.flags = c.confidence ? 0x10 : 0x00;
        h.sideByte = c.side;
        h.coarse = {1200, 40000};
        h.fine = {17, 200};
        h.unitMm = 4;
        // Distance, intensity and confidence differ from unit to unit, so a point read from a
        // neighbouring unit cannot pass.
        for (int i = 0; i < 256; ++i)
            h.units.push_back({std::uint16_t(1000 + 37 * i), std::uint8_t(i), std::uint8_t(255 - i)});
        LirvanLuntStatus status;
        const Decoded d = decode(h.bytes(), *corr, status);
        ASSERT_EQ(d.points.size(), 256u);
        for (int b = 0; b < 2; ++b) {
            // Raw block azimuth: fine + coarse / resolution x 25,600 ticks.
            const std::int64_t a = std::int64_t(h.fine[std::size_t(b)] + h.coarse[std::size_t(b)] * 50);
            // Version 1 has one azimuth table for both sides. Later versions take the even table
            // on side 0 and the odd one on side 1.
            const std::int16_t offset = c.minor == 1 ? az1 : c.side ? odd : even;
            const std::int64_t A = a + std::int64_t(offset) * 50;
            std::int64_t e = std::int64_t(elev) * 50;
            // Sections are 51,200 ticks (2 degrees) wide and number 1 starts at 563,200. For block
            // 1 on side 0, A = 2,000,200 - 35,000 = 1,965,200, so n = 38 - 10 = 28 and t = 19,600
            // / 51,200 = 0.3828. Entries 28 and 29 are -64 and -27, which give -49.836 counts or
            // -2,491.8 ticks, so the elevation is cut from 97,508.2 to 97,508. The index is taken
            // before A is wrapped to the turn.
            if (c.minor == 3 && A > 563199) {
                const int n = int(std::floor(double(A) / 51200.0)) - 10;
                const double t = (double(A) - n * 51200.0 - 512000.0) / 51200.0;
                const double sn = f.sections[std::size_t(n)], sn1 = f.sections[std::size_t(n) + 1];
                e = std::int64_t(std::trunc(double(e) + 50.0 * ((1 - t) * sn + t * sn1)));
            }
            // The first, an inner and the last channel of the block.
            for (int k : {0, 5, 127}) {
                const LirvanLuntPointInfo& p = d.points[std::size_t(b * 128 + k)];
                const Unit& u = h.units[std::size_t(b * 128 + k)];
                EXPECT_FLOAT_EQ(p.azimuth, float(a) / 25600.0f);
                EXPECT_FLOAT_EQ(p.elevation, float(elev) / 512.0f);
                EXPECT_EQ(p.intensity, u.intensity);
                EXPECT_EQ(p.confidence, c.confidence ? u.confidence : 0);
                EXPECT_EQ(p.timestamp, 250000u);
                expectPoint(p, {floorMod(A, kM), e, 4.0 * u.distance / 1000.0});
            }
        }
        // Without a section table the elevation passes through unchanged, so the two values must
        // be identical and not just close.
        if (c.minor != 3) {
            EXPECT_EQ(d.points[0].elevationCalib, d.points[0].elevation);
        }
    }
}

TEST(LirvanLuntDecoder, AzimuthSectionAndFiretimeEdges)
{
    // The channel tables stay empty and are written as zeros, so the calibrated angles below come
    // from the packet, the sections and the firing times alone. The packet has no returns in most
    // of these cases, which is enough because the angles are filled even then.
    LuntCorrectionsFile f;
    f.minor = 3;
    f.sections.assign(70, 0);
    f.sections[1] = 100;
    f.sections[69] = 64;
    auto corr = imported(f.bytes());
    LirvanLuntStatus status;

    // Coarse 1024 and fine 10 at resolution 512: 51,210 ticks, 2.000390625 degrees.
    LuntPacket h;
    h.blocks = 1;
    h.coarse = {1024};
    h.fine = {10};
    Decoded d = decode(h.bytes(), *corr, status);
    EXPECT_FLOAT_EQ(d.points[0].azimuth, 2.000390625f);

    struct Case {
        std::uint16_t coarse;
        std::uint8_t fine;
        std::int64_t elevationTicks;
    } sections[] = {
        {11263, 49, 0},                  // A = 563,199: no section correction
        {11264, 0, 25600 * 100 / 512},   // A = 563,200: section 1 with t = 0
    };
    // The correction sets in at full size: one tick lower it is 0, and at the border it is 100
    // counts of 1/512 degree, or 5,000 ticks.
    for (const Case& c : sections) {
        SCOPED_TRACE(c.coarse);
        h.coarse = {c.coarse};
        h.fine = {c.fine};
        d = decode(h.bytes(), *corr, status);
        EXPECT_EQ(std::lround(d.points[0].elevationCalib * 25600.0f), c.elevationTicks);
    }
    // From 158 degrees the table has no next entry: its last one holds.
    f.resolution = 256;
    // The file has to be imported again for the new resolution. A count is now worth 100 ticks, so
    // entry 69 with its 64 counts gives 6,400, and 40,448 x 100 / 51,200 - 10 = 69.
    corr = imported(f.bytes());
    h.coarse = {40448}; // 158 degrees at 100 ticks a count
    h.fine = {0};
    d = decode(h.bytes(), *corr, status);
    EXPECT_EQ(std::lround(d.points[0].elevationCalib * 25600.0f), 25600 * 64 / 256);
    f.resolution = 512;

    // Firing times: speed -8000 gives w = 1e-6; 1000 us shifts by 0.001 degree,
    // forward on the negative side and backward on the other.
    f.minor = 1;
    // Version 1 has no sections, and its zero azimuth offsets leave the firing time as the only
    // shift.
    corr = imported(f.bytes());
    LirvanLuntFiretimes ft;
    ft.firetime_even.fill(1000.0f);
    ft.firetime_odd.fill(1000.0f);
    h.speed = -8000;
    h.coarse = {2000};
    h.fine = {0}; // 100,000 ticks
    // A shift of 0.001 degree is 25.6 ticks. The sums 100,025.6 and 99,974.4 are cut to whole
    // ticks, hence 100,025 and 99,974. With the correction switched off the filled tables must
    // have no effect.
    for (const auto& [sideByte, on, ticks] : {std::tuple<std::uint8_t, bool, long>{0, true, 100025},
                                              {1, true, 99974}, {0, false, 100000}, {1, false, 100000}}) {
        ft.firetime_correction = on;
        h.sideByte = sideByte;
        d = decode(h.bytes(), *corr, status, ft);
        EXPECT_EQ(std::lround(d.points[0].azimuthCalib * 25600.0f), ticks) << int(sideByte) << on;
    }
    // -32,768 is taken as 32,768.
    h.speed = -32768;
    h.sideByte = 0;
    ft.firetime_correction = true;
    ft.firetime_even.fill(125.0f);
    d = decode(h.bytes(), *corr, status, ft);
    EXPECT_EQ(std::lround(d.points[0].azimuthCalib * 25600.0f), 100000 + 13);

    // Below zero the azimuth wraps to the top of the turn: -100 ticks.
    f.first.assign(128, -2);
    corr = imported(f.bytes());
    h.speed = 0;
    h.coarse = {0};
    h.fine = {0};
    // The unit needs a distance: without a return x stays 0 and the finite check below would prove
    // nothing.
    h.units = {{1000, 1, 0}};
    d = decode(h.bytes(), *corr, status);
    // Near 360 degrees rounding to a float costs at most about 0.39 tick, so lround still finds
    // the right one. Multiplying in double adds no second rounding.
    EXPECT_EQ(std::lround(double(d.points[0].azimuthCalib) * 25600.0), 9215900);
    EXPECT_TRUE(std::isfinite(d.points[0].x));
}

TEST(LirvanLuntDecoder, ExtremeCalibrationNeverIndexesPastTheTables)
{
    // Offsets of -360 degrees at resolution 1 reach far below -M: the floored
    // modulo keeps every table index within the turn.
    LuntCorrectionsFile f;
    f.minor = 3;
    // A count is now a whole degree, 25,600 ticks. Block 0 comes to 65,535 x 25,600 + 255 =
    // 1,677,696,255 ticks before its offset, more than 180 turns and over 32,000 sections against
    // a table of 70. Block 1 on side 0 comes to -9,216,000, exactly one turn below zero.
    f.resolution = 1;
    f.first.assign(128, -360);
    f.second.assign(128, 360);
    f.third.assign(128, -360);
    f.sections.assign(70, 360);
    const auto corr = imported(f.bytes());
    LuntPacket h;
    h.coarse = {65535, 0};
    h.fine = {255, 0};
    for (int i = 0; i < 256; ++i)
        h.units.push_back({65535, 255, 255});
    // The largest distance a unit can carry: 65,535 x 255 mm, about 16.7 km.
    h.unitMm = 255;
    for (int side : {0, 1}) {
        h.sideByte = std::uint8_t(side);
        LirvanLuntStatus status;
        const Decoded d = decode(h.bytes(), *corr, status);
        for (const auto& p : d.points) {
            // Channel 0 marks an empty point, whose angles are not checked here.
            if (p.channel == 0)
                continue;
            EXPECT_GE(p.azimuthCalib, 0.0f);
            EXPECT_LT(p.azimuthCalib, 360.0f);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        }
    }
}

TEST(LirvanLuntDecoder, FrameModelPicksTheSideAndReturnsPickTheBlocks)
{
    const auto corr = std::make_unique<LirvanLuntCorrections>();
    // Model 1 keeps side 0 and model 2 keeps side 1, while 0 and 3 keep both. A packet of the side
    // left out makes no sink call at all, and its board values do not reach the status either.
    struct Case {
        std::uint8_t frameModel, sideByte;
        bool decoded;
    } cases[] = {{0, 0, true}, {0, 1, true}, {1, 0, true}, {1, 1, false},
                 {2, 0, false}, {2, 1, true}, {3, 0, true}, {3, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame model " << int(c.frameModel) << " side " << int(c.sideByte));
        LuntPacket h;
        h.sideByte = c.sideByte;
        h.upIndex = 9, h.upValue = 77;
        LirvanLuntStatus status;
        status.frameModel = c.frameModel;
        const Decoded d = decode(h.bytes(), *corr, status);
        EXPECT_EQ(d.points.size(), c.decoded ? 256u : 0u);
        EXPECT_EQ(bool(status.upBoardValues[9].valid), c.decoded);
    }

    // Return 2 of first return 1 over two returns: block 0 is return 1.
    LuntPacket h;
    h.firstReturn = 1, h.returns = 2;
    h.units.assign(256, {500, 9, 0});
    LirvanLuntStatus status;
    // Unlike a side that is left out, a block of the other return still reaches the sink: its 128
    // slots arrive with channel 0, so the slot numbers of the next block do not move.
    status.displayedEcho = 2;
    const Decoded d = decode(h.bytes(), *corr, status);
    ASSERT_EQ(d.points.size(), 256u);
    EXPECT_EQ(d.points[0].channel, 0);
    EXPECT_EQ(d.points[127].channel, 0);
    EXPECT_EQ(d.points[128].channel, 1);
    EXPECT_GT(d.points[128].distance, 0.0f);
}

TEST(LirvanLuntDecoder, ChannelsPastTheTablesAreLeftEmpty)
{
    const auto corr = std::make_unique<LirvanLuntCorrections>();
    LuntPacket h;
    // The packet is legal with 200 lasers, but the calibration tables hold 128 channels. Units
    // from 128 on must not be looked up; they keep their slots and come out with channel 0, which
    // isPoint() refuses.
    h.lasers = 200, h.blocks = 2;
    h.units.assign(400, {800, 50, 0});
    LirvanLuntStatus status;
    const Decoded d = decode(h.bytes(), *corr, status);
    ASSERT_EQ(d.points.size(), 400u);
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 200; ++k) {
            const auto& p = d.points[std::size_t(b * 200 + k)];
            EXPECT_EQ(p.channel, k < 128 ? k + 1 : 0) << k;
            EXPECT_EQ(LirvanLuntModel::isPoint(p), k < 128);
        }
}

TEST(LirvanLuntDecoder, ColourModes)
{
    LirvanLuntPointInfo p;
    // The confidence 0x2F is 47, which mode 6 shows as 47/256.
    p.channel = 64, p.intensity = 128, p.confidence = 0x2F, p.distance = 150, p.x = 300, p.field = 0;
    struct Case {
        int mode;
        float value;
    } cases[] = {{0, 0.25f}, {5, 0.5f}, {6, 47 / 256.0f}, {7, 1}, {8, 2}, {9, 3}, {10, 4},
                 {11, 5 / 32.0f}, {12, 0.5f}, {13, 1}, {16, 0}, {17, 0.5f}, {-1, 0.5f}};
    // Modes run from 0 to 16. The values 17 and -1 lie outside and must still give a plain colour,
    // here 0.5.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(p.GetColor(c.mode), c.value) << c.mode;
    EXPECT_EQ(kLuntColorModeCount, 17);
}

// ---------------------------------------------------------------------------
// Frames by mirror side

TEST(LirvanLuntFrames, EveryChangeOfSideIsAFrame)
{
    // The detection starts out on side 0 in frame 0, so a stream that begins on side 1 is in frame
    // 1 from its first packet. The field is the frame modulo 3: frames 3, 4 and 5 go to fields 0,
    // 1 and 2.
    struct Case {
        std::vector<int> sides;
        std::vector<std::uint64_t> frames;
        std::vector<int> fields;
    } cases[] = {
        {{0, 0, 1, 1, 0, 1}, {0, 0, 1, 1, 2, 3}, {0, 0, 1, 1, 2, 0}},
        {{1, 1, 0}, {1, 1, 2}, {1, 1, 2}},                       // starting on side 1
        {{1, 0, 1, 0, 1}, {1, 2, 3, 4, 5}, {1, 2, 0, 1, 2}},     // alternating every packet
    };
    for (auto caller : {MirrorField::Caller::FileScan, MirrorField::Caller::LiveStream})
        for (const Case& c : cases) {
            // Side and frame count carry over from packet to packet, so each case needs a fresh
            // detection.
            LirvanLunt::Detection<std::uint64_t> detection(caller);
            LirvanLunt::SequenceChecks sequences;
            for (std::size_t i = 0; i < c.sides.size(); ++i) {
                LuntPacket h;
                h.sideByte = std::uint8_t(0xFE | c.sides[i]); // the other bits are not read
                // Every second packet takes the longer form, so the side must be found at the same
                // place in both lengths.
                h.longer = i % 2 == 1;
                const auto p = h.bytes();
                LirvanLunt::Detection<std::uint64_t>::Result r;
                ASSERT_EQ(detection.feed(p.data(), std::uint32_t(p.size()), {}, sequences, r), LirvanLunt::kData);
                EXPECT_EQ(r.frame, c.frames[i]) << i;
                EXPECT_EQ(r.field, c.fields[i]) << i;
                EXPECT_EQ(r.lost, 0u);
            }
        }
}

TEST(LirvanLuntFrames, LostDatagramsBySequenceNumber)
{
    LirvanLunt::Detection<std::uint64_t> detection(MirrorField::Caller::FileScan);
    LirvanLunt::SequenceChecks sequences;
    LuntPacket h;
    h.flags = 0x01;
    std::vector<std::uint32_t> lost;
    // The first number has nothing before it to compare with and reports 0. The step from 11 to 15
    // reports the difference, 4, and a repeated number reports 0.
    for (std::uint32_t s : {10u, 11u, 15u, 15u}) {
        h.sequence = s;
        const auto p = h.bytes();
        LirvanLunt::Detection<std::uint64_t>::Result r;
        ASSERT_EQ(detection.feed(p.data(), std::uint32_t(p.size()), {}, sequences, r), LirvanLunt::kData);
        lost.push_back(r.lost);
    }
    EXPECT_EQ(lost, (std::vector<std::uint32_t>{0, 0, 4, 0}));
    // Refused datagrams change no frame.
    auto p = h.bytes();
    p[3] = 3;
    LirvanLunt::Detection<std::uint64_t>::Result r;
    EXPECT_EQ(detection.feed(p.data(), std::uint32_t(p.size()), {}, sequences, r), LirvanLunt::kRejected);
}

// ---------------------------------------------------------------------------
// Corrections and firing-time files

TEST(LirvanLuntCorrections, EachVersionRoundTripsByteForByte)
{
    // Nine header bytes, two tables of 256 and a 32-byte signature make 553. The third table
    // brings 809, and the 70 sections another 140 bytes, 949.
    for (const auto& [minor, size] : {std::pair<std::uint8_t, std::size_t>{1, 553}, {2, 809}, {3, 949}}) {
        SCOPED_TRACE(int(minor));
        LuntCorrectionsFile f;
        f.minor = minor;
        // Each table follows its own pattern, so two tables swapped on reading or writing would
        // show.
        for (int i = 0; i < 128; ++i) {
            f.first.push_back(std::int16_t(i * 3 - 200));
            f.second.push_back(std::int16_t(-i * 5));
            f.third.push_back(std::int16_t(i * 7));
        }
        for (int s = 0; s < 70; ++s)
            f.sections.push_back(std::int16_t(s - 35));
        const auto bytes = f.bytes();
        ASSERT_EQ(bytes.size(), size);
        const auto corr = imported(bytes);
        EXPECT_EQ(corr->minor(), minor);
        EXPECT_EQ(corr->signature[0], 1);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(LirvanLunt::writeCorrections(*corr, out));
        // The comparison covers the two kept header bytes and the signature too, so the record has
        // to carry them from import to export.
        EXPECT_EQ(out, bytes);
        // Entry 10 of the second table is -50 and of the third 70, so the elevation is taken from
        // the table that belongs to the version.
        EXPECT_FLOAT_EQ(corr->elevationDegrees(10), float((minor == 1 ? -50 : 70) / 512.0));
        EXPECT_EQ(corr->getFrameSplitAzimuth(), 0);
    }
}

TEST(LirvanLuntCorrections, AVersion2ImportKeepsTheVersion1TableAndWritesItsOwn)
{
    LuntCorrectionsFile v1;
    v1.first.assign(128, 11);
    const auto first = imported(v1.bytes());
    LuntCorrectionsFile v2;
    v2.minor = 2;
    v2.first.assign(128, 22);
    // With 64 channels the file's tables end at entry 63, and writing must give back 64 channels
    // and not the 128 of the record.
    v2.channels = 64;
    LirvanLuntCorrections next;
    std::string why;
    const auto bytes = v2.bytes();
    // The record in use goes in as the base, and what the file does not hold is taken over from
    // it.
    ASSERT_TRUE(LirvanLunt::parseCorrections(bytes.data(), bytes.size(), *first, next, &why)) << why;
    EXPECT_EQ(next.azimuth[0], 11);
    EXPECT_EQ(next.azimuth_even[0], 22);
    EXPECT_EQ(next.azimuth_even[64], 0); // past the file's channels: as before
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(LirvanLunt::writeCorrections(next, out));
    EXPECT_EQ(out, bytes);
}

TEST(LirvanLuntCorrections, MalformedFilesAreRefusedWhole)
{
    LuntCorrectionsFile good;
    good.minor = 3;
    const auto base = good.bytes();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Every case starts from a copy of the good file and makes one kind of change, so a refusal
    // can be traced to it.
    const auto with = [&](const char* what, auto change) {
        std::vector<std::uint8_t> b = base;
        change(b);
        cases.push_back({what, b});
    };
    with("truncated", [](auto& b) { b.resize(b.size() - 1); });
    with("header only", [](auto& b) { b.resize(9); });
    with("longer than its layout", [](auto& b) { b.push_back(0); });
    with("shorter than a header", [](auto& b) { b.resize(5); });
    with("delimiter", [](auto& b) { b[0] = 0xEF; });
    with("version 4", [](auto& b) { b[3] = 4; });
    with("version 0", [](auto& b) { b[3] = 0; });
    with("no channels", [](auto& b) { b[6] = 0; });
    with("129 channels", [](auto& b) { b[6] = 129; });
    with("resolution 0", [](auto& b) { b[7] = b[8] = 0; });
    // At 64 units a degree 23,041 is past a turn.
    with("azimuth beyond 360 degrees", [](auto& b) {
        // The resolution has to be lowered first: at 512 counts a degree a 16-bit entry reaches no
        // further than 64 degrees. At 64 counts a turn is 23,040. Offset 9 is the first azimuth
        // entry.
        b[7] = 64, b[8] = 0;
        zelto::storeLE16(b.data() + 9, 23041);
    });
    with("section beyond 360 degrees", [](auto& b) {
        b[7] = 64, b[8] = 0;
        // The three channel tables take 768 bytes after the header, so this is the first section
        // entry. The negative value tests the lower limit.
        zelto::storeLE16(b.data() + 9 + 768, std::uint16_t(-23041));
    });
    LirvanLuntCorrections current;
    // If a refused import had already copied the base into the output, this 42 would turn up in
    // out.azimuth[0] below.
    current.azimuth[0] = 42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LirvanLuntCorrections out;
        out.elevation[3] = 1234;
        std::string why;
        EXPECT_FALSE(LirvanLunt::parseCorrections(c.bytes.data(), c.bytes.size(), current, out, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(out.elevation[3], 1234); // untouched
        EXPECT_EQ(out.azimuth[0], 0);
    }
    LirvanLuntCorrections out;
    // The reason is optional and is left out here.
    EXPECT_FALSE(LirvanLunt::parseCorrections(nullptr, 0, current, out));
}

TEST(LirvanLuntCorrections, FrameSpanWindowsOfVersion3Only)
{
    LuntCorrectionsFile f;
    f.minor = 3;
    auto corr = imported(f.bytes());
    EXPECT_EQ(LirvanLunt::frameSpanWindows(*corr).size(), 8u);
    // Fewer than eight values are refused, and so is one that does not fit in 16 bits.
    EXPECT_FALSE(LirvanLunt::setFrameSpanWindows(*corr, {1, 2, 3}));
    EXPECT_FALSE(LirvanLunt::setFrameSpanWindows(*corr, {1, 2, 3, 4, 5, 6, 7, 65536}));
    // A ninth value is accepted but not stored: reading back gives the first eight. The frame
    // split follows from the first window, 10 x 256.
    ASSERT_TRUE(LirvanLunt::setFrameSpanWindows(*corr, {10, 20, 30, 40, 50, 60, 70, 80, 4500}));
    EXPECT_EQ(LirvanLunt::frameSpanWindows(*corr), (std::vector<long long>{10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(corr->getFrameSplitAzimuth(), 10 * 256);
    f.minor = 1;
    corr = imported(f.bytes());
    EXPECT_TRUE(LirvanLunt::frameSpanWindows(*corr).empty());
    EXPECT_FALSE(LirvanLunt::setFrameSpanWindows(*corr, {10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST(LirvanLuntFiretimesFile, BinaryFormAndItsRefusals)
{
    // The same size as a version 1 corrections file of 128 channels: 9 + 2 x 256 + 32. It stays
    // 553 even though the channel byte says 3.
    std::vector<std::uint8_t> good(553, 0);
    good[0] = 0xEE, good[1] = 0xFF, good[2] = 1, good[3] = 1, good[6] = 3;
    for (int i = 0; i < 128; ++i) {
        zelto::storeLE16(good.data() + 9 + 2 * i, std::uint16_t(100 + i));
        zelto::storeLE16(good.data() + 265 + 2 * i, std::uint16_t(200 + i));
    }
    std::array<float, 128> even{}, odd{};
    ASSERT_TRUE(LirvanLunt::parseFiretimes(good.data(), good.size(), even, odd));
    EXPECT_EQ(even[2], 102.0f);
    EXPECT_EQ(odd[0], 200.0f);
    // The file holds 103 at this place, but the channel byte ends the import after three entries.
    EXPECT_EQ(even[3], 0.0f); // past the file's channels
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {{"truncated", 552, 0, 0xEE}, {"longer", 554, 0, 0xEE}, {"delimiter", 553, 1, 0},
                 {"version 2", 553, 3, 2},    {"no channels", 553, 6, 0}, {"129 channels", 553, 6, 129}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> b = good;
        b.resize(c.size, 0);
        // The two length cases write back the 0xEE that is already there, so the length is all
        // that differs.
        b[c.at] = c.value;
        // A marker that a refused file must leave in place.
        even.fill(7.0f);
        EXPECT_FALSE(LirvanLunt::parseFiretimes(b.data(), b.size(), even, odd));
        EXPECT_EQ(even[0], 7.0f);
    }
}
