// Generated LirvanLunt captures read back through the pcap reader: every
// datagram accepted and timed in order, frames following the mirror side
// from either starting side, the captured corrections of each version
// imported, and the points decoded onto the scene.
#include "common/shared_captures.h"
#include "common/scene_points.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/lirvan_lunt.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

using namespace zelto;
namespace capture = nimbulo::capture;

// Works on one sample at a time: the capture is read to its end, then the reply bytes fill the
// calibration, then the datagrams go in file order through detection and decode. The reply has to
// come first because decode takes the calibration it fills. The two sets gather over all samples
// and are compared once, after the loop.
TEST(LirvanLuntCapture, EverySampleDecodesOntoTheSceneFrameBySide)
{
    const capture::CaptureModel* model = capture::findModel("LirvanLunt");
    ASSERT_NE(model, nullptr);
    std::set<std::size_t> replySizes;
    std::set<std::uint32_t> lengths;
    for (const capture::CaptureOptions& options : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("LirvanLunt", options, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        std::vector<std::uint8_t> reply;
        std::vector<std::vector<std::uint8_t>> datagrams;
        // The reply may come in several pieces, so they are appended and its length field is
        // looked at only after the whole file is read.
        reader.tcp_callback([&](const std::uint8_t* data, std::uint32_t n) {
            reply.insert(reply.end(), data, data + n);
            return 2;
        });
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            datagrams.emplace_back(data, data + n);
            return 0;
        });
        while (reader.next() >= 0) {
        }

        const auto calibration = std::make_unique<LirvanLuntCalibration>();
        const int version = options.count("corrections") ? std::stoi(options.at("corrections")) : 0;
        if (version > 0) {
            ASSERT_GT(reply.size(), 8u);
            EXPECT_EQ(reply[0], 0x47);
            // Payload length from bytes 4 to 7, high byte first: 809 is stored as 0, 0, 3, 41,
            // since 3 x 256 + 41 = 809, and the whole reply is then 817 bytes. The size check
            // above makes these reads valid.
            const std::size_t n = std::size_t(reply[4]) << 24 | std::size_t(reply[5]) << 16 |
                                  std::size_t(reply[6]) << 8 | reply[7];
            ASSERT_EQ(reply.size(), n + 8);
            replySizes.insert(n);
            std::string why;
            ASSERT_TRUE(LirvanLunt::parseCorrections(reply.data() + 8, n, calibration->corrections,
                                                     calibration->corrections, &why))
                << why;
            EXPECT_EQ(calibration->corrections.minor(), version);
        } else {
            EXPECT_TRUE(reply.empty());
        }

        const int startSide = options.count("start-side") ? std::stoi(options.at("start-side")) : 0;
        const long expectedFrames = std::stol(options.at("frames"));
        // Kept across all datagrams of one sample, since a frame number and a lost count depend on
        // what was fed before; the next sample starts with a new one.
        LirvanLunt::Detection<std::uint64_t> detection(MirrorField::Caller::FileScan);
        LirvanLunt::SequenceChecks sequences;
        LirvanLuntStatus status;
        std::set<std::uint64_t> frames;
        long points = 0, onScene = 0;
        Time previous{};
        bool first = true;
        for (const auto& d : datagrams) {
            const auto n = std::uint32_t(d.size());
            lengths.insert(n);
            LirvanLunt::Detection<std::uint64_t>::Result r;
            ASSERT_EQ(detection.feed(d.data(), n, {}, sequences, r), LirvanLunt::kData);
            EXPECT_EQ(r.lost, 0u);
            // Neighbouring datagrams may share a time; only a step backwards fails.
            EXPECT_GE(r.time, previous);
            previous = r.time;
            if (first) {
                // A capture that starts on side 1 starts at frame 1.
                EXPECT_EQ(r.frame, std::uint64_t(startSide));
                first = false;
            }
            // Fields go round in threes with the frame number: frames 0, 1, 2, 3 have fields 0, 1,
            // 2, 0, also when the count starts at 1.
            EXPECT_EQ(r.field, int(r.frame % 3));
            frames.insert(r.frame);
            LirvanLuntModel::decode(*calibration, status, d.data(), n, 0, [&](int, int, const LirvanLuntPointInfo& p) {
                if (p.channel == 0 || p.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                onScene += nimbulo::test::sceneMiss(p, reflectivity) < 0.01;
            });
        }
        EXPECT_EQ(long(frames.size()), expectedFrames);
        EXPECT_GT(points, 1000);
        // Integer arithmetic: for 1001 points the bound is 990, so at least 991 of them must miss
        // by less than 0.01.
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
    }
    // Corrections of versions 1, 2 and 3 with 128 channels.
    EXPECT_EQ(replySizes, (std::set<std::size_t>{553, 809, 949}));
    // 128 x 2 with confidence and the sequence number; 128 x 1 with every
    // section; 128 x 2 bare in the longer form.
    EXPECT_EQ(lengths, (std::set<std::uint32_t>{2 * 515 + 56, 643 + 52 + 75, 826 + 8}));
}
