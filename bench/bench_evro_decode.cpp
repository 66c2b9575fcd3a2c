// Decoded LirvanEvro points per second on one core: the decoder over a
// batch of 225 packets of 32 x 8 points (one rotation at 600 rpm) into a
// point array, with the firing-time shift off and on (at the motor speed of
// the packets' status), and with the distance correction on, against a
// memcpy of the same output bytes.
#include "bench_evro_packets.h"
#include "bench_shared_ratio.h"

#include <zelto/lirvan_evro.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace nimbulo::bench;

struct Fixture {
    Fixture() : batch(evroBatch(0, kPacketsPerRotation)), points(kPacketsPerRotation * kLasers * kBlocks)
    {
        for (const auto& p : batch)
            if (zelto::LirvanEvro::check(p.data(), std::uint32_t(p.size())) != 0)
                std::abort();
        // As the parser does before a batch: the motor speed the firing-time
        // shift scales with comes from the status.
        zelto::parseStatusEvro(status, batch.back().data(), std::uint32_t(batch.back().size()));
        if (status.motorSpeed != kRpm)
            std::abort();
    }
    // The calibration owns two large tables: built once.
    std::unique_ptr<zelto::LirvanEvroCorrections> corrections = std::make_unique<zelto::LirvanEvroCorrections>();
    zelto::LirvanEvroFiretimes firetimes;
    std::unique_ptr<zelto::LirvanEvroDistanceCorrection> distance =
        std::make_unique<zelto::LirvanEvroDistanceCorrection>();
    zelto::LirvanEvroStatus status;
    std::vector<std::vector<std::uint8_t>> batch;
    std::vector<zelto::LirvanEvroPointInfo> points;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The parser's form: each packet's records written where they belong, with
// the firing-time shift and the distance correction as given.
void decodeRotationInPlace(benchmark::State& state, bool firing, bool corrected)
{
    Fixture& f = fixture();
    f.firetimes.enabled = firing;
    f.distance->enabled = corrected;
    const std::size_t perPacket = kLasers * kBlocks;
    for (auto _ : state) {
        for (std::size_t k = 0; k < f.batch.size(); ++k)
            zelto::decodePointsEvroInPlace(*f.corrections, f.firetimes, *f.distance, f.status, f.batch[k].data(),
                                           f.points.data() + k * perPacket, [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(f.points.data());
        benchmark::ClobberMemory();
    }
    f.distance->enabled = false;
    const double points = double(f.points.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * points));
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rotations/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// The first argument switches the firing-time shift; the second: 1 the
// form the processor chooses (eight channels a step with AVX2), 0 the
// four-channel SSE2 form every x86-64 runs.
void BM_EvroDecodeOneCore(benchmark::State& state)
{
    const zelto::simd::NarrowOnly sse2(state.range(1) == 0);
    decodeRotationInPlace(state, state.range(0) != 0, false);
}
BENCHMARK(BM_EvroDecodeOneCore)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

// The same with the distance correction on (each return moved from its
// channel's optical centre to the head's centre); the argument switches the
// firing-time shift.
void BM_EvroDecodeCorrectedOneCore(benchmark::State& state)
{
    decodeRotationInPlace(state, state.range(0) != 0, true);
}
BENCHMARK(BM_EvroDecodeCorrectedOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The call form that hands each record to a sink, which copies it.
void BM_EvroDecodeThroughASink(benchmark::State& state)
{
    Fixture& f = fixture();
    f.firetimes.enabled = state.range(0) != 0;
    f.distance->enabled = false;
    const std::size_t perPacket = kLasers * kBlocks;
    for (auto _ : state) {
        for (std::size_t k = 0; k < f.batch.size(); ++k) {
            zelto::LirvanEvroPointInfo* row = f.points.data() + k * perPacket;
            zelto::parsePointsEvro(*f.corrections, f.firetimes, *f.distance, f.status, f.batch[k].data(),
                                   std::uint32_t(f.batch[k].size()), std::uint32_t(k),
                                   [row](int, int slot, const zelto::LirvanEvroPointInfo& p) { row[slot] = p; });
        }
        benchmark::DoNotOptimize(f.points.data());
        benchmark::ClobberMemory();
    }
    const double points = double(f.points.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * points));
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EvroDecodeThroughASink)->Arg(0)->Unit(benchmark::kMicrosecond);

// The baseline: the decoder's output bytes copied once.
void BM_MemcpyOfTheOutput(benchmark::State& state)
{
    memcpyOfTheOutput(state, fixture().points, fixture().batch);
}
BENCHMARK(BM_MemcpyOfTheOutput)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_EvroDecodeOneCore/0/1", "BM_MemcpyOfTheOutput"},
                                          {"BM_EvroDecodeOneCore/1/1", "BM_MemcpyOfTheOutput"},
                                          {"BM_EvroDecodeOneCore/0/0", "BM_MemcpyOfTheOutput"},
                                          {"BM_EvroDecodeOneCore/1/0", "BM_MemcpyOfTheOutput"},
                                          {"BM_EvroDecodeCorrectedOneCore/0", "BM_MemcpyOfTheOutput"},
                                          {"BM_EvroDecodeCorrectedOneCore/1", "BM_MemcpyOfTheOutput"},
                                          {"BM_EvroDecodeThroughASink/0", "BM_MemcpyOfTheOutput"}});
}
