#pragma once
// The machinery of the heads that scan through a rotating mirror (LirvanFenn
// and the models built on it). Packets carry neither a frame nor a field
// number: each mirror face sweeps one field, found from the packet's azimuth
// and the windows of the corrections, and frames are cut either where the
// azimuth passes a split point or where the field changes.
//
//   - windowContains / Windows::fieldOf: the circular window test and search;
//   - Detector: frame counter, direction flag and the field a capture's index
//     records, for the file scan and the live stream (frames cut at the
//     split, at field changes or, for packets that name their mirror side,
//     at side changes);
//   - Geometry, GeometryCell: the split azimuth and the windows of each packet
//     version, published once per change to the detecting threads;
//   - SequenceCheck: lost datagrams by sequence number;
//   - LiveFrames: the newest frames of a live stream with their field starts,
//     over the running packet sequences of the stream clip;
//   - playStep: what a producer step shows in each play mode.
//
// Everything here is plain C++ and takes angles as integers in the units of
// the packet version (a turn is `turn` units).
#include <zelto/time.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelto::MirrorField {

// The window arrays of the corrections hold this many fields.
constexpr int kMaxFields = 8;
constexpr int kNoField = -1;
// A packet that reached its decoder without the field its loader recorded
// (none of the recorded values: -1 and 2 - field backwards included).
constexpr std::int32_t kUnrecorded = std::numeric_limits<std::int32_t>::min();

