#pragma once

#include "default_export.h"
#include "default_mavo_pcap_producer.h"
#include "family/frame_render_buffer_core.h"
#include "family/parser_core.h"
#include "mavo_traits.h"

#include <QUrl>

#include <memory>

namespace zelto::nimbulo {

// The frame store of the Mavo stack: its panel, its status line of the
// return mode and the file shown, and its calibration files (the family's
// invokables over the Mavo readers, which report their own refusals).
class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<MavoTraits> {
    Q_OBJECT

public:
    explicit DefaultMavoPcapFrameRenderBuffer(QObject* parent = nullptr);
    // The retriever's thread calls importCorrectionsData: it stops first.
    ~DefaultMavoPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("Mavo.qml"); }
    QString status() override;
    // The laser view holds every point of the newest packet, not one block.
    int laserCount() override { return pointsPerPacket(); }

    bool setFiretimeCorrectionState(bool on) override;

    // A sensor's corrections reply, from the retriever's thread: parsed
    // there, committed here.
    bool importCorrectionsData(char* data, std::size_t length) override;
    using PcapCalibratedFrameRenderBufferBase::importCorrectionsData;

    static QString defaultCorrectionsPath();

protected:
    // A path by its extension: "dat" or "bin" the binary file, which then
    // becomes the default the next start reads; any other the text forms.
    Commit readCorrectionsFile(const QString& path) override;
    // A stream: the plain text form.
    Commit parseCorrections(QTextStream& in) override;
    bool writeCorrections(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

private:
    Commit commitCorrections(std::shared_ptr<MavoCorrections> corrections);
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
