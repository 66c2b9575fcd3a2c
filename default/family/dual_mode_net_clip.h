#pragma once

#include "../default_export.h"
#include "net_clip.h"

#include <Core/source.h>
#include <zelto/general_packet.h>
#include <zelto/impl/ring>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>

namespace zelto::nimbulo {

// The stream clip of models whose live view plays either by time or by
// whole frames, chosen for every datagram by the render buffer's
// play-by-frame flag. By time it keeps the most recent 128 slots of 25 ms;
// by frame the most recent FrameCapacity frames, whole. A change of mode
// restarts it. Packets are numbered by a running sequence; the slot and
// frame indexes keep sequences, so an entry whose packet has left the clip
// is recognised rather than followed.
template <class Traits, std::uint64_t PacketCapacity = 144000, std::uint64_t FrameCapacity = 32,
          std::uint64_t QueueCapacity = 8192>
class PcapDualModeNetBufferCore : public PcapNetBufferBase,
                                  public PcapClipInterface,
                                  public stream_clip::HandOff<Traits, QueueCapacity,
                                                              PcapDualModeNetBufferCore<Traits, PacketCapacity,
                                                                                        FrameCapacity, QueueCapacity>> {
    using HandOff = stream_clip::HandOff<Traits, QueueCapacity, PcapDualModeNetBufferCore>;
    friend HandOff;

public:
    using Packet = typename Traits::Packet;
    using Addition = std::tuple<Time, std::uint64_t, Packet>;
    using HandOff::kMaxDatagram;

    static constexpr std::int64_t kWindowSlots = 128;
    static constexpr std::uint64_t kPacketCapacity = PacketCapacity;
    static constexpr std::uint64_t kFrameCapacity = FrameCapacity;

    explicit PcapDualModeNetBufferCore(QObject* parent = nullptr)
        : PcapNetBufferBase(parent)
    {
    }


    void addPacketByTime(Addition&& a)
    {
        const Packet& p = std::get<2>(a);
        addPacketByTime(std::get<0>(a), std::get<1>(a), p.data, std::min<std::uint32_t>(p.length, sizeof p.data));
    }
    void addPacketByFrame(Addition&& a)
    {
        const Packet& p = std::get<2>(a);
        addPacketByFrame(std::get<0>(a), std::get<1>(a), p.data, std::min<std::uint32_t>(p.length, sizeof p.data));
    }

    // The receive thread's entry: the datagram goes by frame or by time.
    void addPacket(bool byFrame, Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        if (byFrame)
            addPacketByFrame(t, frame, data, length);
        else
            addPacketByTime(t, frame, data, length);
    }

    void addPacketByTime(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::int64_t n = slotOf(t);
            if (byFrame_ || full()) {
                byFrame_ = false;
                restartByTime(t, frame, data, length, n);
            } else if (empty()) {
                push(t, frame, data, length);
                window_.startSlot(n);
                newest_ = t;
                grew = false;
            } else if (t < newest_) {
                // A late packet is kept behind newer ones; the slots keep
                // pointing at the packets in time order, so walks from them
                // skip none. A model whose slots must never point back
                // drops it instead.
                if constexpr (Traits::kDropsLateByTime)
                    this->countLate();
                else
                    push(t, frame, data, length);
                grew = false;
            } else {
                const std::int64_t m = slotOf(newest_);
                if (m == n) {
                    push(t, frame, data, length);
                    newest_ = t;
                    reachNewest(t);
                    grew = false;
                } else if (m <= n - kWindowSlots) {
                    restartByTime(t, frame, data, length, n);
                } else {
                    window_.dropOutside(n);
                    push(t, frame, data, length);
                    window_.startSlots(m, n);
                    newest_ = t;
                    set(TimeInterval(window_.at(window_.front()).time, t));
                }
            }
        }
        if (grew)
            emit changed();
    }

