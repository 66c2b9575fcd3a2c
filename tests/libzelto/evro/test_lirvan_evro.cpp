/*
 * Builds LirvanEvro datagrams byte by byte and holds the check, the tail's clock, the direction
 * detector, the point decoder and the angle table to expected values worked out beside them. A
 * test fills in an EvroPacket, bytes() serialises it, and decode() runs the status reader and then
 * the decoder over the result, gathering what the sink receives into a Decoded. Corrections,
 * firing times and status belong to the test and are passed by reference, so settings such as the
 * echo filter carry over from one decode to the next until the test changes them.
 */
#include <zelto/lirvan_evro.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace zelto;

namespace {

// One return as the wire carries it. The distance counts steps of the packet's unitMm, so 2500 at
// the default 4 mm is 10 m; zero stands for no return.
struct Channel {
    std::uint16_t distance = 0; // distance units
    std::uint8_t reflectivity = 0;
};

// The defaults alone make a datagram the check accepts: 32 lasers by 8 blocks with a sequence
// number, 1080 bytes. A test changes just the fields it is about. Setting seq changes both the
// flag byte and the length, so the two agree unless a test edits the bytes afterwards.
struct EvroPacket {
    unsigned lasers = 32, blocks = 8;
    bool seq = true;
    std::uint8_t firstReturn = 1, unitMm = 4, returnCount = 1, returnMode = 0x37;
    std::uint16_t rpm = 600;
    std::vector<std::uint16_t> azimuths; // per block, 0.01 deg
    std::vector<Channel> channels;       // per block-major slot
    std::uint8_t year = 121, month = 3, day = 4, hour = 5, minute = 6, second = 7;
    std::uint32_t micros = 250;
    std::uint16_t monitor[3] = {11, 22, 33};
    std::uint8_t monitorId[3] = {1, 2, 3};

