// Capture reading and writing: round trips through our writer, captures
// converted by outside tools, link types, fragments and seeking.
#include "zelto_test_util.h"

#include <zelto/capture_writer.h>
#include <zelto/pcap_loader.h>
#include <zelto/pcap_saver.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace zelto_test;

namespace {

// The framework builds a new fixture for each test, so each gets its own temporary directory.
// Names such as mixed.pcap can be reused between tests, and the directory goes away with the
// fixture.
class PcapTest : public ::testing::Test {
protected:
    // Only joins the path and creates nothing, so a name with missing subdirectories gives a path
    // that cannot be opened for writing.
    std::string file(const std::string& name) const { return (dir_.path() + "/").toStdString() + name; }
    QTemporaryDir dir_;
};

// Asks the shell to look the name up; the exit status is 0 when it is found. Tests that depend on
// an outside program use this to skip themselves.
bool haveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The result is the status from std::system, not a plain exit code, so callers compare it with 0
// and nothing else. The redirection is appended at the end, which leaves a command free to
// redirect its own standard output.
int run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

// A mixed capture: UDP on several ports and sizes, TCP payloads.
std::vector<Payload> writeMixed(const std::string& path) {
    // Writes through the saver and builds, in the same order, the list of payloads a reader should
    // deliver. Callers compare by position, so each write needs its matching entry in the list.
    zelto::PcapSaver saver;
    EXPECT_EQ(saver.save(path), 0);
    EXPECT_EQ(saver.pcap_path(), path);
    std::vector<Payload> expect;
    const int ports[] = {2368, 2369, 10110, 51180};
    // The sizes run from an empty datagram to 65507, the largest UDP payload IPv4 can carry: 65535
    // less 20 bytes of IP header and 8 of UDP header. With four ports each, they make 24 records.
    const size_t sizes[] = {0, 1, 1206, 1472, 9000, 65507};
    uint32_t seed = 1;
    for (size_t s : sizes) {
        for (int p : ports) {
            const auto bytes = pattern(s, seed++);
            EXPECT_EQ(saver.dump(bytes.data(), uint32_t(bytes.size()), uint16_t(p)), 0);
            expect.push_back(Payload{false, p, bytes});
        }
    }
    // TCP payloads come back as segments of at most the given size.
    const auto small = pattern(100, 99);
    EXPECT_EQ(saver.tcp_dump(small.data(), uint32_t(small.size()), 1446, 2368), 0);
    expect.push_back(Payload{true, 0, small});
    const auto big = pattern(4000, 100);
    EXPECT_EQ(saver.tcp_dump(big.data(), uint32_t(big.size()), 1446, 2368), 0);
    // Cuts the payload as the saver should: 4000 bytes at 1446 per segment give 1446, 1446 and
    // 1108. The expected port stays 0, as for the other TCP entries.
    for (size_t off = 0; off < big.size(); off += 1446) {
        const size_t n = std::min<size_t>(1446, big.size() - off);
        expect.push_back(Payload{true, 0, std::vector<uint8_t>(big.begin() + long(off), big.begin() + long(off + n))});
    }
    // The file is closed before the function returns, because callers open it for reading straight
    // away.
    saver.close();
    EXPECT_EQ(saver.pcap_path(), "");
    return expect;
}

}  // namespace

TEST_F(PcapTest, SaverCapturesReadBackByteIdentical) {
    const auto expect = writeMixed(file("mixed.pcap"));
    // Starts at a value other than the expected 0, so the last check passes only if readAll has
    // stored a result.
    int lr = -1;
    EXPECT_EQ(readAll(file("mixed.pcap"), &lr), expect);
    EXPECT_EQ(lr, 0);
}

TEST_F(PcapTest, SaverRejectsWhatItCannotWrite) {
    zelto::PcapSaver saver;
    const uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_LT(saver.dump(b, 4, 2368), 0) << "no file open";
    // A failed open must leave the saver without a path, just as if it had not been asked to
    // record.
    EXPECT_LT(saver.save(file("no/such/dir/x.pcap")), 0);
    EXPECT_EQ(saver.pcap_path(), "");
    ASSERT_EQ(saver.save(file("x.pcap")), 0);
    // One byte more than IPv4 allows: with 28 bytes of headers the packet would be 65536 long,
    // which its 16-bit length field cannot hold.
    std::vector<uint8_t> tooBig(65508);
    EXPECT_LT(saver.dump(tooBig.data(), uint32_t(tooBig.size()), 2368), 0);
    saver.corrections_written = true;
    // Saving again without a close in between must switch to the new file and reset the flag set
    // just above.
    ASSERT_EQ(saver.save(file("y.pcap")), 0);
    EXPECT_FALSE(saver.corrections_written) << "a new recording needs its own corrections";
}

