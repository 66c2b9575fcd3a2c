// The Noxa stack at the sensor's rate (10,000 packets a second, 1,000 a
// 0.1 s frame): a parser run of a whole frame into the scan-position grid on
// the workers against the same decode on one thread, for layout 2.1 in dual
// echo (argument 1) and layout 2.2 (argument 2), under corrections with a
// rotation and channel angles; and the resident memory of a file stack and
// a stream stack over a minute of layout 2.1.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_noxa_pcap_file_loader.h>
#include <default/default_noxa_pcap_net_loader.h>
#include <default/default_noxa_pcap_parser.h>
#include <default/default_noxa_pcap_producer.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zelto::nimbulo;

namespace {

constexpr int kFramePackets = 1000;

struct Capture {
    QTemporaryDir dir;
    std::vector<zelto::NoxaPacketUnion> packets;
    explicit Capture(int minor)
    {
        const QString path = dir.filePath(QStringLiteral("noxa%1.pcap").arg(minor));
        std::string message;
        if (!::nimbulo::capture::writeCapture("Noxa", path.toStdString(),
                                              {{"minor", std::to_string(minor)},
                                               {"echo", minor == 1 ? "1" : "0"},
                                               {"frames", "4"},
                                               {"packets", std::to_string(kFramePackets)}},
                                              &message))
            std::abort();
        packets = ::nimbulo::bench::capturedPackets<NoxaTraits>(path);
        if (packets.size() < 2 * kFramePackets)
            std::abort();
    }
};

using Frame = ::nimbulo::bench::ParserFrame<NoxaTraits>;

// The capture's second frame, under calibrated tables.
struct Stack {
    std::unique_ptr<Frame> frame;
    explicit Stack(int minor)
    {
        const auto& all = ::nimbulo::bench::heldFor<Capture>(minor).packets;
        std::vector<zelto::NoxaPacketUnion> packets(all.begin() + kFramePackets, all.begin() + 2 * kFramePackets);
        const unsigned lasers = NoxaTraits::laserCount(packets.front());
        const unsigned blocks = NoxaTraits::blockCount(packets.front());
        frame = std::make_unique<Frame>(std::move(packets), lasers, blocks);
        auto& k = frame->parser.frameRenderBuffer()->calibration.corrections;
        k.elevation[0] = 1.5f;
        for (unsigned c = 1; c < zelto::NoxaCorrections::kSize; ++c)
            k.elevation[c] = -3.0f + 0.1f * float(c), k.azimuth[c] = 0.05f * float(c % 7);
        k.onLoadCorrections();
    }
};

Frame& stack(int minor) { return *::nimbulo::bench::heldFor<Stack>(minor).frame; }

// A frame of each layout: the parser run on the workers and its one-thread
// baseline.
void registerFrameRuns()
{
    using Run = void (*)(benchmark::State&);
    const std::pair<const char*, Run> runs[] = {
        {"BM_NoxaParserRunOfAFrame",
         [](benchmark::State& s) { ::nimbulo::bench::parserRunOfAFrame(s, stack(int(s.range(0)))); }},
        {"BM_NoxaParserRunOnOneThread",
         [](benchmark::State& s) { ::nimbulo::bench::parserRunOfAFrameOnOneThread(s, stack(int(s.range(0)))); }},
        {"BM_NoxaDecodeAFrameOneThread",
         [](benchmark::State& s) { ::nimbulo::bench::decodeAFrameOneThread(s, stack(int(s.range(0))), 6); }},
    };
    for (const auto& [name, run] : runs)
        benchmark::RegisterBenchmark(name, run)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_NoxaStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<NoxaTraits>(
        state, ::nimbulo::bench::minuteCapture("Noxa", "noxa-minute",
                                               {{"frames", "600"}, {"minor", "1"}, {"echo", "1"},
                                                {"packets", std::to_string(kFramePackets)}}));
}
BENCHMARK(BM_NoxaStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    registerFrameRuns();
    return ::nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_NoxaParserRunOfAFrame/1/real_time", "BM_NoxaParserRunOnOneThread/1/real_time"},
         {"BM_NoxaParserRunOfAFrame/2/real_time", "BM_NoxaParserRunOnOneThread/2/real_time"},
         {"BM_NoxaDecodeAFrameOneThread/1/real_time", "BM_NoxaParserRunOnOneThread/1/real_time"},
         {"BM_NoxaDecodeAFrameOneThread/2/real_time", "BM_NoxaParserRunOnOneThread/2/real_time"}});
}
