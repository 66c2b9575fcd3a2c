/*
 * Binds the family's track, packet and producer templates to NoxaTraits. The producer core is
 * given both buffer classes and returns them through track() and packetBuffer(), which the getters
 * pass on; the Noxa parser then takes the packet buffer as its source.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "noxa_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapTrackBuffer : public PcapTrackBufferCore<NoxaTraits> {
    Q_OBJECT

public:
    explicit DefaultNoxaPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

// The type is shared with the parser's header, so replacing it here changes what
// setDefaultNoxaPcapPacketBuffer accepts.
class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapPacketBuffer : public PcapPacketBufferCore<NoxaTraits> {
    Q_OBJECT

public:
    explicit DefaultNoxaPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultNoxaPcapProducer
    : public PcapProducerCore<NoxaTraits, DefaultNoxaPcapTrackBuffer,
                              DefaultNoxaPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultNoxaPcapTrackBuffer* defaultNoxaPcapTrackBuffer READ
                   defaultNoxaPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultNoxaPcapPacketBuffer* defaultNoxaPcapPacketBuffer READ
                   defaultNoxaPcapPacketBuffer)

public:
    // The parent defaults to null, in which case no QObject parent deletes the producer and its
    // creator must see to that.
    Q_INVOKABLE explicit DefaultNoxaPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultNoxaPcapTrackBuffer* defaultNoxaPcapTrackBuffer() const { return track(); }
    virtual DefaultNoxaPcapPacketBuffer* defaultNoxaPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