TEST_F(PcapTest, SeekReReadsTheSameRecord) {
    const auto expect = writeMixed(file("mixed.pcap"));
    zelto::PcapLoader loader;
    ASSERT_EQ(loader.load(file("mixed.pcap")), 0);
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> got;
    // Both callbacks store into the same buffer, so after a successful read it holds the payload
    // whichever transport carried it.
    loader.callback([&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); return 0; });
    loader.tcp_callback([&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); return 0; });
    std::vector<std::vector<uint8_t>> seen;
    for (;;) {
        // The position is taken before the read, since next() moves on. This makes it the offset
        // that brings the same record back later.
        const uint64_t at = loader.fpos();
        if (loader.next() < 0) break;
        offsets.push_back(at);
        seen.push_back(got);
    }
    // Fatal, because the backward pass uses one index for the offsets, the payloads seen and the
    // expected list.
    ASSERT_EQ(seen.size(), expect.size());
    // Backwards, so every seek moves away from where the reader stands.
    for (size_t i = offsets.size(); i-- > 0;) {
        ASSERT_TRUE(loader.fpos(offsets[i]));
        EXPECT_EQ(loader.fpos(), offsets[i]);
        ASSERT_EQ(loader.next(), 0) << i;
        EXPECT_EQ(got, seen[i]) << i;
        // The port is compared for UDP alone: the loader goes on reporting the last UDP port after
        // a TCP record, while the expected TCP entries carry 0.
        if (!expect[i].tcp) {
            EXPECT_EQ(loader.distinationPort(), expect[i].port);
        }
    }
    // After the end: negative again and again, until a seek back.
    ASSERT_TRUE(loader.fpos(offsets.back()));
    EXPECT_EQ(loader.next(), 0);
    EXPECT_LT(loader.next(), 0);
    EXPECT_LT(loader.next(), 0);
    ASSERT_TRUE(loader.fpos(offsets.front()));
    EXPECT_EQ(loader.next(), 0);
    EXPECT_EQ(got, seen.front());
}

// The offsets the reader reports are the records' own in the file, in both
// byte orders and time resolutions, and where libpcap cut a record to the
// snapshot length (it skips bytes it does not report).
TEST_F(PcapTest, OffsetsAreTheRecordsPlaceInTheFile) {
    struct Case {
        const char* name;
        bool bigEndian, nanosecond;
        uint32_t snaplen;
    };
    const Case cases[] = {
        {"microseconds", false, false, 262144},
        {"nanoseconds, big-endian", true, true, 262144},
        {"records longer than the snapshot length", false, false, 600},
    };
    const size_t sizes[] = {10, 1200, 33, 700, 8000, 0, 1472};
    for (const Case& c : cases) {
        RawCapture raw;
        raw.bigEndian = c.bigEndian;
        raw.nanosecond = c.nanosecond;
        std::vector<uint64_t> offsets;
        // A classic pcap file starts with a 24-byte header, and each record adds 16 bytes of its
        // own header before the frame. If the first frame were 72 bytes long, the second record
        // would start at 24 + 16 + 72 = 112.
        uint64_t at = 24;
        for (size_t k = 0; k < std::size(sizes); ++k) {
            Record r;
            r.time_ns = 1000000000LL * int64_t(k + 1);
            r.bytes = ipv6UdpFrame(uint16_t(2368 + k), pattern(sizes[k], uint32_t(k)));
            offsets.push_back(at);
            at += 16 + r.bytes.size();
            raw.records.push_back(std::move(r));
        }
        std::vector<uint8_t> bytes = serialize(raw);
        // Sets the snapshot length in the finished file. The value is appended in the file's byte
        // order, copied over the field at byte 16 of the file header, and the four extra bytes are
        // then cut off so that nothing follows the last record.
        put32(bytes, c.snaplen, c.bigEndian);
        std::copy(bytes.end() - 4, bytes.end(), bytes.begin() + 16);
        bytes.resize(bytes.size() - 4);
        writeFile(file("offsets.pcap"), bytes);

        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(file("offsets.pcap")), 0) << c.name;
        std::vector<std::vector<uint8_t>> got;
        loader.callback([&](const uint8_t* d, uint32_t n) { got.emplace_back(d, d + n); return 0; });
        for (size_t k = 0; k < offsets.size(); ++k) {
            ASSERT_EQ(loader.fpos(), offsets[k]) << c.name << ", record " << k;
            // Zero or more is accepted rather than exactly 0, because a record cut at the snapshot
            // length need not yield a payload. The offset must advance correctly all the same.
            ASSERT_GE(loader.next(), 0) << c.name << ", record " << k;
        }
        EXPECT_EQ(loader.fpos(), at) << c.name;
        EXPECT_LT(loader.next(), 0) << c.name;
        // Each offset reads its own record again.
        for (size_t k = offsets.size(); k-- > 0;) {
            got.clear();
            ASSERT_TRUE(loader.fpos(offsets[k]));
            ASSERT_GE(loader.next(), 0);
            // Payloads can be compared only where the frame fits. With a limit of 600, the
            // payloads of 1200, 700, 8000 and 1472 bytes are too long on their own, while those of
            // 10, 33 and 0 bytes still arrive.
            const bool whole = raw.records[k].bytes.size() <= c.snaplen;
            if (whole) {
                ASSERT_EQ(got.size(), 1u) << c.name << ", record " << k;
                EXPECT_EQ(got.front(), pattern(sizes[k], uint32_t(k))) << c.name << ", record " << k;
            }
            // Reading after a seek must leave the loader at the following record, or at the end of
            // the file after the last one. This holds for cut records too.
            EXPECT_EQ(loader.fpos(), k + 1 < offsets.size() ? offsets[k + 1] : at) << c.name << ", record " << k;
        }
    }
}

