#pragma once

#include "../default_export.h"
#include "file_clip.h"
#include "pcap_clip.h"

#include <Core/source.h>
#include <Core/track_buffer.h>
#include <zelto/general_packet.h>
#include <zelto/impl/ring>
#include <zelto/impl/zeroed_storage.h>

#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelto::nimbulo {

class PcapNetLoaderBase;

// A live stream on a timeline track: the most recent packets of the stream
// (a sliding window of 128 slots of 25 ms), indexed by slot and by frame,
// plus the hand-off queue between the stream loader and its receive thread.
// This base holds what does not depend on the model: the source's flags,
// the recording target and the Qt surface.
class NIMBULO_DEFAULT_EXPORT PcapNetBufferBase : public ClipBuffer {
    Q_OBJECT
    Q_PROPERTY(int frameCount READ frameCount NOTIFY changed)
    // The recording being written (empty when none) and its datagrams so
    // far, refreshed a few times a second.
    Q_PROPERTY(QString recordingFile READ recordingFile NOTIFY recordingChanged)
    Q_PROPERTY(qint64 recordedDatagrams READ recordedDatagrams NOTIFY recordingChanged)

public:
    explicit PcapNetBufferBase(QObject* parent = nullptr);
    ~PcapNetBufferBase() override;

    // Empties the window. The loading flag reads false meanwhile, so the
    // loader queues nothing; the timeline's playing flag is left alone (a
    // play or pause made meanwhile must not be undone).
    Q_INVOKABLE void reset() override;
    // The receive thread's own restart (a silence, a clock change): unlike
    // reset(), datagrams keep queueing meanwhile and are added after it.
    void restart() { clearWindow(); }
    Q_INVOKABLE virtual double getFrameStartSeconds(int frame) = 0;
    // Chooses the recording target: with `on`, the next recording goes to
    // the target's local path instead of a time-stamped file.
    Q_INVOKABLE void setRecord(bool on, const QUrl& target = QUrl());

    virtual int frameCount() = 0;

    bool running() override;
    bool stopped() override;
    void setRunning(bool running) override;
    bool loading() override;
    bool live() const override { return true; }
    void setLoading(bool loading) override;

    // The record flag; with it set, `path` receives the chosen path.
    bool recordTarget(std::string& path);

    QString recordingFile() const { return recordingFile_; }
    qint64 recordedDatagrams() const { return recordedDatagrams_; }
    // Reads the loader's recording now (and finishes a stopped one that no
    // datagram closed); the clip's timer calls it.
    void refreshRecording();
    static constexpr int kRecordingRefreshMs = 250;

signals:
    void recordingChanged();

protected:
    // Empties the packet and frame rings and the interval.
    virtual void clearWindow() = 0;
    // The owning loader's source; null before one was handed over.
    NetSource* netSource() const;

private:
    std::mutex recordMutex_;
    bool record_ = false;
    std::string recordPath_;
    // GUI thread: the datagram count changes per datagram, the surface only
    // at the timer's pace.
    QString recordingFile_;
    qint64 recordedDatagrams_ = 0;
};

// What the stream clips share: their frame index entries, their 25 ms
// slots and their zero-filled packet storage.
namespace stream_clip {

struct FrameEntry {
    std::uint64_t frame = 0;
    Time start{};
    std::uint64_t seq = 0; // sequence of the frame's first packet
};

// Floor division: times before the epoch fall into negative slots.
inline std::int64_t slotOf(Time t)
{
    const std::int64_t ns = t.time_since_epoch().count();
    const std::int64_t width = std::chrono::duration_cast<Duration>(delta_time).count();
    return ns >= 0 ? ns / width : -((-ns + width - 1) / width);
}

inline std::size_t slotIndex(std::int64_t slot, std::int64_t count)
{
    return static_cast<std::size_t>(((slot % count) + count) % count);
}

struct FreeEntries {
    std::size_t count = 0, size = 0;
    void operator()(void* p) const { zelto::impl::freeZeroed(p, count, size); }
};
template <class Entry>
using Entries = std::unique_ptr<Entry[], FreeEntries>;

// The storage's hundreds of megabytes come zeroed from the kernel, so pages
// are touched only as packets arrive: a zero Entry must be a valid one, with
// no constructor or destructor that would need to run.
template <class Entry>
Entries<Entry> allocateEntries(std::size_t count)
{
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>,
                  "entries are zero-filled, not constructed");
    return Entries<Entry>(static_cast<Entry*>(zelto::impl::allocateZeroed(count, sizeof(Entry))),
                          FreeEntries{count, sizeof(Entry)});
}

