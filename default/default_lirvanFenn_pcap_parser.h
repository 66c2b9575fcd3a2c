#pragma once

#include "default_export.h"
#include "default_lirvanFenn_pcap_producer.h"
#include "family/mirror_corrections.h"
#include "family/parser_core.h"
#include "lirvanFenn_traits.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelto::nimbulo {

// The ground filter's settings, kept for the panel and applied to no point.
struct LirvanFennGroundFilter {
    std::int32_t groundA = 70, groundB = 85;
    std::array<float, 4> groundValues{60.f, 100.f, 0.f, 0.2f};
    bool groundFirst = true, groundSecond = false;
    bool groundFilterSwitch = false;
};

// The frame store of the LirvanFenn stack: its panel and status line and
// the sensor's name, over the line's binary corrections and firing-time
// files (family/mirror_corrections.h).
class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapFrameRenderBuffer
    : public MirrorFieldCorrectionsCore<LirvanFennTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanFennPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanFenn.qml"); }
    int laserCount() override { return int(laserNum()) * int(std::max<std::uint8_t>(status_.returnsPerBlock, 1)); }

    // The sensor's name as its monitor texts give it (empty until one
    // does); the track takes it.
    void checkLidarSNAndName(const QString& name, const QString& text);
    QString getLidarName() const;
    // Looks for the name in the newest monitor texts until one gave it.
    void findLidarName();

    // The flags come from the low bytes of the last two arguments, the
    // second flag first.
    Q_INVOKABLE void setGroundFilter(int a1, int a2, float a3, float a4, float a5, float a6, int a7, int a8);
    Q_INVOKABLE void setGroundFilterSwitch(bool on) { ground_.groundFilterSwitch = on; }
    const LirvanFennGroundFilter& groundFilter() const { return ground_; }

private:
    LirvanFennGroundFilter ground_;
    mutable std::mutex nameMutex_;
    QString lidarName_;
    std::atomic<bool> named_{false};
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapParser
    : public PcapParserCore<LirvanFennTraits, DefaultLirvanFennPcapPacketBuffer, DefaultLirvanFennPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapPacketBuffer* defaultLirvanFennPcapPacketBuffer READ
                   defaultLirvanFennPcapPacketBuffer WRITE setDefaultLirvanFennPcapPacketBuffer NOTIFY
                       onDefaultLirvanFennPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapFrameRenderBuffer* defaultLirvanFennPcapFrameBuffer READ
                   defaultLirvanFennPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanFennPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanFennPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanFennPcapPacketBuffer* defaultLirvanFennPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanFennPcapPacketBuffer(DefaultLirvanFennPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanFennPcapFrameRenderBuffer* defaultLirvanFennPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanFennPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
