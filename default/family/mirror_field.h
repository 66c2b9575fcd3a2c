#pragma once

// The family members of the heads that scan through a rotating mirror
// (LirvanFenn and the later models of its line): packets carry no frame or
// field, the loaders give them both, and a user plays one field, the last
// frames or whole frames (the play modes of zelto::MirrorField::playStep).
//
//   - MirrorFieldClipInterface: the clips' face beyond the family's, replay
//     by frame and field and the frame and field under a time;
//   - MirrorFieldFileBuffer: the capture clip, the family's file clip with
//     its field index on;
//   - MirrorFieldNetBufferCore: the live clip, the newest packets by time
//     slot and the newest frames with their field starts;
//   - MirrorFieldTrackCore: the track that forwards those requests;
//   - MirrorFieldFrameRenderBufferBase: the play settings, the field flags,
//     the geometry the frame detectors read and the fault-message view;
//   - mirrorFieldPushFrames: the producer's play-by-frame step.

#include "../default_export.h"
#include "../specific_table_model.h"
#include "file_clip.h"
#include "frame_render_buffer.h"
#include "net_clip.h"
#include "pcap_clip.h"
#include "track.h"

#include <zelto/mirror_field.h>

#include <QAbstractTableModel>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace zelto::nimbulo {

class MirrorFieldClipInterface {
public:
    virtual ~MirrorFieldClipInterface() = default;
    // The packets of the newest run of `field` in frame `frame` (live: every
    // run of it); false when the frame holds none.
    virtual bool iterateField(std::size_t frame, int field, PacketSink sink) = 0;
    // (frame, field) under the time, (-1, -1) for none; the frame and the
    // field still being received are left out.
    virtual std::pair<int, int> findFrameIDAndField(Time t) = 0;
    // The frame `back` frames before `frame`, by position; -1 for none.
    virtual long frameBefore(long frame, long back) = 0;
};

// A capture: frames are positions in the index, so the frame before is one
// position lower.
class NIMBULO_DEFAULT_EXPORT MirrorFieldFileBuffer : public PcapFileBufferBase, public MirrorFieldClipInterface {
public:
    explicit MirrorFieldFileBuffer(QObject* parent = nullptr) : PcapFileBufferBase(parent) { indexFields(); }

    using PcapFileBufferBase::addPacketProfiles;
    void addPacketProfiles(const Profile* profiles, const int* fields, std::size_t count)
    {
        PcapFileBufferBase::addPacketProfiles(profiles, fields, count);
    }
    bool iterateField(std::size_t frame, int field, PacketSink sink) override
    {
        return PcapFileBufferBase::iterateField(frame, field, sink);
    }
    std::pair<int, int> findFrameIDAndField(Time t) override { return findFrameAndField(t); }
    long frameBefore(long frame, long back) override { return frame >= back && back >= 0 ? frame - back : -1; }
};

// What the frame detectors read of the corrections, kept apart from them:
// the receive thread and the scan read it per datagram while the GUI thread
// commits imports, and an import found inside a capture applies to the
// scan's next datagram.
struct MirrorGeometry {
    std::int64_t split = 0; // frame split azimuth in 1/25,600 degree
    MirrorField::Windows windows41, windows43;
};

// The frame store base of a mirror head.
class NIMBULO_DEFAULT_EXPORT MirrorFieldFrameRenderBufferBase : public PcapFrameRenderBufferBase {
    Q_OBJECT
    Q_PROPERTY(bool faultmessageViewEnabled READ faultmessageViewEnabled WRITE setFaultmessageViewEnabled NOTIFY
                   renderStateChanged)
    Q_PROPERTY(QAbstractTableModel* faultmessageModel READ faultmessageModel NOTIFY faultmessageModelChanged)

public:
    static constexpr int kFields = MirrorField::kMaxFields;
    static constexpr int kFaultRows = 768;

    explicit MirrorFieldFrameRenderBufferBase(QObject* parent = nullptr);
    ~MirrorFieldFrameRenderBufferBase() override;

    // The play mode (0 one field, 1 the last frames, 2 and 3 whole frames)
    // and the frames mode 1 shows.
    Q_INVOKABLE void setCurrentMode(int mode);
    Q_INVOKABLE void setLastAllDisplayFrames(int frame_num);
    int currentMode() const { return mode_.load(std::memory_order_relaxed); }
    int lastAllDisplayFrames() const { return framesShown_.load(std::memory_order_relaxed); }

    // Shows or hides the points of a mirror field (0 to 7).
    Q_INVOKABLE void toggleField(int field);
    bool fieldShown(int field) const
    {
        return field >= 0 && field < kFields && fields_[std::size_t(field)].load(std::memory_order_relaxed);
    }

    MirrorGeometry geometry() const;
    void setGeometry(const MirrorGeometry& g);