TEST_F(PcapTest, CallbackResultAndSkippedRecords) {
    zelto::CaptureWriter w;
    ASSERT_EQ(w.open(file("c.pcap")), 0);
    const auto udp = pattern(10, 1);
    const auto tcp = pattern(20, 2);
    ASSERT_EQ(w.udp(1, 2368, udp), 0);
    ASSERT_EQ(w.tcp(2, 9000, tcp.data(), uint32_t(tcp.size())), 0);
    // An ARP frame carries neither UDP nor TCP, so no callback could take it and the loader has to
    // step over it.
    std::vector<uint8_t> arp = ethernet(0x0806, std::vector<uint8_t>(28, 0));
    ASSERT_EQ(w.frame(3, arp.data(), uint32_t(arp.size())), 0);
    w.close();

    zelto::PcapLoader loader;
    EXPECT_EQ(loader.distinationPort(), 0);
    ASSERT_EQ(loader.load(file("c.pcap")), 0);
    int udpCalls = 0;
    // The result depends on the length, 10 + 100 = 110, so the check on next() shows both that the
    // callback's value is returned and that it was given the right size.
    loader.callback([&](const uint8_t*, uint32_t n) { ++udpCalls; return int(n) + 100; });
    // No tcp_callback: the TCP record is skipped with a positive result.
    EXPECT_EQ(loader.next(), 110);
    EXPECT_EQ(loader.distinationPort(), 2368);
    EXPECT_EQ(loader.next(), zelto::PcapLoader::kSkipped);
    EXPECT_EQ(loader.next(), zelto::PcapLoader::kSkipped);  // ARP
    EXPECT_EQ(loader.distinationPort(), 2368) << "the last UDP record's port";
    EXPECT_LT(loader.next(), 0);
    EXPECT_EQ(udpCalls, 1);
}

TEST_F(PcapTest, TimestampsChosenByTheWriter) {
    for (bool nano : {false, true}) {
        zelto::CaptureWriter w;
        ASSERT_EQ(w.open(file("t.pcap"), nano), 0);
        // The last three digits are not zero, so the two resolutions give different results: a
        // microsecond file brings back a time ending in 456000, a nanosecond file the full 456789.
        const int64_t t0 = 1700000000123456789LL;
        const auto p = pattern(32, 3);
        ASSERT_EQ(w.udp(t0, 2368, p), 0);
        // The second record lies 25 ms later and has its own expected time, so a loader that kept
        // reporting the first timestamp would fail.
        ASSERT_EQ(w.udp(t0 + 25000000, 2369, p), 0);
        w.close();
        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(file("t.pcap")), 0);
        loader.callback([](const uint8_t*, uint32_t) { return 0; });
        ASSERT_EQ(loader.next(), 0);
        EXPECT_EQ(loader.timestamp_ns(), nano ? t0 : t0 / 1000 * 1000);
        ASSERT_EQ(loader.next(), 0);
        EXPECT_EQ(loader.timestamp_ns(), nano ? t0 + 25000000 : (t0 + 25000000) / 1000 * 1000);
    }
}

TEST_F(PcapTest, TwoLoadersReadOneFileAtOnce) {
    const auto expect = writeMixed(file("mixed.pcap"));
    zelto::PcapLoader a, b;
    ASSERT_EQ(a.load(file("mixed.pcap")), 0);
    ASSERT_EQ(b.load(file("mixed.pcap")), 0);
    std::vector<Payload> ga, gb;
    // Each thread works on its own loader and its own result vector, so no lock is needed. The
    // results are compared after both joins, when no thread writes to them any more.
    std::thread ta([&] { ga = readAll(a); });
    std::thread tb([&] { gb = readAll(b); });
    ta.join();
    tb.join();
    EXPECT_EQ(ga, expect);
    EXPECT_EQ(gb, expect);
}