    // Fields not written here, such as the fourth byte of each channel and the sequence number
    // itself, stay zero from the vector's fill.
    std::vector<std::uint8_t> bytes() const
    {
        // The constant part is a 12-byte header and a 24-byte tail, plus 4 bytes for the sequence
        // number. For 32 x 8 with sequence: 1024 channel bytes + 16 azimuth bytes + 40 = 1080.
        const std::size_t size = 4 * lasers * blocks + 2 * blocks + (seq ? 40 : 36);
        std::vector<std::uint8_t> p(size, 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
        p[6] = std::uint8_t(lasers), p[7] = std::uint8_t(blocks), p[8] = firstReturn, p[9] = unitMm;
        p[10] = returnCount, p[11] = seq ? 1 : 0;
        for (unsigned b = 0; b < blocks; ++b) {
            std::uint8_t* block = p.data() + 12 + b * (2 + 4 * lasers);
            // Blocks without a given azimuth advance by 0.20 degree from zero by their own number,
            // not from the last given one: with only block 0 set to 4500, block 1 is at 20.
            storeLE16(block, b < azimuths.size() ? azimuths[b] : std::uint16_t(b * 20));
            for (unsigned c = 0; c < lasers; ++c) {
                const std::size_t slot = b * lasers + c;
                // Slots past the end of the channel list read as zero distance and reflectivity,
                // so a test may leave the list short or empty.
                const Channel ch = slot < channels.size() ? channels[slot] : Channel{};
                storeLE16(block + 2 + 4 * c, ch.distance);
                block[4 + 4 * c] = ch.reflectivity;
            }
        }
        // The tail starts right after the last block, so its place moves with the laser and block
        // counts; the offsets below are relative to it.
        std::uint8_t* t = p.data() + 12 + blocks * (2 + 4 * lasers);
        // Three monitor entries of three bytes, a little-endian value followed by the id that says
        // which status entry it belongs to.
        for (int k = 0; k < 3; ++k) {
            storeLE16(t + 3 * k, monitor[k]);
            t[3 * k + 2] = monitorId[k];
        }
        t[10] = returnMode;
        storeLE16(t + 11, rpm);
        // The year counts from 1900, so the default 121 is 2021; the other calendar fields are
        // written as they read.
        t[13] = year, t[14] = month, t[15] = day, t[16] = hour, t[17] = minute, t[18] = second;
        storeLE32(t + 19, micros);
        return p;
    }
};

struct Decoded {
    std::vector<int> slots;
    std::vector<LirvanEvroPointInfo> points;
};

// Reads the status before the points, so the motor speed and return mode handed to the decoder are
// this packet's own. A displayedEcho set by the caller survives that step. The 7 is an arbitrary
// index that the sink must get back unchanged. Points are kept in order of arrival, so points[i]
// is slot i just as long as the decoder leaves no gaps, which the golden test asserts.
Decoded decode(const std::vector<std::uint8_t>& p, const LirvanEvroCorrections& corr,
               const LirvanEvroFiretimes& fire, LirvanEvroDistanceCorrection& dist, LirvanEvroStatus& status)
{
    Decoded out;
    parseStatusEvro(status, p.data(), std::uint32_t(p.size()));
    parsePointsEvro(corr, fire, dist, status, p.data(), std::uint32_t(p.size()), 7,
                    [&](int index, int slot, LirvanEvroPointInfo point) {
                        EXPECT_EQ(index, 7);
                        out.slots.push_back(slot);
                        out.points.push_back(point);
                    });
    return out;
}

constexpr double kRad = M_PI / 180.0;

} // namespace

// The results tell two refusals apart: 1 when the two delimiter bytes are not there, 2 when they
// are but the version, length or table limits do not hold. Several cases break a single property
// of an otherwise accepted datagram, so that a pass shows that property being tested.
TEST(LirvanEvroCheck, AcceptsOnlyConsistentDatagramsThatFitTheTables)
{
    EvroPacket good;
    EXPECT_EQ(good.bytes().size(), 1080u);
    EvroPacket small;
    small.lasers = 16;
    EXPECT_EQ(small.bytes().size(), 568u);
    EvroPacket six;
    six.blocks = 6;
    EXPECT_EQ(six.bytes().size(), 820u);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
    };
    // Takes the bytes by value, so the edit lands on a copy and the same packet can serve several
    // cases.
    auto with = [](std::vector<std::uint8_t> p, std::size_t at, std::uint8_t v) {
        p[at] = v;
        return p;
    };
    auto resized = [](std::vector<std::uint8_t> p, std::size_t n) {
        p.resize(n);
        return p;
    };
    EvroPacket noSeq;
    noSeq.seq = false;
    EvroPacket huge; // a consistent header with 255 lasers
    // 255 lasers in one block is 255 points, within a row's 512, and the length of 1062 bytes
    // matches the header; the laser count is what has to get it refused.
    huge.lasers = 255;
    huge.blocks = 1;
    EvroPacket tooManyPoints; // 128 x 5 = 640 points
    // 128 lasers is the largest count the tables hold, so here the refusal has to come from the
    // 640 points alone.
    tooManyPoints.lasers = 128;
    tooManyPoints.blocks = 5;
    const Case cases[] = {
        {"32x8 with sequence", good.bytes(), 0},
        {"16x8", small.bytes(), 0},
        {"32x6", six.bytes(), 0},
        {"32x8 without sequence", noSeq.bytes(), 0},
        {"empty", {}, 1},
        {"one byte", {0xEE}, 1},
        {"runt with delimiter", {0xEE, 0xFF, 6, 1}, 2},
        {"eleven bytes", resized(good.bytes(), 11), 2},
        {"swapped delimiter", with(with(good.bytes(), 0, 0xFF), 1, 0xEE), 1},
        {"minor version 3", with(good.bytes(), 3, 3), 2},
        {"major version 5", with(good.bytes(), 2, 5), 2},
        {"sequence flag clear but 4 bytes more", with(good.bytes(), 11, 0), 2},
        {"sequence flag set but 4 bytes less", with(noSeq.bytes(), 11, 1), 2},
        {"truncated", resized(good.bytes(), 1000), 2},
        {"255 lasers", huge.bytes(), 2},
        {"640 points", tooManyPoints.bytes(), 2},
    };
    // The empty vector may give a null data pointer with length 0, so the check has to look at the
    // length before it reads a byte.
    for (const Case& c : cases)
        EXPECT_EQ(LirvanEvro::check(c.bytes.data(), std::uint32_t(c.bytes.size())), c.expected) << c.name;
}

