// A parallel loop over a full, wrapped packet ring on the shared executor's 8
// workers, next to the same walk on one thread.
#include "bench_shared_ratio.h"

#include <Core/miscellany.h>
#include <zelto/endian.h>
#include <zelto/impl/ring>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct Packet {
    std::uint8_t bytes[1500];
};
using PacketRing = zelto::Ring<Packet, 4096>;

// A decoder-sized amount of work per packet: every 16-bit field read.
std::uint64_t decode(const Packet& p)
{
    std::uint64_t sum = 0;
    // The bound keeps each two-byte load inside the array: the last k is 1498. As k is even, k | 1
    // is k + 1, so the field at offset 0 has weight 1 and still counts in the sum.
    for (std::size_t k = 0; k + 2 <= sizeof p.bytes; k += 2)
        sum += zelto::loadLE16(p.bytes + k) * (k | 1);
    return sum;
}

// Built on the first call and then shared, so both benchmarks walk the same packets; callers must
// leave its contents as they are.
PacketRing& fullRing()
{
    static const std::unique_ptr<PacketRing> ring = [] {
        auto r = std::make_unique<PacketRing>();
        Packet p;
        for (std::size_t k = 0; k < sizeof p.bytes; ++k)
            p.bytes[k] = std::uint8_t(k * 13);
        for (std::uint64_t k = 0; k < 4096; ++k)
            r->push_back(Packet(p));
        // Moves the front to slot 1000 and leaves 3096 packets, so the next 1000 pushes land in
        // slots 0 to 999 and a walk has to cross the end of the storage.
        for (int k = 0; k < 1000; ++k)
            r->eff_pop_front();
        for (int k = 0; k < 1000; ++k)
            r->push_back(Packet(p));  // full again, wrapped at slot 1000
        return r;
    }();
    return *ring;
}

void BM_RingSingleThread(benchmark::State& state)
{
    PacketRing& ring = fullRing();
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (auto it = ring.begin(); it != ring.end(); ++it)
            total += decode(*it);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * ring.size()));
}
BENCHMARK(BM_RingSingleThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RingParallel(benchmark::State& state)
{
    PacketRing& ring = fullRing();
    const auto grain = std::size_t(state.range(0));
    auto& executor = zelto::nimbulo::global_executor();
    for (auto _ : state) {
        std::atomic<std::uint64_t> total{0};
        zelto::parallel_for_each(executor, ring, grain, [&](const Packet& p) {
            // Relaxed order is enough because only the sum matters, and additions may land in any
            // order.
            total.fetch_add(decode(p), std::memory_order_relaxed);
        });
        benchmark::DoNotOptimize(total.load());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * ring.size()));
}
// Each Arg is a grain and becomes part of the benchmark's name, as in
// BM_RingParallel/24/real_time.
BENCHMARK(BM_RingParallel)->Arg(1)->Arg(24)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // These names must match the registered ones exactly, suffixes included: a pair with a name
    // that has no recorded time prints no ratio.
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_RingParallel/1/real_time", "BM_RingSingleThread/real_time"},
                                          {"BM_RingParallel/24/real_time", "BM_RingSingleThread/real_time"}});
}
