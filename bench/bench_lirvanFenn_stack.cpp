// The LirvanFenn stack at the head's top rate: 128 lasers x 2 blocks,
// 12,000 datagrams a second at 600 rpm, each version as the first argument
// (1: 4.1, 3: 4.3 with firing times on):
//   parser - one parser run of a whole turn (the three fields of a 4.1
//            frame; three 4.3 frames) on the shared executor's workers,
//            against the same decode on one thread;
//   memory - resident memory of one file stack and of one stream stack;
//   detect - the frame and field detection of every datagram of three
//            turns as the file scan runs it, against the same detection
//            with the render buffer cast and the two versions' windows
//            copied under a lock for every datagram.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_lirvanFenn_pcap_file_loader.h>
#include <default/default_lirvanFenn_pcap_net_loader.h>
#include <default/default_lirvanFenn_pcap_parser.h>
#include <default/default_lirvanFenn_pcap_producer.h>

#include <Core/miscellany.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;
using Traits = LirvanFennTraits;
using Packet = zelto::LirvanFennPacketUnion;
// Point slots of one datagram, 256. The points/s counters multiply by it, so they count slots and
// not returns.
constexpr unsigned kPerDatagram = 128 * 2;

// Three turns of one version, written to a temporary directory and read back. dir must stay
// declared before path, whose initializer uses it; the directory goes when the object is
// destroyed.
struct Capture {
    QTemporaryDir dir;
    QString path = dir.filePath("fenn.pcap");
    std::vector<Packet> packets;
    explicit Capture(unsigned minor)
    {
        ::nimbulo::capture::CaptureOptions options = {
            {"version", minor == 1 ? "4.1" : "4.3"}, {"turns", "3"}, {"rate", "12000"}, {"fault-every", "0"}};
        std::string message;
        if (!::nimbulo::capture::writeCapture("LirvanFenn", path.toStdString(), options, &message))
            std::abort();
        packets = capturedPackets<Traits>(path);
    }
};

// Each T has its own map, so a Stack being built can ask for the Capture of the same minor.
// Objects are made on first use and stay at one address until exit, so the returned reference
// remains valid.
template <class T>
T& perMinor(unsigned minor)
{
    static std::map<unsigned, std::unique_ptr<T>> held;
    auto& t = held[minor];
    if (!t)
        t = std::make_unique<T>(minor);
    return *t;
}

// A producer and a parser joined by the producer's packet buffer, with one turn of packets to feed
// them. The producer is declared first and so outlives the parser that was given its buffer.
struct Stack {
    DefaultLirvanFennPcapProducer producer{nullptr};
    DefaultLirvanFennPcapParser parser{nullptr};
    std::vector<Packet> frame;
    // The first 0.1 s of the capture, which is one turn at 600 rpm.
    explicit Stack(unsigned minor) : frame(packetSpan(perMinor<Capture>(minor).packets, 0, 0.1))
    {
        // fill() writes to the producer's ring, so the parser has to be given that buffer before
        // its first run.
        parser.setPacketBuffer(producer.packetBuffer());
        auto* frb = parser.frameRenderBuffer();
        frb->setLaserNum(128);
        frb->setBlockNum(2);
        frb->setFiretimeCorrectionState(minor == 3);
    }
    // Called before a run to put the same turn in the ring again.
    void fill() { fillBatch(producer.packetBuffer()->ring(), frame); }
};