TEST(LirvanEvroTime, TailCalendarIsUtcWithTheEpochRules)
{
    EvroPacket p;
    auto bytes = p.bytes();
    EXPECT_EQ(LirvanEvro::packetTime(bytes.data()), Time{} + std::chrono::seconds(1614834367) +
                                                         std::chrono::microseconds(250));
    // A year byte below 70 gives one millisecond before the epoch whatever the other fields hold;
    // the packet's 250 microseconds are not added.
    p.year = 69;
    bytes = p.bytes();
    EXPECT_EQ(LirvanEvro::packetTime(bytes.data()), Time{} - std::chrono::milliseconds(1));
    p.year = 70, p.month = 1, p.day = 1, p.hour = 0, p.minute = 0, p.second = 5, p.micros = 0;
    bytes = p.bytes();
    EXPECT_EQ(LirvanEvro::packetTime(bytes.data()), Time{} + std::chrono::seconds(5));
}

// The conversion that reuses the previous packet's date and hour gives the
// uncached times: across hour, day, month and year ends, leap days, the
// epoch rules and fields out of range, whether the date changed or not.
TEST(LirvanEvroTime, TheCalendarCacheGivesTheUncachedTimes)
{
    struct Fields {
        std::uint8_t year, month, day, hour, minute, second;
    };
    const auto seconds = [](std::int64_t s) { return Time{} + std::chrono::seconds(s); };
    // A stream that runs over the boundaries, with times known apart from
    // either conversion.
    const struct {
        Fields f;
        // Whole seconds, as the loop adds 250 microseconds to each row. The year 69 row takes them
        // off beforehand because its result has none.
        Time expected;
    } named[] = {
        {{124, 2, 28, 23, 59, 59}, seconds(1709164799)},
        {{124, 2, 29, 0, 0, 0}, seconds(1709164800)}, // a leap day
        {{124, 2, 29, 23, 59, 59}, seconds(1709251199)},
        {{124, 3, 1, 0, 0, 0}, seconds(1709251200)},
        {{123, 12, 31, 23, 59, 59}, seconds(1704067199)},
        {{124, 1, 1, 0, 0, 0}, seconds(1704067200)},
        {{100, 2, 29, 12, 0, 0}, seconds(951825600)},  // 2000 is a leap year
        {{200, 2, 29, 0, 0, 0}, seconds(4107542400)},  // 2100 is not: March 1st
        {{200, 3, 1, 0, 0, 0}, seconds(4107542400)},
        {{121, 13, 1, 0, 0, 0}, seconds(1640995200)},  // month 13: January of 2022
        {{121, 0, 1, 0, 0, 0}, seconds(1606780800)},   // month 0: December of 2020
        {{121, 3, 4, 5, 6, 7}, seconds(1614834367)},
        {{121, 3, 4, 5, 7, 7}, seconds(1614834427)},   // same hour: from the cache
        {{121, 3, 4, 5, 60, 60}, seconds(1614834367 + 54 * 60 + 53)},
        // The epoch - 1 ms, without the microseconds.
        {{69, 3, 4, 5, 6, 7}, Time{} - std::chrono::milliseconds(1) - std::chrono::microseconds(250)},
        {{121, 3, 4, 5, 6, 7}, seconds(1614834367)},   // after a year below 70
        {{70, 1, 1, 0, 0, 5}, seconds(5)},
        {{70, 1, 0, 0, 0, 3}, seconds(3) - std::chrono::hours(24)},
        {{70, 1, 0, 0, 0, 0}, seconds(0) - std::chrono::hours(24)},
    };
    // One cache runs through the whole table and on into the sweep below, so the order of the rows
    // matters: each conversion starts from the date and hour the previous row left behind.
    LirvanEvro::CalendarCache cache;
    for (const auto& n : named) {
        const std::uint8_t bytes[6] = {n.f.year, n.f.month, n.f.day, n.f.hour, n.f.minute, n.f.second};
        SCOPED_TRACE(::testing::Message() << int(n.f.year) << "-" << int(n.f.month) << "-" << int(n.f.day) << " "
                                          << int(n.f.hour) << ":" << int(n.f.minute) << ":" << int(n.f.second));
        // Both conversions are held to the known time, not just to each other, so an error they
        // share would show as well.
        EXPECT_EQ(LirvanEvro::calendarTime(bytes, 250), n.expected + std::chrono::microseconds(250));
        EXPECT_EQ(cache(bytes, 250), n.expected + std::chrono::microseconds(250));
    }
    // Every year byte against the uncached conversion, with month, day and
    // hour bytes at and past their ends; each date twice in a row with other
    // minutes, seconds and microseconds, so the second comes from the cache.
    const std::uint8_t months[] = {0, 1, 2, 3, 11, 12, 13, 255};
    const std::uint8_t days[] = {0, 1, 28, 29, 30, 31, 32, 255};
    // Hours 24 and 255 carry into later days, so a cached date must still give the right day when
    // the hour byte is out of range.
    const std::uint8_t hours[] = {0, 1, 23, 24, 255};
    const std::uint8_t clocks[][2] = {{0, 0}, {59, 59}, {60, 0}, {255, 255}};
    // The largest value is about 4295 seconds, more than an hour, so the microseconds must carry
    // through the minutes and the hour instead of being cut off.
    const std::uint32_t micros[] = {0, 999999, 4294967295u};
    int mismatches = 0;
    for (int year = 0; year < 256; ++year)
        for (std::uint8_t month : months)
            for (std::uint8_t day : days)
                for (std::uint8_t hour : hours)
                    for (int k = 0; k < 4; ++k) {
                        const std::uint8_t bytes[6] = {std::uint8_t(year), month,         day,
                                                       hour,               clocks[k][0], clocks[k][1]};
                        // The index moves on with each clock, so conversions in a row for the same
                        // date and hour differ in their microseconds too.
                        const std::uint32_t us = micros[(year + k) % 3];
                        // The cache call is the left operand and so runs on each pass, keeping its
                        // state moving through the sequence. Mismatches are all counted, but only
                        // the first nine are printed, out of 327,680 conversions.
                        if (cache(bytes, us) != LirvanEvro::calendarTime(bytes, us) && ++mismatches < 10)
                            ADD_FAILURE() << year << "-" << int(month) << "-" << int(day) << " " << int(hour) << " k "
                                          << k;
                    }
    EXPECT_EQ(mismatches, 0);
}

