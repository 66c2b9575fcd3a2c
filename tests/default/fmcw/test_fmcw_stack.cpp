// The FMCW stack over packets built from the layouts: a frame played through
// the parser into the 8 x 40000 grid, which cells are drawn, how velocities
// colour them, and what the filters and the field of view make of them.
#include <default/default_fmcw_pcap_parser.h>
#include <default/default_fmcw_pcap_producer.h>

#include <default/specific_table_model.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// A 5.1 or 5.2 packet: every block's angle id, fast-axis angle 0 and the
// slow-axis angle of the layout's zero, every unit the same.
std::vector<std::uint8_t> packet(std::uint8_t minor, std::uint16_t firstId, std::uint16_t distance,
                                 std::int16_t velocity, std::uint8_t intensity = 77)
{
    std::vector<std::uint8_t> bytes(minor == 1 ? FMCW::kLength51 : FMCW::kLength52, 0);
    std::uint8_t* d = bytes.data();
    d[0] = 0xEE, d[1] = 0xFF, d[2] = 5, d[3] = minor;
    d[6] = 8, d[7] = 20;
    storeLE32(d + 8, 100);  // distance: raw / 100 m
    storeLE32(d + 12, 100); // velocity: raw / 100 m/s, sign turned
    for (int b = 0; b < FMCW::kBlocks; ++b) {
        std::uint8_t* blk = d + FMCW::blocksAt(minor) + FMCW::kBlockBytes * std::uint32_t(b);
        storeLE16(blk, std::uint16_t(firstId + b));
        const std::uint16_t zero = minor == 1 ? 0x8000 : 0;
        storeLE16(blk + 4, zero);
        storeLE16(blk + 12, zero);
        for (int k = 0; k < FMCW::kUnits; ++k) {
            std::uint8_t* u = blk + FMCW::kUnitsAt + FMCW::kUnitBytes * std::uint32_t(k);
            storeLE16(u, distance);
            storeLE16(u + 2, std::uint16_t(velocity));
            u[4] = intensity;
        }
    }
    std::uint8_t* t = d + FMCW::tailAt(minor);
    t[11] = 124, t[12] = 3, t[13] = 4;
    return bytes;
}

struct Stack {
    DefaultFMCWPcapPacketBuffer packets;
    DefaultFMCWPcapParser parser;
    DefaultFMCWPcapFrameRenderBuffer& frb = *parser.frameRenderBuffer();
    Stack()
    {
        parser.setPacketBuffer(&packets);
        frb.setplayByFrame(true);
    }
    void add(const std::vector<std::uint8_t>& bytes)
    {
        packets.push_back_slot().assign(Time{}, 0, bytes.data(), std::uint32_t(bytes.size()));
    }
    void run(std::initializer_list<std::vector<std::uint8_t>> frame)
    {
        for (const auto& p : frame)
            add(p);
        parser();
    }
    const PointXYZIJ& vertex(int channel, int angleId)
    {
        return frb.vertexRing().row_elements(frb.vertexRing().row_of(std::uint64_t(channel)))[angleId];
    }
    const FMCWPointInfo& point(int channel, int angleId)
    {
        return frb.pointRing().row_elements(frb.pointRing().row_of(std::uint64_t(channel)))[angleId];
    }
    int tableRows()
    {
        auto* table = static_cast<SpreadSheetModel*>(frb.spreadSheetModel());
        table->setAllDisplayed(true);
        frb.setSpreadSheetEnabled(true);
        frb.updateSpreadSheetData();
        return table->rowCount();
    }
};

TEST(FmcwStack, AFramePlaysIntoTheGridAtChannelAndAngleId)
{
    Stack s;
    s.run({packet(1, 100, 1000, 0), packet(1, 120, 1000, 0)});
    EXPECT_EQ(s.frb.primitiveCount(), 320000);
    EXPECT_EQ(s.frb.vertex().size(), 320000 * int(sizeof(PointXYZIJ)));
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(s.point(ch, 100).channel, ch + 1);
        EXPECT_EQ(s.point(ch, 139).angleId, 139);
        EXPECT_FLOAT_EQ(s.point(ch, 110).distance, 10.0f);
        EXPECT_TRUE(s.point(ch, 110).drawn);
        EXPECT_FALSE(s.point(ch, 99).drawn);
        EXPECT_FALSE(s.point(ch, 140).drawn);
    }
    EXPECT_EQ(s.tableRows(), 8 * 40);

    // The next frame shows only its own cells.
    s.run({packet(1, 5000, 1000, 0)});
    EXPECT_FALSE(s.point(3, 110).drawn);
    EXPECT_EQ(s.point(3, 110).channel, 0);
    EXPECT_TRUE(s.point(3, 5010).drawn);
    EXPECT_EQ(s.tableRows(), 8 * 20);
}

