// The parser's point stores and inputs beside the rows per packet: cells
// that persist or are emptied each run, the reductions a grid run gathers,
// a frame read from a file, and what a run's signals and CSV may rely on.
#include "test_stack_stores.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

constexpr std::uint64_t kStoresT0 = 1614834367000000ull;

// One parser run over packets at these azimuths (whole degrees), 16 lasers
// by 2 blocks each.
template <class Parser>
void runOver(Parser& parser, DefaultTestModelPcapPacketBuffer& packets, const std::vector<int>& degrees)
{
    std::int32_t index = 0;
    for (int d : degrees) {
        const auto bytes = testPacket(std::uint16_t(d * 100), kStoresT0 + std::uint64_t(index) * 1000);
        packets.push_back_slot().assign(zelto::toTime(kStoresT0 + std::uint64_t(index) * 1000), index, bytes.data(),
                                        std::uint32_t(bytes.size()));
        ++index;
    }
    auto* frb = parser.frameRenderBuffer();
    frb->setLaserNum(16);
    frb->setBlockNum(2);
    parser.run();
}

template <class Traits>
struct GridStack {
    DefaultTestModelPcapPacketBuffer packets;
    StoreTestParser<Traits> parser;
    GridStack() { parser.setPacketBuffer(&packets); }
    StoreTestFrameRenderBuffer<Traits>& frb() { return *parser.frameRenderBuffer(); }
    void run(const std::vector<int>& degrees) { runOver(parser, packets, degrees); }
    // Whether cell (position, slot) is drawn.
    bool drawn(int position, int slot)
    {
        auto& ring = frb().vertexRing();
        return ring.row_elements(ring.row_of(std::uint64_t(position)))[slot].i >= 0.0f;
    }
};

} // namespace

