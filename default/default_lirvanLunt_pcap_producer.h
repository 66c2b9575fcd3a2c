/*
 * Binds the family's producer templates to LirvanLuntTraits, giving a track store, a packet store
 * and a producer built on both. Qt's moc does not accept Q_OBJECT in a class template, so each
 * type the meta-object system has to know gets a plain class here. The classes add no state: the
 * producer's getters hand out what its core returns from track() and packetBuffer().
 */
#pragma once

#include "default_export.h"
#include "family/mirror_field.h"
#include "family/producer.h"
#include "lirvanLunt_traits.h"

namespace zelto::nimbulo {

// The track rests on MirrorFieldTrackCore, where the LirvanSuvo, Mavo and Noxa stacks use
// PcapTrackBufferCore.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapTrackBuffer : public MirrorFieldTrackCore<LirvanLuntTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanLuntPcapTrackBuffer(QObject* parent = nullptr) : MirrorFieldTrackCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapPacketBuffer : public PcapPacketBufferCore<LirvanLuntTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanLuntPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapProducer
    : public PcapProducerCore<LirvanLuntTraits, DefaultLirvanLuntPcapTrackBuffer,
                              DefaultLirvanLuntPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanLuntPcapTrackBuffer* defaultLirvanLuntPcapTrackBuffer READ
                   defaultLirvanLuntPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanLuntPcapPacketBuffer* defaultLirvanLuntPcapPacketBuffer READ
                   defaultLirvanLuntPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanLuntPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultLirvanLuntPcapTrackBuffer* defaultLirvanLuntPcapTrackBuffer() const { return track(); }
    virtual DefaultLirvanLuntPcapPacketBuffer* defaultLirvanLuntPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
