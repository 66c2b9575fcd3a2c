#pragma once
// One datagram with a stray time (forged, corrupt, sent while a clock was
// being set) must not move a clip: a packet time that jumps implausibly far
// from the stream's recent packets is held back, and only packets in a row
// that agree with it make it a clock change the clip follows.

#include <zelto/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zelto::nimbulo {

// How far a packet time may lie from the stream's newest beyond the time that
// passed meanwhile: more than the silence that restarts a live clip, claimed
// while the datagrams kept coming, is no sensor's clock running.
inline constexpr Duration kStrayTimeJump = std::chrono::seconds(12);
// How far a live packet may lead the stream's newest beyond the time that
// passed between their arrivals. A stream clip shows nothing older than its
// newest packet, so each accepted lead blanks the view for as long: a sensor
// steps its stamps by microseconds to milliseconds, a pause passes on both
// clocks, and a clock that is set is followed after kClockChangeRun packets.
inline constexpr Duration kStreamTimeLead = std::chrono::seconds(1);
// Packets in a row, the first stray one included, that make a clock change.
inline constexpr int kClockChangeRun = 4;

// Whether `t` continues a stream whose newest packet time is `newest`, with
// `elapsed` passed since it arrived (zero in a file) and leading it by at
// most `lead` beyond that.
inline bool continuesStream(Time newest, Time t, Duration elapsed = Duration::zero(),
                            Duration lead = kStrayTimeJump)
{
    std::int64_t d = 0;
    if (__builtin_sub_overflow(t.time_since_epoch().count(), newest.time_since_epoch().count(), &d))
        return false;
    const std::int64_t back = kStrayTimeJump.count();
    std::int64_t ahead = 0;
    if (__builtin_sub_overflow(d, std::max<std::int64_t>(elapsed.count(), 0), &ahead))
        return false;
    return d >= -back && ahead <= lead.count();
}

} // namespace zelto::nimbulo
