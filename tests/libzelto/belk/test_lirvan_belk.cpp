// LirvanBelk and LirvanArno datagrams built byte by byte from their layouts,
// checked, timed, framed and decoded; expected points computed here from the
// geometry with the library's trigonometry, not through the decoder's tables.
#include "common/scene_points.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/lirvan_belk.h>
#include <zelto/pcap_loader.h>
#include <zelto/recognisers.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace zelto;

namespace {

constexpr double kRad = M_PI / 180.0;
// The first four are 64-channel layouts, the rest 40-channel ones; 1256 is the only one without a
// date. No two lengths are closer than four bytes, so a datagram one byte longer or shorter never
// lands on another layout.
const std::uint32_t kLengths[] = {1194, 1198, 1388, 1392, 1262, 1266, 1256};

struct Channel {
    std::uint16_t distance = 0;
    std::uint8_t reflectivity = 0;
};

// Offsets as the sensors lay them out, independent of the decoder's views.
struct Shape {
    // The figures add up to the lengths: 8 + 6 * 194 = 1172 and 8 + 7 * 194 = 1366 for 64
    // channels, 10 * 124 = 1240 for 40. A dated tail uses 22 bytes, giving 1194, 1388 and 1262;
    // the undated one uses 16, giving 1256.
    bool belk;
    unsigned lasers, blocks;
    std::uint32_t firstBlock, blockSize, azimuthInBlock, tail;
    bool dated;
};

// The default case serves 1262 and 1266, and would also take an unknown length, so callers pass
// only lengths from kLengths.
Shape shapeOf(std::uint32_t length)
{
    switch (length) {
    case 1194:
    case 1198: return {true, 64, 6, 8, 194, 0, 1172, true};
    case 1388:
    case 1392: return {true, 64, 7, 8, 194, 0, 1366, true};
    case 1256: return {false, 40, 10, 0, 124, 2, 1240, false};
    default: return {false, 40, 10, 0, 124, 2, 1240, true};
    }
}

// A datagram described by its fields, which bytes() lays out for the chosen length. The laser,
// block, first return and unit bytes reach only 64-channel datagrams, and the date only dated
// ones; setting them for another layout changes nothing.
struct BelkPacket {
    std::uint32_t length = 1194;
    std::uint8_t laserByte = 64, blockByte = 6, firstReturn = 1, unitMm = 4;
    std::uint16_t rpm = 600;
    std::uint8_t returnMode = 0x37;
    std::uint32_t micros = 250;
    std::uint8_t date[6] = {120, 3, 4, 5, 6, 7}; // 2020-03-04 05:06:07
    std::vector<std::uint16_t> azimuths;         // per block, 0.01 deg
    std::vector<Channel> channels;               // per block-major slot

