#pragma once

#include "default_export.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "family/frame_render_buffer.h"
#include "family/parser.h"
#include "filter_model.h"
#include "lirvanEvro_calibration.h"
#include "specific_table_model.h"

#include <zelto/lirvan_evro.h>

class QTextStream;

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

    // Calibration files. Imports commit only a whole good file and return
    // false otherwise (the reason goes to the error stream).
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool exportFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool importFiretimesFile(const QString& path);
    Q_INVOKABLE bool exportFiretimesFile(const QString& path);
    Q_INVOKABLE bool setFiretimeCorrectionState(bool on);
    // The drawn (or, with the selection box on, the selected) points as an
    // ASCII PCD file.
    Q_INVOKABLE bool capture2PCD(const QUrl& url);

    bool importCorrectionsFile(QTextStream& in);
    // Corrections text fetched from a sensor. Parsed on the calling thread;
    // the commit happens on the buffer's (GUI) thread.
    bool importCorrectionsData(const QString& text);
    bool importCorrectionsData(char* data, std::size_t length) override;

    // The point table after a change of the selection box (locks the rings).
    void updateSpreadSheetData() override;
    // The parser's refreshes at the end of a run, with the rings locked by
    // the caller. They return whether the model changed; the caller emits
    // spreadSheetModelChanged / monitorModelChanged after unlocking.
    bool updateSpreadSheet();
    bool updateMonitorView();
    // The per-frame points CSV (play by frame with the points export on),
    // named by the newest packet time of the batch.
    void exportFramePoints(std::uint64_t newestUs);

    // Calibration and status that the decoder reads and writes. Changed only
    // on the GUI thread between parser runs.
    LirvanEvroCorrections corrections;
    LirvanEvroFiretimes firetimes;
    LirvanEvroDistanceCorrection distanceCorrection;
    LirvanEvroStatus status_;

    PointRing& pointRing() { return *pointRing_; }

    static constexpr int kTableRows = int(kRows * kRowPoints) + 1024;
    static constexpr int kMonitorRows = 768;
    const MonitorInfoDisplay& monitorRow(int i) const { return monitorRows_[std::size_t(i)]; }

private:
    void rebuildPointTable(); // rings locked
    void commitCorrections(const EvroCorrectionsTable& table);
    int flatSlots();

    std::unique_ptr<PointRing> pointRing_;
    std::unique_ptr<int[]> tableRows_; // flat slots of the listed points
    std::array<MonitorInfoDisplay, kMonitorRows> monitorRows_;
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
