#pragma once

#include "default_export.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

// The frame store of the LirvanEvro stack: its calibration files and the
// firing-time and optical-centre switches.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapFrameRenderBuffer(QObject* parent = nullptr);
    // The retriever's thread calls this class's parsers: it stops first.
    ~DefaultLirvanEvroPcapFrameRenderBuffer() override { stopRetriever(); }

    QString source() override { return QStringLiteral("LirvanEvro.qml"); }
    int laserCount() override;
    QString status() override;
    void setDirection(bool increasing) override;
    void setDistanceCorrectionState(bool on) override;
    bool setFiretimeCorrectionState(bool on) override;

protected:
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapParser
    : public PcapParserCore<LirvanEvroTraits, DefaultLirvanEvroPcapPacketBuffer, DefaultLirvanEvroPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer READ
                   defaultLirvanEvroPcapPacketBuffer WRITE setDefaultLirvanEvroPcapPacketBuffer NOTIFY
                       onDefaultLirvanEvroPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapFrameRenderBuffer* defaultLirvanEvroPcapFrameBuffer READ
                   defaultLirvanEvroPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanEvroPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanEvroPcapPacketBuffer(DefaultLirvanEvroPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanEvroPcapFrameRenderBuffer* defaultLirvanEvroPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanEvroPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