// The packets of a stream clip by time: a ring of Capacity entries numbered
// by a running sequence, [front, back) held, and the newest Slots slots of
// 25 ms, each pointing at the sequence of its first packet. An Entry has a
// `time`; a slot whose packet has left the ring is recognised, not followed.
template <class Entry, std::uint64_t Capacity, std::int64_t Slots>
class SlotWindow {
public:
    static constexpr std::int64_t kSlots = Slots;

    SlotWindow() : entries_(allocateEntries<Entry>(Capacity)) {}

    Entry& at(std::uint64_t seq) { return entries_[seq % Capacity]; }
    const Entry& at(std::uint64_t seq) const { return entries_[seq % Capacity]; }
    std::uint64_t front() const { return front_; }
    std::uint64_t back() const { return back_; }
    bool empty() const { return front_ == back_; }
    bool full() const { return back_ - front_ == Capacity; }
    std::uint64_t size() const { return back_ - front_; }
    const Entry& newest() const { return at(back_ - 1); }

    // Drops every packet; the slots are re-pointed as packets come.
    void restart() { front_ = back_; }
    // Drops the oldest packets up to `seq`.
    void dropBefore(std::uint64_t seq) { front_ = std::max(front_, std::min(seq, back_)); }
    // Drops the packets of the slots that slot n pushes out of the window.
    void dropOutside(std::int64_t n)
    {
        while (front_ < back_ && slotOf(at(front_).time) <= n - Slots)
            ++front_;
    }
    // The entry to fill at the back; the oldest leaves a full ring.
    Entry& append()
    {
        if (full())
            ++front_;
        return at(back_++);
    }
    // Slot n starts at the newest packet; so do the slots after m up to n.
    void startSlot(std::int64_t n) { slots_[slotIndex(n, Slots)] = back_ - 1; }
    void startSlots(std::int64_t m, std::int64_t n)
    {
        for (std::int64_t s = m + 1; s <= n; ++s)
            startSlot(s);
    }

    enum class Added { Late, SameSlot, NewSlot, Restarted };
    // Files a packet of time t that `fill(entry)` writes, in time order: an
    // older one than the newest is not filed (Late); one a whole window
    // after it empties the ring first (Restarted: the caller's other
    // indexes start afresh too).
    template <class Fill>
    Added add(Time t, Fill&& fill)
    {
        const std::int64_t n = slotOf(t);
        if (empty()) {
            fill(append());
            startSlot(n);
            return Added::NewSlot;
        }
        const Time newest = this->newest().time;
        if (t < newest)
            return Added::Late;
        const std::int64_t m = slotOf(newest);
        if (m == n) {
            fill(append());
            return Added::SameSlot;
        }
        if (m <= n - Slots) {
            restart();
            fill(append());
            startSlot(n);
            return Added::Restarted;
        }
        dropOutside(n);
        fill(append());
        startSlots(m, n);
        return Added::NewSlot;
    }

    // Calls sink(entry) for the held packets within [begin, end], in order,
    // from the slot of `begin` (or from the oldest).
    template <class Sink>
    void walk(Time begin, Time end, bool fromOldest, Sink&& sink) const
    {
        std::uint64_t q = slots_[slotIndex(slotOf(begin), Slots)];
        if (fromOldest || q < front_ || q >= back_)
            q = front_;
        for (; q < back_; ++q) {
            const Entry& e = at(q);
            if (e.time > end)
                break;
            if (e.time >= begin)
                sink(e);
        }
    }

private:
    Entries<Entry> entries_;
    std::uint64_t front_ = 0;
    std::uint64_t back_ = 0;
    std::array<std::uint64_t, Slots> slots_{};
};

// A datagram on its way from the socket thread to the receive thread,
// carried whole up to the model's largest. Trivial, so the queue's storage
// comes zeroed and a slot's pages are touched only by the bytes a
// datagram fills.
template <std::size_t N>
struct Datagram {
    static constexpr std::size_t kCapacity = N;

