#pragma once

#include "../default_export.h"
#include "file_clip.h"
#include "model_roles.h"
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
#include <vector>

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

// The bytes of a stream clip's datagrams, oldest first, in chunks of 1 MiB
// taken as the window grows and given back as it drains: a window costs
// what its datagrams hold, not its count times the model's largest
// datagram. A datagram never straddles two chunks. A few given-back chunks
// are kept for the next ones, so a steady stream maps none.
class ByteArena {
public:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    static constexpr std::size_t kSpares = 4;

    // Room for `maxBytes` of datagrams of at most `largest` bytes, whatever
    // the chunk ends they leave unused.
    ByteArena(std::size_t maxBytes, std::size_t largest)
        : limit_(std::max<std::size_t>(2, (maxBytes + kChunk - largest - 1) / (kChunk - largest) + 1)), used_(limit_)
    {
        static_assert(kChunk > NetSource::kPacketCapacity, "a chunk holds the largest datagram");
        spares_.reserve(kSpares);
    }
    ~ByteArena()
    {
        for (std::size_t k = 0; k < count_; ++k)
            free(used_[(head_ + k) % limit_]);
        for (std::uint8_t* c : spares_)
            free(c);
    }
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;

    // Whether `length` bytes fit without a chunk in use given back.
    bool fits(std::uint32_t length) const { return (count_ > 0 && fill_ + length <= kChunk) || count_ < limit_; }
    // `length` bytes at the back and the number of their chunk; fits(length).
    std::uint8_t* take(std::uint32_t length, std::uint64_t& chunk)
    {
        if (count_ == 0 || fill_ + length > kChunk)
            open();
        std::uint8_t* at = used_[(head_ + count_ - 1) % limit_] + fill_;
        fill_ += length;
        chunk = next_ - 1;
        return at;
    }
    // Gives back the chunks before chunk `oldest`, the oldest held datagram's.
    void releaseBefore(std::uint64_t oldest)
    {
        while (count_ > 1 && first_ < oldest) {
            retire(used_[head_]);
            head_ = (head_ + 1) % limit_;
            --count_;
            ++first_;
        }
    }
    // Nothing held: only the newest chunk stays, written again from its start.
    void clear()
    {
        releaseBefore(next_);
        fill_ = 0;
    }
    // Chunks held, given-back ones kept for reuse included.
    std::size_t chunks() const { return count_ + spares_.size(); }

private:
    void open()
    {
        std::uint8_t* c = nullptr;
        if (!spares_.empty()) {
            c = spares_.back();
            spares_.pop_back();
        } else {
            c = static_cast<std::uint8_t*>(zelto::impl::allocateZeroed(kChunk, 1));
        }
        used_[(head_ + count_) % limit_] = c;
        if (count_++ == 0)
            first_ = next_;
        ++next_;
        fill_ = 0;
    }
    void retire(std::uint8_t* c)
    {
        if (spares_.size() < kSpares)
            spares_.push_back(c);
        else
            free(c);
    }
    static void free(std::uint8_t* c) { zelto::impl::freeZeroed(c, kChunk, 1); }

    std::size_t limit_;                // chunks in use at most
    std::vector<std::uint8_t*> used_;  // a ring of count_ chunks from head_
    std::vector<std::uint8_t*> spares_;
    std::size_t head_ = 0, count_ = 0, fill_ = 0; // fill_: bytes taken of the newest
    std::uint64_t first_ = 0, next_ = 0;          // numbers of used_[head_] and of the next chunk
};

// The packets of a stream clip by time: a ring of Capacity entries numbered
// by a running sequence, [front, back) held, their bytes in a ByteArena of
// at most MaxBytes (datagrams of at most Largest), and the newest Slots
// slots of 25 ms, each pointing at the sequence of its first packet. An
// Entry has a `time`, and `data`, `length` and `chunk` that the window
// sets; a slot whose packet has left the ring is recognised, not followed.
// The oldest packets leave when either the count or the bytes would be
// exceeded.
template <class Entry, std::uint64_t Capacity, std::int64_t Slots, std::size_t MaxBytes, std::uint32_t Largest>
class SlotWindow {
public:
    static constexpr std::int64_t kSlots = Slots;

