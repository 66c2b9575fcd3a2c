// A capture that carries the sensor's corrections reply plays with those
// corrections: the reply is gathered from the capture's TCP payloads, read
// by its length, and the generator's points land on its scene through it.
#include <capture/capture.h>
#include <default/family/hashed_calibration.h>
#include <zelto/embedded_reply.h>
#include <zelto/lirvan_kelo.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelto;

// Writes a capture with a corrections reply in it, then reads it back once, keeping the UDP
// datagrams and feeding the TCP payloads to the reply collector. The collected reply is parsed
// into angles, and the same datagrams are decoded twice, first with default corrections and then
// with those angles. Comparing how many points miss the scene's planes shows that the reply makes
// the difference.
TEST(KeloEmbeddedCorrections, ACaptureCarryingItsReplyPlaysWithIt)
{
    for (const char* segment : {"1446", "700"}) {
        SCOPED_TRACE(segment);
        QTemporaryDir dir;
        const std::string path = dir.filePath("k.pcap").toStdString();
        ASSERT_TRUE(::nimbulo::capture::writeCapture(
            "LirvanKelo", path, {{"corrections", ""}, {"segment", segment}, {"rotations", "1"}}));
        PcapLoader reader;
        ASSERT_EQ(reader.load(path), 0);
        EmbeddedReply reply(0x05);
        int loads = 0, segments = 0;
        std::vector<std::vector<std::uint8_t>> datagrams;
        reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
            // Copied, because both decoding passes run after the reader has finished.
            datagrams.emplace_back(d, d + n);
            return 0;
        });
        reader.tcp_callback([&](const std::uint8_t* d, std::uint32_t n) {
            ++segments;
            loads += reply.feed(d, n);
            return 2;
        });
        // The body is empty because the callbacks do the work; a negative result ends the loop.
        while (reader.next() >= 0) {
        }
        // The feed results sum to 1 over the whole capture, however many segments the reply was
        // cut into.
        EXPECT_EQ(loads, 1);
        EXPECT_GE(segments, 2);
        ASSERT_TRUE(reply.complete());
        const auto& bytes = reply.payload();
        const zelto::nimbulo::HashedChannelCorrections table = zelto::nimbulo::parseHashedChannelCorrections(
            reinterpret_cast<const char*>(bytes.data()), bytes.size());
        EXPECT_TRUE(table.hash.isEmpty());

        // The defaults miss the scene; the reply's corrections put every point on it.
        for (const bool withReply : {false, true}) {
            // Corrections and status start fresh in each pass, so the first cannot influence the
            // second.
            LirvanKeloCorrections c;
            if (withReply)
                c.channel.setAngles(table.angles.elevation, table.angles.azimuth);
            LirvanKeloStatus status;
            long points = 0, off = 0;
            for (const auto& d : datagrams) {
                ASSERT_EQ(LirvanKelo::check(d.data(), std::uint32_t(d.size())), 0);
                LirvanKeloModel::decode(c, status, d.data(), std::uint32_t(d.size()), 0,
                                        [&](int, int, LirvanKeloPointInfo p) {
                                            if (p.channel == 0 || p.distance == 0)
                                                return;
                                            ++points;
                                            // Every surface of the hall is a plane of the scene.
                                            const bool onSurface = std::abs(p.z + 1.6f) < 0.02f ||
                                                                   std::abs(std::abs(p.x) - 12.0f) < 0.02f ||
                                                                   std::abs(std::abs(p.y) - 20.0f) < 0.02f;
                                            // The inner abs folds opposite walls into one test: x
                                            // = -11.99 misses 12 by 0.01 and counts as on the
                                            // wall, while x = -11.95 misses by 0.05 and is off
                                            // unless another plane matches.
                                            off += !onSurface;
                                        });
            }
            // Without a large sample the shares below would mean little.
            EXPECT_GT(points, 100000);
            if (withReply) {
                EXPECT_LT(off, points / 5) << "boxes aside, the points lie on the walls and the floor";
            } else {
                EXPECT_GT(off, points / 2);
            }
        }
    }
}
