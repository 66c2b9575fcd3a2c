// TCP payloads in captures as the calibration readers see them: segments
// handed over one by one in capture order, whatever their headers carry,
// and a sensor's reply gathered from them by its announced length.
#include "zelto_test_util.h"

#include <zelto/capture_writer.h>
#include <zelto/embedded_reply.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelto_test;

namespace {

// Builds TCP/IP records byte by byte, stores them as captures in temporary directories and checks
// both what the capture reader hands over and what EmbeddedReply gathers from it. A reply's frame
// is cut with slice, each piece goes through tcp and then ipv4, and the records are read back in
// the order they were pushed. One test feeds payloads straight from memory, so the gathering is
// checked without a capture; the later ones call feed from the loader's TCP callback, adding first
// the ports and then the sequence number. A reply counts as loaded once, on the feed that returns
// true.
std::vector<uint8_t> ipv4(uint8_t proto, const std::vector<uint8_t>& body, uint16_t id, uint16_t fragment,
                          unsigned optionWords = 0)
{
    const size_t ihl = 20 + 4 * optionWords;
    // The zero fill also stands for the fields not set below, the header checksum among them.
    std::vector<uint8_t> ip(ihl, 0);
    // Version 4 in the high half, the header length in 32-bit words in the low half: two option
    // words give 28 bytes, 7 words and 0x47. The low half holds at most 15, so optionWords may not
    // exceed 10.
    ip[0] = uint8_t(0x40 | (ihl / 4));
    zelto::storeBE16(&ip[2], uint16_t(ihl + body.size()));
    zelto::storeBE16(&ip[4], id);
    // The whole flags and offset field: 0x2000 says more fragments follow, and the low 13 bits
    // give the offset in units of eight bytes.
    zelto::storeBE16(&ip[6], fragment);
    ip[8] = 64;
    ip[9] = proto;
    const uint8_t src[4] = {192, 168, 1, 201}, dst[4] = {192, 168, 1, 100};
    std::copy(src, src + 4, &ip[12]);
    std::copy(dst, dst + 4, &ip[16]);
    for (size_t k = 20; k < ihl; ++k)
        ip[k] = 1; // NOP options
    ip.insert(ip.end(), body.begin(), body.end());
    return ip;
}

// Makes a TCP segment with a header of 20 bytes plus options and no checksum. The default ports
// give the segments of one test a common conversation; a test about several conversations passes
// its own.
std::vector<uint8_t> tcp(const std::vector<uint8_t>& payload, unsigned optionWords, uint32_t seq,
                         uint16_t from = 9347, uint16_t to = 2368)
{
    std::vector<uint8_t> t(20 + 4 * optionWords, 0);
    zelto::storeBE16(&t[0], from);
    zelto::storeBE16(&t[2], to);
    zelto::storeBE32(&t[4], seq);
    // The data offset in 32-bit words sits in the high half: three option words give 8 words,
    // 0x80, so the payload starts at byte 32.
    t[12] = uint8_t((5 + optionWords) << 4);
    t[13] = 0x18;
    for (size_t k = 20; k < t.size(); ++k)
        t[k] = 1;
    t.insert(t.end(), payload.begin(), payload.end());
    return t;
}

// Puts the eight-byte header in front of the payload: two marker bytes, the command, a zero and
// the big-endian length. The length is passed apart from the payload so that a case can announce
// more than one segment carries, nothing at all, or an absurd amount.
std::vector<uint8_t> reply(uint8_t command, const std::vector<uint8_t>& payload, uint32_t announced)
{
    std::vector<uint8_t> r = {0x47, 0x74, command, 0x00, 0, 0, 0, 0};
    zelto::storeBE32(&r[4], announced);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Takes up to n bytes starting at from; the end is clamped to the vector, so a generous n means
// the rest. The start is not clamped and must not exceed v.size().
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n)
{
    return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(std::min(v.size(), from + n)));
}

} // namespace

