#pragma once
// A sensor's calibration reply recorded inside a capture: an 8-byte Dorvo
// response header (0x47 0x74, the command, a return code, the payload length
// as a big-endian u32) and the payload, spread over the TCP payloads that
// follow it. Fed each TCP payload of a capture in order, the collector
// gathers the first reply with a payload, by its length, once.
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
            data += kHeaderSize;
            length -= kHeaderSize;
        }
        const std::uint64_t room = std::uint64_t(expected_) - payload_.size();
        const std::uint32_t take = std::uint32_t(length < room ? length : room);
        payload_.insert(payload_.end(), data, data + take);
        complete_ = payload_.size() == expected_;
        return complete_;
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
    std::uint8_t command_;
    std::uint32_t limit_;
    bool collecting_ = false;
    bool complete_ = false;
    std::uint32_t expected_ = 0;
    std::uint32_t flow_ = 0;
    std::vector<std::uint8_t> payload_;
};

}  // namespace zelto
