#pragma once

#include "../default_export.h"
#include "pcap_clip.h"

#include <Core/track_buffer.h>
#include <zelto/pcap_loader.h>

#include <QUrl>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zelto::nimbulo {

class PcapFileLoaderBase;
class PcapFrameRenderBufferBase;

namespace detail {
// Storage of a profile: large blocks come straight from mmap on huge pages,
// so a scan that fills millions of entries takes a page fault per 2 MiB,
// not per 4 KiB. Untouched room still costs no memory.
void* mapProfileStorage(std::size_t bytes);
void unmapProfileStorage(void* p, std::size_t bytes);
constexpr std::size_t kProfileMapAt = std::size_t(2) << 20;

template <class T>
struct ProfileAllocator {
    using value_type = T;
    ProfileAllocator() = default;
    template <class U>
    ProfileAllocator(const ProfileAllocator<U>&) {}
    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kProfileMapAt)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(mapProfileStorage(bytes));
    }
    void deallocate(T* p, std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kProfileMapAt)
            std::allocator<T>().deallocate(p, n);
        else
            unmapProfileStorage(p, bytes);
    }
    template <class U>
    bool operator==(const ProfileAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const ProfileAllocator<U>&) const { return false; }
};
} // namespace detail

// Width of the time slots by which clips signal their growth.
constexpr Duration delta_time = std::chrono::milliseconds(25);

// A capture on a timeline track. It keeps a profile of every accepted packet
// (time, frame, file offset), 24 bytes each, and re-reads the packets from
// the file when played. Lookups search the profile by time, so memory grows
// with the packet count whatever time span the packets claim.
class NIMBULO_DEFAULT_EXPORT PcapFileBufferBase : public ClipBuffer, public PcapClipInterface {
    Q_OBJECT
    Q_PROPERTY(int frameCount READ frameCount NOTIFY changed)
    Q_PROPERTY(int frameID READ frameID NOTIFY frameIDChanged)
    // The share of the capture the scan has profiled, 0 to 1.
    Q_PROPERTY(double scanProgress READ scanProgress NOTIFY changed)

public:
    using Profile = std::tuple<Time, std::uint64_t, std::uint64_t>;

    explicit PcapFileBufferBase(QObject* parent = nullptr);
    ~PcapFileBufferBase() override;

    bool running() override;
    bool stopped() override;
    void setRunning(bool running) override;
    // Loading while the scan runs.
    bool loading() override { return running(); }
    double scanProgress();

    virtual void setPcapPath(const std::string& path);
    virtual void addPacketProfile(const Profile& profile);
    // Consecutive profile entries of the scan at once: one lock, at most one
    // changed() for them all.
    void addPacketProfiles(const Profile* profiles, std::size_t count);

    // Re-read the packets of an interval (inside the clip) or of the frame
    // at a position, handing each with its profiled time.
    void iterate(TimeInterval interval, PacketSink sink) override;
    void iterate(std::size_t frame, PacketSink sink) override;
    int findFrameID(Time time) override;
    Q_INVOKABLE int findFrameID(double seconds);
    Q_INVOKABLE double getFrameStartSeconds(int frame);
    Q_INVOKABLE bool cutPcap(const QUrl& url, const QString& from, const QString& to);
    Q_INVOKABLE bool cutPcap(const QUrl& url, int firstFrame, int lastFrame);
    Q_INVOKABLE void setDetailExport(bool on, const QUrl& url = QUrl());

    int frameCount();
    int frameID() const { return frameId_.load(std::memory_order_relaxed); }

    // File offset the playback reader reads next (the scan's throttle).
    std::uint64_t playbackPosition();

    // Packets left out for a stray time.
    std::uint64_t strayPackets();

signals:
    void frameIDChanged();

protected:
    // For clips of mirror heads: every profile also keeps its mirror field
    // (one byte), and every frame its first kMaxFieldStarts field starts.
    // Off, the clip keeps none of it.
    static constexpr int kMaxFieldStarts = 8;
    void indexFields() { fielded_ = true; }
    void addPacketProfiles(const Profile* profiles, const int* fields, std::size_t count);
    // Re-reads the newest run of `field` in the frame at position `frame`;
    // false (nothing read) when the frame holds no start of it.
    bool iterateField(std::size_t frame, int field, PacketSink sink);
    // Within a replay's sink: the field the scan recorded with the packet.
    int sinkField() const { return sinkField_; }
    // The frame and field under `t`, (-1, -1) outside the clip. While the
    // scan runs the newest field start is left out (a last frame without
    // another gives the frame before it).
    std::pair<int, int> findFrameAndField(Time t);

