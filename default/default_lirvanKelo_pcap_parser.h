#pragma once

#include "default_export.h"
#include "default_lirvanKelo_pcap_producer.h"
#include "family/fault_view.h"
#include "family/hashed_calibration.h"
#include "family/parser_core.h"
#include "family/coordinate_transform.h"
#include "lirvanKelo_traits.h"
#include "metadata.h"

#include <QByteArray>
#include <QMatrix4x4>
#include <QSharedPointer>

#include <atomic>
#include <memory>

class QTextStream;

namespace zelto::nimbulo {

// The frame store of the LirvanKelo stack: its panel and status line, the
// hashed corrections (from the default file, a file, the sensor or a
// capture), the firing times by operating section, the distance
// correction, the coordinate transform, the board monitor chosen by the
// lidar type and the function-safety fault view.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanKeloTraits> {
    Q_OBJECT
    Q_PROPERTY(bool faultmessageViewEnabled READ faultmessageViewEnabled WRITE setFaultmessageViewEnabled NOTIFY
                   renderStateChanged)
    Q_PROPERTY(QAbstractTableModel* faultmessageModel READ faultmessageModel NOTIFY faultmessageModelChanged)
    Q_PROPERTY(bool blindChannelsCheck READ blindChannelsCheck WRITE setBlindChannelsCheck)

public:
    using Point = LirvanKeloPointInfo;

    explicit DefaultLirvanKeloPcapFrameRenderBuffer(QObject* parent = nullptr);
    ~DefaultLirvanKeloPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("LirvanKelo.qml"); }
    QString status() override;
    int laserCount() override { return int(laserNum()) * int(status_.returnsPerBlock); }
    void setDirection(bool increasing) override;
    void setDistanceCorrectionState(bool on) override;
    bool setFiretimeCorrectionState(bool on) override;
    Q_INVOKABLE void setDistanceCorrectionParas(float factor, float offsetA, float offsetB);

    Q_INVOKABLE bool importCoordinateTransformFile(const QString& path);
    Q_INVOKABLE bool importCoordinateTransformFile(const QUrl& url);
    bool importCoordinateTransformFile(QTextStream& textStream);
    Q_INVOKABLE bool exportCoordinateTransformFile(const QString& path);
    Q_INVOKABLE bool exportCoordinateTransformFile(const QUrl& url);

    // A corrections reply, read by its length (a NUL byte is data): parsed
    // on the calling thread, committed on this buffer's thread.
    bool importCorrectionsData(char* data, std::size_t length) override;
    using PcapCalibratedFrameRenderBufferBase::importCorrectionsData;
    // The corrections a recording carries: the header and the laser count's
    // rows, no hash line.
    bool exportCorrectionsMetadata(QByteArray& out);
    Metadata* metadata() const { return metadata_.data(); }
    QByteArray recordedCorrections() override;

    // The sensor's name: its part number once the monitor showed one, else
    // "Tovik" for the lidar types with bit 7 set, else by the laser count.
    QString getLidarName(unsigned lasers);
    QString serialNumber() const;
    QString partNumber() const;
    std::uint8_t lidarType() const { return status_.lidarType; }

    bool faultmessageViewEnabled() const { return faults_.enabled(); }
    void setFaultmessageViewEnabled(bool on)
    {
        faults_.setEnabled(on);
        emit renderStateChanged();
    }
    QAbstractTableModel* faultmessageModel() { return faults_.model(); }
    const MonitorInfoDisplay& faultRow(int i) const { return faults_.row(i); }
    void parseFaultMessage();
    bool blindChannelsCheck() const { return false; }
    void setBlindChannelsCheck(bool on) { blindChannels_ = on; }

    QMatrix4x4 coordinateTransform() const { return transform_.matrix(); }
    void placePoint(Point& p) const { transform_.apply(p); }
    Point untransformed(const Point& p) const { return transform_.undo(p); }

signals:
    void faultmessageModelChanged();

protected:
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

private:
    Commit commitCorrections(HashedChannelCorrections table);
    Commit parseTransform(QTextStream& in);

    QSharedPointer<Metadata> metadata_;
    FaultMessageView faults_{this};
    bool blindChannels_ = true;
    PointTransform transform_;
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapParser
    : public PcapParserCore<LirvanKeloTraits, DefaultLirvanKeloPcapPacketBuffer, DefaultLirvanKeloPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanKeloPcapPacketBuffer* defaultLirvanKeloPcapPacketBuffer READ
                   defaultLirvanKeloPcapPacketBuffer WRITE setDefaultLirvanKeloPcapPacketBuffer NOTIFY
                       onDefaultLirvanKeloPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanKeloPcapFrameRenderBuffer* defaultLirvanKeloPcapFrameBuffer READ
                   defaultLirvanKeloPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanKeloPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanKeloPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanKeloPcapPacketBuffer* defaultLirvanKeloPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanKeloPcapPacketBuffer(DefaultLirvanKeloPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanKeloPcapFrameRenderBuffer* defaultLirvanKeloPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanKeloPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
