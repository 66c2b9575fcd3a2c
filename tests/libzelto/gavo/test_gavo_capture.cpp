// The generator's LirvanGavo captures: every form, bare and behind the
// prefix, decodes onto the scene with the corrections the capture carries.
#include "common/shared_captures.h"

#include <capture/capture.h>
#include <capture/scene.h>
#include <zelto/lirvan_gavo.h>
#include <zelto/pcap_loader.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace zelto;

// Replays each sample capture as a live reader would: corrections arrive over TCP, then each
// datagram is detected, stripped of its prefix, read for status and decoded. A decoded point is
// checked by casting a ray along its direction into the scene and comparing distance and
// intensity. Calibration, status and detection start afresh for each sample, while forms gathers
// over all of them for the last loop.
TEST(LirvanGavoCapture, EverySampleDecodesOntoTheScene)
{
    const nimbulo::capture::CaptureModel* model = nimbulo::capture::findModel("LirvanGavo");
    ASSERT_TRUE(model);
    std::set<int> forms;
    for (const nimbulo::capture::CaptureOptions& sample : model->samples) {
        std::string message;
        const std::string path = nimbulo::test::sampleCapture("LirvanGavo", sample, &message);
        ASSERT_FALSE(path.empty()) << message;
        SCOPED_TRACE(message);
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        auto c = std::make_unique<LirvanGavoCalibration>();
        c->corrections.intensityMapping = sample.count("intensity-map") > 0;
        LirvanGavoStatus status;
        std::vector<std::uint8_t> reply;
        // The reply may come in several pieces, so they are only collected here; the next datagram
        // is the sign that it is complete.
        reader.tcp_callback([&](const std::uint8_t* data, std::uint32_t n) {
            reply.insert(reply.end(), data, data + n);
            return 0;
        });
        LirvanGavo::Detection<std::uint64_t> detection(MirrorField::Caller::FileScan);
        LirvanGavo::SequenceChecks sequences;
        long datagrams = 0, points = 0, onScene = 0, prefixed = 0;
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            if (!reply.empty()) {
                // The sensor's reply: an 8-byte header, then the file.
                auto next = std::make_unique<LirvanGavoCorrections>();
                // The corrections in use serve as the base and the result goes to a separate
                // object, which replaces them afterwards.
                EXPECT_TRUE(
                    LirvanGavo::parseCorrections(reply.data() + 8, reply.size() - 8, c->corrections, *next));
                c->corrections = *next;
                reply.clear();
            }
            ++datagrams;
            LirvanGavo::Detection<std::uint64_t>::Result r;
            // Detection and sequence state live across the datagrams of a sample, so a gap in the
            // numbering would show up as lost.
            EXPECT_EQ(detection.feed(data, n, c->corrections, sequences, r), LirvanGavo::kData);
            EXPECT_EQ(r.lost, 0u);
            prefixed += r.skip != 0;
            const std::uint8_t* p = data + r.skip;
            const std::uint32_t length = n - r.skip;
            const LirvanGavo::Form form = LirvanGavo::layoutOf(p, length).form;
            forms.insert(form);
            // Goes before decode, which takes the status as input for this same datagram.
            LirvanGavoModel::readStatus(status, p, length);
            LirvanGavoModel::decode(*c, status, p, length, 0, [&](int, int, const LirvanGavoPointInfo& q) {
                // Slots without a channel or a return carry no position; a zero distance would
                // also make the division by d below meaningless.
                if (q.channel == 0 || q.distance == 0)
                    return;
                ++points;
                std::uint8_t reflectivity = 0;
                const double d = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
                const double hit = nimbulo::capture::scene::cast(q.x / d, q.y / d, q.z / d, reflectivity);
                // Only these two forms apply the intensity map. It is indexed by six bits, so
                // reflectivity 200 is looked up at 200 >> 2 = 50.
                const bool coded =
                    c->corrections.intensityMapping && (form == LirvanGavo::k410 || form == LirvanGavo::k27);
                onScene += std::abs(hit - d) < 0.01 &&
                           (coded ? q.intensity == c->corrections.intensityMap[reflectivity >> 2]
                                  : q.intensity == reflectivity);
            });
            return 0;
        });
        // Each call to next() drives the callbacks above; a negative result ends the capture.
        while (reader.next() >= 0) {
        }
        EXPECT_GT(datagrams, 50);
        EXPECT_EQ(prefixed > 0, sample.count("prefixed") > 0);
        EXPECT_EQ(c->corrections.loaded, sample.count("corrections") > 0);
        EXPECT_NEAR(status.motorSpeedRpm, 600.0f, 0.01f);
        EXPECT_GT(points, datagrams * 20);
        // Up to almost one percent may miss: of 10,000 points at least 9,901 must match in both
        // distance and intensity.
        EXPECT_GT(onScene, points * 99 / 100) << "decoded points lie on the scene's surfaces";
        // Three faces a turn: a frame each, cut at field changes; 4.1 cuts
        // at the split point, which one turn from it does not pass again.
        if (sample.at("version") == "4.1")
            EXPECT_LE(detection.detector.frame, 1u);
        else
            EXPECT_GE(detection.detector.frame, 2u);
    }
    // Fails when no sample produces a form, so a form added before k24 needs a sample of its own.
    for (int f = LirvanGavo::k41; f < LirvanGavo::k24; ++f)
        EXPECT_TRUE(forms.count(f)) << "form " << f;
}

// Writing the 4.6 capture also writes the channel configuration to the path given, and the parser
// must accept that file. The write is asserted because the rest reads its output; the temporary
// directory removes both files at the end.
TEST(LirvanGavoCapture, ChannelConfigurationFileAndRefusals)
{
    QTemporaryDir dir;
    const std::string config = dir.filePath("channels.csv").toStdString();
    const std::string out = dir.filePath("v46.pcap").toStdString();
    std::string message;
    ASSERT_TRUE(nimbulo::capture::writeCapture(
        "LirvanGavo", out, {{"version", "4.6"}, {"corrections", ""}, {"channel-config", config}, {"turns", "1"},
                            {"rate", "3000"}},
        &message))
        << message;
    std::ifstream in(config);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LirvanGavoChannelConfig cfg;
    std::vector<int> channels;
    ASSERT_TRUE(LirvanGavo::parseChannelConfig(text, cfg, channels));
    EXPECT_EQ(channels.size(), 512u);

    // Each entry breaks one rule: an unsupported version, an option that 4.4 does not take, or too
    // many lasers. The 300 lasers for 4.3 cannot fit its one-byte count.
    for (const nimbulo::capture::CaptureOptions& bad :
         std::vector<nimbulo::capture::CaptureOptions>{{{"version", "4.7"}},
                                                        {{"version", "4.4"}, {"prefixed", ""}},
                                                        {{"version", "4.4"}, {"channel-config", config}},
                                                        {{"version", "4.4"}, {"lasers", "600"}},
                                                        {{"version", "4.3"}, {"lasers", "300"}}})
        EXPECT_FALSE(nimbulo::capture::writeCapture("LirvanGavo", out, bad, &message)) << message;
}
