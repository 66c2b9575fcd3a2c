#pragma once

#include "../default_export.h"
#include "pcap_clip.h"

#include <Core/track_buffer.h>

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zelto::nimbulo {

// A stack's timeline track: shows the model name and port, and routes time
// and frame requests to its clips.
class NIMBULO_DEFAULT_EXPORT PcapTrackBufferBase : public TrackBuffer {
    Q_OBJECT
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY metaChanged)
    Q_PROPERTY(QString lidarName READ lidarName WRITE setLidarName NOTIFY metaChanged)

public:
    PcapTrackBufferBase(const QString& lidarName, QObject* parent);

    QString source() override;

    int port() const { return port_.load(std::memory_order_relaxed); }
    void setPort(int port);
    QString lidarName() const;
    void setLidarName(const QString& name);

    // The packets of an interval inside the track, from every clip it meets.
    void iterate(TimeInterval interval, PacketSink sink);
    // The packets of a frame and the frame at a time; frames are counted
    // only while the track holds a single clip.
    void iterate(std::size_t frame, PacketSink sink);
    int findFrameID(Time time);
    // The begin of the track's first clip (the epoch without one).
    Time curTimeBegin();
    // Asked from within a sink of iterate: the field the clip handing the
    // packet over recorded with it.
    int sinkField() const { return delivering_ ? delivering_->sinkField() : PcapClipInterface::kUnrecordedField; }

    // The frame the producer pushed last (-1: none yet).
    std::int64_t lastFrameId = -1;

signals:
    void metaChanged();

protected:
    // The track's clip when it holds exactly one.
    PcapClipInterface* single();
    // The clip a walk of the producer's thread reads (null between walks).
    PcapClipInterface* delivering_ = nullptr;

private:

    std::atomic<std::uint16_t> port_{0};
    mutable QMutex mutex_;
    QString lidarName_;
};

// The track of one model, named by the model; it routes time and frame
// requests to the clips it holds.
template <class Traits>
class PcapTrackBufferCore : public PcapTrackBufferBase {
public:
    explicit PcapTrackBufferCore(QObject* parent = nullptr)
        : PcapTrackBufferBase(QString::fromLatin1(Traits::kTrackName ? Traits::kTrackName : Traits::kLidarName), parent)
    {
    }
};

} // namespace zelto::nimbulo
