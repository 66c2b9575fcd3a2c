// Noxa datagrams of layouts 2.1 and 2.2 built here byte by byte from the
// layout tables, checked, timed and decoded. The expected points come from a
// double-precision oracle of the one-mirror model written here with
// std::sin and std::cos, read straight from the bytes.
#include <zelto/noxa.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace zelto;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;

// The sizes nest: a group is 4 angle bytes plus 4 per unit, a block is a 2-byte angle plus its
// groups, and the tail follows the 40-byte header and all blocks. `steps` is the raw angle count
// per degree.
struct Layout {
    int minor;
    unsigned size, blocks, channels, blockSize, perGroup, groupSize, tail;
    double steps;
};
// For 2.1, a group is 4 + 4 * 2 = 12, a block 2 + 4 * 12 = 50 and the tail starts at 40 + 24 * 50
// = 1240. For 2.2 they are 4 + 4 * 19 = 80, 2 + 3 * 80 = 242 and 40 + 5 * 242 = 1250.
const Layout kL1{1, 1264, 24, 8, 50, 2, 12, 1240, 1024};
const Layout kL2{2, 1274, 5, 57, 242, 19, 80, 1250, 512};

// vector::at throws on an index past the end, so a wrong offset in a test fails instead of writing
// outside the datagram.
std::uint8_t& at(std::vector<std::uint8_t>& d, std::size_t i) { return d.at(i); }
void put16(std::vector<std::uint8_t>& d, std::size_t i, unsigned v)
{
    at(d, i) = std::uint8_t(v), at(d, i + 1) = std::uint8_t(v >> 8);
}

// A datagram of `l` whose fields vary with block, group and channel.
std::vector<std::uint8_t> packet(const Layout& l, unsigned echo = 0, unsigned unit = 4, unsigned seed = 0)
{
    std::vector<std::uint8_t> d(l.size, 0);
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 2, d[3] = std::uint8_t(l.minor);
    d[6] = std::uint8_t(l.channels), d[8] = std::uint8_t(echo), d[9] = std::uint8_t(unit);
    d[14] = std::uint8_t(l.blocks);
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::size_t block = 40 + l.blockSize * b;
        // These angles stay far below 30000, so the position equals the angle here; the wrap has
        // its own test.
        put16(d, block, 1000 + 37 * b + seed);
        for (unsigned g = 0; g * l.perGroup < l.channels; ++g) {
            const std::size_t group = block + 2 + l.groupSize * g;
            // Up to about +-25 degrees of azimuth and +-12 of elevation.
            const int az = int((int(b * 7 + g * 13 + seed) % 51) - 25) * int(l.steps);
            // The extra 17 raw steps per block move the elevation off whole degrees in every block
            // but the first.
            const int el = int((int(b * 5 + g * 3 + seed) % 25) - 12) * int(l.steps) + int(b) * 17;
            // The casts keep the two's complement bits of a negative angle: -1024 is stored as
            // 0xFC00.
            put16(d, group, unsigned(std::uint16_t(std::int16_t(az))));
            put16(d, group + 2, unsigned(std::uint16_t(std::int16_t(el))));
            for (unsigned u = 0; u < l.perGroup && g * l.perGroup + u < l.channels; ++u) {
                const std::size_t unitAt = group + 4 + 4 * u;
                const unsigned k = g * l.perGroup + u;
                // A zero range appears wherever (b + k) % 9 is 4, so the golden packets also cover
                // units without a distance. The others start at 500, which is 2 m at unit 4.
                put16(d, unitAt, (b + k) % 9 == 4 ? 0 : 500 + 31 * k + 11 * b);
                d[unitAt + 2] = std::uint8_t(k * 3 + b);
                d[unitAt + 3] = 0xA5;  // not read
            }
        }
    }
    const std::size_t t = l.tail;
    put16(d, t, 0x1234 + seed);
    // The monitor slot and its value both move with the seed: seed 3 writes 0x1237 for slot 20.
    d[t + 2] = std::uint8_t(17 + seed);
    d[t + 6] = 9;
    d[t + 8] = 0x37;
    // Year byte 124 is 1900 + 124 = 2024, so this is 1 March 2024; hour, minute and second keep
    // their zeros.
    d[t + 9] = 124, d[t + 10] = 3, d[t + 11] = 1;
    const std::uint32_t us = 250000;
    for (int i = 0; i < 4; ++i)
        d[t + 15 + std::size_t(i)] = std::uint8_t(us >> (8 * i));
    return d;
}

struct Got {
    int position, channel, parity;
    NoxaPointInfo p;
};