TEST_F(PcapTest, TwoThreadsDumpToOneSaver) {
    zelto::PcapSaver saver;
    ASSERT_EQ(saver.save(file("shared.pcap")), 0);
    constexpr int kEach = 2000;
    // The port tells the threads apart in the file and also enters the seed, so the reading side
    // can rebuild each payload from the port and a running index.
    auto writer = [&](uint16_t port) {
        for (int i = 0; i < kEach; ++i) {
            const auto p = pattern(size_t(64 + i % 1000), uint32_t(i) + port);
            saver.dump(p.data(), uint32_t(p.size()), port);
            // Twenty times per thread a TCP payload goes in between. The longest is 64 + 900 = 964
            // bytes, below the 1446 limit, so each stays a single segment and counts as one
            // record.
            if (i % 100 == 0) saver.tcp_dump(p.data(), uint32_t(p.size()), 1446, 2368);
        }
    };
    std::thread t1(writer, uint16_t(1000));
    std::thread t2(writer, uint16_t(2000));
    t1.join();
    t2.join();
    saver.close();
    const auto got = readAll(file("shared.pcap"));
    // Two threads with 2000 datagrams and 20 TCP segments each give 4040 records. The results of
    // the dump calls are not looked at in the threads, so a lost record shows up here.
    ASSERT_EQ(got.size(), size_t(2 * kEach + 2 * kEach / 100));
    int next1 = 0, next2 = 0;
    for (const auto& g : got) {
        if (g.tcp) continue;
        // One counter per port: the threads may interleave in any way, but the datagrams of one
        // thread must appear in the order it wrote them. A record torn or mixed with another would
        // fail the comparison with the rebuilt pattern.
        int& i = g.port == 1000 ? next1 : next2;
        EXPECT_EQ(g.bytes, pattern(size_t(64 + i % 1000), uint32_t(i) + uint32_t(g.port)));
        ++i;
    }
    EXPECT_EQ(next1, kEach);
    EXPECT_EQ(next2, kEach);
}

// Our Ethernet frames re-wrapped in every link type the reader knows.
TEST_F(PcapTest, LinkTypes) {
    zelto::CaptureWriter w;
    ASSERT_EQ(w.open(file("eth.pcap")), 0);
    std::vector<Payload> expect;
    for (int i = 0; i < 5; ++i) {
        const auto p = pattern(size_t(100 * i + 3), uint32_t(i));
        ASSERT_EQ(w.udp(1000 + i, uint16_t(2368 + i), p), 0);
        expect.push_back(Payload{false, 2368 + i, p});
    }
    const auto t = pattern(300, 77);
    ASSERT_EQ(w.tcp(2000, 2368, t.data(), uint32_t(t.size())), 0);
    expect.push_back(Payload{true, 0, t});
    w.close();
    const RawCapture eth = parseOurs(readFile(file("eth.pcap")));
    // One frame per payload is needed, because the re-wrapped captures are compared with the same
    // expected list.
    ASSERT_EQ(eth.records.size(), expect.size());

    // Drops the 14-byte Ethernet header and leaves the bare IP packet, to which each case adds its
    // own link header.
    auto ip = [](const Record& r) { return std::vector<uint8_t>(r.bytes.begin() + 14, r.bytes.end()); };
    struct Case {
        const char* name;
        uint32_t link;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        std::vector<uint8_t> (*header)(const std::vector<uint8_t>& ipPacket);
    };
    const Case cases[] = {
        {"vlan", 1,
         [](const std::vector<uint8_t>& p) {
             std::vector<uint8_t> h(12, 0x02);
             // Two stacked tags follow the 12 address bytes: an outer one of type 0x88A8 with VLAN
             // 5 and an inner one of type 0x8100 with VLAN 7. The IPv4 type comes after both, so a
             // reader that stepped over a single tag would not find it.
             const uint8_t tags[] = {0x88, 0xA8, 0x00, 0x05, 0x81, 0x00, 0x00, 0x07, 0x08, 0x00};
             h.insert(h.end(), tags, tags + sizeof tags);
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }},
        {"sll", 113,
         [](const std::vector<uint8_t>& p) {
             // The cooked Linux header is 16 bytes long: hardware type 1 at offset 2, address
             // length 6 at offset 4 and the protocol in the last two bytes.
             std::vector<uint8_t> h(16, 0);
             zelto::storeBE16(h.data() + 2, 1);
             zelto::storeBE16(h.data() + 4, 6);
             zelto::storeBE16(h.data() + 14, 0x0800);
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }},
        {"sll2", 276,
         [](const std::vector<uint8_t>& p) {
             // The second version of the cooked header takes 20 bytes and puts the protocol first,
             // with the interface index at offset 4.
             std::vector<uint8_t> h(20, 0);
             zelto::storeBE16(h.data(), 0x0800);
             zelto::storeBE32(h.data() + 4, 1);
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }},
        {"raw", 101, [](const std::vector<uint8_t>& p) { return p; }},
        {"ipv4", 228, [](const std::vector<uint8_t>& p) { return p; }},
        {"null-le", 0,
         [](const std::vector<uint8_t>& p) {
             // This link type stores the address family, 2 for IPv4, in the byte order of the
             // capturing machine. A reader has to recognise both forms, hence this case and the
             // next.
             std::vector<uint8_t> h = {2, 0, 0, 0};
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }},
        {"null-be", 0,
         [](const std::vector<uint8_t>& p) {
             std::vector<uint8_t> h = {0, 0, 0, 2};
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }},
        {"loop", 108,
         [](const std::vector<uint8_t>& p) {
             // The same four bytes as the big-endian case before, but here the link type itself
             // fixes network byte order.
             std::vector<uint8_t> h = {0, 0, 0, 2};
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }},
    };
    for (const Case& c : cases) {
        // The byte order concerns the capture's own header fields, not the frames. Running each
        // link header with both shows that a reader does not infer one from the other, as with a
        // little-endian family in a big-endian file.
        for (bool be : {false, true}) {
            RawCapture out;
            out.link = c.link;
            out.bigEndian = be;
            for (const Record& r : eth.records) out.records.push_back(Record{r.time_ns, c.header(ip(r)), 0});
            writeFile(file("link.pcap"), serialize(out));
            EXPECT_EQ(readAll(file("link.pcap")), expect) << c.name << (be ? " big-endian" : "");
        }
    }
}