    SlotWindow() : entries_(allocateEntries<Entry>(Capacity)), bytes_(MaxBytes, Largest) {}

    Entry& at(std::uint64_t seq) { return entries_[seq % Capacity]; }
    const Entry& at(std::uint64_t seq) const { return entries_[seq % Capacity]; }
    std::uint64_t front() const { return front_; }
    std::uint64_t back() const { return back_; }
    bool empty() const { return front_ == back_; }
    std::uint64_t size() const { return back_ - front_; }
    const Entry& newest() const { return at(back_ - 1); }
    // Whether a datagram of `length` bytes goes in without the oldest leaving.
    bool fits(std::uint32_t length) const { return size() < Capacity && bytes_.fits(clamp(length)); }
    // Arena chunks of 1 MiB mapped now.
    std::size_t chunks() const { return bytes_.chunks(); }

    // Drops every packet; the slots are re-pointed as packets come.
    void restart() { setFront(back_); }
    // Drops the oldest packets up to `seq`.
    void dropBefore(std::uint64_t seq) { setFront(std::max(front_, std::min(seq, back_))); }
    // Drops the packets of the slots that slot n pushes out of the window.
    void dropOutside(std::int64_t n)
    {
        std::uint64_t q = front_;
        while (q < back_ && slotOf(at(q).time) <= n - Slots)
            ++q;
        setFront(q);
    }
    // The entry to fill at the back, with room for `length` bytes (at most
    // Largest); the oldest leave a full ring.
    Entry& append(std::uint32_t length)
    {
        length = clamp(length);
        if (size() == Capacity)
            setFront(front_ + 1);
        while (!bytes_.fits(length))
            setFront(front_ + 1); // ends: an empty window frees all but one chunk
        Entry& e = at(back_++);
        e.data = bytes_.take(length, e.chunk);
        e.length = length;
        return e;
    }
    // Slot n starts at the newest packet; so do the slots after m up to n.
    void startSlot(std::int64_t n) { slots_[slotIndex(n, Slots)] = back_ - 1; }
    void startSlots(std::int64_t m, std::int64_t n)
    {
        for (std::int64_t s = m + 1; s <= n; ++s)
            startSlot(s);
    }