// Run after run, which cells a grid still draws: a persistent grid keeps
// the positions a later run did not reach, a cleared grid shows only its
// own run's; a disabled channel's records erase their cells in both.
TEST(PointStores, GridCellsPersistOrClearByStore)
{
    struct Case {
        const char* name;
        bool persistent;
        long afterSecond, afterDisabled;
    };
    constexpr long kPacket = 16 * 2;
    const Case cases[] = {
        {"persistent", true, 3 * kPacket, 3 * kPacket - 2},
        {"cleared", false, 1 * kPacket, 1 * kPacket - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto check = [&](auto& stack) {
            stack.run({10, 20, 30});
            EXPECT_EQ(drawnCells(stack.frb()), 3 * kPacket);
            EXPECT_EQ(stack.packets.size(), 0u) << "a run drains its batch";
            stack.run({10});
            EXPECT_EQ(drawnCells(stack.frb()), c.afterSecond);
            EXPECT_EQ(stack.drawn(20, 0), c.persistent);
            EXPECT_TRUE(stack.drawn(10, 0));
            // Channel 3 (slots 2 and 18 of both blocks) off: position 10's
            // cells of it draw nothing any more, whatever the store.
            stack.frb().setDisplayedFlag(2, false);
            stack.run({10});
            EXPECT_EQ(drawnCells(stack.frb()), c.afterDisabled);
            EXPECT_FALSE(stack.drawn(10, 2));
            EXPECT_FALSE(stack.drawn(10, 18));
            EXPECT_TRUE(stack.drawn(10, 3));
            // An empty batch writes no cell.
            stack.run({});
            EXPECT_EQ(drawnCells(stack.frb()), c.persistent ? c.afterDisabled : 0);
        };
        if (c.persistent) {
            GridStack<TestGridTraits> stack;
            check(stack);
        } else {
            GridStack<TestClearedGridTraits> stack;
            check(stack);
        }
    }
}

// Two packets at one scan position write the same cells: the cell holds one
// of them whole, and the grid does not grow.
TEST(PointStores, PacketsAtOnePositionShareTheirCells)
{
    GridStack<TestGridTraits> stack;
    stack.run(std::vector<int>(200, 45));
    EXPECT_EQ(drawnCells(stack.frb()), 32);
    // Another width lays the grid out anew: no cell of the old width stays.
    stack.frb().setBlockNum(1);
    stack.packets.clear();
    const auto bytes = testPacket(9000, kStoresT0, 16, 1);
    stack.packets.push_back_slot().assign(zelto::toTime(kStoresT0), 0, bytes.data(), std::uint32_t(bytes.size()));
    stack.parser.run();
    EXPECT_EQ(drawnCells(stack.frb()), 16);
    EXPECT_TRUE(stack.drawn(90, 0));
}

// The per-task accumulators of a cleared grid's run are combined after the
// parallel loop: the extent over every packet's points, once per run.
TEST(PointStores, AClearedGridPublishesItsRunsReduction)
{
    struct Case {
        std::vector<int> degrees;
        float min, max;
        long points;
    };
    const Case cases[] = {
        {{10, 20, 30}, 10.0f, 30.1f, 96},
        {{300}, 300.0f, 300.1f, 32},
        {{5, 350, 100, 7}, 5.0f, 350.1f, 128},
    };
    GridStack<TestClearedGridTraits> stack;
    int runs = 0;
    for (const Case& c : cases) {
        stack.run(c.degrees);
        ++runs;
        EXPECT_EQ(stack.frb().published, runs);
        EXPECT_FLOAT_EQ(stack.frb().extent.min, c.min);
        EXPECT_NEAR(stack.frb().extent.max, c.max, 1e-4);
        EXPECT_EQ(stack.frb().extent.points, c.points);
    }
    // Many packets, many tasks: each point counted once.
    std::vector<int> all;
    for (int d = 0; d < 360; ++d)
        all.push_back(d);
    stack.run(all);
    EXPECT_EQ(stack.frb().extent.points, 360 * 32);
    EXPECT_FLOAT_EQ(stack.frb().extent.min, 0.0f);
    EXPECT_EQ(drawnCells(stack.frb()), 360 * 32);
}

// One file per frame: each frame shows exactly its file's points, in file
// order from the first cell; an empty path leaves the frame drawn before
// and runs nothing; points past the grid stay out of it.
TEST(PointStores, AFramePerFileShowsExactlyItsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& name, int points) {
        EXPECT_TRUE(writeFrameFile(dir.filePath(name), points));
        return dir.filePath(name);
    };
    StoreTestParser<TestFileFrameTraits> parser;
    auto& frb = *parser.frameRenderBuffer();
    QSignalSpy drawnSignals(&frb, &PcapFrameRenderBufferBase::vertexChanged);
    struct Case {
        QString path;
        long drawn;
        int emitted;
    };
    const Case cases[] = {
        {write("100.0.txt", 100), 100, 1},
        {write("100.5.txt", 7), 7, 1},     // no point of the larger frame left
        {QString(), 7, 0},                 // nothing under the cursor
        {write("101.0.txt", 300), 256, 1}, // 4 rows of 64 cells
        {dir.filePath("missing.txt"), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        drawnSignals.clear();
        parser.setFramePath(c.path);
        parser.run();
        EXPECT_EQ(drawnCells(frb), c.drawn);
        EXPECT_EQ(drawnSignals.count(), c.emitted);
    }
    parser.setFramePath(write("102.0.txt", 3));
    parser.run();
    const QByteArray bytes = frb.vertex();
    const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
    ASSERT_GE(bytes.size(), int(3 * sizeof(PointXYZIJ)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, float(i));
        EXPECT_FLOAT_EQ(v[i].z, 0.5f);
    }
    EXPECT_EQ(frb.extent.points, 3) << "a file run gathers its reduction too";
}

// A slot connected directly to a run's signals may take the frame's mutex:
// every signal follows its release.
TEST(PointStores, ARunsSignalsFollowTheFrameMutexRelease)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DefaultTestModelPcapPacketBuffer packets;
    StoreTestParser<TestGridTraits> parser;
    parser.setPacketBuffer(&packets);
    auto& frb = *parser.frameRenderBuffer();
    frb.setSpreadSheetEnabled(true);
    frb.setMonitorViewEnabled(true);
    std::vector<std::string> heldUnder;
    int heard = 0;
    const auto takesTheMutex = [&](const char* signal) {
        return [&, signal] {
            ++heard;
            bool taken = false;
            std::thread([&] {
                taken = frb.frameMutex().try_lock();
                if (taken)
                    frb.frameMutex().unlock();
            }).join();
            if (!taken)
                heldUnder.push_back(signal);
        };
    };
    QObject::connect(&frb, &PcapFrameRenderBufferBase::channelModelChanged, &frb,
                     takesTheMutex("channelModelChanged"), Qt::DirectConnection);
    QObject::connect(&frb.echo(), &EchoModel::echoTitlesChanged, &frb, takesTheMutex("echoTitlesChanged"),
                     Qt::DirectConnection);
    QObject::connect(&frb, &PcapFrameRenderBufferBase::spreadSheetModelChanged, &frb,
                     takesTheMutex("spreadSheetModelChanged"), Qt::DirectConnection);
    QObject::connect(&frb, &PcapFrameRenderBufferBase::vertexChanged, &frb, takesTheMutex("vertexChanged"),
                     Qt::DirectConnection);
    // 16 lasers: another return mode and another channel-table height.
    runOver(parser, packets, {10, 20});
    EXPECT_TRUE(heldUnder.empty()) << heldUnder.front();
    EXPECT_EQ(heard, 4);
}

