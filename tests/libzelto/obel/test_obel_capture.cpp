// Generated Obel captures read back through the pcap reader, fragments
// reassembled: every datagram accepted, timed in order, framed by its group
// and decoded onto the scene, three returns a laser.
#include "common/shared_captures.h"
#include "common/scene_points.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/obel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace zelto;
namespace capture = nimbulo::capture;

TEST(ObelCapture, EverySampleDecodesOntoTheScene)
{
    std::set<std::uint32_t> lengths;
    std::string sampleName;
    long expectedFrames = 0;
    ObelCalibration c;
    ObelStatus status;
    long points = 0, onScene = 0, frames = 0, datagrams = 0;
    int lastGroup = -1;
    Time previous{};
    std::string error;
    ASSERT_TRUE(nimbulo::test::forEachSampleDatagram(
        "Obel",
        [&](const capture::CaptureOptions& options, const std::string& message) {
            sampleName = message;
            expectedFrames = std::stol(options.at("frames"));
            points = onScene = frames = datagrams = 0;
            lastGroup = -1;
            previous = Time{};
            return true;
        },
        [&](const std::uint8_t* data, std::uint32_t n) {
            ++datagrams;
            Time t{};
            EXPECT_EQ(ObelModel::checkedTime(data, n, t), 0) << sampleName;
            EXPECT_GE(t, previous) << sampleName;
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
                // Later returns lie 2 cm a step beyond the surface.
                onScene += nimbulo::test::sceneMiss(p, reflectivity) < 0.05;
            });
            EXPECT_EQ(calls, 3u * data[6]);
        },
        [&](const zelto::PcapLoader&) {
            EXPECT_EQ(datagrams, 8 * expectedFrames) << sampleName;
            EXPECT_EQ(frames, expectedFrames) << sampleName;
            EXPECT_GT(points, 1000) << sampleName;
            EXPECT_GT(onScene, points * 99 / 100) << sampleName << ": decoded points lie on the scene's surfaces";
        },
        &error))
        << error;
    // 96 lasers bare and with the safety block; 255 lasers with every part,
    // 2,928 bytes in fragments.
    EXPECT_EQ(lengths, (std::set<std::uint32_t>{96 * 11 + 48, 96 * 11 + 65, 2928}));
}
