// The Noxa stack wired by hand over generated captures: frames by their
// angle or id, play by frame and by time into the persistent grid, a
// disabled channel that erases its cells while the others keep theirs, the
// corrections file through the store and the PCD of drawn cells.
#include "conformance_support.h"

#include <default/default_noxa_pcap_file_loader.h>
#include <default/default_noxa_pcap_net_loader.h>
#include <default/default_noxa_pcap_parser.h>
#include <default/default_noxa_pcap_producer.h>

#include <capture/capture.h>
#include <Core/source.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

struct Case {
    const char* name;
    const char* minor;
    const char* echo;
    unsigned channels;
    unsigned echoes;
};
const Case kCases[] = {
    {"2.1 single", "1", "0", 8, 1},
    {"2.1 dual", "1", "1", 8, 2},
    {"2.2", "2", "0", 57, 1},
};

constexpr int kPackets = 40;
constexpr int kFrames = 3;

// The grid as the stack should hold it: cell (position, slot) holds one
// of the points the last batch that wrote it wrote there (two packets of a
// batch at one position leave either's point), with the corrections the
// store holds.
class ReferenceGrid {
public:
    void applyBatch(const std::vector<conformance::Datagram>& d, std::size_t from, std::size_t to, NoxaCalibration& c)
    {
        std::map<std::pair<int, int>, std::vector<NoxaPointInfo>> batch;
        for (std::size_t k = from; k < to; ++k) {
            NoxaStatus s;
            NoxaTraits::decode(c, s, d[k].data(), std::uint32_t(d[k].size()), 0,
                               [&](int r, int slot, const NoxaPointInfo& p) { batch[{r, slot}].push_back(p); });
        }
        for (auto& [cell, points] : batch)
            cells_[cell] = std::move(points);
    }
    // The cells of a vertex array of `stride` slots a row that break the
    // rule; with `points`, the drawn cells.
    long mismatches(const QByteArray& vertex, int stride, long* points = nullptr) const
    {
        const auto* v = reinterpret_cast<const PointXYZIJ*>(vertex.constData());
        const long n = long(vertex.size() / long(sizeof(PointXYZIJ)));
        long bad = 0, drawn = 0;
        for (long i = 0; i < n; ++i) {
            const bool shown = v[i].i >= 0;
            drawn += shown;
            const auto it = cells_.find({int(i / stride), int(i % stride)});
            if (it == cells_.end()) {
                bad += shown;
                continue;
            }
            bool ok = false;
            for (const NoxaPointInfo& p : it->second)
                ok = ok || (NoxaTraits::isPoint(p) ? shown && v[i].x == p.x && v[i].y == p.y && v[i].z == p.z
                                                   : !shown);
            bad += !ok;
        }
        if (points)
            *points = drawn;
        return bad;
    }

private:
    std::map<std::pair<int, int>, std::vector<NoxaPointInfo>> cells_;
};

class NoxaStack : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        conformance::clearDataFolder();
        producer_ = new DefaultNoxaPcapProducer(nullptr);
        parser_ = new DefaultNoxaPcapParser(nullptr);
        loader_ = new DefaultNoxaPcapFileLoader(nullptr);
        parser_->setPacketBuffer(producer_->packetBuffer());
        producer_->addSuccessor(parser_);
        playing_ = makeSharedFlag(false);
        frb()->setPlaying(playing_);
        loader_->setFrameRenderBuffer(frb());

        const Case& c = GetParam();
        const QString path = dir_.filePath("noxa.pcap");
        std::string message;
        ASSERT_TRUE(::nimbulo::capture::writeCapture(
            "Noxa", path.toStdString(),
            {{"minor", c.minor}, {"echo", c.echo}, {"frames", std::to_string(kFrames)},
             {"packets", std::to_string(kPackets)}},
            &message))
            << message;
        datagrams_ = conformance::readDatagrams(path);
        ASSERT_EQ(datagrams_.size(), std::size_t(kFrames * kPackets));
        QSharedPointer<FileSource> source(new FileSource);
        source->path = path;
        source->playing = playing_;
        loader_->swapFileSource(source);
        producer_->track()->addClip(loader_->clip());
        loader_->run();
        producer_->track()->updateTimeInterval();
    }
    void TearDown() override
    {
        delete loader_;
        delete parser_;
        delete producer_;
        conformance::clearDataFolder();
    }

    DefaultNoxaPcapFrameRenderBuffer* frb() const { return parser_->frameRenderBuffer(); }
    Time timeOf(std::size_t k) const
    {
        return NoxaModel::packetTime(datagrams_[k].data(), std::uint32_t(datagrams_[k].size()));
    }
    void step(Time cursor)
    {
        producer_->timeCursorToggle()->setTimeCursor(cursor);
        producer_->run();
        parser_->run();
    }
    std::vector<PointXYZIJ> drawn() const { return conformance::drawnVertices(frb()->vertex()); }
    // Packets [from, to) into the reference as one batch, with the store's
    // corrections.
    void apply(ReferenceGrid& grid, std::size_t from, std::size_t to)
    {
        grid.applyBatch(datagrams_, from, to, frb()->calibration);
    }
    long mismatches(const ReferenceGrid& grid, long* points = nullptr) const
    {
        return grid.mismatches(frb()->vertex(), frb()->pointsPerPacket(), points);
    }

    QTemporaryDir dir_;
    DefaultNoxaPcapProducer* producer_ = nullptr;
    DefaultNoxaPcapParser* parser_ = nullptr;
    DefaultNoxaPcapFileLoader* loader_ = nullptr;
    SharedFlag playing_;
    std::vector<conformance::Datagram> datagrams_;
};

} // namespace