    void addPacketByFrame(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!byFrame_ || full()) {
                byFrame_ = true;
                restartByFrame(t, frame, data, length);
            } else if (empty() || frames_.empty()) {
                push(t, frame, data, length);
                frames_.push_back(FrameEntry{frame, t, window_.back() - 1});
                grew = false;
            } else if (frame == frames_.peek_back().frame) {
                push(t, frame, data, length);
                reachNewest(t);
                grew = false;
            } else if (frame > frames_.peek_back().frame) {
                push(t, frame, data, length);
                if (frames_.full()) {
                    // The oldest frame leaves with its packets.
                    frames_.eff_pop_front();
                    window_.dropBefore(frames_.peek_front().seq);
                }
                frames_.push_back(FrameEntry{frame, t, window_.back() - 1});
                set(TimeInterval(window_.at(window_.front()).time, t));
            } else {
                restartByFrame(t, frame, data, length);
            }
        }
        if (grew)
            emit changed();
    }

    void iterate(TimeInterval interval, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (empty())
            return;
        interval &= get();
        if (!contains(interval.begin()) || !contains(interval.end()))
            return;
        // By frame the slots were not kept.
        window_.walk(interval.begin(), interval.end(), byFrame_,
                     [&](const Entry& e) { sink(e.time, e.data, e.length); });
    }

    void iterate(std::size_t frameId, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const FrameEntry& f : frames_) {
            if (f.frame != frameId)
                continue;
            for (std::uint64_t q = std::max(f.seq, window_.front());
                 q < window_.back() && window_.at(q).frame == frameId; ++q)
                sink(window_.at(q).time, window_.at(q).data, window_.at(q).length);
            return;
        }
    }

    int findFrameID(Time t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (empty() || frames_.size() < 2 || !contains(t))
            return -1;
        // The newest frame is still arriving: the one before it is the
        // latest whole frame.
        const auto first = frames_.begin();
        const auto whole = first + std::int64_t(frames_.size() - 1);
        const auto after = std::upper_bound(first, whole, t, [](Time v, const FrameEntry& f) { return v < f.start; });
        if (after == first)
            return -1;
        return static_cast<int>((after - 1)->frame);
    }

    int frameCount() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(frames_.size());
    }

    double getFrameStartSeconds(int frame) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame < 0 || std::uint64_t(frame) >= frames_.size())
            return 0.0;
        return toSeconds((frames_.begin() + frame)->start);
    }

    // Whether the last packet was added by frame.
    bool addedByFrame()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return byFrame_;
    }

protected:
    void clearWindow() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set(TimeInterval());
        window_.restart();
        frames_.eff_clear();
    }

private:
    // A datagram as received: no more bytes than the hand-off carries.
    struct Entry {
        Time time;
        std::uint64_t frame;
        std::uint32_t length;
        std::uint8_t data[kMaxDatagram];
    };
    using FrameEntry = stream_clip::FrameEntry;
    static std::int64_t slotOf(Time t) { return stream_clip::slotOf(t); }

    using Window = stream_clip::SlotWindow<Entry, PacketCapacity, kWindowSlots>;
    bool empty() const { return window_.empty(); }
    // Checked before every push, which therefore never drops a packet.
    bool full() const { return window_.full(); }

    void push(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        Entry& e = window_.append();
        e.time = t;
        e.frame = frame;
        e.length = std::min<std::uint32_t>(length, kMaxDatagram);
        if (e.length)
            std::memcpy(e.data, data, e.length);
    }

    // A packet that opens no slot or frame still ends the clip, once the
    // clip spans time again after a restart; nothing is signalled.
    void reachNewest(Time t)
    {
        const TimeInterval held = get();
        if (held.end() != Time{} && t > held.end())
            set(TimeInterval(held.begin(), t));
    }

    // The clip starts afresh with this packet; until the next slot it
    // spans no time. The frame entries of an earlier by-frame period stay.
    void restartByTime(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length, std::int64_t n)
    {
        window_.restart();
        push(t, frame, data, length);
        window_.startSlot(n);
        newest_ = t;
        set(TimeInterval());
    }

    // The packet that restarts the clip opens no frame: the next one does.
    void restartByFrame(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        window_.restart();
        frames_.eff_clear();
        push(t, frame, data, length);
        newest_ = t;
        set(TimeInterval());
    }

    std::mutex mutex_;
    Window window_;
    Time newest_{};       // the newest packet time held in time order
    bool byFrame_ = true; // how the last packet was added
    Ring<FrameEntry, FrameCapacity> frames_;
};

} // namespace zelto::nimbulo