// Approaching points carry a negative velocity in I: they are drawn, listed
// and exported all the same.
TEST(FmcwStack, ApproachingPointsStayInTheTable)
{
    for (const int mode : {14, 13, 9}) {
        Stack s;
        s.frb.setColorMode(mode);
        // Raw -300 is shown as -3 m/s in the default velocity modes (the
        // platform's velocity taken off and the sign turned twice).
        s.run({packet(1, 0, 500, -300), packet(1, 20, 500, 300)});
        const PointXYZIJ& approaching = s.vertex(2, 5);
        const PointXYZIJ& receding = s.vertex(2, 25);
        EXPECT_FLOAT_EQ(approaching.i, -3.0f) << mode;
        EXPECT_FLOAT_EQ(receding.i, 3.0f) << mode;
        EXPECT_FLOAT_EQ(approaching.j, mode == 9 ? 256.0f : 77.0f) << mode;
        EXPECT_EQ(s.tableRows(), 8 * 40) << mode;
    }
    Stack s;
    s.frb.setColorMode(7);
    s.run({packet(1, 0, 500, 300)});
    EXPECT_FLOAT_EQ(s.vertex(0, 0).i, 77.0f / 256.0f);
    EXPECT_FLOAT_EQ(s.vertex(0, 0).j, -1.0f);
}

TEST(FmcwStack, DisabledChannelsAndTheDistanceFilterHide)
{
    Stack s;
    s.frb.setDisplayedFlag(4, false);
    s.frb.setFilter(QVariantList{1.0, 100.0, 50.0, 5.94, 1.66, 169.4, 190.71, 169.5, 191.2, 170.1, 191.5});
    s.frb.setPointFilterEnabled(true);
    // 0.5 m is closer than the filter's 1 m; 10 m passes.
    s.run({packet(1, 0, 50, 0), packet(1, 20, 1000, 0)});
    EXPECT_FALSE(s.point(0, 5).drawn);
    EXPECT_TRUE(s.point(0, 25).drawn);
    EXPECT_FALSE(s.point(4, 25).drawn);
    EXPECT_EQ(s.vertex(4, 25).i, -1.0f);
    EXPECT_EQ(s.tableRows(), 7 * 20);
}

// Along a channel, one fast point among still neighbours is noise; the first
// two and last two kept points are never judged.
TEST(FmcwStack, TheIsolatedPointFilterHidesALoneFastPoint)
{
    Stack s;
    s.frb.setPointFilterEnabled(true);
    std::vector<std::uint8_t> p = packet(1, 0, 1000, 0);
    // Block 10, channel 0: 10 m/s where its neighbours stand still; block 0
    // channel 0 as fast, but at the channel's edge. Channel 5 has its lone
    // fast point at block 14; on channel 6 a run of three, 6 to 8, loses only
    // its middle one.
    const auto fast = [&](int b, int channel) {
        storeLE16(p.data() + FMCW::blocksAt(1) + FMCW::kBlockBytes * std::uint32_t(b) + FMCW::kUnitsAt +
                      FMCW::kUnitBytes * std::uint32_t(channel) + 2,
                  std::uint16_t(std::int16_t(1000)));
    };
    for (const auto& [b, channel] : {std::pair{0, 0}, {10, 0}, {14, 5}, {6, 6}, {7, 6}, {8, 6}})
        fast(b, channel);
    s.run({p});
    EXPECT_FALSE(s.point(0, 10).drawn);
    EXPECT_TRUE(s.point(0, 0).drawn);
    EXPECT_TRUE(s.point(0, 9).drawn);
    EXPECT_TRUE(s.point(1, 10).drawn);
    EXPECT_FALSE(s.point(5, 14).drawn);
    EXPECT_TRUE(s.point(5, 10).drawn);
    EXPECT_TRUE(s.point(6, 6).drawn);
    EXPECT_FALSE(s.point(6, 7).drawn);
    EXPECT_TRUE(s.point(6, 8).drawn);
    EXPECT_EQ(s.tableRows(), 8 * 20 - 3);
}

