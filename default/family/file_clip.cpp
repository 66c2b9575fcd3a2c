#include "file_clip.h"

#include "file_loader.h"
#include "stray_time.h"

#include <QFileInfo>

#include <zelto/pcap_saver.h>

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <new>

namespace zelto::nimbulo {

void* detail::mapProfileStorage(std::size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

void detail::unmapProfileStorage(void* p, std::size_t bytes)
{
    munmap(p, bytes);
}

PcapFileBufferBase::PcapFileBufferBase(QObject* parent) : ClipBuffer(parent)
{
    // One reader callback for the clip's life; each walk points it at its sink.
    reader_.callback([this](const std::uint8_t* data, std::uint32_t length) {
        if (sink_)
            (*sink_)(sinkTime_, data, length);
        return 0;
    });
}

PcapFileBufferBase::~PcapFileBufferBase() = default;

PcapFileLoaderBase* PcapFileBufferBase::loader() const
{
    return qobject_cast<PcapFileLoaderBase*>(parent());
}

bool PcapFileBufferBase::running()
{
    PcapFileLoaderBase* l = loader();
    return l && l->fileSource() && l->fileSource()->running.load();
}

bool PcapFileBufferBase::stopped()
{
    PcapFileLoaderBase* l = loader();
    return !l || !l->fileSource() || l->fileSource()->stopped.load();
}

void PcapFileBufferBase::setRunning(bool running)
{
    PcapFileLoaderBase* l = loader();
    if (l && l->fileSource())
        l->fileSource()->running.store(running);
}

void PcapFileBufferBase::setPcapPath(const std::string& path)
{
    const auto size = std::uint64_t(std::max<qint64>(QFileInfo(QString::fromLocal8Bit(path.c_str())).size(), 0));
    std::lock_guard<std::mutex> reading(readerMutex_);
    reader_.load(path);
    playbackPos_.store(reader_.fpos(), std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    fileSize_ = size;
}

double PcapFileBufferBase::scanProgress()
{
    if (!running())
        return 1.0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (profile_.empty() || fileSize_ == 0)
        return 0.0;
    return std::min(1.0, double(profile_.back().offset) / double(fileSize_));
}

void PcapFileBufferBase::addPacketProfile(const Profile& profile)
{
    addPacketProfiles(&profile, 1);
}

void PcapFileBufferBase::addPacketProfiles(const Profile* profiles, std::size_t count)
{
    addPacketProfiles(profiles, nullptr, count);
}

void PcapFileBufferBase::addPacketProfiles(const Profile* profiles, const int* fields, std::size_t count)
{
    bool grew = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t k = 0; k < count; ++k) {
            // Most entries just continue the stream: they go straight on,
            // with what addLocked would decide for them.
            if (!fielded_ && held_.empty() && profile_.size() >= 2) {
                k = appendRunLocked(profiles, k, count, grew);
                if (k == count)
                    break;
            }
            grew = addLocked(profiles[k], fields ? fields[k] : -1) || grew;
        }
    }
    if (grew)
        emit changed();
}

bool PcapFileBufferBase::addLocked(const Profile& profile, int field)
{
    const auto& [scanned, frame, offset] = profile;
    const Time t = scanned + shift_;
    const Entry entry{t, frame, offset};
    // The newest profile rather than the interval's end, which the track
    // moves from its own thread when the clip is shifted.
    if (profile_.empty() || continuesStream(profile_.back().time, t)) {
        strays_ += held_.size();
        held_.clear();
        heldFields_.clear();
        return appendLocked(entry, field);
    }
    if (profile_.size() == 1) {
        // One packet is no stream yet: the stray time may be its own.
        ++strays_;
        ++generation_;
        profile_.clear();
        frameStarts_.clear();
        fields_.clear();
        frameFields_.clear();
        return appendLocked(entry, field);
    }
    if (t < profile_.back().time) {
        ++strays_;
        return false;
    }
    // Held back until packets in a row agree: a single stray time never
    // stretches the clip, a clock change (or a long pause in a recording)
    // loses nothing.
    if (!held_.empty() && !continuesStream(held_.back().time, t)) {
        strays_ += held_.size();
        held_.clear();
        heldFields_.clear();
    }
    held_.push_back(entry);
    heldFields_.push_back(field);
    if (held_.size() < std::size_t(kClockChangeRun))
        return false;
    bool grew = false;
    for (std::size_t k = 0; k < held_.size(); ++k)
        grew = appendLocked(held_[k], heldFields_[k]) || grew;
    held_.clear();
    heldFields_.clear();
    return grew;
}

bool PcapFileBufferBase::shiftTimes(Duration d)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (profile_.empty())
        return false;
    for (Entry& e : profile_)
        e.time += d;
    for (Entry& e : held_)
        e.time += d;
    shift_ += d;
    return true;
}

