#pragma once

#include "default_export.h"
#include "default_lirvanGavo_pcap_producer.h"
#include "family/mirror_corrections.h"
#include "family/parser_core.h"
#include "lirvanGavo_traits.h"

#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelto::nimbulo {

// The frame store of the LirvanGavo stack: its panel, the mirror field
// count of its whole-frame modes, the channel configuration that remaps 4.6
// packets and the intensity map of 4.10 and 0x18.27/44, over the line's
// binary corrections and firing-time files (family/mirror_corrections.h).
class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapFrameRenderBuffer : public MirrorChannelConfigCore<LirvanGavoTraits> {
    Q_OBJECT
    Q_PROPERTY(bool intensityMapping READ intensityMapping WRITE setIntensityMapping NOTIFY renderStateChanged)
    Q_PROPERTY(int fieldNum READ fieldNum NOTIFY fieldNumChanged)

public:
    explicit DefaultLirvanGavoPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanGavo.qml"); }
    // Rows are 360 wide whatever lasers and blocks the packets give.
    int pointsPerPacket() override
    {
        return std::min(MirrorChannelConfigCore::pointsPerPacket(), int(LirvanGavo::kRowWidth));
    }

    // The mirror faces of the corrections (3 before any say otherwise).
    int fieldNum() const { return fieldNum_.load(std::memory_order_relaxed); }

    NIMBULO_CHANNEL_CONFIG_FILE()

    // The name the newest batch's form gives; null keeps the last.
    void takeModelName(const char* name)
    {
        if (name)
            modelName_.store(name, std::memory_order_relaxed);
    }
    QString modelName() const
    {
        const char* name = modelName_.load(std::memory_order_relaxed);
        return name ? QString::fromLatin1(name) : QString();
    }

signals:
    void fieldNumChanged();

private:
    std::atomic<int> fieldNum_{3};
    std::atomic<const char*> modelName_{nullptr};
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapParser
    : public PcapParserCore<LirvanGavoTraits, DefaultLirvanGavoPcapPacketBuffer, DefaultLirvanGavoPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanGavoPcapPacketBuffer* defaultLirvanGavoPcapPacketBuffer READ
                   defaultLirvanGavoPcapPacketBuffer WRITE setDefaultLirvanGavoPcapPacketBuffer NOTIFY
                       onDefaultLirvanGavoPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanGavoPcapFrameRenderBuffer* defaultLirvanGavoPcapFrameBuffer READ
                   defaultLirvanGavoPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanGavoPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanGavoPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanGavoPcapPacketBuffer* defaultLirvanGavoPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanGavoPcapPacketBuffer(DefaultLirvanGavoPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanGavoPcapFrameRenderBuffer* defaultLirvanGavoPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanGavoPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