    enum class Added { Late, SameSlot, NewSlot, Restarted };
    // Files a packet of time t and `length` bytes that `fill(entry)` writes,
    // in time order: an older one than the newest is not filed (Late); one a
    // whole window after it empties the ring first (Restarted: the caller's
    // other indexes start afresh too).
    template <class Fill>
    Added add(Time t, std::uint32_t length, Fill&& fill)
    {
        const std::int64_t n = slotOf(t);
        if (empty()) {
            fill(append(length));
            startSlot(n);
            return Added::NewSlot;
        }
        const Time newest = this->newest().time;
        if (t < newest)
            return Added::Late;
        const std::int64_t m = slotOf(newest);
        if (m == n) {
            fill(append(length));
            return Added::SameSlot;
        }
        if (m <= n - Slots) {
            restart();
            fill(append(length));
            startSlot(n);
            return Added::Restarted;
        }
        dropOutside(n);
        fill(append(length));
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
    static std::uint32_t clamp(std::uint32_t length) { return std::min(length, Largest); }
    // Every drop goes here, so the chunks of departed packets go back, and
    // so do the entries' pages: a ring of Capacity entries that a window
    // of far fewer walks through would otherwise be resident whole.
    void setFront(std::uint64_t q)
    {
        front_ = q;
        if (front_ == back_)
            bytes_.clear();
        else
            bytes_.releaseBefore(at(front_).chunk);
        if (front_ - released_ >= kReleaseEntries || front_ == back_)
            releaseEntries();
    }
    // Gives back the whole pages of the entries of [released_, front_)
    // whose slots no held packet uses (zero pages read back as entries).
    void releaseEntries()
    {
        if constexpr (Capacity * sizeof(Entry) < zelto::impl::kMappedStorageMin)
            return; // calloc'd: the heap's pages
        const std::uint64_t from = std::max(released_, back_ > Capacity ? back_ - Capacity : 0);
        released_ = front_;
        if (from >= front_)
            return;
        const std::uint64_t a = from % Capacity, n = front_ - from;
        releaseSlots(a, std::min(n, Capacity - a));
        if (a + n > Capacity)
            releaseSlots(0, a + n - Capacity);
    }
    void releaseSlots(std::uint64_t first, std::uint64_t count)
    {
        const std::size_t page = zelto::impl::storagePage();
        const auto begin = reinterpret_cast<std::uintptr_t>(entries_.get() + first);
        const auto end = reinterpret_cast<std::uintptr_t>(entries_.get() + first + count);
        const std::uintptr_t from = (begin + page - 1) / page * page, to = end / page * page;
        if (to > from)
            zelto::impl::releaseZeroedPages(reinterpret_cast<void*>(from), to - from);
    }
    // Entries that leave before their pages are given back.
    static constexpr std::uint64_t kReleaseEntries = 4096;

    Entries<Entry> entries_;
    ByteArena bytes_;
    std::uint64_t front_ = 0;
    std::uint64_t back_ = 0;
    std::uint64_t released_ = 0; // entries before it had their pages given back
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

// One datagram of a stream clip as received, with its time, its frame and
// (for the clips that keep one) its field; its bytes (no more than the
// hand-off carries) lie in the window's arena.
struct Entry {
    Time time;
    std::uint64_t frame;
    std::int32_t field;
    std::uint32_t length; // set by the window, with data and chunk
    std::uint8_t* data;
    std::uint64_t chunk;

    void fill(Time t, std::uint64_t f, int fieldOf, const std::uint8_t* source)
    {
        time = t;
        frame = f;
        field = fieldOf;
        if (length)
            std::memcpy(data, source, length);
    }
};

// The frames of a clip whose packets carry their frame: the newest Capacity
// frames by the sequence of their first packet and their start.
template <std::uint64_t Capacity>
class FrameStarts {
public:
    std::uint64_t size() const { return ring_.size(); }
    bool empty() const { return ring_.empty(); }
    bool full() const { return ring_.full(); }
    const FrameEntry& oldest() const { return ring_.peek_front(); }
    const FrameEntry& newest() const { return ring_.peek_back(); }
    void clear() { ring_.eff_clear(); }
    void popOldest() { ring_.eff_pop_front(); }
    // Files a frame whose first packet has sequence `seq`; the oldest leaves
    // a full ring.
    void push(std::uint64_t frame, Time start, std::uint64_t seq)
    {
        if (ring_.full())
            ring_.eff_pop_front();
        ring_.push_back(FrameEntry{frame, start, seq});
    }
    // Drops the frames whose first packet has left the window.
    void dropBefore(std::uint64_t front)
    {
        while (!ring_.empty() && ring_.peek_front().seq < front)
            ring_.eff_pop_front();
    }
    const FrameEntry& at(std::uint64_t k) { return *(ring_.begin() + std::int64_t(k)); }
    Time start(std::uint64_t k) { return at(k).start; }

    // The frame under t; the newest is still being received, so a time in
    // it gives the frame before (-1 with fewer than two frames).
    long findFrameID(Time t)
    {
        if (ring_.size() < 2)
            return -1;
        const auto first = ring_.begin();
        const auto whole = first + std::int64_t(ring_.size() - 1);
        const auto after = std::upper_bound(first, whole, t, [](Time v, const FrameEntry& f) { return v < f.start; });
        if (after == first)
            return -1;
        return long((after - 1)->frame);
    }

    // The held packets of frame `id`, from its first up to one of another
    // frame.
    template <class Window, class Sink>
    void walk(std::uint64_t id, const Window& window, Sink&& sink)
    {
        for (const FrameEntry& f : ring_) {
            if (f.frame != id)
                continue;
            for (std::uint64_t q = std::max(f.seq, window.front()); q < window.back(); ++q) {
                const auto& e = window.at(q);
                if (e.frame != id)
                    break;
                sink(e);
            }
            return;
        }
    }

private:
    Ring<FrameEntry, Capacity> ring_;
};

inline constexpr std::uint64_t kWindowByteLimit = std::uint64_t(256) << 20;

// What every stream clip is: the hand-off queue of whole datagrams, the
// receive thread's detector (which outlives the clip's resets), the packets
// by time (SlotWindow) and a frame index, all read and changed under the
// clip's lock. The clips differ only in how they add packets and index
// frames: Frames gives size(), clear(), start(k), findFrameID(t) and
// walk(id, window, sink).
template <class Traits, class Frames, std::uint64_t PacketCapacity, std::uint64_t QueueCapacity>
class StreamClip : public PcapNetBufferBase, public PcapClipInterface {
public:
    static constexpr std::uint32_t kMaxDatagram = maxDatagram<typename Traits::Packet>;
    using Datagram = stream_clip::Datagram<kMaxDatagram>;
    using Queue = BlockingRing<Datagram, queueDepth(QueueCapacity, sizeof(Datagram))>;
    using Detector = LiveDetector<Traits>;
    using Entry = stream_clip::Entry;

    static constexpr std::int64_t kWindowSlots = 128;
    static constexpr std::uint64_t kPacketCapacity = PacketCapacity;
    // The window's bytes at most: its count of the largest datagrams, but
    // never more than kWindowByteLimit (at the top rates the window holds a
    // fraction of that; a flood of the largest datagrams ends it sooner).
    static constexpr std::size_t kWindowBytes =
        std::size_t(std::min<std::uint64_t>(PacketCapacity * kMaxDatagram, kWindowByteLimit));

    explicit StreamClip(QObject* parent) : PcapNetBufferBase(parent) {}

    Queue& queue() { return *queue_; }
    Detector& detector() { return detector_; }

    // The clip interval, read under the lock (the receive thread moves it).
    TimeInterval window()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return get();
    }
    // Packets held in the window.
    std::uint64_t packetCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return window_.size();
    }
    // Packets the clip did not keep for arriving after a newer one.
    std::uint64_t latePackets() const { return late_.load(std::memory_order_relaxed); }

