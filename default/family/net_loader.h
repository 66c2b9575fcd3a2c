#pragma once

#include "../default_export.h"
#include "../corrections_retriever.h"
#include "frame_render_buffer.h"
#include "model_traits.h"
#include "net_clip.h"
#include "stray_time.h"

#include <Core/functor.h>
#include <Core/source.h>
#include <zelto/general_packet.h>
#include <zelto/pcap_saver.h>

#include <QSharedPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

class QThread;

namespace zelto::nimbulo {

// The role of a stack's stream loader that does not depend on the model:
// the source it took over, the frame render buffer it reports to, the
// recording of datagrams to pcap files and the life of its receive thread.
class NIMBULO_DEFAULT_EXPORT PcapNetLoaderBase : public Functor {
    Q_OBJECT

public:
    using Clock = Time (*)();

    explicit PcapNetLoaderBase(QObject* parent = nullptr);
    ~PcapNetLoaderBase() override;

    // Takes the caller's source over: swaps the pointers, becomes the
    // source's Qt parent and hands the source to the corrections retriever.
    // A stack keeps its loader when it listens again: a source handed over
    // after the receive thread has ended starts a new one.
    virtual void swapNetSource(QSharedPointer<NetSource>& source);
    QSharedPointer<NetSource>& netSource() { return source_; }
    // The source as the loader's threads see it.
    NetSource* liveSource() const { return live_.load(std::memory_order_acquire); }

    void setFrameRenderBuffer(PcapFrameRenderBufferBase* buffer) { frameRenderBuffer_.store(buffer); }
    // The node that owns the frame render buffer: shared, so the buffer this
    // loader's threads report to outlives them even when the stack goes.
    void setFrameRenderBufferOwner(QSharedPointer<Functor> owner) { frameRenderBufferOwner_ = std::move(owner); }
    PcapFrameRenderBufferBase* frameRenderBuffer() const { return frameRenderBuffer_.load(); }

    virtual PcapNetBufferBase* netClip() const = 0;

    // The wall clock of the silence reset and of recording names.
    static Time systemNow();
    void setClock(Clock clock) { clock_.store(clock ? clock : &systemNow); }
    Time now() const { return clock_.load()(); }

    // The recording being written; empty when none is open.
    std::string recordingPath() const { return recorder_.pcap_path(); }
    // Datagrams written to the current (or the last) recording.
    std::uint64_t recordedDatagrams() const { return recorded_.load(std::memory_order_relaxed); }
    // Finishes a recording whose flag was cleared while no datagram came to
    // close it (a stream gone quiet). Any thread.
    void closeStoppedRecording();

    // Whether the receive thread has ended (or never started).
    bool receiveThreadFinished() const;

    // Datagrams dropped for a stray time.
    std::uint64_t strayPackets() const { return strayPackets_.load(std::memory_order_relaxed); }

    // Where the datagrams the stream handed in went, so that a count that
    // falls short says where. Every stage but `held` and `recorded` only
    // grows; a datagram the source thread has handed in is, once the
    // hand-off queue is empty, in exactly one of notLoading, refused,
    // handOffDropped, stray, late or added.
    struct StreamCounts {
        std::uint64_t received = 0;       // handed in by the source thread
        std::uint64_t notLoading = 0;     // the clip was not loading: recorded, not queued
        std::uint64_t refused = 0;        // refused by a check or without a time
        std::uint64_t handOffDropped = 0; // the hand-off queue stayed full
        std::uint64_t stray = 0;          // a stray time
        std::uint64_t late = 0;           // older than the clip's newest packet
        std::uint64_t added = 0;          // filed in the clip
        std::uint64_t restarts = 0;       // clip restarts by the receive thread
        std::uint64_t held = 0;           // in the clip now
        std::uint64_t recorded = 0;       // in the current (or last) recording
        std::string text() const;
    };
    virtual StreamCounts streamCounts() const;

    // A source handed over later than this after construction is never read.
    static constexpr std::chrono::milliseconds kSourceWait{10000};
    // Two accepted datagrams further apart than this restart the clip.
    static constexpr std::chrono::seconds kSilence{12};
    // A stream that for longer than this brings only packets older than its
    // newest has had its clock set back (a replay started again): such
    // packets are stray, and a run of them restarts the clip. A reordered
    // datagram arrives within milliseconds of the newer ones.
    static constexpr std::chrono::seconds kBehindNewest{1};
    // The destructor logs when the receive thread takes longer to end.
    static constexpr unsigned long kJoinWarnMs = 2000;

protected:
    // The recording half of the per-datagram step; a new file's name carries
    // `stamp`.
    void record(const std::uint8_t* bytes, std::uint32_t length, NetSource& source, const char* prefix,
                Time stamp);