// The per-frame CSV of a run lists that run's points, written after the
// run released the frame.
TEST(PointStores, TheFrameCsvHoldsTheRunsPoints)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GridStack<TestClearedGridTraits> stack;
    auto& frb = stack.frb();
    frb.setPointsInfoExport(true, QUrl::fromLocalFile(dir.path()));
    for (const std::vector<int>& degrees : {std::vector<int>{10, 20, 30}, std::vector<int>{40}}) {
        for (const QString& old : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(old));
        stack.run(degrees);
        const QStringList files = QDir(dir.path()).entryList({"points_info_*.csv"}, QDir::Files);
        ASSERT_EQ(files.size(), 1);
        QFile csv(dir.filePath(files.front()));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        // The header, a line a point, and the last line's end.
        ASSERT_EQ(lines.size(), 1 + 32 * int(degrees.size()) + 1);
        EXPECT_TRUE(lines.front().startsWith("Ch,Azi(deg),x(m),"));
        QSet<QByteArray> azimuths;
        for (int k = 1; k + 1 < lines.size(); ++k)
            azimuths.insert(lines[k].split(',').value(1).split('.').value(0));
        QSet<QByteArray> expected;
        for (int d : degrees)
            expected.insert(QByteArray::number(d));
        EXPECT_EQ(azimuths, expected);
    }
}

// The eviction search's count of leading row times inside (or outside) a
// window is the row-by-row loop's, wherever the first other time falls
// within or past a block of eight, with times on the window's edges and a
// window that wrapped below zero (nothing inside).
TEST(PointStores, TheLeadingTimesCountIsTheRowByRowLoops)
{
    struct Window {
        std::uint64_t lo, hi;
    };
    const Window windows[] = {{100, 200}, {0, 0}, {~std::uint64_t(0) - 50, 200}};
    for (const Window& w : windows)
        for (const bool inside : {true, false})
            for (std::size_t n = 0; n <= 27; ++n)
                for (std::size_t other = 0; other <= n; ++other) {
                    // Times that hold up to `other`, cycling through the
                    // window's edges; then one that does not, then holding
                    // ones again.
                    const std::uint64_t in[] = {w.lo, w.hi, w.lo + (w.hi - w.lo) / 2};
                    const std::uint64_t out[] = {w.lo - 1, w.hi + 1, ~std::uint64_t(0)};
                    std::vector<US> times(n);
                    for (std::size_t k = 0; k < n; ++k) {
                        const bool holds = k != other;
                        const std::uint64_t us = holds == inside ? in[k % 3] : out[k % 3];
                        times[k] = US{std::int64_t(us)};
                    }
                    std::size_t expected = 0;
                    while (expected < n) {
                        const auto us = std::uint64_t(times[expected].us);
                        if ((us >= w.lo && us <= w.hi) != inside)
                            break;
                        ++expected;
                    }
                    EXPECT_EQ(leadingTimes(times.data(), n, w.lo, w.hi, inside), expected)
                        << w.lo << ".." << w.hi << " inside " << inside << " n " << n << " other " << other;
                }
}