// Short frames are padded to the Ethernet minimum, and IPv4 headers may
// carry options: neither may leak into the payload.
TEST_F(PcapTest, Ipv4OptionsAndLinkPadding) {
    const std::vector<uint8_t> tiny = {1, 2, 3, 4};
    std::vector<uint8_t> padded;
    zelto::CaptureWriter::buildUdpFrame(padded, 2368, tiny.data(), uint32_t(tiny.size()));
    // Fills the frame up to 60 bytes behind the end of the IP packet. The payload length must
    // therefore come from the packet's headers; taken from the record size, the 0xAA bytes would
    // count as data.
    padded.resize(60, 0xAA);
    std::vector<uint8_t> options;
    zelto::CaptureWriter::buildUdpFrame(options, 2369, tiny.data(), uint32_t(tiny.size()));
    const uint8_t nop[4] = {1, 1, 1, 0};  // NOP, NOP, NOP, end of options
    // Byte 34 is the end of the plain headers, 14 for Ethernet and 20 for IPv4, so the options
    // land between the IP and the UDP header.
    options.insert(options.begin() + 34, nop, nop + 4);
    // Version 4 with a header of six 32-bit words, or 24 bytes. The total length below grows to
    // match: 24 + 8 + 4 = 36. The header checksum keeps its old value, so the reader has to
    // deliver the packet without insisting on it.
    options[14] = 0x46;
    zelto::storeBE16(&options[16], uint16_t(24 + 8 + tiny.size()));
    RawCapture cap;
    cap.records.push_back(Record{1, padded, 0});
    cap.records.push_back(Record{2, options, 0});
    writeFile(file("opt.pcap"), serialize(cap));
    const std::vector<Payload> expect = {Payload{false, 2368, tiny}, Payload{false, 2369, tiny}};
    EXPECT_EQ(readAll(file("opt.pcap")), expect);
}

TEST_F(PcapTest, Ipv6) {
    RawCapture cap;
    std::vector<Payload> expect;
    const auto p1 = pattern(1200, 1);
    cap.records.push_back(Record{1, ipv6UdpFrame(2368, p1), 0});
    expect.push_back(Payload{false, 2368, p1});
    // Hop-by-hop options in front of UDP.
    {
        const auto p = pattern(64, 2);
        std::vector<uint8_t> udp = udpHeader(2370, p);
        // Next header 0 announces hop-by-hop options, and the payload length counts their 8 bytes
        // along with the UDP datagram.
        std::vector<uint8_t> ip = ipv6Header(0, uint16_t(8 + udp.size()));
        // The first byte, 17, says that UDP follows. The length byte 0 stands for the minimum of 8
        // bytes, which the padding option of type 1 with four zero bytes fills up.
        const uint8_t hbh[8] = {17, 0, 1, 4, 0, 0, 0, 0};
        ip.insert(ip.end(), hbh, hbh + 8);
        ip.insert(ip.end(), udp.begin(), udp.end());
        cap.records.push_back(Record{2, ethernet(0x86DD, ip), 0});
        expect.push_back(Payload{false, 2370, p});
    }
    // A fragmented datagram, its fragments out of order.
    const auto big = pattern(5000, 3);
    auto frags = ipv6UdpFragments(2371, big, 1448, 0x1234);
    // Exchanging the ends puts the last fragment first and the one with the UDP header last, so
    // the port is not known until the final fragment has been read.
    std::swap(frags.front(), frags.back());
    for (auto& f : frags) cap.records.push_back(Record{3, f, 0});
    expect.push_back(Payload{false, 2371, big});
    // Raw IPv6 link type carries the same.
    writeFile(file("v6.pcap"), serialize(cap));
    EXPECT_EQ(readAll(file("v6.pcap")), expect);
    RawCapture raw = cap;
    raw.link = 229;
    // Without the 14 Ethernet bytes each record starts directly at its IPv6 header, as link type
    // 229 requires.
    for (auto& r : raw.records) r.bytes.erase(r.bytes.begin(), r.bytes.begin() + 14);
    writeFile(file("v6raw.pcap"), serialize(raw));
    EXPECT_EQ(readAll(file("v6raw.pcap")), expect);
}

