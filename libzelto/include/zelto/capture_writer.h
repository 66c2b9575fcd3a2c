#pragma once
// Writes synthesized captures for our tools and tests: UDP and TCP records
// with chosen ports and capture times, fragmented datagrams and raw frames.
#include <zelto/pcap_saver.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelto {

class CaptureWriter {
public:
    // Ethernet + IPv4 + UDP header bytes in front of every UDP payload.
    static constexpr uint32_t kUdpOverhead = 42;
    static constexpr uint32_t kTcpOverhead = 54;

    // Classic pcap, microsecond or nanosecond timestamps. Negative on failure.
    int open(const std::string& path, bool nanosecond = false);
    std::string path() const { return saver_.pcap_path(); }
    void close() { saver_.close(); }

    int udp(int64_t time_ns, uint16_t port, const uint8_t* data, uint32_t length);
    int udp(int64_t time_ns, uint16_t port, const std::vector<uint8_t>& data) {
        return udp(time_ns, port, data.data(), uint32_t(data.size()));
    }
    // TCP payload in segments of at most `segment` bytes.
    int tcp(int64_t time_ns, uint16_t port, const uint8_t* data, uint32_t length,
            uint32_t segment = PcapSaver::kDefaultSegment);

    // One UDP datagram as IPv4 fragments of at most `fragmentSize` bytes of
    // IP payload (rounded down to a multiple of 8). `order` lists the
    // fragment indices to write, in that order; empty writes all in order,
    // so a test can reorder or leave fragments out. `ipId` below 0 takes
    // the next IP id; a given id lets one datagram be written in parts.
    int fragmentedUdp(int64_t time_ns, uint16_t port, const uint8_t* data, uint32_t length,
                      uint32_t fragmentSize = 1480, const std::vector<int>& order = {}, int ipId = -1);
    // Number of fragments fragmentedUdp writes for a payload of `length`.
    static int fragmentCount(uint32_t length, uint32_t fragmentSize = 1480);

    // A raw link-layer (Ethernet) frame, written as given: for malformed
    // captures. `originalLength` 0 means the frame's own length.
    int frame(int64_t time_ns, const uint8_t* bytes, uint32_t length, uint32_t originalLength = 0);

    // Builds an Ethernet/IPv4/UDP frame in `out` (for tests that damage it
    // before writing it with frame()).
    static void buildUdpFrame(std::vector<uint8_t>& out, uint16_t port, const uint8_t* data, uint32_t length,
                              uint16_t ipId = 1);

private:
    PcapSaver saver_;
    std::vector<uint8_t> ip_payload_;
};

}  // namespace zelto
