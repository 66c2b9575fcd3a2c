/*
 * Builds captures in memory, writes them to disk and reads them back, so tests can compare what
 * went in with what PcapLoader hands over. Frames are put together from the inside out: UDP header
 * and payload, then IPv6, then Ethernet, each step returning a new byte vector. The frames go into
 * the records of a RawCapture, which serialize turns into a classic pcap file; parseOurs goes the
 * other way for little-endian files. readAll drives a loader through its callbacks and collects
 * one entry per payload. No builder checks its fields against each other, so tests can make
 * inconsistent packets on purpose.
 */
#pragma once
// Helpers for the capture tests: raw pcap files of any link type and byte
// order, IPv6 frames, and reading a whole capture back.
#include <zelto/endian.h>
#include <zelto/pcap_loader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelto_test {

struct Record {
    int64_t time_ns = 0;
    std::vector<uint8_t> bytes;
    uint32_t wire = 0;  // 0: same as bytes
};

struct RawCapture {
    // 1 is the pcap link type for Ethernet.
    uint32_t link = 1;
    bool bigEndian = false;
    bool nanosecond = false;
    std::vector<Record> records;
};

inline void put32(std::vector<uint8_t>& out, uint32_t v, bool be) {
    uint8_t b[4];
    if (be)
        zelto::storeBE32(b, v);
    else
        zelto::storeLE32(b, v);
    out.insert(out.end(), b, b + 4);
}
inline void put16(std::vector<uint8_t>& out, uint16_t v, bool be) {
    uint8_t b[2];
    if (be)
        zelto::storeBE16(b, v);
    else
        zelto::storeLE16(b, v);
    out.insert(out.end(), b, b + 2);
}

