// FMCW layouts 5.1 and 5.2: the checks, encodings and time rule, and golden
// packets whose points are computed here in double precision from the
// mirror models, not through the decoder's helpers.
#include <zelto/fmcw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zelto;

namespace {

// Packets are built byte by byte, run through the parser, and each returned point is compared with
// angles and positions worked out by the two model functions. A test fills blocks and units,
// decode() gathers the callback's points in call order, and the tests then index that list as
// block * 8 + channel, so the order of delivery is itself under test. The caller owns the
// corrections and the status; reusing one status over several decode() calls is how the tests
// reach state that outlives a packet.
constexpr double kPi = 3.141592653589793;

// One channel's return, five bytes in the packet. With both scales at 100 a count is worth 0.01:
// raw distance 1000 decodes to 10, raw velocity -100 to +1.0 because the decoded velocity has the
// opposite sign.
struct Unit {
    std::uint16_t distance;
    std::int16_t velocity;
    std::uint8_t intensity;
};

// A packet of the layout with every block's angles and units set by the
// callers' functions of the block and channel.
struct Packet {
    std::vector<std::uint8_t> bytes;
    // The layouts keep the platform velocity and the tail at different offsets, so minor must be
    // settled here. Everything not written stays zero, and a block left unset has id 0 and still
    // decodes to eight points.
    explicit Packet(std::uint8_t minor, std::int16_t platform = 0, std::uint32_t D = 100, std::uint32_t S = 100)
        : bytes(minor == 1 ? FMCW::kLength51 : FMCW::kLength52, 0)
    {
        std::uint8_t* d = bytes.data();
        d[0] = 0xEE, d[1] = 0xFF, d[2] = 5, d[3] = minor;
        if (minor == 1)
            storeLE16(d + 4, std::uint16_t(platform));
        else
            storeLE16(d + 28, std::uint16_t(platform));
        d[6] = 8, d[7] = 20;
        storeLE32(d + 8, D);
        storeLE32(d + 12, S);
        // The tail follows the twentieth block directly: 29 + 20 * 58 = 1189 and 33 + 20 * 58 =
        // 1193. The 5.1 test reads the two values back by the index byte behind each, 321 as up[7]
        // and 654 as down[9].
        std::uint8_t* t = d + (minor == 1 ? 1189 : 1193);
        storeLE16(t, 321), t[2] = 7, storeLE16(t + 3, 654), t[5] = 9;
        storeLE32(t + 6, 123456);
        t[11] = 124, t[12] = 3, t[13] = 4, t[14] = 5, t[15] = 6, t[16] = 7; // 2024-03-04 05:06:07
    }
    // Neither b nor the channel in setUnit is range checked: b must stay below 20, or the write
    // lands in the tail. The layout is taken from byte 3, so that byte must hold the minor before
    // any block is set.
    std::uint8_t* block(int b) { return bytes.data() + (bytes[3] == 1 ? 29 : 33) + 58 * b; }
    // The angles are raw counts and the two layouts encode them differently, so the caller has to
    // use raw51 or raw52 to match the packet.
    void setBlock(int b, std::uint16_t id, std::uint16_t fast, std::uint16_t slow)
    {
        storeLE16(block(b), id);
        storeLE16(block(b) + 4, fast);
        storeLE16(block(b) + 12, slow);
    }
    // Eight units of five bytes after an 18-byte head fill the 58-byte block exactly; k = 8 would
    // overwrite the next block's id.
    void setUnit(int b, int k, Unit u)
    {
        std::uint8_t* p = block(b) + 18 + 5 * k;
        storeLE16(p, u.distance);
        storeLE16(p + 2, std::uint16_t(u.velocity));
        p[4] = u.intensity;
    }
};

// The callback's channel counts from 0, while the channel inside the point counts from 1 and is 0
// for a cleared point.
struct Decoded {
    int channel, angleId;
    FMCWPointInfo p;
};

// The status is not const because decoding writes to it: the tail's values and the 5.2 platform
// velocity latch.
std::vector<Decoded> decode(const FMCWCorrections& c, FMCWStatus& s, const Packet& pk)
{
    std::vector<Decoded> out;
    FMCWParser::decode(c, s, pk.bytes.data(), std::uint32_t(pk.bytes.size()),
                       [&](int i, int g, const FMCWPointInfo& p) { out.push_back({i, g, p}); });
    return out;
}

// The closed-form 5.1 mirror model in double: azimuth, elevation (rad).
void model51(double fast, double slow, double cp, int index, double& az, double& el)
{
    // Index 4 is the middle, n = 0, and indexes 0 to 7 give n from -4 to 3.
    const double n = index - 4;
    // Both axes are halved. cp is subtracted after the halving, so slow -6 with cp 1.5 gives -4.5
    // degrees.
    const double tA = std::tan(kPi * fast / 360.0), tB = std::tan(kPi * (slow / 2 - cp) / 180.0);
    const double r = std::sqrt(0.5);
    const double h = (130 * (1 - tB) + n * 0.5 * (1 + tB)) * r / (tA * tA + 1 + tB * tB);
    const double l = h - r * (n * 0.25 + 65);
    // With fast 0, tA is 0 and the azimuth is exactly pi, so the view is centred on 180 degrees
    // and not on 0.
    az = kPi + std::atan(h * tA / l);
    el = std::atan((h * tB + r * (65 - n * 0.25)) / l);
}

// The 5.2 mirror model in double.
void model52(double fast, double slow, double t, double scale, double& az, double& el)
{
    // t is an entry of the slow-angle table; 4 means no tilt and each whole step is 0.44 degrees.
    const double th = kPi * 0.44 * (t - 4) / 180.0, c1 = std::cos(th), s1 = std::sin(th);
    // Slow changes sign as well as being halved: slow 5 gives e = -2.5 degrees.
    const double e = -kPi * slow / 360.0, f = kPi * fast / 360.0;
    const double m = kPi / 5; // the mirror at 36 degrees
    const double ce = std::cos(e), se = std::sin(e), sf = std::sin(m + f), cf = std::cos(m + f);
    const double A = 2 * s1 * se - 2 * c1 * std::cos(m) * ce;
    const double B = 2 * c1 * cf + 2 * A * std::sin(m) * ce * sf + 2 * A * std::cos(m) * ce * cf;
    const double C = -B * sf + std::sin(m) * A * ce;
    const double D = -B * cf + std::cos(m) * A * ce + c1;
    const double phi = kPi + std::atan(C / D);
    el = std::atan((s1 - A * se) / std::sqrt(C * C + D * D));
    // Only the offset from pi is scaled, and the elevation is not. A scale of 0.5 leaves the
    // azimuth as it is; the 0.45 used below shrinks the offset to nine tenths.
    az = kPi + (phi - kPi) * 2 * scale;
}

// Offset binary, 1024 counts a degree: -10 gives 32768 - 10240 = 22528. The range is -32 to just
// under 32 degrees.
std::uint16_t raw51(double deg) { return std::uint16_t(std::lround(32768 + deg * 1024)); }
// Two's complement with no offset: -1 gives 0xFC00. The same bits mean different angles in the two
// layouts, as 0x8000 is 0 degrees in 5.1 but -32 here.
std::uint16_t raw52(double deg) { return std::uint16_t(std::int16_t(std::lround(deg * 1024))); }

} // namespace

