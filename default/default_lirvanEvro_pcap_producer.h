/*
 * Gives the LirvanEvro stack its track, packet buffer and producer by filling the shared templates
 * with LirvanEvroTraits. The classes are thin because their behaviour comes from the cores; they
 * give Q_OBJECT, which moc refuses in templates, concrete classes to stand in.
 */
#pragma once

#include "default_export.h"
#include "family/producer.h"
#include "family/track.h"
#include "lirvanEvro_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapTrackBuffer : public PcapTrackBufferCore<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapPacketBuffer : public PcapPacketBufferCore<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

// The property types carry their full namespace because moc records type names as they are
// written.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapProducer
    : public PcapProducerCore<LirvanEvroTraits, DefaultLirvanEvroPcapTrackBuffer,
                              DefaultLirvanEvroPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapTrackBuffer* defaultLirvanEvroPcapTrackBuffer READ
                   defaultLirvanEvroPcapTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer READ
                   defaultLirvanEvroPcapPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
    virtual DefaultLirvanEvroPcapTrackBuffer* defaultLirvanEvroPcapTrackBuffer() const { return track(); }
    // Returns the class that the LirvanEvro parser's setter takes, so the two can be joined
    // without a cast.
    virtual DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