TEST_F(PcapTest, FragmentedDatagramsComeBackWhole) {
    const auto big = pattern(65507, 5);
    const auto mid = pattern(5000, 6);
    const auto x = pattern(10, 7);
    const auto y = pattern(11, 8);
    const auto small = pattern(60000, 9);
    zelto::CaptureWriter w;
    ASSERT_EQ(w.open(file("frag.pcap")), 0);
    ASSERT_EQ(w.fragmentedUdp(1, 2368, big.data(), uint32_t(big.size())), 0);
    // A path with a small MTU: over a hundred fragments.
    ASSERT_EQ(zelto::CaptureWriter::fragmentCount(uint32_t(small.size()), 576), 105);
    ASSERT_EQ(w.fragmentedUdp(1, 2372, small.data(), uint32_t(small.size()), 576), 0);
    const int n = zelto::CaptureWriter::fragmentCount(uint32_t(mid.size()));
    // 5008 bytes at 1480 each need four fragments. The index lists below, 3 and 0, then 1 and 2,
    // cover the datagram exactly if this holds.
    ASSERT_EQ(n, 4);
    // Another sensor's datagram between the fragments, last fragment first.
    ASSERT_EQ(w.fragmentedUdp(2, 2369, mid.data(), uint32_t(mid.size()), 1480, {3, 0}, 777), 0);
    ASSERT_EQ(w.udp(3, 2370, x), 0);
    // The same identification, 777, ties this half to the one written before the datagram on port
    // 2370. With another number the two halves would not belong together.
    ASSERT_EQ(w.fragmentedUdp(4, 2369, mid.data(), uint32_t(mid.size()), 1480, {1, 2}, 777), 0);
    ASSERT_EQ(w.udp(5, 2371, y), 0);
    w.close();

    zelto::PcapLoader loader;
    ASSERT_EQ(loader.load(file("frag.pcap")), 0);
    std::vector<uint8_t> got;
    loader.callback([&](const uint8_t* d, uint32_t len) { got.assign(d, d + len); return 0; });
    struct Seen {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Seen> seen;
    for (;;) {
        const uint64_t at = loader.fpos();
        const int r = loader.next();
        if (r < 0) break;
        // Reads that deliver a datagram return the callback's 0. Other non-negative results stand
        // for records that gave no payload, and neither they nor their offsets are kept.
        if (r == 0) seen.push_back(Seen{at, got});
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].bytes, big);
    EXPECT_EQ(seen[1].bytes, small);
    // The interrupted datagram comes before x, although two of its fragments lie behind x in the
    // file: a datagram takes the place of its first fragment. The loader must look ahead for the
    // rest and still deliver x afterwards.
    EXPECT_EQ(seen[2].bytes, mid);
    EXPECT_EQ(seen[3].bytes, x);
    EXPECT_EQ(seen[4].bytes, y);
    // The offset noted before a reassembled datagram reads it whole again.
    for (size_t i = seen.size(); i-- > 0;) {
        ASSERT_TRUE(loader.fpos(seen[i].at));
        ASSERT_EQ(loader.next(), 0);
        EXPECT_EQ(got, seen[i].bytes) << i;
    }
}

// Fragments that never complete cost a bounded number of record reads each,
// not a look-ahead's worth: the scan stays linear in the capture's length.
TEST_F(PcapTest, FragmentsThatNeverCompleteAreReadInLinearTime) {
    const auto payload = pattern(4000, 10);  // three fragments
    const auto whole = pattern(20, 11);
    struct Case {
        const char* name;
        // No row lists fragment 2, the last of the three, so no datagram in these captures can be
        // completed.
        std::vector<int> order;  // the fragments written of each datagram
    };
    const Case cases[] = {
        {"first fragments only", {0}},
        {"first and second fragments", {0, 1}},
        {"second fragments only", {1}},
    };
    constexpr int kDatagrams = 2000;
    for (const Case& c : cases) {
        zelto::CaptureWriter w;
        ASSERT_EQ(w.open(file("lone.pcap")), 0);
        // The counter also serves as the identification, so fragments of different datagrams
        // cannot be joined into one.
        for (int i = 0; i < kDatagrams; ++i)
            ASSERT_EQ(w.fragmentedUdp(i, 2368, payload.data(), uint32_t(payload.size()), 1480, c.order, i), 0);
        // A whole datagram at the very end shows that the scan gets past all the incomplete ones
        // and still delivers.
        ASSERT_EQ(w.udp(kDatagrams, 2369, whole), 0);
        w.close();

        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(file("lone.pcap")), 0);
        const std::vector<Payload> got = readAll(loader);
        EXPECT_EQ(got, (std::vector<Payload>{Payload{false, 2369, whole}})) << c.name;
        const uint64_t records = uint64_t(kDatagrams) * c.order.size() + 1;
        // With two fragments each there are 4001 records, so at most 3 * 4001 + 256 = 12259 reads
        // are allowed. A long look-ahead repeated for each lone fragment would go far beyond that.
        EXPECT_LE(loader.records_read(), 3 * records + 256) << c.name;
    }
}

