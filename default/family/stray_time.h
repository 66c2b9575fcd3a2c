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

// A scan's frame rule sees the packets a file clip will keep, as the clip
// judges their times: a stray time, which the clip drops, steers no frame.
// take() answers, for one packet time, how many packets the rule takes now:
// 1 for a packet that continues the stream, 0 for one dropped or held back,
// kClockChangeRun when a run of agreeing ones makes a clock change; `restart`
// when the rule starts again from this packet (the clip's one packet was the
// stray one).
struct StrayGate {
    struct Taken {
        int count = 0;
        bool restart = false;
    };
    Taken take(Time t)
    {
        if (taken_ == 0 || continuesStream(newest_, t)) {
            held_ = 0;
            return accept(t, 1);
        }
        if (taken_ == 1) {
            held_ = 0;
            taken_ = 0;
            Taken r = accept(t, 1);
            r.restart = true;
            return r;
        }
        if (t < newest_)
            return {};
        if (held_ > 0 && !continuesStream(heldNewest_, t))
            held_ = 0;
        heldNewest_ = t;
        if (++held_ < kClockChangeRun)
            return {};
        const int run = held_;
        held_ = 0;
        return accept(t, run);
    }

private:
    Taken accept(Time t, int count)
    {
        newest_ = t;
        taken_ += std::uint64_t(count);
        return {count, false};
    }
    Time newest_{}, heldNewest_{};
    std::uint64_t taken_ = 0;
    int held_ = 0;
};

} // namespace zelto::nimbulo
