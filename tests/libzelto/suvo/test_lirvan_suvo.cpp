// LirvanSuvo datagrams built byte by byte from the layout, checked and
// decoded; expected points computed here from the geometry with the
// library's trigonometry, not through the decoder's tables.
#include "suvo_packets.h"

#include <capture/capture.h>
#include <zelto/lirvan_suvo.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zelto;
using namespace zelto::test::suvo;

namespace {


// Both vectors grow together, one entry for each sink call in the order of the calls, so equal
// indexes belong to the same record.
struct Decoded {
    std::vector<int> slotNumbers;
    std::vector<LirvanSuvoPointInfo> points;
};

// Runs the decoder with a fixed row of 7, which the sink checks on every call. A length of 0
// stands for the whole vector; another value lets a test announce fewer bytes than the buffer
// holds.
Decoded decode(const std::vector<std::uint8_t>& p, LirvanSuvoCalibration& c, LirvanSuvoStatus& status,
               std::uint32_t length = 0)
{
    Decoded d;
    parsePointsSuvo(c.corrections, c.firetimes, c.distanceCorrection, status, p.data(),
                    length ? length : std::uint32_t(p.size()), 7, [&](int row, int slot, LirvanSuvoPointInfo q) {
                        EXPECT_EQ(row, 7);
                        d.slotNumbers.push_back(slot);
                        d.points.push_back(q);
                    });
    return d;
}

} // namespace

TEST(LirvanSuvo, FileAndStreamChecksTakeTheirVersionsAndLengths)
{
    // `file` is the exact code checkFile() must return: 0 for accepted, 1 for a bad delimiter or a
    // single byte, 2 for a wrong version. `stream` only says whether checkStream() accepts the
    // datagram, since its codes are not compared.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int file;
        bool stream;
    };
    auto badDelimiter = suvoPacket(0, 100, 0);
    badDelimiter[1] = 0xFE;
    auto major2 = suvoPacket(0, 100, 0);
    major2[2] = 2;
    // The two checks differ in both directions: the file check wants version 1.8 exactly but lets
    // azimuth 36001 through, while the stream check takes minor versions 7 and 9 but refuses a
    // point packet beyond 36000.
    const std::vector<Case> cases = {
        {"point 1.8", suvoPacket(0, 100, 0), 0, true},
        {"status 1.8", suvoPacket(1, 100, 0), 0, true},
        {"type 2 is checked like a point packet", suvoPacket(2, 100, 0), 0, true},
        {"1.7", suvoPacket(0, 100, 0, {}, 7), 2, true},
        {"1.9", suvoPacket(0, 100, 0, {}, 9), 2, true},
        {"short 1.8", shortPacket(), 0, true},
        {"short 1.7", shortPacket(7), 2, true},
        {"bad delimiter", badDelimiter, 1, false},
        {"major 2", major2, 2, false},
        {"azimuth 36000", suvoPacket(0, 36000, 0), 0, true},
        {"azimuth 36001", suvoPacket(0, 36001, 0), 0, false},
        {"a status value above 36000 is no azimuth", suvoPacket(1, 36001, 0), 0, true},
        {"one byte", {0xEE}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Time t{};
        EXPECT_EQ(LirvanSuvo::checkFile(c.bytes.data(), std::uint32_t(c.bytes.size()), t), c.file);
        Time s{};
        EXPECT_EQ(LirvanSuvo::checkStream(c.bytes.data(), std::uint32_t(c.bytes.size()), s) == 0, c.stream);
    }
    // Only point packets carry an azimuth for the frame detector.
    EXPECT_TRUE(LirvanSuvo::feedsDetector(suvoPacket(0, 100, 0).data(), 80));
    EXPECT_FALSE(LirvanSuvo::feedsDetector(suvoPacket(1, 100, 0).data(), 80));
    EXPECT_FALSE(LirvanSuvo::feedsDetector(suvoPacket(2, 100, 0).data(), 80));
    EXPECT_FALSE(LirvanSuvo::feedsDetector(shortPacket().data(), LirvanSuvo::kShortSize));
    // One byte below and above each of the two accepted sizes, 34 and 80. The resize cuts the
    // packet or pads it with a zero, so the header stays good and the length alone causes the
    // refusal.
    for (std::uint32_t n : {33u, 35u, 79u, 81u}) {
        std::vector<std::uint8_t> p = suvoPacket(0, 0, 0);
        p.resize(n);
        Time t{};
        EXPECT_EQ(LirvanSuvo::checkFile(p.data(), n, t), 2) << n;
        EXPECT_NE(LirvanSuvo::checkStream(p.data(), n, t), 0) << n;
    }
}

