/*
 * Gives the LirvanBelk stack its track, packet buffer and producer types by binding the shared
 * templates to LirvanBelkTraits. The producer inherits its behaviour and hands out both buffers
 * through accessors that forward to the base. The packet buffer is the type the LirvanBelk parser
 * accepts, so the two ends meet there.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "lirvanBelk_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapTrackBuffer : public PcapTrackBufferCore<LirvanBelkTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanBelkPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapPacketBuffer : public PcapPacketBufferCore<LirvanBelkTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanBelkPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// The property types are spelled with their full namespace because moc records them as text and
// does not resolve a shortened name.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanBelkPcapProducer
    : public PcapProducerCore<LirvanBelkTraits, DefaultLirvanBelkPcapTrackBuffer,
                              DefaultLirvanBelkPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanBelkPcapTrackBuffer* defaultLirvanBelkPcapTrackBuffer READ
                   defaultLirvanBelkPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanBelkPcapPacketBuffer* defaultLirvanBelkPcapPacketBuffer READ
                   defaultLirvanBelkPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanBelkPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultLirvanBelkPcapTrackBuffer* defaultLirvanBelkPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanBelkPcapPacketBuffer* defaultLirvanBelkPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
