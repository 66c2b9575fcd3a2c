/*
 * Forms the parsing end of the LirvanEvro stack. The parser core is joined to its packet buffer
 * and frame store classes by template arguments; the packet buffer is handed in through a writable
 * property, while the frame store can only be read.
 */
#pragma once

#include "default_export.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

// The frame store of the LirvanEvro stack: its panel, status line and
// optical-centre switch.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFrameRenderBuffer
    : public LirvanHeadFrameRenderBuffer<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapFrameRenderBuffer(QObject* parent = nullptr) : LirvanHeadFrameRenderBuffer(parent) {}

    QString source() override { return QStringLiteral("LirvanEvro.qml"); }
    // Empty while the status line is off; otherwise motor speed, return mode and file name, parted
    // by tabs.
    QString status() override;
    // Emits renderStateChanged on each call, even when the flag keeps its value. A block count
    // other than 6 or 8 is logged but does not stop the switch.
    void setDistanceCorrectionState(bool on) override;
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
    // Starts without a Qt parent, so no parent object deletes it.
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
    // A signal despite its handler-like name: the NOTIFY of the packet buffer property.
    void onDefaultLirvanEvroPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