    void startReceiveThread(std::function<void()> body);
    // Asks the receive thread to end and joins it; the model's destructor
    // calls it before the clip goes.
    void stopReceiveThread();
    // Waits for the source to be handed over; null when none came in time
    // or the loader is going away.
    QSharedPointer<NetSource> waitForSource();
    // After `current` stopped: the source handed over meanwhile, or null
    // when there is none (the receive thread then ends).
    QSharedPointer<NetSource> nextSource(const QSharedPointer<NetSource>& current);

    // Asks real-time scheduling for the calling thread only; a refusal is
    // logged and reception goes on.
    static void requestRealTimePriority();

    // Receive thread only: when it took the previous accepted datagram.
    Time lastArrival_{};
    // Receive thread only: the newest packet the clip was given (time and
    // arrival), and the run of stray packets that may be a clock change.
    Time newest_{}, newestArrival_{};
    Time strayNewest_{}, strayArrival_{};
    int strayRun_ = 0;
    std::atomic<std::uint64_t> strayPackets_{0};
    std::atomic<std::uint64_t> received_{0}, notLoading_{0}, refused_{0}, added_{0}, restarts_{0};
    static void count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }

private:
    static std::string recordingName(const std::string& folder, const char* prefix, Time stamp);
    void launchReceiveThread();

    QSharedPointer<NetSource> source_;
    std::atomic<NetSource*> live_{nullptr};
    QSharedPointer<Functor> frameRenderBufferOwner_; // released after the thread is joined
    std::atomic<PcapFrameRenderBufferBase*> frameRenderBuffer_{nullptr};
    std::atomic<Clock> clock_{&systemNow};

    // The thread that runs operator() records; others may only close.
    PcapSaver recorder_;
    std::mutex recordMutex_; // taken only while a recording is on or open
    std::atomic<bool> recorderOpen_{false};
    std::atomic<std::uint64_t> recorded_{0}; // read by the GUI thread

    std::mutex waitMutex_; // source_ against the receive thread, and the stop
    std::condition_variable waitCond_;
    std::atomic<bool> stop_{false};
    bool receiving_ = false; // a receive thread runs or is about to
    std::function<void()> body_;
    QThread* thread_ = nullptr; // touched by the owner's thread only
};

// The stream loader of one model. operator() runs once per datagram on the
// thread that received it and only records and queues; the receive thread
// checks, times and frames the datagrams and adds them to the clip.
// Traits adds to the model's traits the recording prefix (kRecordPrefix).
template <class Traits, class NetBuffer>
class PcapNetLoaderCore : public PcapNetLoaderBase {
public:
    explicit PcapNetLoaderCore(QObject* parent = nullptr)
        : PcapNetLoaderBase(parent), clip_(new NetBuffer(this))
    {
        startReceiveThread([this] { receiveLoop(); });
    }
    ~PcapNetLoaderCore() override { stopReceiveThread(); }

    NetBuffer* clip() const { return clip_.data(); }
    PcapNetBufferBase* netClip() const override { return clip_.data(); }

    StreamCounts streamCounts() const override
    {
        StreamCounts c = PcapNetLoaderBase::streamCounts();
        c.handOffDropped = clip_->queue().dropped();
        c.late = clip_->latePackets();
        c.added -= std::min(c.added, c.late);
        c.held = clip_->packetCount();
        return c;
    }

    void operator()() override
    {
        NetSource* source = liveSource();
        if (!source || source->packetLength <= 0)
            return;
        const std::uint8_t* bytes = source->packet.data();
        auto length = static_cast<std::uint32_t>(
            std::min<std::size_t>(std::size_t(source->packetLength), NetSource::kPacketCapacity));
        const std::uint32_t start = std::min(Traits::packetStart(bytes, length), length);
        bytes += start;
        length -= start;
        count(received_);
        const bool loading = source->loading.load(std::memory_order_relaxed);
        if constexpr (Traits::kRecordsAccepted) {
            if (!loading && !Traits::kRecordsWhileNotLoading)
                return count(notLoading_); // an open recording stays open
            // A datagram the clip cannot carry whole is no packet of the model.
            const int checked = length > NetBuffer::kMaxDatagram
                                    ? 1
                                    : streamCheckedTime<Traits>(bytes, length, sourceState_);
            const Time t = scanTime(sourceState_);
            if (checked != 0 || t == Time{}) {
                closeStoppedRecording();
                return count(refused_);
            }
            record(bytes, length, *source, Traits::kRecordPrefix, t);
            if (!loading)
                return count(notLoading_);
        } else {
            record(bytes, length, *source, Traits::kRecordPrefix, now());
            if (!loading)
                return count(notLoading_);
            if (length > NetBuffer::kMaxDatagram)
                return count(refused_);
            if constexpr (Traits::kCheckOnSource)
                if (Traits::check(bytes, length) != 0)
                    return count(refused_);
        }
        // Timed here, not when the receive thread gets to it: a backlog in
        // the queue must not read as a stream running ahead of the clock.
        const std::int64_t arrival = now().time_since_epoch().count();
        // Bounded: a missing consumer costs one wait, a stop none.
        clip_->queue().emplace_back_while(source->running, bytes, std::int64_t(length), arrival);
    }

private:
    void receiveLoop()
    {
        // Kept across datagrams, streams and resets: a model may time a
        // datagram by the one before it.
        ScanState<Traits> running{};
        if constexpr (Traits::kRealTimeReceive)
            requestRealTimePriority();
        for (QSharedPointer<NetSource> source = waitForSource(); source; source = nextSource(source))
            receive(*source, running);
    }

