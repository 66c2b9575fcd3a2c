/*
 * Gives LirvanKelo its packet-producing side: a track buffer, a packet buffer and the producer
 * that is instantiated with both. All three take their working code from the family cores through
 * LirvanKeloTraits, and the producer publishes its buffers to Qt's property system.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "lirvanKelo_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapTrackBuffer : public PcapTrackBufferCore<LirvanKeloTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanKeloPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapPacketBuffer : public PcapPacketBufferCore<LirvanKeloTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanKeloPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// The property types are spelled with their full namespace because moc records type names as text,
// and the lookup by name needs the qualified form.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanKeloPcapProducer
    : public PcapProducerCore<LirvanKeloTraits, DefaultLirvanKeloPcapTrackBuffer,
                              DefaultLirvanKeloPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanKeloPcapTrackBuffer* defaultLirvanKeloPcapTrackBuffer READ
                   defaultLirvanKeloPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanKeloPcapPacketBuffer* defaultLirvanKeloPcapPacketBuffer READ
                   defaultLirvanKeloPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanKeloPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    // Being virtual, these accessors let a subclass decide what the properties return.
    virtual DefaultLirvanKeloPcapTrackBuffer* defaultLirvanKeloPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanKeloPcapPacketBuffer* defaultLirvanKeloPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
