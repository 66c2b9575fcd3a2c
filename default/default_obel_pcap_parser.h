#pragma once

#include "default_export.h"
#include "default_obel_pcap_producer.h"
#include "family/frame_render_buffer_core.h"
#include "family/parser_core.h"
#include "obel_traits.h"

#include <QUrl>

namespace zelto::nimbulo {

// The frame store of the Obel stack: its panel, its status line of the
// motor speed and return mode, and its CSV corrections file (loaded from
// the default file at construction).
class NIMBULO_DEFAULT_EXPORT DefaultObelPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<ObelTraits> {
    Q_OBJECT

public:
    explicit DefaultObelPcapFrameRenderBuffer(QObject* parent = nullptr);
    // The retriever's thread calls importCorrectionsData: it stops first.
    ~DefaultObelPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("Obel.qml"); }
    QString status() override;
    // The laser view holds the newest packet's three returns of every laser.
    int laserCount() override { return pointsPerPacket(); }

protected:
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
};

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapParser
    : public PcapParserCore<ObelTraits, DefaultObelPcapPacketBuffer, DefaultObelPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultObelPcapPacketBuffer* defaultObelPcapPacketBuffer READ
                   defaultObelPcapPacketBuffer WRITE setDefaultObelPcapPacketBuffer NOTIFY
                       onDefaultObelPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultObelPcapFrameRenderBuffer* defaultObelPcapFrameBuffer READ
                   defaultObelPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultObelPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultObelPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultObelPcapPacketBuffer* defaultObelPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultObelPcapPacketBuffer(DefaultObelPcapPacketBuffer* buffer) { setPacketBuffer(buffer); }
    virtual DefaultObelPcapFrameRenderBuffer* defaultObelPcapFrameBuffer() const { return frameRenderBuffer(); }

signals:
    void onDefaultObelPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
