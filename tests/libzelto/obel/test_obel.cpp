// Obel 8.1 datagrams built here byte by byte from the layout table, checked,
// timed and decoded. Expected points come from the formulas with std::sin
// and std::cos of the table's angle, read straight from the bytes.
#include <zelto/obel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace zelto;

namespace {

constexpr double kRad = 3.141592653589793 / 180.0;

enum Flags : unsigned { kSeq = 1, kImu = 2, kSafety = 4, kSignature = 8 };

// Size of a packet: 11 bytes a laser, 48 fixed bytes and the optional parts. With 255 lasers and
// all flags that is 2805 + 48 + 75 = 2928.
std::size_t sizeOf(unsigned lasers, unsigned flags)
{
    return 11 * lasers + 48 + (flags & kSafety ? 17 : 0) + (flags & kSeq ? 4 : 0) + (flags & kImu ? 22 : 0) +
           (flags & kSignature ? 32 : 0);
}
// Only the safety block moves the tail; the other optional parts add length without shifting it.
// 20 lasers put the tail at 240, or at 257 with the safety block.
std::size_t tailAt(unsigned lasers, unsigned flags) { return 20 + 11 * lasers + (flags & kSafety ? 17 : 0); }

// Writes the low byte first. at() throws on an offset outside the packet, so a wrong offset ends
// the test instead of writing past the buffer.
void put16(std::vector<std::uint8_t>& d, std::size_t i, unsigned v)
{
    d.at(i) = std::uint8_t(v), d.at(i + 1) = std::uint8_t(v >> 8);
}

// Builds a packet whose length, flags and laser count agree, so Obel::check accepts it as long as
// (group + 1) * lasers stays within 512. The default azimuth 5120 is 10 degrees at 512 steps a
// degree.
std::vector<std::uint8_t> packet(unsigned lasers, unsigned flags = 0, unsigned group = 0, int azimuthRaw = 5120,
                                 unsigned unit = 4)
{
    std::vector<std::uint8_t> d(sizeOf(lasers, flags), 0);
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 8, d[3] = 1;
    d[6] = std::uint8_t(lasers), d[7] = 1, d[9] = std::uint8_t(unit), d[10] = 0x5A;
    d[11] = std::uint8_t(flags), d[12] = std::uint8_t(group);
    // The casts keep the two's complement pattern of a negative azimuth: -512 becomes 0xFE00,
    // stored as 00 FE, and reads back as -1 degree.
    put16(d, 13, unsigned(std::uint16_t(std::int16_t(azimuthRaw))));
    for (unsigned i = 0; i < lasers; ++i)
        for (unsigned j = 0; j < 3; ++j) {
            const std::size_t r = 18 + 11 * i + 3 * j;
            // Slots with (i + j) % 7 == 3, such as laser 3 return 0, get no distance and so reach
            // the decoder's zero branch. The other distances all differ, so a misread slot shows;
            // the largest, 26240, fits 16 bits.
            put16(d, r, (i + j) % 7 == 3 ? 0 : 1000 + 97 * i + 301 * j);
            d[r + 2] = std::uint8_t(10 * j + i);
        }
    const std::size_t t = tailAt(lasers, flags);
    // Bytes the system does not read, set so a misplaced reader shows.
    for (std::size_t i = 18 + 11 * lasers; i < t; ++i)
        d[i] = 0xCC;
    // Tail fields the tests read back: return mode, motor speed, then year since 1900, month, day,
    // hour, minute, second, and the microseconds low byte first.
    d[t + 10] = 0x39;
    put16(d, t + 11, 1200);
    d[t + 13] = 124, d[t + 14] = 3, d[t + 15] = 1, d[t + 16] = 2, d[t + 17] = 3, d[t + 18] = 4;
    const std::uint32_t us = 123456;
    for (int i = 0; i < 4; ++i)
        d[t + 19 + std::size_t(i)] = std::uint8_t(us >> (8 * i));
    return d;
}

struct Got {
    int row, index;
    ObelPointInfo p;
};

// Row 11 is an arbitrary value that must come back unchanged in each call. The check is expected
// to pass first, so a test that needs an unacceptable packet has to call parsePoints itself.
std::vector<Got> decode(const ObelCorrections& k, const ObelStatus& s, const std::vector<std::uint8_t>& d)
{
    EXPECT_EQ(Obel::check(d.data(), std::uint32_t(d.size())), 0);
    std::vector<Got> out;
    parsePoints(k, s, d.data(), std::uint32_t(d.size()), 11, [&](int row, int index, ObelPointInfo p) {
        out.push_back({row, index, p});
    });
    return out;
}

ObelCorrections calibrated()
{
    ObelCorrections k;
    // The periods 137 and 89 share no factor and their product exceeds 512, so no two channels
    // have both angles alike and a wrong channel index shows. Elevation spans -20 to 20.8, the
    // offset -3 to 3.16.
    for (unsigned c = 0; c < 512; ++c) {
        k.elevation[c] = -20.0f + 0.3f * float(c % 137);
        k.azimuthOffset[c] = -3.0f + 0.07f * float(c % 89);
    }
    k.onLoadCorrections();
    return k;
}

void expectGolden(const ObelCorrections& k, unsigned lasers, unsigned flags, unsigned group, int azimuthRaw)
{
    const std::vector<std::uint8_t> d = packet(lasers, flags, group, azimuthRaw);
    ObelStatus s;
    const std::vector<Got> got = decode(k, s, d);
    ASSERT_EQ(got.size(), 3u * lasers);
    const double az = double(std::int16_t(d[13] | d[14] << 8)) / 512.0;
    for (unsigned i = 0; i < lasers; ++i)
        for (unsigned j = 0; j < 3; ++j) {
            const Got& g = got[3 * i + j];
            const unsigned c = group * lasers + i;
            const std::size_t r = 18 + 11 * i + 3 * j;
            const unsigned raw = d[r] | d[r + 1] << 8;
            EXPECT_EQ(g.row, 11);
            EXPECT_EQ(g.index, int(3 * i + j));
            EXPECT_EQ(g.p.channel, i + 1);
            EXPECT_EQ(g.p.group, group);
            EXPECT_EQ(g.p.intensity, d[r + 2]);
            EXPECT_EQ(g.p.timestamp, 123456u);
            EXPECT_NEAR(g.p.azimuth, az, 1e-6);
            const double azc = double(k.azimuthOffset[c]) + az;
            EXPECT_NEAR(g.p.azimuthCalib, azc, 1e-4);
            // An empty return still carries channel, group, intensity and azimuth, checked above,
            // but no distance, elevation or position.
            if (raw == 0) {
                EXPECT_EQ(g.p.distance, 0.0f);
                EXPECT_EQ(g.p.elevation, 0.0f);
                EXPECT_EQ(g.p.x, 0.0f);
                continue;
            }
            const double dist = 4.0 * raw / 1000.0;
            EXPECT_NEAR(g.p.distance, dist, 1e-6 * (1 + dist));
            EXPECT_EQ(g.p.elevation, k.elevation[c]);
            EXPECT_EQ(g.p.elevationCalib, k.elevation[c]);
            // The table angle: whole hundredths of the calibrated azimuth.
            const double tableDeg = std::trunc(double(100.0f * g.p.azimuthCalib)) / 100.0;
            const double el = double(k.elevation[c]) * kRad;
            // The tolerance grows with distance, as an error in sine or cosine is multiplied by
            // it.
            const double tol = 2e-5 * (1 + dist);
            EXPECT_NEAR(g.p.x, dist * std::cos(el) * std::sin(tableDeg * kRad), tol);
            EXPECT_NEAR(g.p.y, dist * std::cos(el) * std::cos(tableDeg * kRad), tol);
            EXPECT_NEAR(g.p.z, dist * std::sin(el), tol);
        }
}

} // namespace