TEST(LirvanEvroDetector, DirectionAndFramesFromTheFirstAzimuth)
{
    // The counter rises by one for an increase and falls by one for a decrease, and the first
    // azimuth counts as an increase. Here it goes 1, 2, 2, 3, 2 for the five calls checked below,
    // short of the 4 that decides, and the four feeds after them bring it to 6.
    LirvanEvro::Detector<std::uint64_t> d;
    // Undecided until four more increases than decreases.
    EXPECT_EQ(d.feed(100), -1);
    EXPECT_EQ(d.feed(200), -1);
    EXPECT_EQ(d.feed(200), -1) << "an equal azimuth changes nothing";
    EXPECT_EQ(d.feed(300), -1);
    EXPECT_EQ(d.feed(50), -1) << "a wrap before the direction is known is no frame";
    EXPECT_EQ(d.frame, 0u);
    for (std::uint16_t a : {100, 200, 300, 400})
        d.feed(a);
    EXPECT_EQ(d.counter, 6);
    EXPECT_EQ(d.feed(10), 1);
    EXPECT_EQ(d.frame, 1u) << "the wrap against the rotation opens a frame";

    LirvanEvro::Detector<std::int32_t> big;
    // The azimuths run from 1 to 8193 without reaching the modulo, so each feed is an increase and
    // the counter climbs without a break.
    for (int i = 0; i < 8193; ++i)
        big.feed(std::uint16_t(i % 30000 + 1));
    EXPECT_EQ(big.counter, 8) << "8193 increases fold to 8";

    // A reversed sensor: every backward step counts as a boundary until the
    // counter has fallen through zero.
    LirvanEvro::Detector<std::int32_t> rev;
    for (std::uint16_t a = 1; a <= 6; ++a)
        rev.feed(a);
    ASSERT_EQ(rev.counter, 6);
    const std::int32_t before = rev.frame;
    // The counter after the step decides: the steps landing on 5 and 4 still have a known
    // direction and open a frame each, the one landing on 3 does not. Hence two frames from three
    // backward steps.
    rev.feed(5); // counter 5
    rev.feed(4); // counter 4
    rev.feed(3); // counter 3: undecided from here
    EXPECT_EQ(rev.frame, before + 2);
}

