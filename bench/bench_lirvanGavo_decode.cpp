// Decoded LirvanGavo points per second on one core, by packet form, at the
// sensor's rate of 30,000 datagrams a second: a fifteenth of a second of
// datagrams (2,000) through the form's decoder into a point array, against
// a memcpy of the same output bytes. Every calibrated path runs: 4.3 with
// its firing times at 600 rpm, the later forms with loaded corrections
// (mirror formula and adjust rows), 4.6 through a channel configuration and
// 4.10 through the intensity map. The argument is the form's index in kForms.
// The decoder the current one replaced runs the same batches.
#include "bench_shared_ratio.h"

#include <gavo_packets.h>
#include <lirvan_gavo_previous.h>
#include <zelto/lirvan_gavo.h>
#include <zelto/simd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FormCase {
    const char* name;
    std::uint8_t major, minor;
    std::uint16_t lasers;
    std::uint8_t blocks;
};
constexpr FormCase kForms[] = {
    {"4.3", 4, 3, 150, 2}, {"4.4", 4, 4, 240, 1}, {"4.6", 4, 6, 318, 1}, {"4.8", 4, 8, 256, 1}, {"4.10", 4, 10, 256, 1},
};
constexpr int kRate = 30000; // datagrams a second
constexpr int kDatagrams = kRate / 15;

struct Batch {
    int form = -1;
    std::vector<zelto::LirvanGavoPacketUnion> packets;
    std::vector<zelto::LirvanGavoPointInfo> points;
    std::unique_ptr<zelto::LirvanGavoCalibration> calibration = std::make_unique<zelto::LirvanGavoCalibration>();
    zelto::LirvanGavoStatus status;
    unsigned perDatagram = 0;

    explicit Batch(int f) : form(f)
    {
        const FormCase& c = kForms[f];
        auto& corr = calibration->corrections;
        if (c.minor != 3) {
            gavo_test::GavoCorrectionsFile file;
            file.c = 512;
            const std::vector<std::uint8_t> bytes = file.bytes();
            auto next = std::make_unique<zelto::LirvanGavoCorrections>();
            if (!zelto::LirvanGavo::parseCorrections(bytes.data(), bytes.size(), corr, *next))
                std::abort();
            corr = *next;
        }
        std::string text = "EEFF,1,0\nLaserNum,354,BlockNum,1\nAngle1,Angle2,Angle3\n";
        for (int r = 0; r < 354; ++r)
            text += std::to_string(r + 1) + "," + std::to_string(355 + r % 150) + "," + std::to_string(r + 1) + "\n";
        if (!zelto::LirvanGavo::parseChannelConfig(text, corr.channelConfig, corr.channelList))
            std::abort();
        corr.channelConfigLoaded = true;
        corr.intensityMapping = true;
        calibration->firetimes.enabled = true;
        for (int k = 0; k < 512; ++k)
            calibration->firetimes.firetime[std::size_t(k)] = 0.5f * float(k % 64);

        gavo_test::GavoPacket p;
        p.major = c.major, p.minor = c.minor, p.lasers = c.lasers, p.blocks = c.blocks, p.flags = 0x10;
        p.speedTenths = 6000, p.region = 16;
        perDatagram = unsigned(p.decodedLasers()) * c.blocks;
        p.units.resize(perDatagram);
        for (unsigned i = 0; i < perDatagram; ++i)
            p.units[i] = {std::uint16_t(2000 + 37 * i % 5000), std::uint8_t(i), std::uint8_t(i >> 3)};
        // The motor at the packets' 600 rpm: ten turns a second, 3,072 units a
        // datagram, so the batch sweeps 240 degrees from 30, over two of the
        // mirror's field windows and the gaps after them.
        const std::int64_t step = zelto::LirvanGavo::kTurn * (p.speedTenths / 10) / 60 / kRate;
        for (int n = 0; n < kDatagrams; ++n) {
            const std::uint32_t a = std::uint32_t((768000 + std::int64_t(n) * step) % zelto::LirvanGavo::kTurn);
            p.azimuths.assign(c.blocks, a);
            p.blockIndex = std::uint8_t(n % 4);
            const std::vector<std::uint8_t> d = p.bytes();
            packets.emplace_back(zelto::Time{}, -1, d.data(), std::uint32_t(d.size()));
            packets.back().index = n;
        }
        points.resize(std::size_t(kDatagrams) * perDatagram);
    }
};

Batch& batch(int form)
{
    // One batch at a time keeps the machine's memory for the others.
    static std::unique_ptr<Batch> b;
    if (!b || b->form != form)
        b = std::make_unique<Batch>(form);
    return *b;
}

