// Decoded LirvanHulo points per second on one core: one second of a
// generated 4.9 capture with confidence (the first argument: 10,000 or
// 20,000 datagrams of 360 points) through the decoder into a point array,
// the second argument choosing the branch: 0 the default corrections
// (not loaded), 1 loaded corrections with filled adjust tables. Against a
// memcpy of the same output bytes, and against the decoder the current one
// replaced (tests/libzelto/hulo/lirvan_hulo_before.h); and the same written
// in place into each packet's row.
#include "bench_shared_ratio.h"

#include <hulo/lirvan_hulo_before.h>

#include <capture/capture.h>
#include <zelto/lirvan_hulo.h>
#include <zelto/pcap_loader.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures decoding against two baselines, a memcpy and the earlier decoder, over one second of
// datagrams held in memory. The first benchmark to ask for a rate has second() write, read back
// and delete a capture; later ones at that rate reuse its packets and overwrite the same points
// array. A packet's index picks its row of kRow points, so the decode loops need no running
// offset. main pairs the runs by name for the ratios.
constexpr unsigned kRow = 360;

struct HuloSecond {
    std::vector<zelto::LirvanHuloPacketUnion> packets;
    std::vector<zelto::LirvanHuloPointInfo> points;
    std::unique_ptr<zelto::LirvanHuloCalibration> plain = std::make_unique<zelto::LirvanHuloCalibration>();
    std::unique_ptr<zelto::LirvanHuloCalibration> loaded = std::make_unique<zelto::LirvanHuloCalibration>();
    zelto::LirvanHuloStatus status;

    // Any failure aborts, so no benchmark runs on a missing or partial capture.
    explicit HuloSecond(long rate)
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/bench_hulo_XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        const std::string path = std::string(dir) + "/hulo.pcap";
        // At 1,200 rpm a turn is 50 ms: 20 turns make the second.
        std::string message;
        if (!nimbulo::capture::writeCapture("LirvanHulo", path,
                                            {{"version", "4.9"}, {"flags", "0x10"}, {"rpm", "1200"},
                                             {"turns", "20"}, {"rate", std::to_string(rate)}},
                                            &message))
            std::abort();
        zelto::PcapLoader reader;
        if (reader.load(path) != 0)
            std::abort();
        // A datagram that isn't point data aborts the run, so packets holds data datagrams alone
        // and their indexes have no gaps.
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            if (zelto::LirvanHulo::check(data, n) != zelto::LirvanHulo::kData)
                std::abort();
            packets.emplace_back(zelto::LirvanHulo::packetTime(data), -1, data, n);
            // The index is the packet's position, 0 for the first, and later its row number in
            // points.
            packets.back().index = std::int32_t(packets.size() - 1);
            return 0;
        });
        // next() drives the callback above, so the loop has no body; a negative return ends it.
        while (reader.next() >= 0) {
        }
        // The file goes first, since rmdir removes only an empty directory.
        std::remove(path.c_str());
        rmdir(dir);
        // Sized once the packet count is known: 10,000 packets give 3,600,000 points.
        points.resize(packets.size() * kRow);
        auto& c = loaded->corrections;
        c.correctionsLoaded = true;
        for (std::size_t i = 0; i < c.azimuth_adjust.size(); ++i) {
            // Fills -3 to 3 here and -2 to 2 below: entry 9 gets 9 % 7 - 3 = -1 and 9 % 5 - 2 = 2.
            // The subtraction is unsigned and wraps for small remainders; the cast to int8_t
            // brings back the negative value.
            c.azimuth_adjust[i] = std::int8_t(i % 7 - 3);
            c.elevation_adjust[i] = std::int8_t(i % 5 - 2);
        }
        c.adjustScale = 8;
        // The replaced decoder's tables, built before any timing.
        zelto::reference::formerSin();
    }
};

HuloSecond& second(long rate)
{
    static std::map<long, std::unique_ptr<HuloSecond>> seconds;
    // A new rate inserts a null pointer, which the next lines fill. Callers ask before their timed
    // loop, so the building isn't measured.
    auto& s = seconds[rate];
    if (!s)
        s = std::make_unique<HuloSecond>(rate);
    return *s;
}

// A decode run's rates: the second's points and datagrams.
void countPoints(benchmark::State& state, const HuloSecond& s)
{
    // Counts every slot of the array, 360 a packet, whether or not the decoder wrote it.
    const double points = double(s.points.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * points));
    // The library multiplies an iteration-invariant rate by the iterations and divides by the
    // time, so the value given is that of one pass.
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["datagrams"] = double(s.packets.size());
}