    std::int64_t arrival; // nanoseconds of the loader's clock
    std::uint32_t length;
    std::uint8_t data[N];

    Datagram() = default;
    Datagram(const std::uint8_t* source, std::int64_t size, std::int64_t arrivalNs = 0) : arrival(arrivalNs)
    {
        length = source && size > 0 ? std::uint32_t(std::min<std::int64_t>(size, std::int64_t(N))) : 0;
        if (length)
            std::memcpy(data, source, length);
    }
};

// The longest datagram a stream clip of `Packet` records carries whole: the
// smaller of the socket's record and the model's packet record.
template <class Packet>
inline constexpr std::uint32_t maxDatagram =
    static_cast<std::uint32_t>(std::min<std::size_t>(NetSource::kPacketCapacity, sizeof(std::declval<Packet&>().data)));

// Hand-off depth: `wanted` datagrams, fewer for models of large datagrams,
// so that no queue holds much more than 8,192 of the usual 1,500 bytes.
inline constexpr std::uint64_t queueDepth(std::uint64_t wanted, std::size_t datagram)
{
    constexpr std::uint64_t kBytes = 8192ull * sizeof(Datagram<1500>);
    constexpr std::uint64_t kLeast = 1024;
    const std::uint64_t bounded = std::max<std::uint64_t>(kLeast, kBytes / datagram);
    return std::min(wanted, bounded);
}

// What each stream clip gives its loader: the hand-off queue of whole
// datagrams, the receive thread's direction and frame detector, which
// outlives the clip's resets, and the clip's interval and packets read
// under its lock. Clip (the stream clip deriving from it, a friend) has a
// `mutex_` and a `window_` with size().
template <class Traits, std::uint64_t QueueCapacity, class Clip>
class HandOff {
public:
    static constexpr std::uint32_t kMaxDatagram = maxDatagram<typename Traits::Packet>;
    using Datagram = stream_clip::Datagram<kMaxDatagram>;
    using Queue = BlockingRing<Datagram, queueDepth(QueueCapacity, sizeof(Datagram))>;
    using Detector = typename Traits::Detector;

    Queue& queue() { return *queue_; }
    Detector& detector() { return detector_; }

    // The clip interval, read under the lock (the receive thread moves it).
    TimeInterval window()
    {
        Clip& clip = static_cast<Clip&>(*this);
        std::lock_guard<std::mutex> lock(clip.mutex_);
        return clip.get();
    }
    // Packets held in the window.
    std::uint64_t packetCount()
    {
        Clip& clip = static_cast<Clip&>(*this);
        std::lock_guard<std::mutex> lock(clip.mutex_);
        return clip.window_.size();
    }
    // Packets the clip did not keep for arriving after a newer one.
    std::uint64_t latePackets() const { return late_.load(std::memory_order_relaxed); }

protected:
    void countLate() { late_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::unique_ptr<Queue> queue_{new Queue};
    Detector detector_{};
    std::atomic<std::uint64_t> late_{0};
};

} // namespace stream_clip

// The stream clip of one model. Packets are numbered by a running sequence;
// the slot and frame indexes keep sequences, so an index entry whose packet
// has left the window is recognised rather than followed.
template <class Traits, std::uint64_t PacketCapacity = 144000, std::uint64_t FrameCapacity = 1024,
          std::uint64_t QueueCapacity = 8192>
