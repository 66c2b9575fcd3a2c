// Decoded LirvanFenn points per second on one core: a second of a generated
// capture (12,000 datagrams of 128 x 2 points, windows only) through the
// version's decoder into a point array, firing times off and on, against a
// memcpy of the same output bytes. The first argument is the version's
// minor (1 or 3), the second the firing-time correction. Also against the
// decoders the current ones replaced (tests/libzelto/fenn/lirvan_fenn_before.h),
// and into each packet's row in place.
#include "bench_shared_ratio.h"

#include <fenn/lirvan_fenn_before.h>

#include <capture/capture.h>
#include <zelto/lirvan_fenn.h>
#include <zelto/pcap_loader.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One version's packets, read back from a generated capture, with the array their points are
// decoded into. The constructor does all the file work, so the timed loops start from packets
// already in memory.
struct Batch {
    std::vector<zelto::LirvanFennPacketUnion> packets;
    std::vector<zelto::LirvanFennPointInfo> points;
    std::unique_ptr<zelto::LirvanFennCalibration> calibration = std::make_unique<zelto::LirvanFennCalibration>();
    zelto::LirvanFennStatus status;
    // 128 x 2 slots a packet. The packet with index i owns the points from i * 256 up to i * 256 +
    // 255, so index 3 starts at 768.
    unsigned perDatagram = 256;

    explicit Batch(int minor)
    {
        // mkdtemp writes the directory's final name over the six X's, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/bench_fenn_XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        const std::string path = std::string(dir) + "/fenn.pcap";
        std::string message;
        if (!nimbulo::capture::writeCapture("LirvanFenn", path,
                                            {{"version", minor == 1 ? "4.1" : "4.3"}, {"turns", "10"},
                                             {"fault-every", "0"}},
                                            &message))
            std::abort();
        // Taken before the read because the callback needs the windows to find each 4.1 packet's
        // field.
        const zelto::MirrorField::Windows windows = calibration->corrections.windows41();
        zelto::PcapLoader reader;
        if (reader.load(path) != 0)
            std::abort();
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            // Anything but a data packet aborts the run instead of being skipped: every packet
            // counted below is one the decoder accepts as data.
            if (zelto::LirvanFenn::check(data, n) != zelto::LirvanFenn::kData)
                std::abort();
            // Only 4.1 takes its field from the first azimuth; 4.3 packets carry -1, and
            // decodeBatch does not pass a field to their decoder.
            const int field = minor == 1 ? windows.fieldOf(zelto::LirvanFenn::firstAzimuth(data)) : -1;
            packets.emplace_back(zelto::LirvanFenn::packetTime(data), field, data, n);
            // Set after the insertion, so the first packet gets 0. The index is also the packet's
            // row in points, so it must run without gaps.
            packets.back().index = std::int32_t(packets.size() - 1);
            return 0;
        });
        // The callback does the work; a negative return ends the loop.
        while (reader.next() >= 0) {
        }
        std::remove(path.c_str());
        rmdir(dir);
        // Sized once the packet count is known. decodeBatch computes its rows from the index with
        // no bounds check, so this size must cover the last packet's row.
        points.resize(packets.size() * perDatagram);
        // The replaced decoders' tables, built before any timing.
        zelto::reference::formerSin();
    }
};

// Built at the first request for a minor and kept until exit, so the benchmarks of one version
// share its packets, points and calibration. Callers fetch it before their timed loop, which keeps
// the capture's generation out of the figures.
Batch& batch(int minor)
{
    static std::map<int, std::unique_ptr<Batch>> batches;
    auto& b = batches[minor];
    if (!b)
        b = std::make_unique<Batch>(minor);
    return *b;
}