// Three returns in different blocks and channels are compared with the geometry computed here in
// double precision, with the firing-time shift off and then on.
TEST(LirvanEvroDecoder, GoldenPointsFollowTheGeometry)
{
    EvroPacket p;
    p.azimuths = {1000, 1020, 35990, 5, 100, 200, 300, 400};
    p.channels.assign(32 * 8, Channel{});
    p.channels[0] = {2500, 77};       // block 0, channel 0: 10 m
    // Slots are block-major, block times 32 plus channel, so this is slot 37, the number the
    // expectations below use.
    p.channels[32 + 5] = {1250, 12};  // block 1, channel 5: 5 m
    p.channels[64 + 31] = {250, 200}; // block 2, channel 31: 1 m
    LirvanEvroCorrections corr;
    corr.azimuth[5] = -0.5f;
    corr.azimuth[31] = 0.35f;
    LirvanEvroFiretimes fire;
    LirvanEvroDistanceCorrection dist;
    LirvanEvroStatus status;
    const auto bytes = p.bytes();

    struct Expect {
        int slot;
        unsigned channel;
        double azimuthRaw;
        double distance;
    };
    for (bool firetimeOn : {false, true}) {
        fire.enabled = firetimeOn;
        fire.direction = true;
        const Decoded d = decode(bytes, corr, fire, dist, status);
        ASSERT_EQ(d.slots.size(), 256u);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(d.slots[std::size_t(i)], i) << "every slot, block-major, no gaps";
        EXPECT_EQ(status.motorSpeed, 600);
        EXPECT_EQ(status.returnMode, 0x37);

        for (const Expect e : {Expect{0, 0, 10.00, 10.0}, Expect{37, 5, 10.20, 5.0}, Expect{95, 31, 359.90, 1.0}}) {
            const LirvanEvroPointInfo& pt = d.points[std::size_t(e.slot)];
            // At 600 rpm the head turns 3600 degrees a second, which is 0.0036 degree per
            // microsecond of firing time; 6e-6 is that factor per rpm.
            const double shift = firetimeOn ? 6e-6 * 600 * fire.firetime[e.channel] : 0.0;
            // The shift goes into the calibrated azimuth alone. The point's raw azimuth must stay
            // what the block said, which is checked separately below.
            double az = corr.azimuth[e.channel] + (e.azimuthRaw - shift);
            az = std::fmod(az + 360.0, 360.0);
            const double el = corr.elevation[e.channel];
            EXPECT_EQ(pt.channel, e.channel + 1);
            EXPECT_NEAR(pt.azimuth, e.azimuthRaw, 1e-4);
            EXPECT_NEAR(pt.azimuthCalib, az, 1e-4) << e.slot;
            EXPECT_NEAR(pt.elevation, el, 1e-6);
            EXPECT_NEAR(pt.distance, e.distance, 1e-6);
            EXPECT_NEAR(pt.z, e.distance * std::sin(el * kRad), 1e-4);
            // Azimuth is measured from the y axis towards x, so x takes the sine and y the cosine.
            EXPECT_NEAR(pt.x, e.distance * std::cos(el * kRad) * std::sin(az * kRad), 1e-4);
            EXPECT_NEAR(pt.y, e.distance * std::cos(el * kRad) * std::cos(az * kRad), 1e-4);
            // The timestamp is the tail's microseconds within the second, not the full calendar
            // time.
            EXPECT_EQ(pt.timestamp, 250u);
        }
        // 359.90 + 0.35 wraps past 360.
        EXPECT_LT(d.points[95].azimuthCalib, 1.0f);
    }
    // Entries are filed under the id sent with them, and the place in the tail picks the group:
    // first up, second down, third error. Error 4 was not sent, so it must not be marked valid.
    EXPECT_EQ(status.up[1].value, 11);
    EXPECT_EQ(status.down[2].value, 22);
    EXPECT_EQ(status.error[3].valid, 1);
    EXPECT_EQ(status.error[4].valid, 0);
}

