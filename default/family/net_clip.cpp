/*
 * Answers a live clip's playback flags from the source its parent loader holds. No copy is kept
 * here, so each call looks the source up again and copes with there being none. The recording
 * target is a flag and a path under their own mutex. A timer polls the loader for the recording's
 * state and signals only differences.
 */
#include "net_clip.h"

#include "net_loader.h"

#include <QCoreApplication>
#include <QTimer>

namespace zelto::nimbulo {

PcapNetBufferBase::PcapNetBufferBase(QObject* parent) : ClipBuffer(parent)
{
    // Only a clip of the GUI thread shows anything; a clip made elsewhere
    // (without an event loop) reads its recording on request.
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == thread()) {
        auto* timer = new QTimer(this);
        timer->setInterval(kRecordingRefreshMs);
        connect(timer, &QTimer::timeout, this, &PcapNetBufferBase::refreshRecording);
        timer->start();
    }
}

PcapNetBufferBase::~PcapNetBufferBase() = default;

NetSource* PcapNetBufferBase::netSource() const
{
    // A parent that is missing or of another type casts to null, the same answer as a loader
    // without a source.
    auto* loader = qobject_cast<PcapNetLoaderBase*>(parent());
    return loader ? loader->liveSource() : nullptr;
}

bool PcapNetBufferBase::running()
{
    NetSource* s = netSource();
    return s && s->running.load();
}

bool PcapNetBufferBase::stopped()
{
    NetSource* s = netSource();
    // Without a source the clip counts as stopped, while running() and loading() give false.
    return !s || s->stopped.load();
}

void PcapNetBufferBase::setRunning(bool running)
{
    if (NetSource* s = netSource())
        s->running.store(running);
}

bool PcapNetBufferBase::loading()
{
    NetSource* s = netSource();
    return s && s->loading.load();
}

void PcapNetBufferBase::setLoading(bool loading)
{
    if (NetSource* s = netSource())
        s->loading.store(loading);
}

void PcapNetBufferBase::reset()
{
    NetSource* s = netSource();
    // Reads and clears the flag in one step. If it was true, the exchange below finds false and
    // puts true back; if it was false and a load began during the clearing, the exchange finds
    // true and leaves it.
    const bool wasLoading = s ? s->loading.exchange(false) : false;
    clearWindow();
    if (s) {
        // Restore only what this reset changed: a loading change made
        // meanwhile by someone else stays.
        bool expected = false;
        s->loading.compare_exchange_strong(expected, wasLoading);
    }
}

void PcapNetBufferBase::setRecord(bool on, const QUrl& target)
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    record_ = on;
    if (on)
        recordPath_ = target.toLocalFile().toLocal8Bit().toStdString();
}

bool PcapNetBufferBase::recordTarget(std::string& path)
{
    // Flag and path are read under one lock, so they belong to the same setRecord() call; with the
    // flag off, `path` keeps the caller's value.
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (record_)
        path = recordPath_;
    return record_;
}

void PcapNetBufferBase::refreshRecording()
{
    auto* loader = qobject_cast<PcapNetLoaderBase*>(parent());
    if (loader)
        loader->closeStoppedRecording();
    const QString file = loader ? QString::fromLocal8Bit(loader->recordingPath().c_str()) : QString();
    const qint64 count = file.isEmpty() || !loader ? 0 : qint64(loader->recordedDatagrams());
    // With no recording, the empty name and 0 equal the initial fields, so idle ticks emit
    // nothing.
    if (file == recordingFile_ && count == recordedDatagrams_)
        return;
    // Stored before the signal, since directly connected slots read the properties back at once.
    recordingFile_ = file;
    recordedDatagrams_ = count;
    emit recordingChanged();
}

} // namespace zelto::nimbulo