TEST(FmcwLayout, ChecksEncodingsAndTime)
{
    Packet a(1), b(2);
    EXPECT_EQ(FMCW::check(a.bytes.data(), 1210), 0);
    EXPECT_EQ(FMCW::check(b.bytes.data(), 1214), 0);
    EXPECT_EQ(FMCW::check(a.bytes.data(), 1214), FMCW::WrongLength);
    EXPECT_EQ(FMCW::check(b.bytes.data(), 1212), FMCW::WrongLength);
    // Three bytes end before the minor, so the answer is NotFmcw and not WrongLength.
    EXPECT_EQ(FMCW::check(a.bytes.data(), 3), FMCW::NotFmcw);
    a.bytes[2] = 4;
    EXPECT_EQ(FMCW::check(a.bytes.data(), 1210), FMCW::NotFmcw);

    EXPECT_FLOAT_EQ(FMCW::angle51(0x8000), 0.0f);
    EXPECT_FLOAT_EQ(FMCW::angle51(0x8400), 1.0f);
    EXPECT_FLOAT_EQ(FMCW::angle51(0x7C00), -1.0f);
    EXPECT_FLOAT_EQ(FMCW::angle51(0xFFFF), 32767.0f / 1024);
    EXPECT_FLOAT_EQ(FMCW::angle51(0x0000), -32.0f);
    EXPECT_FLOAT_EQ(FMCW::angle52(0xFC00), -1.0f);
    // The velocity is the little-endian pair at offset 2 of a unit. The second unit is cut off
    // after it, so nothing further may be read.
    const std::uint8_t vel[] = {0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x80};
    EXPECT_EQ(FMCW::unitVelocity(vel), -1);
    EXPECT_EQ(FMCW::unitVelocity(vel + 4), -32768);

    Packet ids(1);
    // Ids wrap at 40000: 40000 becomes 0 and 45535 becomes 5535.
    ids.setBlock(0, 40000, 0x8000, 0x8000);
    ids.setBlock(1, 45535, 0x8000, 0x8000);
    EXPECT_EQ(FMCW::block(ids.bytes.data(), 0).angleId(), 0);
    EXPECT_EQ(FMCW::block(ids.bytes.data(), 1).angleId(), 5535);

    struct TimeCase {
        std::uint8_t year, month, day;
        std::uint32_t us;
        Time expected;
    };
    // The year byte counts from 1900. Year 0 gives a fixed time one millisecond before the epoch,
    // whatever the microseconds say, and 1970-01-01 gives the epoch plus its 5 microseconds.
    const TimeCase times[] = {
        {124, 3, 4, 123456, toTime(std::int64_t(1709528767), 123456)},
        {0, 3, 4, 5, Time{} - std::chrono::milliseconds(1)},
        {70, 1, 1, 5, Time{} + std::chrono::microseconds(5)},
    };
    for (const TimeCase& c : times) {
        Packet p(2);
        std::uint8_t* t = p.bytes.data() + 1193;
        t[11] = c.year, t[12] = c.month, t[13] = c.day;
        if (c.year != 124)
            t[14] = t[15] = t[16] = 0;
        storeLE32(t + 6, c.us);
        EXPECT_EQ(FMCW::packetTime(p.bytes.data(), 1214), c.expected) << int(c.year);
    }
}

