#pragma once

#include "default_export.h"
#include "default_lirvanLunt_pcap_producer.h"
#include "family/mirror_corrections.h"
#include "family/parser_core.h"
#include "lirvanLunt_traits.h"

#include <QTextStream>

#include <atomic>

namespace zelto::nimbulo {

// The frame store of the LirvanLunt stack: its panel, the mirror side it
// decodes (the frame model) and the firing times of both sides, over the
// line's binary corrections (family/mirror_corrections.h).
class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapFrameRenderBuffer
    : public MirrorFieldCorrectionsCore<LirvanLuntTraits> {
    Q_OBJECT
    Q_PROPERTY(int frameModel READ getFrameModel WRITE setFrameModel NOTIFY renderStateChanged)

public:
    explicit DefaultLirvanLuntPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanLunt.qml"); }
    QString status() override;

    // 0 both mirror sides, 1 only the packets of a negative side value, 2
    // only those of a positive one; any other both.
    int getFrameModel() const { return frameModel_.load(std::memory_order_relaxed); }
    Q_INVOKABLE void setFrameModel(int mode);

    // The weak-far-returns filter, off while the flag is set (as it starts).
    Q_INVOKABLE void setFilter(bool on);
    bool filterFlag() const { return filterFlag_.load(std::memory_order_relaxed); }
    // True keeps the point: at 80 m or more a return of intensity 2 or less
    // is hidden, at 60 m or more one of intensity 0.
    bool filterByIntensityAndDistance(const LirvanLuntPointInfo& p) const
    {
        if (filterFlag())
            return true;
        if (p.distance >= 80.0f && p.intensity <= 2)
            return false;
        return !(p.distance >= 60.0f && p.intensity == 0);
    }
    // True hides the point: while the filter model is on, confidence bit 0,
    // bit 1, bit 2 (kept in place) and bits 3 and up are held against the
    // model's limit pairs 3 to 6; a reversed pair hides the band between.
    bool filterByConfidence(const LirvanLuntPointInfo& p) const
    {
        const FilterModel& model = filter();
        if (!model.filterEnabled())
            return false;
        const int c = p.confidence;
        const int groups[4] = {c & 1, c & 2, c & 4, c >> 3};
        const auto& limits = model.intLimits();
        for (int k = 0; k < 4; ++k) {
            const int lo = limits[std::size_t(6 + 2 * k)], hi = limits[std::size_t(7 + 2 * k)], g = groups[k];
            if (lo <= hi ? (g < lo || g > hi) : (hi < g && g < lo))
                return true;
        }
        return false;
    }

    // The name the track shows: this line's sensors do not tell theirs.
    Q_INVOKABLE QString getLidarName() const { return QStringLiteral("Fennix"); }

protected:
    // Firing times of both sides: a CSV file (channel, side 0, side 1) or
    // the sensor's 553-byte binary file, picked by the suffix; any other
    // file is refused and the tables stay.
    Commit readFiretimesFile(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

private:
    Commit commitFiretimes(const std::array<float, LirvanLunt::kMaxChannels>& even,
                           const std::array<float, LirvanLunt::kMaxChannels>& odd);

    std::atomic<int> frameModel_{0};
    std::atomic<bool> filterFlag_{true};
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanLuntPcapParser
    : public PcapParserCore<LirvanLuntTraits, DefaultLirvanLuntPcapPacketBuffer, DefaultLirvanLuntPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanLuntPcapPacketBuffer* defaultLirvanLuntPcapPacketBuffer READ
                   defaultLirvanLuntPcapPacketBuffer WRITE setDefaultLirvanLuntPcapPacketBuffer NOTIFY
                       onDefaultLirvanLuntPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanLuntPcapFrameRenderBuffer* defaultLirvanLuntPcapFrameBuffer READ
                   defaultLirvanLuntPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanLuntPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanLuntPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanLuntPcapPacketBuffer* defaultLirvanLuntPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanLuntPcapPacketBuffer(DefaultLirvanLuntPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanLuntPcapFrameRenderBuffer* defaultLirvanLuntPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanLuntPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
