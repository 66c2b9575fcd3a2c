// Generated Noxa captures read back through the pcap reader: every packet
// accepted, recognised as Noxa, timed in order, framed by its layout's key and decoded onto the
// scene; both layouts and both echo orders are written.
#include "common/shared_captures.h"
#include "common/scene_points.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/noxa.h>
#include <zelto/recognisers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace zelto;
namespace capture = nimbulo::capture;

TEST(NoxaCapture, EverySampleDecodesOntoTheScene)
{
    std::map<std::pair<int, int>, long> layouts;  // (minor, echo flag)
    std::string sampleName;
    unsigned blocks = 0;
    NoxaCalibration c;
    NoxaStatus status;
    long points = 0, onScene = 0, frames = 0;
    int lastKey = -1;
    Time previous{};
    std::set<std::pair<int, int>> cells;  // (position, echo parity) of the first channel
    std::string error;
    ASSERT_TRUE(nimbulo::test::forEachSampleDatagram(
        "Noxa",
        [&](const capture::CaptureOptions& options, const std::string& message) {
            sampleName = message;
            blocks = options.at("minor") == "1" ? 24 : 5;
            points = onScene = frames = 0;
            lastKey = -1;
            previous = Time{};
            cells.clear();
            return true;
        },
        [&](const std::uint8_t* data, std::uint32_t n) {
            Time t{};
            EXPECT_EQ(NoxaModel::checkedTime(data, n, t), 0) << sampleName;
            LirvanModel recognised{};
            EXPECT_TRUE(recognisePacket(data, n, 2368, recognised)) << sampleName;
            EXPECT_EQ(recognised, LirvanModel::Noxa) << sampleName;
            EXPECT_GE(t, previous) << sampleName;
            EXPECT_GT(t, toTime(std::int64_t(1614834367), 0) - std::chrono::seconds(1));
            previous = t;
            ++layouts[{data[3], data[8]}];
            const int key = Noxa::angleKeyed(data) ? Noxa::firstAngle(data) : Noxa::frameId(data);
            if (Noxa::angleKeyed(data) ? key < lastKey || lastKey < 0 : key != lastKey)
                ++frames;
            lastKey = key;
            NoxaModel::readStatus(status, data, n);
            NoxaParser::decode(c.corrections, status, data,
                               [&](int position, int channel, int parity, const NoxaPointInfo& p) {
                                   if (channel == 0)
                                       cells.insert({position, parity});
                                   if (p.channel == 0 || p.distance == 0)
                                       return;
                                   ++points;
                                   std::uint8_t reflectivity = 0;
                                   onScene += nimbulo::test::sceneMiss(p, reflectivity) < 0.01 &&
                                              reflectivity == p.intensity;
                               });
        },
        [&](const zelto::PcapLoader&) {
            EXPECT_EQ(frames, 2) << sampleName;
            EXPECT_GT(points, 100) << sampleName;
            EXPECT_GT(onScene, points * 99 / 100) << sampleName << ": decoded points lie on the scene's surfaces";
            // A frame's blocks address distinct grid cells (a dual-echo pair
            // shares its position, one cell an echo); the second frame
            // repeats them.
            EXPECT_EQ(cells.size(), std::size_t(8) * blocks) << sampleName;
        },
        &error))
        << error;
    for (const auto& layout : std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}})
        EXPECT_GT(layouts[layout], 0) << layout.first << " " << layout.second;
}
