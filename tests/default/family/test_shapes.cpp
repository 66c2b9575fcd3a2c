// Batch shapes beyond a byte and stacks with two ring sets, on the test
// model's variants wired by hand.
#include "test_stack_shapes.h"

#include <zelto/capture_writer.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

constexpr std::uint64_t kShapesT0 = 1614834367000000ull;

// One variant's producer, parser and file loader over a capture of the
// datagrams `packet` makes for (azimuth, time).
template <class Traits>
class HandStack {
public:
    using Packet = std::function<std::vector<std::uint8_t>(std::uint16_t, std::uint64_t)>;

    HandStack()
    {
        parser_.setPacketBuffer(producer_.packetBuffer());
        producer_.addSuccessor(&parser_);
        parser_.frameRenderBuffer()->setPlaying(playing_);
        loader_.setFrameRenderBuffer(parser_.frameRenderBuffer());
    }

    // Rotations of `perRotation` datagrams, 100 us apart.
    void load(int rotations, int perRotation, const Packet& packet)
    {
        const QString path = dir_.filePath("c.pcap");
        CaptureWriter w;
        ASSERT_GE(w.open(path.toStdString()), 0);
        std::uint64_t us = kShapesT0;
        for (int r = 0; r < rotations; ++r)
            for (int k = 0; k < perRotation; ++k, us += 100)
                w.udp(std::int64_t(us) * 1000, 2368, packet(std::uint16_t(k * 36000 / perRotation), us));
        w.close();
        QSharedPointer<FileSource> source(new FileSource);
        source->path = path;
        source->playing = playing_;
        loader_.swapFileSource(source);
        producer_.track()->addClip(loader_.clip());
        loader_.run();
        producer_.track()->updateTimeInterval();
    }

    void step(std::uint64_t us)
    {
        producer_.timeCursorToggle()->setTimeCursor(zelto::toTime(us));
        producer_.run();
        parser_.run();
    }

    auto* frb() { return parser_.frameRenderBuffer(); }
    auto* producer() { return &producer_; }

    long drawn()
    {
        const QByteArray bytes = frb()->vertex();
        const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
        long n = 0;
        for (int k = 0; k < bytes.size() / int(sizeof(PointXYZIJ)); ++k)
            n += v[k].i >= 0.0f;
        return n;
    }

private:
    QTemporaryDir dir_;
    SharedFlag playing_ = makeSharedFlag(false);
    typename Traits::Producer producer_{nullptr};
    typename Traits::Parser parser_{nullptr};
    typename Traits::FileLoader loader_{nullptr};
};

} // namespace

// Counts past a byte reach the rows, the laser view and the track's name
// whole: a byte would keep 62 of 318 lasers.
TEST(Shapes, WideLaserCountsGiveRowsOfEveryLaser)
{
    struct Case {
        std::uint16_t lasers;
        std::uint8_t blocks;
    };
    for (const Case c : {Case{255, 2}, Case{256, 1}, Case{318, 1}, Case{160, 3}, Case{512, 1}}) {
        SCOPED_TRACE(c.lasers);
        HandStack<TestModelWideTraits> s;
        s.load(3, 10, [&](std::uint16_t azimuth, std::uint64_t us) {
            return testWidePacket(azimuth, us, c.lasers, c.blocks);
        });
        s.step(kShapesT0 + 1500); // inside the second rotation
        auto* frb = s.frb();
        const int perPacket = int(c.lasers) * c.blocks;
        EXPECT_EQ(frb->laserNum(), c.lasers);
        EXPECT_EQ(frb->blockNum(), c.blocks);
        EXPECT_EQ(frb->pointsPerPacket(), perPacket);
        EXPECT_EQ(frb->batchShape().lasers, c.lasers);
        EXPECT_EQ(frb->batchShape().widest, unsigned(perPacket));
        EXPECT_EQ(frb->laserPoints().size(), int(c.lasers) * int(sizeof(PointXYZI)));
        EXPECT_EQ(s.drawn(), 10L * perPacket);
        EXPECT_EQ(s.producer()->track()->lidarName(), c.lasers == 318 ? "TestModelWide-318" : "TestModelWide");
    }
}

// By frame the rows of the first set, by time those of the second; a
// switch shows the other set as the last run left it.
TEST(Shapes, ThePlayModeChoosesTheRingSetAndASwitchKeepsTheOther)
{
    HandStack<TestModelTwoSetsTraits> s;
    s.load(40, 10, [](std::uint16_t azimuth, std::uint64_t us) { return testPacket(azimuth, us); });
    auto* frb = s.frb();
    constexpr int kPerPacket = 16 * 2;
    s.step(kShapesT0 + 1500);
    ASSERT_EQ(s.drawn(), 10 * kPerPacket);
    EXPECT_EQ(frb->primitiveCount(), kPerPacket * 10) << "the rows the first set's run reached";
    const QByteArray byFrame = frb->vertex();

    frb->setplayByFrame(false);
    EXPECT_EQ(frb->primitiveCount(), 0) << "the second set has no row yet";
    EXPECT_EQ(s.drawn(), 0) << "the second set has had no run yet";
    s.step(kShapesT0 + 3000);
    EXPECT_EQ(frb->vertexRing().size(), 15u) << "the packets after the last cursor, 100 us apart";
    const long byTime = s.drawn();
    EXPECT_EQ(byTime, 15L * kPerPacket);

    frb->setplayByFrame(true);
    EXPECT_EQ(frb->vertex(), byFrame) << "the first set as its last run left it";
    frb->setplayByFrame(false);
    EXPECT_EQ(s.drawn(), byTime);

    // Clearing empties both: neither shows what played before.
    frb->clear();
    EXPECT_EQ(s.drawn(), 0);
    frb->setplayByFrame(true);
    EXPECT_EQ(s.drawn(), 0);
}

// A frame of more packets than the set's rows keeps its newest: without
// the bound the batch would overrun the rows (a stopped program).
TEST(Shapes, AFrameLargerThanTheSetKeepsItsNewestRows)
{
    HandStack<TestModelTwoSetsTraits> s;
    s.load(3, 800, [](std::uint16_t azimuth, std::uint64_t us) { return testPacket(azimuth, us); });
    auto* frb = s.frb();
    s.step(kShapesT0 + 800 * 100 + 40000); // inside the second rotation
    auto& rows = frb->vertexRing();
    ASSERT_EQ(rows.size(), 750u);
    EXPECT_EQ(std::uint64_t(rows.header_of_row(rows.row_of(0)).us), kShapesT0 + (800 + 50) * 100);
    EXPECT_EQ(std::uint64_t(rows.header_of_row(rows.row_of(749)).us), kShapesT0 + (800 + 799) * 100);
    EXPECT_EQ(s.drawn(), 750L * 32);

    // By time the larger set takes the same frame's newest 2,000 packets
    // no more than it has: a frame period of 100 ms holds 1,001 of them.
    frb->setplayByFrame(false);
    s.step(kShapesT0 + 3 * 800 * 100 - 100);
    EXPECT_EQ(frb->vertexRing().size(), 1001u);
}
