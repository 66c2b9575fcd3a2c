// Damaged captures end or skip cleanly: every case reads to the end and
// hands over only the payloads that are whole.
#include "zelto_test_util.h"

#include "../../libzelto/src/packet_headers.h"

#include <zelto/capture_writer.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace zelto_test;

namespace {

// Payload sizes, seeds and ports differ between the two, so a swapped, repeated or mixed-up
// payload cannot compare equal. They also bracket the damage: kAfter arrives only if the reader
// found the next record again.
const std::vector<uint8_t> kGood = pattern(100, 1);    // a whole datagram before the damage
const std::vector<uint8_t> kAfter = pattern(50, 2);   // and one after it

std::vector<uint8_t> udpFrame(uint16_t port, const std::vector<uint8_t>& p, uint16_t id = 1) {
    std::vector<uint8_t> f;
    zelto::CaptureWriter::buildUdpFrame(f, port, p.data(), uint32_t(p.size()), id);
    return f;
}

// A capture holding kGood, the damaged frame(s), then kAfter.
RawCapture around(std::vector<std::vector<uint8_t>> damaged, uint32_t wire = 0) {
    RawCapture c;
    // The damaged frames built by withFrame go to port 2400, apart from 2368 and 2369, so a
    // damaged payload that slips through stands out by its port.
    c.records.push_back(Record{1, udpFrame(2368, kGood), 0});
    // `wire` applies to each damaged record. With 0, serialize writes the captured size as the
    // wire length too; a larger value marks the record as cut by a snapshot length.
    for (auto& d : damaged) c.records.push_back(Record{2, std::move(d), wire});
    c.records.push_back(Record{3, udpFrame(2369, kAfter), 0});
    return c;
}

// Starts from a whole frame of 342 bytes (14 Ethernet + 20 IPv4 + 8 UDP + 300 payload) and lets
// `damage` edit or resize it in place. Only the named fault separates it from a frame the reader
// accepts.
std::vector<uint8_t> withFrame(std::function<void(std::vector<uint8_t>&)> damage) {
    std::vector<uint8_t> f = udpFrame(2400, pattern(300, 3));
    damage(f);
    return f;
}

// IPv4 fragments of a UDP datagram of `size` bytes, taken from our writer.
std::vector<std::vector<uint8_t>> ipv4Fragments(const std::string& dir, size_t size) {
    zelto::CaptureWriter w;
    w.open(dir + "/frags.pcap");
    const auto p = pattern(size, 4);
    w.fragmentedUdp(1, 2400, p.data(), uint32_t(p.size()));
    // The writer must be closed before the file is read back, or the last fragments could still
    // sit in its buffers.
    w.close();
    std::vector<std::vector<uint8_t>> out;
    // Only the frame bytes are kept. Times and wire lengths are set anew when the fragments go
    // into another capture.
    for (auto& r : parseOurs(readFile(dir + "/frags.pcap")).records) out.push_back(r.bytes);
    return out;
}

// Offsets of the IPv4 and UDP headers in a frame from udpFrame: 14 bytes of Ethernet, then 20 of
// IPv4. They hold only without a VLAN tag and without IP options.
constexpr size_t kIp = 14;
constexpr size_t kUdp = 34;

}  // namespace