// Runs a datagram through the check and the parser of its minor version, collecting the sink's
// calls in order. The datagram must be one the check accepts, but a failed EXPECT does not stop
// the decoding.
std::vector<Got> decode(const NoxaCorrections& k, NoxaStatus& s, const std::vector<std::uint8_t>& d)
{
    EXPECT_EQ(Noxa::check(d.data(), std::uint32_t(d.size())), 0);
    const NoxaPacketUnion record(d.data(), std::uint32_t(d.size()));
    std::vector<Got> out;
    const auto sink = [&](int position, int channel, int parity, NoxaPointInfo p) {
        out.push_back({position, channel, parity, p});
    };
    if (d[3] == 1)
        NoxaParser::parsePoints(k, s, record, sink);
    else
        NoxaParser::parsePointsV2(k, s, record, sink);
    return out;
}

struct Xyz {
    double x, y, z;
};

// The one-mirror reflection in double precision from the degree values.
Xyz reflect(double azDeg, double elDeg, double alpha, double beta, double rho, double d)
{
    // The mirror angles are halved because turning a mirror by 5 degrees turns the reflected beam
    // by 10.
    const double a = azDeg * kRad / 2, e = elDeg * kRad / 2, al = alpha * kRad, be = beta * kRad;
    // With all angles zero the incoming beam is (0, -1, 0) and the mirror normal (0, 1, 0); their
    // dot product is -1, and the reflection comes out as (0, 1, 0), straight along y.
    const double c[3] = {std::sin(be), -std::cos(al) * std::cos(be), -std::sin(al) * std::cos(be)};
    const double m[3] = {-std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
    const double dot = c[0] * m[0] + c[1] * m[1] + c[2] * m[2];
    const double r[3] = {c[0] - 2 * dot * m[0], c[1] - 2 * dot * m[1], c[2] - 2 * dot * m[2]};
    // The last step turns the result about the x axis, so x stays as it is: 10 m along y with rho
    // 30 becomes (0, 8.6603, 5).
    const double cr = std::cos(rho * kRad), sr = std::sin(rho * kRad);
    return {d * r[0], d * (r[1] * cr - r[2] * sr), d * (r[1] * sr + r[2] * cr)};
}

void expectNear(const NoxaPointInfo& p, Xyz e, const char* what)
{
    // Float error grows with range, so the tolerance does too: 2e-5 m near zero, 1e-4 m at 4 m.
    const double tol = 2e-5 * (1 + std::abs(p.distance));
    EXPECT_NEAR(p.x, e.x, tol) << what;
    EXPECT_NEAR(p.y, e.y, tol) << what;
    EXPECT_NEAR(p.z, e.z, tol) << what;
}

NoxaCorrections calibrated()
{
    NoxaCorrections k;
    // Slot 0 of the elevation table is the rotation about x, not a channel; channel c of the sink
    // uses slot c + 1.
    k.elevation[0] = 3.5f;
    for (unsigned i = 1; i < 64; ++i) {
        k.elevation[i] = -7.0f + 0.25f * float(i);
        k.azimuth[i] = 1.5f - 0.1f * float(i % 11);
    }
    // The decoder in noxa_before.h works from beam vectors and a rotation, not from the degree
    // tables, so this call has to follow the last change to them.
    k.onLoadCorrections();
    return k;
}

NoxaCorrections flat()
{
    NoxaCorrections k;
    k.elevation.fill(0);
    k.azimuth.fill(0);
    k.onLoadCorrections();
    return k;
}

// Every callback of a packet against the oracle reading the bytes itself.
void expectGolden(const Layout& l, const NoxaCorrections& k, unsigned echo)
{
    const std::vector<std::uint8_t> d = packet(l, echo, 4, 3);
    NoxaStatus s;
    const std::vector<Got> got = decode(k, s, d);
    // The loop below indexes `got` by a running count, so a wrong number of calls must end the
    // function here. The order expected is block by block, channels ascending.
    ASSERT_EQ(got.size(), std::size_t(l.blocks) * l.channels);
    std::size_t n = 0;
    for (unsigned b = 0; b < l.blocks; ++b) {
        const std::size_t block = 40 + l.blockSize * b;
        const unsigned angle = d[block] | d[block + 1] << 8;
        for (unsigned c = 0; c < l.channels; ++c, ++n) {
            const Got& g = got[n];
            const std::size_t group = block + 2 + l.groupSize * (c / l.perGroup);
            const std::size_t unit = group + 4 + 4 * (c % l.perGroup);
            // The int16 cast brings the sign back before scaling: 0xFC00 is -1024, or -1 degree at
            // 1024 steps.
            const double az = std::int16_t(d[group] | d[group + 1] << 8) / l.steps;
            const double el = std::int16_t(d[group + 2] | d[group + 3] << 8) / l.steps;
            const unsigned raw = d[unit] | d[unit + 1] << 8;
            // Echoes alternate by block in layout 2.1: flag 1 gives 1, 2, 1 and so on, flag 2
            // gives 2, 1, 2. Flag 0 and layout 2.2 give 0.
            const unsigned echoNumber = (echo == 0 || l.minor == 2) ? 0 : ((echo - 1 + b) % 2) + 1;
            EXPECT_EQ(g.position, int(angle % 30000));
            EXPECT_EQ(g.channel, int(c));
            EXPECT_EQ(g.parity, int(echoNumber % 2));
            EXPECT_EQ(g.p.channel, c + 1);
            EXPECT_EQ(g.p.angleField, angle);
            EXPECT_EQ(g.p.intensity, d[unit + 2]);
            EXPECT_EQ(g.p.timestamp, 250000u);
            EXPECT_NEAR(g.p.azimuth, az, 1e-6);
            EXPECT_EQ(g.p.azimuthCalib, g.p.azimuth);
            EXPECT_NEAR(g.p.elevation, el, 1e-6);
            EXPECT_EQ(g.p.elevationCalib, g.p.elevation);
            // At unit 4 a raw 500 is 4 * 500 / 1000 = 2 m. raw / 250 is that same distance, so the
            // tolerance scales with it.
            EXPECT_NEAR(g.p.distance, 4.0 * raw / 1000.0, 1e-6 * (1 + raw / 250.0));
            if (raw == 0) {
                EXPECT_EQ(g.p.x, 0.0f);
                EXPECT_EQ(g.p.y, 0.0f);
                EXPECT_EQ(g.p.z, 0.0f);
            } else {
                // The oracle takes the degree tables themselves, so the values prepared by
                // onLoadCorrections are tested along with the decoding.
                expectNear(g.p, reflect(az, el, k.elevation[c + 1], k.azimuth[c + 1], k.elevation[0], 4.0 * raw / 1000.0),
                           "oracle");
            }
        }
    }
    EXPECT_EQ(s.monitor[std::size_t(17 + 3)].value, 0x1234 + 3);
    EXPECT_EQ(s.monitor[std::size_t(17 + 3)].valid, 1);
}

} // namespace

