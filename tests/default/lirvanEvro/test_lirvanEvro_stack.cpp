// The LirvanEvro stack on generated captures: rotations drawn one by one,
// its two heads and status line, hidden channels and the filter, and a
// stream fed as the probe does.
#include "conformance_stacks.h"
#include "lirvanEvro_adapter.h"

#include <default/default_lirvanEvro_pcap_net_loader.h>
#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>
#include <default/default_pcap_net_loader.h>

#include <Core/category.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// The file name is fixed, so a second call with the same folder writes to the same path; a test
// that needs two captures at once needs two folders. The status line check for "evro.pcap" rests
// on this name too. A failed generation is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value, and the path is returned anyway.
QString generate(const QTemporaryDir& dir, const QStringList& args)
{
    const QString out = dir.filePath("evro.pcap");
    EXPECT_TRUE(LirvanEvroConformance::generate(out, args));
    return out;
}

// Decodes packets [first, last) of a capture independently of the stack and
// counts the slots that draw (no-return slots draw at the origin).
long countReturns(const QString& path, long first, long last)
{
    const auto datagrams = conformance::readDatagrams(path);
    // The upper bound is clamped to the capture's size, so a range past the end counts only the
    // packets that exist and gives 0 when none do.
    long returns = 0;
    for (long k = first; k < last && k < long(datagrams.size()); ++k)
        returns += conformance::decodedPoints<LirvanEvroTraits>(datagrams[std::size_t(k)].data(),
                                                std::uint32_t(datagrams[std::size_t(k)].size()));
    return returns;
}

long drawnVertices(DefaultLirvanEvroPcapFrameRenderBuffer* frb)
{
    return long(conformance::drawnVertices(frb->vertex()).size());
}

class EvroStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        conformance::registerDefaultPlugin();
        stacks_ = std::make_unique<conformance::Stacks<LirvanEvroConformance>>();
        top_ = stacks_->top;
        // The stacks share this flag with the test. The stream test hands the same flag to its
        // network source, so both sides see one playing state.
        stacks_->playing = playing_;
    }
    void TearDown() override
    {
        // top_ is a second shared reference to the top category, so it is released before the
        // stacks object that supplied it. The raw pointers below own nothing and must not be used
        // after this.
        top_.reset();
        stacks_.reset();
    }

    // Opens, routes and scans a capture as the program does.
    void open(const QString& path)
    {
        ASSERT_TRUE(stacks_->open(path)) << "not routed";
        // Stacks are keyed by UDP port. 2368 is the port the generated captures are routed by, and
        // it reappears as the suffix of the category and functor names in the stream test.
        stack_ = stacks_->stack(2368);
        ASSERT_TRUE(stack_);
        producer_ = stacks_->producer(2368);
        parser_ = stacks_->parser(2368);
        ASSERT_TRUE(producer_ && parser_);
    }

    // One cursor step through a task graph on the shared executor.
    void step(double seconds) { stacks_->stepNodes(producer_, parser_, zelto::toTime(seconds)); }

    // Declared first and so destroyed last: the folder with the capture stays until the members
    // below are gone.
    QTemporaryDir dir_;
    std::unique_ptr<conformance::Stacks<LirvanEvroConformance>> stacks_;
    QSharedPointer<Category::Instance> top_;
    Category::Instance* stack_ = nullptr;
    DefaultLirvanEvroPcapProducer* producer_ = nullptr;
    DefaultLirvanEvroPcapParser* parser_ = nullptr;
    SharedFlag playing_ = makeSharedFlag(false);
};

// Start of the generated captures in seconds since the epoch. At 100 ms per rotation, kStart +
// 0.05 is the middle of the first rotation and kStart + 0.25 the middle of the third.
constexpr double kStart = 1614834367.0;

} // namespace