bool PcapFileBufferBase::appendLocked(const Entry& entry, int field)
{
    const Time t = entry.time;
    // A field outside a byte's range is no window: it is kept as none.
    const std::int8_t f = field >= -1 && field <= 127 ? std::int8_t(field) : std::int8_t(-1);
    if (profile_.empty()) {
        profile_.push_back(entry);
        frameStarts_.assign(1, 0);
        if (fielded_) {
            fields_.assign(1, f);
            frameFields_.assign(1, FieldStarts{});
        }
        set(TimeInterval(t, t));
        lastSlot_ = 0;
        slotBegin_ = t;
        nextSlotAt_ = t + delta_time;
        return true;
    }
    if (t < profile_.back().time)
        return false; // never played or cut: earlier than the newest packet
    if (profile_.size() == 1 && entry.offset > profile_.front().offset && fileSize_ > entry.offset) {
        // Captures of one sensor hold records of one size: room for the
        // whole file at the first record's size, so the profile never moves
        // while it grows (untouched room costs no memory).
        const std::uint64_t record = entry.offset - profile_.front().offset;
        profile_.reserve(std::size_t(std::min<std::uint64_t>(fileSize_ / record + 1024, kMaxReserve)));
        if (fielded_)
            fields_.reserve(profile_.capacity());
    }
    const std::uint64_t lastFrame = profile_[frameStarts_.back()].frame;
    profile_.push_back(entry);
    const std::size_t at = profile_.size() - 1;
    if (entry.frame > lastFrame)
        frameStarts_.push_back(at);
    if (fielded_) {
        fields_.push_back(f);
        if (entry.frame > lastFrame) {
            frameFields_.push_back(FieldStarts{});
            frameFields_.back().start[0] = at;
        } else {
            // A frame keeps its first starts: direction jitter or gaps between
            // the windows can change the field more often than that.
            FieldStarts& s = frameFields_.back();
            if (f != fields_[s.start[std::size_t(s.count)]] && s.count + 1 < kMaxFieldStarts)
                s.start[std::size_t(++s.count)] = at;
        }
    }
    end(t);
    // A division a packet was a good part of the scan: only a packet past
    // the next slot's start (or a moved clip) works its slot out.
    const Time b = begin();
    if (t < nextSlotAt_ && b == slotBegin_)
        return false;
    const std::int64_t slot = (t - b) / delta_time;
    const bool grew = slot > lastSlot_;
    if (grew)
        lastSlot_ = slot;
    slotBegin_ = b;
    nextSlotAt_ = b + delta_time * (lastSlot_ + 1);
    return grew;
}

std::size_t PcapFileBufferBase::appendRunLocked(const Profile* profiles, std::size_t first, std::size_t count,
                                                bool& grew)
{
    // appendLocked's steps for a clip of two or more entries without fields,
    // with what stays the same across the run kept in registers.
    const Duration shift = shift_;
    Time newest = profile_.back().time;
    std::uint64_t lastFrame = profile_[frameStarts_.back()].frame;
    std::size_t k = first;
    for (; k < count; ++k) {
        const auto& [scanned, frame, offset] = profiles[k];
        const Time t = scanned + shift;
        if (t < newest || !continuesStream(newest, t))
            break;
        profile_.push_back(Entry{t, frame, offset});
        if (frame > lastFrame) {
            frameStarts_.push_back(profile_.size() - 1);
            lastFrame = frame;
        }
        newest = t;
        end(t);
        const Time b = begin();
        if (t < nextSlotAt_ && b == slotBegin_)
            continue;
        const std::int64_t slot = (t - b) / delta_time;
        if (slot > lastSlot_) {
            lastSlot_ = slot;
            grew = true;
        }
        slotBegin_ = b;
        nextSlotAt_ = b + delta_time * (lastSlot_ + 1);
    }
    return k;
}

std::uint64_t PcapFileBufferBase::strayPackets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return strays_ + held_.size();
}

