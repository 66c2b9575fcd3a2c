// The LirvanKelo decoders at the head's top rate: 128 lasers in dual return,
// 18,000 datagrams a second (600 rpm, 0.2 degrees a datagram), each
// benchmark taking the minor version as its first argument (3: the 808-byte
// layout, 4: with confidence and function safety):
//   decode - the decoder on one core over a rotation into the rows' own
//            records, the second argument switching the firing times (1)
//            and the distance correction (2) on, against a memcpy of the
//            same output bytes (eight lanes where the processor has AVX2,
//            sixteen with the distance correction where it has AVX-512);
//            in four lanes, the SSE2 form forced; through a sink, the
//            records copied as the sink form hands them;
//   before - the decoders they replaced (one point at a time), the same
//            arguments, in the same run.
#include "bench_shared_ratio.h"

#include <capture/capture.h>
#include <zelto/lirvan_kelo.h>
#include "lirvan_kelo_before.h"
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kTopRate = 18000.0; // datagrams a second

struct Decode {
    std::vector<zelto::LirvanKeloPacketUnion> rotation;
    std::vector<zelto::LirvanKeloPointInfo> points;
    std::unique_ptr<zelto::LirvanKeloCorrections> calibration = std::make_unique<zelto::LirvanKeloCorrections>();
    zelto::LirvanKeloStatus status;
    unsigned perDatagram = 256;

    explicit Decode(int minor)
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("kelo.pcap").toStdString();
        if (!::nimbulo::capture::writeCapture(
                "LirvanKelo", path, {{"minor", std::to_string(minor)}, {"dual", ""}, {"rotations", "1"}}))
            std::abort();
        zelto::PcapLoader reader;
        reader.load(path);
        reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
            rotation.emplace_back(zelto::Time{}, d, n);
            rotation.back().index = std::int32_t(rotation.size() - 1);
            return 0;
        });
        while (reader.next() >= 0) {
        }
        points.resize(rotation.size() * perDatagram);
        // Offsets of a few microseconds in every section, a 10 m threshold.
        auto& ft = calibration->firetime;
        ft.threshold = 10.0;
        for (int c = 0; c < 128; ++c)
            for (int s = 0; s < 8; ++s)
                ft.values[std::size_t(c)].section[std::size_t(s)] = {250 * (c % 32) + 40 * s, 260 * (c % 32) + 40 * s};
    }
};

Decode& decode(int minor)
{
    static std::map<int, std::unique_ptr<Decode>> decodes;
    auto& d = decodes[minor];
    if (!d)
        d = std::make_unique<Decode>(minor);
    return *d;
}

enum class KeloForm { InPlace, FourLanes, ThroughASink, Before };

// Out of line so that callgrind counts the decoder's instructions per call
// (it is otherwise inlined into the benchmark's loop for minors 4 to 6).
__attribute__((noinline)) unsigned keloDecodeInPlace(zelto::LirvanKeloCorrections& c, zelto::LirvanKeloStatus& status,
                                                     const zelto::LirvanKeloPacketUnion& packet, std::uint32_t row,
                                                     zelto::LirvanKeloPointInfo* records)
{
    return zelto::LirvanKeloModel::decodeInPlace(c, status, packet.data, packet.length, row, records,
                                                 [](unsigned, unsigned) {});
}

template <KeloForm Form>
void decodeOneCore(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    auto& c = *d.calibration;
    c.firetime.enabled = state.range(1) & 1;
    c.distance.enabled = state.range(1) & 2;
    const zelto::simd::NarrowOnly lanes(Form == KeloForm::FourLanes);
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k) {
            zelto::LirvanKeloPointInfo* row = d.points.data() + k * d.perDatagram;
            const auto sink = [row](int, int slot, const zelto::LirvanKeloPointInfo& p) { row[slot] = p; };
            if constexpr (Form == KeloForm::Before)
                zelto_before::decode(c, d.status, d.rotation[k].data, d.rotation[k].length, std::uint32_t(k), sink);
            else if constexpr (Form == KeloForm::ThroughASink)
                zelto::LirvanKeloModel::decode(c, d.status, d.rotation[k].data, d.rotation[k].length,
                                               std::uint32_t(k), sink);
            else
                keloDecodeInPlace(c, d.status, d.rotation[k], std::uint32_t(k), row);
        }
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    const double perSecond = double(d.points.size());
    state.counters["points/s"] = benchmark::Counter(perSecond, benchmark::Counter::kIsIterationInvariantRate);
    // How many times the head's rate one core decodes.
    state.counters["x_top_rate"] =
        benchmark::Counter(double(d.rotation.size()) / kTopRate, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_KeloDecodeOneCore(benchmark::State& state) { decodeOneCore<KeloForm::InPlace>(state); }
void BM_KeloDecodeFourLanes(benchmark::State& state) { decodeOneCore<KeloForm::FourLanes>(state); }
void BM_KeloDecodeThroughASink(benchmark::State& state) { decodeOneCore<KeloForm::ThroughASink>(state); }
void BM_KeloDecodeBefore(benchmark::State& state) { decodeOneCore<KeloForm::Before>(state); }
BENCHMARK(BM_KeloDecodeBefore)->Args({3, 0})->Args({3, 3})->Args({4, 0})->Args({4, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeloDecodeFourLanes)->Args({3, 0})->Args({3, 3})->Args({4, 0})->Args({4, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeloDecodeThroughASink)->Args({3, 3})->Args({4, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeloDecodeOneCore)->Args({3, 0})->Args({3, 1})->Args({3, 2})->Args({3, 3})->Args({4, 0})->Args({4, 1})->Args({4, 2})->Args({4, 3})->Unit(benchmark::kMicrosecond);

void BM_KeloMemcpyOfTheOutput(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    nimbulo::bench::memcpyOfTheOutput(state, d.points, d.rotation);
}
BENCHMARK(BM_KeloMemcpyOfTheOutput)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* minor : {"3", "4"})
        for (const char* mode : {"0", "1", "2", "3"})
            pairs.emplace_back(std::string("BM_KeloDecodeOneCore/") + minor + "/" + mode,
                               std::string("BM_KeloMemcpyOfTheOutput/") + minor);
    for (const char* minor : {"3", "4"})
        for (const char* mode : {"0", "3"})
            pairs.emplace_back(std::string("BM_KeloDecodeFourLanes/") + minor + "/" + mode,
                               std::string("BM_KeloDecodeOneCore/") + minor + "/" + mode);
    for (const char* minor : {"3", "4"})
        pairs.emplace_back(std::string("BM_KeloDecodeThroughASink/") + minor + "/3",
                           std::string("BM_KeloMemcpyOfTheOutput/") + minor);
    for (const char* minor : {"3", "4"})
        for (const char* mode : {"0", "3"})
            pairs.emplace_back(std::string("BM_KeloDecodeBefore/") + minor + "/" + mode,
                               std::string("BM_KeloMemcpyOfTheOutput/") + minor);
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
