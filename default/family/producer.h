#pragma once

#include "../default_export.h"
#include "frame_render_buffer.h"
#include "model_traits.h"
#include "packet_ring.h"
#include "parser.h"
#include "track.h"

#include <Core/buffer.h>
#include <Core/functor.h>
#include <Core/toggle.h>

#include <QSharedPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace zelto::nimbulo {

// The batch of packets one cursor step hands from the producer to the parser.
class NIMBULO_DEFAULT_EXPORT PcapPacketBufferBase : public Buffer {
    Q_OBJECT

public:
    explicit PcapPacketBufferBase(QObject* parent = nullptr) : Buffer(parent) {}
};

template <class Traits>
class PcapPacketBufferCore : public PcapPacketBufferBase,
                             public PacketRing<typename Traits::Packet, Traits::kPacketBatch> {
public:
    using Ring = PacketRing<typename Traits::Packet, Traits::kPacketBatch>;
    explicit PcapPacketBufferCore(QObject* parent = nullptr) : PcapPacketBufferBase(parent) {}
    Ring& ring() { return *this; }

    // The meta-object cast also answers the ring's own class name
    // ("Ring<LirvanEvroPacketUnion,4096>") with the ring base.
    void* qt_metacast(const char* name) override
    {
        if (name && packetRingName<Traits>() == name)
            return static_cast<Ring*>(this);
        return PcapPacketBufferBase::qt_metacast(name);
    }
};

class NIMBULO_DEFAULT_EXPORT PcapProducerBase : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::TimeCursorToggle* timeCursorToggle READ timeCursorToggle)

public:
    explicit PcapProducerBase(QObject* parent = nullptr);
    ~PcapProducerBase() override;

    TimeCursorToggle* timeCursorToggle() const { return toggle_.data(); }

protected:
    // The parser that follows this producer: its last successor.
    PcapParserBase* parser() const;

    Time lastCursor_{};

private:
    QSharedPointer<TimeCursorToggle> toggle_;
};

// The feed step of one model: the frame under the cursor, or the packets of
// the last frame period before it, copied once from the clip into the
// packet buffer.
template <class Traits, class Track, class PacketBuffer>
class PcapProducerCore : public PcapProducerBase {
public:
    using Packet = typename Traits::Packet;

    explicit PcapProducerCore(QObject* parent = nullptr)
        : PcapProducerBase(parent), track_(new Track(this)), packets_(new PacketBuffer(this))
    {
    }

    Track* track() const { return track_.data(); }
    PacketBuffer* packetBuffer() const { return packets_.data(); }
    // Datagrams longer than the model's record, dropped rather than cut.
    std::uint64_t oversizeDropped() const { return oversize_.load(std::memory_order_relaxed); }

    void operator()() override
    {
        PcapParserBase* next = parser();
        PcapFrameRenderBufferBase* frb = next ? next->frameRenderBufferBase() : nullptr;
        if (!frb)
            return;
        const Time cursor = timeCursorToggle()->timeCursor();
        const Duration window = Traits::producerWindow(frb->framePeriod());
        unsigned maxLasers = 0, maxBlocks = 0, widest = 0;
        std::int32_t index = 0;
        auto& ring = packets_->ring();
        // A batch keeps no more packets than the rings the run fills have rows.
        const std::uint64_t rows = std::max<std::uint64_t>(frb->rowCapacity(), 1);
        const auto append = [&](Time t, const std::uint8_t* data, std::uint32_t length) {
            if (!Packet::fits(length)) {
                oversize_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (ring.full() || ring.size() >= rows)
                ring.eff_pop_front();
            Packet& packet = ring.push_back_slot();
            packet.assign(t, index++, data, length);
            // The field the loader gave the packet goes with it to the decoder.
            if constexpr (RolesOf<Traits>::kMirrorFields)
                packet.field = track_->sinkField();
            maxLasers = std::max(maxLasers, Traits::laserCount(packet));
            maxBlocks = std::max(maxBlocks, Traits::blockCount(packet));
            widest = std::max(widest, Traits::pointsIn(packet.data, packet.length));
        };

        if (frb->playByFrame()) {
            if (!Traits::pushFrames(*track_, *frb, cursor, append)) {
                next->setSkip(true);
                return;
            }
            lastCursor_ = cursor;
        } else {
            // Playing or paused, a step forward within the window reads only
            // what the cursor passed: the rows up to the last cursor are
            // still shown (a packet at it was read then, not again now).
            Time begin = cursor - window;
            if (lastCursor_ < cursor && lastCursor_ + window > cursor)
                begin = lastCursor_ + Duration(1);
            else if constexpr (Traits::kClampWindowToTrack)
                begin = std::max(begin, track_->curTimeBegin());
            const TimeInterval interval(begin, cursor);
            track_->iterate(interval, append);
            lastCursor_ = cursor;
        }

        if (maxLasers == 0 || maxBlocks == 0) {
            // Packets left behind would share batch rows with the next run's.
            ring.eff_clear();
            next->setSkip(true);
            return;
        }
        // Kept packets carry their batch positions 0..n-1 even when the
        // oldest were dropped from a full ring.
        if (std::uint64_t(index) > ring.size()) {
            std::int32_t i = 0;
            for (Packet& p : ring)
                p.index = i++;
        }
        frb->setBatchShape({maxLasers, maxBlocks, widest});
        // A batch of heads of two shapes (64 x 6 and 40 x 10) gets rows as
        // wide as its widest packet, not the product of both maxima.
        unsigned rowBlocks = maxBlocks;
        if (widest > 0 && std::uint64_t(maxLasers) * maxBlocks > widest)
            rowBlocks = unsigned((std::uint64_t(widest) + maxLasers - 1) / maxLasers);
        const auto lasers = static_cast<std::uint16_t>(std::min(maxLasers, 0xFFFFu));
        const bool named = !Traits::kNameOnLaserChange || frb->laserNum() != lasers || track_->lidarName().isEmpty();
        frb->setLaserNum(lasers);
        frb->setBlockNum(static_cast<std::uint16_t>(std::min(rowBlocks, 0xFFFFu)));
        if (named) {
            const QString name = trackNameOf<Traits>(*frb, maxLasers, rowBlocks);
            if (!name.isEmpty())
                track_->setLidarName(name);
        }
    }

private:
    QSharedPointer<Track> track_;
    QSharedPointer<PacketBuffer> packets_;
    std::atomic<std::uint64_t> oversize_{0};
};

} // namespace zelto::nimbulo
