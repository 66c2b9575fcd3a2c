// The LirvanBelk stack: both heads in one stack of their port, rows and the
// laser view for batches of either or both heads, the free-running clock of
// the 1256-byte layout kept per scan and per stream, the direction taken the
// same way on both paths, the status line, and the heads' calibration files
// (their refusals, placement and round trip).
#include "conformance_stacks.h"
#include "lirvanBelk_adapter.h"

#include <default/data_paths.h>
#include <default/default_lirvanBelk_pcap_file_loader.h>
#include <default/default_lirvanBelk_pcap_net_loader.h>
#include <default/default_lirvanBelk_pcap_parser.h>
#include <default/default_lirvanBelk_pcap_producer.h>

#include <zelto/capture_writer.h>
#include <zelto/recognisers.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Datagram = std::vector<std::uint8_t>;
using Belk64 = LirvanBelkConformance<1194>;

// 2021-03-04 05:06:07 UTC, the dated layouts' second.
constexpr std::int64_t kSecond = 1614834367;
constexpr std::int64_t kFreeStartUs = 946684800LL * 1000000; // 2000-01-01 UTC
constexpr std::uint16_t kRawDistance = 1000;                // 4 m in either head

// A datagram of one of the seven layouts, laid out here from the sensors'
// format: every channel at 4 m, block azimuths from `azimuth` on.
Datagram datagram(std::uint32_t length, std::uint16_t azimuth, std::uint32_t micros, std::uint16_t rpm = 600)
{
    const bool belk = LirvanBelk::lasersOf(length) == 64;
    const unsigned lasers = belk ? 64 : 40, blocks = LirvanBelk::blocksOf(length);
    // A 64-channel datagram has an 8-byte header and blocks of 2 + 64 * 3 = 194 bytes. A
    // 40-channel one starts with its first block, made of 2 flag bytes, 2 azimuth bytes and 40 * 3
    // = 120 more, 124 in all. `at` is where the azimuth stands within a block.
    const std::uint32_t first = belk ? 8 : 0, size = belk ? 194 : 124, at = belk ? 0 : 2;
    // For 1194 bytes the tail starts at 8 + 6 * 194 = 1172, for 1262 bytes at 10 * 124 = 1240. The
    // counter is at tail + 10, which gives the offsets 1182 and 1250 that the first test reads
    // back.
    const std::uint32_t tail = first + blocks * size;
    Datagram p(length, 0);
    if (belk)
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 64, p[3] = std::uint8_t(blocks), p[4] = 1, p[5] = 4;
    for (unsigned b = 0; b < blocks; ++b) {
        std::uint8_t* block = p.data() + first + b * size;
        if (!belk)
            block[0] = 0xFF, block[1] = 0xEE;
        storeLE16(block + at, std::uint16_t((azimuth + 10 * b) % 36000));
        for (unsigned c = 0; c < lasers; ++c) {
            storeLE16(block + at + 2 + 3 * c, kRawDistance);
            block[at + 4 + 3 * c] = 100;
        }
    }
    storeLE16(p.data() + tail + 8, rpm);
    storeLE32(p.data() + tail + 10, micros);
    p[tail + 14] = 0x37;
    // In a 1256-byte datagram the date would start at tail + 16 = 1240 + 16 = 1256, the very end
    // of the buffer, so writing it would run past it. The year counts from 1900: 121 is 2021, and
    // with the other five bytes it gives kSecond.
    if (length != 1256) {
        const std::uint8_t date[6] = {121, 3, 4, 5, 6, 7};
        std::memcpy(p.data() + tail + 16, date, 6);
    }
    return p;
}

// The dated time of a datagram sent `micros` into the second.
Time datedAt(std::uint32_t micros) { return toTime(kSecond, micros); }

// Rotations of 36 datagrams of one length, 10 deg and 2,777 us apart (600
// rpm); a datagram's counter is counterBase + its offset in us.
std::vector<Datagram> rotations(std::uint32_t length, int count, std::uint32_t fromUs = 0,
                                std::uint32_t counterBase = 0)
{
    std::vector<Datagram> out;
    // 36 datagrams * 2777 us = 99,972 us, just under the 0.1 s of a turn at 600 rpm. The counter
    // is summed in 32 bits, so a base close to the top wraps within the run, which the per-scan
    // clock test relies on.
    for (int k = 0; k < 36 * count; ++k)
        out.push_back(datagram(length, std::uint16_t((k % 36) * 1000), counterBase + fromUs + std::uint32_t(k) * 2777));
    return out;
}