// a mod m in [0, m), for any sign of a (m > 0).
constexpr std::int64_t wrap(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The same, without a division for the values within a turn of the range
// (the per-point case).
constexpr std::int64_t wrapNear(std::int64_t a, std::int64_t m)
{
    if (a >= 0) {
        if (a < m)
            return a;
        if (a < 2 * m)
            return a - m;
    } else if (a >= -m) {
        return a + m;
    }
    return wrap(a, m);
}

// Whether `a` lies on the circular arc from `start` to `end`, both ends
// included. The three wrapped distances keep the test exact for any input,
// so a corrupt window cannot make it wrap around.
constexpr bool windowContains(std::int64_t a, std::int64_t start, std::int64_t end, std::int64_t turn)
{
    return wrap(a - start, turn) + wrap(end - a, turn) == wrap(end - start, turn);
}

// The field windows of one packet version, in that version's units.
struct Windows {
    std::int64_t turn = 1;
    int count = 0; // windows searched; more than kMaxFields are never read
    std::array<std::int64_t, kMaxFields> start{};
    std::array<std::int64_t, kMaxFields> end{};

    int searched() const { return std::clamp(count, 0, kMaxFields); }
    // The first window holding `azimuth`, kNoField when none does.
    int fieldOf(std::int64_t azimuth) const
    {
        const int n = searched();
        for (int i = 0; i < n; ++i)
            if (windowContains(azimuth, start[std::size_t(i)], end[std::size_t(i)], turn))
                return i;
        return kNoField;
    }
};

// The working default of the line's corrections (0.01 degree): three faces,
// each sweeping 60 degrees of motor azimuth, 120 degrees apart from 30
// degrees on; a channel offset of one face span centres the view ahead, as
// the mirror doubles the face's travel.
struct DefaultFaces {
    static constexpr int kCount = 3, kFirst = 3000, kSpan = 6000, kPitch = 12000;
    static constexpr int start(int face) { return kFirst + face * kPitch; }
    static constexpr int end(int face) { return start(face) + kSpan; }
};

// The most packet versions one model of the line sends with windows of
// their own.
constexpr std::size_t kMaxVersions = 8;

// What the frame detectors read of a model's corrections: the frame split
// azimuth (1/25,600 degree) and the field windows of each of its packet
// versions, at the rows the model gives them.
struct Geometry {
    std::int64_t split = 0;
    std::array<Windows, kMaxVersions> windows{};
};

// Where 4.6 unit n of a packet's laser groups falls in a channel
// configuration: its loop, its row and the loop's azimuth offset in
// 1/25,600 degree.
struct LoopCell {
    unsigned loop, row;
    std::int32_t offset;
};
constexpr LoopCell loopCell(unsigned n)
{
    if (n <= 707)
        return {0, n % 354, 0};
    if (n <= 1307)
        return {1, (n - 708) % 300, 1280};
    return {2, (n - 1308) % 300, 2560};
}
// How many units from n on lie in n's loop along consecutive rows, n's
// own included: up to its period's last row, which never passes its loop's
// end.
constexpr unsigned loopRunFrom(unsigned n)
{
    if (n <= 707)
        return 354 - n % 354;
    if (n <= 1307)
        return 300 - (n - 708) % 300;
    return 300 - (n - 1308) % 300;
}

// The cell of unit n in a configuration's loops (1-based channels; 0 for
// none and for a cell the table lacks) and its loop's offset.
struct ConfiguredChannel {
    int channel;
    std::int32_t offset;
};
template <class Loops>
ConfiguredChannel configuredChannel(const Loops& loops, unsigned n)
{
    const LoopCell cell = loopCell(n);
    const bool held = cell.loop < loops.size() && cell.row < loops[cell.loop].size();
    return {held ? int(loops[cell.loop][cell.row]) : 0, cell.offset};
}

// The comma-separated fields of one line of a configuration table, empty
// ones included (a line without a comma is one field).
inline std::vector<std::string> commaFields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = line.find(',', from);
        out.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

// ---------------------------------------------------------------------------
// Adjust rows: the azimuth-indexed adjust tables of the corrections, one row
// of 360 / step samples per channel or sensor. Every channel of a block
// reads its row at the same azimuth, so a decoder finds the column once per
// block and only the row changes from point to point.

// Where an azimuth falls between two columns of a row; `valid` false: the
// corrections adjust nothing.
struct AdjustColumn {
    unsigned column = 0, next = 0;
    float x = 0.0f;
    bool valid = false;

    // The sample of the row starting at `row`, `x` of the way to `next`.
    float of(const std::int8_t* row) const { return (1.0f - x) * float(row[column]) + x * float(row[next]); }
};

// n / d for the row starts of the adjust tables (n below 2^18, d from 1 to
// 255) by a multiplication: the point loops need one per channel.
class RowDivider {
public:
    explicit RowDivider(unsigned d) : m_(d ? ((std::uint64_t(1) << kShift) + d - 1) / d : 0) {}
    std::uint32_t operator()(std::uint32_t n) const { return std::uint32_t((std::uint64_t(n) * m_) >> kShift); }

    static constexpr std::uint32_t kMaxNumerator = 1u << 18;

private:
    // With m = ceil(2^40 / d) the quotient's error stays below 2^-22, less
    // than the 1/d a fraction keeps from the next whole number.
    static constexpr unsigned kShift = 40;
    std::uint64_t m_;
};

// The geometry of corrections of a head whose 4.1 packets search the 16-bit
// windows (row 0) and whose later versions search `Later`'s (row 1), cut at
// the corrections' frame split azimuth.
template <auto Later, class Corrections>
Geometry geometryOf41And(const Corrections& corrections)
{
    Geometry g;
    g.split = corrections.getFrameSplitAzimuth();
    g.windows[0] = corrections.windows41();
    g.windows[1] = (corrections.*Later)();
    return g;
}

// A geometry published to the threads that detect frames. A reader keeps
// its own copy and the stamp of it: per datagram it loads one atomic, and
// copies under the lock only after a new publication. Stamps are unique to
// the process, so a reader that moves to another cell always copies.
class GeometryCell {
public:
    void publish(const Geometry& g)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = g;
        stamp_.store(nextStamp(), std::memory_order_release);
    }
    Geometry get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // Brings `copy` up to date; false when it was.
    bool refresh(Geometry& copy, std::uint64_t& seen) const
    {
        if (stamp_.load(std::memory_order_acquire) == seen)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        copy = value_;
        seen = stamp_.load(std::memory_order_relaxed);
        return true;
    }

private:
    static std::uint64_t nextStamp()
    {
        static std::atomic<std::uint64_t> stamps{0};
        return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    mutable std::mutex mutex_;
    Geometry value_;
    std::atomic<std::uint64_t> stamp_{nextStamp()};
};

// Whether the points of a field are drawn by per-field flags: a field that
// has no flag (none, 65535 in a point, or a backward-recorded value outside
// the flags) is hidden.
template <std::size_t N>
bool fieldShown(const std::array<bool, N>& flags, int field)
{
    return field >= 0 && std::size_t(field) < N && flags[std::size_t(field)];
}

enum class Caller { FileScan, LiveStream };

// The per-packet state of one capture scan or one live stream.
template <class FrameCounter>
struct Detector {
    struct Result {
        FrameCounter frame;
        int field;    // the window of the packet, kNoField for none
        int recorded; // the field the capture's index stores
    };

    explicit Detector(Caller caller, int backwardBase = 2)
        : previousField(caller == Caller::FileScan ? kNoField : 0), tracksDirection(caller == Caller::FileScan),
          backwardBase(backwardBase)
    {
    }

    std::int64_t previousRelative = 0;
    FrameCounter frame = 0;
    int previousField;
    bool forward = true;
    bool tracksDirection;
    // Backwards, the faces pass in the reverse order: field f is stored as
    // backwardBase - f.
    int backwardBase;
    Time lastPacketTime{};

    int recordedField(int field) const { return tracksDirection && !forward ? backwardBase - field : field; }

    // Frames cut where the azimuth, measured from the split point, wraps.
    // Neither the direction nor the previous field change.
    Result bySplit(std::int64_t relative, int field)
    {
        if (relative < previousRelative)
            ++frame;
        previousRelative = relative;
        return {frame, field, recordedField(field)};
    }

    // Frames cut whenever the packets leave a field. A step of the relative
    // azimuth of at most `step` units sets the direction (file scan only); a
    // larger jump, such as the wrap at the split point, keeps it.
    Result byField(std::int64_t relative, int field, std::int64_t step)
    {
        followDirection(relative, step);
        if (previousField != kNoField && previousField != field)
            ++frame;
        previousField = field;
        return {frame, field, recordedField(field)};
    }

    // A data packet's result, started with its time; that time becomes the
    // one the next fault message takes.
    template <class PacketResult>
    PacketResult startPacket(Time time)
    {
        lastPacketTime = time;
        PacketResult out{};
        out.time = time;
        return out;
    }

    // The direction alone, for a packet that gets no frame.
    void followDirection(std::int64_t relative, std::int64_t step)
    {
        if (tracksDirection) {
            const std::int64_t d = relative - previousRelative;
            if (d > 0 && d <= step)
                forward = true;
            else if (d < 0 && d >= -step)
                forward = false;
        }
        previousRelative = relative;
    }

    // Frames cut at every change of the mirror side a packet names (models
    // whose packets carry their side). The side starts as 0 for both
    // callers, so a stream that begins on side 1 begins at frame 1; the
    // fields of successive frames run 0, 1, 2, one field a frame. Neither
    // the direction nor the relative azimuth change.
    static constexpr int kSideFields = 3;
    int previousSide = 0;
    Result bySide(int side)
    {
        if (side != previousSide)
            ++frame;
        previousSide = side;
        const int field = int(std::uint64_t(frame) % kSideFields);
        return {frame, field, field};
    }

    // Fault messages join only once a field was seen; they take the current
    // frame and field and change nothing.
    bool takesFaultMessage() const { return previousField >= 0; }
    Result faultMessage() const { return {frame, previousField, recordedField(previousField)}; }

    // The two rules on a first block's raw azimuth, in the line's two units
    // (0.01 degree cut at the split, 1/25,600 degree cut at field changes),
    // with the geometry's window row of the packet's version.
    static constexpr std::int64_t kTurnHundredths = 36000, kTurnFine = 9216000, kDirectionStep = 25599;
    static std::int64_t relativeFine(const Geometry& g, std::int64_t azimuth) { return wrap(azimuth - g.split, kTurnFine); }
    Result bySplitAt(const Geometry& g, std::size_t row, std::int64_t azimuth)
    {
        return bySplit(wrap(azimuth - g.split / 256, kTurnHundredths), g.windows[row].fieldOf(azimuth));
    }
    Result byFieldAt(const Geometry& g, std::size_t row, std::int64_t azimuth)
    {
        return byField(relativeFine(g, azimuth), g.windows[row].fieldOf(azimuth), kDirectionStep);
    }
};

// What a model's per-datagram detection holds: its caller's detector and
// whether it serves the live stream.
template <class FrameCounter>
struct DetectionState {
    explicit DetectionState(Caller caller) : detector(caller), live(caller == Caller::LiveStream) {}
    Detector<FrameCounter> detector;
    bool live;
};

// Datagrams lost between two sequence numbers. The first number seen starts
// the count; a repeat or a step of one loses nothing; a step back counts as
// the unsigned 32-bit difference.
struct SequenceCheck {
    bool seen = false;
    std::uint32_t last = 0;

    // The difference to report, 0 when none was lost.
    std::uint32_t feed(std::uint32_t current)
    {
        if (!seen) {
            seen = true;
            last = current;
        }
        const std::uint32_t difference = current - last;
        last = current;
        return difference > 1 ? difference : 0;
    }
};

// What a mirror head's decoders read: its corrections and firing times.
template <class Corrections, class Firetimes>
struct Calibration {
    Corrections corrections;
    Firetimes firetimes;
};

// A run of packets to replay: sequences [begin, end).
struct Range {
    std::size_t begin = 0, end = 0;
    bool empty() const { return begin >= end; }
};

// The frames of a live stream filed by frame: a ring of the newest kFrames
// frames, each with its first packet and up to kMaxFields field starts,
// kept as the running sequence numbers of the stream clip's packets (the
// clip recognises a sequence whose packet has left its window). A frame's
// packets run from its first sequence to the next frame's; a field's from
// its start to the next start or the frame's end, so a replay never depends
// on a frame number a packet carries. The stream clip's lock guards it.
class LiveFrames {
public:
    static constexpr std::size_t kFrames = 16;

    struct Frame {
        std::uint64_t id = 0;
        std::uint64_t first = 0; // sequence of the first packet
        int count = 0;           // index of the newest field start
        std::array<std::uint64_t, kMaxFields> start{};
        std::array<int, kMaxFields> field{};
        std::array<Time, kMaxFields> time{};
    };

    enum class Added {
        Appended,     // to the newest frame's field
        FieldStarted, // a new field start of the newest frame
        FrameStarted, // a new frame; `dropBefore` names the oldest sequence still held
        Late,         // a frame older than the newest: not filed (never re-pointed back)
    };

    // Files the packet of running sequence `sequence`. When the ring was
    // full the oldest frame leaves it and `dropBefore` becomes the first
    // sequence of the new oldest frame (packets before it may go).
    Added add(std::uint64_t sequence, Time t, std::uint64_t frame, int field, std::uint64_t& dropBefore)
    {
        if (size_ > 0) {
            Frame& newest = at(size_ - 1);
            if (frame < newest.id)
                return Added::Late;
            if (frame == newest.id) {
                if (newest.field[std::size_t(newest.count)] == field || newest.count + 1 >= kMaxFields)
                    return Added::Appended;
                ++newest.count;
                newest.start[std::size_t(newest.count)] = sequence;
                newest.field[std::size_t(newest.count)] = field;
                newest.time[std::size_t(newest.count)] = t;
                return Added::FieldStarted;
            }
        }
        if (size_ == kFrames) {
            head_ = (head_ + 1) % kFrames;
            --size_;
            dropBefore = at(0).first;
        } else {
            dropBefore = size_ > 0 ? at(0).first : sequence;
        }
        Frame& f = at(size_++);
        f = Frame{};
        f.id = frame;
        f.first = sequence;
        f.start[0] = sequence;
        f.field[0] = field;
        f.time[0] = t;
        return Added::FrameStarted;
    }

    void clear()
    {
        head_ = size_ = 0;
    }
    std::size_t size() const
    {
        return size_;
    }
    // The start of the k-th frame from the oldest; the epoch beyond the ring.
    Time frameStart(long k) const
    {
        return k >= 0 && std::size_t(k) < size_ ? at(std::size_t(k)).time[0] : Time{};
    }

    // The frame under `t`; -1 before the oldest, with fewer than two frames,
    // and for the newest, which is still being received (its predecessor is
    // given instead).
    long findFrameID(Time t) const
    {
        const long k = positionAt(t);
        if (k < 0 || size_ < 2)
            return -1;
        const std::size_t use = std::size_t(k) + 1 == size_ ? std::size_t(k) - 1 : std::size_t(k);
        return long(at(use).id);
    }

    // The frame and field under `t`. In the newest frame its newest field
    // is still being received and left out; a newest frame of one field
    // gives the frame before it.
    std::pair<long, int> findFrameIDAndField(Time t) const
    {
        long k = positionAt(t);
        if (k < 0 || size_ < 2)
            return {-1, -1};
        int last = at(std::size_t(k)).count;
        if (std::size_t(k) + 1 == size_) {
            if (last > 0) {
                --last;
            } else {
                --k;
                last = at(std::size_t(k)).count;
            }
        }
        const Frame& f = at(std::size_t(k));
        for (int j = last; j >= 0; --j)
            if (f.time[std::size_t(j)] <= t)
                return {long(f.id), f.field[std::size_t(j)]};
        return {long(f.id), -1};
    }

    // The id of the frame `back` frames before frame `id` in the ring, by
    // position: -1 when either is not held.
    long frameBefore(std::uint64_t id, std::size_t back) const
    {
        const long k = positionOf(id);
        if (k < 0 || std::size_t(k) < back)
            return -1;
        return long(at(std::size_t(k) - back).id);
    }

    // The sequences [begin, end) of frame `id`; `newest` is the sequence
    // after the stream clip's newest packet (the newest frame's end).
    bool frameRange(std::uint64_t id, std::uint64_t newest, Range& out) const
    {
        const long k = positionOf(id);
        if (k < 0)
            return false;
        out = {std::size_t(at(std::size_t(k)).first), std::size_t(endOf(std::size_t(k), newest))};
        return true;
    }

    // The sequences of every run of `field` in frame `id`, the newest first,
    // through take(range); false when the frame is not held or has no run of
    // the field. Past a frame's last recorded start a run may hold other
    // fields too: the clip delivers only the packets of the field.
    template <class Take>
    bool fieldRanges(std::uint64_t id, int field, std::uint64_t newest, Take&& take) const
    {
        const long k = positionOf(id);
        if (k < 0)
            return false;
        const Frame& f = at(std::size_t(k));
        const std::uint64_t end = endOf(std::size_t(k), newest);
        bool any = false;
        for (int j = f.count; j >= 0; --j) {
            if (f.field[std::size_t(j)] != field)
                continue;
            const std::uint64_t stop = j < f.count ? f.start[std::size_t(j) + 1] : end;
            take(Range{std::size_t(f.start[std::size_t(j)]), std::size_t(stop)});
            any = true;
        }
        return any;
    }

private:
    Frame& at(std::size_t k) { return frames_[(head_ + k) % kFrames]; }
    const Frame& at(std::size_t k) const { return frames_[(head_ + k) % kFrames]; }
    long positionAt(Time t) const
    {
        if (size_ == 0 || t < at(0).time[0])
            return -1;
        std::size_t lo = 0, hi = size_;
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (at(mid).time[0] <= t)
                lo = mid;
            else
                hi = mid;
        }
        return long(lo);
    }
    long positionOf(std::uint64_t id) const
    {
        for (std::size_t k = size_; k-- > 0;)
            if (at(k).id == id)
                return long(k);
        return -1;
    }
    std::uint64_t endOf(std::size_t k, std::uint64_t newest) const
    {
        return k + 1 < size_ ? at(k + 1).first : newest;
    }

    std::array<Frame, kFrames> frames_{};
    std::size_t head_ = 0, size_ = 0;
};

