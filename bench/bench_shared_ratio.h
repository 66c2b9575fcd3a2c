#pragma once
// Runs the registered benchmarks and prints each subject's time relative to
// its baseline, both measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nimbulo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // One-thread benchmarks compare CPU time, which a busy machine
        // disturbs less; those that use real time (the parallel ones and
        // their baselines) compare wall time.
        for (const Run& run : runs)
            if (run.iterations > 0 && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                times_[name] = name.find("/real_time") != std::string::npos ? run.GetAdjustedRealTime()
                                                                             : run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

// The machine is shared: unless the command line says otherwise, every
// benchmark runs three times, the repetitions of all benchmarks in random
// order, and the ratios compare medians.
inline std::vector<char*> withRepetitionDefaults(int argc, char** argv)
{
    static char repetitions[] = "--benchmark_repetitions=3";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    std::vector<char*> args(argv, argv + argc);
    if (!given("--benchmark_repetitions"))
        args.insert(args.begin() + 1, repetitions);
    if (!given("--benchmark_enable_random_interleaving"))
        args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    return args;
}

// pairs: (subject, baseline) benchmark names.
inline int runWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::vector<char*> args = withRepetitionDefaults(argc, argv);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (subject time / baseline time, same run; medians of the repetitions,\n"
                "CPU time unless the names say real_time):\n");
    // With --benchmark_repetitions the medians are compared.
    const auto find = [&](const std::string& name) {
        auto it = reporter.times().find(name + "_median");
        return it != reporter.times().end() ? it : reporter.times().find(name);
    };
    for (const auto& [subject, baseline] : pairs) {
        const auto s = find(subject);
        const auto b = find(baseline);
        if (s == reporter.times().end() || b == reporter.times().end() || b->second <= 0)
            continue;
        std::printf("  %-48s / %-36s = %.3f\n", subject.c_str(), baseline.c_str(), s->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}

// The baseline of a decode benchmark: its output's bytes copied once per
// iteration, with the points/s counter its subject reports.
template <class Point>
void memcpyOfTheOutput(benchmark::State& state, const std::vector<Point>& points)
{
    std::vector<Point> copy(points.size());
    const std::size_t bytes = points.size() * sizeof(Point);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(copy.data()), points.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["points/s"] = benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace nimbulo::bench