    // Starts from zeros, so whatever no field covers, such as the last four bytes of 1198, 1266
    // and 1392, stays zero.
    std::vector<std::uint8_t> bytes() const
    {
        const Shape s = shapeOf(length);
        std::vector<std::uint8_t> p(length, 0);
        if (s.belk) {
            p[0] = 0xEE, p[1] = 0xFF, p[2] = laserByte, p[3] = blockByte, p[4] = firstReturn, p[5] = unitMm;
        }
        for (unsigned b = 0; b < s.blocks; ++b) {
            std::uint8_t* block = p.data() + s.firstBlock + b * s.blockSize;
            if (!s.belk)
                block[0] = 0xFF, block[1] = 0xEE;
            // Blocks without an azimuth of their own get 10.00 degrees plus 0.10 per block, so a
            // default packet never crosses zero.
            storeLE16(block + s.azimuthInBlock, b < azimuths.size() ? azimuths[b] : std::uint16_t(1000 + 10 * b));
            for (unsigned c = 0; c < s.lasers; ++c) {
                const std::size_t slot = b * s.lasers + c;
                // Missing slots read as zero distance and reflectivity, and surplus entries are
                // ignored. Tests can therefore assign 640 channels for any layout, the largest of
                // which has 7 * 64 = 448.
                const Channel ch = slot < channels.size() ? channels[slot] : Channel{};
                storeLE16(block + s.azimuthInBlock + 2 + 3 * c, ch.distance);
                block[s.azimuthInBlock + 4 + 3 * c] = ch.reflectivity;
            }
        }
        std::uint8_t* t = p.data() + s.tail;
        storeLE16(t + 8, rpm);
        storeLE32(t + 10, micros);
        t[14] = returnMode;
        // In the 1256 layout the tail ends at t + 16, so copying a date there would write past the
        // buffer.
        if (s.dated)
            std::copy(std::begin(date), std::end(date), t + 16);
        return p;
    }
};

// Keeps the header's block count in step with the length; a test that wants them to disagree
// overwrites it afterwards.
BelkPacket packetOf(std::uint32_t length)
{
    BelkPacket p;
    p.length = length;
    p.blockByte = std::uint8_t(shapeOf(length).blocks);
    return p;
}

struct Decoded {
    std::vector<int> slotNumbers;
    std::vector<LirvanBelkPointInfo> points;
};

// Reads the status before decoding, as the decoder takes values such as the motor speed from it.
// Points are collected in the order the sink receives them, not sorted by slot, so a test can
// check that order as well. Fields the packet overwrites in the status do not survive the call,
// while the echo filter set by a test does.
Decoded decode(const std::vector<std::uint8_t>& p, LirvanBelkCalibration& c, LirvanBelkStatus& status)
{
    Decoded d;
    LirvanBelkModel::readStatus(status, p.data(), std::uint32_t(p.size()));
    const auto sink = [&](int row, int slot, LirvanBelkPointInfo q) {
        // An arbitrary row number that has to come back unchanged with every point.
        EXPECT_EQ(row, 7);
        d.slotNumbers.push_back(slot);
        d.points.push_back(q);
    };
    LirvanBelkModel::decode(c, status, p.data(), std::uint32_t(p.size()), 7, sink);
    return d;
}

// Time{} stands for 1970-01-01 UTC, so the expected values are plain Unix seconds.
Time utc(std::int64_t seconds, std::uint32_t micros)
{
    return Time{} + std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

} // namespace

// Expected check results are 0 for accepted, 1 for wrong start bytes and 2 for a length that
// matches no layout. Each case also goes through the recogniser, which must name a model exactly
// when the check accepts.
TEST(LirvanBelkCheck, LengthSelectsTheLayoutAndItsCheckDecides)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int check;
        int model; // the recogniser's model, -1 none
    };
    std::vector<Case> cases;
    const int belk = int(LirvanModel::LirvanBelk), arno = int(LirvanModel::LirvanArno);
    for (const std::uint32_t n : kLengths) {
        const bool is64 = shapeOf(n).belk;
        auto good = packetOf(n).bytes();
        cases.push_back({"a layout as sent", good, 0, is64 ? belk : arno});
        auto swapped = good;
        // The length still selects the original layout, so the other family's valid start bytes
        // have to fail against it and not switch the layout.
        std::swap(swapped[0], swapped[1]);
        cases.push_back({"start bytes swapped (the other family's)", swapped, 1, -1});
        auto zero = good;
        zero[0] = 0;
        cases.push_back({"first start byte wrong", zero, 1, -1});
        auto longer = good;
        longer.push_back(0);
        cases.push_back({"one byte longer", longer, 2, -1});
        auto shorter = good;
        shorter.pop_back();
        cases.push_back({"one byte shorter", shorter, 2, -1});
    }
    // Both counts claim 255, far beyond the datagram. It must still be accepted, since the layout
    // follows from the length alone.
    BelkPacket lying = packetOf(1388);
    lying.laserByte = 255, lying.blockByte = 255;
    cases.push_back({"64-channel header counts are not compared", lying.bytes(), 0, belk});
    auto flags = packetOf(1262).bytes();
    // Blocks of 40-channel datagrams start at byte 0 and are 124 bytes long, so this is the first
    // byte of block 1.
    flags[124] = 0; // block 1's flag
    cases.push_back({"only block 0's flag is tested", flags, 0, arno});
    cases.push_back({"1200 bytes", std::vector<std::uint8_t>(1200, 0xEE), 2, -1});
    cases.push_back({"empty", {}, 2, -1});
    cases.push_back({"two bytes", {0xEE, 0xFF}, 2, -1});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
        // Exactly-sized heap blocks, so the sanitizers see any read past the end.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        const auto n = std::uint32_t(c.bytes.size());
        EXPECT_EQ(LirvanBelkModel::check(exact.get(), n), c.check);
        LirvanModel model{};
        const bool recognised = recognisePacket(exact.get(), n, 2368, model);
        // The model is compared only after a successful recognition; -1 stands for a refusal, so
        // whatever the recogniser left in the variable does not matter.
        EXPECT_EQ(recognised ? int(model) : -1, c.model);
    }
}

