#pragma once
// Runs the registered benchmarks and prints each subject's time relative to
// its baseline, both measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nimbulo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0 && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

// pairs: (subject, baseline) benchmark names.
inline int runWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (subject time / baseline time, same run):\n");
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

} // namespace nimbulo::bench
