// The LirvanKelo stack at the head's top rate: 128 lasers x 2 blocks with
// dual return, 18,000 datagrams a second at 600 rpm. Each benchmark takes
// the minor version (3 or 4) as its argument:
//   parser - one parser run of a whole frame (0.1 s) on the shared
//            executor's workers, firing times, the distance correction and
//            a coordinate transform on, against the same run with the
//            executor held to one thread (and the decode's share of it);
//   memory - resident memory of one file stack and of one stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_lirvanKelo_pcap_file_loader.h>
#include <default/default_lirvanKelo_pcap_net_loader.h>
#include <default/default_lirvanKelo_pcap_parser.h>
#include <default/default_lirvanKelo_pcap_producer.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;
using Traits = LirvanKeloTraits;

// Four rotations of the minor, dual return.
struct KeloCapture {
    QTemporaryDir dir;
    QString path = dir.filePath("kelo.pcap");
    std::vector<zelto::LirvanKeloPacketUnion> packets;
    explicit KeloCapture(unsigned minor)
    {
        if (!::nimbulo::capture::writeCapture("LirvanKelo", path.toStdString(),
                                               {{"rotations", "4"}, {"minor", std::to_string(minor)}, {"dual", ""}}))
            std::abort();
        packets = capturedPackets<Traits>(path);
    }
};

// A frame of 0.1 s with every calibrated path on.
struct KeloFrame : ParserFrame<Traits> {
    explicit KeloFrame(unsigned minor)
        : ParserFrame(packetSpan(heldFor<KeloCapture>(minor).packets, 0, 0.1), 128, 2)
    {
        auto* frb = parser.frameRenderBuffer();
        auto& ft = frb->calibration.firetime;
        ft.threshold = 10.0;
        for (int c = 0; c < 128; ++c)
            for (int s = 0; s < 8; ++s)
                ft.values[std::size_t(c)].section[std::size_t(s)] = {250 * (c % 32) + 40 * s, 260 * (c % 32) + 40 * s};
        frb->setFiretimeCorrectionState(true);
        frb->setDistanceCorrectionState(true);
        QString transform = QStringLiteral("1 0 0 0.5\n0 1 0 0\n0 0 1 1.8\n");
        QTextStream in(&transform);
        frb->importCoordinateTransformFile(in);
    }
};

void BM_KeloParserRunOfAFrame(benchmark::State& state)
{
    parserRunOfAFrame(state, heldFor<KeloFrame>(unsigned(state.range(0))));
}
BENCHMARK(BM_KeloParserRunOfAFrame)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeloParserRunOnOneThread(benchmark::State& state)
{
    parserRunOfAFrameOnOneThread(state, heldFor<KeloFrame>(unsigned(state.range(0))));
}
BENCHMARK(BM_KeloParserRunOnOneThread)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeloDecodeAFrameOneThread(benchmark::State& state)
{
    decodeAFrameOneThread(state, heldFor<KeloFrame>(unsigned(state.range(0))), 5);
}
BENCHMARK(BM_KeloDecodeAFrameOneThread)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeloStackResidentMemory(benchmark::State& state)
{
    measureStackResidentMemory<Traits>(
        state, minuteCapture("LirvanKelo", "kelo-minute", {{"rotations", "600"}, {"minor", "4"}, {"dual", ""}}));
}
BENCHMARK(BM_KeloStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* minor : {"3", "4"}) {
        const std::string oneThread = std::string("BM_KeloParserRunOnOneThread/") + minor + "/real_time";
        pairs.push_back({std::string("BM_KeloParserRunOfAFrame/") + minor + "/real_time", oneThread});
        pairs.push_back({std::string("BM_KeloDecodeAFrameOneThread/") + minor + "/real_time", oneThread});
    }
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
