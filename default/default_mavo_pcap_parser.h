#pragma once

#include "default_export.h"
#include "default_mavo_pcap_producer.h"
#include "family/frame_render_buffer_core.h"
#include "family/parser_core.h"
#include "mavo_traits.h"

#include <QUrl>

namespace zelto::nimbulo {

// The frame store of the Mavo stack: its panel and its status line of the
// return mode and the file shown.
class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<MavoTraits> {
    Q_OBJECT

public:
    explicit DefaultMavoPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("Mavo.qml"); }
    QString status() override;

    // Imports read into a copy and commit on this (GUI) thread, between
    // parser runs, only when the whole file was good. A binary corrections
    // file that imported becomes the default the next start reads.
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool importFiretimesFile(const QString& path);
    Q_INVOKABLE bool exportFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool exportFiretimesFile(const QString& path);
    Q_INVOKABLE bool setFiretimeCorrectionState(bool on);

    // A sensor's corrections reply, from the retriever's thread: parsed
    // there, committed here.
    bool importCorrectionsData(char* data, std::size_t length) override;

    static QString defaultCorrectionsPath();

private:
    void commitCorrections(const MavoCorrections& corrections);
    int channelCount() const { return int(status_.channelCount); }
};

class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapParser
    : public PcapParserCore<MavoTraits, DefaultMavoPcapPacketBuffer, DefaultMavoPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultMavoPcapPacketBuffer* defaultMavoPcapPacketBuffer READ
                   defaultMavoPcapPacketBuffer WRITE setDefaultMavoPcapPacketBuffer NOTIFY
                       onDefaultMavoPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultMavoPcapFrameRenderBuffer* defaultMavoPcapFrameBuffer READ
                   defaultMavoPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultMavoPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultMavoPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultMavoPcapPacketBuffer* defaultMavoPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultMavoPcapPacketBuffer(DefaultMavoPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultMavoPcapFrameRenderBuffer* defaultMavoPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultMavoPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