void countTheBatch(benchmark::State& state, const Batch& b)
{
    state.SetLabel(kForms[state.range(0)].name);
    state.counters["points/s"] = benchmark::Counter(double(b.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["datagrams/s"] =
        benchmark::Counter(double(b.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}

template <class Decode>
void decodeTheBatch(benchmark::State& state, Decode decode)
{
    Batch& b = batch(int(state.range(0)));
    for (auto _ : state) {
        for (const auto& packet : b.packets) {
            zelto::LirvanGavoPointInfo* row = b.points.data() + std::size_t(packet.index) * b.perDatagram;
            decode(*b.calibration, b.status, packet, [row](int, int slot, const zelto::LirvanGavoPointInfo& p) {
                row[slot] = p;
            });
        }
        benchmark::DoNotOptimize(b.points.data());
        benchmark::ClobberMemory();
    }
    countTheBatch(state, b);
}

void BM_GavoDecodeOneCore(benchmark::State& state)
{
    decodeTheBatch(state, [](auto& calibration, const auto& status, const auto& packet, auto&& sink) {
        zelto::LirvanGavoModel::decode(calibration, status, packet.data, packet.length, std::uint32_t(packet.index),
                                       sink);
    });
}
BENCHMARK(BM_GavoDecodeOneCore)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Straight into the batch's rows (decodeRecords), as the parser decodes.
void BM_GavoDecodeRowsOneCore(benchmark::State& state)
{
    Batch& b = batch(int(state.range(0)));
    for (auto _ : state) {
        for (const auto& packet : b.packets)
            zelto::LirvanGavoModel::decodeRecords(*b.calibration, b.status, packet.data, packet.length,
                                                  std::uint32_t(packet.index), zelto::MirrorField::kUnrecorded,
                                                  b.points.data() + std::size_t(packet.index) * b.perDatagram);
        benchmark::DoNotOptimize(b.points.data());
        benchmark::ClobberMemory();
    }
    countTheBatch(state, b);
}
BENCHMARK(BM_GavoDecodeRowsOneCore)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The row form with the passes kept to eight lanes, as on a processor with
// AVX2 only.
void BM_GavoDecodeRowsEightLanesOneCore(benchmark::State& state)
{
    auto& off = zelto::LirvanGavo::sixteenLanesHeldOff();
    const bool was = off.exchange(true);
    BM_GavoDecodeRowsOneCore(state);
    off.store(was);
}
BENCHMARK(BM_GavoDecodeRowsEightLanesOneCore)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The same without the AVX2 passes, as on a processor without them.
void BM_GavoDecodeScalarOneCore(benchmark::State& state)
{
    const zelto::simd::NarrowOnly narrow;
    BM_GavoDecodeOneCore(state);
}
BENCHMARK(BM_GavoDecodeScalarOneCore)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The decoder the current one replaced (tests/libzelto/gavo/lirvan_gavo_previous.h),
// reading the separate sine and cosine blocks.
void BM_GavoDecodeBeforeOneCore(benchmark::State& state)
{
    zelto::reference::formerSin();
    decodeTheBatch(state, [](auto& calibration, const auto& status, const auto& packet, auto&& sink) {
        gavo_previous::decode(calibration, status, packet.data, packet.length, std::uint32_t(packet.index),
                            zelto::MirrorField::kUnrecorded, sink);
    });
}
BENCHMARK(BM_GavoDecodeBeforeOneCore)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheOutput(benchmark::State& state)
{
    const auto& b = batch(int(state.range(0)));
    nimbulo::bench::memcpyOfTheOutput(state, b.points, b.packets);
}
BENCHMARK(BM_MemcpyOfTheOutput)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int f = 0; f < 5; ++f)
        pairs.push_back({"BM_GavoDecodeOneCore/" + std::to_string(f), "BM_MemcpyOfTheOutput/" + std::to_string(f)});
    for (int f = 0; f < 5; ++f)
        pairs.push_back({"BM_GavoDecodeRowsOneCore/" + std::to_string(f), "BM_MemcpyOfTheOutput/" + std::to_string(f)});
    for (int f = 0; f < 5; ++f)
        pairs.push_back({"BM_GavoDecodeRowsOneCore/" + std::to_string(f),
                         "BM_GavoDecodeRowsEightLanesOneCore/" + std::to_string(f)});
    for (int f = 0; f < 5; ++f)
        pairs.push_back(
            {"BM_GavoDecodeOneCore/" + std::to_string(f), "BM_GavoDecodeBeforeOneCore/" + std::to_string(f)});
    for (int f = 0; f < 5; ++f)
        pairs.push_back(
            {"BM_GavoDecodeScalarOneCore/" + std::to_string(f), "BM_GavoDecodeBeforeOneCore/" + std::to_string(f)});
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
