// The shared executor: a parallel loop over many small items on the 8 workers
// next to the same loop on one thread, and the cost of a graph run.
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

BENCHMARK_MAIN();
