/*
 * Binds the shared track, packet buffer and producer templates to LirvanDaskTraits and turns them
 * into concrete Qt classes, since moc accepts no class template that carries Q_OBJECT. The
 * producer core takes the track and packet buffer classes as template arguments. The packet buffer
 * is the hand-over point: the LirvanDask parser accepts this same class through its writable
 * property.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "lirvanDask_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapTrackBuffer : public PcapTrackBufferCore<LirvanDaskTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanDaskPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapPacketBuffer : public PcapPacketBufferCore<LirvanDaskTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanDaskPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// Neither property has a WRITE, so QML can read the two buffers but not replace them.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanDaskPcapProducer
    : public PcapProducerCore<LirvanDaskTraits, DefaultLirvanDaskPcapTrackBuffer,
                              DefaultLirvanDaskPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanDaskPcapTrackBuffer* defaultLirvanDaskPcapTrackBuffer READ
                   defaultLirvanDaskPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanDaskPcapPacketBuffer* defaultLirvanDaskPcapPacketBuffer READ
                   defaultLirvanDaskPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanDaskPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultLirvanDaskPcapTrackBuffer* defaultLirvanDaskPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanDaskPcapPacketBuffer* defaultLirvanDaskPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