class PcapNetBufferCore
    : public PcapNetBufferBase,
      public PcapClipInterface,
      public stream_clip::HandOff<Traits, QueueCapacity,
                                  PcapNetBufferCore<Traits, PacketCapacity, FrameCapacity, QueueCapacity>> {
    using HandOff = stream_clip::HandOff<Traits, QueueCapacity, PcapNetBufferCore>;
    friend HandOff;

public:
    using Packet = typename Traits::Packet;
    using Addition = std::tuple<Time, std::uint64_t, Packet>;
    using HandOff::kMaxDatagram;

    static constexpr std::int64_t kWindowSlots = 128;
    static constexpr std::uint64_t kFrameModulo = Traits::kFrameModulo;
    static constexpr std::uint64_t kPacketCapacity = PacketCapacity;
    static constexpr std::uint64_t kFrameCapacity = FrameCapacity;
    // Entries come zero-filled (allocateEntries).
    static_assert(std::is_trivially_copyable_v<Packet>, "packet records are plain bytes");

    explicit PcapNetBufferCore(QObject* parent = nullptr) : PcapNetBufferBase(parent) {}

    virtual void addPacket(Addition&& addition)
    {
        const Packet& p = std::get<2>(addition);
        addPacket(std::get<0>(addition), std::get<1>(addition), p.data,
                  std::min<std::uint32_t>(p.length, sizeof p.data));
    }

    // Adds one timed datagram of at most kMaxDatagram bytes.
    void addPacket(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto added = window_.add(t, [&](Entry& e) { fill(e, t, frame, data, length); });
            if (added == Window::Added::Late)
                return this->countLate(); // out of order: never shown
            // A gap of the whole window started afresh.
            if (added == Window::Added::Restarted)
                frames_.eff_clear();
            dropStaleFrames();
            grew = added != Window::Added::SameSlot;
            set(TimeInterval(window_.at(window_.front()).time, t));
            if (frames_.empty() || frames_.peek_back().frame != frame) {
                if (frames_.full())
                    frames_.eff_pop_front();
                frames_.push_back(FrameEntry{frame, t, window_.back() - 1});
            }
        }
        if (grew)
            emit changed();
    }

    void iterate(TimeInterval interval, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_.empty())
            return;
        interval &= get();
        if (!contains(interval.begin()) || !contains(interval.end()))
            return;
        window_.walk(interval.begin(), interval.end(), false,
                     [&](const Entry& e) { sink(e.time, e.packet.data, e.packet.length); });
    }

    void iterate(std::size_t frameId, PacketSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t count = frames_.size();
        for (std::uint64_t i = 0; i < count; ++i) {
            const FrameEntry& f = frameAt(i);
            if (f.frame != frameId)
                continue;
            for (std::uint64_t q = std::max(f.seq, window_.front()); q < window_.back(); ++q) {
                const Entry& e = window_.at(q);
                if (e.frame != frameId)
                    break;
                sink(e.time, e.packet.data, e.packet.length);
            }
            return;
        }
    }

    int findFrameID(Time t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_.empty() || frames_.empty() || !contains(t))
            return -1;
        // The last entry that starts at or before t.
        std::uint64_t lo = 0, hi = frames_.size();
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (frameAt(mid).start <= t)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0)
            return -1;
        const std::uint64_t found = lo - 1;
        if (found + 1 == frames_.size()) {
            // The newest frame is still being received: show the one before.
            if (found == 0)
                return -1;
            return static_cast<int>(frameAt(found - 1).frame);
        }
        return static_cast<int>(frameAt(found).frame);
    }

    int frameCount() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(frames_.size());
    }

    double getFrameStartSeconds(int frame) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame < 0 || std::uint64_t(frame) >= frames_.size())
            return 0.0;
        return toSeconds(frameAt(std::uint64_t(frame)).start);
    }

protected:
    void clearWindow() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set(TimeInterval());
        window_.restart();
        frames_.eff_clear();
    }

private:
    struct Entry {
        Time time;
        std::uint64_t frame;
        Packet packet;
    };
    using FrameEntry = stream_clip::FrameEntry;
    using Window = stream_clip::SlotWindow<Entry, PacketCapacity, kWindowSlots>;

    const FrameEntry& frameAt(std::uint64_t i) { return *(frames_.begin() + std::int64_t(i)); }

    void dropStaleFrames()
    {
        while (!frames_.empty() && frames_.peek_front().seq < window_.front())
            frames_.eff_pop_front();
    }

    static void fill(Entry& e, Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        e.time = t;
        e.frame = frame;
        Packet& p = e.packet;
        p.time = t;
        p.index = 0;
        p.length = std::min<std::uint32_t>(length, sizeof p.data);
        if (p.length)
            std::memcpy(p.data, data, p.length);
    }

    std::mutex mutex_;
    Window window_;
    Ring<FrameEntry, FrameCapacity> frames_;
};

} // namespace zelto::nimbulo
