#include "default_fmcw_pcap_parser.h"

#include <QDebug>
#include <QVariantList>

#include <cmath>
#include <iostream>
#include <mutex>

namespace zelto::nimbulo {

DefaultFMCWPcapFrameRenderBuffer::DefaultFMCWPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    setColorMode(14);
    setColorModeSplitWindow(6);
    status_.minusActualVelocity = true;
    status_.velocityMode = true;
}

QString DefaultFMCWPcapFrameRenderBuffer::status() { return statusOn() ? QStringLiteral("\t") : QString(); }

void DefaultFMCWPcapFrameRenderBuffer::setPointFilterEnabled(bool on)
{
    pointFilter_ = on;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setSublidarFilterEnabled(bool on)
{
    sublidarFilter_ = on;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setLaserIdReverse(bool on)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        if (on != status_.laserIdReverse)
            for (std::size_t i = 0; i < 4; ++i) {
                std::swap(calibration.elevation[i], calibration.elevation[7 - i]);
                std::swap(calibration.azimuth[i], calibration.azimuth[7 - i]);
                std::swap(calibration.enabled[i], calibration.enabled[7 - i]);
            }
        status_.laserIdReverse = on;
    }
    qDebug() << "laserIdReverse" << on;
    emit laserIdReverseChanged();
    emit channelModelChanged();
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setMinusActualVelocity(bool on)
{
    status_.minusActualVelocity = on;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setvelocityMode(bool on)
{
    status_.velocityMode = on;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setFilter(const QVariant& fLimits)
{
    const QVariantList list = fLimits.toList();
    // Anything but the whole list leaves the filter as it was.
    if (list.size() != 11)
        return;
    float v[11];
    for (int k = 0; k < 11; ++k) {
        bool ok = false;
        v[k] = list[k].toFloat(&ok);
        if (!ok || !std::isfinite(v[k]))
            return;
    }
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        minDistance_ = v[0], maxDistance_ = v[1], maxSpeed_ = v[2], isolatedSpeed_ = v[3], neighbourSpeed_ = v[4];
        for (std::size_t s = 0; s < 3; ++s)
            windows_[s] = {v[5 + 2 * s], v[6 + 2 * s]};
    }
    qDebug().noquote() << v[0] << '\t' << v[1] << '\t' << v[2] << '\t' << v[3] << '\t' << v[4];
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setAlmostStillSpeed(float speed)
{
    status_.almostStillSpeed = speed;
    qDebug() << "setAlmostStillSpeed" << speed;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setAzimuthScale(const QVariant& scale)
{
    calibration.azimuthScale = scale.toFloat();
    qDebug() << "setAzimuthScale" << calibration.azimuthScale;
    emit renderStateChanged();
}

void DefaultFMCWPcapFrameRenderBuffer::setCalibParameter(float value)
{
    calibration.calibParameter = value;
    qDebug() << value;
    emit renderStateChanged();
}

bool DefaultFMCWPcapFrameRenderBuffer::passesLimits(const FMCWPointInfo& p) const
{
    if (pointFilter_ &&
        (minDistance_ > p.distance || p.distance > maxDistance_ || std::fabs(p.shownVelocity) > maxSpeed_))
        return false;
    if (sublidarFilter_) {
        // Sub-lidar 3 has no window: its points pass.
        const int s = fmcwSubLidar(p.angleId);
        if (s < 3 && (windows_[std::size_t(s)][0] > p.azimuth || p.azimuth > windows_[std::size_t(s)][1]))
            return false;
    }
    return true;
}

// A drawn point moving much faster than the platform whose neighbours on
// both sides along its channel are still is taken as noise.
void DefaultFMCWPcapFrameRenderBuffer::hideIsolatedPoints()
{
    if (!pointFilter_)
        return;
    auto& vertices = vertexRing();
    auto& points = pointRing();
    if (vertices.size() < FMCWTraits::kRows || vertices.stride() != FMCWTraits::kRowPoints)
        return;
    const float platform = status_.platformVelocity;
    for (std::uint64_t r = 0; r < FMCWTraits::kRows; ++r) {
        PointXYZIJ* v = vertices.row_elements(vertices.row_of(r));
        FMCWPointInfo* p = points.row_elements(points.row_of(r));
        int n = 0;
        for (int a = 0; a < int(FMCW::kAngleIds); ++a)
            if (p[a].drawn)
                kept_[std::size_t(n++)] = a;
        const auto still = [&](int m) {
            const FMCWPointInfo& q = p[kept_[std::size_t(m)]];
            return q.distance > 0 && std::fabs(q.velocity - platform) < neighbourSpeed_;
        };
        for (int l = 2; l < n - 2; ++l) {
            FMCWPointInfo& q = p[kept_[std::size_t(l)]];
            if (q.distance > 0 && std::fabs(q.velocity - platform) > isolatedSpeed_ && (still(l - 2) || still(l - 1)) &&
                (still(l + 1) || still(l + 2)))
                FMCWTraits::Vertices::hide(v[kept_[std::size_t(l)]], q);
        }
    }
}

void DefaultFMCWPcapFrameRenderBuffer::noteFieldOfView(const FmcwFieldOfView& fov)
{
    if (fovMeasured_)
        return;
    if (!fov.empty()) {
        azimuthFov_ = {fov.azMax, fov.azMin};
        elevationFov_ = {fov.elMax, fov.elMin};
    }
    fovMeasured_ = true;
}

void DefaultFMCWPcapFrameRenderBuffer::setCurrentFOV()
{
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        fovMeasured_ = false;
        azimuthFov_ = {-360.0f, 360.0f};
        elevationFov_ = {-360.0f, 360.0f};
    }
    emit renderStateChanged();
}

QVariant DefaultFMCWPcapFrameRenderBuffer::currentFOV()
{
    std::lock_guard<std::mutex> lock(frameMutex());
    const float az = azimuthFov_[0] - azimuthFov_[1], el = elevationFov_[0] - elevationFov_[1];
    if (az < 0 || el < 0) {
        fovMeasured_ = false;
        return QString();
    }
    return QStringLiteral("azi:") + QStringLiteral("%1°").arg(double(az), 0, 'f', 2) + QStringLiteral(" ") +
           QStringLiteral("ele:") + QStringLiteral("%1°").arg(double(el), 0, 'f', 2);
}

} // namespace zelto::nimbulo
