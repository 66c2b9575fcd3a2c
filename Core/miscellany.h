#pragma once

#include "core_export.h"

#include <zelto/time.h>

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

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
