#pragma once

#include "default_export.h"
#include "default_lirvanKelo_pcap_producer.h"
#include "family/fault_transform.h"
#include "family/hashed_calibration.h"
#include "family/parser_core.h"
#include "lirvanKelo_traits.h"
#include "metadata.h"

#include <QByteArray>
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

    bool blindChannelsCheck() const { return false; }
    void setBlindChannelsCheck(bool on) { blindChannels_ = on; }

    void placePoint(Point& p) const { transform_.apply(p); }
    Point untransformed(const Point& p) const { return transform_.undo(p); }

protected:
    int fillFaultRows(MonitorInfoDisplay* rows, int capacity) override;
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

private:
    Commit commitCorrections(HashedChannelCorrections table);

    QSharedPointer<Metadata> metadata_;
    bool blindChannels_ = true;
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
