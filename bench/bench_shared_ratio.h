#pragma once
// Runs the registered benchmarks and prints each subject's time relative to
// its baseline, both measured in this run.
// TBB first: its headers use names that Qt defines as macros.
#include <oneapi/tbb/global_control.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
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
    // NIMBULO_BENCH_THREADS=n holds the parallel runs to n threads, the
    // calling one counted: the speed-up on the cores a loaded machine has
    // free (6 pinned to cores 2-7, say) next to the full 8 workers.
    std::unique_ptr<tbb::global_control> threads;
    if (const char* n = std::getenv("NIMBULO_BENCH_THREADS"); n && std::atoi(n) > 0) {
        threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                        std::size_t(std::atoi(n)));
        std::printf("parallel runs held to %d threads\n", std::atoi(n));
    }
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

inline std::size_t packetBytes(const std::vector<std::uint8_t>& packet) { return packet.size(); }
template <class Packet>
std::size_t packetBytes(const Packet& packet)
{
    return std::size_t(packet.length);
}

// A decode benchmark's loop: every packet through `decode(packet, sink)`
// into its row of `points` (`row` slots a packet), with the points a
// second counted.
template <class Point, class Packets, class Decode>
void decodeIntoRows(benchmark::State& state, const Packets& packets, std::vector<Point>& points, unsigned row,
                    Decode&& decode)
{
    for (auto _ : state) {
        for (const auto& packet : packets) {
            Point* slots = points.data() + std::size_t(packet.index) * row;
            decode(packet, [slots, row](int, int slot, const Point& p) {
                if (unsigned(slot) < row)
                    slots[slot] = p;
            });
        }
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
    const double n = double(points.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * n));
    state.counters["points/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["datagrams"] = double(packets.size());
}

// The baseline of a decode benchmark: its output's bytes written once per
// iteration, a packet's share at a time, each share read from a buffer the
// size of the decoder's input. The copy touches what the decode touches
// (the input's bytes and the output's), so it runs in the same cache level
// as the decode, whatever the model's sizes; a copy from a second output-
// sized buffer would touch twice the output and fall a level lower for some
// models and not for others.
template <class Point, class Packets>
void memcpyOfTheOutput(benchmark::State& state, const std::vector<Point>& points, const Packets& packets)
{
    const std::size_t bytes = points.size() * sizeof(Point);
    const std::size_t n = std::max<std::size_t>(1, packets.size());
    std::size_t inputBytes = 0;
    for (const auto& p : packets)
        inputBytes += packetBytes(p);
    const std::size_t share = (bytes + n - 1) / n, stride = std::max<std::size_t>(1, inputBytes / n);
    // The input's bytes, and a share past the last packet so that every
    // share is read whole.
    std::vector<unsigned char> source(inputBytes + share);
    std::memcpy(source.data(), static_cast<const void*>(points.data()), std::min(bytes, source.size()));
    std::vector<unsigned char> out(bytes);
    for (auto _ : state) {
        for (std::size_t k = 0, at = 0; at < bytes; ++k, at += share)
            std::memcpy(out.data() + at, source.data() + k * stride % (inputBytes + 1), std::min(share, bytes - at));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["points/s"] = benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["input_KiB"] = double(inputBytes) / 1024.0;
    state.counters["output_KiB"] = double(bytes) / 1024.0;
}

} // namespace nimbulo::bench