TEST(ObelDecoder, GoldenPacketsMatchTheFormulasWithAndWithoutCalibration)
{
    // No optional part, the one that moves the tail, and all of them. The groups below stay within
    // 512 channels: 5 * 96 = 480, 2 * 170 = 340, 2 * 255 = 510.
    for (unsigned flags : {0u, unsigned(kSafety), unsigned(kSeq | kImu | kSafety | kSignature)}) {
        SCOPED_TRACE(flags);
        expectGolden(ObelCorrections{}, 96, flags, 0, 5120);
        expectGolden(ObelCorrections{}, 96, flags, 3, -20000);
        expectGolden(calibrated(), 96, flags, 4, 30000);
        expectGolden(calibrated(), 170, flags, 1, -512);
        expectGolden(calibrated(), 255, flags, 1, 7000);
    }
}

TEST(ObelDecoder, ReturnsFiltersDisplayFlagsAndEmptyPackets)
{
    // No lasers: no calls.
    EXPECT_TRUE(decode(ObelCorrections{}, ObelStatus{}, packet(0)).empty());
    // Echo filter 2: returns 1 and 3 arrive zeroed.
    {
        ObelStatus s;
        s.echoFilter = 2;
        const std::vector<Got> got = decode(ObelCorrections{}, s, packet(8));
        // Filtered slots are still delivered, with channel 0, so the index keeps its meaning:
        // index 4 is the second laser's second return and must have channel 2.
        for (const Got& g : got)
            EXPECT_EQ(g.p.channel, g.index % 3 == 1 ? g.index / 3 + 1 : 0) << g.index;
    }
    // A cleared display flag hides laser i only in the group that maps to it.
    {
        ObelCorrections k;
        // Entry 21 is laser index 5 of group 2 at 8 lasers a group. Group 1 maps the same laser to
        // entry 13 and stays visible; slots 15 to 17 hold that laser's three returns.
        k.displayed[2 * 8 + 5] = false;
        const std::vector<Got> g2 = decode(k, ObelStatus{}, packet(8, 0, 2));
        const std::vector<Got> g1 = decode(k, ObelStatus{}, packet(8, 0, 1));
        for (unsigned j = 0; j < 3; ++j) {
            EXPECT_EQ(g2[15 + j].p.channel, 0);
            EXPECT_EQ(g1[15 + j].p.channel, 6);
        }
    }
    // Distance unit 4, raw 1000: 4 m.
    {
        std::vector<std::uint8_t> d = packet(1);
        put16(d, 18, 1000);
        EXPECT_FLOAT_EQ(decode(ObelCorrections{}, ObelStatus{}, d)[0].p.distance, 4.0f);
    }
}