TEST(TcpPayloads, SegmentsComeInCaptureOrderWithOptionsFragmentsAndDamage)
{
    QTemporaryDir dir;
    const auto a = pattern(300, 1), b = pattern(1000, 2), c = pattern(40, 3), d = pattern(64, 4);
    RawCapture cap;
    // IPv4 and TCP options in front of the payload.
    cap.records.push_back(Record{1, ethernet(0x0800, ipv4(6, tcp(a, 3, 1), 1, 0, 2)), 0});
    // A TCP segment in two IPv4 fragments, the last first, a UDP datagram between.
    const auto seg = tcp(b, 0, 301);
    // The segment is 1020 bytes, so the fragments carry 512 and 508. The cut must fall on a
    // multiple of eight, as the offset field counts in eights: 512 / 8 = 64. Both fragments carry
    // id 77, which is what joins them.
    const auto f0 = slice(seg, 0, 512), f1 = slice(seg, 512, seg.size());
    cap.records.push_back(Record{2, ethernet(0x0800, ipv4(6, f1, 77, 512 / 8)), 0});
    std::vector<uint8_t> udp;
    zelto::CaptureWriter::buildUdpFrame(udp, 2368, c.data(), uint32_t(c.size()));
    cap.records.push_back(Record{3, udp, 0});
    cap.records.push_back(Record{4, ethernet(0x0800, ipv4(6, f0, 77, 0x2000)), 0});
    // A segment without payload, one cut by the snapshot length, one whose
    // data offset lies past its end.
    cap.records.push_back(Record{5, ethernet(0x0800, ipv4(6, tcp({}, 0, 1301), 2, 0)), 0});
    auto cut = ethernet(0x0800, ipv4(6, tcp(pattern(200, 5), 0, 1301), 3, 0));
    // Only the captured bytes shrink; the IPv4 total length still claims all of them, and the
    // record below carries the frame's length before the cut.
    cut.resize(cut.size() - 50);
    cap.records.push_back(Record{6, cut, uint32_t(cut.size() + 50)});
    auto offset = tcp(pattern(8, 6), 0, 1301);
    // 15 words put the payload at byte 60 of a segment that has only 28 bytes.
    offset[12] = 0xF0;
    cap.records.push_back(Record{7, ethernet(0x0800, ipv4(6, offset, 4, 0)), 0});
    // An intact segment after the three that yield nothing shows that reading goes on past them.
    cap.records.push_back(Record{8, ethernet(0x0800, ipv4(6, tcp(d, 0, 1301), 5, 0)), 0});
    writeFile(dir.filePath("tcp.pcap").toStdString(), serialize(cap));

    const std::vector<Payload> got = readAll(dir.filePath("tcp.pcap").toStdString());
    // The reassembled segment is handed over where its first record lies.
    const std::vector<Payload> expect = {Payload{true, 0, a}, Payload{true, 0, b}, Payload{false, 2368, c},
                                         Payload{true, 0, d}};
    // Payload b comes before the datagram c although its first fragment is recorded after it, and
    // records 5 to 7 leave no entry at all.
    EXPECT_EQ(got, expect);
}

// Each case feeds a fresh EmbeddedReply from memory, without ports or sequence numbers, and names
// the payload whose feed must return true.
TEST(EmbeddedReply, GathersTheFirstReplyByItsLengthOnce)
{
    const auto body = pattern(4000, 9);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;
        int completesAt; // -1: never
        std::vector<uint8_t> expected;
    };
    const auto whole = reply(0x05, body, 4000);
    // The last 1008 bytes of the 4008-byte frame, then 100 bytes that lie beyond the announced
    // length and must not reach the payload.
    auto overshoot = slice(whole, 3000, 1008);
    for (uint8_t x : pattern(100, 8))
        overshoot.push_back(x);
    // Two expected values need tracing. In the header-like case ten bytes are announced and two
    // arrive, so the next payload gives its first eight bytes, its whole header, and its 3 and 4
    // are left over. In the incomplete case payload() still returns what was kept: 1446 bytes less
    // the header's 8, so 1438.
    const std::vector<Case> cases = {
        {"split over three payloads", {slice(whole, 0, 1446), slice(whole, 1446, 1446), slice(whole, 2892, 2000)}, 2,
         body},
        {"data before any header is not the reply",
         {pattern(100, 1), slice(whole, 0, 1446), slice(whole, 1446, 4000)}, 2, body},
        {"a header announcing nothing starts nothing",
         {reply(0x05, {}, 0), reply(0x05, {1, 2, 3}, 3)}, 1, {1, 2, 3}},
        {"another command is no corrections reply", {reply(0x06, body, 4000), whole}, 1, body},
        {"a header cut before its length", {{0x47, 0x74, 0x05, 0x00, 0, 0, 0}, whole}, 1, body},
        {"an overshooting segment gives the announced bytes",
         {slice(whole, 0, 3000), overshoot, pattern(500, 7)}, 1, body},
        {"a later reply is ignored", {whole, reply(0x05, {9, 9}, 2)}, 0, body},
        {"a length past the limit", {reply(0x05, {1}, 0xFFFFFFFFu), reply(0x05, {1}, 1)}, 1, {1}},
        {"payloads inside the reply are data, header-like or not",
         {reply(0x05, {1, 2}, 10), reply(0x05, {3, 4}, 2)}, 1,
         {1, 2, 0x47, 0x74, 0x05, 0x00, 0, 0, 0, 2}},
        {"never complete", {slice(whole, 0, 1446)}, -1, slice(body, 0, 1438)},
        // NUL bytes are part of the payload: it is read by its length.
        {"NUL bytes inside", {reply(0x05, {'a', 0, 'b', 0}, 4)}, 0, {'a', 0, 'b', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelto::EmbeddedReply r(0x05);
        int completed = -1, completions = 0;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            // feed returns true only for the payload that completes the reply, so later payloads
            // must leave both counters alone.
            if (r.feed(c.payloads[i].data(), uint32_t(c.payloads[i].size()))) {
                completed = int(i);
                ++completions;
            }
        }
        EXPECT_EQ(completed, c.completesAt);
        EXPECT_LE(completions, 1);
        EXPECT_EQ(r.complete(), c.completesAt >= 0);
        EXPECT_EQ(r.payload(), c.expected);
    }
    zelto::EmbeddedReply r(0x05);
    // A null pointer is refused even with a nonzero length, and must not start a reply.
    EXPECT_FALSE(r.feed(nullptr, 8));
    EXPECT_FALSE(r.collecting());
}

