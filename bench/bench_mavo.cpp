// The Mavo decoders on one core, each benchmark taking the minor as its
// argument: a generated capture's 2,000 datagrams (a fifth of a second at
// 10,000 a second) decoded into a point array (in place, as the parser
// does, and through a sink that copies each record), under corrections with
// tilted mirrors and, for the closed-form minors, version 3.2 grids,
// against a memcpy of the same output bytes and against the reference
// decoders the fast ones replaced (the same bits, tested), and the fast
// ones against their walks before they fetched table entries ahead, on
// the lane models and batch frozen beside those in the tests (the same
// bits, tested). The lane models
// run in AVX2 registers where the CPU has them; the Sse2 benchmark forces
// the SSE2 form.
#include "bench_shared_ratio.h"
#include "mavo_before.h"
#include "mavo_reference_decoder.h"

#include <capture/capture.h>
#include <zelto/mavo.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kPackets = 2000;

struct Decode {
    std::vector<zelto::MavoPacketUnion> packets;
    std::vector<unsigned> first;  // each packet's first point
    std::vector<zelto::MavoPointInfo> points;
    std::unique_ptr<zelto::MavoCalibration> calibration = std::make_unique<zelto::MavoCalibration>();
    zelto::MavoStatus status;

    explicit Decode(int minor)
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("mavo.pcap").toStdString();
        std::string message;
        if (!nimbulo::capture::writeCapture("Mavo", path,
                                            {{"minor", std::to_string(minor)}, {"frames", "10"},
                                             {"packets", std::to_string(kPackets / 10)}},
                                            &message))
            std::abort();
        zelto::PcapLoader loader;
        if (loader.load(path) != 0)
            std::abort();
        unsigned total = 0;
        loader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            if (zelto::MavoModel::check(data, n) == 0) {
                packets.emplace_back(data, n);
                first.push_back(total);
                total += zelto::MavoModel::pointsIn(data, n);
            }
            return 0;
        });
        while (loader.next() >= 0) {
        }
        points.resize(total);
        auto& k = calibration->corrections;
        k.elevation[0] = 1.5f, k.elevation[1] = -2.25f, k.elevation[2] = 0.75f;
        k.minorVersion = 2, k.azimuthStep = 4, k.elevationStep = 2, k.adjustCount = 1586;
        zelto::storeLE16(k.header.bytes.data() + 8, 100);
        for (int i = 0; i < k.adjustCount; ++i)
            k.azimuthAdjust[std::size_t(i)] = std::int16_t(i % 50), k.elevationAdjust[std::size_t(i)] = std::int16_t(i % 30);
        k.onLoadCorrections();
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

// The parser's form: each packet's records written where they belong.
void BM_MavoDecodeOneCore(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.packets.size(); ++k)
            zelto::MavoModel::decodeInPlace(*d.calibration, d.status, d.packets[k].data, d.packets[k].length,
                                            std::uint32_t(k), d.points.data() + d.first[k],
                                            [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] = benchmark::Counter(double(d.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MavoDecodeOneCore)->DenseRange(3, 7)->Unit(benchmark::kMicrosecond);

// The packet walks as they were before they fetched their table entries
// ahead, in the same form.
void BM_MavoDecodeOneCoreBefore(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.packets.size(); ++k)
            zelto_mavo_before::pointsInPlace(d.calibration->corrections, d.status, d.packets[k].data,
                                             d.points.data() + d.first[k], [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] = benchmark::Counter(double(d.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MavoDecodeOneCoreBefore)->DenseRange(3, 7)->Unit(benchmark::kMicrosecond);

// The same with the lane models forced to their SSE2 form (on a CPU with
// AVX2 the one above runs the AVX2 form).
void BM_MavoDecodeOneCoreSse2(benchmark::State& state)
{
    const zelto::simd::NarrowOnly sse2;
    BM_MavoDecodeOneCore(state);
}
BENCHMARK(BM_MavoDecodeOneCoreSse2)->DenseRange(3, 7)->Unit(benchmark::kMicrosecond);

// The call form that hands each record to a sink, which copies it.
void BM_MavoDecodeThroughASink(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.packets.size(); ++k) {
            zelto::MavoPointInfo* row = d.points.data() + d.first[k];
            zelto::MavoModel::decode(*d.calibration, d.status, d.packets[k].data, d.packets[k].length,
                                     std::uint32_t(k), [row](int, int slot, const zelto::MavoPointInfo& p) { row[slot] = p; });
        }
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] = benchmark::Counter(double(d.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MavoDecodeThroughASink)->DenseRange(3, 7)->Unit(benchmark::kMicrosecond);

void BM_MavoReferenceDecodeOneCore(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.packets.size(); ++k) {
            zelto::MavoPointInfo* row = d.points.data() + d.first[k];
            zelto::MavoReference::decode(d.calibration->corrections, d.status, d.packets[k].data, int(k),
                                         [row](int, int slot, const zelto::MavoPointInfo& p) { row[slot] = p; });
        }
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MavoReferenceDecodeOneCore)->DenseRange(3, 7)->Unit(benchmark::kMicrosecond);

void BM_MavoMemcpyOfTheOutput(benchmark::State& state)
{
    Decode& d = decode(int(state.range(0)));
    nimbulo::bench::memcpyOfTheOutput(state, d.points, d.packets);
}
BENCHMARK(BM_MavoMemcpyOfTheOutput)->DenseRange(3, 7)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int minor = 3; minor <= 7; ++minor) {
        pairs.emplace_back("BM_MavoDecodeOneCore/" + std::to_string(minor),
                           "BM_MavoMemcpyOfTheOutput/" + std::to_string(minor));
        pairs.emplace_back("BM_MavoDecodeOneCore/" + std::to_string(minor),
                           "BM_MavoDecodeOneCoreBefore/" + std::to_string(minor));
        pairs.emplace_back("BM_MavoDecodeOneCoreBefore/" + std::to_string(minor),
                           "BM_MavoMemcpyOfTheOutput/" + std::to_string(minor));
        pairs.emplace_back("BM_MavoDecodeOneCore/" + std::to_string(minor),
                           "BM_MavoReferenceDecodeOneCore/" + std::to_string(minor));
        pairs.emplace_back("BM_MavoDecodeOneCore/" + std::to_string(minor),
                           "BM_MavoDecodeOneCoreSse2/" + std::to_string(minor));
        pairs.emplace_back("BM_MavoDecodeOneCoreSse2/" + std::to_string(minor),
                           "BM_MavoReferenceDecodeOneCore/" + std::to_string(minor));
        pairs.emplace_back("BM_MavoDecodeThroughASink/" + std::to_string(minor),
                           "BM_MavoReferenceDecodeOneCore/" + std::to_string(minor));
    }
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