TEST_F(PcapTest, OutsideToolsReadOurCaptures) {
    if (!haveTool("tshark")) GTEST_SKIP() << "tshark is not installed";
    zelto::CaptureWriter w;
    ASSERT_EQ(w.open(file("ours.pcap")), 0);
    for (int i = 0; i < 3; ++i) {
        const auto p = pattern(1206, uint32_t(i));
        ASSERT_EQ(w.udp(1000000000LL * (i + 1), uint16_t(2368 + i), p), 0);
    }
    const auto big = pattern(4000, 9);
    ASSERT_EQ(w.fragmentedUdp(5000000000LL, 2368, big.data(), uint32_t(big.size())), 0);
    const auto t = pattern(200, 10);
    ASSERT_EQ(w.tcp(6000000000LL, 2368, t.data(), uint32_t(t.size())), 0);
    w.close();
    const std::string out = file("tshark.txt");
    // The three options turn on checksum verification, without which the status columns would not
    // report a verdict. The filter keeps frames in which a UDP or TCP layer was decoded, so the
    // fragmented datagram shows up once, where its reassembly completes.
    ASSERT_EQ(run("tshark -r " + file("ours.pcap") +
                  " -o udp.check_checksum:TRUE -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE"
                  " -T fields -e udp.dstport -e udp.length -e udp.checksum.status -e ip.checksum.status"
                  " -e tcp.checksum.status -Y 'udp or tcp' > " + out),
              0);
    const std::vector<uint8_t> text = readFile(out);
    const std::string s(text.begin(), text.end());
    // Three whole datagrams, the reassembled one, the TCP segment: all
    // checksums good (status 1).
    EXPECT_EQ(s,
              "2368\t1214\t1\t1\t\n"
              "2369\t1214\t1\t1\t\n"
              "2370\t1214\t1\t1\t\n"
              "2368\t4008\t1\t1\t\n"
              "\t\t\t1\t1\n")
        << s;
}

TEST_F(PcapTest, CapturesConvertedByEditcap) {
    if (!haveTool("editcap")) GTEST_SKIP() << "editcap is not installed";
    std::vector<Payload> expect = writeMixed(file("mixed.pcap"));
    // Append a fragmented datagram, so every conversion also carries a reassembly.
    RawCapture cap = parseOurs(readFile(file("mixed.pcap")));
    {
        // The inner block ends the writer's life before the file is read back below.
        zelto::CaptureWriter w;
        ASSERT_EQ(w.open(file("frag.pcap")), 0);
        const auto big = pattern(20000, 42);
        // 20008 bytes at 1480 per fragment make 14, so the list names each index from 0 to 13
        // once. Starting with 2 means that the UDP header is not in the first record.
        ASSERT_EQ(w.fragmentedUdp(7, 2368, big.data(), uint32_t(big.size()), 1480, {2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), 0);
        expect.push_back(Payload{false, 2368, big});
    }
    // The fragments go behind the mixed records, matching the expected list, where the large
    // datagram was added last.
    for (const Record& r : parseOurs(readFile(file("frag.pcap"))).records) cap.records.push_back(r);
    const std::string src = file("src.pcap");
    writeFile(src, serialize(cap));
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"nanosecond pcap", "-F nsecpcap"},
        {"pcapng", "-F pcapng"},
        {"modified pcap", "-F modpcap"},
    };
    for (const Case& c : cases) {
        // The name carries no extension and is used again for each format, so the loader has to
        // tell the format from the content.
        const std::string dst = file("converted");
        ASSERT_EQ(run(std::string("editcap ") + c.args + " " + src + " " + dst), 0) << c.name;
        EXPECT_EQ(readAll(dst), expect) << c.name;
    }
    // editcap keeps the byte order; swap it ourselves.
    RawCapture swapped = cap;
    // Changes how serialize writes the header fields; the frames stay the same, and so does the
    // expected list.
    swapped.bigEndian = true;
    writeFile(file("swapped.pcap"), serialize(swapped));
    EXPECT_EQ(readAll(file("swapped.pcap")), expect);
}

TEST_F(PcapTest, SeekInPcapng) {
    if (!haveTool("editcap")) GTEST_SKIP() << "editcap is not installed";
    const auto expect = writeMixed(file("mixed.pcap"));
    ASSERT_EQ(run("editcap -F pcapng " + file("mixed.pcap") + " " + file("mixed.pcapng")), 0);
    zelto::PcapLoader loader;
    ASSERT_EQ(loader.load(file("mixed.pcapng")), 0);
    std::vector<uint8_t> got;
    loader.callback([&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); return 0; });
    loader.tcp_callback([&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); return 0; });
    std::vector<uint64_t> offsets;
    for (;;) {
        // In pcapng the records sit in blocks of varying size, so the test does not compute
        // offsets. It takes what the loader reports and hands it back unchanged.
        const uint64_t at = loader.fpos();
        if (loader.next() < 0) break;
        offsets.push_back(at);
    }
    ASSERT_EQ(offsets.size(), expect.size());
    for (size_t i = offsets.size(); i-- > 0;) {
        ASSERT_TRUE(loader.fpos(offsets[i]));
        ASSERT_EQ(loader.next(), 0);
        // Compared with the payloads as written, not with those of the first pass, so a loader
        // that was wrong in the same way twice would still fail.
        EXPECT_EQ(got, expect[i].bytes) << i;
    }
}

