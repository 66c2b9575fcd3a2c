#pragma once
// Link, network and transport header walking shared by the capture reader.
// Every read is checked against the bytes actually captured.
#include <zelto/endian.h>

#include <cstdint>
#include <cstring>

namespace zelto {
namespace detail {

enum class PacketKind : uint8_t { None, Udp, Tcp, Fragment };

struct FragmentKey {
    uint8_t v6 = 0;
    uint8_t proto = 0;  // IPv4 only; IPv6 fragments carry it per fragment
    uint32_t id = 0;
    uint8_t src[16] = {};
    uint8_t dst[16] = {};

    bool operator==(const FragmentKey& o) const {
        return v6 == o.v6 && proto == o.proto && id == o.id && std::memcmp(src, o.src, 16) == 0 &&
               std::memcmp(dst, o.dst, 16) == 0;
    }
};

struct ParsedPacket {
    PacketKind kind = PacketKind::None;
    uint16_t dst_port = 0;
    uint16_t src_port = 0;
    uint32_t tcp_seq = 0;  // TCP only
    const uint8_t* payload = nullptr;  // transport payload, or fragment data
    uint32_t length = 0;
    // Fragments only.
    FragmentKey key;
    uint32_t frag_offset = 0;
    bool more_fragments = false;
    uint8_t next_header = 0;  // protocol of the reassembled payload
};

constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

// Transport header of a whole (not fragmented) IP payload.
inline void parseTransport(uint8_t proto, const uint8_t* p, uint32_t n, ParsedPacket& out) {
    if (proto == kProtoUdp) {
        if (n < 8) return;
        const uint32_t ulen = loadBE16(p + 4);
        if (ulen < 8 || ulen > n) return;  // datagram longer than what was captured
        out.kind = PacketKind::Udp;
        out.src_port = loadBE16(p);
        out.dst_port = loadBE16(p + 2);
        out.payload = p + 8;
        out.length = ulen - 8;
    } else if (proto == kProtoTcp) {
        if (n < 20) return;
        const uint32_t doff = uint32_t(p[12] >> 4) * 4;
        if (doff < 20 || doff > n) return;
        out.kind = PacketKind::Tcp;
        out.src_port = loadBE16(p);
        out.dst_port = loadBE16(p + 2);
        out.tcp_seq = loadBE32(p + 4);
        out.payload = p + doff;
        out.length = n - doff;
    }
}

// Walks IPv6 extension headers from `nh` at p; stops at a transport header
// or a fragment header (allowFragment) and fills `out`.
inline void parseIpv6Chain(uint8_t nh, const uint8_t* ip, const uint8_t* p, uint32_t n, bool allowFragment,
                           ParsedPacket& out) {
    for (int hops = 0; hops < 8; ++hops) {
        if (nh == 0 || nh == 43 || nh == 60) {  // hop-by-hop, routing, destination options
            if (n < 8) return;
            const uint32_t hl = (uint32_t(p[1]) + 1) * 8;
            if (hl > n) return;
            nh = p[0];
            p += hl;
            n -= hl;
            continue;
        }
        if (nh == 44) {  // fragment
            if (!allowFragment || n < 8) return;
            const uint8_t fnh = p[0];
            const uint16_t fo = loadBE16(p + 2);
            const uint32_t id = loadBE32(p + 4);
            p += 8;
            n -= 8;
            const uint32_t off = fo & 0xFFF8u;
            const bool more = (fo & 1u) != 0;
            if (off == 0 && !more) {  // atomic fragment: a whole datagram
                nh = fnh;
                allowFragment = false;
                continue;
            }
            out.kind = PacketKind::Fragment;
            out.key.v6 = 1;
            out.key.id = id;
            std::memcpy(out.key.src, ip + 8, 16);
            std::memcpy(out.key.dst, ip + 24, 16);
            out.frag_offset = off;
            out.more_fragments = more;
            out.next_header = fnh;
            out.payload = p;
            out.length = n;
            return;
        }
        parseTransport(nh, p, n, out);
        return;
    }
}

inline void parseIpv4(const uint8_t* p, uint32_t n, ParsedPacket& out) {
    if (n < 20 || (p[0] >> 4) != 4) return;
    const uint32_t ihl = uint32_t(p[0] & 0x0F) * 4;
    if (ihl < 20 || ihl > n) return;
    const uint32_t total = loadBE16(p + 2);
    if (total < ihl || total > n) return;  // truncated; shorter is link padding
    const uint8_t proto = p[9];
    const uint16_t ff = loadBE16(p + 6);
    const uint32_t off = uint32_t(ff & 0x1FFF) * 8;
    const bool more = (ff & 0x2000) != 0;
    if (more || off != 0) {
        out.kind = PacketKind::Fragment;
        out.key.v6 = 0;
        out.key.proto = proto;
        out.key.id = loadBE16(p + 4);
        std::memcpy(out.key.src, p + 12, 4);
        std::memcpy(out.key.dst, p + 16, 4);
        out.frag_offset = off;
        out.more_fragments = more;
        out.next_header = proto;
        out.payload = p + ihl;
        out.length = total - ihl;
        return;
    }
    parseTransport(proto, p + ihl, total - ihl, out);
}

inline void parseIpv6(const uint8_t* p, uint32_t n, ParsedPacket& out) {
    if (n < 40 || (p[0] >> 4) != 6) return;
    const uint32_t plen = loadBE16(p + 4);
    if (plen == 0 || plen > n - 40) return;  // jumbograms are not supported; truncated
    parseIpv6Chain(p[6], p, p + 40, plen, true, out);
}

inline void parseIp(const uint8_t* p, uint32_t n, ParsedPacket& out) {
    if (n < 1) return;
    const unsigned v = p[0] >> 4;
    if (v == 4)
        parseIpv4(p, n, out);
    else if (v == 6)
        parseIpv6(p, n, out);
}

inline void parseEtherType(uint16_t type, const uint8_t* p, uint32_t n, ParsedPacket& out) {
    if (type == 0x0800)
        parseIpv4(p, n, out);
    else if (type == 0x86DD)
        parseIpv6(p, n, out);
}

// Link types as libpcap reports them (pcap_datalink).
enum LinkType : int {
    kLinkNull = 0,       // BSD loopback, host byte order family
    kLinkEthernet = 1,
    kLinkRaw = 12,       // DLT_RAW on Linux
    kLinkRawOpenBsd = 14,
    kLinkRaw101 = 101,   // LINKTYPE_RAW when not mapped
    kLinkLoop = 108,     // OpenBSD loopback, network byte order family
    kLinkSll = 113,
    kLinkIpv4 = 228,
    kLinkIpv6 = 229,
    kLinkSll2 = 276,
};

inline bool isBsdInet6(uint32_t af) { return af == 24 || af == 28 || af == 30 || af == 10; }

inline void parseFrame(int link, const uint8_t* p, uint32_t n, ParsedPacket& out) {
    out.kind = PacketKind::None;
    switch (link) {
    case kLinkEthernet: {
        if (n < 14) return;
        uint32_t at = 12;
        uint16_t type = loadBE16(p + at);
        // 802.1Q / 802.1ad tags, a bounded number of them.
        for (int tags = 0; tags < 4 && (type == 0x8100 || type == 0x88A8 || type == 0x9100); ++tags) {
            if (n < at + 6) return;
            at += 4;
            type = loadBE16(p + at);
        }
        at += 2;
        parseEtherType(type, p + at, n - at, out);
        return;
    }
    case kLinkSll:
        if (n < 16) return;
        parseEtherType(loadBE16(p + 14), p + 16, n - 16, out);
        return;
    case kLinkSll2:
        if (n < 20) return;
        parseEtherType(loadBE16(p), p + 20, n - 20, out);
        return;
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRaw101:
        parseIp(p, n, out);
        return;
    case kLinkIpv4:
        parseIpv4(p, n, out);
        return;
    case kLinkIpv6:
        parseIpv6(p, n, out);
        return;
    case kLinkNull:
    case kLinkLoop: {
        if (n < 4) return;
        // The family is in the capturing host's byte order for DLT_NULL;
        // a value that only makes sense swapped is taken swapped.
        uint32_t af = link == kLinkLoop ? loadBE32(p) : loadLE32(p);
        if (af > 0xFFFF) af = loadBE32(p);
        if (af == 2)
            parseIpv4(p + 4, n - 4, out);
        else if (isBsdInet6(af))
            parseIpv6(p + 4, n - 4, out);
        return;
    }
    default:
        return;
    }
}

// The record of nearly every capture: Ethernet, IPv4 without options,
// not fragmented, UDP. It is taken without the general walk, with the same
// result; any other record, or one the general walk would refuse, goes
// the general way.
inline bool parsePlainUdp(int link, const uint8_t* p, uint32_t n, const uint8_t*& payload, uint32_t& length,
                          uint16_t& dst) {
    if (link != kLinkEthernet || n < 14 + 20 + 8) return false;
    if (loadBE16(p + 12) != 0x0800 || p[14] != 0x45 || p[23] != kProtoUdp) return false;
    const uint32_t total = loadBE16(p + 16);
    if (total < 20 + 8 || total > n - 14 || (loadBE16(p + 20) & 0x3FFF) != 0) return false;
    const uint32_t datagram = loadBE16(p + 38);
    if (datagram < 8 || datagram > total - 20) return false;
    dst = loadBE16(p + 36);
    payload = p + 42;
    length = datagram - 8;
    return true;
}

}  // namespace detail
}  // namespace zelto