// The second decoded by `parse` (a parsePointsLirvanHuloV9).
template <class Parse>
void decodeSecond(benchmark::State& state, Parse parse)
{
    HuloSecond& s = second(state.range(0));
    const zelto::LirvanHuloCalibration& c = state.range(1) ? *s.loaded : *s.plain;
    for (auto _ : state) {
        for (const auto& packet : s.packets) {
            // Packet 3 starts at point 1,080.
            zelto::LirvanHuloPointInfo* row = s.points.data() + std::size_t(packet.index) * kRow;
            parse(c.corrections, c.firetimes, s.status, packet,
                  [row](int, int slot, const zelto::LirvanHuloPointInfo& p) {
                      // The cast turns a negative slot into a large number (-1 becomes
                      // 4,294,967,295), so one comparison rejects both ends of the range.
                      if (unsigned(slot) < kRow)
                          row[slot] = p;
                  });
        }
        // These two make the compiler treat the points as read, so it can't drop the stores being
        // timed.
        benchmark::DoNotOptimize(s.points.data());
        benchmark::ClobberMemory();
    }
    countPoints(state, s);
}

void BM_HuloDecodeOneCore(benchmark::State& state)
{
    // The generic lambda lets the call be resolved from the arguments decodeSecond passes.
    decodeSecond(state, [](auto&&... a) { zelto::parsePointsLirvanHuloV9(a...); });
}
BENCHMARK(BM_HuloDecodeOneCore)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

// The same written straight into each packet's row, as the parser runs it.
void BM_HuloDecodeInPlaceOneCore(benchmark::State& state)
{
    HuloSecond& s = second(state.range(0));
    zelto::LirvanHuloCalibration& c = state.range(1) ? *s.loaded : *s.plain;
    for (auto _ : state) {
        // The decoder gets the row's address itself, so the slot check of decodeSecond's sink has
        // no part here; the empty lambda ignores what is reported to it.
        for (const auto& packet : s.packets)
            zelto::LirvanHuloModel::decodeInPlace(c, s.status, packet.data, packet.length,
                                                  std::uint32_t(packet.index),
                                                  s.points.data() + std::size_t(packet.index) * kRow,
                                                  [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(s.points.data());
        benchmark::ClobberMemory();
    }
    countPoints(state, s);
}
BENCHMARK(BM_HuloDecodeInPlaceOneCore)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_HuloDecodeBeforeOneCore(benchmark::State& state)
{
    // The earlier decoder takes no firing times, so that parameter stays unnamed.
    decodeSecond(state, [](const auto& corrections, const auto&, auto& status, const auto& packet, auto&& sink) {
        zelto_before::decodePoints(corrections, status, packet.data, std::uint32_t(packet.index), sink);
    });
}
BENCHMARK(BM_HuloDecodeBeforeOneCore)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

// Takes the rate alone: the output size is the same for both corrections branches, so both are
// compared with one copy.
void BM_MemcpyOfTheOutput(benchmark::State& state)
{
    const auto& s = second(state.range(0));
    nimbulo::bench::memcpyOfTheOutput(state, s.points, s.packets);
}
BENCHMARK(BM_MemcpyOfTheOutput)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

// The names must match the registered ones, arguments included: rate, then corrections branch.
int main(int argc, char** argv)
{
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_HuloDecodeOneCore/10000/0", "BM_MemcpyOfTheOutput/10000"},
                                          {"BM_HuloDecodeOneCore/10000/1", "BM_MemcpyOfTheOutput/10000"},
                                          {"BM_HuloDecodeOneCore/20000/1", "BM_MemcpyOfTheOutput/20000"},
                                          {"BM_HuloDecodeInPlaceOneCore/10000/0", "BM_MemcpyOfTheOutput/10000"},
                                          {"BM_HuloDecodeInPlaceOneCore/10000/1", "BM_MemcpyOfTheOutput/10000"},
                                          {"BM_HuloDecodeInPlaceOneCore/20000/1", "BM_MemcpyOfTheOutput/20000"},
                                          {"BM_HuloDecodeOneCore/10000/0", "BM_HuloDecodeBeforeOneCore/10000/0"},
                                          {"BM_HuloDecodeOneCore/10000/1", "BM_HuloDecodeBeforeOneCore/10000/1"},
                                          {"BM_HuloDecodeOneCore/20000/1", "BM_HuloDecodeBeforeOneCore/20000/1"}});
}
