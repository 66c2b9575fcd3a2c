// The LirvanGavo stack's own behaviour: the two ring sets by play mode, the
// frame groups of modes 2 and 3, the split with LirvanFenn by laser count,
// rows of 360 slots, corrections committed on the store's thread, the
// firing-time table of every channel, the remapped channel table and the
// memory the rings cost before they are used.
#include "conformance_stacks.h"
#include "lirvanFenn_adapter.h"
#include "lirvanGavo_adapter.h"
#include "libzelto/gavo/gavo_packets.h"

#include <default/default_lirvanGavo_pcap_parser.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Gavo44 = LirvanGavoConformance<2>;
using Batches = conformance::ParserBatches<LirvanGavoTraits>;

class LirvanGavoStack : public conformance::StackTest {
protected:
    // A 4.4 capture at 200 rpm, one block a datagram, from the split.
    QString capture(const ::nimbulo::capture::CaptureOptions& extra)
    {
        return generated("LirvanGavo",
                         {{"version", "4.4"}, {"rate", "1000"}, {"rpm", "200"}, {"blocks", "1"}, {"turns", "4"},
                          {"from-split", ""}},
                         extra);
    }
};

gavo_test::GavoPacket packet(std::uint8_t major, std::uint8_t minor, std::uint16_t lasers, std::uint8_t blocks = 1)
{
    gavo_test::GavoPacket p;
    p.major = major, p.minor = minor, p.lasers = lasers, p.blocks = blocks;
    p.azimuths.assign(blocks, 3000 * 256 + 1000); // inside the first window
    p.units.assign(std::size_t(p.decodedLasers()) * blocks, gavo_test::Unit{400, 50, 1});
    return p;
}

// Resident bytes of the process.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A time inside frame k: halfway to the next frame's start.
Time inside(const std::vector<conformance::IndependentFrame>& frames, std::size_t k)
{
    const Time a = frames[k].begin();
    const Time b = k + 1 < frames.size() ? frames[k + 1].begin() : frames[k].end();
    return a + (b - a) / 2;
}

QByteArray correctionsOf(const LirvanGavoCorrections& c)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(LirvanGavo::writeCorrections(c, bytes));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

} // namespace

// Mode 0 fills the narrow set of 6,200 rows, every other mode the wide one
// of 15,000; a switch shows the other set and leaves the first as it was.
TEST_F(LirvanGavoStack, ThePlayModePicksTheRingSet)
{
    Batches b;
    const std::vector<conformance::Datagram> batch = {packet(4, 4, 240).bytes(), packet(4, 4, 240).bytes()};
    struct Case {
        int mode;
        std::uint64_t rows;
    } cases[] = {{0, 6200}, {1, 15000}, {2, 15000}, {3, 15000}};
    for (const Case& c : cases) {
        b.frb()->setCurrentMode(c.mode);
        EXPECT_EQ(b.frb()->rowCapacity(), c.rows) << c.mode;
    }
    b.frb()->setCurrentMode(0);
    b.run(batch, 240, 1, toTime(100.0));
    const std::size_t narrow = b.drawn().size();
    EXPECT_EQ(narrow, 480u);
    b.frb()->setCurrentMode(1);
    EXPECT_TRUE(b.drawn().empty()) << "the wide set holds nothing yet";
    b.run({batch[0]}, 240, 1, toTime(101.0));
    EXPECT_EQ(b.drawn().size(), 240u);
    b.frb()->setCurrentMode(0);
    EXPECT_EQ(b.drawn().size(), narrow) << "the narrow set kept its rows";
}

// Modes 2 and 3 show the newest group of fieldNum frames (three before any
// corrections, five with corrections of five faces) once the cursor's frame
// reaches fieldNum - 1, and nothing before.
TEST_F(LirvanGavoStack, ModesTwoAndThreeShowTheNewestGroupOfFrames)
{
    const QString path = capture({{"fields", "9"}});
    const std::vector<conformance::IndependentFrame> frames =
        conformance::independentFramesOf<LirvanGavoTraits>(conformance::readDatagrams(path));
    ASSERT_EQ(frames.size(), 9u);
    auto five = std::make_unique<LirvanGavoCorrections>();
    const std::uint8_t header[16] = {0xEE, 0xFF, 1, 6, 0x00, 0x02, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header, header + 16, five->headerV6.bytes);
    five->version[1] = 6;
    const QString fivePath = dir.filePath(QStringLiteral("five.dat"));
    ASSERT_TRUE(conformance::writeFile(fivePath, correctionsOf(*five)));

    struct Case {
        int mode, faces;
    } cases[] = {{2, 3}, {3, 3}, {3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.faces << " faces");
        conformance::OpenedCapture<Gavo44> s(path);
        ASSERT_TRUE(s.clip);
        auto* frb = s.parser->frameRenderBuffer();
        if (c.faces != 3) {
            ASSERT_TRUE(frb->importCorrectionsFile(fivePath));
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(frb->fieldNum(), c.faces);
        frb->setCurrentMode(c.mode);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(f);
            s.stepAt(inside(frames, f));
            long expected = 0;
            if (f + 1 >= std::size_t(c.faces))
                for (std::size_t k = f + 1 - std::size_t(c.faces); k <= f; ++k)
                    expected += frames[k].points();
            if (expected == 0)
                continue; // skipped: what the view held stays
            EXPECT_EQ(long(s.drawn().size()), expected);
        }
    }
}

