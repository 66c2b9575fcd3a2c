#pragma once

#include "../default_export.h"
#include "../echo_model.h"
#include "../filter_model.h"
#include "../point_array.h"

#include <Core/buffer.h>
#include <Core/miscellany.h>
#include <Core/source.h>

#include <zelto/impl/ring2D_ex>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMatrix4x4>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The vertex rings are the largest storage of a stack: their rows cost
// memory only once a batch has used them.
namespace zelto {
template <>
struct ring_lazy_rows<nimbulo::PointXYZIJ> : std::true_type {};
} // namespace zelto

namespace zelto::nimbulo {

class CorrectionsRetriever;
class Metadata;

// A point of the laser view: position and colour value (below 0: not drawn).
struct PointXYZI {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    float i = -1.f;
};
static_assert(sizeof(PointXYZI) == 16, "the scene reads 16-byte laser points");

// What every stack's frame render buffer offers the other roles of its
// stack: the counts the producer writes, the frame period the parser sets,
// the direction and file name the loaders report, and the shared playing
// flag the routing points at the source's.
class NIMBULO_DEFAULT_EXPORT PcapFrameRenderBufferBase : public RenderBuffer {
    Q_OBJECT
    Q_PROPERTY(QByteArray vertex READ vertex NOTIFY vertexChanged)
    Q_PROPERTY(int primitiveCount READ primitiveCount NOTIFY vertexChanged)
    Q_PROPERTY(QAbstractTableModel* channelModel READ channelModel NOTIFY channelModelChanged)
    Q_PROPERTY(int colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged)
    Q_PROPERTY(QStringList colorModeTitles READ colorModeTitles NOTIFY colorModeTitlesChanged)
    Q_PROPERTY(int colorModeSplitWindow READ colorModeSplitWindow WRITE setColorModeSplitWindow NOTIFY
                   colorModeSplitWindowChanged)
    Q_PROPERTY(bool splitWindow READ splitWindow NOTIFY splitWindowChanged)
    Q_PROPERTY(bool statusEnabled READ statusEnabled WRITE setStatusEnabled)
    Q_PROPERTY(QString status READ status NOTIFY vertexChanged)
    Q_PROPERTY(bool selectEnabled READ selectEnabled WRITE setSelectEnabled NOTIFY renderStateChanged)
    Q_PROPERTY(QMatrix4x4 selectionMatrix READ selectionMatrix WRITE setSelectionMatrix NOTIFY renderStateChanged)
    Q_PROPERTY(bool spreadSheetEnabled READ spreadSheetEnabled WRITE setSpreadSheetEnabled NOTIFY
                   renderStateChanged)
    Q_PROPERTY(QAbstractTableModel* spreadSheetModel READ spreadSheetModel NOTIFY spreadSheetModelChanged)
    Q_PROPERTY(QByteArray laserPoints READ laserPoints NOTIFY vertexChanged)
    Q_PROPERTY(int laserCount READ laserCount NOTIFY vertexChanged)
    Q_PROPERTY(bool distanceCorrectionState READ distanceCorrectionState WRITE setDistanceCorrectionState)
    Q_PROPERTY(bool monitorViewEnabled READ monitorViewEnabled WRITE setMonitorViewEnabled NOTIFY
                   renderStateChanged)
    Q_PROPERTY(QAbstractTableModel* monitorModel READ monitorModel NOTIFY monitorModelChanged)
    Q_PROPERTY(bool playByFrame READ playByFrame WRITE setplayByFrame NOTIFY playByFrameChanged)
    Q_PROPERTY(zelto::nimbulo::CorrectionsRetriever* correctionsRetriever READ correctionsRetriever NOTIFY
                   correctionsRetrieverChanged)
    Q_PROPERTY(zelto::nimbulo::FilterModel* filterModel READ filterModel NOTIFY filterModelChanged)
    Q_PROPERTY(zelto::nimbulo::EchoModel* echoModel READ echoModel NOTIFY echoModelChanged)

public:
    explicit PcapFrameRenderBufferBase(QObject* parent = nullptr);
    ~PcapFrameRenderBufferBase() override;

    // Fetches the sensor's corrections over the Dorvo protocol for a live
    // stream and hands the payload to importCorrectionsData.
    CorrectionsRetriever* correctionsRetriever() const { return retriever_.data(); }

    // Held by the parser while it writes the rings and by the readers of
    // the drawn data, so a scene never copies a half-written frame.
    std::mutex& frameMutex() { return frameMutex_; }

