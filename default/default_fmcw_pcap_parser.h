#pragma once

#include "default_export.h"
#include "default_fmcw_pcap_producer.h"
#include "family/coordinate_transform.h"
#include "family/frame_render_buffer_core.h"
#include "family/parser_core.h"
#include "fmcw_traits.h"

#include <QUrl>
#include <QVariant>

#include <array>
#include <memory>

namespace zelto::nimbulo {

// The frame store of the FMCW stack: the 8 x 40000 grid of the run, the
// velocity colours and modes, the distance, speed and sub-lidar filters,
// the isolated-point filter and the measured field of view.
class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<FMCWTraits> {
    Q_OBJECT
    Q_PROPERTY(bool pointFilterEnabled READ pointFilterEnabled WRITE setPointFilterEnabled NOTIFY renderStateChanged)
    Q_PROPERTY(bool sublidarFilterEnabled READ sublidarFilterEnabled WRITE setSublidarFilterEnabled NOTIFY
                   renderStateChanged)
    Q_PROPERTY(bool laserIdReverse READ laserIdReverse WRITE setLaserIdReverse NOTIFY laserIdReverseChanged)
    Q_PROPERTY(bool minusActualVelocity READ minusActualVelocity WRITE setMinusActualVelocity NOTIFY
                   minusActualVelocityChanged)
    Q_PROPERTY(bool velocityMode READ velocityMode WRITE setvelocityMode NOTIFY velocityModeChanged)
    Q_PROPERTY(QVariant currentFOV READ currentFOV NOTIFY currentFOVChanged)

public:
    explicit DefaultFMCWPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("FMCW.qml"); }
    QString status() override;
    int pointsPerPacket() override { return int(FMCW::kAngleIds); }
    int laserCount() override { return FMCW::kUnits; }

    bool pointFilterEnabled() const { return pointFilter_; }
    void setPointFilterEnabled(bool on);
    bool sublidarFilterEnabled() const { return sublidarFilter_; }
    void setSublidarFilterEnabled(bool on);
    bool laserIdReverse() const { return status_.laserIdReverse; }
    void setLaserIdReverse(bool on);
    bool minusActualVelocity() const { return status_.minusActualVelocity; }
    void setMinusActualVelocity(bool on);
    bool velocityMode() const { return status_.velocityMode; }
    void setvelocityMode(bool on);

    // Minimum and maximum distance, maximum speed, isolated-point and
    // neighbour speeds, then the three sub-lidar windows (low, high).
    Q_INVOKABLE void setFilter(const QVariant& fLimits);
    Q_INVOKABLE void setAlmostStillSpeed(float speed);
    Q_INVOKABLE void setAzimuthScale(const QVariant& scale);
    Q_INVOKABLE void setCalibParameter(float value);
    // Measures the field of view again over the next run.
    Q_INVOKABLE void setCurrentFOV();
    QVariant currentFOV();

    // The files: each import takes the whole file or changes nothing.
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& fileUrl) { return importCorrectionsFile(fileUrl.toLocalFile()); }
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& fileUrl) { return exportCorrectionsFile(fileUrl.toLocalFile()); }
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importCalibParasFile(const QUrl& fileUrl) { return importCalibParasFile(fileUrl.toLocalFile()); }
    Q_INVOKABLE bool exportCalibParasFile(const QUrl& fileUrl) { return exportCalibParasFile(fileUrl.toLocalFile()); }
    Q_INVOKABLE bool importCalibParasFile(const QString& path);
    Q_INVOKABLE bool exportCalibParasFile(const QString& path);
    NIMBULO_COORDINATE_TRANSFORM_FILE(transformFile_)
    // Six numbers: rotations about x, z and y (degrees), then the
    // translation (metres); anything else leaves the sub-lidar as it was.
    Q_INVOKABLE void setSubLidarParas(int id, const QVariant& parameters);
    static QString defaultCorrectionsPath();

    // The parser's steps (frame locked).
    bool passesLimits(const FMCWPointInfo& p) const;
    void hideIsolatedPoints();
    void noteFieldOfView(const FmcwFieldOfView& fov);

signals:
    void laserIdReverseChanged();
    void minusActualVelocityChanged();
    void velocityModeChanged();
    void currentFOVChanged();

private:
    bool pointFilter_ = false;
    bool sublidarFilter_ = false;
    float minDistance_ = 0, maxDistance_ = 1000, maxSpeed_ = 100, isolatedSpeed_ = 5.94f, neighbourSpeed_ = 1.66f;
    std::array<std::array<float, 2>, 3> windows_{{{169.4f, 190.71f}, {169.5f, 191.2f}, {170.1f, 191.5f}}};
    // The field of view of the first run after a reset: max, min.
    bool fovMeasured_ = false;
    std::array<float, 2> azimuthFov_{-360.0f, 360.0f}, elevationFov_{-360.0f, 360.0f};
    CoordinateTransformFile transformFile_{*this, {false, false, false}};
    // Each channel's drawn cells, scratch of the isolated-point filter.
    std::unique_ptr<int[]> kept_{new int[FMCWTraits::kRows * FMCW::kAngleIds]};
};

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapParser
    : public PcapParserCore<FMCWTraits, DefaultFMCWPcapPacketBuffer, DefaultFMCWPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultFMCWPcapPacketBuffer* defaultFMCWPcapPacketBuffer READ
                   defaultFMCWPcapPacketBuffer WRITE setDefaultFMCWPcapPacketBuffer NOTIFY
                       onDefaultFMCWPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultFMCWPcapFrameRenderBuffer* defaultFMCWPcapFrameBuffer READ
                   defaultFMCWPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultFMCWPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultFMCWPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultFMCWPcapPacketBuffer* defaultFMCWPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultFMCWPcapPacketBuffer(DefaultFMCWPcapPacketBuffer* buffer) { setPacketBuffer(buffer); }
    virtual DefaultFMCWPcapFrameRenderBuffer* defaultFMCWPcapFrameBuffer() const { return frameRenderBuffer(); }

signals:
    void onDefaultFMCWPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
