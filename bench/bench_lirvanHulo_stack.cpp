// The LirvanHulo stack at the head's top rate (10,000 datagrams a second of
// 360 points, 600 rpm) and at a stress of 20,000, the rate the argument:
// a parser run of a whole turn (its five fields, a 0.1 s frame of play by
// time) under loaded corrections with their adjust tables, on the shared
// executor's workers against the same run on one thread; and the resident
// memory of a file stack and a stream stack over a minute at 10,000.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_lirvanHulo_pcap_file_loader.h>
#include <default/default_lirvanHulo_pcap_net_loader.h>
#include <default/default_lirvanHulo_pcap_parser.h>
#include <default/default_lirvanHulo_pcap_producer.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zelto::nimbulo;

namespace {

using Frame = ::nimbulo::bench::ParserFrame<LirvanHuloTraits>;

// A turn of a capture carrying the sensor's corrections, the adjust tables
// filled so every point takes both adjustments.
struct Stack {
    QTemporaryDir dir;
    std::unique_ptr<Frame> frame;
    explicit Stack(long rate)
    {
        const QString path = dir.filePath(QStringLiteral("hulo.pcap"));
        std::string message;
        if (!::nimbulo::capture::writeCapture("LirvanHulo", path.toStdString(),
                                              {{"turns", "3"}, {"rate", std::to_string(rate)}, {"corrections", ""}},
                                              &message))
            std::abort();
        const auto all = ::nimbulo::bench::capturedPackets<LirvanHuloTraits>(path);
        if (all.size() < 2)
            std::abort();
        frame = std::make_unique<Frame>(::nimbulo::bench::packetSpan(all, all.size() / 3, 0.1), 720, 1);
        auto& c = frame->parser.frameRenderBuffer()->calibration.corrections;
        c.correctionsLoaded = true;
        for (std::size_t i = 0; i < c.azimuth_adjust.size(); ++i) {
            c.azimuth_adjust[i] = std::int8_t(i % 7 - 3);
            c.elevation_adjust[i] = std::int8_t(i % 5 - 2);
        }
        c.adjustScale = 8;
    }
};

Frame& stack(long rate) { return *::nimbulo::bench::heldFor<Stack>(rate).frame; }

void registerFrameRuns()
{
    using Run = void (*)(benchmark::State&);
    const std::pair<const char*, Run> runs[] = {
        {"BM_HuloParserRunOfAFrame", [](benchmark::State& s) { ::nimbulo::bench::parserRunOfAFrame(s, stack(s.range(0))); }},
        {"BM_HuloParserRunOnOneThread",
         [](benchmark::State& s) { ::nimbulo::bench::parserRunOfAFrameOnOneThread(s, stack(s.range(0))); }},
    };
    for (const auto& [name, run] : runs)
        benchmark::RegisterBenchmark(name, run)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_HuloStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<LirvanHuloTraits>(
        state, ::nimbulo::bench::minuteCapture("LirvanHulo", "hulo-minute",
                                               {{"turns", "600"}, {"rate", "10000"}, {"corrections", ""}}));
}
BENCHMARK(BM_HuloStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return ::nimbulo::bench::runStackBenchmarks(
        argc, argv, registerFrameRuns,
        {{"BM_HuloParserRunOfAFrame/10000/real_time", "BM_HuloParserRunOnOneThread/10000/real_time"},
         {"BM_HuloParserRunOfAFrame/20000/real_time", "BM_HuloParserRunOnOneThread/20000/real_time"}});
}