TEST_F(EvroStack, ACaptureIsRoutedScannedAndDrawnRotationByRotation)
{
    const QString path = generate(dir_, {"--rotations", "3"});
    open(path);
    auto* track = producer_->defaultLirvanEvroPcapTrackBuffer();
    // value(0) gives a null pointer when the track has no clip, which the assertion below reports,
    // where indexing an empty list would be undefined.
    auto* clip = qobject_cast<PcapFileBufferBase*>(track->clips().value(0));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->frameCount(), 3);
    EXPECT_EQ(track->port(), 2368);
    EXPECT_EQ(track->trackBody(), "DefaultFileByFrameTrackBody.qml");

    // 600 rpm: 225 packets of 8 blocks per rotation.
    auto* frb = parser_->defaultLirvanEvroPcapFrameBuffer();
    for (int rotation = 0; rotation < 3; ++rotation) {
        // The cursor goes to the middle of the rotation, 50 ms from either edge, so small timing
        // differences cannot select a neighbour. Rotation 2, for example, is asked for at kStart +
        // 0.25 and must draw what packets 450 to 674 decode to.
        step(kStart + 0.1 * rotation + 0.05);
        EXPECT_EQ(frb->vertexRing().size(), 225u) << "rotation " << rotation;
        EXPECT_EQ(drawnVertices(frb), countReturns(path, 225L * rotation, 225L * (rotation + 1)))
            << "rotation " << rotation;
    }
    EXPECT_EQ(track->lidarName(), "LirvanEvro-B");
    EXPECT_EQ(frb->laserNum(), 32);
    // 32 lasers times 8 blocks. The 16-laser head in the next test halves this to 128 with the
    // same 8 blocks.
    EXPECT_EQ(frb->pointsPerPacket(), 256);
    EXPECT_EQ(frb->framePeriod(), std::chrono::milliseconds(100));
    EXPECT_TRUE(frb->status().startsWith("Motor Speed: 600\t\tReturn Mode: "));
    EXPECT_TRUE(frb->status().endsWith("evro.pcap\t"));
}

TEST_F(EvroStack, PlayingByTimeShowsTheWindowBeforeTheCursor)
{
    const QString path = generate(dir_, {"--lasers", "16", "--no-seq", "--rotations", "3"});
    open(path);
    auto* frb = parser_->defaultLirvanEvroPcapFrameBuffer();
    frb->setplayByFrame(false);
    // The window reaches back 101 ms from here, to about kStart + 0.149, so it lies wholly inside
    // the 300 ms capture. At 225 packets per 100 ms, one every 0.444 ms, it holds about 227
    // packets and straddles two rotations, hence the tolerance of two below.
    step(kStart + 0.25);
    // The frame period (100 ms) + 1 ms before the cursor: about one rotation.
    EXPECT_NEAR(double(frb->vertexRing().size()), 226.0, 2.0);
    EXPECT_EQ(producer_->defaultLirvanEvroPcapTrackBuffer()->lidarName(), "LirvanEvro-A");
    EXPECT_EQ(frb->pointsPerPacket(), 128);
}

TEST_F(EvroStack, HiddenChannelsAndTheFilterAreNotDrawn)
{
    const QString path = generate(dir_, {"--rotations", "2"});
    open(path);
    auto* frb = parser_->defaultLirvanEvroPcapFrameBuffer();
    step(kStart + 0.05);
    const long all = drawnVertices(frb);
    ASSERT_GT(all, 0);
    // The flag is true for even c, which leaves 16 of the 32 channels displayed.
    for (int c = 0; c < 32; ++c)
        frb->setDisplayedFlag(c, c % 2 == 0, false);
    // The cursor stays where it was, so the same packets are drawn and only the flags can account
    // for a different count.
    step(kStart + 0.05);
    const long even = drawnVertices(frb);
    // Channels need not have equal numbers of returns, so the count is held between a quarter and
    // three quarters instead of at exactly half.
    EXPECT_GT(even, all / 4);
    EXPECT_LT(even, all * 3 / 4);
    // The list holds minimum and maximum pairs. The third, 0 to 2, limits the distance in metres.
    // The odd channels are still hidden, so the result is compared with the even count and not
    // with the full one.
    frb->filterModel()->setFilter(true, QVariantList{-360, 360, -360, 360, 0, 2, -1000, 1000, -1000, 1000, -1000, 1000},
                                  QVariantList{0, 255, 0, 65535});
    step(kStart + 0.05);
    EXPECT_LT(drawnVertices(frb), even) << "returns beyond 2 m are hidden";
}