std::size_t PcapFileBufferBase::firstAtOrAfter(Time t) const
{
    return static_cast<std::size_t>(
        std::lower_bound(profile_.begin(), profile_.end(), t,
                         [](const Entry& e, Time value) { return e.time < value; }) -
        profile_.begin());
}

void PcapFileBufferBase::readEntries(const Walk& walk, PacketSink sink)
{
    std::array<Entry, kWalkBatch> batch;
    std::array<std::int8_t, kWalkBatch> batchFields;
    sink_ = &sink;
    for (std::size_t i = walk.first; i < walk.last;) {
        std::size_t n = 0;
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (generation_ != walk.generation)
                break;
            const std::size_t end = std::min({walk.last, profile_.size(), i + kWalkBatch});
            for (; i < end; ++i) {
                if (profile_[i].time > walk.until) {
                    last = true;
                    break;
                }
                batchFields[n] = fielded_ ? fields_[i] : std::int8_t(0);
                batch[n++] = profile_[i];
            }
            if (i >= profile_.size())
                last = true;
        }
        // The file and the caller's sink with the index free: the scan
        // goes on appending, lookups from the sink do not deadlock.
        for (std::size_t k = 0; k < n; ++k) {
            sinkTime_ = batch[k].time;
            sinkField_ = fielded_ ? int(batchFields[k]) : kUnrecordedField;
            if (reader_.fpos(batch[k].offset))
                reader_.next();
        }
        playbackPos_.store(reader_.fpos(), std::memory_order_relaxed);
        playbackPort_.store(reader_.distinationPort(), std::memory_order_relaxed);
        if (last)
            break;
    }
    sink_ = nullptr;
    sinkField_ = kUnrecordedField;
}

void PcapFileBufferBase::iterate(TimeInterval interval, PacketSink sink)
{
    int frame;
    {
        std::lock_guard<std::mutex> reading(readerMutex_);
        Walk walk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (profile_.empty())
                return;
            walk = Walk{firstAtOrAfter(interval.begin()), profile_.size(), interval.end(), generation_};
            frame = findFrameLocked(interval.begin());
        }
        readEntries(walk, sink);
    }
    // A mirror head's frame id is the frame or field it last replayed as
    // such: a window by time spans fields of several frames.
    if (!fielded_)
        setFrameId(frame);
}

void PcapFileBufferBase::iterate(std::size_t frame, PacketSink sink)
{
    {
        std::lock_guard<std::mutex> reading(readerMutex_);
        Walk walk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (frame >= frameStarts_.size())
                return;
            // By position: a frame is the run of entries up to the next start.
            const std::size_t last =
                frame + 1 < frameStarts_.size() ? frameStarts_[frame + 1] : profile_.size();
            walk = Walk{frameStarts_[frame], last, Time::max(), generation_};
        }
        readEntries(walk, sink);
    }
    setFrameId(static_cast<int>(frame));
}

bool PcapFileBufferBase::iterateField(std::size_t frame, int field, PacketSink sink)
{
    {
        std::lock_guard<std::mutex> reading(readerMutex_);
        Walk walk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!fielded_ || frame >= frameFields_.size())
                return false;
            const FieldStarts& s = frameFields_[frame];
            const std::size_t end = frame + 1 < frameStarts_.size() ? frameStarts_[frame + 1] : profile_.size();
            std::size_t at = end;
            for (int j = s.count; j >= 0; --j)
                if (fields_[s.start[std::size_t(j)]] == field) {
                    at = s.start[std::size_t(j)];
                    break;
                }
            if (at == end)
                return false;
            std::size_t last = at;
            while (last < end && fields_[last] == field)
                ++last;
            walk = Walk{at, last, Time::max(), generation_};
        }
        readEntries(walk, sink);
    }
    setFrameId(static_cast<int>(frame));
    return true;
}

std::pair<int, int> PcapFileBufferBase::findFrameAndField(Time t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fielded_ || frameFields_.empty() || !contains(t))
        return {-1, -1};
    const auto after = std::upper_bound(frameStarts_.begin(), frameStarts_.end(), t,
                                        [this](Time v, std::size_t at) { return v < profile_[at].time; });
    long f = long(after - frameStarts_.begin()) - 1;
    if (f < 0)
        return {-1, -1};
    int k = frameFields_[std::size_t(f)].count;
    if (std::size_t(f) + 1 == frameStarts_.size() && running()) {
        if (k > 0) {
            --k;
        } else {
            if (f == 0)
                return {-1, -1};
            --f;
            k = frameFields_[std::size_t(f)].count;
        }
    }
    const FieldStarts& s = frameFields_[std::size_t(f)];
    for (int j = k; j >= 0; --j)
        if (profile_[s.start[std::size_t(j)]].time <= t)
            return {int(f), int(fields_[s.start[std::size_t(j)]])};
    return {int(f), -1};
}