    // The drawn vertices and laser view live in the model's rings (the
    // core sizes them by the model).
    virtual QByteArray vertex() = 0;
    virtual int primitiveCount() = 0;
    virtual QByteArray laserPoints() = 0;
    // Point slots one packet fills: one row of the rings.
    virtual int pointsPerPacket();
    virtual int laserCount();
    virtual QString status();

    QAbstractTableModel* channelModel();
    // The model itself, without the reset that handing it to the scene does.
    QAbstractTableModel* channelModel_ptr() const { return channelModel_; }
    QAbstractTableModel* spreadSheetModel();
    QAbstractTableModel* monitorModel();
    FilterModel* filterModel() { return &filter_; }
    EchoModel* echoModel() { return &echo_; }
    const FilterModel& filter() const { return filter_; }
    EchoModel& echo() { return echo_; }

    int colorMode() const { return colorMode_.load(std::memory_order_relaxed); }
    virtual void setColorMode(int mode);
    int colorModeSplitWindow() const { return colorModeSplit_.load(std::memory_order_relaxed); }
    virtual void setColorModeSplitWindow(int mode);
    QStringList colorModeTitles() const { return colorModeTitles_; }
    bool splitWindow() const { return splitWindow_; }

    // Read back as false whatever was stored; the stored flag is used.
    bool statusEnabled() const { return false; }
    void setStatusEnabled(bool on) { statusEnabled_ = on; }
    bool statusOn() const { return statusEnabled_; }
    bool distanceCorrectionState() const { return false; }
    virtual void setDistanceCorrectionState(bool on);

    bool selectEnabled() const { return selectEnabled_.load(std::memory_order_relaxed); }
    void setSelectEnabled(bool on);
    QMatrix4x4 selectionMatrix() const;
    void setSelectionMatrix(const QMatrix4x4& m);
    bool spreadSheetEnabled() const { return spreadSheetEnabled_.load(std::memory_order_relaxed); }
    void setSpreadSheetEnabled(bool on);
    bool monitorViewEnabled() const { return monitorViewEnabled_.load(std::memory_order_relaxed); }
    void setMonitorViewEnabled(bool on) { monitorViewEnabled_.store(on, std::memory_order_relaxed); }

    // Empties the drawn rows.
    virtual void clear() = 0;
    // The point table and selection after a change of the box.
    virtual void updateSpreadSheetData() = 0;
    // Shows or hides a channel's points (models without channels ignore it).
    Q_INVOKABLE virtual void setDisplayedFlag(int channel, bool enabled, bool refresh = true);
    // The drawn (or, with the selection box on, the selected) points as an
    // ASCII PCD file.
    Q_INVOKABLE virtual bool capture2PCD(const QUrl& url) = 0;

    // A corrections payload fetched from the sensor; true when it was taken.
    virtual bool importCorrectionsData(char* data, std::size_t length);
    // The sensor's calibration as the Dorvo reply a live recording carries
    // (header and payload); empty while there is none to record.
    virtual QByteArray recordedCorrections() { return {}; }
    // What a model that records the sensor's own calibration returns: the
    // reply `metadata` frames, once the retriever got it from the sensor.
    QByteArray retrievedCorrections(Metadata& metadata) const;

    // Lasers and blocks of a row: the rows of a run are laserNum x blockNum
    // slots wide. Models send up to 720 lasers or points a block.
    std::uint16_t laserNum() const { return laserNum_.load(std::memory_order_relaxed); }
    std::uint16_t blockNum() const { return blockNum_.load(std::memory_order_relaxed); }
    void setLaserNum(std::uint16_t n) { laserNum_.store(n, std::memory_order_relaxed); }
    void setBlockNum(std::uint16_t n) { blockNum_.store(n, std::memory_order_relaxed); }

    // The newest batch's widest counts as its packets announce them: the
    // rows are cut to its widest packet, so blockNum may be fewer than the
    // blocks announced (an array's columns in one packet each).
    struct BatchShape {
        std::uint32_t lasers = 0;
        std::uint32_t blocks = 0;
        std::uint32_t widest = 0; // slots of the fullest packet
    };
    BatchShape batchShape() const
    {
        const std::uint64_t v = batchShape_.load(std::memory_order_relaxed);
        return {std::uint32_t(v & 0xFFFF), std::uint32_t((v >> 16) & 0xFFFF), std::uint32_t(v >> 32)};
    }
    // Counts above 65535 are cut to it.
    void setBatchShape(BatchShape s)
    {
        const auto wide = [](std::uint32_t n) { return std::uint64_t(std::min<std::uint32_t>(n, 0xFFFF)); };
        batchShape_.store(wide(s.lasers) | wide(s.blocks) << 16 | std::uint64_t(s.widest) << 32,
                          std::memory_order_relaxed);
    }

