/*
 * Gives the FMCW stack concrete Qt classes for its track, packet buffer and producer by binding
 * the shared templates to FMCWTraits. Qt's moc does not accept Q_OBJECT in a class template, so
 * each leaf class carries its own and leaves the work to its base. The producer publishes the
 * track and packet buffer it gets from its base as properties without setters.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "fmcw_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapTrackBuffer : public PcapTrackBufferCore<FMCWTraits> {
    Q_OBJECT

public:
    explicit DefaultFMCWPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapPacketBuffer : public PcapPacketBufferCore<FMCWTraits> {
    Q_OBJECT

public:
    explicit DefaultFMCWPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultFMCWPcapProducer
    : public PcapProducerCore<FMCWTraits, DefaultFMCWPcapTrackBuffer,
                              DefaultFMCWPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultFMCWPcapTrackBuffer* defaultFMCWPcapTrackBuffer READ
                   defaultFMCWPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultFMCWPcapPacketBuffer* defaultFMCWPcapPacketBuffer READ
                   defaultFMCWPcapPacketBuffer)

public:
    // Being invokable, the constructor can also be reached through QMetaObject::newInstance, with
    // or without a parent.
    Q_INVOKABLE explicit DefaultFMCWPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultFMCWPcapTrackBuffer* defaultFMCWPcapTrackBuffer() const { return track(); }
    virtual DefaultFMCWPcapPacketBuffer* defaultFMCWPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