    bool faultmessageViewEnabled() const { return faultViewEnabled_.load(std::memory_order_relaxed); }
    void setFaultmessageViewEnabled(bool on);
    QAbstractTableModel* faultmessageModel();
    // The parser's fault rows after a run (rings unlocked): fill(rows,
    // capacity) returns the rows it wrote.
    template <class Fill>
    void updateFaultView(Fill&& fill)
    {
        if (!faultmessageViewEnabled())
            return;
        if (isPlaying() && !oncePerSecond(faultStamp_))
            return;
        const int count = std::clamp(fill(faultRows_.get(), kFaultRows), 0, kFaultRows);
        static_cast<MonitorModel*>(faultModel_)->setRowCount(count);
        emit faultmessageModelChanged();
    }
    const MonitorInfoDisplay& faultRow(int i) const { return faultRows_[std::size_t(i)]; }

signals:
    void faultmessageModelChanged();

private:
    std::atomic<int> mode_{0};
    std::atomic<int> framesShown_{1};
    std::array<std::atomic<bool>, kFields> fields_;
    mutable std::mutex geometryMutex_;
    MirrorGeometry geometry_;
    std::atomic<bool> faultViewEnabled_{false};
    std::int64_t faultStamp_ = -1;
    std::unique_ptr<MonitorInfoDisplay[]> faultRows_;
    QAbstractTableModel* faultModel_ = nullptr;
};

// The track of a mirror head: the family's, plus the field requests of a
// single clip and the field the producer pushed last.
template <class Traits>
class MirrorFieldTrackCore : public PcapTrackBufferCore<Traits> {
public:
    explicit MirrorFieldTrackCore(QObject* parent = nullptr) : PcapTrackBufferCore<Traits>(parent) {}

    using PcapTrackBufferBase::iterate;
    bool iterateField(std::size_t frame, int field, PacketSink sink)
    {
        MirrorFieldClipInterface* clip = mirrorClip();
        return clip && clip->iterateField(frame, field, sink);
    }
    std::pair<int, int> findFrameIDAndField(Time t)
    {
        MirrorFieldClipInterface* clip = mirrorClip();
        return clip ? clip->findFrameIDAndField(t) : std::pair<int, int>{-1, -1};
    }
    long frameBefore(long frame, long back)
    {
        MirrorFieldClipInterface* clip = mirrorClip();
        return clip ? clip->frameBefore(frame, back) : -1;
    }

    // The field the producer pushed last (-1: none yet).
    int lastField = -1;

private:
    MirrorFieldClipInterface* mirrorClip() { return dynamic_cast<MirrorFieldClipInterface*>(this->single()); }
};

// The play-by-frame step of a mirror head's producer: what playStep says
// the mode shows, pushed through `append`. False when nothing is to be
// pushed (the parser then skips its run).
template <class Track, class Append>
bool mirrorFieldPushFrames(Track& track, PcapFrameRenderBufferBase& frb, Time cursor, Append&& append)
{
    auto* mirror = dynamic_cast<MirrorFieldFrameRenderBufferBase*>(&frb);
    if (!mirror)
        return false;
    const auto [frame, field] = track.findFrameIDAndField(cursor);
    const MirrorField::PlayStep step =
        MirrorField::playStep(mirror->currentMode(), frame, field, frb.isPlaying(), long(track.lastFrameId),
                              track.lastField, mirror->lastAllDisplayFrames());
    if (step.storesLast) {
        track.lastFrameId = frame;
        track.lastField = field;
    }
    switch (step.kind) {
    case MirrorField::PlayStep::Field:
        track.iterateField(std::size_t(step.frame), step.field, append);
        return true;
    case MirrorField::PlayStep::Frames:
        for (long i = 0; i < step.frames; ++i) {
            const long id = track.frameBefore(step.frame, i);
            if (id < 0)
                break;
            track.iterate(std::size_t(id), append);
        }
        return true;
    default: return false;
    }
}