void PcapFileBufferBase::setFrameId(int id)
{
    if (frameId_.exchange(id) != id)
        emit frameIDChanged();
}

int PcapFileBufferBase::findFrameLocked(Time t)
{
    if (!contains(t) || frameStarts_.empty())
        return -1;
    const auto startOf = [this](std::int64_t i) { return profile_[frameStarts_[std::size_t(i)]].time; };
    const std::int64_t n = static_cast<std::int64_t>(frameStarts_.size());
    std::int64_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (t >= startOf(mid)) {
            if (mid + 1 < n && t < startOf(mid + 1))
                return static_cast<int>(mid);
            if (mid + 1 >= n) {
                // The scan may still be adding to the last frame; once it has
                // ended the last frame is whole, also when it is the only one.
                if (!running())
                    return static_cast<int>(mid);
                return mid > 0 ? static_cast<int>(mid - 1) : -1;
            }
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return -1;
}

int PcapFileBufferBase::findFrameID(Time time)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return findFrameLocked(time);
}

int PcapFileBufferBase::findFrameID(double seconds)
{
    return std::max(0, findFrameID(zelto::toTime(seconds)));
}

double PcapFileBufferBase::getFrameStartSeconds(int frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (frameStarts_.empty())
        return 0.0;
    const std::size_t i = (frame < 0 || std::size_t(frame) >= frameStarts_.size())
                              ? frameStarts_.size() - 1
                              : std::size_t(frame);
    return toSeconds(profile_[frameStarts_[i]].time);
}

int PcapFileBufferBase::frameCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::min<std::size_t>(frameStarts_.size(), INT_MAX));
}

std::uint64_t PcapFileBufferBase::playbackPosition()
{
    return playbackPos_.load(std::memory_order_relaxed);
}

bool PcapFileBufferBase::writeCut(const QUrl& url, const Walk& walk)
{
    PcapSaver saver;
    if (saver.save(url.toLocalFile().toLocal8Bit().toStdString()) < 0)
        return false;
    // Each record keeps the capture's own time (the reader has just read it).
    const auto write = [this, &saver](Time, const std::uint8_t* d, std::uint32_t n) {
        saver.dump(d, n, 2368, reader_.timestamp_ns());
    };
    readEntries(walk, write);
    saver.close();
    return true;
}

bool PcapFileBufferBase::cutPcap(const QUrl& url, const QString& from, const QString& to)
{
    std::lock_guard<std::mutex> reading(readerMutex_);
    Walk walk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const TimeInterval range =
            TimeInterval(dateMsTimeString2Time(from), dateMsTimeString2Time(to)) & get();
        if (range.empty())
            return false;
        walk = Walk{firstAtOrAfter(range.begin()), profile_.size(), range.end(), generation_};
    }
    return writeCut(url, walk);
}

bool PcapFileBufferBase::cutPcap(const QUrl& url, int firstFrame, int lastFrame)
{
    std::lock_guard<std::mutex> reading(readerMutex_);
    Walk walk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int count = static_cast<int>(std::min<std::size_t>(frameStarts_.size(), INT_MAX));
        if (firstFrame > lastFrame || lastFrame < 0 || firstFrame < 0 || firstFrame >= count)
            return false;
        // Not lastFrame + 1: the largest int is a valid "to the end".
        const std::size_t last = lastFrame < count - 1 ? frameStarts_[std::size_t(lastFrame) + 1]
                                                       : profile_.size();
        walk = Walk{frameStarts_[std::size_t(firstFrame)], last, Time::max(), generation_};
    }
    return writeCut(url, walk);
}

PcapFrameRenderBufferBase* PcapFileBufferBase::detailExportBuffer()
{
    PcapFileLoaderBase* l = loader();
    return l ? l->frameRenderBuffer() : nullptr;
}

int PcapFileBufferBase::playbackPort()
{
    return playbackPort_.load(std::memory_order_relaxed);
}

void PcapFileBufferBase::setDetailExport(bool on, const QUrl& url)
{
    if (PcapFrameRenderBufferBase* frb = detailExportBuffer())
        frb->setPointsInfoExport(on, url);
}

} // namespace zelto::nimbulo
