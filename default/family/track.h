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

    // The frame the producer pushed last (-1: none yet).
    std::int64_t lastFrameId = -1;

signals:
    void metaChanged();

private:
    std::atomic<std::uint16_t> port_{0};
    mutable QMutex mutex_;
    QString lidarName_;
};

template <class Traits>
class PcapTrackBufferCore : public PcapTrackBufferBase {
public:
    using Packet = typename Traits::Packet;
    using Clip = PcapClipInterface<Packet>;
    using IterationCallback = typename Clip::IterationCallback;

    explicit PcapTrackBufferCore(QObject* parent = nullptr)
        : PcapTrackBufferBase(QString::fromLatin1(Traits::kLidarName), parent)
    {
    }

    // The packets of an interval inside the track, from every clip it meets.
    void iterate(TimeInterval interval, const IterationCallback& callback)
    {
        const QList<ClipBuffer*> held = clips();
        if (held.isEmpty() || !contains(interval))
            return;
        int first = 0;
        for (int i = 0; i < held.size(); ++i)
            if (held[i]->begin() <= interval.begin())
                first = i;
        for (int i = first; i < held.size(); ++i) {
            ClipBuffer* clip = held[i];
            if (clip->begin() >= interval.end() && i > first)
                break;
            const TimeInterval part = interval & clip->get();
            if (part.empty())
                break;
            if (auto* typed = dynamic_cast<Clip*>(clip))
                typed->iterate(part, callback);
        }
    }

    void iterate(std::size_t frame, const IterationCallback& callback)
    {
        if (Clip* typed = single())
            typed->iterate(frame, callback);
    }

    int findFrameID(Time time)
    {
        Clip* typed = single();
        return typed ? typed->findFrameID(time) : -1;
    }

private:
    Clip* single()
    {
        const QList<ClipBuffer*> held = clips();
        return held.size() == 1 ? dynamic_cast<Clip*>(held.first()) : nullptr;
    }
};

} // namespace zelto::nimbulo
