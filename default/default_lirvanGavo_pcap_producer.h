/*
 * Fixes the shared producer template to the LirvanGavo traits with a track buffer and a packet
 * buffer, both handed out as typed properties; the packet buffer is the type the stack's parser
 * takes as its input.
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/producer.h"
#include "lirvanGavo_traits.h"

namespace zelto::nimbulo {

// A named type without state of its own: the field handling is all in the template base, and the
// class adds the meta-object that qobject_cast and properties need.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapTrackBuffer : public MirrorFieldTrackCore<LirvanGavoTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanGavoPcapTrackBuffer(QObject* parent = nullptr) : MirrorFieldTrackCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapPacketBuffer : public PcapPacketBufferCore<LirvanGavoTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanGavoPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanGavoPcapProducer
    : public PcapProducerCore<LirvanGavoTraits, DefaultLirvanGavoPcapTrackBuffer,
                              DefaultLirvanGavoPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanGavoPcapTrackBuffer* defaultLirvanGavoPcapTrackBuffer READ
                   defaultLirvanGavoPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanGavoPcapPacketBuffer* defaultLirvanGavoPcapPacketBuffer READ
                   defaultLirvanGavoPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanGavoPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    // Both getters pass on the base's own pointers, so repeated reads create nothing.
    virtual DefaultLirvanGavoPcapTrackBuffer* defaultLirvanGavoPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanGavoPcapPacketBuffer* defaultLirvanGavoPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
