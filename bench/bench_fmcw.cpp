// The FMCW stack at 10,000 packets a second: the decoder of each layout on
// one core over 2,000 generated datagrams (a fifth of a second) against a
// memcpy of the same output bytes; a parser run of one whole frame (5.1:
// 1,000 packets, a scan; 5.2: 400, as its scans count them) into the
// 8 x 40000 grid on the workers against the same run held to one thread,
// and the frame's bare decode on one thread; the resident memory of a file
// stack and a stream stack. Every decode runs with a calibration of its own
// values (a slow-angle entry per channel and position, turned and shifted
// sub-lidars, a mirror offset) and a moving platform, so the 5.2 frames use
// every sub-lidar's matrix, the slow-angle table and the velocity
// projection of each block.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <fmcw/fmcw_before_passes.h>

#include <capture/capture.h>
#include <default/default_fmcw_pcap_file_loader.h>
#include <default/default_fmcw_pcap_net_loader.h>
#include <default/default_fmcw_pcap_parser.h>
#include <default/default_fmcw_pcap_producer.h>
#include <zelto/fmcw.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zelto::nimbulo;

namespace {

constexpr int kRate = 10000;
constexpr int kFramePackets = kRate / 10;

const char* layoutOf(int minor) { return minor == 1 ? "5.1" : "5.2"; }

// Two frames of 1,000 packets of a layout (5.2's frames as its scan counts
// them are 400 packets; the rate is the same).
struct Capture {
    QTemporaryDir dir;
    std::vector<FMCWPacketUnion> packets;
    explicit Capture(int minor)
    {
        const QString path = dir.filePath(QStringLiteral("fmcw%1.pcap").arg(minor));
        std::string message;
        if (!::nimbulo::capture::writeCapture("FMCW", path.toStdString(),
                                              {{"layout", layoutOf(minor)},
                                               {"frames", minor == 1 ? "2" : "5"},
                                               {"packets", minor == 1 ? "1000" : "400"}, {"platform", "2"}},
                                              &message))
            std::abort();
        packets = ::nimbulo::bench::capturedPackets<FMCWTraits>(path);
        if (packets.size() < 2 * kFramePackets)
            std::abort();
    }
};

Capture& capture(int minor) { return ::nimbulo::bench::heldFor<Capture>(minor); }

// A calibration whose every table entry differs.
void calibrate(zelto::FMCWCorrections& c)
{
    for (std::size_t s = 0; s < c.slowAngles.size(); ++s)
        for (std::size_t r = 0; r < c.slowAngles[s].size(); ++r)
            c.slowAngles[s][r] = 4.0f + 0.05f * float(r) - 0.3f * float(s);
    for (std::size_t s = 0; s < c.subLidarParas.size(); ++s)
        c.subLidarParas[s] = {0.2f * float(s), 90.0f * float(s) - 120.0f, -0.1f * float(s), 0.1f, -0.05f * float(s), 0.3f};
    c.calMatrix();
    c.calibParameter = 0.25f;
}

// Every packet of the layout's capture through `decode` into rows of
// points, as the grid's sink writes them.
template <class Decode>
void decodeOneCore(benchmark::State& state, Decode&& decode)
{
    const auto& packets = capture(int(state.range(0))).packets;
    zelto::FMCWCorrections c;
    calibrate(c);
    zelto::FMCWStatus s;
    std::vector<zelto::FMCWPointInfo> points(packets.size() * zelto::FMCW::kPoints);
    for (auto _ : state) {
        for (std::size_t k = 0; k < packets.size(); ++k) {
            zelto::FMCWPointInfo* row = points.data() + k * zelto::FMCW::kPoints;
            int slot = 0;
            decode(c, s, packets[k], [row, &slot](int, int, const zelto::FMCWPointInfo& p) { row[slot++] = p; });
        }
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] = benchmark::Counter(double(packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FmcwDecodeOneCore(benchmark::State& state)
{
    decodeOneCore(state, [](auto& c, auto& s, const FMCWPacketUnion& p, auto&& sink) {
        zelto::FMCWParser::decode(c, s, p.data, p.length, sink);
    });
}
BENCHMARK(BM_FmcwDecodeOneCore)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

// The same with the lanes kept to AVX2, as on a processor without AVX-512.
void BM_FmcwDecodeAvx2OneCore(benchmark::State& state)
{
    auto& off = zelto::FMCW::lanes::avx512HeldOff();
    const bool was = off.exchange(true);
    BM_FmcwDecodeOneCore(state);
    off.store(was);
}
BENCHMARK(BM_FmcwDecodeAvx2OneCore)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

// The same through the decoder the current one replaced.
void BM_FmcwDecodeBeforeOneCore(benchmark::State& state)
{
    decodeOneCore(state, [](auto& c, auto& s, const FMCWPacketUnion& p, auto&& sink) {
        zelto_before_passes::FMCWParser::decode(c, s, p.data, p.length, sink);
    });
}
BENCHMARK(BM_FmcwDecodeBeforeOneCore)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

void BM_FmcwMemcpyOfTheOutput(benchmark::State& state)
{
    const std::size_t n = capture(int(state.range(0))).packets.size() * zelto::FMCW::kPoints;
    std::vector<zelto::FMCWPointInfo> from(n), to(n);
    const std::size_t bytes = n * sizeof(zelto::FMCWPointInfo);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["points/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FmcwMemcpyOfTheOutput)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

using Frame = ::nimbulo::bench::ParserFrame<FMCWTraits>;

// The second frame of each layout's capture.
struct FrameOf {
    std::unique_ptr<Frame> frame;
    explicit FrameOf(int minor)
    {
        const auto& all = capture(minor).packets;
        const std::ptrdiff_t n = minor == 1 ? kFramePackets : 400;
        std::vector<FMCWPacketUnion> packets(all.begin() + n, all.begin() + 2 * n);
        frame = std::make_unique<Frame>(std::move(packets), zelto::FMCW::kUnits, zelto::FMCW::kBlocks);
        calibrate(frame->parser.frameRenderBuffer()->calibration);
    }
};
Frame& frame(int minor) { return *::nimbulo::bench::heldFor<FrameOf>(minor).frame; }

void BM_FmcwParserRunOfAFrame(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrame(state, frame(int(state.range(0))));
}
BENCHMARK(BM_FmcwParserRunOfAFrame)->DenseRange(1, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its baseline: the same run with the executor held to one thread.
void BM_FmcwParserRunOfAFrameOnOneThread(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrameOnOneThread(state, frame(int(state.range(0))));
}
BENCHMARK(BM_FmcwParserRunOfAFrameOnOneThread)->DenseRange(1, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame decoded and written on one thread, in packet order.
void BM_FmcwDecodeAFrameOneThread(benchmark::State& state)
{
    ::nimbulo::bench::decodeAFrameOneThreadWith(
        state, frame(int(state.range(0))), 8,
        [](auto& c, auto& status, const FMCWPacketUnion& p, std::uint32_t row, auto&& sink) {
            zelto::FMCWModel::decode(c, status, p.data, p.length, row, sink);
        });
}
BENCHMARK(BM_FmcwDecodeAFrameOneThread)->DenseRange(1, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FmcwStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<FMCWTraits>(
        state, ::nimbulo::bench::minuteCapture("FMCW", "fmcw-minute",
                                               {{"layout", "5.1"}, {"frames", "600"}, {"packets", "1000"}}));
}
BENCHMARK(BM_FmcwStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int minor = 1; minor <= 2; ++minor) {
        const std::string m = std::to_string(minor);
        pairs.emplace_back("BM_FmcwDecodeOneCore/" + m, "BM_FmcwMemcpyOfTheOutput/" + m);
        pairs.emplace_back("BM_FmcwDecodeOneCore/" + m, "BM_FmcwDecodeBeforeOneCore/" + m);
        pairs.emplace_back("BM_FmcwDecodeOneCore/" + m, "BM_FmcwDecodeAvx2OneCore/" + m);
        pairs.emplace_back("BM_FmcwParserRunOfAFrame/" + m + "/real_time",
                           "BM_FmcwParserRunOfAFrameOnOneThread/" + m + "/real_time");
        pairs.emplace_back("BM_FmcwParserRunOfAFrame/" + m + "/real_time", "BM_FmcwDecodeAFrameOneThread/" + m + "/real_time");
    }
    return ::nimbulo::bench::stackBenchMain(argc, argv, pairs);
}