inline std::vector<uint8_t> serialize(const RawCapture& c) {
    std::vector<uint8_t> out;
    // The magic number is written in the file's own byte order, which is how a reader finds out
    // the order. Its value also tells whether the fractions are micro- or nanoseconds.
    put32(out, c.nanosecond ? 0xA1B23C4Du : 0xA1B2C3D4u, c.bigEndian);
    put16(out, 2, c.bigEndian);
    put16(out, 4, c.bigEndian);
    put32(out, 0, c.bigEndian);
    put32(out, 0, c.bigEndian);
    put32(out, 262144, c.bigEndian);
    put32(out, c.link, c.bigEndian);
    for (const Record& r : c.records) {
        put32(out, uint32_t(r.time_ns / 1000000000), c.bigEndian);
        // 1234567890 ns becomes 1 s and a fraction of 234567890. A microsecond file stores 234567
        // and drops the last 890 ns, so such times do not survive a round trip exactly.
        const int64_t frac = r.time_ns % 1000000000;
        put32(out, uint32_t(c.nanosecond ? frac : frac / 1000), c.bigEndian);
        put32(out, uint32_t(r.bytes.size()), c.bigEndian);
        put32(out, r.wire ? r.wire : uint32_t(r.bytes.size()), c.bigEndian);
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // An existing file is emptied first, so a shorter capture leaves no tail of a longer one. The
    // stream closes on return, and the file can then be read.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Parses a classic little-endian pcap file as we write it.
inline RawCapture parseOurs(const std::vector<uint8_t>& f) {
    RawCapture c;
    if (f.size() < 24) return c;
    // Any other magic is taken as little-endian microseconds, so big-endian files must not be
    // passed in.
    c.nanosecond = zelto::loadLE32(f.data()) == 0xA1B23C4Du;
    c.link = zelto::loadLE32(f.data() + 20);
    size_t at = 24;
    while (at + 16 <= f.size()) {
        Record r;
        const uint32_t caplen = zelto::loadLE32(f.data() + at + 8);
        const int64_t frac = zelto::loadLE32(f.data() + at + 4);
        r.time_ns = int64_t(zelto::loadLE32(f.data() + at)) * 1000000000 + (c.nanosecond ? frac : frac * 1000);
        r.wire = zelto::loadLE32(f.data() + at + 12);
        at += 16;
        // A record whose data runs past the end is dropped along with the rest; the whole ones
        // before it are kept.
        if (at + caplen > f.size()) break;
        r.bytes.assign(f.begin() + long(at), f.begin() + long(at + caplen));
        at += caplen;
        c.records.push_back(std::move(r));
    }
    return c;
}

struct Payload {
    bool tcp = false;
    int port = 0;  // 0 for TCP
    std::vector<uint8_t> bytes;
    bool operator==(const Payload& o) const { return tcp == o.tcp && port == o.port && bytes == o.bytes; }
};

// Reads every payload through a PcapLoader; `ends` gets the final result.
inline std::vector<Payload> readAll(zelto::PcapLoader& loader, int* last = nullptr, int maxCalls = 1000000) {
    std::vector<Payload> out;
    bool tcp = false;
    std::vector<uint8_t> got;
    bool have = false;
    // The callbacks refer to locals of this function, so they are valid only while it runs. A
    // caller that reads on with the same loader for payloads has to set its own.
    loader.callback([&](const uint8_t* d, uint32_t n) {
        got.assign(d, d + n);
        tcp = false;
        have = true;
        return 0;
    });
    loader.tcp_callback([&](const uint8_t* d, uint32_t n) {
        got.assign(d, d + n);
        tcp = true;
        have = true;
        return 0;
    });
    // Stays at 0 or above when maxCalls runs out first, which lets a caller tell that from a real
    // end.
    int r = 0;
    for (int i = 0; i < maxCalls; ++i) {
        // Cleared before each call, so a record that yields no payload does not add the previous
        // one again.
        have = false;
        r = loader.next();
        if (r < 0) break;
        // TCP payloads leave distinationPort() at the last UDP port.
        if (r == 0 && have) out.push_back(Payload{tcp, tcp ? 0 : loader.distinationPort(), got});
    }
    if (last) *last = r;
    return out;
}

inline std::vector<Payload> readAll(const std::string& path, int* loadResult = nullptr) {
    zelto::PcapLoader loader;
    const int lr = loader.load(path);
    if (loadResult) *loadResult = lr;
    // Reading goes on even after a failed load; loadResult is what tells that from an empty
    // capture.
    return readAll(loader);
}

// IPv6 + UDP (zero checksum; the reader does not check it) behind Ethernet.
inline std::vector<uint8_t> ipv6Header(uint8_t nextHeader, uint16_t payloadLength) {
    std::vector<uint8_t> ip(40, 0);
    ip[0] = 0x60;
    // Counts what follows the 40-byte header. It is taken as given, so the caller must add
    // extension headers and the UDP header itself.
    zelto::storeBE16(ip.data() + 4, payloadLength);
    ip[6] = nextHeader;
    ip[7] = 64;
    ip[8 + 15] = 1;   // ::1 style source
    ip[24 + 15] = 2;  // destination
    return ip;
}

inline std::vector<uint8_t> udpHeader(uint16_t port, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> u(8, 0);
    zelto::storeBE16(u.data(), port);
    zelto::storeBE16(u.data() + 2, port);
    // The length includes the header's own 8 bytes and has 16 bits, so the payload may have at
    // most 65527 bytes.
    zelto::storeBE16(u.data() + 4, uint16_t(8 + payload.size()));
    u.insert(u.end(), payload.begin(), payload.end());
    return u;
}

inline std::vector<uint8_t> ethernet(uint16_t type, const std::vector<uint8_t>& body) {
    // Fills both MAC addresses with 0x02; the type then overwrites the last two of the 14 bytes.
    std::vector<uint8_t> f(14, 0x02);
    zelto::storeBE16(f.data() + 12, type);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

inline std::vector<uint8_t> ipv6UdpFrame(uint16_t port, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> udp = udpHeader(port, payload);
    std::vector<uint8_t> ip = ipv6Header(17, uint16_t(udp.size()));
    ip.insert(ip.end(), udp.begin(), udp.end());
    return ethernet(0x86DD, ip);
}

// IPv6 fragments of one UDP datagram, `chunk` bytes (multiple of 8) each.
inline std::vector<std::vector<uint8_t>> ipv6UdpFragments(uint16_t port, const std::vector<uint8_t>& payload,
                                                          uint32_t chunk, uint32_t id) {
    const std::vector<uint8_t> udp = udpHeader(port, payload);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t off = 0; off < udp.size(); off += chunk) {
        const uint32_t n = std::min<uint32_t>(chunk, uint32_t(udp.size()) - off);
        const bool more = off + n < udp.size();
        // 44 announces a fragment header, whose 8 bytes count towards the payload length.
        std::vector<uint8_t> ip = ipv6Header(44, uint16_t(8 + n));
        std::vector<uint8_t> fh(8, 0);
        fh[0] = 17;
        // The offset field counts units of 8 bytes in its upper 13 bits, so a byte offset that is
        // a multiple of 8 fits as it stands and leaves the lowest bit for the "more" flag. For
        // 3008 bytes in chunks of 1448 the values are 0x0001, 0x05A9 and 0x0B50. Another chunk
        // size would spill into the flag bits.
        zelto::storeBE16(fh.data() + 2, uint16_t(off | (more ? 1 : 0)));
        zelto::storeBE32(fh.data() + 4, id);
        ip.insert(ip.end(), fh.begin(), fh.end());
        ip.insert(ip.end(), udp.begin() + off, udp.begin() + off + n);
        frames.push_back(ethernet(0x86DD, ip));
    }
    return frames;
}

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The same seed gives the same bytes, and a longer pattern begins with the shorter one. The +
    // 1 keeps seed 0 from starting xorshift at 0, where it would stay.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

}  // namespace zelto_test
