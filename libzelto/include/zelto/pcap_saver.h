#pragma once
// Capture writer for recordings: classic pcap, Ethernet link type.
// Every operation takes the saver's lock, so threads may share one saver.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelto {

class PcapSaver {
public:
    // TCP segment size used when tcp_dump is given none.
    static constexpr uint32_t kDefaultSegment = 1446;

    PcapSaver();
    ~PcapSaver();
    PcapSaver(const PcapSaver&) = delete;
    PcapSaver& operator=(const PcapSaver&) = delete;

    // Starts a new capture file (closing any open one); negative on failure.
    // A new file clears `corrections_written`.
    int save(const std::string& path);
    // Path of the open file; empty when none is open.
    std::string pcap_path() const;

    // One Ethernet/IPv4/UDP record with destination port `port`, stamped
    // with the wall clock. Negative when no file is open or the payload does
    // not fit one datagram.
    int dump(const uint8_t* data, uint32_t length, uint16_t port);
    // The same, stamped with a given time (nanoseconds since the epoch;
    // written to the microsecond): a copy keeps the records' own times.
    int dump(const uint8_t* data, uint32_t length, uint16_t port, int64_t time_ns);
    // A TCP payload, written as consecutive segments of at most `segment`
    // bytes to destination port `port`; the reader hands the segments back
    // in order. An empty payload writes nothing.
    int tcp_dump(const uint8_t* data, uint32_t length, uint32_t segment, uint16_t port);

    void close();

    // Set by the stream loaders once the sensor's corrections are in the
    // current file; cleared when a new file is started.
    std::atomic<bool> corrections_written{false};

private:
    friend class CaptureWriter;
    int openLocked(const std::string& path, bool nanosecond);
    int writeRecordLocked(const uint8_t* frame, uint32_t length, int64_t time_ns, uint32_t wireLength = 0);
    int udpLocked(const uint8_t* data, uint32_t length, uint16_t port, int64_t time_ns);
    int tcpLocked(const uint8_t* data, uint32_t length, uint32_t segment, uint16_t port, int64_t time_ns);

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool nanosecond_ = false;
    uint16_t ip_id_ = 1;
    uint32_t tcp_seq_ = 1;
    std::vector<uint8_t> frame_;
    std::vector<char> io_buffer_;
};

}  // namespace zelto