    void receive(NetSource& source, ScanState<Traits>& running)
    {
        auto& queue = clip_->queue();
        auto& detector = clip_->detector();
        while (source.running.load(std::memory_order_acquire) && !stopRequested()) {
            if (!queue.try_pop_front(datagram_))
                continue;
            PcapFrameRenderBufferBase* frb = frameRenderBuffer();
            // Receiving the stream forces the plain connection mode; from
            // this thread a restart is only queued to the retriever's own.
            if (frb)
                if (CorrectionsRetriever* retriever = frb->correctionsRetriever())
                    retriever->setDorvoConnectionMode(0);
            const std::uint8_t* data = datagram_.data;
            const std::uint32_t length = datagram_.length;
            if (streamCheckedTime<Traits>(data, length, running) != 0) {
                count(refused_);
                continue;
            }
            Traits::onStreamPacket(frb, data, length);
            const bool taken = detectorTakes(detector, data, length, frb);
            const Time t = scanTime(running);
            if (!taken || t == Time{}) {
                count(refused_);
                continue;
            }
            const Time arrival{Duration(datagram_.arrival)};
            const bool silence = lastArrival_ != Time{} && arrival - lastArrival_ > kSilence;
            if (silence)
                restartClip();
            lastArrival_ = arrival;
            if (!takesTime(t, arrival, silence))
                continue;
            count(added_);
            if constexpr (RolesOf<Traits>::kMirrorFields)
                clip_->addFieldedPacket(t, std::uint64_t(detector.frame()), detector.field(), data, length);
            else if constexpr (RolesOf<Traits>::kPlaysByMode)
                clip_->addPacket(!frb || frb->playByFrame(), t, std::uint64_t(detector.frame()), data, length);
            else
                clip_->addPacket(t, std::uint64_t(detector.frame()) % NetBuffer::kFrameModulo, data, length);
        }
    }

    // Whether a packet of time `t` goes to the clip. A stray time is dropped
    // and counted; the last of a run of agreeing stray times restarts the
    // clip as a silence does and is taken. A clip of one packet is no stream
    // yet: a packet that disagrees with it replaces it.
    bool takesTime(Time t, Time arrival, bool silence)
    {
        const std::uint64_t held = clip_->packetCount();
        bool restart = silence || held == 0;
        const bool stuckBehind = t < newest_ && arrival - newestArrival_ > kBehindNewest;
        if (restart || (!stuckBehind && continuesStream(newest_, t, arrival - newestArrival_, kStreamTimeLead))) {
            strayRun_ = 0;
        } else if (held == 1) {
            // Taken in the lone packet's place, so filed as added, not as a stray.
            restartClip();
            restart = true;
        } else {
            if (strayRun_ > 0 && continuesStream(strayNewest_, t, arrival - strayArrival_, kStreamTimeLead))
                ++strayRun_;
            else
                strayRun_ = 1;
            strayNewest_ = strayRun_ == 1 ? t : std::max(strayNewest_, t);
            strayArrival_ = arrival;
            strayPackets_.fetch_add(1, std::memory_order_relaxed);
            if (strayRun_ < kClockChangeRun)
                return false;
            // The run's earlier packets stay counted: they were not shown.
            strayPackets_.fetch_sub(1, std::memory_order_relaxed);
            strayRun_ = 0;
            restartClip();
            restart = true;
        }
        if (restart || t >= newest_) {
            newest_ = t;
            newestArrival_ = arrival;
        }
        return true;
    }

    void restartClip()
    {
        count(restarts_);
        clip_->restart();
    }

    QSharedPointer<NetBuffer> clip_;
    typename NetBuffer::Datagram datagram_; // receive thread only
    ScanState<Traits> sourceState_{};       // source thread only: the time rule of recorded datagrams
};

} // namespace zelto::nimbulo