TEST(PcapMalformed, DamagedRecordsAreSkipped) {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    const auto frags = ipv4Fragments(d, 4000);
    // 4000 payload bytes plus the UDP header make 4008 bytes, which the writer spreads over three
    // fragments. The cases below index 0 to 2, so another count has to stop the test here.
    ASSERT_EQ(frags.size(), 3u);
    // The same expectation serves every case: the damage costs its own record and neither
    // neighbour.
    const std::vector<Payload> both = {Payload{false, 2368, kGood}, Payload{false, 2369, kAfter}};

    struct Case {
        const char* name;
        RawCapture capture;
    };
    // In an intact frame the IP total length is 328 and the UDP length 308. 0x44 gives a 16-byte
    // IP header, under the minimum of 20; 0x4F claims 60 bytes where 30 are left. Fragment field
    // 0x1FFF means offset 65528, and 308 more bytes pass the 65535 limit. 0x2000 says more
    // fragments follow, yet 308 is not a multiple of 8. In the TCP case 0xF0 claims a 60-byte
    // header in a 40-byte segment.
    std::vector<Case> cases = {
        {"IP header cut short", around({withFrame([](auto& f) { f.resize(kIp + 12); })})},
        {"IHL below 5", around({withFrame([](auto& f) { f[kIp] = 0x44; })})},
        {"IHL beyond the capture", around({withFrame([](auto& f) { f.resize(kIp + 30); f[kIp] = 0x4F; })})},
        {"IP total length beyond the capture", around({withFrame([](auto& f) { zelto::storeBE16(&f[kIp + 2], 2000); })})},
        {"IP total length below the header", around({withFrame([](auto& f) { zelto::storeBE16(&f[kIp + 2], 10); })})},
        {"not IPv4 in an IPv4 frame", around({withFrame([](auto& f) { f[kIp] = 0x65; })})},
        {"UDP header cut short",
         around({withFrame([](auto& f) { f.resize(kUdp + 4); zelto::storeBE16(&f[kIp + 2], 24); })})},
        {"UDP length beyond the capture", around({withFrame([](auto& f) { zelto::storeBE16(&f[kUdp + 4], 1400); })})},
        {"UDP length below its header", around({withFrame([](auto& f) { zelto::storeBE16(&f[kUdp + 4], 7); })})},
        {"record cut by the snapshot length", around({withFrame([](auto& f) { f.resize(200); })}, 342)},
        {"Ethernet header cut short", around({withFrame([](auto& f) { f.resize(10); })})},
        {"empty record", around({std::vector<uint8_t>{}})},
        {"VLAN tag cut short",
         around({withFrame([](auto& f) { f.resize(16); f[12] = 0x81; f[13] = 0x00; })})},
        {"endless VLAN tags",
         around({withFrame([](auto& f) {
             // Writing 0x8100 every four bytes from the type field on makes each tag announce
             // another one, so the walk meets no real protocol before the record runs out.
             for (size_t i = 12; i + 1 < f.size(); i += 4) { f[i] = 0x81; f[i + 1] = 0x00; }
         })})},
        {"TCP data offset beyond the segment",
         around({withFrame([](auto& f) { f[kIp + 9] = 6; f[kUdp + 12] = 0xF0; f.resize(kUdp + 40); zelto::storeBE16(&f[kIp + 2], 60); })})},
        {"fragments that never complete", around({frags[0], frags[2]})},
        {"a lone middle fragment", around({frags[1]})},
        {"fragment beyond the largest datagram",
         around({withFrame([](auto& f) { zelto::storeBE16(&f[kIp + 6], 0x1FFF); })})},
        {"fragment not a multiple of 8", around({withFrame([](auto& f) { zelto::storeBE16(&f[kIp + 6], 0x2000); })})},
        {"IPv6 header cut short", around({ethernet(0x86DD, std::vector<uint8_t>(30, 0x60))})},
        {"IPv6 payload length beyond the capture",
         around({[] { auto f = ipv6UdpFrame(2400, pattern(100, 5)); zelto::storeBE16(&f[14 + 4], 900); return f; }()})},
        {"IPv6 extension header beyond the packet",
         around({[] {
             // Next header 60 announces destination options, and the payload length of 8 covers
             // just the extension header added below. The IPv6 header itself is therefore
             // consistent.
             auto ip = ipv6Header(60, 8);
             // A length byte of 200 means (200 + 1) * 8 = 1608 bytes of options, while the packet
             // holds 8. Following it to the UDP header named by 17 would leave the record.
             const uint8_t ext[8] = {17, 200, 0, 0, 0, 0, 0, 0};
             ip.insert(ip.end(), ext, ext + 8);
             return ethernet(0x86DD, ip);
         }()})},
        {"IPv6 fragments that never complete",
         around({ipv6UdpFragments(2400, pattern(3000, 6), 1448, 9)[0]})},
    };
    // Fragments of two datagrams that share an id: the shorter one's last
    // fragment ends the datagram before the UDP length says it ends.
    {
        auto a = ipv4Fragments(d, 4000);
        auto b = ipv4Fragments(d, 3000);
        // The first fragment's UDP header promises 4008 bytes, but b[2] ends the datagram at 3008.
        // All fragments fit together without a gap, so only the comparison with the UDP length can
        // reject the result.
        cases.push_back({"fragments shorter than their UDP length", around({a[0], a[1], b[2]})});
    }

    for (Case& c : cases) {
        const std::string path = d + "/case.pcap";
        writeFile(path, serialize(c.capture));
        // Starts at a failure value, so the check for 0 below passes only if the load really
        // reported success.
        int lr = -1;
        // Compares order, protocol, port and bytes at once, so an extra payload fails the case
        // just as a missing one does.
        EXPECT_EQ(readAll(path, &lr), both) << c.name;
        EXPECT_EQ(lr, 0) << c.name;
    }
}

