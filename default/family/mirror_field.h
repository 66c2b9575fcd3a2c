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
//     the geometry the frame detectors read, the calibration files, the
//     coordinate transform and the fault-message view;
//     MirrorFieldFrameRenderBufferOf<Traits> gives it the model's transform
//     policy;
//   - mirrorFieldPushFrames: the producer's play-by-frame step.

#include "../default_export.h"
#include "../metadata.h"
#include "../specific_table_model.h"
#include "calibration_role.h"
#include "coordinate_transform.h"
#include "fault_view.h"
#include "file_clip.h"
#include "frame_render_buffer.h"
#include "mirror_filters.h"
#include "net_clip.h"
#include "pcap_clip.h"
#include "track.h"

#include <zelto/mirror_scan.h>

#include <QAbstractTableModel>
#include <QUrl>
#include <QVariantList>

#include <vector>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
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
    int sinkField() const override { return PcapFileBufferBase::sinkField(); }
};

// What the frame detectors read of the corrections, kept apart from them:
// the receive thread and the scan read it per datagram while the GUI thread
// commits imports, and an import found inside a capture applies to the
// scan's next datagram.
using MirrorGeometry = MirrorField::Geometry;

// The frame store base of a mirror head: its play settings and filters,
// the corrections and firing-times files (every mirror head has both; the
// model reads and writes them), the coordinate transform (taken as the
// model's policy says) and the fault view (while playing, once a second).
class NIMBULO_DEFAULT_EXPORT MirrorFieldFrameRenderBufferBase : public PcapFrameRenderBufferBase,
                                                                protected CalibrationFileHooks {
    Q_OBJECT
    NIMBULO_FAULT_MESSAGE_VIEW(faults_)
    Q_PROPERTY(bool blindChannelsCheck READ blindChannelsCheck WRITE setBlindChannelsCheck)
    Q_PROPERTY(zelto::nimbulo::Metadata* metadata READ metadata NOTIFY metadataChanged)
    Q_PROPERTY(QVariantList frameSpan READ frameSpan WRITE setFrameSpan NOTIFY frameSpanChanged)
    Q_PROPERTY(double frameSeconds READ frameSeconds WRITE setFrameSeconds NOTIFY renderStateChanged)

public:
    static constexpr int kFields = MirrorField::kMaxFields;
    static constexpr int kFaultRows = FaultMessageView::kRows;

    MirrorFieldFrameRenderBufferBase(QObject* parent, CoordinateTransformPolicy transform,
                                     const MirrorFilterSwitches& filters = {});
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

    MirrorGeometry geometry() const { return geometry_.get(); }
    // Publishes the geometry to the detectors, once per change of it.
    void setGeometry(const MirrorGeometry& g) { geometry_.publish(g); }
    const MirrorField::GeometryCell& geometryCell() const { return geometry_; }

    NIMBULO_MIRROR_POINT_FILTERS(pointFilters_)

public:
    // Reads as off whatever was stored, as the panel's other switches do.
    bool blindChannelsCheck() const { return false; }
    void setBlindChannelsCheck(bool on) { blindChannels_ = on; }
    bool blindChannelsStored() const { return blindChannels_; }

    NIMBULO_CALIBRATION_FILES(calibrationFiles_)

    NIMBULO_COORDINATE_TRANSFORM_FILE(transform_)

    // The frame period of the view by time, which the user sets.
    double frameSeconds() const { return toSeconds(framePeriod()); }
    void setFrameSeconds(double seconds);
    Q_INVOKABLE bool setPlayByFrame(bool on) { return setplayByFrame(on); }

    // The metadata that carries the corrections in and out of captures, and
    // the windows with the split azimuth as the panel edits them
    // (MirrorFieldCorrectionsCore, family/mirror_corrections.h).
    virtual Metadata* metadata() const = 0;
    virtual QVariantList frameSpan() = 0;
    virtual void setFrameSpan(const QVariantList& list) = 0;

signals:
    void metadataChanged();
    void frameSpanChanged();

private:
    std::atomic<int> mode_{0};
    std::atomic<int> framesShown_{1};
    std::array<std::atomic<bool>, kFields> fields_;
    MirrorField::GeometryCell geometry_;
    FaultMessageView faults_{this, FaultMessageView::Refresh::OncePerSecondWhilePlaying};
    MirrorPointFilters pointFilters_;
    bool blindChannels_ = true;
    CoordinateTransformFile transform_;
    CalibrationFiles calibrationFiles_{*this};
};

// A mirror model's store base: the transform file as its traits'
// kTransformPolicy says (the lines differ in it), the filter switches as
// their kFilterSwitches start.
template <class Traits>
class MirrorFieldFrameRenderBufferOf : public MirrorFieldFrameRenderBufferBase {
public:
    using ModelTraits = Traits;