// Modes 2 and 3 show the newest three frames in every packet form, the
// prefixed one included, from the wide ring set.
template <int Form>
void modesTwoAndThreeOfForm(const QString& path)
{
    using Model = LirvanGavoConformance<Form>;
    SCOPED_TRACE(Model::form().version);
    conformance::CaptureOptions options;
    options.rotations = 7;
    Model::writeCapture(path, options);
    const std::vector<conformance::IndependentFrame> frames =
        conformance::independentFramesOf<LirvanGavoTraits>(conformance::readDatagrams(path));
    ASSERT_GE(frames.size(), 6u);
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        conformance::OpenedCapture<Model> s(path);
        ASSERT_TRUE(s.clip);
        auto* frb = s.parser->frameRenderBuffer();
        frb->setCurrentMode(mode);
        EXPECT_EQ(frb->rowCapacity(), 15000u);
        long checked = 0;
        for (std::size_t f = 2; f + 1 < frames.size(); ++f) {
            SCOPED_TRACE(f);
            s.stepAt(inside(frames, f));
            const long expected = frames[f].points() + frames[f - 1].points() + frames[f - 2].points();
            EXPECT_EQ(long(s.drawn().size()), expected);
            checked += expected;
        }
        EXPECT_GT(checked, 0);
    }
}
template <int... Forms>
void modesTwoAndThreeOfForms(const QTemporaryDir& dir, std::integer_sequence<int, Forms...>)
{
    (modesTwoAndThreeOfForm<Forms>(dir.filePath(QStringLiteral("modes%1.pcap").arg(Forms))), ...);
}

TEST_F(LirvanGavoStack, ModesTwoAndThreeInEveryForm)
{
    modesTwoAndThreeOfForms(dir, std::make_integer_sequence<int, 10>{});
}

// 4.1 and 4.3 heads of 128 lasers are LirvanFenn's, larger ones LirvanGavo's.
TEST_F(LirvanGavoStack, FourOneAndFourThreeOpenByTheirLaserCount)
{
    for (const char* version : {"4.1", "4.3"}) {
        for (const char* lasers : {"128", "129"}) {
            SCOPED_TRACE(testing::Message() << version << " of " << lasers << " lasers");
            const QString path = capture({{"version", version}, {"lasers", lasers}, {"turns", "1"}});
            conformance::OpenedCapture<Gavo44> gavo(path);
            conformance::OpenedCapture<LirvanFennConformance<3>> fenn(path);
            const bool large = std::string(lasers) == "129";
            EXPECT_EQ(gavo.clip != nullptr, large);
            EXPECT_EQ(fenn.clip != nullptr, !large);
        }
    }
}

// A row holds 360 slots: a 4.3 packet of 150 lasers in three blocks draws
// the points of its first 360 and no more.
TEST_F(LirvanGavoStack, RowsHold360SlotsAndTheRestIsDropped)
{
    const std::vector<std::uint8_t> p = packet(4, 3, 150, 3).bytes();
    LirvanGavoPacketUnion u(Time{}, 0, p.data(), std::uint32_t(p.size()));
    EXPECT_EQ(LirvanGavoTraits::laserCount(u), 150u);
    EXPECT_EQ(LirvanGavoTraits::blockCount(u), 3u);
    EXPECT_EQ(LirvanGavoTraits::pointsIn(p.data(), std::uint32_t(p.size())), 360u);
    long decoded = 0;
    int widest = -1;
    auto calibration = std::make_unique<LirvanGavoTraits::Calibration>();
    LirvanGavoTraits::Status status;
    LirvanGavoTraits::decode(*calibration, status, p.data(), std::uint32_t(p.size()), 0,
                             [&](int, int slot, const LirvanGavoPointInfo& q) {
                                 widest = std::max(widest, slot);
                                 decoded += LirvanGavoTraits::isPoint(q);
                             });
    EXPECT_EQ(widest, 359);
    EXPECT_EQ(decoded, 360);

    Batches b;
    b.frb()->setCurrentMode(1);
    b.run({p, p}, 150, 3, toTime(100.0));
    EXPECT_EQ(b.drawn().size(), 720u);
    EXPECT_EQ(b.frb()->pointsPerPacket(), 360);
}