    // For a model whose clip takes a time offset: adds d to the time of
    // every profile, and of every one the scan still brings, so a shift
    // during the scan drops none of the later packets. False when nothing
    // is profiled yet.
    bool shiftTimes(Duration d);
    // The render buffer setDetailExport switches: the loader's, unless the
    // model finds it otherwise (null: none).
    virtual PcapFrameRenderBufferBase* detailExportBuffer();
    // The destination port of the packets the playback reader has read.
    int playbackPort();

private:
    struct Entry {
        Time time;
        std::uint64_t frame;
        std::uint64_t offset;
    };

    struct FieldStarts {
        int count = 0; // index of the newest start
        std::array<std::size_t, kMaxFieldStarts> start{};
    };

    // How many profile entries a walk copies under mutex_ before it reads
    // them from the file with the mutex released.
    static constexpr std::size_t kWalkBatch = 64;

    PcapFileLoaderBase* loader() const;
    // The most entries reserved ahead (a capture of 24 GB of small records).
    static constexpr std::uint64_t kMaxReserve = std::uint64_t(1) << 28;
    bool addLocked(const Profile& profile, int field); // true when the clip grew a slot
    bool appendLocked(const Entry& entry, int field); // true when the clip grew a slot
    // appendLocked for the entries from `first` on that continue the stream
    // of a clip without fields or held entries; the index of the first
    // entry that does not (count when all do).
    std::size_t appendRunLocked(const Profile* profiles, std::size_t first, std::size_t count, bool& grew);
    std::size_t firstAtOrAfter(Time t) const; // under the lock
    int findFrameLocked(Time t);
    // A walk's range of profile positions, taken under mutex_.
    struct Walk {
        std::size_t first = 0;
        std::size_t last = 0;
        Time until = Time::max();
        std::uint64_t generation = 0;
    };
    // Reads the walk's packets with readerMutex_ held and mutex_ released
    // but for each copy of the next entries.
    void readEntries(const Walk& walk, PacketSink sink);
    void setFrameId(int id);
    bool writeCut(const QUrl& url, const Walk& walk);

    // Locks: readerMutex_ before mutex_, never the other way round.
    // readerMutex_: the playback reader and the sink it delivers to (one
    // replay or cut at a time). mutex_: the profile, the frame and field
    // starts, the slots and the stray count; held for lookups and appends
    // only, never across a disk read or a caller's callback.
    std::mutex readerMutex_;
    PcapLoader reader_;
    const PacketSink* sink_ = nullptr;
    int sinkField_ = kUnrecordedField;
    Time sinkTime_{};
    std::atomic<std::uint64_t> playbackPos_{0};
    std::atomic<int> playbackPort_{0};
    std::mutex mutex_;
    // Grows when the profile is emptied: a walk begun before then stops
    // instead of reading the positions of other packets.
    std::uint64_t generation_ = 0;
    std::vector<Entry, detail::ProfileAllocator<Entry>> profile_;
    std::vector<std::size_t> frameStarts_; // profile positions, one per frame
    std::int64_t lastSlot_ = -1;
    Time slotBegin_{};  // the clip's begin that nextSlotAt_ counts from
    Time nextSlotAt_{}; // the first time of the slot after lastSlot_
    std::vector<Entry> held_; // a run of stray times, not yet a clock change
    std::vector<int> heldFields_;
    bool fielded_ = false;
    std::vector<std::int8_t, detail::ProfileAllocator<std::int8_t>> fields_; // per profile, when fielded
    std::vector<FieldStarts> frameFields_;                                    // per frame, when fielded
    std::uint64_t strays_ = 0;
    Duration shift_{0}; // added to each profile the scan brings
    std::atomic<int> frameId_{0};
    std::uint64_t fileSize_ = 0;
};

} // namespace zelto::nimbulo