// Year bytes are read in two ways, and 70 and 71 pin the border between them. Up to 70 they count
// from 2000, so 20 is 2020 and 70 is 2070; from 71 they count from 1900, so 71 is 1971, 120 is
// 2020 and 121 is 2021.
TEST(LirvanBelkTime, DatedLayoutsReadTheirYearsInThisCentury)
{
    struct Case {
        std::uint8_t year;
        std::int64_t seconds;
    };
    // 03-04 05:06:07 of the year the byte means.
    const Case cases[] = {{20, 1583298367}, {120, 1583298367}, {121, 1614834367}, {70, 3161135167}, {71, 36911167}};
    for (const std::uint32_t n : kLengths) {
        // The 1256 layout has no date and depends on a clock, which the next test covers.
        if (!shapeOf(n).dated)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(n) + " bytes, year byte " + std::to_string(c.year));
            BelkPacket p = packetOf(n);
            p.date[0] = c.year;
            p.micros = 123456;
            const auto bytes = p.bytes();
            Time t{};
            LirvanBelk::FreeRunningClock clock;
            ASSERT_EQ(LirvanBelkModel::checkedTime(bytes.data(), n, t, clock), 0);
            EXPECT_EQ(t, utc(c.seconds, 123456));
            // Dated layouts carry their full time, so reading it without a clock must give the
            // same result.
            EXPECT_EQ(LirvanBelkModel::packetTime(bytes.data(), n), t);
        }
    }
}

// The undated layout sends only a 32-bit microsecond counter, which is placed after 2000-01-01.
// The clock object carries the wraps counted so far, so each stream needs its own and must pass
// its datagrams through it in order of arrival.
TEST(LirvanBelkTime, FreeRunningCounterKeepsOneBasePerClockAndWrapsBy2To32)
{
    constexpr std::int64_t k2000 = 946684800;
    BelkPacket p = packetOf(1256);
    // Reuses one packet and changes only its counter, so the clock passed in is the only state
    // that carries over between calls.
    const auto timeOf = [&](LirvanBelk::FreeRunningClock& clock, std::uint32_t counter) {
        p.micros = counter;
        const auto bytes = p.bytes();
        Time t{};
        EXPECT_EQ(LirvanBelkModel::checkedTime(bytes.data(), 1256, t, clock), 0);
        return t;
    };
    LirvanBelk::FreeRunningClock scan, stream;
    EXPECT_EQ(timeOf(scan, 5000000), utc(k2000 + 5, 0));
    // One second backwards is lateness, not a wrap: treating each decrease as a wrap would put
    // this datagram some 4295 seconds ahead.
    EXPECT_EQ(timeOf(scan, 4000000), utc(k2000 + 4, 0)) << "a late datagram keeps the base";
    EXPECT_EQ(timeOf(scan, 6000000), utc(k2000 + 6, 0));
    EXPECT_EQ(timeOf(stream, 1000), utc(k2000, 1000)) << "another clock is not moved by the first";

    // The counter runs over 2^32 us.
    LirvanBelk::FreeRunningClock wraps;
    const std::uint32_t nearEnd = 0xFFFFFFFFu - 499; // 2^32 - 500
    EXPECT_EQ(timeOf(wraps, nearEnd), utc(k2000, 0) + std::chrono::microseconds(nearEnd));
    // The drop from 2^32 - 500 to 700 is far too large to be lateness, so it counts as one wrap
    // and the time becomes 2^32 + 700.
    const Time after = timeOf(wraps, 700);
    EXPECT_EQ(after, utc(k2000, 0) + std::chrono::microseconds((std::int64_t(1) << 32) + 700));
    // The counter reads 2^32 - 400, which is 1100 us before 2^32 + 700. The late datagram has to
    // be placed before the wrap although the clock has already passed it.
    EXPECT_EQ(timeOf(wraps, nearEnd + 100), after - std::chrono::microseconds(1100))
        << "a datagram from before the wrap, late";
    // Going from the late datagram back to 2000 looks like a second wrap. The expected 2^32 + 2000
    // is 1300 us after the first datagram that followed the wrap.
    EXPECT_EQ(timeOf(wraps, 2000), after + std::chrono::microseconds(1300)) << "and the wrap is not counted twice";

    // Without a clock the counter reads from the base.
    p.micros = 42;
    EXPECT_EQ(LirvanBelkModel::packetTime(p.bytes().data(), 1256), utc(k2000, 42));
}