TEST(NoxaDecoder, GoldenPacketsOfBothLayoutsMatchTheOracle)
{
    for (const Layout* l : {&kL1, &kL2}) {
        // Names the minor version in failure messages, since both layouts share the assertions.
        SCOPED_TRACE(l->minor);
        expectGolden(*l, NoxaCorrections{}, 0);
        expectGolden(*l, calibrated(), 0);
        expectGolden(*l, calibrated(), 1);
        expectGolden(*l, flat(), 2);
    }
}

// The expected points are literal numbers and do not pass through reflect, so they also hold
// against a mistake common to decoder and oracle. Azimuth 10 at 10 m, for example, gives x = -10 *
// sin 10 = -1.7365 and y = 10 * cos 10 = 9.8481.
TEST(NoxaDecoder, ReflectionModelAtKnownAngles)
{
    struct Case {
        double az, el, rho;
        Xyz expected;
    } cases[] = {
        {0, 0, 0, {0, 10, 0}},
        {10, 0, 0, {-1.7365, 9.8481, 0}},
        {0, 10, 0, {0, 9.8481, 1.7365}},
        {0, 0, 30, {0, 8.6603, 5.0}},
    };
    for (const Case& c : cases) {
        NoxaCorrections k = flat();
        k.elevation[0] = float(c.rho);
        // flat() has already loaded its tables, but the rotation changed afterwards, so they are
        // loaded again.
        k.onLoadCorrections();
        std::vector<std::uint8_t> d = packet(kL1, 0, 4);
        // Block 0, group 0: the angles of the case and a raw 2500 at unit 4: 10 m.
        put16(d, 42, unsigned(std::uint16_t(std::int16_t(c.az * 1024))));
        put16(d, 44, unsigned(std::uint16_t(std::int16_t(c.el * 1024))));
        put16(d, 46, 2500);
        NoxaStatus s;
        const std::vector<Got> got = decode(k, s, d);
        EXPECT_FLOAT_EQ(got[0].p.distance, 10.0f);
        EXPECT_NEAR(got[0].p.x, c.expected.x, 1e-4);
        EXPECT_NEAR(got[0].p.y, c.expected.y, 1e-4);
        EXPECT_NEAR(got[0].p.z, c.expected.z, 1e-4);
    }
}