TEST_P(NoxaStack, PlaysFramesIntoAGridThatKeepsItsCells)
{
    const Case& c = GetParam();
    EXPECT_EQ(frb()->source(), "Noxa.qml");
    ASSERT_EQ(loader_->clip()->frameCount(), kFrames);
    EXPECT_EQ(producer_->track()->lidarName(), "Noxa");

    // By frame: the middle frame's packets, and nothing else yet.
    step(timeOf(kPackets + kPackets / 2));
    EXPECT_EQ(loader_->clip()->frameID(), 1);
    EXPECT_EQ(frb()->primitiveCount(), int(Noxa::kPositions * c.channels * c.echoes));
    EXPECT_EQ(frb()->laserCount(), int(c.channels * c.echoes));
    ReferenceGrid grid;
    apply(grid, kPackets, 2 * kPackets);
    const auto frame = drawn();
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(mismatches(grid), 0);

    // Every return lies in the generator's hall.
    for (const PointXYZIJ& p : frame) {
        if (p.x == 0 && p.y == 0 && p.z == 0)
            continue;
        EXPECT_LE(std::abs(p.x), 12.05f);
        EXPECT_LE(std::abs(p.y), 20.05f);
        EXPECT_GE(p.z, -1.65f);
        EXPECT_LE(p.z, 4.05f);
    }

    // By time, with channel 1 off: the packets of the window rewrite their
    // cells (channel 1's now drawing nothing), every other cell keeps its
    // point of the frame before.
    frb()->setDisplayedFlag(0, false);
    frb()->setplayByFrame(false);
    const std::size_t last = 2 * kPackets + kPackets / 2;
    const Time cursor = timeOf(last) + (timeOf(last + 1) - timeOf(last)) / 2;
    step(cursor);
    std::size_t first = last + 1;
    while (first > 0 && timeOf(first - 1) >= cursor - std::chrono::milliseconds(125))
        --first;
    ASSERT_GT(last + 1 - first, 0u);
    ASSERT_GE(first, std::size_t(kPackets)) << "the window lies within frames 1 and 2";
    apply(grid, first, last + 1);
    EXPECT_EQ(mismatches(grid), 0) << "window " << first << ".." << last;
    EXPECT_LT(drawn().size(), frame.size()) << "channel 1's cells of the window are gone";
}