// A 4.1 packet's points are decoded into their row in the field its loader
// recorded, not the one its azimuth falls in now.
TEST_F(LirvanGavoStack, A41PacketKeepsTheFieldItsLoaderRecorded)
{
    gavo_test::GavoPacket g = packet(4, 1, 150, 2);
    g.azimuths.assign(2, 3000); // 0.01 degree
    const std::vector<std::uint8_t> p = g.bytes();
    LirvanGavo::Layout l;
    ASSERT_EQ(LirvanGavo::check(p.data(), std::uint32_t(p.size()), &l), LirvanGavo::kData);
    const int searched =
        std::make_unique<LirvanGavoCorrections>()->windows41().fieldOf(LirvanGavo::firstAzimuth(p.data(), l));
    for (const int recorded : {searched == 1 ? 2 : 1, MirrorField::kUnrecorded}) {
        SCOPED_TRACE(testing::Message() << "recorded " << recorded << ", searched " << searched);
        Batches b;
        b.frb()->setCurrentMode(1);
        auto& slot = b.packets.ring().push_back_slot();
        slot.assign(toTime(100.0), 0, p.data(), std::uint32_t(p.size()));
        slot.field = recorded;
        b.frb()->setLaserNum(150);
        b.frb()->setBlockNum(2);
        b.parser.run();
        auto& vertices = b.frb()->vertexRing();
        auto& points = b.frb()->pointRing();
        int seen = 0;
        for (std::uint64_t i = 0; i < vertices.size(); ++i) {
            const LirvanGavoPointInfo* row = points.row_elements(vertices.row_of(i));
            for (std::uint64_t j = 0; j < vertices.stride(); ++j) {
                if (!LirvanGavoTraits::isPoint(row[j]))
                    continue;
                EXPECT_EQ(int(std::int16_t(row[j].field)), recorded == MirrorField::kUnrecorded ? searched : recorded);
                ++seen;
            }
        }
        EXPECT_EQ(seen, 300);
    }
}

// An import from another thread (the retriever's, a scan's) is checked
// there and committed on the store's thread; a refused one changes nothing.
// Every minor round-trips.
TEST_F(LirvanGavoStack, CorrectionsCommitOnTheStoresThreadAndRoundTrip)
{
    DefaultLirvanGavoPcapFrameRenderBuffer frb;
    QByteArray good = conformance::gavoCorrectionsFile();
    bool taken = false;
    std::thread([&] { taken = frb.importCorrectionsData(good.data(), std::size_t(good.size())); }).join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(frb.calibration.corrections.minor(), 3) << "nothing committed off the store's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.calibration.corrections.minor(), 6);
    EXPECT_EQ(frb.exportCorrectionsData(), good);

    QByteArray noStep = good;
    noStep[16 + 2 + 8 * 3 + 8 * 512] = 0;
    std::thread([&] { taken = frb.importCorrectionsData(noStep.data(), std::size_t(noStep.size())); }).join();
    EXPECT_FALSE(taken);
    QCoreApplication::processEvents();
    EXPECT_EQ(frb.exportCorrectionsData(), good);

    for (std::uint8_t minor : {6, 7, 8, 9}) {
        SCOPED_TRACE(int(minor));
        gavo_test::GavoCorrectionsFile f;
        f.minor = minor, f.c = 512;
        const std::vector<std::uint8_t> bytes = f.bytes();
        const QString in = dir.filePath(QStringLiteral("in%1.dat").arg(minor));
        const QString out = dir.filePath(QStringLiteral("out%1.dat").arg(minor));
        ASSERT_TRUE(conformance::writeFile(in, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                          int(bytes.size()))));
        ASSERT_TRUE(frb.importCorrectionsFile(in));
        QCoreApplication::processEvents();
        EXPECT_EQ(frb.calibration.corrections.minor(), minor);
        ASSERT_TRUE(frb.exportCorrectionsFile(out));
        EXPECT_EQ(conformance::readFile(out).toStdString(), std::string(bytes.begin(), bytes.end()));
    }
}