// Written by the recording writer, read back by the capture reader: the
// reply comes back whole from its segments.
TEST(EmbeddedReply, ReadsWhatTheRecordingWriterWrote)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("rec.pcap").toStdString();
    const auto body = pattern(4000, 11);
    const auto frame = reply(0x05, body, uint32_t(body.size()));
    zelto::PcapSaver saver;
    ASSERT_EQ(saver.save(path), 0);
    const auto datagram = pattern(808, 12);
    saver.dump(datagram.data(), uint32_t(datagram.size()), 2368);
    // The frame is 4008 bytes, so pieces of at most 1446 make three segments: 1446, 1446 and 1116.
    ASSERT_EQ(saver.tcp_dump(frame.data(), uint32_t(frame.size()), 1446, 2368), 0);
    saver.corrections_written = true;
    saver.dump(datagram.data(), uint32_t(datagram.size()), 2368);
    saver.close();

    zelto::PcapLoader loader;
    ASSERT_EQ(loader.load(path), 0);
    zelto::EmbeddedReply r(0x05);
    int segments = 0, udp = 0, loads = 0;
    loader.callback([&](const uint8_t*, uint32_t) { return ++udp, 0; });
    loader.tcp_callback([&](const uint8_t* d, uint32_t n) {
        ++segments;
        loads += r.feed(d, n);
        return 2;
    });
    // The callbacks do the work; the loop only runs the reader until next() returns a negative
    // value.
    while (loader.next() >= 0) {
    }
    EXPECT_EQ(udp, 2);
    EXPECT_EQ(segments, 3);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(r.payload(), body);
}

// Another conversation's payloads between the reply's segments are no part
// of the reply: the reader tells them apart by their ports.
TEST(EmbeddedReply, OtherConversationsBetweenTheSegmentsAreLeftOut)
{
    QTemporaryDir dir;
    const auto body = pattern(3000, 21);
    const auto frame = reply(0x05, body, uint32_t(body.size()));
    RawCapture cap;
    uint16_t id = 1;
    // Captures id by reference and raises it after each record, so no two packets share an
    // identification and could be taken for fragments of one. The sequence number is 1 throughout,
    // as this test hands feed only the flow.
    auto segment = [&](const std::vector<uint8_t>& p, uint16_t from, uint16_t to) {
        cap.records.push_back(Record{id, ethernet(0x0800, ipv4(6, tcp(p, 0, 1, from, to), id, 0)), 0});
        ++id;
    };
    segment(slice(frame, 0, 1446), 9347, 2368);
    segment(pattern(500, 22), 40000, 80);
    segment(slice(frame, 1446, 1446), 9347, 2368);
    // A well-formed reply with the same command, so only its ports tell it from the one being
    // gathered.
    segment(reply(0x05, {1, 2, 3}, 3), 2368, 9347); // the other direction
    segment(slice(frame, 2892, 1446), 9347, 2368);
    writeFile(dir.filePath("flows.pcap").toStdString(), serialize(cap));

    zelto::PcapLoader loader;
    ASSERT_EQ(loader.load(dir.filePath("flows.pcap").toStdString()), 0);
    // Before the first segment is read there is no conversation, and the port is 0.
    EXPECT_EQ(loader.tcpSourcePort(), 0);
    zelto::EmbeddedReply r(0x05);
    std::vector<std::pair<int, int>> ports;
    int loads = 0;
    loader.tcp_callback([&](const uint8_t* d, uint32_t n) {
        ports.emplace_back(loader.tcpSourcePort(), loader.tcpDestinationPort());
        // The flow is built from both ports in order, so the reverse direction is another flow.
        // Without it the 500 foreign bytes would be kept as data and the reply would fill up with
        // the wrong content.
        loads += r.feed(d, n, zelto::EmbeddedReply::flowOf(loader.tcpSourcePort(), loader.tcpDestinationPort()));
        return 2;
    });
    while (loader.next() >= 0) {
    }
    // The loader still hands over all five segments; leaving the foreign ones out is up to feed.
    EXPECT_EQ(ports, (std::vector<std::pair<int, int>>{{9347, 2368}, {40000, 80}, {9347, 2368}, {2368, 9347}, {9347, 2368}}));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(r.payload(), body);
}