void BM_FennParserRunOfAFrame(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    for (auto _ : state) {
        // Refilling the ring is kept out of the timing, which leaves the parser's run alone to be
        // measured.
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
// Wall time, because the work is spread over the executor's workers and the calling thread's CPU
// time would miss their share.
BENCHMARK(BM_FennParserRunOfAFrame)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the same Stack as BM_FennParserRunOfAFrame and is the base of two ratios in main: the gain
// from the workers and the decode's share of a run.
void BM_FennParserRunOnOneThread(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    parserRunsOnOneThread(state, s);
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * kPerDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FennParserRunOnOneThread)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decodes the turn straight from the frame, without the ring or the parser, but with the
// calibration and status of the parser's own render buffer, so the firing-time setting is the same
// as in the parser runs.
void BM_FennDecodeAFrameOneThread(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    auto* frb = s.parser.frameRenderBuffer();
    // Made before the loop so that its setup is not timed.
    OneThreadDecode<Traits> decode(s.frame.size(), kPerDatagram);
    for (auto _ : state)
        decode.run(frb->calibration, frb->status_, s.frame);
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * kPerDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FennDecodeAFrameOneThread)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FennStackResidentMemory(benchmark::State& state)
{
    // 600 turns at 600 rpm make 60 seconds of data.
    measureStackResidentMemory<Traits>(
        state, minuteCapture("LirvanFenn", "fenn-minute", {{"turns", "600"}, {"rate", "12000"}, {"fault-every", "0"}}));
}
// One iteration, since the result is a memory figure and not a time to be averaged.
BENCHMARK(BM_FennStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FennDetectEveryDatagram(benchmark::State& state)
{
    const std::vector<Packet>& packets = perMinor<Capture>(unsigned(state.range(0))).packets;
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    PcapFrameRenderBufferBase* base = &frb;
    for (auto _ : state) {
        // A new detector each iteration: otherwise the last turn's state would carry over into the
        // first datagram of the next pass.
        Traits::Detector detector;
        for (const Packet& p : packets)
            detector.feed(p.data, p.length, base);
        benchmark::DoNotOptimize(detector.frame());
    }
    state.counters["datagrams/s"] =
        benchmark::Counter(double(packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FennDetectEveryDatagram)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: what each datagram paid when the detector read the render
// buffer's windows itself.
void BM_FennDetectCopyingTheWindows(benchmark::State& state)
{
    const std::vector<Packet>& packets = perMinor<Capture>(unsigned(state.range(0))).packets;
    DefaultLirvanFennPcapFrameRenderBuffer frb;
    PcapFrameRenderBufferBase* base = &frb;
    // Stands in for a render buffer whose windows are read under a lock. It is filled once from
    // the published geometry, so the detection works with the windows a default render buffer
    // publishes.
    struct Locked {
        std::mutex mutex;
        std::int64_t split;
        zelto::MirrorField::Windows windows41, windows43;
    } locked;
    const MirrorGeometry published = frb.geometry();
    locked.split = published.split;
    locked.windows41 = published.windows[zelto::LirvanFenn::kRow41];
    locked.windows43 = published.windows[zelto::LirvanFenn::kRow43];
    MirrorGeometry g;
    for (auto _ : state) {
        zelto::LirvanFenn::Detection<std::uint64_t> detection(zelto::MirrorField::Caller::FileScan);
        zelto::LirvanFenn::SequenceChecks sequences;
        zelto::LirvanFenn::Detection<std::uint64_t>::Result r;
        for (const Packet& p : packets) {
            // Only the cost of the cast matters here; the detection below takes its windows from
            // g. DoNotOptimize keeps the unused result from being removed.
            auto* mirror = dynamic_cast<MirrorFieldFrameRenderBufferBase*>(base);
            benchmark::DoNotOptimize(mirror);
            {
                // The lock covers the copy only and is released before the detection runs.
                std::lock_guard<std::mutex> lock(locked.mutex);
                g.split = locked.split;
                g.windows[zelto::LirvanFenn::kRow41] = locked.windows41;
                g.windows[zelto::LirvanFenn::kRow43] = locked.windows43;
            }
            detection.feed(p.data, p.length, g, sequences, r);
        }
        benchmark::DoNotOptimize(detection.detector.frame);
    }
    state.counters["datagrams/s"] =
        benchmark::Counter(double(packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FennDetectCopyingTheWindows)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // HOME is redirected before the application and any stack exist, so whatever resolves a path
    // from it lands in a directory that is removed at exit.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* minor : {"1", "3"}) {
        // UseRealTime appends /real_time to a benchmark's name, so the pairs must carry it too, as
        // in BM_FennParserRunOfAFrame/3/real_time.
        const std::string oneThread = std::string("BM_FennParserRunOnOneThread/") + minor + "/real_time";
        pairs.push_back({std::string("BM_FennParserRunOfAFrame/") + minor + "/real_time", oneThread});
        pairs.push_back({std::string("BM_FennDecodeAFrameOneThread/") + minor + "/real_time", oneThread});
        pairs.push_back({std::string("BM_FennDetectEveryDatagram/") + minor + "/real_time",
                         std::string("BM_FennDetectCopyingTheWindows/") + minor + "/real_time"});
    }
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
