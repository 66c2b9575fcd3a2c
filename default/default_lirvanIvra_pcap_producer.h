/*
 * Ties the family's track, packet buffer and producer templates to LirvanIvraTraits as three
 * concrete Qt classes. The behaviour comes from the cores; what is added here is the meta-object,
 * since Qt's moc does not accept Q_OBJECT in a class template, and typed access to the producer's
 * two buffers.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "lirvanIvra_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapTrackBuffer : public PcapTrackBufferCore<LirvanIvraTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanIvraPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapPacketBuffer : public PcapPacketBufferCore<LirvanIvraTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanIvraPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// Both buffer properties have a READ and no WRITE, so a property user can reach the buffers but
// not swap them.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapProducer
    : public PcapProducerCore<LirvanIvraTraits, DefaultLirvanIvraPcapTrackBuffer,
                              DefaultLirvanIvraPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapTrackBuffer* defaultLirvanIvraPcapTrackBuffer READ
                   defaultLirvanIvraPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapPacketBuffer* defaultLirvanIvraPcapPacketBuffer READ
                   defaultLirvanIvraPcapPacketBuffer)

public:
    // Q_INVOKABLE lets QMetaObject::newInstance() build the producer, with or without a parent.
    Q_INVOKABLE explicit DefaultLirvanIvraPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultLirvanIvraPcapTrackBuffer* defaultLirvanIvraPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanIvraPcapPacketBuffer* defaultLirvanIvraPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
