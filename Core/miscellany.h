#pragma once

#include "core_export.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace zelto {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::time_point<std::chrono::system_clock, Duration>;

class TimeInterval {
public:
    TimeInterval() = default;
    TimeInterval(Time begin, Time end) : begin_(begin), end_(end) {}

    TimeInterval get() const { return *this; }
    void set(const TimeInterval& other) { *this = other; }

    Time begin() const { return begin_; }
    Time end() const { return end_; }
    void begin(Time t) { begin_ = t; }
    void end(Time t) { end_ = t; }

    Duration duration() const { return end_ - begin_; }
    // The unset interval (begin at the epoch) counts as empty, like a reversed one.
    bool empty() const { return begin_ == Time{} || begin_ > end_; }
    bool contains(Time t) const { return begin_ <= t && t <= end_; }
    bool contains(const TimeInterval& other) const
    {
        return contains(other.begin_) && contains(other.end_);
    }
    TimeInterval& operator&=(const TimeInterval& other)
    {
        end_ = std::min(end_, other.end_);
        begin_ = std::max(begin_, other.begin_);
        return *this;
    }

private:
    Time begin_{};
    Time end_{};
};

inline bool operator<(const TimeInterval& a, const TimeInterval& b)
{
    return a.begin() < b.begin() || (a.begin() == b.begin() && a.end() < b.end());
}
inline bool operator!=(const TimeInterval& a, const TimeInterval& b)
{
    return a.begin() != b.begin() || a.end() != b.end();
}
inline bool operator==(const TimeInterval& a, const TimeInterval& b) { return !(a != b); }
inline TimeInterval operator&(TimeInterval a, const TimeInterval& b) { return a &= b; }

inline double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }
inline double toSeconds(Time t) { return toSeconds(t.time_since_epoch()); }
inline Duration toDuration(double seconds)
{
    return Duration(static_cast<std::int64_t>(seconds * 1e9));
}
inline Time toTime(double seconds) { return Time{} + toDuration(seconds); }
inline Duration toDuration(std::uint64_t us)
{
    return Duration(static_cast<std::int64_t>(us * 1000u));
}
inline Time toTime(std::uint64_t us) { return Time{} + toDuration(us); }
inline std::int64_t toUs(Duration d) { return d.count() / 1000; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12); exact
// integer arithmetic, independent of the machine's time zone.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline Time toTime(std::int64_t secondsSinceEpoch, std::uint32_t us)
{
    return Time{} + std::chrono::seconds(secondsSinceEpoch) + Duration(std::int64_t(us) * 1000);
}

// The calendar fields are read as UTC. Out-of-range fields carry over as in
// timegm (month 13 is January of the next year); a time before the epoch
// gives the epoch.
inline Time toTime(const std::tm& cal, std::uint32_t us)
{
    std::int64_t year = std::int64_t(cal.tm_year) + 1900;
    std::int64_t month = cal.tm_mon;
    year += month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    const std::int64_t days = daysFromCivil(year, unsigned(month + 1), 1) + cal.tm_mday - 1;
    const std::int64_t secs = days * 86400 + std::int64_t(cal.tm_hour) * 3600 +
                              std::int64_t(cal.tm_min) * 60 + cal.tm_sec;
    if (secs < 0)
        return Time{};
    return toTime(secs, us);
}

} // namespace zelto

namespace zelto::nimbulo {

using zelto::Duration;
using zelto::Time;
using zelto::TimeInterval;

extern NIMBULO_CORE_EXPORT const QDateTime __start_date_time__;

NIMBULO_CORE_EXPORT QDateTime toQDateTime(Time t);
NIMBULO_CORE_EXPORT Time toTime(const QDateTime& dateTime);
NIMBULO_CORE_EXPORT Time dateMsTimeString2Time(const QString& text);
using zelto::toTime;

// ---------------------------------------------------------------------------
// The shared executor: task graphs with precedence and parallel loops, run on
// one process-wide arena of worker threads. A task that blocks in a nested
// parallel loop keeps executing other queued work, so graphs that wait for
// their own loops never starve the pool.

class NIMBULO_CORE_EXPORT TaskGraph {
public:
    class Task {
    public:
        Task() = default;
        // This task runs before `other`; returns this task.
        Task& precede(Task other);
        bool valid() const { return graph_ != nullptr; }

    private:
        friend class TaskGraph;
        Task(TaskGraph* graph, std::size_t index) : graph_(graph), index_(index) {}
        TaskGraph* graph_ = nullptr;
        std::size_t index_ = 0;
    };

    template <class F>
    Task emplace(F&& work)
    {
        nodes_.push_back(Node{WorkFn(std::forward<F>(work)), {}, 0});
        return Task(this, nodes_.size() - 1);
    }

    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    void clear() { nodes_.clear(); }

    // Implementation detail of the executor.
    struct WorkFn {
        template <class F>
        explicit WorkFn(F&& f)
            : holder(std::make_shared<Holder<std::decay_t<F>>>(std::forward<F>(f)))
        {
        }
        struct Base {
            virtual ~Base() = default;
            virtual void call() = 0;
        };
        template <class F>
        struct Holder : Base {
            explicit Holder(F f) : fn(std::move(f)) {}
            void call() override { fn(); }
            F fn;
        };
        std::shared_ptr<Base> holder;
    };
    struct Node {
        WorkFn work;
        std::vector<std::size_t> successors;
        int predecessors;
    };
private:
    friend class Executor;
    std::vector<Node> nodes_;
};

class NIMBULO_CORE_EXPORT Executor {
public:
    explicit Executor(int workers);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    int num_workers() const;

    // Starts a run of the graph. The graph is copied into the run, so it may
    // be changed or destroyed right after; the same graph may run several
    // times at once.
    void run(const TaskGraph& graph);
    // Waits until every started run has finished (call from outside the pool).
    void wait_for_all();

    // Calls body(chunkBegin, chunkEnd) for consecutive chunks of exactly
    // `grain` indices (the last may be shorter) in parallel, and returns when
    // all have run. Safe from inside a graph task and from any other thread.
    template <class Body>
    void parallel_for(std::size_t begin, std::size_t end, std::size_t grain, Body&& body)
    {
        using B = std::remove_reference_t<Body>;
        parallelChunks(begin, end, grain,
                       [](void* ctx, std::size_t b, std::size_t e) { (*static_cast<B*>(ctx))(b, e); },
                       const_cast<void*>(static_cast<const void*>(&body)));
    }

    // Calls f(i) for every index, chunked by `grain`.
    template <class F>
    void parallel_for_each_index(std::size_t begin, std::size_t end, std::size_t grain, F&& f)
    {
        parallel_for(begin, end, grain, [&f](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                f(i);
        });
    }

private:
    using ChunkFn = void (*)(void*, std::size_t, std::size_t);
    void parallelChunks(std::size_t begin, std::size_t end, std::size_t grain, ChunkFn fn,
                        void* ctx);

    struct Impl;
    std::unique_ptr<Impl> d;
};

// The process-wide executor of 8 workers, created on first use.
NIMBULO_CORE_EXPORT Executor& global_executor();

} // namespace zelto::nimbulo