    // Rows the rings a run fills now hold: a batch of more packets keeps
    // its newest this many.
    virtual std::uint64_t rowCapacity() { return ~std::uint64_t(0); }

    Duration framePeriod() const { return Duration(framePeriodNs_.load(std::memory_order_relaxed)); }
    void setFramePeriod(Duration period) { framePeriodNs_.store(period.count(), std::memory_order_relaxed); }

    bool playByFrame() const { return playByFrame_.load(std::memory_order_relaxed); }
    Q_INVOKABLE bool setplayByFrame(bool on);

    // The timeline's shared playing flag, as the source carries it.
    void setPlaying(SharedFlag flag);
    bool isPlaying() const;

    // Called by the loaders' frame detectors (from their threads).
    virtual void setDirection(bool clockwise);
    // What the detectors call for every packet: the stack's setDirection
    // runs only when the direction is new (a virtual call a packet was a
    // good part of the scan).
    void reportDirection(bool clockwise)
    {
        if (reportedDirection_.load(std::memory_order_relaxed) != int(clockwise))
            setDirection(clockwise);
    }
    bool direction() const { return direction_.load(std::memory_order_relaxed); }

    // The per-frame points export of the point table. On: the point table
    // and play by frame are switched on, their previous values kept by this
    // buffer; off: they are restored.
    virtual void setPointsInfoExport(bool on, const QUrl& folder);
    bool pointsInfoExport() const { return pointsInfoExport_.load(std::memory_order_relaxed); }
    QString exportFolder() const;

    void setFileName(const QString& name);
    QString fileName() const;

signals:
    void vertexChanged();
    void renderStateChanged();
    void playByFrameChanged();
    void correctionsRetrieverChanged();
    void channelModelChanged();
    void colorModeChanged();
    void colorModeTitlesChanged();
    void spreadSheetModelChanged();
    void monitorModelChanged();
    void filterModelChanged();
    void echoModelChanged();
    void colorModeSplitWindowChanged();
    void splitWindowChanged();

protected:
    // Stops the corrections retriever, whose thread calls back into the
    // buffer; model buffers call it first thing in their destructors.
    void stopRetriever();

    // True at most once per wall-clock second for one stamp (seconds since
    // the epoch, -1 until first asked: the first call does not pass).
    static bool oncePerSecond(std::int64_t& stamp);
    // Each buffer throttles its own refreshes, so stacks of one model never
    // starve each other.
    std::int64_t pointTableStamp_ = -1;
    std::int64_t monitorStamp_ = -1;

    QStringList colorModeTitles_;
    QAbstractTableModel* channelModel_ = nullptr;     // children of this buffer,
    QAbstractTableModel* spreadSheetModel_ = nullptr; // made by the model's buffer
    QAbstractTableModel* monitorModel_ = nullptr;

private:
    QSharedPointer<CorrectionsRetriever> retriever_;
    std::mutex frameMutex_;
    FilterModel filter_;
    EchoModel echo_;
    std::atomic<int> colorMode_{5};
    std::atomic<int> colorModeSplit_{6};
    bool splitWindow_ = false;
    bool statusEnabled_ = true;
    std::atomic<bool> selectEnabled_{false};
    QMatrix4x4 selection_;
    mutable QMutex selectionMutex_;
    std::atomic<bool> spreadSheetEnabled_{false};
    std::atomic<bool> monitorViewEnabled_{false};
    std::atomic<std::uint16_t> laserNum_{128};
    std::atomic<std::uint16_t> blockNum_{2};
    std::atomic<std::uint64_t> batchShape_{0}; // lasers | blocks << 16 | widest << 32
    std::atomic<std::int64_t> framePeriodNs_{100'000'000};
    std::atomic<bool> playByFrame_{true};
    std::atomic<bool> direction_{false};
    std::atomic<int> reportedDirection_{-1}; // the last setDirection's, -1 before any
    std::atomic<bool> pointsInfoExport_{false};
    bool savedSpreadSheetEnabled_ = false; // flags before the export was switched on
    bool savedPlayByFrame_ = false;
    QString exportFolder_;
    SharedFlag playing_;
    mutable QMutex mutex_; // playing_, fileName_ and exportFolder_ cross threads
    QString fileName_;
};

} // namespace zelto::nimbulo