// A reader that takes the UDP payloads itself sees what the callback would
// get, record by record: plain datagrams, tagged and optioned ones, IPv6,
// reassembled fragments, TCP and records of no transport in between.
TEST_F(PcapTest, NextUdpHandsBackWhatTheCallbackGets) {
    RawCapture cap;
    // Takes the frame by value, so callers can go on changing their copy. The timestamp is the
    // number of records added so far, which keeps times ascending.
    const auto add = [&](std::vector<uint8_t> f) { cap.records.push_back(Record{int64_t(cap.records.size()), std::move(f), 0}); };
    std::vector<uint8_t> f;
    // The frame buffer is reused and afterwards holds the 1472-byte datagram, which the tagged,
    // optioned and damaged variants below start from.
    for (size_t size : {0, 1, 1206, 1472}) {
        const auto p = pattern(size, uint32_t(size));
        zelto::CaptureWriter::buildUdpFrame(f, uint16_t(2368 + size % 7), p.data(), uint32_t(p.size()));
        add(f);
    }
    auto tagged = f;
    const uint8_t tag[4] = {0x81, 0x00, 0x00, 0x05};
    // Byte 12 is where the two addresses end, so the tag comes before the original type field,
    // which then follows it as the inner type.
    tagged.insert(tagged.begin() + 12, tag, tag + 4);
    add(tagged);
    auto options = f;
    const uint8_t nop[4] = {1, 1, 1, 0};
    options.insert(options.begin() + 34, nop, nop + 4);
    options[14] = 0x46;
    // Everything behind the Ethernet header counts: 24 bytes of IP header, 8 of UDP and 1472 of
    // data give 1504.
    zelto::storeBE16(&options[16], uint16_t(options.size() - 14));
    add(options);
    add(ipv6UdpFrame(2400, pattern(300, 3)));
    add(ethernet(0x0806, std::vector<uint8_t>(28, 0)));
    auto damaged = f;
    zelto::storeBE16(&damaged[38], 1500);  // UDP length beyond the capture
    add(damaged);
    for (auto& frag : ipv6UdpFragments(2401, pattern(5000, 4), 1448, 0x77)) add(frag);
    writeFile(file("mixed.pcap"), serialize(cap));
    {
        // And TCP between UDP records, from our writer.
        zelto::CaptureWriter w;
        ASSERT_EQ(w.open(file("tcp.pcap")), 0);
        const auto u = pattern(10, 1);
        const auto t = pattern(20, 2);
        ASSERT_EQ(w.udp(1, 2368, u), 0);
        ASSERT_EQ(w.tcp(2, 9000, t.data(), uint32_t(t.size())), 0);
        ASSERT_EQ(w.fragmentedUdp(3, 2369, pattern(4000, 5).data(), 4000), 0);
        ASSERT_EQ(w.udp(4, 2370, u), 0);
        w.close();
    }
    // What a caller can observe from one read: result, starting offset, port, transport and
    // payload. Comparing all of them keeps the two ways of reading interchangeable, including on
    // records that deliver nothing.
    struct Step {
        int result;
        uint64_t at;
        int port;
        bool tcp;
        std::vector<uint8_t> bytes;
        bool operator==(const Step& o) const {
            return result == o.result && at == o.at && port == o.port && tcp == o.tcp && bytes == o.bytes;
        }
    };
    for (const char* name : {"mixed.pcap", "tcp.pcap"}) {
        SCOPED_TRACE(name);
        std::vector<Step> byCallback, byNextUdp;
        // The same file is read twice with a fresh loader, first through next() and then through
        // nextUdp(), and each pass fills its own list.
        for (bool direct : {false, true}) {
            zelto::PcapLoader loader;
            ASSERT_EQ(loader.load(file(name)), 0);
            std::vector<uint8_t> got;
            bool tcp = false;
            // The callbacks return different values, 7 and 9, so a step also shows which of them
            // supplied its result.
            loader.callback([&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); tcp = false; return 7; });
            loader.tcp_callback([&](const uint8_t* d, uint32_t n) { got.assign(d, d + n); tcp = true; return 9; });
            // The limit ends the loop even if a loader never reports the end; the captures here
            // hold far fewer than 100 records.
            for (int k = 0; k < 100; ++k) {
                // Emptied before each read, so a skipped record is compared with no bytes instead
                // of the previous payload.
                got.clear();
                const uint64_t at = loader.fpos();
                int r = 0;
                if (direct) {
                    const uint8_t* p = nullptr;
                    uint32_t n = 0;
                    // TCP records still go to their callback here and return its 9. Just the UDP
                    // payload is handed out through the pointer and length, with 0 as the result.
                    r = loader.nextUdp(p, n);
                    if (r == 0) {
                        // The bytes are copied at once, before the next read can touch the
                        // loader's data. The flag and the result are then set to what the UDP
                        // callback would have left, so that both lists can match.
                        got.assign(p, p + n);
                        tcp = false;
                        r = 7;
                    }
                } else {
                    r = loader.next();
                }
                (direct ? byNextUdp : byCallback).push_back(Step{r, at, loader.distinationPort(), tcp, got});
                // Leaves after storing the step, so the final negative result and the position at
                // the end are compared as well.
                if (r < 0) break;
            }
        }
        // Guards against two lists that are equal because both are nearly empty. The TCP capture
        // alone gives four deliveries and the end of the file, which makes five.
        EXPECT_GE(byCallback.size(), 5u);
        EXPECT_TRUE(byCallback == byNextUdp);
    }
}