// Checks framing and the reported direction apart: each layout has to open a frame at the azimuth
// wrap, but feed() gives a direction only for 64-channel datagrams and -1 for the others.
TEST(LirvanBelkDetector, EveryLayoutFramesAndOnlyTheSixtyFourChannelOnesSteer)
{
    // Block 0's azimuth: at byte 8 in 64-channel datagrams, at byte 2 in 40-channel ones.
    const auto fed = [](auto& d, std::uint32_t n, std::uint16_t azimuth) {
        BelkPacket p = packetOf(n);
        p.azimuths = {azimuth};
        return d.feed(p.bytes().data(), n);
    };
    for (const std::uint32_t n : kLengths) {
        SCOPED_TRACE(n);
        LirvanBelk::Detector<std::uint64_t> d;
        int direction = -1;
        // Five rising azimuths from 1.00 to 5.00 degrees establish the direction, the fall to 0.10
        // is the wrap, and 1.10 shows that the next datagram opens no second frame.
        for (std::uint16_t a : {100, 200, 300, 400, 500, 10, 110})
            direction = fed(d, n, a);
        EXPECT_EQ(d.frame(), 1u) << "the wrap after the direction is known opens a frame";
        EXPECT_EQ(direction, shapeOf(n).belk ? 1 : -1);
    }
    // All layouts of one stream share the state.
    LirvanBelk::Detector<std::int32_t> mixed;
    std::uint16_t a = 0;
    // Goes through the seven lengths twice with azimuths from 1.00 to 14.00 degrees. A state kept
    // per layout would have seen only two datagrams each and could not reach 14.
    for (int k = 0; k < 14; ++k)
        fed(mixed, kLengths[k % 7], a += 100);
    EXPECT_EQ(mixed.state.counter, 14);
    fed(mixed, 1256, 5);
    EXPECT_EQ(mixed.frame(), 1);
    // A 64-channel datagram reports the direction even though the shared state was partly built
    // from 40-channel ones.
    EXPECT_EQ(fed(mixed, 1198, 10), 1);
    const std::vector<std::uint8_t> other(1200, 0);
    EXPECT_EQ(mixed.feed(other.data(), 1200), -1) << "another length is not fed";
    // Two datagrams were fed since the count reached 14 and it is expected to stay there, so the
    // counter is not a tally of everything fed.
    EXPECT_EQ(mixed.state.counter, 14);
}