// A sensor's reply whose segments were captured twice, or whose
// retransmission repeats some kept bytes before new ones, comes back whole
// from the sequence numbers; a writer whose numbers mean nothing still has
// its segments taken in capture order.
TEST(EmbeddedReply, RetransmittedSegmentsAddOnlyTheirNewBytes)
{
    const auto body = pattern(3000, 31);
    const auto frame = reply(0x05, body, uint32_t(body.size()));
    struct Piece {
        size_t from, n; // bytes of the frame
        // Wider than the field on the wire; it is narrowed to 32 bits when the segment is built
        // and again when it is compared.
        int64_t seq;    // its sequence number
    };
    struct Case {
        const char* name;
        uint32_t first; // sequence number of the frame's first byte
        std::vector<Piece> pieces;
    };
    const uint32_t s = 1000;
    // The frame has 3008 bytes. In the mixed retransmission, bytes 1000 to 2891 arrive when 1446
    // are kept, so 446 are old and 1446 new. In the wrap case the second segment starts 90 bytes
    // before the numbers return to zero, and the third has number 1356. In the last two cases a
    // number points at kept bytes but the content differs, so the number alone must not cause a
    // segment to be dropped.
    const std::vector<Case> cases = {
        {"a segment captured twice", s, {{0, 1446, s}, {1446, 1446, s + 1446}, {1446, 1446, s + 1446}, {2892, 116, s + 2892}}},
        {"the header's segment again", s, {{0, 1446, s}, {1446, 1446, s + 1446}, {0, 1446, s}, {2892, 116, s + 2892}}},
        {"a retransmission of old and new bytes", s, {{0, 1446, s}, {1000, 1892, s + 1000}, {2892, 116, s + 2892}}},
        {"a retransmission of the header's bytes only", s, {{0, 1446, s}, {0, 4, s}, {1446, 1562, s + 1446}}},
        {"over the sequence numbers' wrap", 0xFFFFFA00u,
         {{0, 1446, 0xFFFFFA00u}, {1446, 1446, 0xFFFFFA00u + 1446}, {1446, 1446, 0xFFFFFA00u + 1446},
          {2892, 116, int64_t(uint32_t(0xFFFFFA00u + 2892))}}},
        {"a writer whose numbers never move", s, {{0, 1446, s}, {1446, 1446, s}, {2892, 116, s}}},
        {"a number already used, with other bytes", s, {{0, 1446, s}, {1446, 1446, s + 100}, {2892, 116, s + 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        RawCapture cap;
        uint16_t id = 1;
        for (const Piece& p : c.pieces) {
            cap.records.push_back(
                Record{id, ethernet(0x0800, ipv4(6, tcp(slice(frame, p.from, p.n), 0, uint32_t(p.seq)), id, 0)), 0});
            ++id;
        }
        // A duplicate after the reply is complete changes nothing.
        cap.records.push_back(Record{id, ethernet(0x0800, ipv4(6, tcp(slice(frame, 2892, 116), 0, c.first + 2892), id, 0)), 0});
        const std::string path = dir.filePath("retransmitted.pcap").toStdString();
        writeFile(path, serialize(cap));

        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(path), 0);
        zelto::EmbeddedReply r(0x05);
        std::vector<uint32_t> sequences;
        int loads = 0;
        loader.tcp_callback([&](const uint8_t* d, uint32_t n) {
            sequences.push_back(loader.tcpSequence());
            loads += r.feed(d, n, zelto::EmbeddedReply::flowOf(loader.tcpSourcePort(), loader.tcpDestinationPort()),
                            loader.tcpSequence());
            return 2;
        });
        while (loader.next() >= 0) {
        }
        // The loader passes on repeated segments too, the extra one at the end included; dropping
        // what is already kept happens in EmbeddedReply.
        ASSERT_EQ(sequences.size(), c.pieces.size() + 1);
        for (size_t k = 0; k < c.pieces.size(); ++k)
            EXPECT_EQ(sequences[k], uint32_t(c.pieces[k].seq));
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(r.payload(), body);
    }
}