TEST(PcapMalformed, DamagedFilesEndCleanly) {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    RawCapture good = around({});
    const std::vector<uint8_t> bytes = serialize(good);
    // End of the first record: 24 bytes of file header, 16 of record header and a 142-byte frame,
    // so 182. The cuts below are placed relative to it.
    const size_t firstEnd = 24 + 16 + good.records[0].bytes.size();

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool loads;
        size_t payloads;  // whole records before the damage
    };
    // A file loads once its 24-byte header is whole, even with no record behind it. Damage further
    // on shows only when next() reaches it, after the one whole record.
    std::vector<Case> cases = {
        {"empty file", {}, false, 0},
        {"not a capture", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, false, 0},
        {"file header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), true, 0},
        {"file header cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), false, 0},
        {"record header cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(firstEnd + 7)), true, 1},
        {"record data cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 5), true, 1},
        {"record longer than any snapshot",
         [&] {
             // After the whole first record comes a header that claims 0x7FFFFFFF captured bytes
             // with nothing behind it. The reader has to end there rather than trust the size.
             std::vector<uint8_t> f(bytes.begin(), bytes.begin() + long(firstEnd));
             put32(f, 1, false);
             put32(f, 0, false);
             put32(f, 0x7FFFFFFF, false);
             put32(f, 0x7FFFFFFF, false);
             return f;
         }(),
         true, 1},
    };
    for (const Case& c : cases) {
        const std::string path = d + "/case.pcap";
        writeFile(path, c.file);
        zelto::PcapLoader loader;
        const int lr = loader.load(path);
        EXPECT_EQ(lr == 0, c.loads) << c.name;
        int last = 0;
        // Files that failed to load are read too, since next() must then report the end at once.
        // The limit of 100 calls turns a reader that never ends into a failed check, because
        // `last` then stays at 0 or above.
        const auto got = readAll(loader, &last, 100);
        EXPECT_EQ(got.size(), c.payloads) << c.name;
        EXPECT_LT(last, 0) << c.name;
        EXPECT_LT(loader.next(), 0) << c.name << ": stays at the end";
    }
    zelto::PcapLoader missing;
    // A loader whose load failed must behave like one at its end: next() is negative and the
    // position stays 0.
    EXPECT_LT(missing.load(d + "/does-not-exist.pcap"), 0);
    EXPECT_LT(missing.next(), 0);
    EXPECT_EQ(missing.fpos(), 0u);
}

// Random damage to every byte of a capture's records (the file header is
// kept so that the records are read at all): the reader never reads out of
// bounds and only hands over payloads that lie inside their record.
TEST(PcapMalformed, RandomDamage) {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    RawCapture base;
    // Payloads grow from 20 to 723 bytes in steps of 37, each on its own port, so the damage meets
    // short and long records alike.
    for (int i = 0; i < 20; ++i) base.records.push_back(Record{i, udpFrame(uint16_t(2368 + i), pattern(size_t(20 + 37 * i), uint32_t(i))), 0});
    for (auto& f : ipv4Fragments(d, 4000)) base.records.push_back(Record{30, f, 0});
    for (auto& f : ipv6UdpFragments(2400, pattern(3000, 6), 1448, 9)) base.records.push_back(Record{31, f, 0});
    base.records.push_back(Record{32, ipv6UdpFrame(2401, pattern(77, 7)), 0});

    // A fixed seed makes each run damage the same bytes, so a failure can be repeated. It must not
    // be 0, because the xorshift steps below would then yield 0 for ever.
    uint32_t x = 12345;
    auto rnd = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int round = 0; round < 300; ++round) {
        RawCapture c = base;
        for (auto& r : c.records) {
            const int flips = int(rnd() % 4);
            for (int k = 0; k < flips && !r.bytes.empty(); ++k) r.bytes[rnd() % r.bytes.size()] = uint8_t(rnd());
            // About one record in eight is cut, possibly to nothing. The remainder is below the
            // current size, so resize never lengthens a record.
            if (rnd() % 8 == 0 && !r.bytes.empty()) r.bytes.resize(rnd() % r.bytes.size());
        }
        const std::string path = d + "/fuzz.pcap";
        // serialize takes each record's length from the bytes as damaged, so the record headers
        // stay consistent and the reader gets through to the later records.
        writeFile(path, serialize(c));
        zelto::PcapLoader loader;
        ASSERT_EQ(loader.load(path), 0);
        uint64_t sum = 0;
        auto touch = [&](const uint8_t* p, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) sum += p[i];  // ASan checks every byte
            return 0;
        };
        loader.callback(touch);
        // TCP needs the callback as well: a changed protocol byte can turn a UDP record into a TCP
        // one.
        loader.tcp_callback(touch);
        int calls = 0;
        // The capture holds 27 records, so 1000 calls are far more than a full read takes.
        // Reaching that count means the reader is stuck.
        while (loader.next() >= 0 && ++calls < 1000) {
        }
        EXPECT_LT(calls, 1000);
        (void)sum;
    }
}

// pcapng counts microseconds in 64 bits: times centuries away reach the
// reader, which holds them at the limit of its nanoseconds instead of
// overflowing, and still hands over the payloads.
TEST(PcapMalformed, PcapngTimesBeyondNanosecondsSaturate) {
    QTemporaryDir dir;
    std::vector<uint8_t> f;
    const auto block = [&](uint32_t type, const std::vector<uint8_t>& body) {
        // A block's length counts its type, both length fields and the body padded to four bytes.
        // A packet body of 20 + 142 = 162 bytes is padded to 164, which gives 176.
        const uint32_t length = uint32_t(12 + (body.size() + 3) / 4 * 4);
        put32(f, type, false);
        put32(f, length, false);
        f.insert(f.end(), body.begin(), body.end());
        f.resize(f.size() + (4 - body.size() % 4) % 4, 0);
        // The length is repeated at the end of the block, so both copies must come from the same
        // value.
        put32(f, length, false);
    };
    std::vector<uint8_t> shb;
    put32(shb, 0x1A2B3C4Du, false);
    put16(shb, 1, false);
    put16(shb, 0, false);
    put32(shb, 0xFFFFFFFFu, false);
    put32(shb, 0xFFFFFFFFu, false);
    block(0x0A0D0D0Au, shb);
    // Without a time resolution option an interface counts in microseconds, which is what the
    // values below rely on.
    std::vector<uint8_t> idb;  // Ethernet, microseconds
    put16(idb, 1, false);
    put16(idb, 0, false);
    put32(idb, 262144, false);
    block(1, idb);
    // 2^56 microseconds are about 7.2e19 ns, beyond the INT64_MAX of about 9.2e18, so the first
    // two times are held at the limit. The last, 1000 us = 1000000 ns, shows that an ordinary time
    // after them is still converted exactly.
    const uint64_t micros[] = {uint64_t(1) << 56, UINT64_MAX, 1000};
    const int64_t expectNs[] = {INT64_MAX, INT64_MAX, 1000000};
    for (uint64_t us : micros) {
        const std::vector<uint8_t> frame = udpFrame(2368, kGood);
        std::vector<uint8_t> epb;
        put32(epb, 0, false);
        // The upper half of the time goes first even in a little-endian file; swapping the two
        // would give other times.
        put32(epb, uint32_t(us >> 32), false);
        put32(epb, uint32_t(us), false);
        put32(epb, uint32_t(frame.size()), false);
        put32(epb, uint32_t(frame.size()), false);
        epb.insert(epb.end(), frame.begin(), frame.end());
        block(6, epb);
    }
    const std::string path = dir.path().toStdString() + "/far.pcapng";
    writeFile(path, f);

    zelto::PcapLoader loader;
    ASSERT_EQ(loader.load(path), 0);
    int payloads = 0;
    loader.callback([&](const uint8_t* d, uint32_t n) {
        EXPECT_EQ(std::vector<uint8_t>(d, d + n), kGood);
        ++payloads;
        return 0;
    });
    for (int64_t ns : expectNs) {
        // One call must yield one packet, as the timestamp read next belongs to the record just
        // handed over.
        ASSERT_EQ(loader.next(), 0);
        EXPECT_EQ(loader.timestamp_ns(), ns);
    }
    EXPECT_LT(loader.next(), 0);
    EXPECT_EQ(payloads, 3);
}

// The short way the reader takes for plain Ethernet/IPv4/UDP records gives
// what the general walk gives, for every damage to the headers it reads;
// whatever it declines goes the general way.
TEST(PcapMalformed, ThePlainUdpShortWayAgreesWithTheGeneralWalk) {
    const std::vector<uint8_t> frame = udpFrame(2400, pattern(300, 3));
    size_t taken = 0;
    // Both parsers get the same buffer, so their payload pointers can be compared directly. A
    // failed ASSERT leaves only this lambda, and the loops around it go on.
    const auto compare = [&](const std::vector<uint8_t>& f, int link) {
        const uint8_t* payload = nullptr;
        uint32_t length = 0;
        uint16_t dst = 0;
        const bool shortWay = zelto::detail::parsePlainUdp(link, f.data(), uint32_t(f.size()), payload, length, dst);
        zelto::detail::ParsedPacket pk;
        zelto::detail::parseFrame(link, f.data(), uint32_t(f.size()), pk);
        if (!shortWay) return;
        // Counts the frames the short way accepted. Without the count, a short way that declined
        // everything would pass each comparison unnoticed.
        ++taken;
        ASSERT_EQ(pk.kind, zelto::detail::PacketKind::Udp);
        ASSERT_EQ(pk.payload, payload);
        ASSERT_EQ(pk.length, length);
        ASSERT_EQ(pk.dst_port, dst);
    };
    compare(frame, zelto::detail::kLinkEthernet);
    ASSERT_EQ(taken, 1u) << "the undamaged record takes the short way";
    compare(frame, zelto::detail::kLinkSll);
    ASSERT_EQ(taken, 1u) << "only Ethernet does";
    // Every header byte the short way reads, at telling values.
    for (size_t at = 12; at < 42; ++at)
        for (int v : {0x00, 0x01, 0x07, 0x08, 0x11, 0x14, 0x1C, 0x20, 0x3F, 0x40, 0x45, 0x46, 0x80, 0xFF,
                      frame[at] - 1, frame[at] + 1}) {
            auto f = frame;
            f[at] = uint8_t(v);
            compare(f, zelto::detail::kLinkEthernet);
        }
    // Every length the record could be cut to.
    for (size_t n = 0; n <= frame.size(); ++n)
        compare(std::vector<uint8_t>(frame.begin(), frame.begin() + long(n)), zelto::detail::kLinkEthernet);
    // And random damage to several header bytes at once, the IP and UDP
    // lengths near the record's.
    uint32_t x = 777;
    const auto rnd = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int round = 0; round < 20000; ++round) {
        auto f = frame;
        // Changes one to four bytes, as k runs from at most 3 down to 0, all within offsets 12 to
        // 41.
        for (int k = int(rnd() % 4); k >= 0; --k) f[12 + rnd() % 30] = uint8_t(rnd());
        // Offset 16 is the IP total length. The right value is 328 and the range drawn is 298 to
        // 357, so it falls on both sides of the boundary.
        if (rnd() % 2) zelto::storeBE16(&f[16], uint16_t(f.size() - 14 - 30 + rnd() % 60));
        // Offset 38 is the UDP length: 308 would be right, 278 to 337 is drawn.
        if (rnd() % 2) zelto::storeBE16(&f[38], uint16_t(f.size() - 34 - 30 + rnd() % 60));
        // The cut of up to 39 bytes comes last, so the lengths written above still refer to the
        // uncut frame and can exceed what is left.
        if (rnd() % 4 == 0) f.resize(f.size() - rnd() % 40);
        compare(f, zelto::detail::kLinkEthernet);
    }
    // The damage must leave enough acceptable frames for the comparison to mean something.
    EXPECT_GT(taken, 1000u);
}
