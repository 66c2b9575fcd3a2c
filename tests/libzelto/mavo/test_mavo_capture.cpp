// Generated Mavo captures read back through the pcap reader: every packet
// accepted, recognised as Mavo, timed in order and decoded onto the scene;
// no other model's sample is taken for Mavo.
#include "mavo_generated.h"
#include "mavo_packets.h"

#include "common/shared_captures.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/mavo.h>
#include <zelto/pcap_loader.h>
#include <zelto/recognisers.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace zelto;
namespace capture = nimbulo::capture;

// Each sample of the model is written to a capture file and replayed through the reader; the
// callback checks the packet first and then its points. Only the layout counts outlive a sample,
// because no single sample has to carry every minor.
TEST(MavoCapture, EverySampleDecodesOntoTheScene)
{
    const capture::CaptureModel* model = capture::findModel("Mavo");
    ASSERT_TRUE(model);
    // Packets counted by minor version (byte 3) and length. Looking up a layout that never came
    // creates a zero count, so the final check fails for it by name.
    std::map<std::pair<int, std::uint32_t>, long> layouts;
    for (const capture::CaptureOptions& sample : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("Mavo", sample, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        // Calibration and status belong to one sample. The status lives outside the callback
        // because each packet updates it before its points are decoded with it.
        MavoCalibration c;
        MavoStatus status;
        long points = 0, onScene = 0, frames = 0;
        int lastFrame = -1;
        Time previous{};
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            Time t{};
            EXPECT_EQ(MavoModel::checkedTime(data, n, t), 0);
            LirvanModel recognised{};
            EXPECT_TRUE(recognisePacket(data, n, 2368, recognised));
            EXPECT_EQ(recognised, LirvanModel::Mavo);
            // Equal times pass, only a step back fails. That alone would accept a capture whose
            // times were all zero, which the lower bound on the next line rules out.
            EXPECT_GE(t, previous);
            EXPECT_GT(t, toTime(std::int64_t(1614834367), 0) - std::chrono::seconds(1));
            previous = t;
            ++layouts[{data[3], n}];
            // Counts changes of the frame id, not distinct ids: a, a, b, b gives 2, while a, b, a
            // gives 3. Expecting 2 therefore also shows that the frames do not interleave.
            if (Mavo::frameId(data) != lastFrame)
                ++frames, lastFrame = Mavo::frameId(data);
            MavoModel::readStatus(status, data, n);
            MavoModel::decode(c, status, data, n, 0, [&](int, int, const MavoPointInfo& p) {
                // Slots without a channel or a distance are no returns. Leaving them out also
                // keeps a point at the origin from being divided by a zero length below.
                if (p.channel == 0 || p.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
                // The ray leaves the origin along the point's unit direction, so the distance it
                // travels can be compared with the point's own length.
                const double hit = capture::scene::cast(p.x / d, p.y / d, p.z / d, reflectivity);
                // Adds 1 only when the surface is within 0.01 of the point and its reflectivity
                // equals the decoded intensity exactly.
                onScene += std::abs(hit - d) < 0.01 && reflectivity == p.intensity;
            });
            return 0;
        });
        // The body is empty because the callback does the work, so it has to be set before this
        // loop; a negative result ends the capture.
        while (reader.next() >= 0) {
        }
        EXPECT_EQ(reader.distinationPort(), 2368);
        EXPECT_EQ(frames, 2);
        EXPECT_GT(points, 200);
        // Integer arithmetic: 201 points give a limit of 198, so at least 199 must match and a few
        // may miss.
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
    }
    for (const auto& [minor, length] : std::vector<std::pair<int, std::uint32_t>>{
             {3, 1294}, {4, 1344}, {5, 1184}, {5, 184}, {6, 1752}, {7, 183}})
        EXPECT_GT(layouts[std::make_pair(minor, length)], 0) << minor << " " << length;
}