TEST(LirvanEvroDecoder, FiretimeShiftFollowsTheDirection)
{
    EvroPacket p;
    p.azimuths = {9000};
    p.channels.assign(256, Channel{});
    p.channels[3] = {1000, 1};
    LirvanEvroCorrections corr;
    LirvanEvroFiretimes fire;
    fire.enabled = true;
    // 10 microseconds at 600 rpm is 0.036 degree, taken off the azimuth when direction is true and
    // added when it is false.
    fire.firetime[3] = 10.0f;
    LirvanEvroDistanceCorrection dist;
    LirvanEvroStatus status;
    status.motorSpeed = 600;
    fire.direction = true;
    EXPECT_NEAR(decode(p.bytes(), corr, fire, dist, status).points[3].azimuthCalib, 90.0 - 0.036, 1e-4);
    fire.direction = false;
    EXPECT_NEAR(decode(p.bytes(), corr, fire, dist, status).points[3].azimuthCalib, 90.0 + 0.036, 1e-4);
}

TEST(LirvanEvroDecoder, ExtremeFiretimesGiveFinitePointsInOneTurn)
{
    EvroPacket p;
    p.azimuths = {35999, 0, 18000, 9000};
    p.channels.assign(256, Channel{1000, 1});
    LirvanEvroCorrections corr;
    // With the block at azimuth 0 the sum is -359.5 degrees before any shift, so the decoder has
    // to bring negative angles into the turn as well as large ones.
    corr.azimuth.fill(-359.5f);
    corr.elevation.fill(359.75f);
    LirvanEvroStatus status;
    // At 600 rpm the shifts run from about 1e36 degrees down to one too small to change the sum;
    // 600000 comes to 2160 degrees, exactly six turns. An angle this large must be reduced before
    // it can index a table.
    for (const float firetime : {6e35f, -6e35f, std::numeric_limits<float>::max(), 600000.0f, -1e-30f}) {
        for (const bool optical : {false, true}) {
            SCOPED_TRACE(testing::Message() << "firetime " << firetime << " optical " << optical);
            LirvanEvroFiretimes fire;
            fire.enabled = true;
            fire.firetime.fill(firetime);
            LirvanEvroDistanceCorrection dist;
            dist.enabled = optical;
            const Decoded d = decode(p.bytes(), corr, fire, dist, status);
            ASSERT_EQ(d.points.size(), 256u);
            for (const LirvanEvroPointInfo& pt : d.points) {
                ASSERT_TRUE(std::isfinite(pt.x) && std::isfinite(pt.y) && std::isfinite(pt.z));
                ASSERT_GE(pt.azimuthCalib, 0.0f);
                // The range is half open: a result that rounds up to 360 itself fails.
                ASSERT_LT(pt.azimuthCalib, 360.0f);
                // The length of the vector must match the reported distance, which holds only if
                // the sine and cosine used belong to the same angle. With the optical correction
                // on, the reported distance is the corrected one.
                ASSERT_NEAR(std::sqrt(pt.x * pt.x + pt.y * pt.y + pt.z * pt.z), pt.distance, 0.05);
            }
        }
    }
}