TEST_F(EvroStack, AStreamIsRoutedToTheStacksNetLoaderAndPlays)
{
    const auto datagrams = conformance::readDatagrams(generate(dir_, {"--rotations", "2"}));
    ASSERT_EQ(datagrams.size(), 450u);
    Category::Instance* top = top_.data();
    // Functors are found by qualified class name plus a number: 0 for the loader in the top
    // category, the port for those of a stack. A misspelt name gives a null pointer, not an error.
    auto* netLoader = qobject_cast<DefaultPcapNetLoader*>(
        top->functors.value("zelto::nimbulo::DefaultPcapNetLoader0").data());
    ASSERT_TRUE(netLoader);
    EXPECT_EQ(netLoader->inputNetToggle()->productModelName(), "Default");

    // The probe: the program writes a datagram into the toggle's source and
    // runs the node on the GUI thread.
    QSharedPointer<NetSource> source = netLoader->inputNetToggle()->newNetSource();
    source->playing = playing_;
    source->udpPort = 2368;
    source->dorvoPort = 0; // no sensor to ask for corrections
    // The packet storage is reused for every datagram, so packetLength has to be set with each
    // copy; otherwise the loader would go by the length of the previous one.
    std::copy(datagrams[0].begin(), datagrams[0].end(), source->packet.begin());
    source->packetLength = int(datagrams[0].size());
    netLoader->run(); // a zero Dorvo port skips the corrections retrieval
    // Routing shows in the source's parent: it starts under the toggle and must end under the new
    // stack's own loader, which is checked once that loader has been looked up.
    ASSERT_NE(source->parent(), netLoader->inputNetToggle()) << "not routed";

    stack_ = top->subCategories.value("DefaultLirvanEvroPcapCategory2368").data();
    ASSERT_TRUE(stack_);
    auto* loader = qobject_cast<DefaultLirvanEvroPcapNetLoader*>(
        stack_->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapNetLoader2368").data());
    ASSERT_EQ(source->parent(), loader);
    producer_ = qobject_cast<DefaultLirvanEvroPcapProducer*>(
        stack_->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapProducer2368").data());
    parser_ = qobject_cast<DefaultLirvanEvroPcapParser*>(
        stack_->functors.value("zelto::nimbulo::DefaultLirvanEvroPcapParser2368").data());
    auto* track = producer_->defaultLirvanEvroPcapTrackBuffer();
    EXPECT_EQ(track->trackBody(), "DefaultNetTrackBody.qml");
    EXPECT_EQ(track->port(), 2368) << "streams show their port at once";

    // The source thread: every datagram through the stack's net loader.
    QSharedPointer<Functor> shared = top->sharedFunctor(loader);
    // Capturing by reference is sound because the thread is joined before the locals go out of
    // scope. The whole capture is sent, including the datagram already used as the probe. The
    // count must still be exactly 450, so the probe's copy may not be stored as well.
    std::thread feeder([&] {
        for (const auto& d : datagrams) {
            std::copy(d.begin(), d.end(), source->packet.begin());
            source->packetLength = int(d.size());
            shared->run();
        }
    });
    feeder.join();
    auto* clip = loader->defaultLirvanEvroPcapNetBuffer();
    QElapsedTimer wait;
    wait.start();
    // Joining the feeder does not show that the packets have reached the clip, so the count is
    // polled for up to 30 seconds. On a timeout the assertion below reports how many arrived.
    while (clip->packetCount() < 450 && wait.elapsed() < 30000)
        QThread::msleep(10);
    ASSERT_EQ(clip->packetCount(), 450u);
    track->updateTimeInterval();

    // By frame: the newest frame is still arriving, so the one before plays.
    step(kStart + 0.15);
    EXPECT_EQ(parser_->defaultLirvanEvroPcapFrameBuffer()->vertexRing().size(), 225u);
    source->stop();
}

// The parser's rows hold what the decoder gives for each packet, drawn
// through the colours, and a packet smaller than the rows (16 lasers among
// 32-laser packets) leaves none of an earlier frame's points in its row,
// whose storage the new frame takes again.
TEST_F(EvroStack, EveryRowHoldsItsPacketsRecordsAndNoOlderPoints)
{
    QTemporaryDir narrowDir;
    ASSERT_TRUE(narrowDir.isValid());
    const auto wide = conformance::readDatagrams(generate(dir_, {"--rotations", "1"}));
    const auto narrow = conformance::readDatagrams(generate(narrowDir, {"--rotations", "1", "--lasers", "16"}));
    ASSERT_GT(wide.size(), 8u);
    ASSERT_GT(narrow.size(), 8u);
    // No stack is involved: the producer only lends its packet buffer and is never run, and the
    // test fills the ring itself. It is declared before the parser, so the buffer outlives the
    // parser that points to it.
    DefaultLirvanEvroPcapProducer producer(nullptr);
    DefaultLirvanEvroPcapParser parser(nullptr);
    parser.setPacketBuffer(producer.packetBuffer());
    auto* frb = parser.frameRenderBuffer();
    frb->setplayByFrame(true);
    // As the producer sets them from the batch's widest packets.
    frb->setLaserNum(32);
    frb->setBlockNum(8);

    const auto run = [&](const std::vector<const conformance::Datagram*>& batch) {
        auto& ring = producer.packetBuffer()->ring();
        ring.clear();
        for (std::size_t k = 0; k < batch.size(); ++k) {
            LirvanEvroPacketUnion p(batch[k]->data(), std::uint32_t(batch[k]->size()));
            p.time = zelto::toTime(kStart + 0.001 * double(k));
            p.index = std::int32_t(k);
            ring.push_back(std::move(p));
        }
        parser.run();
        auto& vertices = frb->vertexRing();
        auto& points = frb->pointRing();
        ASSERT_EQ(vertices.size(), batch.size());
        const std::uint64_t stride = vertices.stride();
        // 32 lasers times 8 blocks. A 16-laser packet has only 128 slots, so the other 128 in its
        // row must come out empty.
        ASSERT_EQ(stride, 256u);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            std::vector<LirvanEvroPointInfo> expected(stride);
            LirvanEvroStatus status;
            // The motor speed and displayed echo are taken from the frame buffer, so that the
            // reference decoding works under the same settings as the parser's.
            status.motorSpeed = frb->status_.motorSpeed;
            status.displayedEcho = frb->status_.displayedEcho;
            parsePointsEvro(frb->calibration.corrections, frb->calibration.firetimes,
                            frb->calibration.distanceCorrection, status, batch[k]->data(),
                            std::uint32_t(batch[k]->size()), std::uint32_t(k),
                            [&](int, int slot, const LirvanEvroPointInfo& p) { expected[std::size_t(slot)] = p; });
            // row_of turns the packet's place in the frame into its storage row. The two can
            // differ in a ring, so k must not be used as a row directly.
            const PointXYZIJ* v = vertices.row_elements(vertices.row_of(k));
            const LirvanEvroPointInfo* p = points.row_elements(points.row_of(k));
            long mismatches = 0;
            for (std::uint64_t s = 0; s < stride; ++s) {
                const LirvanEvroPointInfo& e = expected[s];
                // A record still at channel 0 was not filled by the decoder, so its vertex must
                // equal a default one. Otherwise i and j carry the colours of the main and the
                // split window.
                const PointXYZIJ want = e.channel == 0 ? PointXYZIJ{}
                                                       : PointXYZIJ{e.x, e.y, e.z, e.GetColor(frb->colorMode()),
                                                                    e.GetColor(frb->colorModeSplitWindow())};
                mismatches += v[s].x != want.x || v[s].y != want.y || v[s].z != want.z || v[s].i != want.i ||
                              v[s].j != want.j;
                // The compared length is the offset of selected but the comparison starts at
                // timestamp, so it covers exactly the fields before selected only while timestamp
                // is the first member.
                mismatches += std::memcmp(&p[s].timestamp, &e.timestamp, offsetof(LirvanEvroPointInfo, selected)) != 0 ||
                              p[s].selected != 0 || p[s].reserved != 0;
            }
            EXPECT_EQ(mismatches, 0) << "packet " << k << " of " << batch.size();
        }
    };
    run({&wide[0], &wide[1], &wide[2], &wide[3]});
    // Packets 0 and 2 are now narrow where the first batch had wide ones, so 128 slots in each
    // could still show old points. The third batch checks that such rows fill up completely again.
    run({&narrow[4], &wide[5], &narrow[6], &wide[7]});
    run({&wide[0], &wide[1], &wide[2], &wide[3]});
}