    void iterate(TimeInterval interval, PacketSink sink) override
    {
        walkEntries(interval, [&](const Entry& e) { sink(e.time, e.data, e.length); });
    }

    void iterate(std::size_t frameId, PacketSink sink) override
    {
        walkEntries(frameId, [&](const Entry& e) { sink(e.time, e.data, e.length); });
    }

    int findFrameID(Time t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_.empty() || !contains(t))
            return -1;
        return int(frames_.findFrameID(t));
    }

    int frameCount() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(frames_.size());
    }

    double getFrameStartSeconds(int frame) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame < 0 || std::uint64_t(frame) >= std::uint64_t(frames_.size()))
            return 0.0;
        return toSeconds(frames_.start(std::uint64_t(frame)));
    }

protected:
    // The replays' walks over the held entries, under the clip's lock: a
    // clip that hands over more than the bytes reads them from the entry.
    template <class F>
    void walkEntries(TimeInterval interval, F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_.empty())
            return;
        interval &= get();
        if (!contains(interval.begin()) || !contains(interval.end()))
            return;
        window_.walk(interval.begin(), interval.end(), walksFromOldest(), f);
    }
    template <class F>
    void walkEntries(std::size_t frameId, F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.walk(std::uint64_t(frameId), window_, f);
    }

    using Window = SlotWindow<Entry, PacketCapacity, kWindowSlots, kWindowBytes, kMaxDatagram>;

    void clearWindow() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set(TimeInterval());
        window_.restart();
        frames_.clear();
    }
    // Whether a walk by time starts at the oldest packet rather than at its
    // slot (a clip that did not keep its slots); under the lock.
    virtual bool walksFromOldest() const { return false; }
    void countLate() { late_.fetch_add(1, std::memory_order_relaxed); }

    std::mutex mutex_;
    Window window_;
    Frames frames_;

