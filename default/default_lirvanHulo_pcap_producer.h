/*
 * Fixes the shared producer template to the LirvanHulo traits with a track buffer and a packet
 * buffer, both handed out as typed properties; the packet buffer is the type the stack's parser
 * takes as its input.
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/producer.h"
#include "lirvanHulo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapTrackBuffer : public MirrorFieldTrackCore<LirvanHuloTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanHuloPcapTrackBuffer(QObject* parent = nullptr) : MirrorFieldTrackCore(parent) {}
};

// Adds no state to the template base; being a distinct type, it keeps a packet buffer of another
// stack from being set on this stack's parser.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapPacketBuffer : public PcapPacketBufferCore<LirvanHuloTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanHuloPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanHuloPcapProducer
    : public PcapProducerCore<LirvanHuloTraits, DefaultLirvanHuloPcapTrackBuffer,
                              DefaultLirvanHuloPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanHuloPcapTrackBuffer* defaultLirvanHuloPcapTrackBuffer READ
                   defaultLirvanHuloPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanHuloPcapPacketBuffer* defaultLirvanHuloPcapPacketBuffer READ
                   defaultLirvanHuloPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanHuloPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    // Both getters return what the base holds and create nothing, so they can be read repeatedly.
    virtual DefaultLirvanHuloPcapTrackBuffer* defaultLirvanHuloPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanHuloPcapPacketBuffer* defaultLirvanHuloPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