// The time argument is both input and output: a full packet sets it from its own date and
// microseconds, and a short packet moves it on by two microseconds. One variable must therefore be
// carried through the datagrams in capture order.
TEST(LirvanSuvo, ShortPacketsFollowTheDatagramBeforeThemTwoMicrosecondsApart)
{
    const auto point = suvoPacket(0, 100, 250000);
    const auto tooFar = suvoPacket(0, 36001, 500000);
    const auto s = shortPacket();
    Time running{};
    ASSERT_EQ(LirvanSuvo::checkFile(s.data(), std::uint32_t(s.size()), running), 0);
    EXPECT_EQ(running, Time{} + std::chrono::microseconds(2)) << "a capture that starts with a short packet";

    const Time t = toTime(kT0s, 250000);
    ASSERT_EQ(LirvanSuvo::checkFile(point.data(), 80, running), 0);
    EXPECT_EQ(running, t);
    // Short packets in a row add up: the three land at 250002, 250004 and 250006 microseconds past
    // the second.
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(LirvanSuvo::checkFile(s.data(), 34, running), 0);
        EXPECT_EQ(running, t + std::chrono::microseconds(2 * k));
    }
    // In a stream a dropped far azimuth still sets the time its short packet follows.
    Time stream{};
    // The azimuth of 36001 gets this packet refused, yet its time of 500000 microseconds is taken
    // over, so the next short packet lands at 500002.
    EXPECT_NE(LirvanSuvo::checkStream(tooFar.data(), 80, stream), 0);
    ASSERT_EQ(LirvanSuvo::checkStream(s.data(), 34, stream), 0);
    EXPECT_EQ(stream, toTime(kT0s, 500000) + std::chrono::microseconds(2));
    // A rejected datagram leaves the running time alone.
    auto bad = point;
    // Breaking the delimiter is a different refusal from the far azimuth above: here the time must
    // not be touched.
    bad[0] = 0;
    const Time before = stream;
    EXPECT_NE(LirvanSuvo::checkStream(bad.data(), 80, stream), 0);
    EXPECT_EQ(stream, before);
}

TEST(LirvanSuvo, TimeRulesOfTheYearByte)
{
    auto p = suvoPacket(0, 0, 1000);
    // With a year byte below 70 the calendar fields do not count: month and day are still set
    // here, yet the result is the epoch minus the 1000 microseconds.
    p[6] = 69;
    EXPECT_EQ(LirvanSuvo::Header(p.data()).parseTime(), Time{} - std::chrono::milliseconds(1));
    // Year 70, month 1, day 1 at midnight is the epoch itself, so only the microseconds remain.
    // The byte counts years from 1900, which makes the 121 further down 2021.
    p[6] = 70;
    p[7] = 1;
    p[8] = 1;
    p[9] = p[10] = p[11] = 0;
    EXPECT_EQ(LirvanSuvo::Header(p.data()).parseTime(), Time{} + std::chrono::microseconds(1000));
    p[6] = 121;
    p[7] = 3;
    p[8] = 4;
    p[9] = 5;
    p[10] = 6;
    p[11] = 7;
    EXPECT_EQ(LirvanSuvo::Header(p.data()).parseTime(), toTime(kT0s, 1000));
}

