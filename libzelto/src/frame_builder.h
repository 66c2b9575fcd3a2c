/*
 * Builds Ethernet frames holding IPv4 with UDP, TCP or one fragment in a caller's buffer, each
 * frame builder returning the length it wrote. Headers go in at fixed offsets, and each checksum
 * is computed last, over a checksum field set to zero beforehand. Callers keep payloads within
 * kMaxUdpPayload or kMaxTcpPayload and provide room for the whole frame.
 */
#pragma once
// Ethernet/IPv4 frame building for the capture writer.
#include <zelto/endian.h>

#include <cstdint>
#include <cstring>

namespace zelto {
namespace detail {

constexpr uint32_t kEthHeader = 14;
constexpr uint32_t kIpv4Header = 20;
constexpr uint32_t kUdpHeader = 8;
constexpr uint32_t kTcpHeader = 20;
// Largest UDP payload one IPv4 datagram carries.
constexpr uint32_t kMaxUdpPayload = 65535 - kIpv4Header - kUdpHeader;
constexpr uint32_t kMaxTcpPayload = 65535 - kIpv4Header - kTcpHeader;
// Room for the largest frame we build.
constexpr uint32_t kMaxFrame = kEthHeader + 65535;

// The 0x02 that begins both MAC addresses marks them as locally administered unicast addresses.
struct FrameAddresses {
    uint8_t src_mac[6] = {0x02, 0x5A, 0x4C, 0x00, 0x00, 0x01};
    uint8_t dst_mac[6] = {0x02, 0x5A, 0x4C, 0x00, 0x00, 0x02};
    uint8_t src_ip[4] = {192, 168, 1, 201};
    uint8_t dst_ip[4] = {192, 168, 1, 100};
};

// Adds big-endian 16-bit words to a running sum and folds the carries back in, so calls can be
// chained. An odd last byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 =
// 0x0402. Only the last piece of a chain may therefore have an odd length.
inline uint32_t sumBytes(const uint8_t* p, uint32_t n, uint32_t sum) {
    uint64_t s = sum;
    while (n >= 2) {
        s += loadBE16(p);
        p += 2;
        n -= 2;
    }
    if (n) s += uint32_t(p[0]) << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return uint32_t(s);
}

// Folds the sum to 16 bits and inverts it: 0x1FFFE folds to 0xFFFF and gives 0.
inline uint16_t finishSum(uint32_t s) {
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(~s & 0xFFFF);
}

inline void writeEthernet(uint8_t* out, const FrameAddresses& a) {
    std::memcpy(out, a.dst_mac, 6);
    std::memcpy(out + 6, a.src_mac, 6);
    storeBE16(out + 12, 0x0800);
}

// IPv4 header at `ip` for `payloadLen` bytes; fragOffset in bytes (multiple of 8).
inline void writeIpv4(uint8_t* ip, const FrameAddresses& a, uint8_t proto, uint16_t id, uint32_t payloadLen,
                      uint32_t fragOffset, bool more, bool dontFragment) {
    // Version 4 and a header length of five 32-bit words, which has to agree with kIpv4Header.
    ip[0] = 0x45;
    ip[1] = 0;
    storeBE16(ip + 2, uint16_t(kIpv4Header + payloadLen));
    storeBE16(ip + 4, id);
    // The field counts in units of 8 bytes, so offset 1480 is stored as 185; the flags set below
    // lie above its 13 bits.
    uint16_t ff = uint16_t((fragOffset / 8) & 0x1FFF);
    if (more) ff |= 0x2000;
    if (dontFragment) ff |= 0x4000;
    storeBE16(ip + 6, ff);
    ip[8] = 64;
    ip[9] = proto;
    storeBE16(ip + 10, 0);
    std::memcpy(ip + 12, a.src_ip, 4);
    std::memcpy(ip + 16, a.dst_ip, 4);
    storeBE16(ip + 10, finishSum(sumBytes(ip, kIpv4Header, 0)));
}

// Sums the addresses, protocol and length that the UDP and TCP checksums cover besides the
// segment. The result may exceed 16 bits, since sumBytes takes it as a starting value and folds
// it.
inline uint32_t pseudoHeaderSum(const FrameAddresses& a, uint8_t proto, uint32_t len) {
    uint32_t s = sumBytes(a.src_ip, 4, 0);
    s = sumBytes(a.dst_ip, 4, s);
    return s + proto + len;
}

// Writes the UDP header and payload at `udp`; computes the checksum.
inline void writeUdp(uint8_t* udp, const FrameAddresses& a, uint16_t srcPort, uint16_t dstPort,
                     const uint8_t* payload, uint32_t len) {
    const uint32_t ulen = kUdpHeader + len;
    storeBE16(udp, srcPort);
    storeBE16(udp + 2, dstPort);
    storeBE16(udp + 4, uint16_t(ulen));
    storeBE16(udp + 6, 0);
    if (len) std::memcpy(udp + kUdpHeader, payload, len);
    uint16_t c = finishSum(sumBytes(udp, ulen, pseudoHeaderSum(a, 17, ulen)));
    if (c == 0) c = 0xFFFF;  // zero means "no checksum" in UDP
    storeBE16(udp + 6, c);
}

// One Ethernet/IPv4/UDP frame; returns its length. `out` holds kMaxFrame.
inline uint32_t buildUdpFrame(uint8_t* out, const FrameAddresses& a, uint16_t id, uint16_t srcPort,
                              uint16_t dstPort, const uint8_t* payload, uint32_t len) {
    writeEthernet(out, a);
    writeIpv4(out + kEthHeader, a, 17, id, kUdpHeader + len, 0, false, true);
    writeUdp(out + kEthHeader + kIpv4Header, a, srcPort, dstPort, payload, len);
    return kEthHeader + kIpv4Header + kUdpHeader + len;
}

inline uint32_t buildTcpFrame(uint8_t* out, const FrameAddresses& a, uint16_t id, uint16_t srcPort,
                              uint16_t dstPort, uint32_t seq, uint32_t ack, const uint8_t* payload,
                              uint32_t len) {
    writeEthernet(out, a);
    writeIpv4(out + kEthHeader, a, 6, id, kTcpHeader + len, 0, false, true);
    uint8_t* t = out + kEthHeader + kIpv4Header;
    storeBE16(t, srcPort);
    storeBE16(t + 2, dstPort);
    storeBE32(t + 4, seq);
    storeBE32(t + 8, ack);
    // The header length in 32-bit words goes in the upper four bits: 20 / 4 = 5 gives 0x50.
    t[12] = uint8_t((kTcpHeader / 4) << 4);
    t[13] = 0x18;  // PSH, ACK
    storeBE16(t + 14, 65535);
    storeBE16(t + 16, 0);
    storeBE16(t + 18, 0);
    if (len) std::memcpy(t + kTcpHeader, payload, len);
    const uint32_t tlen = kTcpHeader + len;
    storeBE16(t + 16, finishSum(sumBytes(t, tlen, pseudoHeaderSum(a, 6, tlen))));
    return kEthHeader + kIpv4Header + tlen;
}

// One IPv4 fragment of an IP payload (transport header included).
inline uint32_t buildIpv4Fragment(uint8_t* out, const FrameAddresses& a, uint8_t proto, uint16_t id,
                                  uint32_t fragOffset, bool more, const uint8_t* data, uint32_t len) {
    writeEthernet(out, a);
    // The don't-fragment bit stays clear here. The data is a slice of a finished IP payload, so
    // the transport checksum has to be in place before slicing.
    writeIpv4(out + kEthHeader, a, proto, id, len, fragOffset, more, false);
    if (len) std::memcpy(out + kEthHeader + kIpv4Header, data, len);
    return kEthHeader + kIpv4Header + len;
}

}  // namespace detail
}  // namespace zelto