TEST(FmcwStack, SubLidarWindowsHideOutsideTheirAzimuths)
{
    Stack s;
    s.frb.setSublidarFilterEnabled(true);
    // Every 5.2 point of these packets lies at one azimuth; windows are set
    // around it for sub-lidar 0, away from it for sub-lidar 1.
    s.run({packet(2, 1, 1000, 0)});
    const float az = s.point(0, 1).azimuth;
    s.frb.setFilter(QVariantList{0.0, 1000.0, 100.0, 5.94, 1.66, az - 1.0, az + 1.0, az + 1.0, az + 2.0, 0.0, 0.0});
    s.run({packet(2, 1, 1000, 0), packet(2, 10001, 1000, 0), packet(2, 30001, 1000, 0)});
    EXPECT_TRUE(s.point(0, 1).drawn);
    EXPECT_FALSE(s.point(0, 10001).drawn);
    // Sub-lidar 3 has no window, and 5.1 ids past 30000 fall on it.
    EXPECT_TRUE(s.point(0, 30001).drawn);
    s.run({packet(1, 39990, 1000, 0)});
    EXPECT_EQ(s.point(0, 39995).channel, 1);
    EXPECT_TRUE(s.point(0, 39995).drawn);
}

TEST(FmcwStack, TheFieldOfViewIsThatOfTheFirstRunAfterAReset)
{
    Stack s;
    QSignalSpy changed(&s.frb, &DefaultFMCWPcapFrameRenderBuffer::currentFOVChanged);
    EXPECT_EQ(s.frb.currentFOV().toString(), QString());
    s.frb.setCurrentFOV();
    std::vector<std::uint8_t> p = packet(1, 0, 1000, 0);
    // Fast-axis angles of 0 and 4 degrees in blocks 0 and 1.
    storeLE16(p.data() + FMCW::blocksAt(1) + FMCW::kBlockBytes + 4, 0x8000 + 4 * 1024);
    s.run({p});
    EXPECT_EQ(changed.count(), 1);
    float lo = 1e9f, hi = -1e9f, elo = 1e9f, ehi = -1e9f;
    for (int ch = 0; ch < 8; ++ch)
        for (int a = 0; a < 20; ++a) {
            lo = std::min(lo, s.point(ch, a).azimuth), hi = std::max(hi, s.point(ch, a).azimuth);
            elo = std::min(elo, s.point(ch, a).elevation), ehi = std::max(ehi, s.point(ch, a).elevation);
        }
    const QString want = QStringLiteral("azi:%1° ele:%2°").arg(double(hi - lo), 0, 'f', 2).arg(double(ehi - elo), 0, 'f', 2);
    EXPECT_GT(hi - lo, 0.5f);
    EXPECT_EQ(s.frb.currentFOV().toString(), want);
    // A later, narrower frame leaves it.
    s.run({packet(1, 0, 1000, 0)});
    EXPECT_EQ(s.frb.currentFOV().toString(), want);
}

