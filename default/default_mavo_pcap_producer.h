/*
 * Binds the family's track, packet and producer templates to MavoTraits. The producer names both
 * buffer classes as template arguments and offers them through properties, and the Mavo parser
 * accepts the same packet buffer type as its input. Packet layout and sizes are therefore a matter
 * for the traits, not for these classes.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "mavo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapTrackBuffer : public PcapTrackBufferCore<MavoTraits> {
    Q_OBJECT

public:
    explicit DefaultMavoPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapPacketBuffer : public PcapPacketBufferCore<MavoTraits> {
    Q_OBJECT

public:
    explicit DefaultMavoPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// Q_OBJECT is repeated in each concrete class because moc generates a separate meta-object, with
// its own properties, for each.
class NIMBULO_DEFAULT_EXPORT DefaultMavoPcapProducer
    : public PcapProducerCore<MavoTraits, DefaultMavoPcapTrackBuffer,
                              DefaultMavoPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultMavoPcapTrackBuffer* defaultMavoPcapTrackBuffer READ
                   defaultMavoPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultMavoPcapPacketBuffer* defaultMavoPcapPacketBuffer READ
                   defaultMavoPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultMavoPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultMavoPcapTrackBuffer* defaultMavoPcapTrackBuffer() const { return track(); }
    virtual DefaultMavoPcapPacketBuffer* defaultMavoPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
