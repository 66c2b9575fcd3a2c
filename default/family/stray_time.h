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
// Packets in a row, the first stray one included, that make a clock change.
inline constexpr int kClockChangeRun = 4;

// Whether `t` continues a stream whose newest packet time is `newest`, with
// `elapsed` passed since it arrived (zero in a file).
inline bool continuesStream(Time newest, Time t, Duration elapsed = Duration::zero())
{
    std::int64_t d = 0;
    if (__builtin_sub_overflow(t.time_since_epoch().count(), newest.time_since_epoch().count(), &d))
        return false;
    const std::int64_t jump = kStrayTimeJump.count();
    return d >= -jump && d - std::max<std::int64_t>(elapsed.count(), 0) <= jump;
}

} // namespace zelto::nimbulo
