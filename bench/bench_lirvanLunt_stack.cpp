// The LirvanLunt stack at 10,000 datagrams a second (1,000 a 0.1 s frame,
// one mirror side each), 128 lasers x 2 blocks with version 3 corrections:
//   decode - one second of datagrams through the decoder on one core into a
//            point array, the argument 0 with firing times off, 1 with them
//            on at the capture's motor speed, through the sink and into
//            each packet's row in place; against a memcpy of the same
//            output bytes;
//   parser - one parser run of a whole frame on the shared executor's
//            workers, against the same run on one thread;
//   memory - resident memory of one file stack and of one stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_lirvanLunt_pcap_file_loader.h>
#include <default/default_lirvanLunt_pcap_net_loader.h>
#include <default/default_lirvanLunt_pcap_parser.h>
#include <default/default_lirvanLunt_pcap_producer.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace zelto::nimbulo;

namespace {

constexpr int kFramePackets = 1000;
constexpr unsigned kRow = 256;

struct LuntSecond {
    QTemporaryDir dir;
    std::vector<zelto::LirvanLuntPacketUnion> packets;
    std::vector<zelto::LirvanLuntPointInfo> points;
    std::unique_ptr<zelto::LirvanLuntCalibration> calibration = std::make_unique<zelto::LirvanLuntCalibration>();
    zelto::LirvanLuntStatus status;

    explicit LuntSecond(int)
    {
        const QString path = dir.filePath(QStringLiteral("lunt.pcap"));
        std::string message;
        if (!::nimbulo::capture::writeCapture("LirvanLunt", path.toStdString(),
                                              {{"frames", "10"}, {"rate", "10000"}, {"corrections", "3"}}, &message))
            std::abort();
        packets = ::nimbulo::bench::capturedPackets<LirvanLuntTraits>(path);
        for (std::size_t k = 0; k < packets.size(); ++k)
            packets[k].index = std::int32_t(k);
        points.resize(packets.size() * kRow);
        // The capture's version 3 corrections: sections and both sides' offsets.
        auto& c = calibration->corrections;
        c.header.bytes[3] = 3;
        for (int i = 0; i < zelto::LirvanLuntCorrections::kChannels; ++i) {
            c.azimuth_even[std::size_t(i)] = -256;
            c.azimuth_odd[std::size_t(i)] = 256;
        }
        for (int n = 0; n < zelto::LirvanLuntCorrections::kSections; ++n)
            c.azimuth_section[std::size_t(n)] = std::int16_t(((n % 7) - 3) * 16);
        for (int i = 0; i < zelto::LirvanLuntFiretimes::kChannels; ++i) {
            calibration->firetimes.firetime_even[std::size_t(i)] = 0.5f * float(i);
            calibration->firetimes.firetime_odd[std::size_t(i)] = 0.25f * float(i);
        }
    }
};

void BM_LuntDecodeOneCore(benchmark::State& state)
{
    LuntSecond& s = ::nimbulo::bench::heldFor<LuntSecond>(0);
    s.calibration->firetimes.firetime_correction = state.range(0) != 0;
    ::nimbulo::bench::decodeIntoRows(state, s.packets, s.points, kRow, [&](const auto& packet, auto&& sink) {
        zelto::parsePointsLirvanLuntV7(s.calibration->corrections, s.calibration->firetimes, s.status, packet, sink);
    });
}
BENCHMARK(BM_LuntDecodeOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same into each packet's row in place (the parser's form).
void BM_LuntDecodeInPlaceOneCore(benchmark::State& state)
{
    LuntSecond& s = ::nimbulo::bench::heldFor<LuntSecond>(0);
    s.calibration->firetimes.firetime_correction = state.range(0) != 0;
    for (auto _ : state) {
        for (const auto& packet : s.packets)
            zelto::LirvanLunt::decodePoints(
                s.calibration->corrections, s.calibration->firetimes, s.status, packet.data, packet.side,
                std::uint32_t(packet.index),
                zelto::LirvanLunt::RecordsOf{s.points.data() + std::size_t(packet.index) * kRow, kRow});
        benchmark::DoNotOptimize(s.points.data());
        benchmark::ClobberMemory();
    }
    const double n = double(s.points.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * n));
    state.counters["points/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["datagrams"] = double(s.packets.size());
}
BENCHMARK(BM_LuntDecodeInPlaceOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheOutput(benchmark::State& state)
{
    const LuntSecond& s = ::nimbulo::bench::heldFor<LuntSecond>(0);
    ::nimbulo::bench::memcpyOfTheOutput(state, s.points, s.packets);
}
BENCHMARK(BM_MemcpyOfTheOutput)->Unit(benchmark::kMillisecond);

// The second frame of the second, with firing times on.
struct LuntFrame : ::nimbulo::bench::ParserFrame<LirvanLuntTraits> {
    explicit LuntFrame(int)
        : ParserFrame(std::vector<zelto::LirvanLuntPacketUnion>(
                          ::nimbulo::bench::heldFor<LuntSecond>(0).packets.begin() + kFramePackets,
                          ::nimbulo::bench::heldFor<LuntSecond>(0).packets.begin() + 2 * kFramePackets),
                      128, 2)
    {
        auto* frb = parser.frameRenderBuffer();
        frb->calibration.corrections = ::nimbulo::bench::heldFor<LuntSecond>(0).calibration->corrections;
        frb->calibration.firetimes = ::nimbulo::bench::heldFor<LuntSecond>(0).calibration->firetimes;
        frb->setFiretimeCorrectionState(true);
    }
};

void BM_LuntParserRunOfAFrame(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrame(state, ::nimbulo::bench::heldFor<LuntFrame>(0));
}
BENCHMARK(BM_LuntParserRunOfAFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuntParserRunOnOneThread(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrameOnOneThread(state, ::nimbulo::bench::heldFor<LuntFrame>(0));
}
BENCHMARK(BM_LuntParserRunOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuntStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<LirvanLuntTraits>(
        state, ::nimbulo::bench::minuteCapture("LirvanLunt", "lunt-minute", {{"frames", "600"}, {"rate", "10000"}}));
}
BENCHMARK(BM_LuntStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return ::nimbulo::bench::stackBenchMain(argc, argv,
                                           {{"BM_LuntDecodeOneCore/0", "BM_MemcpyOfTheOutput"},
                                            {"BM_LuntDecodeOneCore/1", "BM_MemcpyOfTheOutput"},
                                            {"BM_LuntDecodeInPlaceOneCore/0", "BM_MemcpyOfTheOutput"},
                                            {"BM_LuntDecodeInPlaceOneCore/1", "BM_MemcpyOfTheOutput"},
                                            {"BM_LuntParserRunOfAFrame/real_time",
                                             "BM_LuntParserRunOnOneThread/real_time"}});
}
