/*
 * Serves packets from the clips on the timeline: an interval is split into one part per clip,
 * while frame requests need the track to hold exactly one clip. During a walk delivering_ points
 * at the clip being read, so sinkField() can be asked from inside the sink. The name is shared
 * between threads under mutex_, the port as an atomic.
 */
#include "track.h"

#include <QMutexLocker>

namespace zelto::nimbulo {

PcapTrackBufferBase::PcapTrackBufferBase(const QString& lidarName, QObject* parent)
    : TrackBuffer(parent), lidarName_(lidarName)
{
}

QString PcapTrackBufferBase::source()
{
    return QStringLiteral("DefaultTrackPointXYZI.qml");
}

void PcapTrackBufferBase::setPort(int port)
{
    // The cast keeps the low 16 bits, so 65536 becomes 0. Exchanging and comparing in one step
    // means a repeated port emits nothing.
    const auto value = static_cast<std::uint16_t>(port);
    if (port_.exchange(value) != value)
        emit metaChanged();
}

QString PcapTrackBufferBase::lidarName() const
{
    QMutexLocker lock(&mutex_);
    return lidarName_;
}

void PcapTrackBufferBase::setLidarName(const QString& name)
{
    {
        QMutexLocker lock(&mutex_);
        if (lidarName_ == name)
            return;
        lidarName_ = name;
    }
    // Emitted after the lock's scope has closed, since a directly connected slot that calls
    // lidarName() would otherwise wait on the same mutex forever.
    emit metaChanged();
}

void PcapTrackBufferBase::iterate(TimeInterval interval, PacketSink sink)
{
    const QList<ClipBuffer*> held = clips();
    if (held.isEmpty() || !contains(interval))
        return;
    // Picks the last clip that begins at or before the interval. With clips beginning at 0, 10 and
    // 20 s, the interval 12 to 25 s starts at index 1 and goes on to index 2.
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
        if (auto* typed = dynamic_cast<PcapClipInterface*>(clip)) {
            delivering_ = typed;
            typed->iterate(part, sink);
            // Cleared again so that sinkField() outside a walk answers kUnrecordedField instead of
            // asking a clip that may be gone.
            delivering_ = nullptr;
        }
    }
}

void PcapTrackBufferBase::iterate(std::size_t frame, PacketSink sink)
{
    if (PcapClipInterface* typed = single()) {
        delivering_ = typed;
        typed->iterate(frame, sink);
        delivering_ = nullptr;
    }
}

Time PcapTrackBufferBase::curTimeBegin()
{
    const QList<ClipBuffer*> held = clips();
    return held.isEmpty() ? Time{} : held.front()->begin();
}

int PcapTrackBufferBase::findFrameID(Time time)
{
    PcapClipInterface* typed = single();
    return typed ? typed->findFrameID(time) : -1;
}

PcapClipInterface* PcapTrackBufferBase::single()
{
    const QList<ClipBuffer*> held = clips();
    return held.size() == 1 ? dynamic_cast<PcapClipInterface*>(held.first()) : nullptr;
}

} // namespace zelto::nimbulo
