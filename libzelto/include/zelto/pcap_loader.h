#pragma once
// Capture reader: hands the UDP and TCP payloads of a pcap or pcapng file
// to callbacks, one record per next().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelto {

class PcapLoader {
public:
    // (payload, payload length) -> result handed back by next().
    using Callback = std::function<int(const uint8_t*, uint32_t)>;

    // next() result for a record that carries no payload for any callback.
    static constexpr int kSkipped = 1;

    PcapLoader();
    ~PcapLoader();
    PcapLoader(const PcapLoader&) = delete;
    PcapLoader& operator=(const PcapLoader&) = delete;

    // Opens a capture; 0 on success, negative when the file cannot be read
    // as a capture. A loader that failed to load returns negative from next().
    int load(const std::string& path);
    void close();

    void callback(Callback cb);      // UDP payloads
    void tcp_callback(Callback cb);  // TCP payloads

    // Reads one record (a fragmented datagram counts as the record of its
    // first fragment). Negative: end of file or read error. Otherwise the
    // result of the callback that took the payload, or kSkipped.
    int next();
    // next() for a reader that takes the UDP payloads itself, with no call
    // through the callback per record: 0 for a UDP record, its payload in
    // payload and length (valid until the next read or seek); otherwise
    // what next() returns for the record (a TCP payload still goes to the
    // TCP callback).
    int nextUdp(const uint8_t*& payload, uint32_t& length);

    // UDP destination port of the last UDP record read; 0 before any.
    int distinationPort() const { return dst_port_; }
    // Ports of the last TCP record read (0 before any): which conversation
    // a TCP payload belongs to.
    int tcpSourcePort() const { return tcp_src_port_; }
    int tcpDestinationPort() const { return tcp_dst_port_; }
    // Sequence number of the last TCP record's first payload byte.
    uint32_t tcpSequence() const { return tcp_seq_; }

    // Byte offset of the record the next next() reads.
    uint64_t fpos() const;
    // Seeks to an offset that fpos() returned earlier for this file, so the
    // next next() reads that record again. False when the seek failed.
    bool fpos(uint64_t offset);

    // Capture time of the last record read, nanoseconds since the epoch.
    int64_t timestamp_ns() const { return time_ns_; }

    // Records parsed since the loader was made, look-ahead included: the
    // work a scan costs.
    uint64_t records_read() const;

private:
    // Reads and parses one record; a TCP payload goes to its callback. For
    // a UDP record `udp` is set and its payload is in payload and length.
    int read(const uint8_t*& payload, uint32_t& length, bool& udp);
    // read() for a record that is not plain UDP: the general walk.
    int walk(uint64_t start, const uint8_t* bytes, uint32_t caplen, const uint8_t*& payload, uint32_t& length,
             bool& udp);

    struct Impl;
    std::unique_ptr<Impl> d_;
    int dst_port_ = 0;
    int tcp_src_port_ = 0;
    int tcp_dst_port_ = 0;
    uint32_t tcp_seq_ = 0;
    int64_t time_ns_ = 0;
};

}  // namespace zelto
