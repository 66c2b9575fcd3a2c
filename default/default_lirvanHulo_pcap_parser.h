/*
 * Declares the LirvanHulo frame store and the parser that fills it from the producer's packet
 * buffer. The store keeps its settings in the calibration's corrections and reads its properties
 * from there, so it has no second copy to keep in step. The parser adds typed access to its input
 * and output buffers over the shared template.
 */
#pragma once

#include "default_export.h"
#include "default_lirvanHulo_pcap_producer.h"
#include "family/mirror_corrections.h"
#include "family/parser_core.h"
#include "lirvanHulo_traits.h"

#include <QTextStream>
#include <QUrl>

#include <cstddef>
#include <cstdint>

namespace zelto::nimbulo {

// The frame store of the LirvanHulo stack: its panel, the channel
// configuration that remaps 4.6 packets and the intensity map of 4.9, over
// the line's binary corrections and firing-time files
// (family/mirror_corrections.h).
class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapFrameRenderBuffer
    : public MirrorFieldCorrectionsCore<LirvanHuloTraits> {
    Q_OBJECT
    Q_PROPERTY(bool intensityMapping READ intensityMapping WRITE setIntensityMapping NOTIFY renderStateChanged)
    Q_PROPERTY(int fieldNum READ fieldNum NOTIFY fieldNumChanged)

public:
    // Reads the default corrections too, so a new store does not wait for an import.
    explicit DefaultLirvanHuloPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanHulo.qml"); }

    bool intensityMapping() const { return calibration.corrections.intensityMapping; }
    // Goes through a commit of the corrections and does nothing when the value is already set.
    void setIntensityMapping(bool on);
    // The mirror fields of a frame: the windows the corrections search.
    int fieldNum() const { return calibration.corrections.windowCount(); }

    // The channel configuration as CSV: a whole valid table or nothing.
    Q_INVOKABLE bool importChannelConfigFile(const QString& path);
    // toLocalFile() is empty for a URL that names no local file, and the import then fails at
    // opening.
    Q_INVOKABLE bool importChannelConfigFile(const QUrl& url) { return importChannelConfigFile(url.toLocalFile()); }
    bool importChannelConfigFile(QTextStream& in);
    Q_INVOKABLE bool exportChannelConfigFile(const QString& path);
    Q_INVOKABLE bool exportChannelConfigFile(const QUrl& url) { return exportChannelConfigFile(url.toLocalFile()); }

signals:
    // Follows every frameSpanChanged, so it may come with the count unchanged.
    void fieldNumChanged();
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapParser
    : public PcapParserCore<LirvanHuloTraits, DefaultLirvanHuloPcapPacketBuffer, DefaultLirvanHuloPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanHuloPcapPacketBuffer* defaultLirvanHuloPcapPacketBuffer READ
                   defaultLirvanHuloPcapPacketBuffer WRITE setDefaultLirvanHuloPcapPacketBuffer NOTIFY
                       onDefaultLirvanHuloPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanHuloPcapFrameRenderBuffer* defaultLirvanHuloPcapFrameBuffer READ
                   defaultLirvanHuloPcapFrameBuffer)

public:
    // Two constructors instead of a default argument: the meta-object can build a parser with a
    // parent or with none.
    Q_INVOKABLE explicit DefaultLirvanHuloPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanHuloPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanHuloPcapPacketBuffer* defaultLirvanHuloPcapPacketBuffer() const { return packetBuffer(); }
    // The buffer normally comes from the LirvanHulo producer, whose packet buffer has this very
    // type.
    virtual void setDefaultLirvanHuloPcapPacketBuffer(DefaultLirvanHuloPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanHuloPcapFrameRenderBuffer* defaultLirvanHuloPcapFrameBuffer() const
    {
        // The parser's own store, typed, so callers reach the intensity map and channel
        // configuration without a cast.
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanHuloPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