// 5.1: every unit of a golden packet lands where the closed-form model puts
// it; velocities and the almost-still flag follow the platform velocity.
TEST(FmcwDecode, Layout51MatchesTheMirrorModel)
{
    const std::int16_t platform = -50;
    Packet pk(1, platform, 100, 100);
    for (int b = 0; b < 20; ++b) {
        pk.setBlock(b, std::uint16_t(1 + b * 7), raw51(-10 + b), raw51(-6 + 0.5 * b));
        // Channel 5 has distance 0 and channel 2 moves exactly with the platform, so each block
        // meets both edge cases.
        for (int k = 0; k < 8; ++k)
            pk.setUnit(b, k, {std::uint16_t(k == 5 ? 0 : 1000 + 37 * b + k), std::int16_t(k == 2 ? platform : 40 * k - 100),
                              std::uint8_t(10 * k + b)});
    }
    FMCWCorrections c;
    c.calibParameter = 1.5f;
    c.enabled[6] = false;
    for (bool reverse : {false, true}) {
        FMCWStatus s;
        s.laserIdReverse = reverse;
        const std::vector<Decoded> out = decode(c, s, pk);
        // The disabled channel still delivers a record, which keeps the block * 8 + channel
        // indexing below valid.
        ASSERT_EQ(out.size(), 160u);
        EXPECT_EQ(s.up[7].value, 321);
        EXPECT_EQ(s.down[9].value, 654);
        for (int b = 0; b < 20; ++b)
            for (int k = 0; k < 8; ++k) {
                SCOPED_TRACE(::testing::Message() << "block " << b << " channel " << k << " reverse " << reverse);
                const Decoded& d = out[std::size_t(b * 8 + k)];
                EXPECT_EQ(d.channel, k);
                EXPECT_EQ(d.angleId, 1 + b * 7);
                const FMCWPointInfo& p = d.p;
                if (k == 6) {
                    EXPECT_EQ(p.channel, 0);
                    EXPECT_EQ(p.x, 0.0f);
                    EXPECT_EQ(p.velocity, 0.0f);
                    continue;
                }
                EXPECT_EQ(p.channel, k + 1);
                double az, el;
                // A reversed laser order changes only the geometry: channel 0 takes index 7, yet
                // keeps its own number, distance and intensity.
                model51(-10 + b, -6 + 0.5 * b, 1.5, reverse ? 7 - k : k, az, el);
                EXPECT_NEAR(p.azimuth, az * 180 / kPi, 2e-3);
                EXPECT_NEAR(p.elevation, el * 180 / kPi, 2e-3);
                const double dist = k == 5 ? 0 : (1000 + 37 * b + k) * 100 / 10000.0;
                EXPECT_NEAR(p.distance, dist, 1e-4);
                EXPECT_NEAR(p.x, dist * std::cos(el) * std::sin(az), 2e-3);
                EXPECT_NEAR(p.y, dist * std::cos(el) * std::cos(az), 2e-3);
                EXPECT_NEAR(p.z, dist * std::sin(el), 2e-3);
                const int v = k == 2 ? platform : 40 * k - 100;
                EXPECT_NEAR(p.velocity, -v * 0.01, 1e-5);
                // Shown: the platform's motion taken out, sign turned.
                EXPECT_NEAR(p.shownVelocity, (v - platform) * 0.01, 1e-5);
                // Channels 1 and 2 are the flagged ones: -60 against -50 is 0.10 and channel 2 is
                // 0, while channel 0 at -100 is 0.50.
                EXPECT_EQ(p.almostStill, std::abs((v - platform) * 0.01) < 0.2 ? 1 : 0);
                EXPECT_EQ(p.intensity, 10 * k + b);
                EXPECT_EQ(p.time, 123456u);
                // Exact equality holds because whole degrees are exact both in 1024ths and in
                // float.
                EXPECT_EQ(p.fastAxisAngle, float(-10 + b));
            }
    }
}

