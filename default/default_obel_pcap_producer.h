/*
 * Binds the shared producer core to the Obel traits together with a track buffer and a packet
 * buffer of the stack's own. The parser of this stack takes the same packet buffer type, which is
 * what lets a producer's packets be handed to it.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "obel_traits.h"

namespace zelto::nimbulo {

// Adds no state to its core; it exists so that Qt can name the type in a property.
class NIMBULO_DEFAULT_EXPORT DefaultObelPcapTrackBuffer : public PcapTrackBufferCore<ObelTraits> {
    Q_OBJECT

public:
    explicit DefaultObelPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapPacketBuffer : public PcapPacketBufferCore<ObelTraits> {
    Q_OBJECT

public:
    explicit DefaultObelPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultObelPcapProducer
    : public PcapProducerCore<ObelTraits, DefaultObelPcapTrackBuffer,
                              DefaultObelPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultObelPcapTrackBuffer* defaultObelPcapTrackBuffer READ
                   defaultObelPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultObelPcapPacketBuffer* defaultObelPcapPacketBuffer READ
                   defaultObelPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultObelPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultObelPcapTrackBuffer* defaultObelPcapTrackBuffer() const { return track(); }
    // The packet buffer the producer core holds, exposed so that it can be set as the parser's
    // input.
    virtual DefaultObelPcapPacketBuffer* defaultObelPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