// Gives every channel its own elevation, offset, distance, intensity and confidence, so a mix-up
// between channels shows as a wrong value. Channel 5 is switched off and channel 9 has no return,
// both in the middle, to show that the slots after them do not shift.
TEST(LirvanSuvo, PointPacketsDecodeToTheGeometryOfTheirChannels)
{
    for (const bool optical : {false, true}) {
        SCOPED_TRACE(optical ? "optical centre on" : "optical centre off");
        LirvanSuvoCalibration c;
        c.distanceCorrection.enabled = optical;
        for (int ch = 0; ch < 16; ++ch) {
            c.corrections.elevation[std::size_t(ch)] = -15.0f + 2.0f * float(ch);
            c.corrections.azimuth[std::size_t(ch)] = 0.5f * float(ch) - 3.0f;
        }
        c.corrections.enabled[5] = false;
        LirvanSuvoStatus status;
        std::vector<Channel> channels(16);
        for (int ch = 0; ch < 16; ++ch)
            channels[std::size_t(ch)] = {std::uint16_t(ch == 9 ? 0 : 2500 + 100 * ch), std::uint8_t(10 + ch),
                                         std::uint8_t(ch % 4)};
        // This is 359.5 degrees, and the offsets run from -3 to 4.5. Channel 7 adds 0.5 and lands
        // on the turn itself, and channel 15 reaches 364, which must come out as 4.
        const std::uint16_t azimuth = 35950; // wraps with the offsets
        const Decoded d = decode(suvoPacket(0, azimuth, 123456, channels), c, status);
        ASSERT_EQ(d.points.size(), 16u);
        for (int ch = 0; ch < 16; ++ch) {
            SCOPED_TRACE(ch);
            const LirvanSuvoPointInfo& p = d.points[std::size_t(ch)];
            EXPECT_EQ(d.slotNumbers[std::size_t(ch)], ch);
            if (ch == 5) {
                EXPECT_EQ(p.channel, 0) << "a disabled channel gives a zeroed record";
                EXPECT_EQ(p.distance, 0.0f);
                continue;
            }
            EXPECT_EQ(p.channel, ch + 1);
            EXPECT_EQ(p.timestamp, 123456u);
            EXPECT_EQ(p.intensity, 10 + ch);
            EXPECT_FLOAT_EQ(p.azimuth, 359.5f);
            // Without a return the fields checked above are still filled, but the calibrated ones
            // stay zero. Channel 9 was given confidence 1, so the zero dirtyDegree shows that its
            // bits are not read.
            if (ch == 9) {
                EXPECT_EQ(p.distance, 0.0f);
                EXPECT_EQ(p.azimuthCalib, 0.0f);
                EXPECT_EQ(p.x, 0.0f);
                EXPECT_EQ(p.dirtyDegree, 0);
                continue;
            }
            EXPECT_EQ(p.dirtyDegree, ch % 4);
            double d0 = 4.0 * (2500 + 100 * ch) / 1000.0;
            double el = -15.0 + 2.0 * ch, offset = 0.5 * ch - 3.0;
            double az = 359.5 + offset;
            if (optical) {
                // The return re-expressed from the rotation axis: the optical
                // centre sits 4.27 cm out along the head's x axis.
                const double r = M_PI / 180.0, R = 0.0427;
                // The shift is worked out in the head's own frame, where the channel points along
                // its offset only. The packet's azimuth stays out of it, because the optical
                // centre turns with the head.
                const double px = R + d0 * std::cos(el * r) * std::cos(offset * r);
                const double py = d0 * std::cos(el * r) * std::sin(offset * r);
                const double pz = d0 * std::sin(el * r);
                const double range = std::sqrt(px * px + py * py + pz * pz);
                // atan2 gives the new angle in the head's frame. Since az already contains the
                // offset, only the difference from it is added.
                az += std::atan2(py, px) / r - offset;
                el = std::asin(pz / range) / r;
                d0 = range;
            }
            // fmod keeps the sign of its argument, so 720 is added first to keep it positive: 364
            // becomes 1084 and then 4.
            az = std::fmod(az + 720.0, 360.0);
            EXPECT_NEAR(p.azimuthCalib, az, 1e-3);
            EXPECT_NEAR(p.distance, d0, 1e-5);
            const double r = M_PI / 180.0;
            // Azimuth is measured from the y axis towards x, so x takes the sine and y the cosine.
            EXPECT_NEAR(p.x, d0 * std::cos(el * r) * std::sin(az * r), 1e-3);
            EXPECT_NEAR(p.y, d0 * std::cos(el * r) * std::cos(az * r), 1e-3);
            EXPECT_NEAR(p.z, d0 * std::sin(el * r), 1e-3);
        }
        if (!optical) {
            EXPECT_NEAR(d.points[0].distance, 10.0f, 1e-6) << "2500 units of 4 mm";
        }
    }
}

