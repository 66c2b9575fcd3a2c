#pragma once
// A sensor's calibration reply recorded inside a capture: an 8-byte Dorvo
// response header (0x47 0x74, the command, a return code, the payload length
// as a big-endian u32) and the payload, spread over the TCP payloads that
// follow it. Fed each TCP payload of a capture in order, the collector
// gathers the first reply with a payload, by its length, once.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace zelto {

class EmbeddedReply {
public:
    static constexpr std::uint32_t kHeaderSize = 8;
    // No calibration reply is this long: a larger announced length is no reply.
    static constexpr std::uint32_t kDefaultLimit = 16u << 20;

    explicit EmbeddedReply(std::uint8_t command, std::uint32_t limit = kDefaultLimit)
        : command_(command), limit_(limit)
    {
    }

    // Takes one TCP payload; true exactly once, when it completed the reply.
    // Before a header with a length above 0 payloads are ignored; after it
    // at most the announced bytes are kept, and only of the header's
    // conversation (`flow`, e.g. its two ports: other traffic in between is
    // no part of the reply); once complete, nothing more.
    bool feed(const std::uint8_t* data, std::uint32_t length, std::uint32_t flow = 0)
    {
        return take(data, length, flow, false, 0);
    }
    // The same with the segment's TCP sequence number: a retransmitted
    // segment, or one that repeats bytes already kept before new ones, adds
    // only the bytes past what was kept. Repeated bytes are recognised by
    // their place and their content both, so a writer whose sequence numbers
    // mean nothing still has its segments taken in capture order.
    bool feed(const std::uint8_t* data, std::uint32_t length, std::uint32_t flow, std::uint32_t sequence)
    {
        return take(data, length, flow, true, sequence);
    }

    bool collecting() const { return collecting_; }
    bool complete() const { return complete_; }
    // The flow of a TCP payload from its ports.
    static std::uint32_t flowOf(int sourcePort, int destinationPort)
    {
        return std::uint32_t(sourcePort & 0xFFFF) << 16 | std::uint32_t(destinationPort & 0xFFFF);
    }
    std::uint32_t expected() const { return expected_; }
    // The payload gathered so far (the whole reply once complete).
    const std::vector<std::uint8_t>& payload() const { return payload_; }

private:
    bool take(const std::uint8_t* data, std::uint32_t length, std::uint32_t flow, bool sequenced,
              std::uint32_t sequence)
    {
        if (complete_ || !data)
            return false;
        if (collecting_ && flow != flow_)
            return false;
        if (!collecting_) {
            if (length < kHeaderSize || data[0] != 0x47 || data[1] != 0x74 || data[2] != command_)
                return false;
            const std::uint32_t announced = std::uint32_t(data[4]) << 24 | std::uint32_t(data[5]) << 16 |
                                            std::uint32_t(data[6]) << 8 | std::uint32_t(data[7]);
            if (announced == 0 || announced > limit_)
                return false;
            collecting_ = true;
            flow_ = flow;
            expected_ = announced;
            sequenced_ = sequenced;
            start_ = sequence + kHeaderSize;
            std::copy(data, data + kHeaderSize, header_);
            data += kHeaderSize;
            length -= kHeaderSize;
        } else if (sequenced && sequenced_) {
            const std::uint32_t skip = repeated(data, length, sequence);
            data += skip;
            length -= skip;
        }
        const std::uint64_t room = std::uint64_t(expected_) - payload_.size();
        const std::uint32_t n = std::uint32_t(length < room ? length : room);
        payload_.insert(payload_.end(), data, data + n);
        complete_ = payload_.size() == expected_;
        return complete_;
    }

    // How many leading bytes of a segment at `sequence` repeat the header
    // and the payload kept so far, byte for byte; 0 when they do not.
    std::uint32_t repeated(const std::uint8_t* data, std::uint32_t length, std::uint32_t sequence) const
    {
        // Modulo 2^32: sequence numbers wrap.
        const std::int64_t at = std::int32_t(sequence - start_);
        const std::int64_t kept = std::int64_t(payload_.size());
        if (at < -std::int64_t(kHeaderSize) || at >= kept)
            return 0;
        const std::uint32_t overlap = std::uint32_t(std::min<std::int64_t>(kept - at, length));
        for (std::uint32_t k = 0; k < overlap; ++k) {
            const std::int64_t i = at + k;
            const std::uint8_t before = i < 0 ? header_[i + kHeaderSize] : payload_[std::size_t(i)];
            if (data[k] != before)
                return 0;
        }
        return overlap;
    }

    std::uint8_t command_;
    std::uint32_t limit_;
    bool collecting_ = false;
    bool complete_ = false;
    std::uint32_t expected_ = 0;
    std::uint32_t flow_ = 0;
    bool sequenced_ = false;
    std::uint32_t start_ = 0; // the sequence number of the payload's first byte
    std::uint8_t header_[kHeaderSize] = {};
    std::vector<std::uint8_t> payload_;
};

}  // namespace zelto
