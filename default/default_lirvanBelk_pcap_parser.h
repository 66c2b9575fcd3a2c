/*
 * Defines the frame store and the parser of the LirvanBelk stack on top of the shared family
 * templates. The parser takes its packets from a DefaultLirvanBelkPcapPacketBuffer set through its
 * property and exposes its frame store through a second property that has no setter. The frame
 * store overrides only the panel name, the status text and the laser count.
 */
#pragma once

#include "default_export.h"
#include "default_lirvanBelk_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanBelk_traits.h"

namespace zelto::nimbulo {

// The frame store of the LirvanBelk stack: its panel, its status line (shown
// whatever the status switch says) and a laser view of the whole row.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapFrameRenderBuffer
    : public LirvanHeadFrameRenderBuffer<LirvanBelkTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanBelkPcapFrameRenderBuffer(QObject* parent = nullptr) : LirvanHeadFrameRenderBuffer(parent) {}

    QString source() override { return QStringLiteral("LirvanTesk.qml"); }
    QString status() override;
    // Reports the packet's maximum point count rather than a channel number, which is what makes
    // the laser view span the whole row.
    int laserCount() override { return int(LirvanBelk::kMaxPointsPerPacket); }
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapParser
    : public PcapParserCore<LirvanBelkTraits, DefaultLirvanBelkPcapPacketBuffer, DefaultLirvanBelkPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanBelkPcapPacketBuffer* defaultLirvanBelkPcapPacketBuffer READ
                   defaultLirvanBelkPcapPacketBuffer WRITE setDefaultLirvanBelkPcapPacketBuffer NOTIFY
                       onDefaultLirvanBelkPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanBelkPcapFrameRenderBuffer* defaultLirvanBelkPcapFrameBuffer READ
                   defaultLirvanBelkPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanBelkPcapParser(QObject* parent) : PcapParserCore(parent) {}
    // A separate overload, because a default argument on the constructor above would make the call
    // without arguments ambiguous.
    Q_INVOKABLE DefaultLirvanBelkPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanBelkPcapPacketBuffer* defaultLirvanBelkPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanBelkPcapPacketBuffer(DefaultLirvanBelkPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanBelkPcapFrameRenderBuffer* defaultLirvanBelkPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanBelkPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