TEST(ObelDecoder, TableIndexFoldsTurnsAndWrapsFarAngles)
{
    // An index is whole hundredths of a degree, folded into one turn, times 256. Fractions are
    // cut, so 12.345 gives 1234.
    EXPECT_EQ(Obel::tableIndex(-1.0f), (-100 + 36000) * 256);
    EXPECT_EQ(Obel::tableIndex(360.0f), 0);
    EXPECT_EQ(Obel::tableIndex(0.0f), 0);
    EXPECT_EQ(Obel::tableIndex(12.345f), 1234 * 256);
    // At and below a turn back the index stays inside the table.
    EXPECT_EQ(Obel::tableIndex(-360.0f), 0);
    EXPECT_EQ(Obel::tableIndex(-725.5f), (-72550 + 3 * 36000) * 256);
    for (float far : {-1e30f, 1e30f, 83527.0f, std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        // For these angles only the range is asserted, since the index goes straight into a table
        // lookup; which entry they land on is left open.
        const int i = Obel::tableIndex(far);
        EXPECT_GE(i, 0) << far;
        EXPECT_LT(i, MAX_AZI_LEN) << far;
    }
    // A calibration that drives azimuthCalib far out still places points.
    ObelCorrections k;
    k.azimuthOffset.fill(-1e20f);
    for (const Got& g : decode(k, ObelStatus{}, packet(4)))
        EXPECT_TRUE(std::isfinite(g.p.x) && std::isfinite(g.p.y));
}

TEST(ObelDecoder, StatusFollowsTheTailWhereverTheSafetyBlockPutsIt)
{
    for (unsigned flags : {0u, unsigned(kSafety), unsigned(kSeq | kImu | kSignature)}) {
        const std::vector<std::uint8_t> d = packet(20, flags);
        ObelStatus s;
        parseStatus(s, d.data(), std::uint32_t(d.size()));
        EXPECT_EQ(s.motorSpeed, 1200);
        EXPECT_EQ(s.statusByte, 0x5A);
        EXPECT_EQ(s.returnMode, 0x39);
        EXPECT_EQ(Obel::packetTime(d.data()),
                  Time{} + std::chrono::seconds(1709258584) + std::chrono::microseconds(123456));
    }
    ObelPointInfo p;
    p.intensity = 64, p.channel = 128, p.distance = 150;
    EXPECT_FLOAT_EQ(p.GetColor(12), 0.25f);
    EXPECT_FLOAT_EQ(p.GetColor(-1), 0.25f);
    EXPECT_FLOAT_EQ(p.GetColor(0), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(6), 0.5f);
}

TEST(ObelTime, YearRules)
{
    std::vector<std::uint8_t> d = packet(0);
    const std::size_t t = tailAt(0, 0);
    // Rewrites all date and time bytes of the same packet, so nothing carries over from an earlier
    // call.
    const auto set = [&](int y, int mo, int day, int h, int mi, int s, std::uint32_t us) {
        d[t + 13] = std::uint8_t(y), d[t + 14] = std::uint8_t(mo), d[t + 15] = std::uint8_t(day);
        d[t + 16] = std::uint8_t(h), d[t + 17] = std::uint8_t(mi), d[t + 18] = std::uint8_t(s);
        for (int i = 0; i < 4; ++i)
            d[t + 19 + std::size_t(i)] = std::uint8_t(us >> (8 * i));
        return Obel::packetTime(d.data());
    };
    // Year 71 starts 365 days after the epoch, 31536000 seconds; year 70 at 1:02:03 is 3723
    // seconds. Year 69 is expected to give one millisecond before the epoch instead of its real
    // date.
    EXPECT_EQ(set(71, 1, 1, 0, 0, 0, 5), Time{} + std::chrono::seconds(31536000) + std::chrono::microseconds(5));
    EXPECT_EQ(set(70, 1, 1, 1, 2, 3, 7), Time{} + std::chrono::seconds(3723) + std::chrono::microseconds(7));
    EXPECT_EQ(set(69, 5, 5, 5, 5, 5, 5), Time{} - std::chrono::milliseconds(1));
}

TEST(ObelCheck, SizesAndMalformedDatagrams)
{
    EXPECT_EQ(Obel::Header(packet(0).data()).packetSize(), 48u);
    std::vector<std::uint8_t> all(64, 0);
    all[6] = 255, all[11] = 15;
    EXPECT_EQ(Obel::Header(all.data()).packetSize(), 2928u);
    all[11] = 4;
    EXPECT_EQ(Obel::Header(all.data()).packetSize(), 11u * 255 + 65);
    EXPECT_GE(sizeof(ObelPacketUnion::data), 2928u);

    // A value of -1 leaves the packet's bytes alone; otherwise it replaces the one at byte.
    // Expected results are 0 for accepted, 1 for a wrong delimiter and 2 for a wrong version,
    // length or channel range.
    struct Case {
        const char* what;
        unsigned lasers, flags, group;
        int delta;  // length change
        std::size_t byte;
        int value;
        int expected;
    } cases[] = {
        {"48 bytes, no lasers", 0, 0, 0, 0, 0, -1, 0},
        {"96 lasers", 96, 0, 0, 0, 0, -1, 0},
        {"every optional part", 96, 15, 0, 0, 0, -1, 0},
        {"170 lasers, above 1500 bytes", 170, 15, 0, 0, 0, -1, 0},
        {"one byte long", 96, 0, 0, 1, 0, -1, 2},
        {"one byte short", 96, 0, 0, -1, 0, -1, 2},
        {"version 8.2", 96, 0, 0, 0, 3, 2, 2},
        {"major 7", 96, 0, 0, 0, 2, 7, 2},
        {"bad delimiter", 96, 0, 0, 0, 0, 0xEF, 1},
        {"171 lasers", 171, 0, 0, 0, 0, -1, 0},
        {"255 lasers, 2928 bytes", 255, 15, 0, 0, 0, -1, 0},
        {"group 1 of 255 lasers ends at 509", 255, 15, 1, 0, 0, -1, 0},
        {"group 2 of 255 lasers passes the tables", 255, 15, 2, 0, 0, -1, 2},
        {"group 3 of 128 lasers reaches 512", 128, 0, 3, 0, 0, -1, 0},
        {"group 4 of 128 lasers passes the tables", 128, 0, 4, 0, 0, -1, 2},
        {"group 255 of 2 lasers ends at 511", 2, 0, 255, 0, 0, -1, 0},
        {"group 255 of 3 lasers passes the tables", 3, 0, 255, 0, 0, -1, 2},
        {"group 255 of 0 lasers", 0, 0, 255, 0, 0, -1, 0},
        {"47 bytes", 0, 0, 0, -1, 0, -1, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d = packet(c.lasers, c.flags, c.group);
        if (c.value >= 0)
            d[c.byte] = std::uint8_t(c.value);
        d.resize(std::size_t(std::int64_t(d.size()) + c.delta));
        // resize() to a smaller length keeps the old storage, so the check gets a copy that holds
        // just these bytes and a memory checker can catch a read past its end.
        const std::vector<std::uint8_t> exact(d);
        EXPECT_EQ(Obel::check(exact.data(), std::uint32_t(exact.size())), c.expected) << c.what;
    }
    for (std::uint32_t n : {0u, 1u, 2u, 11u, 12u})
        EXPECT_NE(Obel::check(packet(0).data(), n), 0) << n;
}

TEST(ObelDecoder, LaserCountsBeyondTheTablesAreClampedEvenUnchecked)
{
    // The decoder is only fed checked packets, but a header it was never
    // meant to see must not take it past the tables.
    std::vector<std::uint8_t> d = packet(200, 15, 200);
    unsigned calls = 0;
    // parsePoints is called directly because decode() expects the check to pass, and 201 * 200
    // channels fail it. Both the largest index and the number of calls must stay within the limit
    // for a packet.
    parsePoints(ObelCorrections{}, ObelStatus{}, d.data(), std::uint32_t(d.size()), 0,
                [&](int, int index, const ObelPointInfo&) {
                    EXPECT_LT(index, int(Obel::kMaxPointsPerPacket));
                    ++calls;
                });
    EXPECT_LE(calls, Obel::kMaxPointsPerPacket);
}
