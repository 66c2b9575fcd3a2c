#pragma once

#include "default_export.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "family/frame_render_buffer.h"
#include "family/parser.h"
#include "filter_model.h"
#include "specific_table_model.h"

#include <zelto/lirvan_evro.h>

namespace zelto::nimbulo {

template <>
struct FilterPointTraits<LirvanEvroPointInfo> {
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const LirvanEvroPointInfo& p)
    {
        return {p.azimuthCalib, p.elevation, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const LirvanEvroPointInfo& p)
    {
        return {p.intensity, p.reserved};
    }
};

// The frame store of the LirvanEvro stack and its face towards the scene.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFrameRenderBuffer : public PcapFrameRenderBufferBase {
    Q_OBJECT

public:
    using PointRing = Ring2D_ex<US, kRows, LirvanEvroPointInfo, kRowPoints>;

    explicit DefaultLirvanEvroPcapFrameRenderBuffer(QObject* parent = nullptr);
    ~DefaultLirvanEvroPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("LirvanEvro.qml"); }
    int laserCount() override;
    QString status() override;
    void setDirection(bool increasing) override;
    void setDistanceCorrectionState(bool on) override;
    void clear() override;

    Q_INVOKABLE void setDisplayedFlag(int channel, bool enabled, bool refresh = true);

    // Calibration and status that the decoder reads and writes. Changed only
    // on the GUI thread between parser runs.
    LirvanEvroCorrections corrections;
    LirvanEvroFiretimes firetimes;
    LirvanEvroDistanceCorrection distanceCorrection;
    LirvanEvroStatus status_;

    PointRing& pointRing() { return *pointRing_; }

private:
    std::unique_ptr<PointRing> pointRing_;
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapParser : public PcapParserBase {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer READ
                   defaultLirvanEvroPcapPacketBuffer WRITE setDefaultLirvanEvroPcapPacketBuffer NOTIFY
                       onDefaultLirvanEvroPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapFrameRenderBuffer* defaultLirvanEvroPcapFrameBuffer READ
                   defaultLirvanEvroPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapParser(QObject* parent);
    Q_INVOKABLE DefaultLirvanEvroPcapParser();
    ~DefaultLirvanEvroPcapParser() override;

    void operator()() override;

    virtual DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer() const { return packets_; }
    virtual void setDefaultLirvanEvroPcapPacketBuffer(DefaultLirvanEvroPcapPacketBuffer* buffer)
    {
        packets_ = buffer;
    }
    virtual DefaultLirvanEvroPcapFrameRenderBuffer* defaultLirvanEvroPcapFrameBuffer() const
    {
        return frb_.data();
    }

    // The family's names for the same things (routing, producer).
    PcapFrameRenderBufferBase* frameRenderBufferBase() override { return frb_.data(); }
    DefaultLirvanEvroPcapFrameRenderBuffer* frameRenderBuffer() const { return frb_.data(); }
    void setPacketBuffer(DefaultLirvanEvroPcapPacketBuffer* buffer) { packets_ = buffer; }

signals:
    void onDefaultLirvanEvroPcapPacketBufferSet();

private:
    void decodeBatch(std::uint64_t stride);

    DefaultLirvanEvroPcapPacketBuffer* packets_ = nullptr;
    QSharedPointer<DefaultLirvanEvroPcapFrameRenderBuffer> frb_;
};

} // namespace zelto::nimbulo