// The live clip of a mirror head. Every datagram is kept by its 25 ms slot
// (the newest 128 slots) and filed in the newest frames with their field
// starts (zelto::MirrorField::LiveFrames), so the stream plays by time and
// by frame alike without a restart when the view changes. Packets carry
// running sequences: an index entry whose packet has left the window is
// recognised rather than followed. Every add, replay and search takes the
// clip's lock.
template <class Traits, std::uint64_t PacketCapacity = 144000, std::uint64_t QueueCapacity = 8192>
class MirrorFieldNetBufferCore : public PcapNetBufferBase,
                                 public PcapClipInterface,
                                 public MirrorFieldClipInterface,
                                 public stream_clip::HandOff<Traits, QueueCapacity> {
    using HandOff = stream_clip::HandOff<Traits, QueueCapacity>;

public:
    using Packet = typename Traits::Packet;
    using HandOff::kMaxDatagram;

    static constexpr std::int64_t kWindowSlots = 128;
    static constexpr std::uint64_t kPacketCapacity = PacketCapacity;

    explicit MirrorFieldNetBufferCore(QObject* parent = nullptr)
        : PcapNetBufferBase(parent), entries_(stream_clip::allocateEntries<Entry>(PacketCapacity))
    {
    }


    // The receive thread's entry: one timed datagram with its frame and field.
    void addFieldedPacket(Time t, std::uint64_t frame, int field, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::int64_t n = slotOf(t);
            if (front_ == back_) {
                push(t, frame, field, data, length);
                slots_[slotIndex(n)] = back_ - 1;
                grew = true;
            } else {
                const Time newest = at(back_ - 1).time;
                if (t < newest)
                    return; // out of order: never shown
                const std::int64_t m = slotOf(newest);
                if (m == n) {
                    push(t, frame, field, data, length);
                } else if (m <= n - kWindowSlots) {
                    front_ = back_;
                    frames_.clear();
                    push(t, frame, field, data, length);
                    slots_[slotIndex(n)] = back_ - 1;
                    grew = true;
                } else {
                    while (front_ < back_ && slotOf(at(front_).time) <= n - kWindowSlots)
                        ++front_;
                    push(t, frame, field, data, length);
                    for (std::int64_t s = m + 1; s <= n; ++s)
                        slots_[slotIndex(s)] = back_ - 1;
                    grew = true;
                }
            }
            set(TimeInterval(at(front_).time, t));
            std::uint64_t dropBefore = 0;
            // A late frame is not filed (never re-pointed backwards); its
            // packet stays in the time window.
            const auto added = frames_.add(back_ - 1, t, frame, field, dropBefore);
            grew = grew || added == MirrorField::LiveFrames::Added::FrameStarted;
        }
        if (grew)
            emit changed();
    }

    void iterate(TimeInterval interval, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (front_ == back_)
            return;
        interval &= get();
        if (!contains(interval.begin()) || !contains(interval.end()))
            return;
        std::uint64_t q = slots_[slotIndex(slotOf(interval.begin()))];
        if (q < front_ || q >= back_)
            q = front_;
        for (; q < back_; ++q) {
            const Entry& e = at(q);
            if (e.time > interval.end())
                break;
            if (e.time >= interval.begin())
                sink(e.time, e.data, e.length);
        }
    }

    void iterate(std::size_t frameId, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        MirrorField::Range range;
        if (!frames_.frameRange(frameId, back_, range))
            return;
        for (std::uint64_t q = std::max<std::uint64_t>(range.begin, front_); q < range.end && q < back_; ++q)
            if (at(q).frame == frameId)
                sink(at(q).time, at(q).data, at(q).length);
    }

    bool iterateField(std::size_t frameId, int field, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.fieldRanges(frameId, field, back_, [&](const MirrorField::Range& range) {
            for (std::uint64_t q = std::max<std::uint64_t>(range.begin, front_); q < range.end && q < back_; ++q) {
                const Entry& e = at(q);
                if (e.frame == frameId && e.field == field)
                    sink(e.time, e.data, e.length);
            }
        });
    }

    int findFrameID(Time t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (front_ == back_ || !contains(t))
            return -1;
        return int(frames_.findFrameID(t));
    }

    std::pair<int, int> findFrameIDAndField(Time t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (front_ == back_ || !contains(t))
            return {-1, -1};
        const auto [frame, field] = frames_.findFrameIDAndField(t);
        return {int(frame), field};
    }

    long frameBefore(long frame, long back) override
    {
        if (frame < 0 || back < 0)
            return -1;
        return frames_.frameBefore(std::uint64_t(frame), std::size_t(back));
    }

    int frameCount() override { return int(frames_.size()); }
    double getFrameStartSeconds(int frame) override
    {
        if (frame < 0 || std::size_t(frame) >= frames_.size())
            return 0.0;
        return toSeconds(frames_.frameStart(frame));
    }

    TimeInterval window()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return get();
    }
    std::uint64_t packetCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return back_ - front_;
    }

protected:
    void clearWindow() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set(TimeInterval());
        front_ = back_;
        frames_.clear();
    }

private:
    struct Entry {
        Time time;
        std::uint64_t frame;
        std::int32_t field;
        std::uint32_t length;
        std::uint8_t data[kMaxDatagram];
    };
    static std::int64_t slotOf(Time t) { return stream_clip::slotOf(t); }
    static std::size_t slotIndex(std::int64_t slot) { return stream_clip::slotIndex(slot, kWindowSlots); }
    Entry& at(std::uint64_t seq) { return entries_[seq % PacketCapacity]; }

    void push(Time t, std::uint64_t frame, int field, const std::uint8_t* data, std::uint32_t length)
    {
        if (back_ - front_ == PacketCapacity)
            ++front_;
        Entry& e = at(back_);
        e.time = t;
        e.frame = frame;
        e.field = field;
        e.length = std::min<std::uint32_t>(length, kMaxDatagram);
        if (e.length)
            std::memcpy(e.data, data, e.length);
        ++back_;
    }

    std::mutex mutex_;
    stream_clip::Entries<Entry> entries_;
    std::uint64_t front_ = 0; // sequences held: [front_, back_)
    std::uint64_t back_ = 0;
    std::array<std::uint64_t, kWindowSlots> slots_{};
    MirrorField::LiveFrames frames_;
};

} // namespace zelto::nimbulo
