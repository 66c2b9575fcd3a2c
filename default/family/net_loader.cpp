/*
 * Keeps one receive thread supplied with a stream source and writes the stream's datagrams to pcap
 * recordings. A source installed by swapNetSource wakes the thread waiting in waitForSource; when
 * that source stops, nextSource either yields a newer one or marks the thread as ended, and the
 * next swap then launches another. waitMutex_ guards this handover and the stop flag. Recording
 * runs apart from it under recordMutex_: record opens, fills and closes the file datagram by
 * datagram, while closeStoppedRecording can only close it. A derived loader starts the thread once
 * its clip exists and stops it before the clip goes.
 */
#include "net_loader.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace zelto::nimbulo {

PcapNetLoaderBase::PcapNetLoaderBase(QObject* parent) : Functor(parent) {}

PcapNetLoaderBase::~PcapNetLoaderBase()
{
    // Usually finds no thread, because the derived destructor has already joined it; the join must
    // come before the source is released, as the loop reads from it.
    stopReceiveThread();
    recorder_.close();
    // Cleared before the release, so that liveSource() stops handing out the pointer first.
    live_.store(nullptr);
    releaseShared(source_, this);
}

Time PcapNetLoaderBase::systemNow()
{
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

void PcapNetLoaderBase::swapNetSource(QSharedPointer<NetSource>& source)
{
    bool relaunch = false;
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // The caller's pointer receives the previous source, or null on the first handover.
        std::swap(source_, source);
        live_.store(source_.data(), std::memory_order_release);
        // Decided under the lock in which an ending thread clears receiving_: either that thread
        // still sees the new source, or this swap sees that it has gone and launches another.
        relaunch = source_ && body_ && !receiving_ && !stop_.load();
        if (relaunch)
            receiving_ = true;
    }
    waitCond_.notify_all();
    if (relaunch)
        launchReceiveThread();
    if (source_)
        source_->setParent(this);
    if (PcapFrameRenderBufferBase* frb = frameRenderBuffer())
        if (CorrectionsRetriever* retriever = frb->correctionsRetriever())
            retriever->setNetSource(source_.data());
}

void PcapNetLoaderBase::startReceiveThread(std::function<void()> body)
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        body_ = std::move(body);
        // Set before the launch: set afterwards, it could overwrite the false of a thread that had
        // already given up, and no later swap would relaunch.
        receiving_ = true;
    }
    launchReceiveThread();
}

void PcapNetLoaderBase::launchReceiveThread()
{
    if (thread_) {
        // The previous thread has decided to end (under the lock): it is
        // gone or about to be.
        thread_->wait();
        delete thread_;
    }
    // body_ is copied, not moved, so the same loop can be launched again for a later source.
    thread_ = QThread::create(body_);
    thread_->setObjectName(QStringLiteral("stream receive"));
    thread_->start(QThread::TimeCriticalPriority);
}

void PcapNetLoaderBase::stopReceiveThread()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Changed under the mutex although it is atomic; otherwise the notification could fall
        // between the waiter's check and its sleep, and the waiter would sleep out its timeout.
        stop_.store(true, std::memory_order_release);
    }
    waitCond_.notify_all();
    if (!thread_)
        return;
    // Every step of the receive loop waits at most 100 ms and re-reads the
    // stop flag, so the thread ends promptly. Freeing the clip under a
    // thread that still runs would corrupt memory, so a late thread is
    // reported and then awaited.
    if (!thread_->wait(kJoinWarnMs)) {
        qCritical() << "stream loader: the receive thread did not end within" << kJoinWarnMs
                    << "ms; waiting for it";
        thread_->wait();
    }
    delete thread_;
    thread_ = nullptr;
}

bool PcapNetLoaderBase::receiveThreadFinished() const
{
    return !thread_ || thread_->isFinished();
}

QSharedPointer<NetSource> PcapNetLoaderBase::waitForSource()
{
    std::unique_lock<std::mutex> lock(waitMutex_);
    waitCond_.wait_for(lock, kSourceWait, [this] { return source_ || stop_.load(); });
    // A stop wins even when a source is present. Giving up clears receiving_ in the same locked
    // section, so a source arriving after the timeout launches a new thread.
    if (stop_.load() || !source_) {
        receiving_ = false;
        return {};
    }
    return source_;
}

QSharedPointer<NetSource> PcapNetLoaderBase::nextSource(const QSharedPointer<NetSource>& current)
{
    std::lock_guard<std::mutex> lock(waitMutex_);
    // The source that has just stopped may still be installed; returning it again would make the
    // receive loop spin on it.
    if (!stop_.load() && source_ && source_ != current)
        return source_;
    receiving_ = false;
    return {};
}

