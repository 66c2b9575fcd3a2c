// LirvanDask datagrams of every generation built byte by byte from the
// layouts, checked, timed and decoded; expected points computed here from
// the geometry with the library's trigonometry, not through the decoders'
// tables or helpers.
#include "dask_packets.h"

#include "common/shared_captures.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/lirvan_dask.h>
#include <zelto/pcap_loader.h>
#include <zelto/recognisers.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

using namespace zelto;
using namespace zelto::test::dask;
namespace capture = nimbulo::capture;

namespace {

constexpr double kRad = M_PI / 180.0;
constexpr std::int64_t kT0s = 1614834367; // 2021-03-04 05:06:07 UTC

// The two vectors grow together, one entry per call of the sink, so slotNumbers[i] belongs to
// points[i]. Tests compare slotNumbers with the index to see that slots arrive in order.
struct Decoded {
    std::vector<int> slotNumbers;
    std::vector<LirvanDaskPointInfo> points;
};

// Decodes one datagram twice, through the sink and in place, and compares the two before returning
// the sink's points, so the tests that call this helper cover both forms. Status is passed to both
// runs: what a test reads from it afterwards is the state after the second one. The default row 7
// is arbitrary; tests that look at fault rows pass their own.
Decoded decode(const std::vector<std::uint8_t>& p, LirvanDaskCalibration& c, LirvanDaskStatus& status,
               std::uint32_t row = 7)
{
    // The sink run comes first and sets the reference: its points are what the in-place records
    // are compared with below.
    Decoded d;
    LirvanDaskModel::decode(c, status, p.data(), std::uint32_t(p.size()), row,
                            [&](int r, int slot, const LirvanDaskPointInfo& q) {
                                EXPECT_EQ(r, int(row));
                                d.slotNumbers.push_back(slot);
                                d.points.push_back(q);
                            });
    // The in-place form over records full of garbage writes every field of
    // every slot, each block once and in order, as the sink saw them.
    std::vector<LirvanDaskPointInfo> records(LirvanDask::kMaxPointsPerPacket + 1);
    // A field the in-place decoder forgets to write keeps the 0xA5 bytes and fails the comparison
    // below; over zeroed memory a forgotten zero would go unnoticed. The vector has one record
    // more than a packet may hold, as a guard behind the last slot.
    std::memset(static_cast<void*>(records.data()), 0xA5, records.size() * sizeof(LirvanDaskPointInfo));
    unsigned next = 0;
    const unsigned n = LirvanDaskModel::decodeInPlace(c, status, p.data(), std::uint32_t(p.size()), row,
                                                         records.data(), [&](unsigned first, unsigned count) {
                                                             // Each reported block must start where the previous
                                                             // one ended, so a gap, a repeat or a swapped order
                                                             // fails here. For two blocks of 8 the calls are (0,
                                                             // 8) and (8, 8), and next ends at 16, the returned
                                                             // count.
                                                             EXPECT_EQ(first, next);
                                                             next = first + count;
                                                         });
    EXPECT_EQ(next, n);
    EXPECT_EQ(n, d.points.size());
    // pointsIn() is the figure a caller can size a buffer by before decoding, so the decoder may
    // write fewer records than that but not more.
    EXPECT_LE(n, LirvanDaskModel::pointsIn(p.data(), std::uint32_t(p.size())));
    // The comparison stops after the first byte of selected, because bytes behind it can be
    // padding that neither decoder has to write. Comparing bytes rather than values also tells
    // -0.0 from 0.0.
    constexpr std::size_t kFieldBytes = offsetof(LirvanDaskPointInfo, selected) + 1;
    for (unsigned s = 0; s < n && s < d.points.size(); ++s)
        EXPECT_EQ(std::memcmp(&records[s], &d.points[s], kFieldBytes), 0) << "slot " << s;
    // The record right behind the last slot must still hold the fill pattern, which reads as
    // 0xA5A5 in the 16-bit channel. A write one slot too far changes it.
    EXPECT_EQ(records[n].channel, 0xA5A5) << "past the packet's slots";
    return d;
}

// The optical centre of a channel at (cx, cy, cz) in the frame along its
// azimuth offset: the return re-expressed from the rotation axis.
struct Corrected {
    // Distance is in metres and the angles are in degrees. azimuthChange is relative to the
    // channel's own offset, so callers add it to an azimuth that already includes that offset.
    double distance, elevation, azimuthChange;
};
// Turns the return into Cartesian coordinates with x along the block's azimuth, adds the optical
// centre and converts back to range and angles. With d = 6, offset = -2, el = -12 and the centre
// (-0.0072, 0.0298, 0) the result is a distance of about 5.992, an elevation of about -12.016 and
// an azimuth change of about +0.289. The range is a divisor, so callers leave out returns with
// distance 0.
Corrected fromCentre(double d, double offset, double el, const std::array<double, 3>& centre)
{
    const double a = offset * kRad, e = el * kRad;
    const double px = centre[0] + d * std::cos(e) * std::cos(a);
    const double py = centre[1] + d * std::cos(e) * std::sin(a);
    const double pz = centre[2] + d * std::sin(e);
    const double range = std::sqrt(px * px + py * py + pz * pz);
    return {range, std::asin(pz / range) / kRad, std::atan2(py, px) / kRad - offset};
}

double wrap360(double a)
{
    // fmod keeps the sign of its first argument, so -0.2 stays -0.2 and needs the extra turn to
    // become 359.8, while 360.15 becomes 0.15 directly.
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// Checks the polar fields and the Cartesian ones against the same expected angles, so a point
// whose x, y, z disagree with its own azimuth and elevation fails. Azimuth 0 points along +y and
// grows towards +x, hence sine for x and cosine for y.
void expectAt(const LirvanDaskPointInfo& p, double distance, double elevation, double azimuth, double tolerance)
{
    EXPECT_NEAR(p.distance, distance, 1e-4);
    EXPECT_NEAR(p.elevation, elevation, 1e-3);
    // remainder() gives the shortest signed difference, so 359.99995 and 0.00005 count as 0.0001
    // apart and not as almost a full turn. It would also accept 360 for 0, so tests that care
    // about the range check it separately.
    EXPECT_NEAR(std::remainder(p.azimuthCalib - azimuth, 360.0), 0.0, tolerance);
    const double r = distance * std::cos(elevation * kRad);
    EXPECT_NEAR(p.x, r * std::sin(azimuth * kRad), 1e-3);
    EXPECT_NEAR(p.y, r * std::cos(azimuth * kRad), 1e-3);
    EXPECT_NEAR(p.z, distance * std::sin(elevation * kRad), 1e-3);
}

// Steps of the angle tables in an azimuth; a float tells them apart only for
// small angles.
double tableSteps(float azimuthCalib)
{
    // A table step is 1/25600 of a degree. Near 0.014 degrees neighbouring floats lie far closer
    // than that, but between 256 and 360 degrees they are 2^-15 apart, about 0.78 steps, and
    // nearly any value would look like a whole step.
    return double(azimuthCalib) * 25600.0;
}

} // namespace

// ---------------------------------------------------------------------------
// Check

TEST(LirvanDaskCheck, EveryMinorAndFlagCombinationHasItsLength)
{
    // The laser counts are the largest that 3.49 and 3.50 accept, 48 and 64, and the 128 of the
    // other two, so the whole flag range runs at full block width.
    for (const std::uint8_t minor : {1, 2, 49, 50}) {
        const std::uint8_t lasers = minor == 49 ? 48 : minor == 50 ? 64 : 128;
        for (int flags = 0; flags < 256; ++flags) {
            SCOPED_TRACE(testing::Message() << "minor " << int(minor) << " flags " << flags);
            const auto p = layout(minor, lasers, 2, std::uint8_t(flags)).bytes();
            const auto n = std::uint32_t(p.size());
            EXPECT_EQ(LirvanDask::check(p.data(), n), 0);
            EXPECT_TRUE(LirvanDaskPacketUnion::fits(n));
            // The length has to match the header exactly: one byte less and one byte more both
            // give 2, the same result as an unknown version.
            EXPECT_EQ(LirvanDask::check(p.data(), n - 1), 2);
            auto longer = p;
            longer.push_back(0);
            EXPECT_EQ(LirvanDask::check(longer.data(), n + 1), 2);
            // The same bytes under another version.
            for (const std::uint8_t other : {0, 3, 48, 51, 255}) {
                auto q = p;
                // Byte 3 is the minor version and byte 2 the major. The values tried sit next to
                // the accepted ones, such as 48 and 51 around 49 and 50, so a range test in place
                // of exact matches would fail.
                q[3] = other;
                EXPECT_EQ(LirvanDask::check(q.data(), n), 2) << int(other);
            }
            auto major = p;
            major[2] = 6;
            EXPECT_EQ(LirvanDask::check(major.data(), n), 2);
        }
    }
}

// Result 0 accepts, 1 means the two delimiter bytes are missing or wrong, and 2 covers everything
// after that: version, counts and length. The delimiter is judged first, which is why an empty or
// one-byte buffer gives 1 while EE FF alone gives 2.
TEST(LirvanDaskCheck, NamedSizesAndRejections)
{
    // The lengths can be worked out by hand. The 3.2 rows are 46 bytes plus, per block, 2 for the
    // azimuth and 3 per laser: 46 + 2 * (2 + 128 * 3) = 818. Confidence and weight factor add one
    // byte per laser each, the sequence number 4 and function safety 17, so 0x15 gives 1074 + 21 =
    // 1095. 3.1 has 4-byte units and 36 fixed bytes: 36 + 2 * (2 + 128 * 4) = 1064.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::size_t length;
    };
    auto badDelimiter = layout(2, 128, 2, 0).bytes();
    badDelimiter[0] = 0xEF;
    const auto withLength = [](DaskPacket d, std::uint8_t lasers) {
        // The header's counts changed after the layout was made.
        auto p = d.bytes();
        // Byte 6 is the laser count. Lowering it to 127 leaves an 818-byte datagram whose header
        // asks for 812, so the check must compute the length from the header and not just compare
        // known sizes.
        p[6] = lasers;
        return p;
    };
    // The limits are probed from both sides: 128 lasers pass and 129 do not, and 57 * 9 = 513
    // points are refused while 2 * 255 = 510 pass. Zero lasers is a valid layout that decodes to
    // no points.
    const std::vector<Case> cases = {
        {"3.2 bare", layout(2, 128, 2, 0x00).bytes(), 0, 818},
        {"3.2 confidence", layout(2, 128, 2, 0x10).bytes(), 0, 1074},
        {"3.2 confidence and weight factor", layout(2, 128, 2, 0x30).bytes(), 0, 1330},
        {"3.2 confidence, function safety, sequence", layout(2, 128, 2, 0x15).bytes(), 0, 1095},
        {"3.2 sequence only", layout(2, 128, 2, 0x01).bytes(), 0, 822},
        {"3.2 bit 7 is laid out as clear", layout(2, 128, 2, 0x80).bytes(), 0, 818},
        {"3.49 like 3.2", layout(49, 48, 2, 0x15).bytes(), 0, 455},
        {"3.1 sequence", layout(1, 128, 2, 0x01).bytes(), 0, 1068},
        {"3.1 without", layout(1, 128, 2, 0x00).bytes(), 0, 1064},
        {"3.1 reads only bit 0", layout(1, 128, 2, 0xFE).bytes(), 0, 1064},
        {"3.1 32 x 8", layout(1, 32, 8, 0x01).bytes(), 0, 1080},
        {"largest accepted", layout(2, 2, 255, 0x3F).bytes(), 0, 3181},
        {"no lasers", layout(2, 0, 2, 0).bytes(), 0, 50},
        {"129 lasers", layout(2, 129, 1, 0).bytes(), 2, 435},
        {"513 points", layout(2, 57, 9, 0).bytes(), 2, 1603},
        {"3.49 with 49 lasers", layout(49, 49, 2, 0).bytes(), 2, 344},
        {"3.50 with 65 lasers", layout(50, 65, 2, 0).bytes(), 2, 440},
        {"3.50 with 64 lasers", layout(50, 64, 2, 0).bytes(), 0, 434},
        {"header says more lasers", withLength(layout(2, 128, 2, 0), 127), 2, 818},
        {"bad delimiter", badDelimiter, 1, 818},
        {"one byte", {0xEE}, 1, 1},
        {"delimiter alone", {0xEE, 0xFF}, 2, 2},
        {"no header", {0xEE, 0xFF, 3, 2, 0, 0, 128, 2, 1, 4, 1}, 2, 11},
        {"empty", {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = std::uint32_t(c.bytes.size());
        // This checks the packet builder before the library: a wrong length here means the table
        // or the builder is off, not the check.
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(LirvanDask::check(c.bytes.data(), n), c.result);
        // The recogniser takes exactly what the check accepts.
        LirvanModel model{};
        const bool recognised = recognisePacket(c.bytes.data(), n, 2368, model);
        // Both conditions are needed. A rejected datagram may still be claimed for another model
        // without failing, and the value that model starts with does not count as a recognition.
        EXPECT_EQ(recognised && model == LirvanModel::LirvanDask, c.result == 0);
        if (c.result == 0) {
            EXPECT_TRUE(LirvanDaskPacketUnion::fits(n));
        }
    }
    // Equality, not a lower bound: a capacity that falls short would cut off the 2 by 255 datagram
    // with all parts, and a larger one would enlarge the record for nothing the check accepts.
    EXPECT_EQ(LirvanDaskPacketUnion::kCapacity, 3181u) << "the record holds the largest accepted datagram";
}

// ---------------------------------------------------------------------------
// Time

TEST(LirvanDaskTime, GenerationsFollowTheirYearRules)
{
    // The calendar bytes are the year since 1900, the month from 1, the day, hour, minute and
    // second, so {121, 3, 4, 5, 6, 7} is 2021-03-04 05:06:07. The 250000 microseconds in the
    // expected values come from the builder, as no row sets them.
    struct Case {
        const char* name;
        std::uint8_t minor, flags;
        std::uint8_t calendar[6];
        Time expected;
    };
    std::tm y69{};
    // std::tm counts months from 0, so 11 here is the 12 in the datagram's calendar. Minutes and
    // seconds stay zero from the initialisation.
    y69.tm_year = 69, y69.tm_mon = 11, y69.tm_mday = 31, y69.tm_hour = 23;
    const Case cases[] = {
        {"3.1", 1, 1, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"3.2", 2, 0, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"3.2 function safety moves the tail", 2, 0x04, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"3.49", 49, 0x1F, {121, 3, 4, 5, 6, 7}, toTime(kT0s, 250000)},
        {"3.2 before 1970", 2, 0, {69, 12, 31, 23, 0, 0}, Time{} - std::chrono::milliseconds(1)},
        {"3.1 before 1970 has no rule", 1, 0, {69, 12, 31, 23, 0, 0}, toTime(y69, 250000)},
        {"3.2 1970-01-01", 2, 0, {70, 1, 1, 0, 0, 3}, toTime(3, 250000)},
        {"3.1 1970-01-01", 1, 0, {70, 1, 1, 0, 0, 3}, toTime(3, 250000)},
        // Day 0 of 1970: the day shift of 3.2 keeps the time before the epoch.
        {"3.2 1970-01-00", 2, 0, {70, 1, 0, 0, 0, 3}, toTime(3, 250000) - std::chrono::hours(24)},
        {"3.1 1970-01-00", 1, 0, {70, 1, 0, 0, 0, 3}, Time{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3.49 gets 48 lasers and the others 16; the count changes where the time lies behind the
        // units, so the reader has to work out the position from the header.
        DaskPacket d = layout(c.minor, c.minor == 49 ? 48 : 16, 2, c.flags);
        std::copy(c.calendar, c.calendar + 6, d.calendar);
        for (auto& b : d.safety)
            b = 0x50; // a time read from here would be another
        const auto p = d.bytes();
        EXPECT_EQ(LirvanDask::packetTime(p.data()), c.expected);
        Time t{};
        // checkedTime() joins the length check and packetTime(): it returns the code of the check
        // and hands the time out through its last argument.
        EXPECT_EQ(LirvanDaskModel::checkedTime(p.data(), std::uint32_t(p.size()), t), 0);
        EXPECT_EQ(t, c.expected);
    }
    // Makes sure the two rows before 1970 can be told apart. Were both values equal, the 3.1 row
    // would also pass with the rule of 3.2.
    EXPECT_NE(toTime(y69, 250000), Time{} - std::chrono::milliseconds(1));
}

TEST(LirvanDaskDetector, StreamSkipsUntimed31DatagramsAndFramesGrow)
{
    DaskPacket untimed = layout(1, 8, 2, 0);
    // Year 60 with month, day and microseconds all zero makes packetTime() give Time{} for 3.1,
    // the value that stands for no time in the stream.
    std::fill(untimed.calendar, untimed.calendar + 6, 0);
    untimed.calendar[0] = 60;
    untimed.micros = 0;
    const auto p31 = untimed.bytes();
    const Time t31 = LirvanDask::packetTime(p31.data());
    EXPECT_EQ(t31, Time{});
    // A 3.1 datagram without a time is kept from the detector, while a 3.2 datagram from before
    // 1970 is still fed to it. The minor version therefore matters and not only the year.
    EXPECT_FALSE(LirvanDask::streamFeedsDetector(p31.data(), t31));
    DaskPacket early = layout(2, 8, 2, 0);
    early.calendar[0] = 60;
    const auto p32 = early.bytes();
    EXPECT_TRUE(LirvanDask::streamFeedsDetector(p32.data(), LirvanDask::packetTime(p32.data())));

    // Three turns of 90 datagrams, 4 degrees apart, go from 356 back to 0 degrees twice, so the
    // frame number must end at 2. The first turn counts as frame 0, and the number must not fall
    // between two feeds.
    LirvanDask::Detector detector;
    std::uint64_t frames = 0;
    for (int turn = 0; turn < 3; ++turn)
        for (int a = 0; a < 36000; a += 400) {
            DaskPacket d = layout(2, 8, 2, 0);
            d.azimuths = {std::uint16_t(a), std::uint16_t(a + 20)};
            // The temporary vector from bytes() lives until the end of this full expression, so
            // the pointer stays valid for the whole feed() call.
            detector.feed(LirvanDask::detectorAzimuth(d.bytes().data()));
            EXPECT_GE(detector.frame, frames);
            frames = detector.frame;
        }
    EXPECT_EQ(frames, 2u);
}

// ---------------------------------------------------------------------------
// Decoders

TEST(LirvanDaskDecoder, Generation31GoldenPoints)
{
    // The same packet is decoded with the firing time and optical centre corrections both off and
    // both on. With them off only the angle tables act, so a failure in the first pass points to
    // those or to the unit layout.
    for (const bool calibrated : {false, true}) {
        SCOPED_TRACE(calibrated ? "calibration on" : "calibration off");
        LirvanDaskCalibration c;
        LirvanDaskStatus status;
        for (int k = 0; k < 8; ++k) {
            // Each channel has its own elevation, offset and firing time, so a point decoded with
            // a neighbour's entry misses its expected position.
            c.corrections.elevation[std::size_t(k)] = -12.0f + 3.5f * float(k);
            c.corrections.azimuth[std::size_t(k)] = 0.75f * float(k) - 2.0f;
            c.firetimes.firetime[0][std::size_t(k)] = 2.0f * float(k);
            c.firetimes.firetime[1][std::size_t(k)] = 100.0f; // loop 1 is not used by 3.1
        }
        // Index 6 is channel 7. Its slots must still be delivered, as zeroed records, so that the
        // slot numbers of the following channels do not move.
        c.corrections.enabled[6] = false;
        c.firetimes.enabled = calibrated;
        c.firetimes.direction = false; // 3.1 shifts the same either way
        c.distanceCorrection.enabled = calibrated;
        DaskPacket d = layout(1, 8, 2, 1);
        d.returnCount = 2;
        d.rpm = 1200;
        // The first block stands at 359.90 degrees. Channel 4 has the offset +0.25, which gives
        // 360.15 and must come out as 0.15.
        d.azimuths = {35990, 100};
        d.monitorId = 77, d.monitorValue = 0x4321;
        // Distance, intensity and confidence differ from slot to slot, so reading the wrong unit
        // shows up. Slot 3 has distance 0 to cover the case without a return.
        for (int k = 0; k < 16; ++k)
            d.units.push_back({std::uint16_t(k == 3 ? 0 : 1500 + 97 * k), std::uint8_t(20 + k), std::uint8_t(k)});
        const Decoded out = decode(d.bytes(), c, status);
        ASSERT_EQ(out.points.size(), 16u);
        // The monitor value is stored under the id sent in the same datagram, here entry 77.
        EXPECT_EQ(status.monitor[77].value, 0x4321);
        for (int k = 0; k < 16; ++k) {
            SCOPED_TRACE(k);
            const int b = k / 8, ch = k % 8;
            const LirvanDaskPointInfo& p = out.points[std::size_t(k)];
            EXPECT_EQ(out.slotNumbers[std::size_t(k)], k);
            if (ch == 6) {
                EXPECT_EQ(p.channel, 0) << "a hidden channel gives a zeroed record";
                continue;
            }
            EXPECT_EQ(p.channel, ch + 1);
            EXPECT_EQ(p.intensity, 20 + k);
            EXPECT_EQ(p.confidence, k);
            EXPECT_EQ(p.timestamp, 250000u);
            EXPECT_FLOAT_EQ(p.azimuth, d.azimuths[std::size_t(b)] / 100.0f);
            // Without a return 3.1 zeroes the corrected azimuth and the elevation but keeps
            // channel, intensity, confidence and raw azimuth. 3.2 treats this case differently, as
            // the next test shows.
            if (k == 3) {
                EXPECT_EQ(p.distance, 0.0f);
                EXPECT_EQ(p.azimuthCalib, 0.0f);
                EXPECT_EQ(p.elevation, 0.0f);
                continue;
            }
            // Raw distances count 4 mm, so slot 0 with 1500 is 6 m.
            double dist = 4.0 * (1500 + 97 * k) / 1000.0, el = -12.0 + 3.5 * ch;
            const double offset = 0.75 * ch - 2.0;
            double az = d.azimuths[std::size_t(b)] / 100.0 + offset;
            if (calibrated) {
                // One revolution per minute is 6 degrees per second, or 6e-6 degrees per
                // microsecond. At 1200 rpm that is 0.0072 degrees per microsecond, and channel 8
                // with its firing time of 14 is shifted by 0.1008 degrees.
                az += 6e-6 * 1200 * 2.0 * ch;
                // The centre correction takes the table offset and elevation, without the firing
                // shift. The shift turns the whole sensor and is simply added to the azimuth along
                // with the change found here.
                const Corrected o = fromCentre(dist, offset, el, {-0.0072, 0.0298, 0.0});
                dist = o.distance, el = o.elevation, az += o.azimuthChange;
            }
            expectAt(p, dist, el, wrap360(az), 1e-4);
            // expectAt() compares modulo a full turn, so the half-open range from 0 up to 360
            // needs its own check.
            EXPECT_GE(p.azimuthCalib, 0.0f);
            EXPECT_LT(p.azimuthCalib, 360.0f);
        }
    }
}

TEST(LirvanDaskDecoder, Generation32GoldenPointsForEveryUnitLayout)
{
    // The flags change the size of a unit and what follows the units: bit 0x10 adds confidence,
    // 0x20 the weight factor, 0x04 function safety and 0x01 the sequence number. The expected
    // points stay the same for all of them except for the confidence.
    for (const std::uint8_t flags : {0x00, 0x10, 0x30, 0x15, 0x01, 0x7F}) {
        for (const bool calibrated : {false, true}) {
            SCOPED_TRACE(testing::Message() << "flags " << int(flags) << (calibrated ? " calibrated" : ""));
            LirvanDaskCalibration c;
            LirvanDaskStatus status;
            for (int k = 0; k < 8; ++k) {
                c.corrections.elevation[std::size_t(k)] = 10.0f - 4.0f * float(k);
                c.corrections.azimuth[std::size_t(k)] = 1.25f - 0.5f * float(k);
                // The firing time is the channel index plus ten times the loop, so the azimuth
                // shift tells both which channel and which loop was used.
                for (int l = 0; l < 4; ++l)
                    c.firetimes.firetime[std::size_t(l)][std::size_t(k)] = float(k) + 10.0f * float(l);
            }
            c.firetimes.enabled = calibrated;
            c.firetimes.direction = false;
            c.distanceCorrection.enabled = calibrated;
            DaskPacket d = layout(2, 8, 2, flags);
            d.loop = 2;
            d.rpm = 900;
            d.azimuths = {35950, 35970};
            // The second byte packs several fields, among them the lidar state 0b101 and the fault
            // code type 0b10. Of 0xA7 only the low nibble, 7, is reported.
            d.safety[0] = 2, d.safety[1] = 0b10110101, d.safety[2] = 0xA7, d.safety[3] = 0x12, d.safety[4] = 0;
            for (int k = 0; k < 16; ++k)
                d.units.push_back({std::uint16_t(k == 5 ? 0 : 2000 + 55 * k), std::uint8_t(k), std::uint8_t(100 + k)});
            // Row 9 picks the entry of the fault arrays that the checks below read. Without the
            // function safety bit that entry must stay at -1, meaning that no fault was recorded.
            const Decoded out = decode(d.bytes(), c, status, 9);
            ASSERT_EQ(out.points.size(), 16u);
            if (flags & 0x04) {
                EXPECT_EQ(status.faults[LirvanDaskStatus::kFaultMessageVersion][9], 2);
                EXPECT_EQ(status.faults[LirvanDaskStatus::kLidarState][9], 0b101);
                EXPECT_EQ(status.faults[LirvanDaskStatus::kFaultCodeType][9], 0b10);
                EXPECT_EQ(status.faults[LirvanDaskStatus::kSafetyLowNibble][9], 7);
                EXPECT_EQ(status.faults[LirvanDaskStatus::kFaultCode][9], 0x12);
            } else {
                EXPECT_EQ(status.faults[LirvanDaskStatus::kFaultCode][9], -1);
            }
            for (int k = 0; k < 16; ++k) {
                SCOPED_TRACE(k);
                const int b = k / 8, ch = k % 8;
                const LirvanDaskPointInfo& p = out.points[std::size_t(k)];
                EXPECT_EQ(p.channel, ch + 1);
                EXPECT_EQ(p.intensity, k);
                // Without bit 0x10 the units carry no confidence byte, and the field must read 0
                // and not keep an old value.
                EXPECT_EQ(p.confidence, (flags & 0x10) ? 100 + k : 0);
                // With loop byte 2 the first block gives (2 + 0 + 1) mod 2 = 1 and the second
                // gives 0. As direction is false the shift is negative: channel 4 in the first
                // block moves by -0.0054 * (3 + 10) = -0.0702 degrees.
                const int loop = (2 + b + 1) % 2; // single return
                double az = d.azimuths[std::size_t(b)] / 100.0 + 1.25 - 0.5 * ch;
                if (calibrated)
                    az += 6e-6 * 900 * -(ch + 10.0 * loop);
                // Unlike 3.1, a 3.2 slot without a return keeps its table elevation and its
                // corrected azimuth. Only the distance and the position are zero, and the centre
                // correction has nothing to act on.
                if (k == 5) {
                    EXPECT_EQ(p.distance, 0.0f);
                    EXPECT_EQ(p.x, 0.0f);
                    EXPECT_FLOAT_EQ(p.elevation, 10.0f - 4.0f * ch) << "the table elevation";
                    EXPECT_NEAR(p.azimuthCalib, wrap360(az), 1e-4) << "wrapped, not quantised";
                    continue;
                }
                double dist = 4.0 * (2000 + 55 * k) / 1000.0, el = 10.0 - 4.0 * ch;
                if (calibrated) {
                    const Corrected o = fromCentre(dist, 1.25 - 0.5 * ch, el, {-0.0072, 0.0298, 0.0});
                    dist = o.distance, el = o.elevation, az += o.azimuthChange;
                }
                expectAt(p, dist, el, wrap360(az), 2e-4);
                EXPECT_FLOAT_EQ(p.elevationCalib, p.elevation);
            }
        }
    }
}

TEST(LirvanDaskDecoder, TableDecodersQuantiseTheAzimuth)
{
    // 0.01 + 0.004 degrees is 358.4 table steps.
    for (const std::uint8_t minor : {1, 2, 49}) {
        // The raw azimuth 1 is 0.01 degrees. The exact sum 0.014 lies 0.4 of a step away from the
        // nearest table entry, far enough to tell a rounded angle from an exact one.
        LirvanDaskCalibration c;
        c.corrections.azimuth.fill(0.004f);
        LirvanDaskStatus status;
        DaskPacket d = layout(minor, 1, 1, 0);
        d.azimuths = {1};
        d.units = {Unit{1000, 1, 0}};
        const float a = decode(d.bytes(), c, status).points[0].azimuthCalib;
        if (minor == 1)
            EXPECT_NEAR(tableSteps(a), 358.4, 1e-3) << "3.1 keeps the exact angle";
        else
            EXPECT_NEAR(tableSteps(a), std::round(tableSteps(a)), 1e-3) << int(minor);
        // Rounding to a step moves the angle by less than 0.00002 degrees, so both kinds of
        // decoder stay well inside this tolerance.
        EXPECT_NEAR(a, 0.014f, 1e-4);
    }
}

TEST(LirvanDaskDecoder, CustomerGenerationsTakeTheirLasersByParity)
{
    // The parity is the loop byte plus the block index, or plus half of it when the datagram
    // carries echo numbers; odd takes the first table, even the second. From loop 0 with echo
    // numbers blocks 0 and 1 are even and blocks 2 and 3 odd, which gives {1, 1, 0, 0}. The second
    // row pairs its blocks in mode 0x37 too, so pairing follows the return count and not the mode.
    struct Case {
        const char* name;
        std::uint8_t minor, lasers, returnCount, loop, returnMode;
        std::vector<int> tableOfBlock; // 0 the first table, 1 the second
    };
    // Echo numbers above 0 pair the blocks; without them each block flips.
    const Case cases[] = {
        {"49 paired", 49, 48, 2, 0, 0x39, {1, 1, 0, 0}},
        {"49 paired from loop 1", 49, 48, 1, 1, 0x37, {0, 0, 1, 1}},
        {"49 no echo numbers", 49, 48, 0, 0, 0x37, {1, 0, 1, 0}},
        {"50 paired", 50, 64, 2, 0, 0x39, {1, 1, 0, 0}},
        {"50 no echo numbers from loop 3", 50, 64, 0, 3, 0x37, {0, 1, 0, 1}},
    };
    for (const Case& k : cases) {
        for (const bool calibrated : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.name << (calibrated ? " calibrated" : ""));
            LirvanDaskCalibration c;
            LirvanDaskStatus status;
            for (int l = 0; l < 128; ++l) {
                c.corrections.elevation[std::size_t(l)] = -20.0f + 0.3f * float(l);
                c.corrections.azimuth[std::size_t(l)] = 0.01f * float(l);
                // Even parity uses firing loop 0 and odd parity loop 1. The two constants differ,
                // so the azimuth shows whether the firing loop was chosen along with the laser
                // table.
                c.firetimes.firetime[0][std::size_t(l)] = 3.0f;
                c.firetimes.firetime[1][std::size_t(l)] = 7.0f;
            }
            c.corrections.onLoadCorrections();
            // The first table runs backwards and the second forwards with an offset, so a block
            // read through the wrong table yields the wrong channels, elevations and azimuths.
            for (unsigned i = 0; i < 48; ++i)
                c.corrections.laserIndex49[0][i] = std::uint8_t(127 - i), c.corrections.laserIndex49[1][i] = std::uint8_t(i + 10);
            for (unsigned i = 0; i < 64; ++i)
                c.corrections.laserIndex50[0][i] = std::uint8_t(127 - i), c.corrections.laserIndex50[1][i] = std::uint8_t(i + 3);
            c.firetimes.enabled = calibrated;
            c.firetimes.direction = true;
            c.distanceCorrection.enabled = true; // never applied to these
            DaskPacket d = layout(k.minor, k.lasers, 4, 0x10);
            d.returnCount = k.returnCount, d.loop = k.loop, d.returnMode = k.returnMode, d.rpm = 600;
            d.azimuths = {18000, 18000, 18020, 18020};
            for (int i = 0; i < 4 * k.lasers; ++i)
                d.units.push_back({std::uint16_t(i % 7 == 3 ? 0 : 1000 + i), 50, 9});
            const Decoded out = decode(d.bytes(), c, status);
            ASSERT_EQ(out.points.size(), 4u * k.lasers);
            // The same bits with the correction off.
            c.distanceCorrection.enabled = false;
            const Decoded plain = decode(d.bytes(), c, status);
            c.distanceCorrection.enabled = true;
            ASSERT_EQ(plain.points.size(), out.points.size());
            for (std::size_t i = 0; i < out.points.size(); ++i) {
                const LirvanDaskPointInfo &p = out.points[i], &q = plain.points[i];
                // The coordinates are compared as bytes, so even a change of sign on a zero would
                // show up.
                ASSERT_TRUE(std::memcmp(&p.x, &q.x, sizeof p.x) == 0 && std::memcmp(&p.y, &q.y, sizeof p.y) == 0 &&
                            std::memcmp(&p.z, &q.z, sizeof p.z) == 0 && p.distance == q.distance &&
                            p.azimuthCalib == q.azimuthCalib && p.elevationCalib == q.elevationCalib)
                    << "slot " << i;
            }
            for (int i = 0; i < 4 * k.lasers; ++i) {
                const int b = i / k.lasers, ch = i % k.lasers;
                const int table = k.tableOfBlock[std::size_t(b)];
                // Slot ch of a block is laser 127 - ch in the first table and ch + 10 or ch + 3 in
                // the second. The channel number is that index plus one.
                const int li = table == 0 ? 127 - ch : ch + (k.minor == 49 ? 10 : 3);
                const LirvanDaskPointInfo& p = out.points[std::size_t(i)];
                ASSERT_EQ(p.channel, li + 1) << "block " << b << " slot " << ch;
                EXPECT_EQ(p.confidence, 9);
                // The blocks lie near 180 degrees and the offsets stay below 1.3, so no sum
                // crosses a full turn and wrap360() is not needed.
                double az = d.azimuths[std::size_t(b)] / 100.0 + 0.01 * li;
                if (calibrated)
                    az += 6e-6 * 600 * (table == 0 ? 7.0 : 3.0); // odd parity, the first table, loop 1
                if (i % 7 == 3) {
                    EXPECT_EQ(p.distance, 0.0f);
                    EXPECT_NEAR(p.azimuthCalib, az, 1e-4);
                    continue;
                }
                expectAt(p, 4.0 * (1000 + i) / 1000.0, -20.0 + 0.3 * li, az, 2e-4);
            }
        }
    }
}

TEST(LirvanDaskDecoder, LoopsAndSelfDefinedChannels)
{
    // Each loop fires 10 microseconds after the one before, so at 600 rpm a step of one loop shows
    // as a shift of 0.036 degrees.
    LirvanDaskCalibration c;
    for (int l = 0; l < 128; ++l) {
        c.corrections.elevation[std::size_t(l)] = float(l) / 10.0f;
        for (int loop = 0; loop < 4; ++loop)
            c.firetimes.firetime[std::size_t(loop)][std::size_t(l)] = 10.0f * float(loop);
    }
    c.firetimes.enabled = true;
    c.firetimes.direction = true;
    LirvanDaskStatus status;
    // Measures the shift between the raw and the corrected azimuth of a point. It equals the
    // firing shift only while the table offsets of the lasers used are zero, which is why they are
    // cleared below.
    const auto shiftOf = [](const LirvanDaskPointInfo& p) {
        return std::remainder(double(p.azimuthCalib) - p.azimuth, 360.0);
    };
    // 2 blocks, loop byte 3: single return uses loops 0 and 1, dual return loop 0 twice.
    for (const auto& [mode, loops] : std::map<int, std::pair<int, int>>{{0x37, {0, 1}}, {0x39, {0, 0}}}) {
        // For single return the loops are (3 + 0 + 1) mod 2 = 0 and (3 + 1 + 1) mod 2 = 1. In dual
        // return the two blocks are echoes of one firing and share loop 0.
        DaskPacket d = layout(2, 4, 2, 0);
        d.loop = 3, d.returnMode = std::uint8_t(mode), d.rpm = 600, d.azimuths = {9000, 9000};
        d.units.assign(8, Unit{500, 1, 0});
        for (std::size_t k = 0; k < 4; ++k)
            c.corrections.azimuth[k] = 0;
        const Decoded out = decode(d.bytes(), c, status);
        // Points 0 and 4 are the first slots of the two blocks, as each block has 4 lasers.
        EXPECT_NEAR(shiftOf(out.points[0]), 0.036 * loops.first, 1e-4) << mode;
        EXPECT_NEAR(shiftOf(out.points[4]), 0.036 * loops.second, 1e-4) << mode;
    }

    // Self-defined: loop 0's row {5, 1, 2} names lasers 4, 0 and 1; a slot past
    // the row keeps its own. Without the header bit the row is not used.
    c.firetimes.enabled = false;
    c.corrections.channelConfigFlag = 1;
    c.corrections.channelConfig.loops = {{5, 1, 2}, {7, 8, 9}};
    // A channel's display index is its position in this map: channel 1 is at 0 and channel 5 at 2.
    // The enabled flags are looked up by that position, not by the laser number.
    c.corrections.channelMap = {1, 2, 5, 7, 8, 9};
    c.corrections.enabled.fill(false);
    c.corrections.enabled[2] = true; // display index of channel 5
    c.corrections.enabled[3] = true; // a slot past the row displays as itself
    for (const bool selfDefine : {true, false}) {
        DaskPacket d = layout(2, 4, 1, selfDefine ? 0x40 : 0);
        d.loop = 0; // (0 + 0 + 1) mod 2 rows: loop 1 when self-defined
        d.units.assign(4, Unit{500, 1, 0});
        // The rows are now in the other order, so {5, 1, 2} is row 1, the one that loop byte 0
        // selects. A decoder that ignored the loop would take {7, 8, 9} and fail.
        c.corrections.channelConfig.loops = {{7, 8, 9}, {5, 1, 2}};
        const Decoded out = decode(d.bytes(), c, status);
        if (selfDefine) {
            // Slot 0 names channel 5, which is laser index 4, so the elevation comes from that
            // entry: 4 / 10 = 0.4.
            EXPECT_EQ(out.points[0].channel, 5);
            EXPECT_FLOAT_EQ(out.points[0].elevation, 0.4f);
            EXPECT_EQ(out.points[1].channel, 0) << "channel 1 sits at display index 0, hidden";
            EXPECT_EQ(out.points[3].channel, 4);
        } else {
            // Without the header bit the slots are plain lasers 0 to 3, and the enabled flags
            // apply to those indices: 0 is hidden, while 2 and 3 appear as channels 3 and 4.
            EXPECT_EQ(out.points[0].channel, 0);
            EXPECT_EQ(out.points[2].channel, 3);
            EXPECT_EQ(out.points[3].channel, 4);
        }
    }
}

TEST(LirvanDaskDecoder, EchoFilterAndStatus)
{
    LirvanDaskCalibration c;
    LirvanDaskStatus status;
    // First return 1 of 2 over eight blocks: echoes 1, 2, 1, 2, ...
    for (const std::uint8_t minor : {1, 2, 50}) {
        DaskPacket d = layout(minor, 4, 8, 0);
        d.returnCount = 2, d.returnMode = 0x3B;
        d.units.assign(32, Unit{700, 1, 0});
        // With 4 lasers per block, slots 4 to 7, 12 to 15 and so on belong to the second echo and
        // must stay. The other slots are still delivered, but with channel 0.
        status.displayedEcho = 2;
        const Decoded kept = decode(d.bytes(), c, status);
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(kept.points[std::size_t(k)].channel != 0, (k / 4) % 2 == 1) << int(minor) << " " << k;
        d.returnCount = 0;
        status.displayedEcho = 1;
        for (const auto& p : decode(d.bytes(), c, status).points)
            EXPECT_EQ(p.channel, 0) << "no echo numbers: nothing is the first";
        status.displayedEcho = 0;
        d.rpm = 1234;
        const auto bytes = d.bytes();
        // readStatus() fills the status from the header without decoding points. The speed was
        // changed after the last decode, so 1234 can only come from this call.
        LirvanDaskModel::readStatus(status, bytes.data(), std::uint32_t(bytes.size()));
        EXPECT_EQ(status.motorSpeed, 1234);
        EXPECT_EQ(status.returnMode, 0x3B);
        EXPECT_EQ(status.returnsPerBlock, 0);
        EXPECT_EQ(LirvanDaskModel::pointsIn(bytes.data(), std::uint32_t(bytes.size())), 32u);
    }
    // The function safety block is not read by the customer generations.
    DaskPacket pirra = layout(49, 8, 2, 0x04);
    // The block is present in the datagram and holds the code 3, so the -1 below shows that it was
    // skipped and not that it was absent.
    pirra.safety[3] = 3;
    status.clearFaults();
    decode(pirra.bytes(), c, status, 1);
    EXPECT_EQ(status.faults[LirvanDaskStatus::kFaultCode][1], -1);
    // The record entry points decode from the packet's index.
    DaskPacket v4 = layout(2, 8, 2, 0x04);
    v4.safety[3] = 18;
    const auto bytes = v4.bytes();
    LirvanDaskPacketUnion record(toTime(kT0s, 1), bytes.data(), std::uint32_t(bytes.size()));
    // The record's index is passed on as the row of the points and also selects the fault entry,
    // so both have to show 42 below.
    record.index = 42;
    // The record keeps the time it was given, here one microsecond past the second, and does not
    // replace it by the time in the datagram.
    EXPECT_EQ(record.time, toTime(kT0s, 1));
    int calls = 0;
    parsePointsDaskV4(c.corrections, c.firetimes, c.distanceCorrection, status, record,
                      [&](int row, int, const LirvanDaskPointInfo&) { calls += row == 42; });
    EXPECT_EQ(calls, 16);
    EXPECT_EQ(status.faults[LirvanDaskStatus::kFaultCode][42], 18);
    const auto pirraBytes = pirra.bytes();
    LirvanDaskPacketUnion pirraRecord(Time{}, pirraBytes.data(), std::uint32_t(pirraBytes.size()));
    pirraRecord.index = 43;
    // This entry point takes no distance correction, in line with the customer generations not
    // applying one. The 16 further calls bring the total to 32.
    parsePointsDaskPirra(c.corrections, c.firetimes, status, pirraRecord,
                         [&](int row, int, const LirvanDaskPointInfo&) { calls += row == 43; });
    EXPECT_EQ(calls, 32);
}

// Values that reached past arrays or through an integer conversion of NaN:
// the decoders stay inside their tables and give finite points (the
// sanitizer build runs this too).
TEST(LirvanDaskDecoder, EveryIndexStaysInItsTableForAnyFiniteCalibration)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // The setters are plain function pointers, so their lambdas capture nothing; kNaN is usable
    // inside them because it is constexpr.
    struct Case {
        const char* name;
        void (*set)(LirvanDaskCalibration&);
    };
    const Case cases[] = {
        {"elevations beyond a turn",
         [](LirvanDaskCalibration& c) { c.corrections.elevation.fill(-1000.0f), c.corrections.onLoadCorrections(); }},
        {"azimuth offsets below -360", [](LirvanDaskCalibration& c) { c.corrections.azimuth.fill(-725.3f); }},
        {"huge finite angles",
         [](LirvanDaskCalibration& c) {
             c.corrections.azimuth.fill(3e38f), c.corrections.elevation.fill(-3e38f);
             c.corrections.onLoadCorrections();
         }},
        {"a shift that overflows",
         [](LirvanDaskCalibration& c) {
             for (auto& loop : c.firetimes.firetime)
                 loop.fill(1e38f);
         }},
        {"loop entries naming no laser",
         [](LirvanDaskCalibration& c) { c.corrections.channelConfig.loops = {{0, -3, 300, kNaN, 1e30f, 129, 128, 1}}; }},
        {"more loops than firing times",
         [](LirvanDaskCalibration& c) { c.corrections.channelConfig.loops.assign(7, std::vector<float>(128, 3)); }},
        {"a configuration without loops", [](LirvanDaskCalibration& c) { c.corrections.channelConfig.loops.clear(); }},
        {"a map past the displayed flags",
         [](LirvanDaskCalibration& c) {
             c.corrections.channelMap.clear();
             for (int k = -50; k < 200; ++k)
                 c.corrections.channelMap.push_back(k);
         }},
        {"an empty map", [](LirvanDaskCalibration& c) { c.corrections.channelMap.clear(); }},
        {"laser tables naming no laser",
         [](LirvanDaskCalibration& c) {
             for (auto& t : c.corrections.laserIndex49)
                 t.fill(200);
             for (auto& t : c.corrections.laserIndex50)
                 t.fill(255);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh calibration for each case keeps one case's damage out of the next. Valid loops
        // and a valid map are set first and k.set() runs last, so each case spoils only its own
        // part.
        LirvanDaskCalibration c;
        c.firetimes.enabled = true;
        c.distanceCorrection.enabled = true;
        c.corrections.channelConfigFlag = 1;
        c.corrections.channelConfig.loops = {{1, 2, 3}, {4, 5}};
        c.corrections.channelMap = {1, 2, 3, 4, 5};
        k.set(c);
        LirvanDaskStatus status;
        // The five datagrams reach the 3.1, 3.2, 3.49 and 3.50 decoders. Flags 0x7F and 0x44 both
        // turn on the self-defined channels, and 128 by 4 is 512 points, just below the 513 that
        // the check refuses.
        for (const DaskPacket& d : {layout(1, 16, 8, 0), layout(2, 16, 8, 0x7F), layout(2, 128, 4, 0x44),
                                    layout(49, 48, 4, 0x10), layout(50, 64, 8, 0x10)}) {
            DaskPacket p = d;
            // The largest loop byte, speed and azimuth go in together, so sums and remainders are
            // driven to their extremes along with the spoiled tables.
            p.loop = 255, p.rpm = 65535, p.azimuths.assign(p.blocks, 35999);
            p.units.assign(std::size_t(p.lasers) * p.blocks, Unit{3000, 9, 1});
            const auto bytes = p.bytes();
            ASSERT_EQ(LirvanDask::check(bytes.data(), std::uint32_t(bytes.size())), 0);
            // Rows past the fault arrays write no fault.
            const Decoded out = decode(bytes, c, status, 5000);
            ASSERT_EQ(out.points.size(), std::size_t(p.lasers) * p.blocks);
            for (const auto& q : out.points) {
                // Channel 0 is allowed, since it marks a hidden slot. What must not appear is a
                // number above the 128 lasers.
                ASSERT_LE(q.channel, 128);
                ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
                ASSERT_TRUE(q.azimuthCalib >= 0.0f && q.azimuthCalib < 360.0f) << q.azimuthCalib;
            }
        }
    }
    // Wrapped angles land where their equivalents within a turn do.
    LirvanDaskCalibration wrapped, plain;
    // -1000 + 3 * 360 = 80 and -725.3 + 2 * 360 = -5.3, so both calibrations describe the same
    // direction and must give the same point.
    wrapped.corrections.elevation[0] = -1000.0f, plain.corrections.elevation[0] = 80.0f;
    wrapped.corrections.azimuth[0] = -725.3f, plain.corrections.azimuth[0] = -5.3f;
    DaskPacket d = layout(2, 1, 1, 0);
    d.azimuths = {100};
    d.units = {Unit{4000, 1, 0}};
    LirvanDaskStatus status;
    const auto a = decode(d.bytes(), wrapped, status).points[0];
    const auto b = decode(d.bytes(), plain, status).points[0];
    EXPECT_NEAR(a.azimuthCalib, b.azimuthCalib, 1e-3);
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.z, b.z, 1e-3);
}

// ---------------------------------------------------------------------------
// Generated captures

TEST(LirvanDaskCapture, EverySampleDecodesOntoTheScene)
{
    const capture::CaptureModel* model = capture::findModel("LirvanDask");
    ASSERT_TRUE(model);
    std::map<std::pair<int, std::size_t>, long> layouts; // (minor, length) -> packets
    // Each sample is a set of capture options. The generated file is replayed through the loader
    // with a default calibration and compared with the scene it was made from.
    for (const capture::CaptureOptions& sample : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("LirvanDask", sample, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        LirvanDaskCalibration c;
        LirvanDaskStatus status;
        long points = 0, onScene = 0, floor = 0, faults = 0, records = 0, keptWhole = 0;
        Time previous{};
        // The callback is only registered here; the calls to next() further down run it, so the
        // counters fill during that loop.
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            Time t{};
            EXPECT_EQ(LirvanDaskModel::checkedTime(data, n, t), 0);
            // Time starts at Time{} and must not go backwards from packet to packet within a
            // capture.
            EXPECT_GE(t, previous);
            EXPECT_GT(t, toTime(kT0s, 0) - std::chrono::seconds(1));
            previous = t;
            // Counts packets by minor version, byte 3, and length across all samples. Looking up a
            // layout that did not occur gives 0, so the final loop fails for it.
            ++layouts[{data[3], n}];
            // Cleared per packet, because row 0 is used for all of them; otherwise one fault would
            // be counted again for each later packet.
            status.clearFaults();
            LirvanDaskModel::readStatus(status, data, n);
            LirvanDaskModel::decode(c, status, data, n, 0, [&](int, int, const LirvanDaskPointInfo& p) {
                // What the point rings keep of a record gives it back whole.
                const LirvanDaskPointInfo kept = LirvanDaskStoredPoint::of(p).point(p.x, p.y, p.z);
                ++records;
                keptWhole += std::memcmp(&kept, &p, offsetof(LirvanDaskPointInfo, selected) + 1) == 0;
                if (p.channel == 0 || p.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                // Dividing by the distance gives the viewing direction, and the ray cast from the
                // origin returns the surface distance to compare with. Points with distance 0 were
                // left out above, so the division is defined.
                const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
                const double hit = capture::scene::cast(p.x / d, p.y / d, p.z / d, reflectivity);
                // A point counts only if it lies within 1 cm of the surface and its intensity
                // equals the reflectivity found there, so a right position with another slot's
                // intensity is a miss.
                onScene += std::abs(hit - d) < 0.01 && reflectivity == p.intensity;
                // The scene's floor lies at z = -1.6. Counting its points separately shows that
                // the downward channels decode and not only those that meet walls.
                floor += std::abs(p.z + 1.6f) < 0.01f;
            });
            faults += status.faults[LirvanDaskStatus::kFaultCode][0] >= 0;
            return 0;
        });
        // The loop body is empty because the callback does the work; a negative result from next()
        // ends the replay.
        while (reader.next() >= 0) {
        }
        EXPECT_EQ(status.motorSpeed, 600);
        EXPECT_EQ(keptWhole, records);
        EXPECT_GT(points, 20000);
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
        EXPECT_GT(floor, points / 10);
        const auto flags = sample.find("flags");
        // Faults are expected exactly when the function safety bit, 4, is set. Base 0 lets strtol
        // read the option as hexadecimal with a 0x prefix. A sample without a flags option must
        // show faults only if it names no minor version either.
        EXPECT_EQ(faults > 0, flags != sample.end() ? (std::strtol(flags->second.c_str(), nullptr, 0) & 4) != 0
                                                     : sample.count("minor") == 0);
    }
    // Every layout: 3.1 with and without the sequence number, the five named
    // 3.2 sizes and all parts, both customer generations.
    for (const auto& [minor, length] : std::vector<std::pair<int, std::size_t>>{
             {1, 1068}, {1, 1064}, {2, 818}, {2, 1074}, {2, 1330}, {2, 1095}, {2, 822}, {2, 1405}, {49, 455},
             {50, 1099}})
        EXPECT_GT(layouts[std::make_pair(minor, length)], 0) << minor << " " << length;
}
