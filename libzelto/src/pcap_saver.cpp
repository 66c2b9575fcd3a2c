/*
 * Writes UDP and TCP payloads to a classic pcap capture file, each wrapped in a frame built in
 * frame_. save() opens the file and writes the 24-byte file header; until that succeeds, and again
 * after close(), the dump calls return -1. The entry points take mutex_ and hand over to the
 * Locked methods, which expect it to be held and do not take it themselves. The TCP sequence
 * number and the IP id are members that run on from call to call.
 */
#include <zelto/pcap_saver.h>

#include <zelto/endian.h>

#include "frame_builder.h"

#include <algorithm>
#include <ctime>

namespace zelto {

namespace {

constexpr uint32_t kSnapLen = 262144;
constexpr uint16_t kTcpSourcePort = 9347;

int64_t wallClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

PcapSaver::PcapSaver() = default;

PcapSaver::~PcapSaver() { close(); }

int PcapSaver::save(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return openLocked(path, false);
}

// The previous file is closed first, so a failed open leaves the saver without a file instead of
// writing on to the old one. file_ is set last, once the header is written.
int PcapSaver::openLocked(const std::string& path, bool nanosecond) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        path_.clear();
    }
    corrections_written = false;
    if (path.empty()) return -1;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    // The stream uses this buffer until fclose, so it must not be resized or freed while a file is
    // open.
    if (io_buffer_.empty()) io_buffer_.resize(1 << 18);
    std::setvbuf(f, io_buffer_.data(), _IOFBF, io_buffer_.size());
    if (frame_.empty()) frame_.resize(detail::kMaxFrame);
    uint8_t h[24];
    // The magic number tells readers the unit of the records' time fraction, so nanosecond_ must
    // stay as it is until the next open.
    storeLE32(h, nanosecond ? 0xA1B23C4Du : 0xA1B2C3D4u);
    storeLE16(h + 4, 2);
    storeLE16(h + 6, 4);
    storeLE32(h + 8, 0);
    storeLE32(h + 12, 0);
    storeLE32(h + 16, kSnapLen);
    storeLE32(h + 20, 1);  // Ethernet
    if (std::fwrite(h, 1, sizeof h, f) != sizeof h) {
        std::fclose(f);
        return -1;
    }
    file_ = f;
    path_ = path;
    nanosecond_ = nanosecond;
    return 0;
}

std::string PcapSaver::pcap_path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

int PcapSaver::writeRecordLocked(const uint8_t* frame, uint32_t length, int64_t time_ns, uint32_t wireLength) {
    if (!file_) return -1;
    // The seconds field is unsigned, so a time before the epoch is written as zero.
    if (time_ns < 0) time_ns = 0;
    const int64_t sec = time_ns / 1000000000;
    const int64_t frac = time_ns % 1000000000;
    uint8_t h[16];
    storeLE32(h, uint32_t(sec));
    // A time of 1500000123 ns gives second 1 and the fraction 500000123, or 500000 in a
    // microsecond file.
    storeLE32(h + 4, uint32_t(nanosecond_ ? frac : frac / 1000));
    storeLE32(h + 8, length);
    storeLE32(h + 12, wireLength > length ? wireLength : length);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) return -1;
    if (length && std::fwrite(frame, 1, length, file_) != length) return -1;
    return 0;
}

int PcapSaver::udpLocked(const uint8_t* data, uint32_t length, uint16_t port, int64_t time_ns) {
    if (!file_ || length > detail::kMaxUdpPayload || (length && !data)) return -1;
    const detail::FrameAddresses addr;
    const uint32_t n = detail::buildUdpFrame(frame_.data(), addr, ip_id_++, port, port, data, length);
    return writeRecordLocked(frame_.data(), n, time_ns);
}

// Splits the data into segments: 3000 bytes at a segment of 1400 become records of 1400, 1400 and
// 200 bytes, all with the same time. Empty data writes no record and returns 0.
int PcapSaver::tcpLocked(const uint8_t* data, uint32_t length, uint32_t segment, uint16_t port,
                         int64_t time_ns) {
    if (!file_ || (length && !data)) return -1;
    if (segment == 0) segment = kDefaultSegment;
    if (segment > detail::kMaxTcpPayload) segment = detail::kMaxTcpPayload;
    const detail::FrameAddresses addr;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(segment, length - done);
        const uint32_t len = detail::buildTcpFrame(frame_.data(), addr, ip_id_++, kTcpSourcePort, port, tcp_seq_,
                                                   1, data + done, n);
        if (writeRecordLocked(frame_.data(), len, time_ns) < 0) return -1;
        // Advanced only after the record was written, so a failed write does not count its bytes
        // as sent.
        tcp_seq_ += n;
        done += n;
    }
    return 0;
}

int PcapSaver::dump(const uint8_t* data, uint32_t length, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return udpLocked(data, length, port, wallClockNs());
}

int PcapSaver::dump(const uint8_t* data, uint32_t length, uint16_t port, int64_t time_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    return udpLocked(data, length, port, time_ns);
}

int PcapSaver::tcp_dump(const uint8_t* data, uint32_t length, uint32_t segment, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tcpLocked(data, length, segment, port, wallClockNs());
}

void PcapSaver::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    path_.clear();
}

}  // namespace zelto
