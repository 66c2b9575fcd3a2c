// TBB first: its headers use names that Qt defines as macros.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "miscellany.h"

#include <QDebug>
#include <QTimeZone>

#include <atomic>
#include <exception>

namespace zelto::nimbulo {

const QDateTime __start_date_time__(QDate(1970, 1, 1), QTime(0, 0, 0, 0), Qt::UTC);

QDateTime toQDateTime(Time t)
{
    const auto us = static_cast<std::uint64_t>(toUs(t.time_since_epoch()));
    return __start_date_time__.addMSecs(static_cast<qint64>(us / 1000));
}

Time toTime(const QDateTime& dateTime)
{
    const qint64 ms = __start_date_time__.msecsTo(dateTime);
    return Time{} + std::chrono::microseconds(ms * 1000);
}

Time dateMsTimeString2Time(const QString& text)
{
    QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    dt.setTimeSpec(Qt::UTC);
    return Time{} + std::chrono::microseconds(dt.toMSecsSinceEpoch() * 1000);
}

// ---------------------------------------------------------------------------

TaskGraph::Task& TaskGraph::Task::precede(Task other)
{
    if (!graph_ || other.graph_ != graph_)
        return *this;
    graph_->nodes_[index_].successors.push_back(other.index_);
    graph_->nodes_[other.index_].predecessors += 1;
    return *this;
}

struct Executor::Impl {
    explicit Impl(int workers)
        : workers(workers),
          // One slot beyond the workers stays free for the thread that waits,
          // which then helps instead of idling.
          control(tbb::global_control::max_allowed_parallelism, std::size_t(workers) + 1),
          arena(workers + 1, 1)
    {
        arena.initialize();
    }

    int workers;
    tbb::global_control control;
    tbb::task_arena arena;
    tbb::task_group group;
};

namespace {

constexpr std::size_t kTasksPerThread = 16;

// One run of a graph: its own copy of the nodes and a countdown of unfinished
// predecessors per node, so runs of one graph never share state.
struct Run {
    std::vector<TaskGraph::Node> nodes;
    std::unique_ptr<std::atomic<int>[]> pending;
};

void spawn(tbb::task_group& group, const std::shared_ptr<Run>& run, std::size_t i)
    {
        group.run([&group, run, i] {
            TaskGraph::Node& node = run->nodes[i];
            try {
                node.work.holder->call();
            } catch (const std::exception& e) {
                qCritical() << "task graph: a task threw:" << e.what();
            } catch (...) {
                qCritical() << "task graph: a task threw an unknown exception";
            }
            for (std::size_t s : node.successors)
                if (run->pending[s].fetch_sub(1, std::memory_order_acq_rel) == 1)
                    spawn(group, run, s);
        });
}

} // namespace

Executor::Executor(int workers) : d(std::make_unique<Impl>(workers)) {}

Executor::~Executor()
{
    wait_for_all();
}

int Executor::num_workers() const
{
    return d->workers;
}

void Executor::run(const TaskGraph& graph)
{
    if (graph.empty())
        return;
    auto run = std::make_shared<Run>();
    run->nodes = graph.nodes_;
    run->pending = std::make_unique<std::atomic<int>[]>(run->nodes.size());
    for (std::size_t i = 0; i < run->nodes.size(); ++i)
        run->pending[i].store(run->nodes[i].predecessors, std::memory_order_relaxed);
    d->arena.execute([&] {
        for (std::size_t i = 0; i < run->nodes.size(); ++i)
            if (run->nodes[i].predecessors == 0)
                spawn(d->group, run, i);
    });
}

void Executor::wait_for_all()
{
    d->arena.execute([&] { d->group.wait(); });
}

void Executor::parallelChunks(std::size_t begin, std::size_t end, std::size_t grain, ChunkFn fn,
                              void* ctx)
{
    if (end <= begin)
        return;
    if (grain == 0)
        grain = 1;
    const std::size_t count = end - begin;
    const std::size_t chunks = (count + grain - 1) / grain;
    // A task takes several chunks when there are many: a task costs about
    // a thousand instructions to split off, steal and finish, as much as
    // decoding a small packet. Some sixteen tasks a thread still even out
    // threads that start late or are preempted.
    const std::size_t perTask = std::max<std::size_t>(1, chunks / (std::size_t(d->workers + 1) * kTasksPerThread));
    auto body = [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            const std::size_t b = begin + c * grain;
            fn(ctx, b, std::min(end, b + grain));
        }
    };
    d->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, perTask), body,
                          tbb::simple_partitioner());
    });
}

Executor& global_executor()
{
    static Executor executor(8);
    return executor;
}

} // namespace zelto::nimbulo