// The firing-time export lists all 512 channels, whatever the newest
// packet counts, and reads back whole.
TEST_F(LirvanGavoStack, TheFiringTimeExportListsEveryChannel)
{
    DefaultLirvanGavoPcapFrameRenderBuffer frb;
    QByteArray table = "Channel,Firetime(us)\n";
    for (int ch = 1; ch <= 512; ++ch)
        table += QByteArray::number(ch) + "," + QByteArray::number(ch * 0.25) + "\n";
    const QString in = dir.filePath(QStringLiteral("in.csv"));
    ASSERT_TRUE(conformance::writeFile(in, table));
    ASSERT_TRUE(frb.importFiretimesFile(in));
    QCoreApplication::processEvents();
    frb.setLaserNum(150);
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(frb.exportFiretimesFile(out));
    const QList<QByteArray> lines = conformance::readFile(out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 513);
    EXPECT_TRUE(lines.last().startsWith("512,"));
    EXPECT_FLOAT_EQ(frb.calibration.firetimes.firetime[511], 128.0f);
    DefaultLirvanGavoPcapFrameRenderBuffer back;
    ASSERT_TRUE(back.importFiretimesFile(out));
    QCoreApplication::processEvents();
    EXPECT_EQ(back.calibration.firetimes.firetime, frb.calibration.firetimes.firetime);
}

// With a remap count the channel table's row r names the channel of slot r,
// and its switch hides that channel.
TEST_F(LirvanGavoStack, TheRemapCountRenamesTheChannelRows)
{
    auto c = std::make_unique<LirvanGavoTraits::Calibration>();
    struct Case {
        int remap, row, channel;
    } cases[] = {{0, 8, 9}, {16, 0, 1}, {16, 7, 15}, {16, 8, 17}, {16, 247, 256}, {16, 248, 258}};
    for (const Case& k : cases) {
        c->remapCount = k.remap;
        EXPECT_EQ(LirvanGavoTraits::channelCell(*c, k.row, 1).toInt(), k.channel) << k.remap << " " << k.row;
    }
    c->remapCount = 16;
    ASSERT_TRUE(LirvanGavoTraits::setChannelEnabled(*c, 8, false));
    EXPECT_FALSE(c->channelShown[16]);
    EXPECT_FALSE(LirvanGavoTraits::channelCell(*c, 8, 0).toBool());
    EXPECT_FALSE(LirvanGavoTraits::setChannelEnabled(*c, 512, false));
}

// The rings of both sets span hundreds of megabytes; a store costs resident
// memory only for what a run writes.
TEST_F(LirvanGavoStack, TheRingsCostNoResidentMemoryUntilUsed)
{
    const long before = residentBytes();
    auto frb = std::make_unique<DefaultLirvanGavoPcapFrameRenderBuffer>();
    const long made = residentBytes();
    EXPECT_LT(made - before, 64l << 20) << "a new store's rings are untouched";
    Batches b;
    const long idle = residentBytes();
    b.frb()->setCurrentMode(0);
    b.run({packet(4, 4, 240).bytes()}, 240, 1, toTime(100.0));
    EXPECT_LT(residentBytes() - idle, 64l << 20) << "one row of the narrow set, not the rings";
}

// With corrections of five faces, the "field" colours of the drawn points
// and of the laser view divide by five: each of the five fields has its own
// colour, none above 1 (which marks the selection).
TEST_F(LirvanGavoStack, FieldColoursDivideByTheCorrectionsMirrorCount)
{
    gavo_test::GavoCorrectionsFile five;
    five.m = 5, five.frames = 5, five.c = 512;
    five.starts.clear(), five.ends.clear();
    for (int f = 0; f < 5; ++f) {
        five.starts.push_back(f * 72 * 25600);
        five.ends.push_back(f * 72 * 25600 + 60 * 25600);
    }
    std::vector<std::uint8_t> bytes = five.bytes();
    Batches b;
    ASSERT_TRUE(b.frb()->importCorrectionsData(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    QCoreApplication::processEvents();
    ASSERT_EQ(b.frb()->calibration.corrections.mirrorCount(), 5);
    constexpr int kFieldColour = 14;
    b.frb()->setColorMode(kFieldColour);
    b.frb()->setColorModeSplitWindow(kFieldColour);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        gavo_test::GavoPacket p = packet(4, 4, 240);
        p.azimuths.assign(1, std::uint32_t(f * 72 * 25600 + 1000));
        b.run({p.bytes()}, 240, 1, toTime(100.0 + f));
        const std::vector<PointXYZIJ> drawn = b.drawn();
        ASSERT_EQ(drawn.size(), 240u);
        for (const PointXYZIJ& v : drawn) {
            EXPECT_FLOAT_EQ(v.i, float(f) / 5.0f);
            EXPECT_FLOAT_EQ(v.j, float(f) / 5.0f);
        }
        EXPECT_FLOAT_EQ(b.laserView().front().i, float(f) / 5.0f);
    }
}
