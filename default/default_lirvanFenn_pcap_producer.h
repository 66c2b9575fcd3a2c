/*
 * Gives the LirvanFenn stack its track, packet buffer and producer. The track rests on the
 * mirror-field core, while the packet buffer and the producer use the same general templates as
 * the other stacks. The producer core receives both buffer classes as template arguments and hands
 * them out through track() and packetBuffer().
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/producer.h"
#include "lirvanFenn_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapTrackBuffer : public MirrorFieldTrackCore<LirvanFennTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanFennPcapTrackBuffer(QObject* parent = nullptr) : MirrorFieldTrackCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapPacketBuffer : public PcapPacketBufferCore<LirvanFennTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanFennPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// The two buffer classes named here must fit the property types below, because the getters return
// the core's pointers without a cast.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapProducer
    : public PcapProducerCore<LirvanFennTraits, DefaultLirvanFennPcapTrackBuffer,
                              DefaultLirvanFennPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapTrackBuffer* defaultLirvanFennPcapTrackBuffer READ
                   defaultLirvanFennPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapPacketBuffer* defaultLirvanFennPcapPacketBuffer READ
                   defaultLirvanFennPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanFennPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultLirvanFennPcapTrackBuffer* defaultLirvanFennPcapTrackBuffer() const { return track(); }
    // The LirvanFenn parser takes this class in its setter.
    virtual DefaultLirvanFennPcapPacketBuffer* defaultLirvanFennPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