TEST_P(NoxaStack, WritesDrawnCellsToThePcdAndCorrectionsThroughTheStore)
{
    step(timeOf(kPackets / 2));
    const long points = long(drawn().size());
    ASSERT_GT(points, 0);
    const QString pcd = dir_.filePath("frame.pcd");
    ASSERT_TRUE(frb()->capture2PCD(QUrl::fromLocalFile(pcd)));
    QFile f(pcd);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromLatin1(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nPOINTS %1\n").arg(points))) << "hidden cells are not written";
    EXPECT_EQ(text.count('\n'), 11 + points);

    // A rotation and a channel's angles move the next frame's points; a
    // refused file changes nothing.
    const QString csv = dir_.filePath("c.csv");
    {
        QFile out(csv);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
        out.write("Channel,Elevation,Azimuth\n1,0.5,0\n2,-12.5,1.25\n");
    }
    ASSERT_TRUE(frb()->importCorrectionsFile(csv));
    EXPECT_FLOAT_EQ(frb()->calibration.corrections.elevation[0], 0.5f);
    EXPECT_FLOAT_EQ(frb()->calibration.corrections.azimuth[1], 1.25f);
    EXPECT_FLOAT_EQ(frb()->calibration.corrections.elevation[2], 0.0f);
    {
        QFile out(csv);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
        out.write("Channel,Elevation,Azimuth\n");
    }
    EXPECT_FALSE(frb()->importCorrectionsFile(csv)) << "a header-only file";
    EXPECT_FLOAT_EQ(frb()->calibration.corrections.elevation[0], 0.5f);
    const QString back = dir_.filePath("back.csv");
    ASSERT_TRUE(frb()->exportCorrectionsFile(back));
    QFile in(back);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromLatin1(in.readAll()).count('\n'), 1 + int(GetParam().channels) + 1);

    // The next frame covers the same positions: every cell takes the new
    // corrections.
    step(timeOf(kPackets + kPackets / 2));
    ReferenceGrid moved;
    apply(moved, kPackets, 2 * kPackets);
    EXPECT_EQ(mismatches(moved), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NoxaStack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(NoxaDetector, Layout21CutsWhereTheAngleFallsAndLayout22WhereTheIdChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("d.pcap");
    std::string message;
    ASSERT_TRUE(::nimbulo::capture::writeCapture("Noxa", path.toStdString(),
                                                 {{"minor", "2"}, {"frames", "1"}, {"packets", "6"}}, &message));
    auto d = conformance::readDatagrams(path);
    ASSERT_EQ(d.size(), 6u);
    // Layout 2.2: ids 4 4 5 255 0 0; the angle plays no part.
    const std::uint8_t ids[] = {4, 4, 5, 255, 0, 0};
    NoxaTraits::Detector detector;
    std::vector<std::uint64_t> got;
    for (std::size_t k = 0; k < d.size(); ++k) {
        d[k][Noxa::tailAt(Noxa::kV2) + 6] = ids[k];
        storeLE16(&d[k][Noxa::kBlocksOffset], std::uint16_t(100 - k));
        detector.feed(d[k].data(), std::uint32_t(d[k].size()), nullptr);
        got.push_back(detector.frame());
    }
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 0, 1, 2, 3, 3}));

    // Layout 2.1: a fall of block 0's angle, the id playing no part.
    ASSERT_TRUE(::nimbulo::capture::writeCapture("Noxa", path.toStdString(),
                                                 {{"minor", "1"}, {"frames", "1"}, {"packets", "5"}}, &message));
    d = conformance::readDatagrams(path);
    const std::uint16_t angles[] = {10, 20, 5, 5, 30000};
    NoxaTraits::Detector angles21;
    got.clear();
    for (std::size_t k = 0; k < d.size(); ++k) {
        storeLE16(&d[k][Noxa::kBlocksOffset], angles[k]);
        d[k][Noxa::tailAt(Noxa::kV1) + 6] = std::uint8_t(k);
        angles21.feed(d[k].data(), std::uint32_t(d[k].size()), nullptr);
        got.push_back(angles21.frame());
    }
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 0, 1, 1, 1}));
    // A refused datagram counts nothing.
    d[0][0] = 0;
    angles21.feed(d[0].data(), std::uint32_t(d[0].size()), nullptr);
    EXPECT_EQ(angles21.frame(), 1u);
}

// The stream loader checks each datagram where it arrives: a layout 2.2
// datagram announcing more channels than its blocks hold never reaches the
// clip, the others are framed by their ids.
TEST(NoxaStream, TakesCheckedDatagramsAndFramesThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.pcap");
    std::string message;
    ASSERT_TRUE(::nimbulo::capture::writeCapture("Noxa", path.toStdString(),
                                                 {{"minor", "2"}, {"frames", "3"}, {"packets", "10"}}, &message));
    auto d = conformance::readDatagrams(path);
    ASSERT_EQ(d.size(), 30u);
    DefaultNoxaPcapNetLoader loader;
    QSharedPointer<NetSource> source(new NetSource);
    NetSource* net = source.data();
    net->playing = makeSharedFlag(false);
    net->udpPort = 2368;
    loader.swapNetSource(source);
    const auto send = [&](const conformance::Datagram& g) {
        std::memcpy(net->packet.data(), g.data(), g.size());
        net->packetLength = int(g.size());
        loader();
    };
    conformance::Datagram wide = d[0];
    wide[6] = 58;
    send(wide);
    for (const auto& g : d)
        send(g);
    QElapsedTimer timer;
    timer.start();
    while (loader.clip()->packetCount() != d.size() && timer.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(loader.clip()->packetCount(), d.size());
    EXPECT_EQ(loader.clip()->frameCount(), 3);
    net->running.store(false);
}