// Compares every field of every slot with geometry worked out here in double precision, so the
// decoder's tables and float arithmetic are held to an independent result within small tolerances.
TEST(LirvanBelkDecoder, GoldenPacketsOfEveryLayout)
{
    for (const std::uint32_t n : kLengths) {
        const Shape s = shapeOf(n);
        for (const bool calibrated : {false, true}) {
            for (const bool forward : {true, false}) {
                // Without calibration the firing times are left off, so the direction has no
                // effect and a reverse run would repeat the forward one.
                if (!calibrated && !forward)
                    continue;
                SCOPED_TRACE(std::to_string(n) + (calibrated ? " calibrated" : " default calibration") +
                             (forward ? "" : " reverse"));
                BelkPacket p = packetOf(n);
                // Only 64-channel datagrams carry the unit; 40-channel ones must still decode at 4
                // mm, as the expected distance below assumes.
                p.unitMm = 2;
                p.rpm = 1200;
                p.micros = 777;
                p.laserByte = 32; // the header's counts are not the loop's
                p.blockByte = 2;
                p.azimuths.clear();
                // Block 1 sits at 359.90 degrees so that offsets carry some channels over zero.
                // Forward, channel index 4 gives 359.9 + 0.5 - 0.0432 = 360.3568, which has to
                // come out as 0.3568.
                for (unsigned b = 0; b < s.blocks; ++b)
                    p.azimuths.push_back(std::uint16_t(b == 1 ? 35990 : 9000 + 20 * b));
                p.channels.assign(s.lasers * s.blocks, Channel{});
                // Each eleventh slot has no distance, which checks that empty returns still fill
                // their slot with angles, intensity and time.
                for (unsigned i = 0; i < p.channels.size(); ++i)
                    p.channels[i] = {std::uint16_t(i % 11 == 3 ? 0 : 1000 + 7 * i), std::uint8_t(i % 256)};

                LirvanBelkCalibration c;
                if (calibrated) {
                    for (unsigned ch = 0; ch < 128; ++ch) {
                        c.corrections.elevation[ch] = 10.0f - 0.5f * float(ch);
                        c.corrections.azimuth[ch] = 0.25f * float(ch % 5) - 0.5f;
                        c.firetimes.firetime[ch] = 1.5f * float(ch % 16);
                    }
                    // The decoder multiplies by factors derived from the elevations. Without this
                    // call x, y and z would still follow the default elevations while the
                    // elevation field showed the new ones.
                    c.corrections.updateFactors();
                    c.firetimes.enabled = true;
                    c.firetimes.direction = forward;
                }
                LirvanBelkStatus status;
                // readStatus has to replace this with the packet's 1200; a shift worked out from
                // 300 would be a quarter of the expected one.
                status.motorSpeed = 300; // the packet's own speed shifts its points
                const Decoded d = decode(p.bytes(), c, status);
                ASSERT_EQ(d.points.size(), std::size_t(s.lasers * s.blocks));
                EXPECT_EQ(status.motorSpeed, 1200);
                EXPECT_EQ(status.returnMode, 0x37);
                EXPECT_EQ(status.returnsPerBlock, 1);
                for (unsigned b = 0; b < s.blocks; ++b) {
                    for (unsigned ch = 0; ch < s.lasers; ++ch) {
                        const unsigned slot = b * s.lasers + ch;
                        ASSERT_EQ(d.slotNumbers[slot], int(slot)) << "every slot, block-major, no gaps";
                        const LirvanBelkPointInfo& q = d.points[slot];
                        // The default elevations fall evenly from 15 degrees at index 0 to -24.375
                        // at index 63.
                        const double el = calibrated ? 10.0 - 0.5 * ch : 15.0 - 0.625 * ch;
                        const double offset = calibrated ? 0.25 * (ch % 5) - 0.5 : 0.0;
                        // 40-channel heads always fire behind their block.
                        const double sign = s.belk && !forward ? -1.0 : 1.0;
                        // One rpm is 6 degrees per second, or 6e-6 degrees per microsecond. At
                        // 1200 rpm a firing time of 22.5 us, the longest used here, turns the head
                        // by 0.162 degrees.
                        const double shift = calibrated ? 6e-6 * 1200 * 1.5 * (ch % 16) * sign : 0.0;
                        // std::fmod keeps the sign of its argument, so two turns are added first
                        // to keep it positive.
                        double az = std::fmod(p.azimuths[b] / 100.0 + offset - shift + 720.0, 360.0);
                        const double dist = (s.belk ? 2.0 : 4.0) * p.channels[slot].distance / 1000.0;
                        ASSERT_EQ(q.channel, ch + 1);
                        EXPECT_NEAR(q.azimuth, p.azimuths[b] / 100.0, 1e-4);
                        EXPECT_NEAR(q.azimuthCalib, az, 1e-4) << slot;
                        EXPECT_NEAR(q.elevation, el, 1e-5);
                        EXPECT_EQ(q.elevationCalib, q.elevation);
                        EXPECT_NEAR(q.distance, dist, 1e-5);
                        EXPECT_NEAR(q.z, dist * std::sin(el * kRad), 1e-4);
                        EXPECT_NEAR(q.x, dist * std::cos(el * kRad) * std::sin(az * kRad), 1e-4);
                        EXPECT_NEAR(q.y, dist * std::cos(el * kRad) * std::cos(az * kRad), 1e-4);
                        EXPECT_EQ(q.intensity, slot % 256);
                        EXPECT_EQ(q.timestamp, 777u);
                    }
                }
            }
        }
    }
}

