// Generated Obel captures read back through the pcap reader, fragments
// reassembled: every datagram accepted, timed in order, framed by its group
// and decoded onto the scene, three returns a laser.
#include "common/shared_captures.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/obel.h>
#include <zelto/pcap_loader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace zelto;
namespace capture = nimbulo::capture;

TEST(ObelCapture, EverySampleDecodesOntoTheScene)
{
    const capture::CaptureModel* model = capture::findModel("Obel");
    ASSERT_TRUE(model);
    std::set<std::uint32_t> lengths;
    for (const capture::CaptureOptions& sample : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("Obel", sample, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        ObelCalibration c;
        ObelStatus status;
        long points = 0, onScene = 0, frames = 0, datagrams = 0;
        int lastGroup = -1;
        Time previous{};
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            ++datagrams;
            Time t{};
            EXPECT_EQ(ObelModel::checkedTime(data, n, t), 0);
            EXPECT_GE(t, previous);
            EXPECT_GT(t, toTime(std::int64_t(1614834367), 0) - std::chrono::seconds(1));
            previous = t;
            lengths.insert(n);
            if (Obel::frameId(data) != lastGroup)
                ++frames, lastGroup = Obel::frameId(data);
            ObelModel::readStatus(status, data, n);
            EXPECT_EQ(status.motorSpeed, 600);
            unsigned calls = 0;
            ObelModel::decode(c, status, data, n, 0, [&](int, int, const ObelPointInfo& p) {
                ++calls;
                if (p.channel == 0 || p.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
                const double hit = capture::scene::cast(p.x / d, p.y / d, p.z / d, reflectivity);
                // Later returns lie 2 cm a step beyond the surface.
                onScene += std::abs(hit - d) < 0.05;
            });
            EXPECT_EQ(calls, 3u * data[6]);
            return 0;
        });
        while (reader.next() >= 0) {
        }
        EXPECT_EQ(datagrams, 8 * std::stol(sample.at("frames")));
        EXPECT_EQ(frames, std::stol(sample.at("frames")));
        EXPECT_GT(points, 1000);
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
    }
    // 96 lasers bare and with the safety block; 170 lasers with every part, fragmented.
    EXPECT_EQ(lengths, (std::set<std::uint32_t>{96 * 11 + 48, 96 * 11 + 65, 170 * 11 + 123}));
}