// Decodes the same packet twice, the second time with firing times, a motor speed and an echo
// choice set. The speed is there so that a shift depending on rotation would not vanish, and the
// equal record counts show that the echo choice drops nothing. Positions are compared exactly
// because the arithmetic must be the same.
TEST(LirvanSuvo, FiringTimesAndEchoFiltersNeverMovePoints)
{
    std::vector<Channel> channels(16, Channel{3000, 50, 1});
    const auto withReturns = suvoPacket(0, 12000, 5, channels);
    LirvanSuvoCalibration plain;
    LirvanSuvoStatus s1;
    const Decoded a = decode(withReturns, plain, s1);
    LirvanSuvoCalibration shifted;
    shifted.firetimes.enabled = true;
    shifted.firetimes.firetime.fill(40.0f);
    LirvanSuvoStatus s2;
    s2.motorSpeed = 1200;
    s2.displayedEcho = 2;
    const Decoded b = decode(withReturns, shifted, s2);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t k = 0; k < a.points.size(); ++k) {
        EXPECT_EQ(a.points[k].x, b.points[k].x);
        EXPECT_EQ(a.points[k].y, b.points[k].y);
        EXPECT_EQ(a.points[k].channel, b.points[k].channel);
    }
}

TEST(LirvanSuvo, StatusShortAndOtherPacketsGiveNoPoints)
{
    LirvanSuvoCalibration c;
    LirvanSuvoStatus status;
    // Entry 9 is a marker: it must survive the status packet as well as the later point packet
    // that writes to another entry.
    status.monitor.set(9, 77);

    // The six values begin at byte 16, where a point packet has its azimuth. This is why the
    // stream check must not apply the azimuth limit to a status packet.
    auto statusPacket = suvoPacket(1, 0, 0);
    for (int k = 0; k < 6; ++k)
        storeLE16(statusPacket.data() + 16 + 2 * k, std::uint16_t(k + 1));
    EXPECT_TRUE(decode(statusPacket, c, status).points.empty());
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(status.statusValues[std::size_t(k)].load(), float(k + 1));
    EXPECT_EQ(status.monitor[9].value, 77) << "a status packet leaves the monitor table";

    for (const std::uint8_t type : {std::uint8_t(2), std::uint8_t(255)})
        EXPECT_TRUE(decode(suvoPacket(type, 100, 0), c, status).points.empty());

    // A short packet with type byte 0 holds no point bytes: nothing is read.
    auto shortOne = suvoPacket(0, 100, 0);
    // The buffer really holds 80 bytes of a point packet, but only 34 are announced. The length
    // has to decide, not the type byte; with the full length the same bytes count as sixteen
    // points.
    EXPECT_TRUE(decode(shortOne, c, status, LirvanSuvo::kShortSize).points.empty());
    EXPECT_EQ(LirvanSuvoModel::pointsIn(shortOne.data(), LirvanSuvo::kShortSize), 0u);
    EXPECT_EQ(LirvanSuvoModel::pointsIn(statusPacket.data(), 80), 0u);
    EXPECT_EQ(LirvanSuvoModel::pointsIn(shortOne.data(), 80), 16u);

    auto point = suvoPacket(0, 100, 0);
    // Byte 71 is the monitor id and bytes 72 and 73 its little-endian value. All distances are
    // zero here, and the packet still gives sixteen records.
    point[71] = 200;
    storeLE16(point.data() + 72, 0x1234);
    EXPECT_EQ(decode(point, c, status).points.size(), 16u);
    EXPECT_EQ(status.monitor[200].value, 0x1234);
    EXPECT_EQ(status.monitor[200].valid, 1);
    EXPECT_EQ(status.monitor[9].value, 77);
}

