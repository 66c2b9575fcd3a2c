#pragma once

#include <Core/miscellany.h>

#include <functional>

namespace zelto::nimbulo {

// The typed face of a stack's clips (file and stream alike), through which
// its track and producer read packets.
template <class Packet>
class PcapClipInterface {
public:
    using IterationCallback = std::function<void(Time, Packet&&)>;

    virtual ~PcapClipInterface() = default;

    // Every packet whose time lies in the interval, in time order.
    virtual void iterate(TimeInterval interval, const IterationCallback& callback) = 0;
    // Every packet of one frame, in order.
    virtual void iterate(std::size_t frameId, const IterationCallback& callback) = 0;
    // The frame shown at that time, -1 for none.
    virtual int findFrameID(Time time) = 0;
};

} // namespace zelto::nimbulo
