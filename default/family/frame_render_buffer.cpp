/*
 * Model-independent half of a stack's frame render buffer: it keeps the view settings, playback
 * state and export state that the scene, the parser and the loaders share. Single flags and
 * numbers are relaxed atomics, while the selection matrix and the playing flag, file name and
 * export folder sit behind two separate mutexes. Changes to the selection box run the model's
 * updateSpreadSheetData first and emit signals afterwards, so readers woken by a signal find the
 * rebuilt table. That rebuild takes the frame mutex, so those setters must not be called with it
 * held.
 */
#include "frame_render_buffer.h"

#include "calibration_file.h"

#include "../corrections_retriever.h"
#include "../data_paths.h"
#include "../metadata.h"
#include "../specific_table_model.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSettings>

namespace zelto::nimbulo {

PcapFrameRenderBufferBase::PcapFrameRenderBufferBase(QObject* parent)
    : RenderBuffer(parent),
      retriever_(new CorrectionsRetriever([this](char* data, std::size_t length) {
          // Virtual call from the retriever's thread: it reaches the model's override only while
          // the derived object is alive, so derived destructors have to stop the retriever first.
          return importCorrectionsData(data, length);
      }))
{
    // With an all-zero matrix insideSelection compares 0 > 0, so no point counts as selected until
    // a real box is set.
    selection_.fill(0.0f);
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    splitWindow_ = settings.contains(QStringLiteral("SplitWindow")) &&
                   settings.value(QStringLiteral("SplitWindow")).toBool();
}

PcapFrameRenderBufferBase::~PcapFrameRenderBufferBase()
{
    // Does nothing when a derived destructor has already reset the pointer.
    stopRetriever();
}

void PcapFrameRenderBufferBase::stopRetriever()
{
    retriever_.reset();
}

int PcapFrameRenderBufferBase::pointsPerPacket()
{
    // The initial counts, 128 lasers and 2 blocks, give 256 slots.
    return int(laserNum()) * int(blockNum());
}

int PcapFrameRenderBufferBase::laserCount()
{
    return laserNum();
}

QString PcapFrameRenderBufferBase::status()
{
    return QString();
}

namespace {
// Handing a model to the scene resets it, so its views reread everything.
QAbstractTableModel* resetModel(QAbstractTableModel* model)
{
    // A null model fails every cast and is returned as null.
    if (auto* m = qobject_cast<SpreadSheetModel*>(model))
        m->refresh();
    else if (auto* m = qobject_cast<MonitorModel*>(model))
        m->refresh();
    else if (auto* m = qobject_cast<SelectionTableModel*>(model))
        m->refresh();
    return model;
}
} // namespace

QAbstractTableModel* PcapFrameRenderBufferBase::channelModel()
{
    return resetModel(channelModel_);
}

QAbstractTableModel* PcapFrameRenderBufferBase::spreadSheetModel()
{
    return resetModel(spreadSheetModel_);
}

QAbstractTableModel* PcapFrameRenderBufferBase::monitorModel()
{
    return resetModel(monitorModel_);
}

void PcapFrameRenderBufferBase::setColorMode(int mode)
{
    colorMode_.store(mode, std::memory_order_relaxed);
    emit renderStateChanged();
}

void PcapFrameRenderBufferBase::setColorModeSplitWindow(int mode)
{
    colorModeSplit_.store(mode, std::memory_order_relaxed);
    emit renderStateChanged();
}

void PcapFrameRenderBufferBase::setDistanceCorrectionState(bool) {}

void PcapFrameRenderBufferBase::setSelectEnabled(bool on)
{
    // Stored before the rebuild, which reads this flag to decide whether the box applies.
    selectEnabled_.store(on, std::memory_order_relaxed);
    emit renderStateChanged();
    updateSpreadSheetData();
    emit spreadSheetModelChanged();
    // The rebuild can also recolour vertices, so the drawn points are announced along with the
    // table.
    emit vertexChanged();
}

QMatrix4x4 PcapFrameRenderBufferBase::selectionMatrix() const
{
    QMutexLocker lock(&selectionMutex_);
    return selection_;
}

void PcapFrameRenderBufferBase::setSelectionMatrix(const QMatrix4x4& m)
{
    {
        // The lock ends with this block because the rebuild calls selectionMatrix(), which takes
        // the same non-recursive mutex and would deadlock.
        QMutexLocker lock(&selectionMutex_);
        selection_ = m;
    }
    updateSpreadSheetData();
    emit spreadSheetModelChanged();
    emit vertexChanged();
}

void PcapFrameRenderBufferBase::setSpreadSheetEnabled(bool on)
{
    spreadSheetEnabled_.store(on, std::memory_order_relaxed);
    emit renderStateChanged();
    // The table lists (and sorts) the frame on show: a paused view runs no
    // graph that would.
    if (on) {
        updateSpreadSheetData();
        emit spreadSheetModelChanged();
    }
}

void PcapFrameRenderBufferBase::setDisplayedFlag(int, bool, bool) {}

QByteArray PcapFrameRenderBufferBase::retrievedCorrections(Metadata& metadata) const
{
    CorrectionsRetriever* retriever = correctionsRetriever();
    if (!retriever || !retriever->hasSucceeded())
        return {};
    char* frame = nullptr;
    const std::uint32_t n = metadata.format(&frame);
    // The array copies the n bytes, so the result does not depend on the lifetime of the framed
    // buffer.
    return n > 0 && frame ? QByteArray(frame, int(n)) : QByteArray();
}

bool PcapFrameRenderBufferBase::importCorrectionsData(char*, std::size_t)
{
    return false;
}

bool PcapFrameRenderBufferBase::setplayByFrame(bool on)
{
    playByFrame_.store(on, std::memory_order_relaxed);
    return on;
}

void PcapFrameRenderBufferBase::setPlaying(SharedFlag flag)
{
    QMutexLocker lock(&mutex_);
    playing_ = std::move(flag);
}

bool PcapFrameRenderBufferBase::isPlaying() const
{
    QMutexLocker lock(&mutex_);
    // No flag set yet reads as not playing; the lock keeps the handle from being replaced during
    // the load.
    return playing_ && playing_->load(std::memory_order_relaxed);
}

void PcapFrameRenderBufferBase::setDirection(bool clockwise)
{
    direction_.store(clockwise, std::memory_order_relaxed);
    // Lets reportDirection skip repeats. The initial -1 equals neither 0 nor 1, so the first
    // report gets through; an override that leaves this out would be called again for every
    // packet.
    reportedDirection_.store(int(clockwise), std::memory_order_relaxed);
}

void PcapFrameRenderBufferBase::setPointsInfoExport(bool on, const QUrl& folder)
{
    if (on) {
        {
            QMutexLocker lock(&mutex_);
            exportFolder_ = folder.toLocalFile();
        }
        savedSpreadSheetEnabled_ = spreadSheetEnabled();
        savedPlayByFrame_ = playByFrame();
        // framePointsExport returns nothing unless the table, play by frame and the export are all
        // on, hence both are forced here.
        spreadSheetEnabled_.store(true, std::memory_order_relaxed);
        playByFrame_.store(true, std::memory_order_relaxed);
    } else {
        spreadSheetEnabled_.store(savedSpreadSheetEnabled_, std::memory_order_relaxed);
        playByFrame_.store(savedPlayByFrame_, std::memory_order_relaxed);
    }
    pointsInfoExport_.store(on, std::memory_order_relaxed);
}

QString PcapFrameRenderBufferBase::exportFolder() const
{
    QMutexLocker lock(&mutex_);
    return exportFolder_;
}

bool PcapFrameRenderBufferBase::oncePerSecond(std::int64_t& stamp)
{
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // A first call at second 1000 only sets the stamp and returns false; later calls within 1000
    // fail too, and the first one at 1001 passes and moves the stamp. If the clock steps back,
    // calls fail until it passes the stamp again.
    if (stamp < 0)
        stamp = now;
    if (stamp >= now)
        return false;
    stamp = now;
    return true;
}

void PcapFrameRenderBufferBase::setFileName(const QString& name)
{
    QMutexLocker lock(&mutex_);
    fileName_ = name;
}

QString PcapFrameRenderBufferBase::fileName() const
{
    QMutexLocker lock(&mutex_);
    return fileName_;
}

QString PcapFrameRenderBufferBase::lastFailure() const
{
    return lastReportedFailure();
}

void PcapFrameRenderBufferBase::clearLastFailure()
{
    setLastReportedFailure(QString());
}

} // namespace zelto::nimbulo