TEST(LirvanEvroDecoder, EchoesDisabledChannelsAndZeroDistances)
{
    LirvanEvroCorrections corr;
    LirvanEvroFiretimes fire;
    LirvanEvroDistanceCorrection dist;
    LirvanEvroStatus status;
    EvroPacket p;
    p.channels.assign(256, Channel{400, 9});

    // The first return numbers block 0's echo and the count then cycles with the blocks: with
    // three echoes starting at 1, echo 3 falls on blocks 2 and 5. Filter 0 keeps all echoes.
    struct EchoCase {
        std::uint8_t mode, first, filter;
        std::vector<unsigned> keptBlocks;
    };
    const EchoCase cases[] = {
        {0x3C, 1, 2, {1, 3, 5, 7}},       // two echoes: 1,2,1,2,...
        {0x3D, 1, 3, {2, 5}},             // three echoes: 1,2,3,1,2,3,1,2
        {0x3D, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0x3C, 0, 1, {}},                 // first return 0: echo 0 everywhere
        {0x3C, 2, 1, {1, 3, 5, 7}},       // starts at the second echo
    };
    for (const EchoCase& c : cases) {
        p.returnMode = c.mode;
        p.firstReturn = c.first;
        status.displayedEcho = c.filter;
        const Decoded d = decode(p.bytes(), corr, fire, dist, status);
        std::vector<unsigned> kept;
        // Channel numbers in points start at 1, so a channel of 0 marks a slot that was filtered
        // out. The slot is still delivered, which is why block b stays at b * 32.
        for (unsigned b = 0; b < 8; ++b)
            if (d.points[b * 32].channel != 0)
                kept.push_back(b);
        EXPECT_EQ(kept, c.keptBlocks) << "mode " << int(c.mode) << " first " << int(c.first) << " filter "
                                      << int(c.filter);
    }

    // The last case left a filter that drops block 0, where both slots examined below lie. Without
    // this reset the disabled channel would look right for the wrong reason and the zero-distance
    // slot would come back empty.
    status.displayedEcho = 0;
    corr.enabled[4] = false;
    // A zero distance is not the same as a disabled channel: the point keeps its channel number
    // and intensity, while the calibrated azimuth and the position stay zero.
    p.channels[1] = {0, 50};
    const Decoded d = decode(p.bytes(), corr, fire, dist, status);
    EXPECT_EQ(d.points[4].channel, 0) << "a disabled channel is a zeroed slot";
    EXPECT_EQ(d.points[4].x, 0.0f);
    const LirvanEvroPointInfo& zero = d.points[1];
    EXPECT_EQ(zero.channel, 2);
    EXPECT_EQ(zero.intensity, 50);
    EXPECT_EQ(zero.azimuthCalib, 0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
}

TEST(LirvanEvroDecoder, OpticalCorrectionMovesTheReturnToTheAxis)
{
    EvroPacket p;
    p.azimuths = {4500};
    p.channels.assign(256, Channel{});
    p.channels[2] = {2500, 1}; // 10 m
    LirvanEvroCorrections corr;
    corr.azimuth[2] = 2.0f;
    LirvanEvroFiretimes fire;
    LirvanEvroDistanceCorrection dist;
    dist.enabled = true;
    LirvanEvroStatus status;
    const LirvanEvroPointInfo pt = decode(p.bytes(), corr, fire, dist, status).points[2];

    // The return seen from an optical centre r from the axis, along the
    // channel's beam, expressed in the head frame and rotated by the block.
    const double r = LirvanEvroDistanceCorrection::kOpticalRadius;
    const double a = 2.0 * kRad, e = corr.elevation[2] * kRad, d = 10.0;
    // In the head frame x points forward and the optical centre lies r along it, so r adds to the
    // forward part alone. Seen from the axis the bearing is then slightly different from the
    // channel's 2 degrees, and the distance from the 10 m measured.
    const double hx = r + d * std::cos(e) * std::cos(a), hy = d * std::cos(e) * std::sin(a),
                 hz = d * std::sin(e);
    EXPECT_NEAR(pt.distance, std::sqrt(hx * hx + hy * hy + hz * hz), 1e-4);
    EXPECT_NEAR(pt.z, hz, 1e-3);
    const double horizontal = std::hypot(hx, hy);
    // The block's 45 degrees are added after the correction, because the optical centre turns with
    // the head.
    const double azimuth = (45.0 * kRad) + std::atan2(hy, hx);
    EXPECT_NEAR(pt.x, horizontal * std::sin(azimuth), 1e-3);
    EXPECT_NEAR(pt.y, horizontal * std::cos(azimuth), 1e-3);
}

// The decoder's channel tables hold 128 channels and a ring row 512 points:
// a datagram that announces more is not decoded at all, even by a caller
// that skipped the check.
TEST(LirvanEvroDecoder, DatagramsLargerThanTheTablesAreNotDecoded)
{
    auto corr = std::make_unique<LirvanEvroCorrections>();
    LirvanEvroFiretimes fire;
    LirvanEvroDistanceCorrection dist;
    struct Case {
        unsigned lasers, blocks;
        std::size_t slots;
    };
    // Each limit is met on its own: 129 x 1 and 255 x 2 stay under 512 points but exceed 128
    // lasers, and 32 x 17 is 544 points with few lasers. The last two hold exactly 512 points and
    // must be decoded in full.
    for (const Case c : {Case{129, 1, 0}, Case{255, 2, 0}, Case{32, 17, 0}, Case{128, 4, 512}, Case{32, 16, 512}}) {
        EvroPacket packet;
        packet.lasers = c.lasers;
        packet.blocks = c.blocks;
        packet.channels.assign(std::size_t(c.lasers) * c.blocks, Channel{1000, 9});
        LirvanEvroStatus status;
        EXPECT_EQ(decode(packet.bytes(), *corr, fire, dist, status).slots.size(), c.slots)
            << c.lasers << " x " << c.blocks;
    }
}

TEST(LirvanEvroPoint, ColoursAndAngleIndices)
{
    LirvanEvroPointInfo pt;
    pt.intensity = 128;
    pt.x = -300;
    // 128 must come out as 0.5, so intensity is scaled by 256; over 255 it would be about 0.502
    // and fail.
    EXPECT_FLOAT_EQ(pt.GetColor(12), 0.5f);
    EXPECT_FLOAT_EQ(pt.GetColor(7), 0.0f);
    // -15 degrees is -384000 steps; adding a turn of 9216000 gives 8832000, the index of 345
    // degrees. These values are below 2^24, so float holds them exactly.
    EXPECT_EQ(int(-15.0f * 100.0f * 256.0f + float(MAX_AZI_LEN)) % MAX_AZI_LEN, 8832000);
    EXPECT_EQ(AngleTable::index(-0.5f), AngleTable::index(359.5f));
    EXPECT_EQ(AngleTable::index(360.25f), AngleTable::index(0.25f));
    const AngleTable& t = AngleTable::instance();
    EXPECT_NEAR(t.at(AngleTable::index(30.0f)).sin, 0.5, 1e-6);
    EXPECT_NEAR(t.at(AngleTable::index(60.0f)).cos, 0.5, 1e-6);
    EXPECT_EQ(&t, &AngleTable::instance());
}

// Every entry holds what std::sin and std::cos round to, but at 90 degrees,
// whose cosine is the sine of 180 degrees (both within 1e-15 of zero).
TEST(AngleTable, EveryEntryHoldsTheSineAndCosineOfItsAngle)
{
    const AngleTable& t = AngleTable::instance();
    // Radians for one index step. A turn is MAX_AZI_LEN steps, so a quarter of it, the index
    // treated apart below, is 90 degrees.
    constexpr double kRadPerStep = M_PI / 180.0 / (CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION);
    long sines = 0, cosines = 0;
    for (int i = 0; i < MAX_AZI_LEN; ++i) {
        // The comparison is for exact equality of floats, and its result adds 0 or 1. Summing
        // keeps a broken table to one failure for sines and one for cosines instead of millions.
        sines += t.at(i).sin != static_cast<float>(std::sin(i * kRadPerStep));
        if (i == MAX_AZI_LEN / 4)
            EXPECT_LT(std::abs(t.at(i).cos), 1e-15f);
        else
            cosines += t.at(i).cos != static_cast<float>(std::cos(i * kRadPerStep));
    }
    EXPECT_EQ(sines, 0);
    EXPECT_EQ(cosines, 0);
}