// 5.2: the slow-angle table, the azimuth scale, the sub-lidar matrices and
// translations, and the platform velocity projected per sub-lidar.
TEST(FmcwDecode, Layout52MatchesTheMirrorModel)
{
    const std::int16_t platform = 200;
    Packet pk(2, platform, 100, 100);
    // The ids sit around the multiples of 10000, where the sub-lidar changes. Only eight blocks
    // are set; the other twelve decode as id 0.
    const std::uint16_t ids[] = {1, 2, 10000, 10001, 20003, 30004, 0, 39999};
    for (int b = 0; b < 8; ++b) {
        pk.setBlock(b, ids[b], raw52(-8 + 2 * b), raw52(5 - b));
        for (int k = 0; k < 8; ++k)
            pk.setUnit(b, k, {std::uint16_t(2000 + 10 * k), std::int16_t(150 - 10 * k), std::uint8_t(k)});
    }
    FMCWCorrections c;
    c.azimuthScale = 0.45f;
    for (int s = 0; s < 4; ++s)
        for (int j = 0; j < 32; ++j)
            c.slowAngles[std::size_t(s)][std::size_t(j)] = float(1 + s + 0.25 * j);
    c.subLidarParas[0] = {0, 10, 0, 0, 0, 0};
    c.subLidarParas[1] = {0, 90, 0, 1, 2, 3};
    c.subLidarParas[2] = {0, 180, 0, -1, 0, 0};
    c.subLidarParas[3] = {0, 270, 0, 0, 0, -2};
    c.calMatrix();
    FMCWStatus s;
    const std::vector<Decoded> out = decode(c, s, pk);
    ASSERT_EQ(out.size(), 160u);
    for (int b = 0; b < 8; ++b)
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(::testing::Message() << "id " << ids[b] << " channel " << k);
            const FMCWPointInfo& p = out[std::size_t(b * 8 + k)].p;
            const int g = ids[b];
            // The table row uses (g - 1) / 10000 but the matrix uses g / 10000. Id 10000 therefore
            // reads row 0, position 3, and is turned by matrix 1.
            const int sub = g == 0 ? 0 : (g - 1) / 10000;
            // Id 0 takes the channel's fourth entry.
            const int position = g == 0 ? 3 : (g - 1) % 4;
            double az, el;
            // Eight channels of four positions make the 32 entries. Id 20003, channel 2 reads
            // entry 2 * 4 + 2 = 10 of row 2: 1 + 2 + 2.5 = 5.5.
            model52(-8 + 2 * b, 5 - b, 1 + sub + 0.25 * (k * 4 + position), 0.45, az, el);
            EXPECT_NEAR(p.azimuth, az * 180 / kPi, 2e-3);
            EXPECT_NEAR(p.elevation, el * 180 / kPi, 2e-3);
            const double d = (2000 + 10 * k) / 100.0;
            const double xs = d * std::cos(el) * std::sin(az), ys = d * std::cos(el) * std::cos(az), zs = d * std::sin(el);
            // The matrix of g / 10000: a turn about z by the heading, then the shift.
            const int m = (g / 10000) % 4;
            const double heading = kPi * c.subLidarParas[std::size_t(m)][1] / 180.0;
            const auto& q = c.subLidarParas[std::size_t(m)];
            EXPECT_NEAR(p.x, std::cos(heading) * xs - std::sin(heading) * ys + q[3], 5e-3);
            EXPECT_NEAR(p.y, std::sin(heading) * xs + std::cos(heading) * ys + q[4], 5e-3);
            EXPECT_NEAR(p.z, zs + q[5], 5e-3);
            const double a0 = 10, as = c.subLidarParas[std::size_t(sub)][1];
            // Sub-lidar 3 takes the platform velocity unprojected. For sub-lidar 0 both headings
            // are 10, the offsets add up to 180 degrees, and a point straight ahead gets the full
            // cosine.
            const int projected =
                sub == 3 ? platform
                         : int(platform * std::cos(el) * std::cos(az - kPi * as / 180 - kPi * (180 - a0) / 180));
            const int v = 150 - 10 * k;
            // The projection is cut to a whole count, so float and double may land one count,
            // 0.01, apart.
            EXPECT_NEAR(p.shownVelocity, (v - projected) * 0.01, 1.01e-2);
            EXPECT_NEAR(p.velocity, -v * 0.01, 1e-5);
        }
}