TEST(LirvanSuvo, DirtyDegreeColoursModeTen)
{
    LirvanSuvoCalibration c;
    LirvanSuvoStatus status;
    std::vector<Channel> channels(4);
    for (int k = 0; k < 4; ++k)
        channels[std::size_t(k)] = {1000, 80, std::uint8_t(k)};
    auto p = suvoPacket(0, 100, 0, channels);
    // Confidences 0, 1, 2 and 3 are packed two bits each from the low end: 0 + 4 + 32 + 192 = 228,
    // which is 0xE4.
    EXPECT_EQ(p[66], 0xE4);
    const Decoded d = decode(p, c, status);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(d.points[std::size_t(k)].dirtyDegree, k);
        // Mode 10 gives a quarter for each degree, so the highest degree, 3, gives 0.75. Modes 11
        // and -1 below both show the intensity over 256.
        EXPECT_FLOAT_EQ(d.points[std::size_t(k)].GetColor(10), 0.25f * float(k));
    }
    EXPECT_FLOAT_EQ(d.points[0].GetColor(11), 80 / 256.0f);
    EXPECT_FLOAT_EQ(d.points[0].GetColor(-1), 80 / 256.0f);
}

TEST(LirvanSuvoCapture, GeneratedPointsLieInTheSceneAndEveryKindIsThere)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("suvo.pcap").toStdString();
    std::string message;
    ASSERT_TRUE(nimbulo::capture::writeCapture("LirvanSuvo", path, {{"rotations", "1"}}, &message)) << message;
    PcapLoader reader;
    ASSERT_EQ(reader.load(path), 0);
    LirvanSuvoCalibration c;
    LirvanSuvoStatus status;
    long points = 0, statusPackets = 0, shorts = 0, floor = 0, maxDirt = 0;
    float maxAbsX = 0, maxAbsY = 0;
    // Kept outside the callback because a short packet takes its time from the datagram before it.
    Time running{};
    reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        EXPECT_EQ(LirvanSuvo::checkFile(d, n, running), 0);
        shorts += n == LirvanSuvo::kShortSize;
        // The size is tested first, so the type byte is only read from a full packet. The decoder
        // below gets every datagram, short ones too, and sorts them itself.
        statusPackets += n == LirvanSuvo::kPacketSize && d[5] == LirvanSuvo::kStatusPacket;
        parsePointsSuvo(c.corrections, c.firetimes, c.distanceCorrection, status, d, n, 0,
                        [&](int, int, const LirvanSuvoPointInfo& p) {
                            if (p.distance == 0)
                                return;
                            ++points;
                            // The scene's floor lies 1.6 m below the sensor; a point within 1 cm
                            // of that height counts as a floor hit.
                            floor += std::abs(p.z + 1.6f) < 0.01f;
                            maxDirt = std::max<long>(maxDirt, p.dirtyDegree);
                            maxAbsX = std::max(maxAbsX, std::abs(p.x));
                            maxAbsY = std::max(maxAbsY, std::abs(p.y));
                        });
        return 0;
    });
    // Each next() hands a datagram to the callback above, so the loop needs no body. A negative
    // result ends it.
    while (reader.next() >= 0) {
    }
    EXPECT_EQ(statusPackets, 36);
    EXPECT_EQ(shorts, 36);
    // A turn of 3600 packets with 16 channels could give 57600 points. The limit asks for more
    // than half of that, since rays may miss.
    EXPECT_GT(points, 3600 * 8) << "one rotation of 0.1-degree packets, most rays hit";
    EXPECT_GT(floor, points / 10);
    // The scene reaches 12 m along x and 20 m along y; the extra centimetre leaves room for
    // rounding.
    EXPECT_LE(maxAbsX, 12.01f);
    EXPECT_LE(maxAbsY, 20.01f);
    EXPECT_EQ(maxDirt, 3);
    EXPECT_GT(status.statusValues[0].load(), 0.0f);
}
