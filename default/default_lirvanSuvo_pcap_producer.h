/*
 * Binds the family's track, packet and producer templates to LirvanSuvoTraits. The producer core
 * receives both buffer classes as template arguments, so its getters return the concrete types
 * without a cast. The LirvanSuvo parser takes the same packet buffer type, which is how packets
 * pass from this stage to the next.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "lirvanSuvo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapTrackBuffer : public PcapTrackBufferCore<LirvanSuvoTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanSuvoPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapPacketBuffer : public PcapPacketBufferCore<LirvanSuvoTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanSuvoPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// The buffer classes must stay above this one: the core is instantiated here with them as
// arguments.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanSuvoPcapProducer
    : public PcapProducerCore<LirvanSuvoTraits, DefaultLirvanSuvoPcapTrackBuffer,
                              DefaultLirvanSuvoPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanSuvoPcapTrackBuffer* defaultLirvanSuvoPcapTrackBuffer READ
                   defaultLirvanSuvoPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanSuvoPcapPacketBuffer* defaultLirvanSuvoPcapPacketBuffer READ
                   defaultLirvanSuvoPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanSuvoPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    // The property has no NOTIFY signal, so a QML binding does not follow a later change.
    virtual DefaultLirvanSuvoPcapTrackBuffer* defaultLirvanSuvoPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanSuvoPcapPacketBuffer* defaultLirvanSuvoPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
