// The Mavo stack against the family conformance suite, a capture of each
// minor, and a stream of the minor whose datagrams are the longest.
#include "conformance.h"
#include "mavo_adapter.h"

#include <capture/capture.h>

namespace conformance {
CONFORMANCE_SUITE(Mavo5, MavoConformance);
CONFORMANCE_SUITE(Mavo3, MavoMinorConformance<3>);
CONFORMANCE_SUITE(Mavo4, MavoMinorConformance<4>);
CONFORMANCE_SUITE(Mavo6, MavoMinorConformance<6>);
CONFORMANCE_SUITE(Mavo7, MavoMinorConformance<7>);

// Writes a capture, replays it over loopback into the running program, then checks two things: the
// clip holds the same bytes, and a frame drawn from that clip has the independently computed
// number of points.
TEST(MavoLive, MinorSixDatagramsOf1752BytesReachTheClipWholeAndDraw)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    clearDataFolder();
    registerDefaultPlugin();
    const QString path = dir.filePath("m6.pcap");
    std::string message;
    ASSERT_TRUE(::nimbulo::capture::writeCapture("Mavo", path.toStdString(),
                                                 {{"minor", "6"}, {"frames", "3"}, {"packets", "30"}}, &message))
        << message;
    const std::vector<Datagram> sent = readDatagrams(path);
    // 3 frames of 30 packets give the 90 datagrams.
    ASSERT_EQ(sent.size(), 90u);
    for (const Datagram& d : sent)
        ASSERT_EQ(d.size(), 1752u) << "beyond the 1,500 bytes of an Ethernet frame";
    const auto frames = independentFrames<MavoConformance>(sent);
    ASSERT_EQ(frames.size(), 3u);
    // Each datagram is sent at its packet's distance from the start of the first frame, so the
    // replay keeps the capture's own timing, cut to whole microseconds.
    UdpSender::Offsets offsets(sent.size());
    for (const IndependentFrame& f : frames)
        for (const IndependentPacket& p : f.packets)
            offsets[p.datagram] = std::chrono::duration_cast<std::chrono::microseconds>(p.time - frames[0].begin());

    const std::uint16_t port = freeUdpPort(0);
    LiveProgram live;
    ASSERT_TRUE(live.started());
    // Declared after the program, so it is destroyed first, and its pacing callback, which holds a
    // bare clip pointer, never outlives the clip's owner.
    UdpSender replay(port, sent, offsets, true);
    live.listenUdp(port, dir.filePath("records"));
    ASSERT_TRUE(replay.listenerSeen());
    zelto::nimbulo::Category::Instance* stack = live.stack(categoryKey<MavoConformance>(port));
    ASSERT_TRUE(stack);
    auto* loader = nodeOf<zelto::nimbulo::DefaultMavoPcapNetLoader>(stack, port);
    auto* producer = nodeOf<zelto::nimbulo::DefaultMavoPcapProducer>(stack, port);
    auto* parser = nodeOf<zelto::nimbulo::DefaultMavoPcapParser>(stack, port);
    ASSERT_TRUE(loader && producer && parser);
    auto* clip = loader->clip();
    // Tells the sender how many packets the clip has taken in so far.
    replay.paceBy([clip] { return std::size_t(clip->packetCount()); });
    ASSERT_TRUE(spinUntil([&] { return replay.done(); }, 120000))
        << clip->packetCount() << " of " << sent.size() << " (sent " << replay.sent() << ")";
    // A datagram that was sent may not be stored yet, so the clip's own count is awaited as well.
    ASSERT_TRUE(spinUntil([&] { return clip->packetCount() >= sent.size(); }))
        << clip->packetCount() << " of " << sent.size();

    // Every datagram held byte for byte, none cut to a shorter record.
    std::vector<Datagram> held;
    clip->iterate(clip->window(), [&](Time, const std::uint8_t* data, std::uint32_t length) {
        held.emplace_back(data, data + length);
    });
    // Equal counts come first, because the loop below indexes both lists by the same k.
    ASSERT_EQ(held.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k)
        ASSERT_TRUE(held[k] == sent[k]) << "datagram " << k << " of " << held[k].size() << " bytes";

    live.setPlaying(false);
    // The track's interval must cover the received packets before the producer is stepped on it.
    producer->track()->updateTimeInterval();
    // Halfway between the starts of frames 1 and 2: with starts at 100 and 200 ms the cursor is at
    // 150 ms, and frame 1 is the one expected.
    const Time cursor = frames[1].begin() + (frames[2].begin() - frames[1].begin()) / 2;
    Stacks<MavoConformance>::stepNodes(producer, parser, cursor);
    EXPECT_EQ(long(drawnVertices(parser->frameRenderBuffer()->vertex()).size()), frames[1].points());
    EXPECT_EQ(producer->oversizeDropped(), 0u);
}
} // namespace conformance