TEST(MavoCapture, OtherModelsAreNotTakenForMavo)
{
    long others = 0;
    for (const capture::CaptureModel* model : capture::models()) {
        if (model->name == "Mavo")
            continue;
        for (const capture::CaptureOptions& sample : model->samples) {
            std::string message;
            const std::string path = nimbulo::test::sampleCapture(model->name, sample, &message);
            ASSERT_FALSE(path.empty()) << message;
            PcapLoader reader;
            ASSERT_EQ(reader.load(path), 0);
            reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
                ++others;
                EXPECT_NE(Mavo::check(data, n), 0) << model->name;
                LirvanModel recognised{};
                // Another model's packet may go unrecognised here; only being named Mavo is a
                // failure.
                if (recognisePacket(data, n, 2368, recognised)) {
                    EXPECT_NE(recognised, LirvanModel::Mavo) << model->name;
                }
                return 0;
            });
            while (reader.next() >= 0) {
            }
        }
    }
    // Without this the test would pass with no packet seen at all.
    EXPECT_GT(others, 0);
}

// A datagram that names a Mavo version but that Mavo's check refuses is a
// broken Mavo packet: no rule that goes by the length alone takes it (a
// 1,392-byte one is LirvanBelk's length), while a LirvanBelk packet of that
// length still is one.
TEST(MavoCapture, ARefusedMavoDatagramIsNoLengthOnlyModels)
{
    mavo_test::Shape six;
    six.minor = 6;
    six.records = 1;
    // One accepted datagram is the base of every broken one, so what is refused below is refused
    // for its changed length and not for its first bytes.
    const std::vector<std::uint8_t> good = mavo_test::make(six, 7);
    ASSERT_EQ(Mavo::check(good.data(), std::uint32_t(good.size())), 0);
    LirvanModel recognised{};
    ASSERT_TRUE(recognisePacket(good.data(), std::uint32_t(good.size()), 2368, recognised));
    EXPECT_EQ(recognised, LirvanModel::Mavo);

    for (const std::uint32_t length : {1392u, 1194u, 1262u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> broken = good;
        broken.resize(length, 0);
        // If the check accepted this length, the expectation below would say nothing about refused
        // datagrams.
        ASSERT_NE(Mavo::check(broken.data(), length), 0);
        EXPECT_FALSE(recognisePacket(broken.data(), length, 2368, recognised)) << int(recognised);
    }

    // Byte 3 holds 7, which is also a Mavo minor, so that byte by itself must not keep the length
    // rule from applying.
    std::vector<std::uint8_t> belk(1392, 0);
    belk[0] = 0xEE, belk[1] = 0xFF, belk[2] = 64, belk[3] = 7;
    ASSERT_TRUE(recognisePacket(belk.data(), 1392, 2368, recognised));
    EXPECT_EQ(recognised, LirvanModel::LirvanBelk);
}

TEST(MavoCapture, WritesCorrectionsOfEveryVersion)
{
    QTemporaryDir dir;
    for (int version = 1; version <= 4; ++version) {
        std::string message;
        const auto bytes = mavo_test::generatedDat(dir.path().toStdString(), version, message);
        ASSERT_FALSE(bytes.empty()) << message;
        MavoCorrections k;
        std::string error;
        ASSERT_TRUE(Mavo::readDat(bytes.data(), bytes.size(), k, error)) << version << " " << error;
        EXPECT_EQ(k.minorVersion, version);
        // The last 32 bytes of the file are its hash, and the text form must spell those same
        // bytes.
        EXPECT_EQ(k.hashText, Mavo::hexText(bytes.data() + bytes.size() - 32, 32));
        // The stored pieces write the same file back.
        std::vector<std::uint8_t> again;
        ASSERT_TRUE(Mavo::datBody(k, again));
        // The body comes back without the hash, so the hash is appended before the whole file is
        // compared.
        again.insert(again.end(), k.hash.begin(), k.hash.end());
        EXPECT_EQ(again, bytes) << version;
    }
}