// The batch decoded by `parse41` (4.1) or `parse43` (4.3), each a
// points41<true> or a points43, through a sink or (kInPlace) into the rows.
template <bool kInPlace = false, class Parse41, class Parse43>
void decodeBatch(benchmark::State& state, Parse41 parse41, Parse43 parse43)
{
    const int minor = int(state.range(0));
    Batch& b = batch(minor);
    // The calibration is shared with earlier runs, so the switch is set every time. Only parse43
    // is handed the firing times; parse41 gets the corrections alone.
    b.calibration->firetimes.enabled = state.range(1) != 0;
    // Gives the correction values to work on: 0 to 46.5 in steps of 1.5, repeating every 32
    // channels, so channel 33 gets 1.5 again.
    for (int c = 0; c < 128; ++c)
        b.calibration->firetimes.firetime[std::size_t(c)] = 1.5f * float(c % 32);
    for (auto _ : state) {
        for (const auto& packet : b.packets) {
            zelto::LirvanFennPointInfo* row = b.points.data() + std::size_t(packet.index) * b.perDatagram;
            // Generic in the sink because the two forms below pass different types.
            const auto decode = [&](const auto& sink) {
                if (minor == 1)
                    parse41(b.calibration->corrections, b.status, packet.data, packet.field,
                            std::uint32_t(packet.index), sink);
                else
                    parse43(b.calibration->corrections, b.calibration->firetimes, b.status, packet.data,
                            std::uint32_t(packet.index), sink);
            };
            // Settled at compile time, so the timed loop has no branch for it. In place, the
            // decoder is given the row and its length of 256; otherwise the lambda copies each
            // point to its slot.
            if constexpr (kInPlace)
                decode(zelto::LirvanFenn::RecordsOf{row, b.perDatagram});
            else
                decode([row](int, int slot, const zelto::LirvanFennPointInfo& p) { row[slot] = p; });
        }
        // Nothing reads the points afterwards; these two calls keep the compiler from dropping the
        // writes.
        benchmark::DoNotOptimize(b.points.data());
        benchmark::ClobberMemory();
    }
    // Counts slots, 256 for each packet, whether or not a slot holds a return.
    const double points = double(b.points.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * points));
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["datagrams/s"] =
        benchmark::Counter(double(b.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Generic lambdas wrap the decoders because a function template cannot be passed as an argument by
// its name alone.
void BM_FennDecodeOneCore(benchmark::State& state)
{
    decodeBatch(
        state, [](auto&&... a) { zelto::LirvanFenn::points41<true>(a...); },
        [](auto&&... a) { zelto::LirvanFenn::points43(a...); });
}
BENCHMARK(BM_FennDecodeOneCore)->Args({1, 0})->Args({1, 1})->Args({3, 0})->Args({3, 1})->Unit(benchmark::kMicrosecond);

// The same into each packet's row in place (the parser's form): the lanes
// write the records there, with no copy through the sink.
void BM_FennDecodeInPlaceOneCore(benchmark::State& state)
{
    decodeBatch<true>(
        state, [](auto&&... a) { zelto::LirvanFenn::points41<true>(a...); },
        [](auto&&... a) { zelto::LirvanFenn::points43(a...); });
}
BENCHMARK(BM_FennDecodeInPlaceOneCore)->Args({1, 0})->Args({1, 1})->Args({3, 0})->Args({3, 1})->Unit(benchmark::kMicrosecond);

// Runs through the same loop and sink as BM_FennDecodeOneCore, so their ratio shows the decoders'
// difference and not the harness's.
void BM_FennDecodeBeforeOneCore(benchmark::State& state)
{
    decodeBatch(
        state, [](auto&&... a) { zelto_before::points41<true>(a...); },
        [](auto&&... a) { zelto_before::points43(a...); });
}
BENCHMARK(BM_FennDecodeBeforeOneCore)->Args({1, 0})->Args({1, 1})->Args({3, 0})->Args({3, 1})->Unit(benchmark::kMicrosecond);

// The baseline: the decoder's output bytes copied once.
void BM_MemcpyOfTheOutput(benchmark::State& state)
{
    // The minor is enough here: the output has the same size with firing times on or off, so both
    // runs of a version share one baseline.
    Batch& b = batch(int(state.range(0)));
    nimbulo::bench::memcpyOfTheOutput(state, b.points, b.packets);
}
BENCHMARK(BM_MemcpyOfTheOutput)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace

// Each pair sets the first benchmark against the second. The names must match the registered ones
// with their arguments, such as /3/1 for 4.3 with firing times on.
int main(int argc, char** argv)
{
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_FennDecodeOneCore/1/0", "BM_MemcpyOfTheOutput/1"},
                                          {"BM_FennDecodeOneCore/1/1", "BM_MemcpyOfTheOutput/1"},
                                          {"BM_FennDecodeOneCore/3/0", "BM_MemcpyOfTheOutput/3"},
                                          {"BM_FennDecodeOneCore/3/1", "BM_MemcpyOfTheOutput/3"},
                                          {"BM_FennDecodeInPlaceOneCore/1/0", "BM_MemcpyOfTheOutput/1"},
                                          {"BM_FennDecodeInPlaceOneCore/1/1", "BM_MemcpyOfTheOutput/1"},
                                          {"BM_FennDecodeInPlaceOneCore/3/0", "BM_MemcpyOfTheOutput/3"},
                                          {"BM_FennDecodeInPlaceOneCore/3/1", "BM_MemcpyOfTheOutput/3"},
                                          {"BM_FennDecodeInPlaceOneCore/3/0", "BM_FennDecodeOneCore/3/0"},
                                          {"BM_FennDecodeOneCore/1/0", "BM_FennDecodeBeforeOneCore/1/0"},
                                          {"BM_FennDecodeOneCore/1/1", "BM_FennDecodeBeforeOneCore/1/1"},
                                          {"BM_FennDecodeOneCore/3/0", "BM_FennDecodeBeforeOneCore/3/0"},
                                          {"BM_FennDecodeOneCore/3/1", "BM_FennDecodeBeforeOneCore/3/1"}});
}
