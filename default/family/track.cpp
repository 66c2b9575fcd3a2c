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
    emit metaChanged();
}

} // namespace zelto::nimbulo
