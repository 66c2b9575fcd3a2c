#pragma once

#include "default_export.h"
#include "default_lirvanSuvo_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanSuvo_traits.h"

class QTextStream;

namespace zelto::nimbulo {

// The frame store of the LirvanSuvo stack: its panel, the thermistor table
// of the monitor's temperatures and the optical-centre switch. The head
// reports no status line.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapFrameRenderBuffer
    : public LirvanHeadFrameRenderBuffer<LirvanSuvoTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanSuvoPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanSuvo.qml"); }
    QString status() override { return QString(); }
    void setDistanceCorrectionState(bool on) override;

    // Loads the thermistor table; a refused file leaves the table as it was.
    bool importTMBFile(const QString& path);
    bool importTMBFile(QTextStream& in);
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapParser
    : public PcapParserCore<LirvanSuvoTraits, DefaultLirvanSuvoPcapPacketBuffer, DefaultLirvanSuvoPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanSuvoPcapPacketBuffer* defaultLirvanSuvoPcapPacketBuffer READ
                   defaultLirvanSuvoPcapPacketBuffer WRITE setDefaultLirvanSuvoPcapPacketBuffer NOTIFY
                       onDefaultLirvanSuvoPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanSuvoPcapFrameRenderBuffer* defaultLirvanSuvoPcapFrameBuffer READ
                   defaultLirvanSuvoPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanSuvoPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanSuvoPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanSuvoPcapPacketBuffer* defaultLirvanSuvoPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanSuvoPcapPacketBuffer(DefaultLirvanSuvoPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanSuvoPcapFrameRenderBuffer* defaultLirvanSuvoPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanSuvoPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
