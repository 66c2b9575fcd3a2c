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
class PcapDualModeNetBufferCore
    : public stream_clip::FramedClip<Traits, PacketCapacity, FrameCapacity, QueueCapacity> {
    using typename PcapDualModeNetBufferCore::FramedClip::Addition;
    using PcapDualModeNetBufferCore::FramedClip::kWindowSlots;

public:
    explicit PcapDualModeNetBufferCore(QObject* parent = nullptr) : PcapDualModeNetBufferCore::FramedClip(parent) {}

    void addPacketByTime(Addition&& a)
    {
        this->unpack(a, [this](Time t, std::uint64_t f, const std::uint8_t* d, std::uint32_t n) { addPacketByTime(t, f, d, n); });
    }
    void addPacketByFrame(Addition&& a)
    {
        this->unpack(a, [this](Time t, std::uint64_t f, const std::uint8_t* d, std::uint32_t n) { addPacketByFrame(t, f, d, n); });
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
            std::lock_guard<std::mutex> lock(this->mutex_);
            auto& window = this->window_;
            const std::int64_t n = stream_clip::slotOf(t);
            if (byFrame_) {
                byFrame_ = false;
                restartByTime(t, frame, data, length, n);
            } else if (window.empty()) {
                push(t, frame, data, length);
                window.startSlot(n);
                newest_ = t;
                grew = false;
            } else if (t < newest_) {
                // A late packet is kept behind newer ones; the slots keep
                // pointing at the packets in time order, so walks from them
                // skip none. A model whose slots must never point back
                // drops it instead.
                if constexpr (Traits::kDropsLateByTime) {
                    this->countLate();
                    grew = false;
                } else {
                    const bool full = !window.fits(length);
                    push(t, frame, data, length);
                    if (full)
                        startAtOldest();
                    else
                        grew = false;
                }
            } else {
                const std::int64_t m = stream_clip::slotOf(newest_);
                if (m == n) {
                    const bool full = !window.fits(length);
                    push(t, frame, data, length);
                    newest_ = t;
                    reachNewest(t);
                    // A full window lost its oldest packets to this one.
                    if (full)
                        startAtOldest();
                    else
                        grew = false;
                } else if (m <= n - kWindowSlots) {
                    restartByTime(t, frame, data, length, n);
                } else {
                    window.dropOutside(n);
                    push(t, frame, data, length);
                    window.startSlots(m, n);
                    newest_ = t;
                    this->set(TimeInterval(window.at(window.front()).time, t));
                }
            }
        }
        if (grew)
            emit this->changed();
    }

    void addPacketByFrame(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = true;
        {
            std::lock_guard<std::mutex> lock(this->mutex_);
            auto& window = this->window_;
            auto& frames = this->frames_;
            if (!byFrame_ || !roomByFrame(length)) {
                byFrame_ = true;
                restartByFrame(t, frame, data, length);
            } else if (window.empty() || frames.empty()) {
                push(t, frame, data, length);
                frames.push(frame, t, window.back() - 1);
                grew = false;
            } else if (frame == frames.newest().frame) {
                push(t, frame, data, length);
                reachNewest(t);
                if (!dropped_)
                    grew = false;
            } else if (frame > frames.newest().frame) {
                push(t, frame, data, length);
                if (frames.full()) {
                    // The oldest frame leaves with its packets.
                    frames.popOldest();
                    window.dropBefore(frames.oldest().seq);
                }
                frames.push(frame, t, window.back() - 1);
                this->set(TimeInterval(window.at(window.front()).time, t));
            } else {
                restartByFrame(t, frame, data, length);
            }
        }
        if (grew)
            emit this->changed();
    }

    // Whether the last packet was added by frame.
    bool addedByFrame()
    {
        std::lock_guard<std::mutex> lock(this->mutex_);
        return byFrame_;
    }

protected:
    // By frame the slots were not kept.
    bool walksFromOldest() const override { return byFrame_; }

private:
    // By time a push into a full window drops the oldest packets, as the
    // plain clip does; by frame the room was made first.
    void push(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        this->window_.append(length).fill(t, frame, -1, data);
    }

    // The clip begins at its oldest held packet again, once it spans time.
    void startAtOldest()
    {
        const TimeInterval held = this->get();
        if (held.end() != Time{} && !this->window_.empty())
            this->set(TimeInterval(this->window_.at(this->window_.front()).time, held.end()));
    }

    // Room for a datagram by frame: the oldest frames leave whole, never
    // the newest; false when it alone fills the window (the clip restarts).
    bool roomByFrame(std::uint32_t length)
    {
        auto& window = this->window_;
        auto& frames = this->frames_;
        dropped_ = false;
        while (!window.fits(length) && frames.size() > 1) {
            frames.popOldest();
            window.dropBefore(frames.oldest().seq);
            dropped_ = true;
        }
        if (dropped_)
            startAtOldest();
        return window.fits(length);
    }

    // A packet that opens no slot or frame still ends the clip, once the
    // clip spans time again after a restart; nothing is signalled.
    void reachNewest(Time t)
    {
        const TimeInterval held = this->get();
        if (held.end() != Time{} && t > held.end())
            this->set(TimeInterval(held.begin(), t));
    }

    // The clip starts afresh with this packet; until the next slot it
    // spans no time. The frame entries of an earlier by-frame period stay.
    void restartByTime(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length, std::int64_t n)
    {
        this->window_.restart();
        push(t, frame, data, length);
        this->window_.startSlot(n);
        newest_ = t;
        this->set(TimeInterval());
    }

    // The packet that restarts the clip opens no frame: the next one does.
    void restartByFrame(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        this->window_.restart();
        this->frames_.clear();
        push(t, frame, data, length);
        newest_ = t;
        this->set(TimeInterval());
    }

    Time newest_{};        // the newest packet time held in time order
    bool byFrame_ = true;  // how the last packet was added
    bool dropped_ = false; // whether making room by frame dropped frames
};

} // namespace zelto::nimbulo
