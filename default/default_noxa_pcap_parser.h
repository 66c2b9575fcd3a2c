#pragma once

#include "default_export.h"
#include "default_noxa_pcap_producer.h"
#include "family/frame_render_buffer_core.h"
#include "family/parser_core.h"
#include "noxa_traits.h"

#include <QUrl>

namespace zelto::nimbulo {

// The frame store of the Noxa stack: its panel, its status line of the
// return mode and the file shown, and its CSV corrections file (loaded from
// the default file at construction).
class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<NoxaTraits> {
    Q_OBJECT

public:
    explicit DefaultNoxaPcapFrameRenderBuffer(QObject* parent = nullptr);
    // The retriever's thread calls importCorrectionsData: it stops first.
    ~DefaultNoxaPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("Noxa.qml"); }
    QString status() override;
    // The laser view holds the newest packet's channels of both echo halves.
    int laserCount() override { return pointsPerPacket(); }

protected:
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
};

class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapParser
    : public PcapParserCore<NoxaTraits, DefaultNoxaPcapPacketBuffer, DefaultNoxaPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultNoxaPcapPacketBuffer* defaultNoxaPcapPacketBuffer READ
                   defaultNoxaPcapPacketBuffer WRITE setDefaultNoxaPcapPacketBuffer NOTIFY
                       onDefaultNoxaPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultNoxaPcapFrameRenderBuffer* defaultNoxaPcapFrameBuffer READ
                   defaultNoxaPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultNoxaPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultNoxaPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultNoxaPcapPacketBuffer* defaultNoxaPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultNoxaPcapPacketBuffer(DefaultNoxaPcapPacketBuffer* buffer) { setPacketBuffer(buffer); }
    virtual DefaultNoxaPcapFrameRenderBuffer* defaultNoxaPcapFrameBuffer() const { return frameRenderBuffer(); }

signals:
    void onDefaultNoxaPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