// Echoes alternate from block to block, beginning with the header's first return. A filtered block
// still delivers its slots, but as default records with channel 0, which is how the kept blocks
// are told apart.
TEST(LirvanBelkDecoder, EchoNumbersDisabledChannelsAndWraps)
{
    struct Case {
        std::uint32_t length;
        std::uint8_t firstReturn;
        std::uint8_t filter;
        std::vector<bool> kept; // per block
    };
    // First returns 0 and 1 begin with echo 1, 2 begins with echo 2, and 3 is back at echo 1.
    // 40-channel datagrams have no such byte and begin with echo 1 whatever the case says. Filter
    // 0 keeps all blocks; filter 3 matches no echo and keeps none.
    const Case cases[] = {
        {1194, 1, 2, {false, true, false, true, false, true}},
        {1194, 0, 2, {false, true, false, true, false, true}},
        {1198, 2, 2, {true, false, true, false, true, false}},
        {1388, 3, 1, {true, false, true, false, true, false, true}},
        {1392, 1, 0, {true, true, true, true, true, true, true}},
        {1262, 2, 2, {false, true, false, true, false, true, false, true, false, true}},
        {1256, 2, 1, {true, false, true, false, true, false, true, false, true, false}},
        {1194, 1, 3, {false, false, false, false, false, false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.length) + " first return " + std::to_string(k.firstReturn) + " filter " +
                     std::to_string(k.filter));
        BelkPacket p = packetOf(k.length);
        p.firstReturn = k.firstReturn;
        p.channels.assign(640, Channel{500, 9});
        LirvanBelkCalibration c;
        LirvanBelkStatus status;
        status.displayedEcho = k.filter;
        const Decoded d = decode(p.bytes(), c, status);
        const unsigned lasers = shapeOf(k.length).lasers;
        for (std::size_t b = 0; b < k.kept.size(); ++b)
            for (unsigned ch = 0; ch < lasers; ++ch)
                ASSERT_EQ(d.points[b * lasers + ch].channel != 0, k.kept[b]) << "block " << b;
    }

    BelkPacket p = packetOf(1198);
    // Block 0 at 0 degrees tests the wrap downwards, block 1 at 359.50 the wrap upwards.
    p.azimuths = {0, 35950};
    p.channels.assign(640, Channel{1000, 1});
    p.channels[5].distance = 0;
    LirvanBelkCalibration c;
    c.corrections.azimuth[0] = -0.5f;
    c.corrections.azimuth[1] = 0.5f;
    c.corrections.enabled[2] = false;
    LirvanBelkStatus status;
    const Decoded d = decode(p.bytes(), c, status);
    EXPECT_FLOAT_EQ(d.points[0].azimuthCalib, 359.5f);
    // Exactly a full turn has to become 0, as corrected azimuths stay below 360.
    EXPECT_FLOAT_EQ(d.points[64 + 1].azimuthCalib, 0.0f) << "359.5 + 0.5 is 0";
    EXPECT_EQ(d.points[2].channel, 0) << "a disabled channel gives a zeroed record";
    EXPECT_EQ(d.points[2].distance, 0.0f);
    // Channel numbers start at 1, so index 5 reports 6. Unlike a disabled channel, a zero distance
    // keeps its channel number and elevation.
    EXPECT_EQ(d.points[5].channel, 6) << "a zero distance is a slot of its own";
    EXPECT_EQ(d.points[5].x, 0.0f);
    EXPECT_EQ(d.points[5].z, 0.0f);
    EXPECT_EQ(d.points[5].elevation, c.corrections.elevation[5]);
    EXPECT_FALSE(LirvanBelkModel::isPoint(d.points[2]));
}

