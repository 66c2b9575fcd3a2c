#pragma once

#include "default_export.h"
#include "default_pcd_producer.h"
#include "family/frame_render_buffer_core.h"
#include "family/parser_core.h"
#include "pcd_traits.h"

#include <QUrl>

namespace zelto::nimbulo {

// The points of the current PLY frame. Files carry their points: there is
// no calibration to import or export, and the operations say so. The
// status line says what the frame's file did not give.
class NIMBULO_DEFAULT_EXPORT DefaultPcdFrameRenderBuffer : public PcapFrameRenderBufferCore<PcdTraits> {
    Q_OBJECT

public:
    explicit DefaultPcdFrameRenderBuffer(QObject* parent = nullptr);
    QString source() override { return QStringLiteral("Ply.qml"); }
    QString status() override;
    int pointsPerPacket() override { return int(PcdTraits::kRowPoints); }

    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool importFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool exportFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool setFiretimeCorrectionState(bool on);
};

class NIMBULO_DEFAULT_EXPORT DefaultPcdParser
    : public PcapParserCore<PcdTraits, DefaultPcdPacketBuffer, DefaultPcdFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultPcdPacketBuffer* defaultPcdPacketBuffer READ defaultPcdPacketBuffer WRITE
                   setDefaultPcdPacketBuffer NOTIFY onDefaultPcdPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultPcdFrameRenderBuffer* defaultPcdFrameBuffer READ defaultPcdFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultPcdParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultPcdParser() : PcapParserCore(nullptr) {}
    virtual DefaultPcdPacketBuffer* defaultPcdPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultPcdPacketBuffer(DefaultPcdPacketBuffer* buffer) { setPacketBuffer(buffer); }
    virtual DefaultPcdFrameRenderBuffer* defaultPcdFrameBuffer() const { return frameRenderBuffer(); }

signals:
    void onDefaultPcdPacketBufferSet();
};

} // namespace zelto::nimbulo