TEST(NoxaDecoder, AngleScalesPositionsEchoesFiltersAndDisabledChannels)
{
    // 0xFC00 is -1 degree in layout 2.1 and -2 degrees in layout 2.2.
    for (const Layout* l : {&kL1, &kL2}) {
        std::vector<std::uint8_t> d = packet(*l);
        put16(d, 42, 0xFC00);
        // The position wraps, 30123 % 30000 = 123, while angleField keeps the raw value.
        put16(d, 40, 30123);
        NoxaStatus s;
        const std::vector<Got> got = decode(NoxaCorrections{}, s, d);
        EXPECT_FLOAT_EQ(got[0].p.azimuth, l->minor == 1 ? -1.0f : -2.0f);
        EXPECT_EQ(got[0].position, 123);
        EXPECT_EQ(got[0].p.angleField, 30123);
    }
    // Echo flag 2: even blocks echo 2 (parity 0), odd blocks echo 1.
    {
        NoxaStatus s;
        const std::vector<Got> got = decode(NoxaCorrections{}, s, packet(kL1, 2));
        // Layout 2.1 makes 8 calls per block, so b * 8 is the first channel of block b.
        for (unsigned b = 0; b < 24; ++b)
            EXPECT_EQ(got[b * 8].parity, b % 2 == 0 ? 0 : 1) << b;
    }
    // Echo flag 1 with filter 2: only odd blocks pass.
    {
        NoxaStatus s;
        s.echoFilter = 2;
        const std::vector<Got> got = decode(NoxaCorrections{}, s, packet(kL1, 1));
        for (unsigned b = 0; b < 24; ++b)
            EXPECT_EQ(got[b * 8 + 3].p.channel, b % 2 == 1 ? 4 : 0) << b;
    }
    // Layout 2.2 is always echo 0: a non-zero filter passes nothing.
    {
        NoxaStatus s;
        s.echoFilter = 1;
        const std::vector<Got> got = decode(NoxaCorrections{}, s, packet(kL2, 1));
        // Filtered units are still reported, so the count stays at all 5 * 57 = 285 calls.
        ASSERT_EQ(got.size(), 5u * 57u);
        for (const Got& g : got) {
            EXPECT_EQ(g.p.channel, 0);
            EXPECT_EQ(g.parity, 0);
        }
    }
    // A disabled channel is reported with the default point on every block.
    {
        NoxaCorrections k;
        // The enabled table counts channels from 1, while the sink counts from 0: slot 4 is the
        // sink's channel 3.
        k.enabled[3 + 1] = false;
        NoxaStatus s;
        const std::vector<Got> got = decode(k, s, packet(kL1));
        for (const Got& g : got) {
            if (g.channel == 3) {
                EXPECT_EQ(g.p.channel, 0);
                EXPECT_EQ(g.p.intensity, 0);
            } else {
                EXPECT_EQ(g.p.channel, g.channel + 1);
            }
        }
    }
}

TEST(NoxaDecoder, StatusAndColours)
{
    NoxaStatus s;
    std::vector<std::uint8_t> d = packet(kL2, 3);
    d[6] = 40;
    // The status comes from the header and tail alone; decode() is not needed before it.
    NoxaParser::parseStatus(s, NoxaPacketUnion(d.data(), std::uint32_t(d.size())));
    EXPECT_EQ(s.channelCount, 40);
    EXPECT_EQ(s.echoCount, 2);  // although every 2.2 point carries parity 0
    EXPECT_EQ(s.returnMode, 0x37);
    d[8] = 0;
    NoxaParser::parseStatus(s, NoxaPacketUnion(d.data(), std::uint32_t(d.size())));
    EXPECT_EQ(s.echoCount, 1);

    NoxaPointInfo p;
    p.intensity = 128, p.azimuth = -90, p.channel = 8, p.timestamp = 500000, p.distance = 150, p.z = 300;
    // EXPECT_FLOAT_EQ allows only 4 units in the last place, so even 128 / 255, about 0.502, would
    // not pass for 0.5.
    EXPECT_FLOAT_EQ(p.GetColor(6), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(11), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(-1), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(2), 0.75f);
    EXPECT_FLOAT_EQ(p.GetColor(1), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(0), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(7), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(10), 1.0f);
}

