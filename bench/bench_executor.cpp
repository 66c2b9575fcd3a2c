// The shared executor: a parallel loop over many small items on the 8 workers
// next to the same loop with the executor held to one thread, and the cost
// of a graph run.
// TBB first: its headers use names that Qt defines as macros.
#include <oneapi/tbb/global_control.h>

#include "bench_shared_ratio.h"

#include <Core/miscellany.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using zelto::nimbulo::global_executor;
using zelto::nimbulo::TaskGraph;

namespace {

constexpr std::size_t kItems = 1 << 20;

void work(std::vector<float>& out, std::size_t b, std::size_t e)
{
    for (std::size_t i = b; i < e; ++i)
        out[i] = std::sqrt(float(i)) * std::sin(float(i) * 0.001f);
}

void BM_SingleThreadLoop(benchmark::State& state)
{
    std::vector<float> out(kItems);
    for (auto _ : state) {
        work(out, 0, kItems);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SingleThreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParallelFor(benchmark::State& state)
{
    std::vector<float> out(kItems);
    const auto grain = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        global_executor().parallel_for(0, kItems, grain,
                                       [&](std::size_t b, std::size_t e) { work(out, b, e); });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ParallelFor)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline of the parallel loop: the same loop, the same chunks through
// the same executor, held to the calling thread, so the ratio is the
// speed-up of the same work (BM_SingleThreadLoop's plain loop is not: its
// one long range is compiled and run differently from the chunks).
void BM_ParallelForOnOneThread(benchmark::State& state)
{
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    BM_ParallelFor(state);
}
BENCHMARK(BM_ParallelForOnOneThread)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sixteen two-node graphs (producer then parser) per cursor move, as the
// controller runs them with a dozen stacks open.
void BM_GraphRuns(benchmark::State& state)
{
    std::vector<TaskGraph> graphs(16);
    for (auto& g : graphs) {
        auto a = g.emplace([] { benchmark::ClobberMemory(); });
        auto b = g.emplace([] { benchmark::ClobberMemory(); });
        a.precede(b);
    }
    for (auto _ : state) {
        for (auto& g : graphs)
            global_executor().run(g);
        global_executor().wait_for_all();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_GraphRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_ParallelFor/256/real_time", "BM_ParallelForOnOneThread/256/real_time"},
         {"BM_ParallelFor/4096/real_time", "BM_ParallelForOnOneThread/4096/real_time"},
         {"BM_ParallelForOnOneThread/4096/real_time", "BM_SingleThreadLoop/real_time"}});
}