// The grid a frame leaves is the one a stack that played only that frame
// holds, whatever played before: cells of earlier frames that this one does
// not write are empty, bit for bit, across settings changes, an empty frame
// (which leaves every cell empty), a reset of the rings and the
// isolated-point filter.
TEST(FmcwStack, AFrameLeavesTheGridOfAFreshStackWhateverPlayedBefore)
{
    using Setup = void (*)(DefaultFMCWPcapFrameRenderBuffer&);
    struct Step {
        const char* what;
        std::vector<std::vector<std::uint8_t>> frame;
        Setup setup;
        bool reset;
    };
    const Setup none = [](DefaultFMCWPcapFrameRenderBuffer&) {};
    const Setup filtered = [](DefaultFMCWPcapFrameRenderBuffer& frb) { frb.setPointFilterEnabled(true); };
    std::vector<std::uint8_t> lone = packet(1, 300, 1000, 0);
    storeLE16(lone.data() + FMCW::blocksAt(1) + FMCW::kBlockBytes * 10 + FMCW::kUnitsAt + 2, std::uint16_t(1000));
    const std::vector<Step> steps = {
        {"two packets", {packet(1, 100, 1000, 0), packet(1, 120, 1000, 0)}, none, false},
        {"an overlapping one", {packet(1, 110, 500, 300, 9)}, none, false},
        {"the same again", {packet(1, 110, 500, 300, 9)}, none, false},
        {"no packet", {}, none, false},
        {"5.2 far apart", {packet(2, 1, 1000, 0), packet(2, 10001, 800, -200), packet(2, 30001, 1000, 0)}, none, false},
        {"after a reset", {packet(2, 10005, 700, 0)}, none, true},
        {"a lone fast point hidden", {lone, packet(1, 320, 1000, 0)}, filtered, false},
        {"the filter's frame again, one packet", {packet(1, 320, 1000, 0)}, filtered, false},
        {"the first again", {packet(1, 100, 1000, 0), packet(1, 120, 1000, 0)}, none, false},
    };
    const auto sameBits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Field by field: a record's padding is no output.
    const auto sameRecord = [&sameBits](const FMCWPointInfo& p, const FMCWPointInfo& q) {
        return sameBits(p.time, q.time) && sameBits(p.fastAxisAngle, q.fastAxisAngle) && sameBits(p.azimuth, q.azimuth) &&
               sameBits(p.slowAxisAngle, q.slowAxisAngle) && sameBits(p.elevation, q.elevation) &&
               sameBits(p.distance, q.distance) && sameBits(p.velocity, q.velocity) &&
               sameBits(p.shownVelocity, q.shownVelocity) && sameBits(p.x, q.x) && sameBits(p.y, q.y) &&
               sameBits(p.z, q.z) && p.angleId == q.angleId && p.intensity == q.intensity && p.channel == q.channel &&
               p.selected == q.selected && p.almostStill == q.almostStill && p.reserved == q.reserved &&
               p.drawn == q.drawn;
    };
    const PointXYZIJ noVertex{};
    const FMCWPointInfo noPoint{};
    Stack played;
    for (const Step& step : steps) {
        const bool empty = step.frame.empty();
        Stack fresh;
        step.setup(played.frb);
        step.setup(fresh.frb);
        if (step.reset)
            played.frb.clear();
        // Both list their points: the table's marks are cells' output too.
        played.tableRows();
        fresh.tableRows();
        for (const auto& p : step.frame) {
            played.add(p);
            fresh.add(p);
        }
        played.parser();
        if (!empty)
            fresh.parser();
        int differing = 0;
        for (int ch = 0; ch < 8; ++ch)
            for (int a = 0; a < int(FMCW::kAngleIds); ++a)
                if (!sameBits(played.vertex(ch, a), empty ? noVertex : fresh.vertex(ch, a)) ||
                    !sameRecord(played.point(ch, a), empty ? noPoint : fresh.point(ch, a)))
                    ++differing;
        EXPECT_EQ(differing, 0) << step.what;
        EXPECT_EQ(played.tableRows(), empty ? 0 : fresh.tableRows()) << step.what;
    }
}

TEST(FmcwStack, FramesOfAScanAndAStream)
{
    FMCWTraits::Detector scan;
    FMCWTraits::LiveDetector live;
    std::vector<std::uint64_t> scanned, streamed;
    for (std::uint16_t id : {100, 200, 50, 60, 10}) {
        const auto p = packet(1, id, 1, 0);
        scan.feed(p.data(), std::uint32_t(p.size()), nullptr);
        live.feed(p.data(), std::uint32_t(p.size()), nullptr);
        scanned.push_back(scan.frame());
        streamed.push_back(live.frame());
    }
    EXPECT_EQ(scanned, (std::vector<std::uint64_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(streamed, scanned);
    FMCWTraits::Detector v2;
    const auto p = packet(2, 1, 1, 0);
    for (int k = 0; k < 400; ++k)
        v2.feed(p.data(), std::uint32_t(p.size()), nullptr);
    EXPECT_EQ(v2.frame(), 0u);
    v2.feed(p.data(), std::uint32_t(p.size()), nullptr);
    EXPECT_EQ(v2.frame(), 1u);

    // A packet of a stray time (the year 2100), which the clip drops, counts
    // toward no frame of either layout; a run of them is a clock change.
    for (const std::uint8_t minor : {1, 2}) {
        FMCWTraits::Detector d;
        const auto near = packet(minor, 100, 1, 0);
        auto far = packet(minor, 0, 1, 0);
        far[FMCW::tailAt(minor) + 11] = 200;
        const auto feed = [&d](const std::vector<std::uint8_t>& q) { d.feed(q.data(), std::uint32_t(q.size()), nullptr); };
        for (int k = 0; k < 200; ++k)
            feed(near);
        feed(far);
        for (int k = 0; k < 200; ++k)
            feed(near);
        EXPECT_EQ(d.frame(), 0u) << "minor " << int(minor);
        feed(near);
        EXPECT_EQ(d.frame(), minor == 2 ? 1u : 0u) << "minor " << int(minor);
        for (int k = 0; k < 4; ++k)
            feed(far);
        EXPECT_EQ(d.frame(), 1u) << "a clock change: 5.1 sees its angle id fall, 5.2 is past its 400th packet";
    }
}

} // namespace