TEST(NoxaTime, YearByteCountsFrom1900WithoutCorrection)
{
    std::vector<std::uint8_t> d = packet(kL1);
    Time t;
    ASSERT_EQ(NoxaModel::checkedTime(d.data(), std::uint32_t(d.size()), t), 0);
    // 2024-03-01 00:00:00.250 UTC
    EXPECT_EQ(t, Time{} + std::chrono::seconds(1709251200) + std::chrono::milliseconds(250));
    // An unusable date counts as zero seconds, yet the microseconds are still added, which leaves
    // 250 ms after the epoch.
    d[1240 + 9] = 24;  // 1924: before the epoch
    EXPECT_EQ(Noxa::packetTime(d.data()), Time{} + std::chrono::milliseconds(250));
    std::vector<std::uint8_t> v2 = packet(kL2);
    EXPECT_EQ(Noxa::packetTime(v2.data()), Time{} + std::chrono::seconds(1709251200) + std::chrono::milliseconds(250));
    EXPECT_EQ(Noxa::frameId(v2.data()), 9);
    EXPECT_TRUE(Noxa::angleKeyed(d.data()));
    EXPECT_FALSE(Noxa::angleKeyed(v2.data()));
    EXPECT_EQ(Noxa::firstAngle(d.data()), 1000);
}

TEST(NoxaCheck, MalformedDatagrams)
{
    // Result 0 accepts. In this table 1 stands for a wrong or incomplete delimiter and for the
    // overlong 2.2 datagram; the remaining rejections, by version, length or counts, give 2.
    struct Case {
        const char* what;
        const Layout* layout;
        int length;  // 0: the layout's
        std::size_t byte;
        int value;  // -1: leave
        int expected;
    } cases[] = {
        {"layout 2.1", &kL1, 0, 0, -1, 0},
        {"layout 2.2", &kL2, 0, 0, -1, 0},
        {"bad delimiter", &kL1, 0, 1, 0xFE, 1},
        {"major 3", &kL1, 0, 2, 3, 2},
        {"minor 3", &kL1, 0, 3, 3, 2},
        {"2.1 one byte short", &kL1, 1263, 0, -1, 2},
        {"2.1 four bytes short", &kL1, 1260, 0, -1, 2},
        {"2.1 with 2.2's length", &kL1, 1274, 0, -1, 2},
        {"2.2 one byte long", &kL2, 1275, 0, -1, 1},
        {"2.1 nine channels", &kL1, 0, 6, 9, 2},
        {"2.1 255 channels", &kL1, 0, 6, 255, 2},
        {"2.1 no channels", &kL1, 0, 6, 0, 0},
        {"2.1 25 blocks", &kL1, 0, 14, 25, 2},
        {"2.1 23 blocks", &kL1, 0, 14, 23, 2},
        {"2.2 58 channels", &kL2, 0, 6, 58, 2},
        {"2.2 6 blocks", &kL2, 0, 14, 6, 2},
        {"header only", &kL1, 39, 0, -1, 2},
        {"delimiter only", &kL1, 2, 0, -1, 2},
        {"one byte", &kL1, 1, 0, -1, 1},
        {"empty", &kL1, 0 - 1, 0, -1, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d = packet(*c.layout);
        // The byte is changed while the datagram still has its full size; after the resize its
        // index could lie past the end.
        if (c.value >= 0)
            d[c.byte] = std::uint8_t(c.value);
        // A negative length means an empty datagram, because 0 already selects the layout's size.
        // Lengths above the layout's are filled up with zero bytes by the resize.
        const std::size_t n = c.length > 0 ? std::size_t(c.length) : c.length < 0 ? 0 : d.size();
        d.resize(n);
        // An exact heap block, so the sanitizers see any read past it.
        std::vector<std::uint8_t> exact(d);
        EXPECT_EQ(Noxa::check(exact.data(), std::uint32_t(exact.size())), c.expected) << c.what;
    }
}

TEST(NoxaRecords, DefaultsDecodeEveryChannelAndPointsAreZero)
{
    const NoxaCorrections k;
    // Slot 0 is left out because channels start at slot 1.
    for (unsigned i = 1; i < 64; ++i)
        EXPECT_TRUE(k.enabled[i]);
    const NoxaPointInfo p;
    EXPECT_EQ(p.channel, 0);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.confidence, 0);
    const std::vector<std::uint8_t> d = packet(kL1);
    // The record is built without a check, and its time stays at the epoch.
    const NoxaPacketUnion r(d.data(), 1264);
    EXPECT_EQ(r.length, 1264u);
    EXPECT_EQ(r.time, Time{});
    // One record type serves both layouts, so its buffer must hold the longer one, 1274 bytes.
    EXPECT_GE(sizeof r.data, 1274u);
}