std::string PcapNetLoaderBase::recordingName(const std::string& folder, const char* prefix, Time stamp)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(stamp.time_since_epoch()).count();
    const QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMddhhmmss"));
    const QString dir = QString::fromLocal8Bit(folder.c_str());
    // A fresh account may have no documents folder yet.
    QDir().mkpath(dir);
    const QString base = dir + QLatin1Char('/') + QLatin1String(prefix) + text;
    // Recordings started within one second (by this loader or by another
    // stream of the same model) get "_1", "_2", ...; the name is reserved
    // by creating the file exclusively.
    for (int k = 0; k < 1000; ++k) {
        // With k = 0 the name is base.pcap, with k = 1 base_1.pcap, up to base_999.pcap; after
        // that the result is empty.
        const QString name = k == 0 ? base + QStringLiteral(".pcap")
                                    : base + QLatin1Char('_') + QString::number(k) + QStringLiteral(".pcap");
        if (QFileInfo::exists(name))
            continue;
        QFile file(name);
        // NewOnly fails if the file appeared after the check above, so two loaders cannot both
        // claim one name. If the name exists after a failure, the next number is tried.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name.toLocal8Bit().toStdString();
        if (!QFileInfo::exists(name))
            return {}; // the folder cannot be written
    }
    return {};
}

void PcapNetLoaderBase::record(const std::uint8_t* bytes, std::uint32_t length, NetSource& source,
                               const char* prefix, Time stamp)
{
    const bool on = source.recording && source.recording->load(std::memory_order_relaxed);
    // Without a recording on or open, a datagram costs two atomic loads and no lock.
    if (!on && !recorderOpen_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (!on) {
        // Checked again under the lock, since closeStoppedRecording may have closed the file in
        // between.
        if (recorderOpen_) {
            recorder_.close();
            recorderOpen_ = false;
        }
        return;
    }
    if (source.recordDir.empty())
        return;
    if (!recorderOpen_) {
        std::string path;
        PcapNetBufferBase* clip = netClip();
        // The clip may choose the file itself; only when it declines is a name built from folder,
        // prefix and stamp.
        if (!(clip && clip->recordTarget(path)))
            path = recordingName(source.recordDir, prefix, stamp);
        // A failed open is tried again with the next datagram.
        if (path.empty())
            return;
        // Zeroed before the new name can be read with it.
        recorded_.store(0, std::memory_order_relaxed);
        if (recorder_.save(path) < 0)
            return;
        recorderOpen_ = true;
    }
    // The sensor's calibration goes into every recording once it is known:
    // at the file's start, or with the first datagram after it arrived.
    if (!recorder_.corrections_written.load(std::memory_order_relaxed))
        if (PcapFrameRenderBufferBase* frb = frameRenderBuffer()) {
            const QByteArray reply = frb->recordedCorrections();
            // The flag is set only after a successful write, so an empty reply or a failed write
            // is tried again with the next datagram.
            if (!reply.isEmpty() &&
                recorder_.tcp_dump(reinterpret_cast<const std::uint8_t*>(reply.constData()),
                                   std::uint32_t(reply.size()), PcapSaver::kDefaultSegment, 2368) >= 0)
                recorder_.corrections_written.store(true, std::memory_order_relaxed);
        }
    // Counts only datagrams the recorder accepted, so the total can be lower than the number
    // passed in.
    if (recorder_.dump(bytes, length, source.udpPort) >= 0)
        recorded_.fetch_add(1, std::memory_order_relaxed);
}

void PcapNetLoaderBase::requestRealTimePriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // pthread functions return the error code instead of setting errno, hence strerror(e).
    if (const int e = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param))
        qInfo() << "stream loader: no real-time priority for the receive thread:" << std::strerror(e);
}

PcapNetLoaderBase::StreamCounts PcapNetLoaderBase::streamCounts() const
{
    // handOffDropped, late and held stay 0 here; the derived loader fills them from its clip and
    // takes the late packets out of added, so 100 added with 3 late is reported as 97. The
    // counters are loaded one by one, so a snapshot taken while the stream runs may not add up
    // exactly.
    StreamCounts c;
    c.received = received_.load(std::memory_order_relaxed);
    c.notLoading = notLoading_.load(std::memory_order_relaxed);
    c.refused = refused_.load(std::memory_order_relaxed);
    c.stray = strayPackets_.load(std::memory_order_relaxed);
    c.added = added_.load(std::memory_order_relaxed);
    c.restarts = restarts_.load(std::memory_order_relaxed);
    c.recorded = recordedDatagrams();
    return c;
}

std::string PcapNetLoaderBase::StreamCounts::text() const
{
    return "received " + std::to_string(received) + ", not loading " + std::to_string(notLoading) + ", refused " +
           std::to_string(refused) + ", hand-off dropped " + std::to_string(handOffDropped) + ", stray " +
           std::to_string(stray) + ", late " + std::to_string(late) + ", added " + std::to_string(added) +
           ", restarts " + std::to_string(restarts) + ", held " + std::to_string(held) + ", recorded " +
           std::to_string(recorded);
}

void PcapNetLoaderBase::closeStoppedRecording()
{
    // Tested without the lock first, because the loader also calls this for each datagram it
    // refuses while recording only accepted ones.
    if (!recorderOpen_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(recordMutex_);
    NetSource* source = liveSource();
    // With no source installed the recording counts as switched off and is closed.
    const bool on = source && source->recording && source->recording->load(std::memory_order_relaxed);
    // Repeated under the lock: record may have closed the file meanwhile, or the flag may be on
    // again.
    if (on || !recorderOpen_)
        return;
    recorder_.close();
    recorderOpen_ = false;
}

} // namespace zelto::nimbulo