// Each extreme goes into the angles and firing times at once, together with the largest speed,
// unit and raw distance. Azimuths have to be brought into 0 to 360 before they index a
// trigonometry table, where an infinite or out-of-range value would read outside it.
TEST(LirvanBelkDecoder, AnyFiniteCalibrationGivesFinitePoints)
{
    const float extremes[] = {FLT_MAX, -FLT_MAX, 1e30f, -1e-30f, 720.5f, -1e9f};
    for (const std::uint32_t n : {1194u, 1266u}) {
        for (const float v : extremes) {
            SCOPED_TRACE(std::to_string(n) + " bytes, calibration " + std::to_string(v));
            LirvanBelkCalibration c;
            c.corrections.elevation.fill(v);
            c.corrections.azimuth.fill(v);
            // Needed so that the z and xy factors also come from the extreme elevations.
            c.corrections.updateFactors();
            c.firetimes.firetime.fill(v);
            c.firetimes.enabled = true;
            BelkPacket p = packetOf(n);
            p.rpm = 65535;
            p.unitMm = 255;
            p.channels.assign(640, Channel{65535, 255});
            LirvanBelkStatus status;
            // The loop's reference to the points member keeps the whole returned temporary alive
            // until the loop ends.
            for (const LirvanBelkPointInfo& q : decode(p.bytes(), c, status).points) {
                ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
                ASSERT_GE(q.azimuthCalib, 0.0f);
                ASSERT_LT(q.azimuthCalib, 360.0f);
                // Height is distance times a sine, so it can never exceed the distance, however
                // odd the elevation.
                ASSERT_LE(std::abs(q.z), q.distance);
            }
        }
    }
    // The LirvanEvro decoder places its points by the same safe table indices.
    LirvanEvroCorrections corr;
    corr.elevation.fill(1e30f);
    corr.azimuth.fill(-FLT_MAX);
    LirvanEvroFiretimes fire;
    fire.firetime.fill(FLT_MAX);
    fire.enabled = true;
    LirvanEvroDistanceCorrection dist;
    LirvanEvroStatus status;
    status.motorSpeed = 65535;
    // Eight blocks of 130 bytes start at byte 12: two bytes of azimuth, left at zero, then 32
    // channels of four bytes. All distances are non-zero, so the coordinates depend on the wild
    // angles.
    std::vector<std::uint8_t> evro(1080, 0);
    evro[0] = 0xEE, evro[1] = 0xFF, evro[2] = 6, evro[3] = 1, evro[6] = 32, evro[7] = 8, evro[9] = 4, evro[11] = 1;
    for (unsigned b = 0; b < 8; ++b)
        for (unsigned ch = 0; ch < 32; ++ch)
            storeLE16(evro.data() + 12 + b * 130 + 2 + 4 * ch, 3000);
    // Stops the test if the header written by hand is not accepted, before the parser relies on
    // it.
    ASSERT_EQ(LirvanEvro::check(evro.data(), 1080), 0);
    // A failed ASSERT inside the lambda leaves only that call; the parser goes on to the next
    // point and the test is still marked as failed.
    parsePointsEvro(corr, fire, dist, status, evro.data(), 1080, 0, [](int, int, const LirvanEvroPointInfo& q) {
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
        ASSERT_LT(q.azimuthCalib, 360.0f);
    });
}