    explicit MirrorFieldFrameRenderBufferOf(QObject* parent = nullptr)
        : MirrorFieldFrameRenderBufferBase(parent, Traits::kTransformPolicy, Traits::kFilterSwitches)
    {
    }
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
        if (!clip)
            return false;
        this->delivering_ = this->single();
        const bool found = clip->iterateField(frame, field, sink);
        this->delivering_ = nullptr;
        return found;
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

// How a model of the line plays one field (mode 0): how far before the
// cursor it looks for the field, and whether it also shows the frame
// before. A side-framed model decoding one mirror side shows that side's
// newest frame, which is either the field under the cursor or the one
// before it.
struct MirrorPlayPolicy {
    Duration fieldLookBack{0};
    bool fieldWithFrameBefore = false;
};

// The play-by-frame step of a mirror head's producer: what playStep says
// the mode shows, pushed through `append`. False when nothing is to be
// pushed (the parser then skips its run).
template <class Track, class Append>
bool mirrorFieldPushFrames(Track& track, PcapFrameRenderBufferBase& frb, Time cursor, Append&& append,
                           const MirrorPlayPolicy& policy = {})
{
    auto* mirror = dynamic_cast<MirrorFieldFrameRenderBufferBase*>(&frb);
    if (!mirror)
        return false;
    const int mode = mirror->currentMode();
    const auto [frame, field] = track.findFrameIDAndField(mode == 0 ? cursor - policy.fieldLookBack : cursor);
    const MirrorField::PlayStep step =
        MirrorField::playStep(mode, frame, field, frb.isPlaying(), long(track.lastFrameId), track.lastField,
                              mirror->lastAllDisplayFrames());
    if (step.storesLast) {
        track.lastFrameId = frame;
        track.lastField = field;
    }
    switch (step.kind) {
    case MirrorField::PlayStep::Field:
        track.iterateField(std::size_t(step.frame), step.field, append);
        // Frames before the second have no predecessor worth showing.
        if (policy.fieldWithFrameBefore && step.frame > 1) {
            const long before = track.frameBefore(step.frame, 1);
            if (before >= 0)
                track.iterate(std::size_t(before), append);
        }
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

// The step of a mirror head whose whole-frame modes show a group of the
// newest `count` frames: once the cursor's frame id reaches count - 1, that
// frame and the count - 1 before it, playing or not. False (the parser
// skips its run) before.
template <class Track, class Append>
bool mirrorFieldPushFrameGroup(Track& track, Time cursor, int count, Append&& append)
{
    const auto [frame, field] = track.findFrameIDAndField(cursor);
    track.lastFrameId = frame;
    track.lastField = field;
    if (frame < 0 || frame < count - 1)
        return false;
    for (long i = 0; i < count; ++i) {
        const long id = track.frameBefore(frame, i);
        if (id < 0)
            break;
        track.iterate(std::size_t(id), append);
    }
    return true;
}

// The frame and field of each accepted datagram of a mirror head, for the
// file scan (C FileScan) or the live stream: the model's Detection over the
// geometry the render buffer publishes (Default's without one). The render
// buffer is cast and the geometry copied only when either changes.
template <class Detection, MirrorField::Caller C, const MirrorGeometry& (*Default)()>
struct MirrorFieldDetector {
    Detection detection{C};
    typename Detection::Sequences sequences;
    int field_ = MirrorField::kNoField;

    // False for a datagram the detection refuses (a fault message before
    // any field): the loaders do not index it.
    bool feed(const std::uint8_t* data, std::uint32_t length, PcapFrameRenderBufferBase* frb)
    {
        if (frb != frb_ || !geometryKnown_) {
            frb_ = frb;
            mirror_ = dynamic_cast<MirrorFieldFrameRenderBufferBase*>(frb);
            stamp_ = 0;
            if (!mirror_)
                geometry_ = Default();
            geometryKnown_ = true;
        }
        if (mirror_)
            mirror_->geometryCell().refresh(geometry_, stamp_);
        typename Detection::Result r;
        const int accepted = detection.feed(data, length, geometry_, sequences, r);
        if (accepted != Detection::kData && accepted != Detection::kFaultMessage)
            return false;
        field_ = r.field;
        return true;
    }
    std::uint64_t frame() const { return std::uint64_t(detection.detector.frame); }
    int field() const { return field_; }

private:
    PcapFrameRenderBufferBase* frb_ = nullptr;
    MirrorFieldFrameRenderBufferBase* mirror_ = nullptr;
    bool geometryKnown_ = false;
    std::uint64_t stamp_ = 0;
    MirrorGeometry geometry_;
};

namespace stream_clip {

// The frames of a mirror head's live clip with the family's frame queries: a
// frame's packets are those of its sequence range that carry its number.
struct MirrorFrames : MirrorField::LiveFrames {
    Time start(std::uint64_t k) const { return frameStart(long(k)); }
    template <class Window, class Sink>
    void walk(std::uint64_t id, const Window& window, Sink&& sink) const
    {
        MirrorField::Range range;
        if (!frameRange(id, window.back(), range))
            return;
        for (std::uint64_t q = std::max<std::uint64_t>(range.begin, window.front());
             q < range.end && q < window.back(); ++q) {
            const auto& e = window.at(q);
            if (e.frame == id)
                sink(e);
        }
    }
};

} // namespace stream_clip

// The live clip of a mirror head. Every datagram is kept by its 25 ms slot
// (the newest 128 slots) and filed in the newest frames with their field
// starts (zelto::MirrorField::LiveFrames), so the stream plays by time and
// by frame alike without a restart when the view changes. Packets carry
// running sequences: an index entry whose packet has left the window is
// recognised rather than followed. Every add, replay and search takes the
// clip's lock.
template <class Traits, std::uint64_t PacketCapacity = 144000, std::uint64_t QueueCapacity = 8192>
class MirrorFieldNetBufferCore
    : public stream_clip::StreamClip<Traits, stream_clip::MirrorFrames, PacketCapacity, QueueCapacity>,
      public MirrorFieldClipInterface {
    using Base = stream_clip::StreamClip<Traits, stream_clip::MirrorFrames, PacketCapacity, QueueCapacity>;
    using Window = typename Base::Window;
    using Entry = typename Base::Entry;

public:
    using Packet = typename Traits::Packet;
    using Base::kMaxDatagram;

    explicit MirrorFieldNetBufferCore(QObject* parent = nullptr) : Base(parent) {}

    // The receive thread's entry: one timed datagram with its frame and field.
    void addFieldedPacket(Time t, std::uint64_t frame, int field, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = false;
        {
            std::lock_guard<std::mutex> lock(this->mutex_);
            auto& window = this->window_;
            auto& frames = this->frames_;
            const auto added = window.add(t, length, [&](Entry& e) { e.fill(t, frame, field, data); });
            if (added == Window::Added::Late)
                return this->countLate(); // out of order: never shown
            if (added == Window::Added::Restarted)
                frames.clear();
            grew = added != Window::Added::SameSlot;
            this->set(TimeInterval(window.at(window.front()).time, t));
            std::uint64_t dropBefore = 0;
            // A late frame is not filed (never re-pointed backwards); its
            // packet stays in the time window.
            const auto filed = frames.add(window.back() - 1, t, frame, field, dropBefore);
            grew = grew || filed == MirrorField::LiveFrames::Added::FrameStarted;
        }
        if (grew)
            emit this->changed();
    }

    // The replays hand each packet over with the field it was received
    // with (sinkField).
    void iterate(TimeInterval interval, PacketSink sink) override
    {
        this->walkEntries(interval, [&](const Entry& e) {
            sinkField_ = e.field;
            sink(e.time, e.data, e.length);
        });
    }
    void iterate(std::size_t frameId, PacketSink sink) override
    {
        this->walkEntries(frameId, [&](const Entry& e) {
            sinkField_ = e.field;
            sink(e.time, e.data, e.length);
        });
    }
    int sinkField() const override { return sinkField_; }

    bool iterateField(std::size_t frameId, int field, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(this->mutex_);
        const Window& window = this->window_;
        return this->frames_.fieldRanges(frameId, field, window.back(), [&](const MirrorField::Range& range) {
            for (std::uint64_t q = std::max<std::uint64_t>(range.begin, window.front());
                 q < range.end && q < window.back(); ++q) {
                const Entry& e = window.at(q);
                if (e.frame == frameId && e.field == field) {
                    sinkField_ = e.field;
                    sink(e.time, e.data, e.length);
                }
            }
        });
    }

    std::pair<int, int> findFrameIDAndField(Time t) override
    {
        std::lock_guard<std::mutex> lock(this->mutex_);
        if (this->window_.empty() || !this->contains(t))
            return {-1, -1};
        const auto [frame, field] = this->frames_.findFrameIDAndField(t);
        return {int(frame), field};
    }

    long frameBefore(long frame, long back) override
    {
        if (frame < 0 || back < 0)
            return -1;
        std::lock_guard<std::mutex> lock(this->mutex_);
        return this->frames_.frameBefore(std::uint64_t(frame), std::size_t(back));
    }

private:
    int sinkField_ = PcapClipInterface::kUnrecordedField; // the producer's thread, within a replay
};

} // namespace zelto::nimbulo