// The latch of the 5.2 platform velocity belongs to one stack's status and
// starts again after a reset.
TEST(FmcwDecode, PlatformLatchIsPerStatus)
{
    // The units' own velocity is 0, so the shown velocity is the latched platform velocity with
    // its sign turned: 300 gives -3.0.
    Packet first(2, 300), other(2, -300);
    for (Packet* p : {&first, &other})
        for (int b = 0; b < 20; ++b) {
            p->setBlock(b, 30001, 0, 0); // sub-lidar 3: the latch unprojected
            p->setUnit(b, 0, {100, 0, 1});
        }
    FMCWCorrections c;
    FMCWStatus a, b;
    EXPECT_NEAR(decode(c, a, first)[0].p.shownVelocity, -3.0, 1e-5);
    EXPECT_NEAR(decode(c, b, other)[0].p.shownVelocity, 3.0, 1e-5) << "another stack's packets";
    EXPECT_NEAR(decode(c, a, other)[0].p.shownVelocity, -3.0, 1e-5) << "still the latched value";
    // After the reset the next packet sets the latch again, so the same packet that just gave -3.0
    // now gives 3.0.
    a.resetLatch();
    EXPECT_NEAR(decode(c, a, other)[0].p.shownVelocity, 3.0, 1e-5);
}

TEST(FmcwPoint, ColoursFollowTheModes)
{
    FMCWPointInfo p;
    // Mode 9 colours by shown velocity: about 0.993 at -2, 0.3 at rest, 0.276 at 1 and 0.0017 at
    // 2.
    p.shownVelocity = -2.0f;
    EXPECT_FLOAT_EQ(p.GetColor(9), 1 - 0.4f * (0.5f / 30));
    p.shownVelocity = 0;
    EXPECT_FLOAT_EQ(p.GetColor(9), 0.3f);
    p.shownVelocity = 2.0f;
    EXPECT_FLOAT_EQ(p.GetColor(9), -0.1f * (-0.5f / 30));
    p.shownVelocity = 1.0f;
    EXPECT_FLOAT_EQ(p.GetColor(9), 0.3f + 0.2f * (-1.0f + 0.4f) / 5);
    // 20000 / 40000 and 128 / 256 are both exactly 0.5, the value modes 0, 7 and 99 are held to;
    // 128 / 255 would be about 0.502 and fail.
    p.fastAxisAngle = -90;
    p.angleId = 20000;
    p.intensity = 128;
    EXPECT_FLOAT_EQ(p.GetColor(3), 0.75f);
    EXPECT_FLOAT_EQ(p.GetColor(0), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(7), 0.5f);
    EXPECT_FLOAT_EQ(p.GetColor(99), 0.5f);
}