private:
    std::unique_ptr<Queue> queue_{new Queue};
    Detector detector_{};
    std::atomic<std::uint64_t> late_{0};
};

// The clip of packets that carry their frame, and what its two forms (by
// time; by time or by frame) take from the receive thread.
template <class Traits, std::uint64_t PacketCapacity, std::uint64_t FrameCapacity, std::uint64_t QueueCapacity>
class FramedClip : public StreamClip<Traits, FrameStarts<FrameCapacity>, PacketCapacity, QueueCapacity> {
    using Base = StreamClip<Traits, FrameStarts<FrameCapacity>, PacketCapacity, QueueCapacity>;

public:
    using Packet = typename Traits::Packet;
    using Addition = std::tuple<Time, std::uint64_t, Packet>;
    static constexpr std::uint64_t kFrameCapacity = FrameCapacity;
    static_assert(std::is_trivially_copyable_v<Packet>, "packet records are plain bytes");

    explicit FramedClip(QObject* parent) : Base(parent) {}

protected:
    using Entry = typename Base::Entry;
    using Window = typename Base::Window;

    // Calls add(time, frame, bytes, length) with an addition's parts.
    template <class Add>
    static void unpack(const Addition& a, Add&& add)
    {
        const Packet& p = std::get<2>(a);
        add(std::get<0>(a), std::get<1>(a), p.data, std::min<std::uint32_t>(p.length, sizeof p.data));
    }
};

} // namespace stream_clip

// The stream clip of one model. Packets are numbered by a running sequence;
// the slot and frame indexes keep sequences, so an index entry whose packet
// has left the window is recognised rather than followed.
template <class Traits, std::uint64_t PacketCapacity = 144000, std::uint64_t FrameCapacity = 1024,
          std::uint64_t QueueCapacity = 8192>
class PcapNetBufferCore : public stream_clip::FramedClip<Traits, PacketCapacity, FrameCapacity, QueueCapacity> {
public:
    static constexpr std::uint64_t kFrameModulo = Traits::kFrameModulo;

    explicit PcapNetBufferCore(QObject* parent = nullptr) : PcapNetBufferCore::FramedClip(parent) {}

    virtual void addPacket(typename PcapNetBufferCore::Addition&& a)
    {
        this->unpack(a, [this](Time t, std::uint64_t f, const std::uint8_t* d, std::uint32_t n) { addPacket(t, f, d, n); });
    }

    // Adds one timed datagram of at most kMaxDatagram bytes.
    void addPacket(Time t, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length)
    {
        bool grew = false;
        {
            std::lock_guard<std::mutex> lock(this->mutex_);
            auto& window = this->window_;
            auto& frames = this->frames_;
            using Window = typename PcapNetBufferCore::Window;
            const auto added = window.add(t, length, [&](auto& e) { e.fill(t, frame, -1, data); });
            if (added == Window::Added::Late)
                return this->countLate(); // out of order: never shown
            // A gap of the whole window started afresh.
            if (added == Window::Added::Restarted)
                frames.clear();
            frames.dropBefore(window.front());
            grew = added != Window::Added::SameSlot;
            this->set(TimeInterval(window.at(window.front()).time, t));
            if (frames.empty() || frames.newest().frame != frame)
                frames.push(frame, t, window.back() - 1);
        }
        if (grew)
            emit this->changed();
    }
};

} // namespace zelto::nimbulo
