// The LirvanKelo stack at the head's top rate: 128 lasers x 2 blocks with
// dual return, 18,000 datagrams a second at 600 rpm. Each benchmark takes
// the minor version (3 or 4) as its first argument:
//   parser - one parser run of a whole frame (0.1 s) on the shared
//            executor's workers, firing times, the distance correction and
//            a coordinate transform on, against the same decode on one thread;
//   memory - resident memory of one file stack and of one stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_lirvanKelo_pcap_file_loader.h>
#include <default/default_lirvanKelo_pcap_net_loader.h>
#include <default/default_lirvanKelo_pcap_parser.h>
#include <default/default_lirvanKelo_pcap_producer.h>
#include <zelto/lirvan_kelo.h>

#include <Core/miscellany.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;
using Traits = LirvanKeloTraits;
using Packet = zelto::LirvanKeloPacketUnion;
constexpr unsigned kPerDatagram = 128 * 2;

// Four rotations of the minor, dual return.
struct Capture {
    QTemporaryDir dir;
    QString path = dir.filePath("kelo.pcap");
    std::vector<Packet> packets;
    explicit Capture(unsigned minor)
    {
        const ::nimbulo::capture::CaptureOptions options = {
            {"rotations", "4"}, {"minor", std::to_string(minor)}, {"dual", ""}};
        std::string message;
        if (!::nimbulo::capture::writeCapture("LirvanKelo", path.toStdString(), options, &message))
            std::abort();
        packets = capturedPackets<Traits>(path);
    }
};

template <class T>
T& perMinor(unsigned minor)
{
    static std::map<unsigned, std::unique_ptr<T>> held;
    auto& t = held[minor];
    if (!t)
        t = std::make_unique<T>(minor);
    return *t;
}
Capture& capture(unsigned minor) { return perMinor<Capture>(minor); }

// The stack wired as the routing wires it, fed a frame of 0.1 s with every
// calibrated path on.
struct Stack {
    DefaultLirvanKeloPcapProducer producer{nullptr};
    DefaultLirvanKeloPcapParser parser{nullptr};
    std::vector<Packet> frame;
    explicit Stack(unsigned minor) : frame(packetSpan(capture(minor).packets, 0, 0.1))
    {
        parser.setPacketBuffer(producer.packetBuffer());
        auto* frb = parser.frameRenderBuffer();
        frb->setLaserNum(128);
        frb->setBlockNum(2);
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
    void fill() { fillBatch(producer.packetBuffer()->ring(), frame); }
};

void BM_KeloParserRunOfAFrame(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser.run();
    }
    state.counters["packets"] = double(s.frame.size());
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * kPerDatagram), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = global_executor().num_workers();
}
BENCHMARK(BM_KeloParserRunOfAFrame)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeloDecodeAFrameOneThread(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    auto* frb = s.parser.frameRenderBuffer();
    OneThreadDecode<Traits> decode(s.frame.size(), kPerDatagram);
    for (auto _ : state)
        decode.run(frb->calibration, frb->status_, s.frame);
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * kPerDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KeloDecodeAFrameOneThread)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeloStackResidentMemory(benchmark::State& state)
{
    const Capture& c = capture(4);
    measureStackResidentMemory<Traits>(state, c.path, c.packets[c.packets.size() / 2].time);
}
BENCHMARK(BM_KeloStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* minor : {"3", "4"})
        pairs.push_back({std::string("BM_KeloParserRunOfAFrame/") + minor + "/real_time",
                         std::string("BM_KeloDecodeAFrameOneThread/") + minor + "/real_time"});
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
