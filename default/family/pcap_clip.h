#pragma once

#include <zelto/function_ref.h>
#include <zelto/time.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace zelto::nimbulo {

// Receives the packets of a walk: (profiled time, datagram bytes, length).
// The bytes are valid during the call only; the receiver copies them once,
// straight into its own record.
using PacketSink = FunctionRef<void(Time, const std::uint8_t*, std::uint32_t)>;

// The face of a stack's clips (file and stream alike), through which its
// track and producer read packets.
class PcapClipInterface {
public:
    virtual ~PcapClipInterface() = default;

    // Every packet whose time lies in the interval, in time order.
    virtual void iterate(TimeInterval interval, PacketSink sink) = 0;
    // Every packet of one frame, in order.
    virtual void iterate(std::size_t frameId, PacketSink sink) = 0;
    // The frame shown at that time, -1 for none.
    virtual int findFrameID(Time time) = 0;
    // Asked from within a sink: the mirror field the loader recorded with
    // the packet handed over (kUnrecordedField from a clip that keeps none).
    virtual int sinkField() const { return kUnrecordedField; }

    static constexpr int kUnrecordedField = std::numeric_limits<std::int32_t>::min();
};

} // namespace zelto::nimbulo
