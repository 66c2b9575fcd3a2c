#pragma once

#include "channel_config_retriever.h"
#include "default_export.h"
#include "default_lirvanDask_pcap_producer.h"
#include "family/parser_core.h"
#include "firetimes_retriever.h"
#include "lirvanDask_traits.h"

#include <QSharedPointer>

#include <array>
#include <atomic>
#include <memory>

class QTextStream;

namespace zelto::nimbulo {

// The frame store of the LirvanDask stack: its panel and status line, the
// calibration of four files (corrections, channel configuration, firing
// times by loop, coordinate transform) fetched from the sensor by three
// retrievers, the fault-message view and the background-light image. No
// calibration file is read when it is made.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanDaskTraits> {
    Q_OBJECT
    Q_PROPERTY(QByteArray backgroundLight READ backgroundLight NOTIFY backgroundLightChanged)
    Q_PROPERTY(bool blindChannelsCheck READ blindChannelsCheck WRITE setBlindChannelsCheck)

public:
    using Point = LirvanDaskPointInfo;

    explicit DefaultLirvanDaskPcapFrameRenderBuffer(QObject* parent = nullptr);
    ~DefaultLirvanDaskPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("LirvanDask.qml"); }
    QString status() override;
    int laserCount() override { return int(laserNum()) * int(status_.returnsPerBlock); }
    void setDirection(bool increasing) override;
    void setDistanceCorrectionState(bool on) override;
    bool setFiretimeCorrectionState(bool on) override;

    Q_INVOKABLE bool setPlayByFrame(bool on) { return setplayByFrame(on); }

    Q_INVOKABLE bool importChannelConfigFile(const QUrl& url);
    Q_INVOKABLE bool exportChannelConfigFile(const QUrl& url);
    Q_INVOKABLE bool importChannelConfigFile(const QString& path);
    Q_INVOKABLE bool exportChannelConfigFile(const QString& path);

    bool importChannelConfigFile(QTextStream& in);
    bool importFiretimesFile(QTextStream& in);
    using PcapCalibratedFrameRenderBufferBase::importFiretimesFile;
    // Sensor replies: parsed on the calling thread, committed on this
    // buffer's thread between runs.
    bool importChannelConfigData(const QString& text);
    bool importFiretimesData(const QString& text);
    bool importChannelConfigData(char* data, std::size_t length);
    bool importFiretimesData(char* data, std::size_t length);
    QByteArray exportCorrectionsMetadata();

    ChannelConfigRetriever* channelConfigRetriever() const { return channelConfigRetriever_.data(); }
    FireTimesRetriever* fireTimesRetriever() const { return fireTimesRetriever_.data(); }

    QByteArray backgroundLight();
    bool blindChannelsCheck() const { return false; }
    void setBlindChannelsCheck(bool on) { blindChannels_ = on; }

    // What the parser keeps of the newest packet of a run.
    void takeNewestPacket();
    int channelRows();
    int packetGeneration() const { return status_.decodedV4.load(std::memory_order_relaxed) ? 2 : 1; }
    std::uint8_t monitorTable() const { return status_.monitorTable; }
    bool selfDefine() const { return selfDefine_.load(std::memory_order_relaxed); }

    // A shown point of a decode task: moved by the transform, noted in the
    // background light (one byte per cell, written whole).
    void placePoint(Point& p)
    {
        transform_.apply(p);
        if (p.channel >= 1 && p.channel <= kBackgroundLightLasers)
            background_[backgroundLightColumn(p.azimuthCalib)][p.channel - 1] = std::uint8_t(p.intensity & 0xFF);
    }
    // The laser view shows the decoded place, not the transformed one.
    Point untransformed(const Point& p) const { return transform_.undo(p); }

signals:
    void backgroundLightChanged();

protected:
    int fillFaultRows(MonitorInfoDisplay* rows, int capacity) override;
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

private:
    Commit parseChannelConfig(QTextStream& in);
    bool importData(const QString& text, Commit (DefaultLirvanDaskPcapFrameRenderBuffer::*parse)(QTextStream&));

    QSharedPointer<ChannelConfigRetriever> channelConfigRetriever_;
    QSharedPointer<FireTimesRetriever> fireTimesRetriever_;
    std::atomic<bool> selfDefine_{false};
    bool blindChannels_ = true;
    QString statusSuffix_;

    BackgroundLightTable background_{};
    std::array<std::uint8_t, kBackgroundLightBytes> backgroundImage_{};
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapParser
    : public PcapParserCore<LirvanDaskTraits, DefaultLirvanDaskPcapPacketBuffer, DefaultLirvanDaskPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanDaskPcapPacketBuffer* defaultLirvanDaskPcapPacketBuffer READ
                   defaultLirvanDaskPcapPacketBuffer WRITE setDefaultLirvanDaskPcapPacketBuffer NOTIFY
                       onDefaultLirvanDaskPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanDaskPcapFrameRenderBuffer* defaultLirvanDaskPcapFrameBuffer READ
                   defaultLirvanDaskPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanDaskPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanDaskPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanDaskPcapPacketBuffer* defaultLirvanDaskPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanDaskPcapPacketBuffer(DefaultLirvanDaskPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanDaskPcapFrameRenderBuffer* defaultLirvanDaskPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanDaskPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
