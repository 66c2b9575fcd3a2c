/*
 * Writes UDP, TCP, fragmented and raw frames to a capture file through one saver, taking the
 * saver's mutex before any of its Locked methods is called. A datagram to be fragmented is first
 * built whole in ip_payload_, checksum included, then cut into frames in the saver's frame_
 * buffer. Both buffers are reused from call to call, so they may only be touched with the lock
 * held. fragmentCount and buildUdpFrame use no member state and take no lock.
 */
#include <zelto/capture_writer.h>

#include <zelto/endian.h>

#include "frame_builder.h"

#include <algorithm>

namespace zelto {

int CaptureWriter::open(const std::string& path, bool nanosecond) {
    std::lock_guard<std::mutex> lock(saver_.mutex_);
    return saver_.openLocked(path, nanosecond);
}

int CaptureWriter::udp(int64_t time_ns, uint16_t port, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> lock(saver_.mutex_);
    return saver_.udpLocked(data, length, port, time_ns);
}

int CaptureWriter::tcp(int64_t time_ns, uint16_t port, const uint8_t* data, uint32_t length, uint32_t segment) {
    std::lock_guard<std::mutex> lock(saver_.mutex_);
    return saver_.tcpLocked(data, length, segment, port, time_ns);
}

int CaptureWriter::fragmentCount(uint32_t length, uint32_t fragmentSize) {
    // IPv4 offsets count in units of 8 bytes, so the size is rounded down to a multiple of 8: 1003
    // becomes 1000, and anything below 8 becomes 8. fragmentedUdp rounds the same way, which keeps
    // the two counts equal.
    fragmentSize = std::max<uint32_t>(8, fragmentSize & ~7u);
    const uint32_t total = detail::kUdpHeader + length;
    return int((total + fragmentSize - 1) / fragmentSize);
}

int CaptureWriter::fragmentedUdp(int64_t time_ns, uint16_t port, const uint8_t* data, uint32_t length,
                                 uint32_t fragmentSize, const std::vector<int>& order, int ipId) {
    std::lock_guard<std::mutex> lock(saver_.mutex_);
    if (!saver_.file_ || length > detail::kMaxUdpPayload || (length && !data)) return -1;
    fragmentSize = std::max<uint32_t>(8, fragmentSize & ~7u);
    const detail::FrameAddresses addr;
    const uint32_t total = detail::kUdpHeader + length;
    ip_payload_.resize(total);
    detail::writeUdp(ip_payload_.data(), addr, port, port, data, length);
    // All fragments carry this one id, by which a receiver joins them; a negative ipId takes the
    // saver's next number.
    const uint16_t id = ipId >= 0 ? uint16_t(ipId) : saver_.ip_id_++;
    const int count = int((total + fragmentSize - 1) / fragmentSize);
    std::vector<int> indices = order;
    if (indices.empty())
        for (int i = 0; i < count; ++i) indices.push_back(i);
    // The order may repeat or leave out fragments. An index out of range ends the call with -1,
    // after the fragments before it have been written.
    for (int i : indices) {
        if (i < 0 || i >= count) return -1;
        const uint32_t off = uint32_t(i) * fragmentSize;
        const uint32_t n = std::min(fragmentSize, total - off);
        const bool more = off + n < total;
        const uint32_t len = detail::buildIpv4Fragment(saver_.frame_.data(), addr, 17, id, off, more,
                                                       ip_payload_.data() + off, n);
        if (saver_.writeRecordLocked(saver_.frame_.data(), len, time_ns) < 0) return -1;
    }
    return 0;
}

int CaptureWriter::frame(int64_t time_ns, const uint8_t* bytes, uint32_t length, uint32_t originalLength) {
    std::lock_guard<std::mutex> lock(saver_.mutex_);
    if (!saver_.file_) return -1;
    // originalLength > length makes a record cut short by the snapshot length.
    return saver_.writeRecordLocked(bytes, length, time_ns, originalLength);
}

void CaptureWriter::buildUdpFrame(std::vector<uint8_t>& out, uint16_t port, const uint8_t* data, uint32_t length,
                                  uint16_t ipId) {
    length = std::min(length, detail::kMaxUdpPayload);
    out.resize(detail::kEthHeader + detail::kIpv4Header + detail::kUdpHeader + length);
    const detail::FrameAddresses addr;
    detail::buildUdpFrame(out.data(), addr, ipId, port, port, data, length);
}

}  // namespace zelto