void writeCapture(const QString& path, const std::vector<std::pair<Time, Datagram>>& sent, std::uint16_t port = 2368)
{
    CaptureWriter writer;
    ASSERT_GE(writer.open(path.toStdString()), 0);
    for (const auto& [t, d] : sent)
        ASSERT_GE(writer.udp(std::int64_t(toUs(t.time_since_epoch())) * 1000, port, d), 0);
    writer.close();
}

// A parser with its packet buffer, run on batches built by hand with the
// counts the producer would write.
// The stack's parser on batches built by hand.
class Batches : public conformance::ParserBatches<LirvanBelkTraits> {
public:
    void run(const std::vector<Datagram>& batch, unsigned lasers, unsigned blocks)
    {
        ParserBatches::run(batch, lasers, blocks, datedAt(0));
    }
};

class BelkStack : public ::testing::Test {
protected:
    // Render buffers read default calibration files from the data folder when they are built, and
    // one test below writes such files there. Clearing the folder first keeps a test from starting
    // with another's tables.
    void SetUp() override
    {
        conformance::registerDefaultPlugin();
        conformance::clearDataFolder();
    }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(BelkStack, BothHeadsOfOnePortShareItsStackAndTheTrackIsNamedByTheHeadUnderTheCursor)
{
    // Two rotations of a 64-channel head, then two of a 40-channel one.
    std::vector<std::pair<Time, Datagram>> sent;
    for (const Datagram& d : rotations(1194, 2))
        sent.emplace_back(datedAt(loadLE32(d.data() + 1182)), d);
    // The second head's counters start at 72 * 2777 = 199,944 us, one interval after the last
    // datagram of the first head, so the list stays in time order.
    for (const Datagram& d : rotations(1262, 2, 36 * 2 * 2777))
        sent.emplace_back(datedAt(loadLE32(d.data() + 1250)), d);
    const QString path = dir_.filePath("mixed.pcap");
    writeCapture(path, sent);

    conformance::OpenedCapture<Belk64> c(path);
    ASSERT_TRUE(c.clip);
    EXPECT_EQ(c.top->subCategories.size(), 1) << "one stack for both heads";
    auto* frb = c.parser->frameRenderBuffer();
    auto* track = c.producer->track();
    EXPECT_EQ(frb->laserNum(), 64);
    EXPECT_EQ(frb->blockNum(), 6);
    EXPECT_EQ(track->lidarName(), QString());

    // One microsecond past datagram k reaches it and stays short of the next, 2,777 us later.
    const auto at = [&](std::size_t k) { return sent[k].first + std::chrono::microseconds(1); };
    c.stepAt(at(40));
    EXPECT_EQ(track->lidarName(), "Lirvan64");
    // The scene gets the rows reached so far, within the layout's 384 x 2048,
    // and draws that many.
    EXPECT_EQ(frb->vertex().size(),
              int(std::min<std::uint64_t>(384 * 2048, frb->vertexRing().materialized()) * 20));
    EXPECT_EQ(frb->primitiveCount() * 20, frb->vertex().size());
    c.stepAt(at(36 * 3 + 5));
    EXPECT_EQ(track->lidarName(), "LirvanArnoP");
    EXPECT_EQ(frb->laserNum(), 40);
    EXPECT_EQ(frb->blockNum(), 10);
    // A name the scene wrote stays while the laser count does.
    track->setLidarName("North mast");
    c.stepAt(at(36 * 3 + 9));
    EXPECT_EQ(track->lidarName(), "North mast");

    // A window over both heads: rows as wide as the widest packet, every
    // point of both drawn.
    frb->setplayByFrame(false);
    // Datagram 82 is the eleventh of the 40-channel head. With the 0.1 s period of 600 rpm the
    // window reaches back to datagram 46, so it holds 26 packets of the first head and 11 of the
    // second: 26 * 384 + 11 * 400 = 14,384 points.
    const std::size_t k = 36 * 2 + 10;
    c.stepAt(at(k));
    c.stepAt(at(k));
    EXPECT_EQ(frb->laserNum(), 64);
    EXPECT_EQ(track->lidarName(), "Lirvan64") << "another laser count names the track anew";
    // The widest packet is the 40-channel one, 10 * 40 = 400 points against 6 * 64 = 384, so rows
    // sized by the head with more lasers would be too short. A row may be padded up to 512.
    EXPECT_LE(frb->pointsPerPacket(), 512);
    EXPECT_GE(frb->pointsPerPacket(), 400);
    long expected = 0;
    for (std::size_t j = 0; j <= k; ++j)
        if (sent[j].first >= sent[k].first - frb->framePeriod())
            expected += sent[j].second.size() == 1194 ? 384 : 400;
    EXPECT_EQ(long(c.drawn().size()), expected);
}

TEST_F(BelkStack, HeadsOnTwoPortsGetTwoStacksEachNamedByItsHead)
{
    conformance::Stacks<Belk64> s;
    for (const auto& [length, port] : {std::pair{1392u, 2368}, std::pair{1256u, 2369}}) {
        std::vector<std::pair<Time, Datagram>> sent;
        for (const Datagram& d : rotations(length, 2))
            sent.emplace_back(datedAt(std::uint32_t(sent.size()) * 2777), d);
        const QString path = dir_.filePath(QString("port%1.pcap").arg(port));
        writeCapture(path, sent, std::uint16_t(port));
        ASSERT_TRUE(s.open(path)) << port;
    }
    EXPECT_EQ(s.top->subCategories.size(), 2);
    // The 1256-byte head's clock runs from 2000; each clip is stepped at
    // its own second frame.
    for (const auto& [port, name] : {std::pair{2368, "Lirvan64"}, std::pair{2369, "LirvanArnoP"}}) {
        SCOPED_TRACE(port);
        ASSERT_TRUE(s.stack(port));
        PcapFileBufferBase* clip = s.clip(port);
        ASSERT_TRUE(clip);
        ASSERT_EQ(clip->frameCount(), 2);
        // 0.01 s lies about four packets into the frame, yet all 36 must be drawn: displayed by
        // frame, a rotation is shown whole. That gives 36 * 7 * 64 = 16,128 points on port 2368
        // and 36 * 10 * 40 = 14,400 on port 2369.
        s.step(port, toTime(clip->getFrameStartSeconds(1) + 0.01));
        EXPECT_EQ(s.producer(port)->track()->lidarName(), name);
        EXPECT_EQ(conformance::drawnVertices(s.renderBuffer(port)->vertex()).size(),
                  port == 2368 ? 36u * 448 : 36u * 400);
    }
}

// A slot of the view holds a point when its intensity `i` is not negative. The checks expect the
// filled slots at the front, without gaps between them.
TEST_F(BelkStack, TheLaserViewHoldsOnlyTheNewestPacketsPoints)
{
    Batches b;
    EXPECT_EQ(b.frb()->laserCount(), 512);
    // The newer of the two packets has 7 * 64 = 448 points, so slots 448 to 511 must be empty and
    // the 1194-byte packet must add nothing.
    b.run({datagram(1194, 0, 0), datagram(1392, 60, 10)}, 64, 7);
    const auto full = b.laserView();
    ASSERT_EQ(full.size(), 512u);
    for (std::size_t j = 0; j < 512; ++j)
        EXPECT_EQ(full[j].i >= 0.0f, j < 448) << j;

    // A smaller packet after a larger one: slots 400 to 447 were filled by the last batch and must
    // be emptied again.
    b.run({datagram(1262, 0, 0)}, 40, 10);
    const auto arno = b.laserView();
    for (std::size_t j = 0; j < 512; ++j)
        EXPECT_EQ(arno[j].i >= 0.0f, j < 400) << j << ": no point of an earlier packet stays";
    EXPECT_EQ(b.drawn().size(), 400u);

    // The 64-channel header's own counts are no loop bound.
    Datagram odd = datagram(1388, 0, 0);
    // Bytes 2 and 3 are the header's laser and block counts. Taken at their word, 255 blocks of
    // 255 lasers would run far beyond the 1388 bytes; the length gives 7 * 64 = 448 points
    // instead.
    odd[2] = 255, odd[3] = 255;
    b.run({odd}, 64, 7);
    EXPECT_EQ(b.drawn().size(), 448u);
}

TEST_F(BelkStack, TheStatusLineShowsWhateverTheSwitchSays)
{
    Batches b;
    b.frb()->setFileName("capture.pcap");
    b.frb()->setStatusEnabled(false);
    b.run({datagram(1198, 0, 0, 1200)}, 64, 6);
    EXPECT_EQ(b.frb()->status(), "Motor Speed: 1200\t\tReturn Mode: " + b.frb()->echo().echoName() +
                                     "\t\tcapture.pcap\t");
    EXPECT_NEAR(std::chrono::duration<double>(b.frb()->framePeriod()).count(), 0.05, 1e-6);
    EXPECT_EQ(b.frb()->source(), "LirvanTesk.qml");
}

TEST_F(BelkStack, TheFreeRunningClockIsOneBasePerScan)
{
    // 1256-byte datagrams whose counter wraps in the second rotation.
    const std::uint32_t base = 0xFFFFFFFFu - 120000;
    std::vector<std::pair<Time, Datagram>> sent;
    // The counter reaches its top 120,000 us into the run: datagram 43 at 119,411 us still fits
    // and datagram 44 at 122,188 us has wrapped, both within the second rotation (36 to 71).
    const auto data = rotations(1256, 3, 0, base);
    for (std::size_t k = 0; k < data.size(); ++k)
        sent.emplace_back(datedAt(std::uint32_t(k) * 2777), data[k]);
    const QString path = dir_.filePath("free.pcap");
    writeCapture(path, sent);

    // Twice, and the second scan times the datagrams as the first did.
    std::vector<double> starts[2];
    // A wrap count left over from the first scan would put the second one 2^32 us, about 4,295 s,
    // later.
    for (auto& s : starts) {
        conformance::OpenedCapture<LirvanBelkConformance<1262>> c(path);
        ASSERT_TRUE(c.clip);
        ASSERT_EQ(c.clip->frameCount(), 3);
        for (int f = 0; f < 3; ++f)
            s.push_back(c.clip->getFrameStartSeconds(f));
    }
    EXPECT_EQ(starts[0], starts[1]);
    // The first start is the 2000 base plus the raw counter, so the frame times come from the
    // payload and not from the 2021 stamps given to the capture.
    EXPECT_NEAR(starts[0][0], double(kFreeStartUs + base) / 1e6, 1e-6);
    for (int f = 1; f < 3; ++f)
        EXPECT_NEAR(starts[0][std::size_t(f)] - starts[0][0], f * 36 * 2777e-6, 1e-6) << "across the wrap";
}

TEST_F(BelkStack, TheFreeRunningClockIsOneBasePerStream)
{
    // A live loader fed by hand: feed() writes a datagram into the shared source and runs the
    // loader once, and times() waits until the clip holds the expected number and reads their
    // times back.
    struct Stream {
        DefaultLirvanBelkPcapNetLoader loader;
        QSharedPointer<NetSource> source{new NetSource};
        Stream()
        {
            source->playing = makeSharedFlag(false);
            source->udpPort = 2368;
            // swapNetSource gets a second pointer to the same object, so `source` still names the
            // one feed() fills, whatever is left in `handed`.
            QSharedPointer<NetSource> handed = source;
            loader.swapNetSource(handed);
        }
        void feed(std::uint32_t counter)
        {
            const Datagram d = datagram(1256, 0, counter);
            std::memcpy(source->packet.data(), d.data(), d.size());
            source->packetLength = int(d.size());
            loader();
        }
        std::vector<std::int64_t> times(std::uint64_t count)
        {
            auto* clip = loader.clip();
            // The packets may reach the clip later than feed() returns, so this polls. The 30 s
            // limit turns a packet that never comes into a failed comparison instead of a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (clip->packetCount() < count && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<std::int64_t> out;
            clip->iterate(clip->window(), [&](Time t, const std::uint8_t*, std::uint32_t) {
                out.push_back(toUs(t.time_since_epoch()) - kFreeStartUs);
            });
            return out;
        }
    } a, b;

    // A late datagram (the live clip never shows it) and a wrap of the
    // counter in one stream: neither moves the times after them. The other
    // stream, fed at the same time, sees neither.
    const std::uint32_t top = 0xFFFFFFFFu;
    // The third counter is 500 us behind the second: a small step back is a late datagram, not a
    // wrap. From top - 2000 to 500 the counter falls by nearly 2^32, which is a wrap, and 500
    // becomes 2^32 + 500 = top + 501.
    for (std::uint32_t c : {top - 3000u, top - 2000u, top - 2500u, 500u, 1500u})
        a.feed(c);
    for (std::uint32_t c : {6000000u, 6001000u})
        b.feed(c);
    const std::int64_t t = top;
    EXPECT_EQ(a.times(4), (std::vector<std::int64_t>{t - 3000, t - 2000, t + 501, t + 1501}));
    EXPECT_EQ(b.times(2), (std::vector<std::int64_t>{6000000, 6001000}));
}

TEST_F(BelkStack, EverySixtyFourChannelLayoutSetsTheDirectionOnBothPaths)
{
    struct Case {
        std::uint32_t length;
        bool sets;
    };
    // 1266 bytes is a 40-channel layout, there as the counterexample: the same rising azimuths
    // leave its direction at false.
    for (const Case& k : {Case{1194, true}, Case{1198, true}, Case{1392, true}, Case{1266, false}}) {
        SCOPED_TRACE(k.length);
        // Azimuths rising: the direction becomes true once the detector is sure.
        std::vector<std::pair<Time, Datagram>> sent;
        for (const Datagram& d : rotations(k.length, 1))
            sent.emplace_back(datedAt(std::uint32_t(sent.size()) * 2777), d);
        const QString path = dir_.filePath(QString("dir%1.pcap").arg(k.length));
        writeCapture(path, sent);
        {
            conformance::OpenedCapture<Belk64> c(path);
            ASSERT_TRUE(c.stack(2368));
            EXPECT_EQ(c.renderBuffer(2368)->direction(), k.sets) << "file";
        }

        DefaultLirvanBelkPcapParser parser{nullptr};
        DefaultLirvanBelkPcapNetLoader loader;
        // The stream's direction is read from the parser's buffer, so the loader must have it
        // before the first datagram. The parser is declared first and so outlives the loader.
        loader.setFrameRenderBuffer(parser.frameRenderBuffer());
        QSharedPointer<NetSource> source(new NetSource);
        source->playing = makeSharedFlag(false);
        QSharedPointer<NetSource> handed = source;
        loader.swapNetSource(handed);
        for (const auto& [t, d] : sent) {
            std::memcpy(source->packet.data(), d.data(), d.size());
            source->packetLength = int(d.size());
            loader();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (loader.clip()->packetCount() < sent.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(parser.frameRenderBuffer()->direction(), k.sets) << "stream";
        source->running.store(false);
    }
}

// ---------------------------------------------------------------------------
// Calibration files

namespace {

// `extra` is appended as it is, which is how the cases add one faulty row. The title line is 26
// bytes long, which is what mid(26) cuts off where two of these files are joined.
QByteArray correctionsFile(int lines, const char* extra = "", double elevation = 1.0)
{
    QByteArray out = "Channel,Elevation,Azimuth\n";
    for (int c = 1; c <= lines; ++c)
        out += QByteArray::number(c) + "," + QByteArray::number(elevation) + ",0.5\n";
    return out + extra;
}

QByteArray firetimesFile(int lines, const char* extra = "")
{
    QByteArray out = "Channel,Firetime(us)\n";
    for (int c = 1; c <= lines; ++c)
        out += QByteArray::number(c) + ",1.5\n";
    return out + extra;
}

} // namespace

TEST_F(BelkStack, ImportsTellEachRefusalByItsNumberAndNeedEveryLaser)
{
    struct Case {
        const char* what;
        bool corrections;
        QByteArray file;
        const char* message; // empty: taken
    };
    // Where 64 rows carry extra text, a refusal comes from that text. A line of spaces is skipped
    // in a corrections file but an empty one is refused, while the firing times skip an empty
    // line. Repeated channels are taken: the joined file has 32 + 64 = 96 rows. Two cases turn on
    // what is counted: 63 rows plus channel 0 count as 63, and 128 rows plus a second channel 5 as
    // 129, one too many.
    const std::vector<Case> cases = {
        {"64 lines", true, correctionsFile(64), ""},
        {"a line of spaces", true, correctionsFile(32, "   \n") + correctionsFile(64).mid(26), ""},
        {"channel 0 is not counted", true, correctionsFile(63, "0,1,1\n"), "6.Invalid input file!"},
        {"63 lines", true, correctionsFile(63), "6.Invalid input file!"},
        {"two fields", true, correctionsFile(64, "5,1\n"), "1.Invalid input file!"},
        {"an empty line", true, correctionsFile(64, "\n"), "1.Invalid input file!"},
        {"a letter as channel", true, correctionsFile(64, "x,1,1\n"), "2.Invalid input file!"},
        {"a letter as elevation", true, correctionsFile(64, "5,e,1\n"), "3.Invalid input file!"},
        {"a letter as azimuth", true, correctionsFile(64, "5,1,a\n"), "4.Invalid input file!"},
        {"channel 129", true, correctionsFile(64, "129,1,1\n"), "Invalid input file! -- idx error"},
        {"129 counted lines", true, correctionsFile(128, "5,1,1\n"), "5.Invalid input file!"},
        {"64 firing times", false, firetimesFile(64, "\n"), ""},
        {"one field", false, firetimesFile(64, "5\n"), "1.Invalid input file!"},
        {"a letter as channel", false, firetimesFile(64, "x,1\n"), "2.Invalid input file!"},
        {"a letter as firing time", false, firetimesFile(64, "5,t\n"), "3.Invalid input file!"},
        {"129 counted firing times", false, firetimesFile(128, "5,1\n"), "4.Invalid input file!"},
        {"63 firing times", false, firetimesFile(63), "5.Invalid input file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parser per case: no packet has set its laser count, so 64 channels are needed, and
        // no table is left from the case before.
        DefaultLirvanBelkPcapParser parser{nullptr};
        auto* frb = parser.frameRenderBuffer();
        const auto before = frb->calibration.corrections.elevation;
        const QString path = dir_.filePath("file.csv");
        ASSERT_TRUE(conformance::writeFile(path, c.file));
        ::testing::internal::CaptureStderr();
        const bool taken = c.corrections ? frb->importCorrectionsFile(path) : frb->importFiretimesFile(path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, *c.message == '\0');
        if (!taken) {
            EXPECT_EQ(err, std::string(c.message) + "\n");
            EXPECT_EQ(frb->calibration.corrections.elevation, before);
        }
    }

    // After 40-channel packets a file of 40 lines is enough.
    Batches b;
    b.run({datagram(1262, 0, 0)}, 40, 10);
    const QString path = dir_.filePath("forty.csv");
    ASSERT_TRUE(conformance::writeFile(path, correctionsFile(40)));
    EXPECT_TRUE(b.frb()->importCorrectionsFile(path));
    const QString out = dir_.filePath("out.csv");
    ASSERT_TRUE(b.frb()->exportCorrectionsFile(out));
    // The title line and 40 rows: the export writes as many rows as the head has lasers.
    EXPECT_EQ(conformance::readFile(out).count('\n'), 41);
}

TEST_F(BelkStack, ImportedElevationsPlaceThePointsAndTheDefaultFilesStayAsTheyWere)
{
    // The default files the buffer reads at construction.
    const QString folder = dataFolder() + "/csv";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(conformance::writeFile(folder + "/default_LirvanTesk.csv", correctionsFile(64, "", 0.0)));
    ASSERT_TRUE(conformance::writeFile(folder + "/default_LirvanTesk_firetime.csv", firetimesFile(64)));
    Batches b;
    EXPECT_EQ(b.frb()->calibration.firetimes.firetime[63], 1.5f);
    b.run({datagram(1194, 0, 0)}, 64, 6);
    for (const PointXYZIJ& v : b.drawn()) {
        ASSERT_NEAR(v.z, 0.0f, 1e-6f) << "level channels";
        // Raw 1000 is 4 m, and at 0 degrees all of it is horizontal. The 0.5 degree azimuth offset
        // turns a point about the vertical axis, which hypot leaves unchanged.
        ASSERT_NEAR(std::hypot(v.x, v.y), 4.0f, 1e-4f);
    }

    const QString path = dir_.filePath("ten.csv");
    ASSERT_TRUE(conformance::writeFile(path, correctionsFile(64, "", 10.0)));
    ASSERT_TRUE(b.frb()->importCorrectionsFile(path));
    b.run({datagram(1194, 0, 0)}, 64, 6);
    const auto drawn = b.drawn();
    ASSERT_EQ(drawn.size(), 384u);
    // At 10 degrees the 4 m split into 4 * sin = 0.695 m of height and 4 * cos = 3.939 m of
    // horizontal range.
    const double rad = 10.0 * M_PI / 180.0;
    for (const PointXYZIJ& v : drawn) {
        ASSERT_NEAR(v.z, 4.0 * std::sin(rad), 1e-4);
        ASSERT_NEAR(std::hypot(v.x, v.y), 4.0 * std::cos(rad), 1e-4);
    }
    EXPECT_EQ(conformance::readFile(folder + "/default_LirvanTesk.csv"), correctionsFile(64, "", 0.0))
        << "an import keeps the default file";
}

TEST_F(BelkStack, ExportedFilesOfEitherHeadImportBackToTheSameCalibrationAndPoints)
{
    struct Head {
        std::uint32_t length;
        unsigned lasers, blocks;
    };
    for (const Head& h : {Head{1194, 64, 6}, Head{1262, 40, 10}}) {
        SCOPED_TRACE(h.length);
        // Values no default holds, different for every channel.
        QByteArray corrections = "Channel,Elevation,Azimuth\n";
        QByteArray firetimes = "Channel,Firetime(us)\n";
        // The values are multiples of 1/16, which a float holds exactly, and short enough for the
        // text to keep them: channel 1 gets -12.125 and -0.9375 degrees and 1.75 us. The tables
        // can therefore be compared for equality.
        for (unsigned c = 1; c <= h.lasers; ++c) {
            corrections += QByteArray::number(c) + "," + QByteArray::number(-12.5 + 0.375 * c) + "," +
                           QByteArray::number(0.0625 * c - 1.0) + "\n";
            firetimes += QByteArray::number(c) + "," + QByteArray::number(0.5 + 1.25 * c) + "\n";
        }
        const QString inCorrections = dir_.filePath("in.csv"), inFiretimes = dir_.filePath("in_firetime.csv");
        ASSERT_TRUE(conformance::writeFile(inCorrections, corrections));
        ASSERT_TRUE(conformance::writeFile(inFiretimes, firetimes));
        const QString outCorrections = dir_.filePath("out.csv"), outFiretimes = dir_.filePath("out_firetime.csv");

        Batches a;
        // A first packet tells the buffer which head it has; without it a 40-line file would be
        // refused for missing channels.
        a.run({datagram(h.length, 0, 0)}, h.lasers, h.blocks);
        ASSERT_TRUE(a.frb()->setFiretimeCorrectionState(true));
        ASSERT_TRUE(a.frb()->importCorrectionsFile(inCorrections));
        ASSERT_TRUE(a.frb()->importFiretimesFile(inFiretimes));
        ASSERT_TRUE(a.frb()->exportCorrectionsFile(outCorrections));
        ASSERT_TRUE(a.frb()->exportFiretimesFile(outFiretimes));
        a.run({datagram(h.length, 0, 0)}, h.lasers, h.blocks);

        Batches b;
        b.run({datagram(h.length, 0, 0)}, h.lasers, h.blocks);
        ASSERT_TRUE(b.frb()->setFiretimeCorrectionState(true));
        ASSERT_TRUE(b.frb()->importCorrectionsFile(outCorrections));
        ASSERT_TRUE(b.frb()->importFiretimesFile(outFiretimes));
        b.run({datagram(h.length, 0, 0)}, h.lasers, h.blocks);
        for (unsigned c = 0; c < h.lasers; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(b.frb()->calibration.corrections.elevation[c], a.frb()->calibration.corrections.elevation[c]);
            EXPECT_EQ(b.frb()->calibration.corrections.azimuth[c], a.frb()->calibration.corrections.azimuth[c]);
            EXPECT_EQ(b.frb()->calibration.firetimes.firetime[c], a.frb()->calibration.firetimes.firetime[c]);
            // Index c holds channel c + 1, hence the shift. This check ties the values to the
            // input, which comparing a with b alone would not.
            EXPECT_FLOAT_EQ(a.frb()->calibration.corrections.elevation[c], -12.5f + 0.375f * float(c + 1));
        }
        EXPECT_TRUE(conformance::drawnSet(b.frb()->vertex()) == conformance::drawnSet(a.frb()->vertex()))
            << "the files read back place the points where the imported ones did";
        EXPECT_EQ(b.drawn().size(), std::size_t(h.lasers * h.blocks));
    }
}
