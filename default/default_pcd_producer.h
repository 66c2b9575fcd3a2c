/*
 * Binds the folder producer core to a track buffer and a packet buffer of this stack. Frames come
 * from files, so the packet buffer is there to satisfy the interface that producer and parser
 * share, and it borrows the packet layout of another stack's traits.
 */
#pragma once

#include "default_export.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "family/frame_folder_producer.h"
#include "family/track.h"
#include "pcd_traits.h"

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT DefaultPcdTrackBuffer : public PcapTrackBufferCore<PcdTraits> {
    Q_OBJECT

public:
    explicit DefaultPcdTrackBuffer(QObject* parent = nullptr) : PcapTrackBufferCore(parent) {}
    // Replaces the core's track view with one for plain points.
    QString source() override { return QStringLiteral("DefaultTrackPointXYZI.qml"); }
};

// Stays empty: a folder's frames are files, not packets.
class NIMBULO_DEFAULT_EXPORT DefaultPcdPacketBuffer : public PcapPacketBufferCore<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultPcdPacketBuffer(QObject* parent = nullptr) : PcapPacketBufferCore(parent) {}
};

class NIMBULO_DEFAULT_EXPORT DefaultPcdProducer
    : public FrameFolderProducerCore<DefaultPcdTrackBuffer, DefaultPcdPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultPcdTrackBuffer* defaultPcdTrackBuffer READ defaultPcdTrackBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultPcdPacketBuffer* defaultPcdPacketBuffer READ defaultPcdPacketBuffer)

public:
    Q_INVOKABLE explicit DefaultPcdProducer(QObject* parent = nullptr) : FrameFolderProducerCore(parent) {}
    virtual DefaultPcdTrackBuffer* defaultPcdTrackBuffer() const { return track(); }
    // Gives the parser a valid buffer to connect to, although no packets pass through it.
    virtual DefaultPcdPacketBuffer* defaultPcdPacketBuffer() const { return packetBuffer(); }
};

} // namespace zelto::nimbulo