TEST(LirvanBelkModel, CountsComeFromTheLength)
{
    struct Case {
        std::uint32_t length;
        unsigned lasers, blocks;
    };
    const Case cases[] = {{1194, 64, 6}, {1198, 64, 6}, {1388, 64, 7}, {1392, 64, 7},
                          {1262, 40, 10}, {1266, 40, 10}, {1256, 40, 10}, {1200, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(LirvanBelkModel::laserCount(c.length), c.lasers) << c.length;
        EXPECT_EQ(LirvanBelkModel::blockCount(c.length), c.blocks) << c.length;
        // Passing nullptr shows that the count is taken from the length without touching the data.
        // Unknown lengths give zero points, not an error.
        EXPECT_EQ(LirvanBelkModel::pointsIn(nullptr, c.length), c.lasers * c.blocks) << c.length;
    }
    static_assert(LirvanBelkModel::Packet::kCapacity == 1392, "the record holds the longest layout");
}

// Runs whole generated captures through the order a reader uses: time, framing, status, then
// decoding. The points are then compared with the scene the generator cast its rays into.
TEST(LirvanBelkCapture, GeneratedRotationsOfEveryLayoutDecodeOntoTheScene)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("belk.pcap").toStdString();
    for (const std::uint32_t n : kLengths) {
        SCOPED_TRACE(n);
        const char* model = shapeOf(n).belk ? "LirvanBelk" : "LirvanArno";
        std::string message;
        ASSERT_TRUE(nimbulo::capture::writeCapture(model, path, {{"layout", std::to_string(n)}, {"rotations", "2"}},
                                                   &message))
            << message;
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        LirvanBelkCalibration c;
        LirvanBelkStatus status;
        LirvanBelk::FreeRunningClock clock;
        LirvanBelk::Detector<std::uint64_t> detector;
        long packets = 0, points = 0, onScene = 0, floor = 0;
        Time first{}, last{};
        reader.callback([&](const std::uint8_t* d, std::uint32_t length) {
            EXPECT_EQ(length, n);
            Time t{};
            EXPECT_EQ(LirvanBelkModel::checkedTime(d, length, t, clock), 0);
            if (packets++ == 0)
                first = t;
            // last begins at 1970, so the first packet passes too; after that, equal times fail as
            // well as falling ones.
            EXPECT_GT(t, last) << "packet times run forward";
            last = t;
            detector.feed(d, length);
            LirvanBelkModel::readStatus(status, d, length);
            LirvanBelkModel::decode(c, status, d, length, 0, [&](int, int, const LirvanBelkPointInfo& q) {
                if (q.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                // sceneMiss fills in the reflectivity, so it must stay on the left of the &&,
                // which is evaluated first.
                onScene += nimbulo::test::sceneMiss(q, reflectivity) < 0.02 && reflectivity == q.intensity;
                floor += std::abs(q.z - nimbulo::capture::scene::kFloor) < 0.01;
            });
            return 0;
        });
        while (reader.next() >= 0) {
        }
        // Two rotations make 7200 blocks, and a last partial datagram counts as a whole: 1200
        // datagrams of 6 blocks, 720 of 10, and 7200 / 7 = 1028 with 4 left over, hence 1029.
        EXPECT_EQ(packets, 7200 / long(shapeOf(n).blocks) + (7200 % shapeOf(n).blocks != 0));
        EXPECT_EQ(detector.frame(), 1u) << "two rotations, one wrap";
        // At 600 rpm a rotation takes 0.1 s. The tolerance covers the last packet starting a
        // little before the end.
        EXPECT_NEAR(toSeconds(last - first), 0.2, 0.001);
        EXPECT_EQ(status.motorSpeed, 600);
        EXPECT_GT(points, long(shapeOf(n).lasers) * 7200 / 2) << "most rays hit";
        EXPECT_GE(onScene, points * 99 / 100);
        EXPECT_GT(floor, points / 10);
    }
}

// Takes the counter's wrap through the file reader and compares the resulting times with the
// capture's own timestamps, which do not wrap.
TEST(LirvanBelkCapture, FreeRunningClockWrapsInsideACapture)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("arno.pcap").toStdString();
    // 2^32 us after 2000-01-01, less 50 ms: the counter wraps half way round.
    const double start = 946684800.0 + 4294.967296 - 0.05;
    // std::to_string writes six decimals, enough to keep the start time to the microsecond.
    const nimbulo::capture::CaptureOptions options{{"layout", "1256"}, {"rotations", "1"},
                                                   {"start", std::to_string(start)}};
    ASSERT_TRUE(nimbulo::capture::writeCapture("LirvanArno", path, options));
    PcapLoader reader;
    ASSERT_EQ(reader.load(path), 0);
    LirvanBelk::FreeRunningClock clock;
    std::int64_t firstCapture = 0;
    Time firstPacket{};
    long packets = 0, wrapped = 0;
    std::uint32_t previous = 0;
    reader.callback([&](const std::uint8_t* d, std::uint32_t length) {
        Time t{};
        EXPECT_EQ(LirvanBelkModel::checkedTime(d, length, t, clock), 0);
        // The raw counter, at tail offset 1240 + 10. Wraps are counted from it directly, so the
        // test knows that one took place without relying on the clock under test.
        const std::uint32_t counter = loadLE32(d + 1250);
        wrapped += packets > 0 && counter < previous;
        previous = counter;
        if (packets++ == 0) {
            firstCapture = reader.timestamp_ns();
            firstPacket = t;
        }
        // The packet times keep the capture's spacing across the wrap.
        EXPECT_NEAR(double((t - firstPacket).count()), double(reader.timestamp_ns() - firstCapture), 2000.0);
        return 0;
    });
    while (reader.next() >= 0) {
    }
    // One rotation is 3600 blocks, ten to a datagram.
    EXPECT_EQ(packets, 360);
    EXPECT_EQ(wrapped, 1);
}