// What one producer step shows while playing by frame, by play mode:
//   0  the field under the cursor;
//   1  the frame under the cursor and the frames before it, `shown` in all;
//   2, 3  that frame and the two before it, renewed at the field wraps
//         (2 to 0, 0 to 2) while playing.
// Modes 0 and 1 push while paused, and while playing whenever the cursor
// enters another (frame, field). Frames before are counted by position.
struct PlayStep {
    enum Kind { Skip, Field, Frames };
    Kind kind = Skip;
    long frame = -1;
    int field = -1;
    long frames = 0;         // with Frames: the frame and frames - 1 before it
    bool storesLast = false; // the step's (frame, field) becomes the last
};

inline PlayStep playStep(int mode, long frame, int field, bool playing, long lastFrame, int lastField, long shown)
{
    PlayStep step;
    step.frame = frame;
    step.field = field;
    const bool moved = !playing || frame != lastFrame || field != lastField;
    switch (mode) {
    case 0:
        if (frame >= 0 && field >= 0 && moved) {
            step.kind = PlayStep::Field;
            step.storesLast = true;
        }
        break;
    case 1:
        if (frame >= 0 && field >= 0 && moved) {
            step.kind = PlayStep::Frames;
            step.frames = std::clamp<long>(shown, 0, frame + 1);
            step.storesLast = true;
        }
        break;
    case 2:
    case 3: {
        // The last (frame, field) is kept whether or not anything is shown.
        step.storesLast = true;
        const bool wrapped = (lastField == 2 && field == 0) || (lastField == 0 && field == 2);
        if (frame >= 0 && (!playing || wrapped)) {
            step.kind = PlayStep::Frames;
            step.frames = std::min<long>(3, frame + 1);
        }
        break;
    }
    default: break;
    }
    if (step.kind == PlayStep::Frames && step.frames <= 0)
        step.kind = PlayStep::Skip;
    return step;
}

} // namespace zelto::MirrorField
