// One parser run of a LirvanEvro stack over a full packet buffer on the
// shared executor's 8 workers (one rotation of 225 packets of 32 x 8, and
// four rotations), against the same run held to one thread.
// TBB first: its headers use names that Qt defines as macros.
#include <oneapi/tbb/global_control.h>

#include "bench_evro_packets.h"
#include "bench_shared_ratio.h"

#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>

#include <zelto/lirvan_evro.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;

struct Stack {
    Stack()
    {
        producer = std::make_unique<DefaultLirvanEvroPcapProducer>(nullptr);
        parser = std::make_unique<DefaultLirvanEvroPcapParser>(nullptr);
        parser->setPacketBuffer(producer->packetBuffer());
        auto* frb = parser->frameRenderBuffer();
        frb->setLaserNum(kLasers);
        frb->setBlockNum(kBlocks);
        const auto batch = evroBatch(0, 4 * kPacketsPerRotation);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            zelto::LirvanEvroPacketUnion p(batch[k].data(), std::uint32_t(batch[k].size()));
            p.time = zelto::Time(std::chrono::nanoseconds(evroPacketNs(long(k))));
            packets.push_back(p);
        }
    }
    // Fills the packet buffer as the producer does for one step.
    void fill(std::size_t n)
    {
        auto& ring = producer->packetBuffer()->ring();
        ring.clear();
        for (std::size_t k = 0; k < n; ++k) {
            zelto::LirvanEvroPacketUnion p = packets[k];
            p.index = std::int32_t(k);
            ring.push_back(std::move(p));
        }
    }
    std::unique_ptr<DefaultLirvanEvroPcapProducer> producer;
    std::unique_ptr<DefaultLirvanEvroPcapParser> parser;
    std::vector<zelto::LirvanEvroPacketUnion> packets;
};

Stack& stack()
{
    static Stack s;
    return s;
}

void BM_EvroParserRunOnTheWorkers(benchmark::State& state)
{
    Stack& s = stack();
    const std::size_t n = std::size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        s.fill(n);
        state.ResumeTiming();
        s.parser->run();
    }
    const double points = double(n * kLasers * kBlocks);
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = global_executor().num_workers();
}
BENCHMARK(BM_EvroParserRunOnTheWorkers)->Arg(kPacketsPerRotation)->Arg(4 * kPacketsPerRotation)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run (the same packets into the same rings, with the same
// eviction, table and signal work) with the executor held to the calling
// thread.
void BM_EvroParserRunOnOneThread(benchmark::State& state)
{
    Stack& s = stack();
    const std::size_t n = std::size_t(state.range(0));
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        state.PauseTiming();
        s.fill(n);
        state.ResumeTiming();
        s.parser->run();
    }
    const double points = double(n * kLasers * kBlocks);
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EvroParserRunOnOneThread)->Arg(kPacketsPerRotation)->Arg(4 * kPacketsPerRotation)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A private HOME: the render buffer reads its settings and default
    // calibration files below the documents folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const std::string one = std::to_string(kPacketsPerRotation), four = std::to_string(4 * kPacketsPerRotation);
    return nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_EvroParserRunOnTheWorkers/" + one + "/real_time", "BM_EvroParserRunOnOneThread/" + one + "/real_time"},
         {"BM_EvroParserRunOnTheWorkers/" + four + "/real_time", "BM_EvroParserRunOnOneThread/" + four + "/real_time"}});
}
