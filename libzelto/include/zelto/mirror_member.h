#pragma once
// What the adapters of the mirror heads that send data packets only (no
// fault messages, no prefix: LirvanHulo, LirvanLunt) share, so each states
// only its own frame rule and decoder:
//
//   - PacketDetection: the start of a datagram's frame detection (the
//     check, the time, the datagrams lost by sequence number);
//   - PacketModel: the decoding descriptor's forwarding to the head's
//     check, time rule and status reader, the loaders' field ignored (each
//     block's is searched by the decoder, or the frame's side decides it).
#include <zelto/checked_packets.h>
#include <zelto/mirror_scan.h>
#include <zelto/time.h>

#include <cstdint>
#include <utility>

namespace zelto::MirrorField {

// The head's SequenceChecks give the check of a datagram's version through
// of(data).
template <class FrameCounter, class SequenceChecks, int (*Check)(const std::uint8_t*, std::uint32_t),
          Time (*PacketTime)(const std::uint8_t*), bool (*SequenceNumber)(const std::uint8_t*, std::uint32_t&)>
struct PacketDetection : DetectionState<FrameCounter> {
    using DetectionState<FrameCounter>::DetectionState;
    using Sequences = SequenceChecks;
    static constexpr int kData = 0;
    static constexpr int kFaultMessage = -1; // these heads send none
    struct Result {
        Time time{};
        FrameCounter frame = 0;
        int field = kNoField; // as recorded
        bool faultMessage = false;
        std::uint32_t lost = 0;
    };

    // kData with `out` timed and its losses counted, or the check's refusal.
    int begin(const std::uint8_t* data, std::uint32_t length, Sequences& sequences, Result& out)
    {
        const int accepted = Check(data, length);
        if (accepted != kData)
            return accepted;
        out = this->detector.template startPacket<Result>(PacketTime(data));
        std::uint32_t sequence = 0;
        if (SequenceNumber(data, sequence))
            out.lost = sequences.of(data).feed(sequence);
        return kData;
    }
    // A data packet's frame and recorded field, as the detector cut them.
    static int filed(const typename Detector<FrameCounter>::Result& r, Result& out)
    {
        out.frame = r.frame;
        out.field = r.recorded;
        return kData;
    }
};

// The descriptor a head's Model derives from: its types, check, time rule
// and status reader; `Self` gives
// pointsIn(data, length) and decodePacket(calibration, status, data, length,
// row, sink).
template <class Self, class Packet_, class Point_, class Calibration_, class Status_,
          int (*Check)(const std::uint8_t*, std::uint32_t), Time (*PacketTime)(const std::uint8_t*),
          void (*ReadStatus)(Status_&, const std::uint8_t*)>
struct PacketModel : CheckedPackets<Check, PacketTime>, DecodedTypes<Packet_, Point_, Calibration_, Status_> {
    static void readStatus(Status_& status, const std::uint8_t* data, std::uint32_t) { ReadStatus(status, data); }
    template <class Sink>
    static void decode(Calibration_& c, Status_& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, Sink&& sink)
    {
        Self::decodePacket(c, status, data, length, row, std::forward<Sink>(sink));
    }
    template <class Sink>
    static void decode(Calibration_& c, Status_& status, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t row, int, Sink&& sink)
    {
        Self::decodePacket(c, status, data, length, row, std::forward<Sink>(sink));
    }
};

} // namespace zelto::MirrorField
