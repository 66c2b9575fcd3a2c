// The Mavo stack at the sensor's rate (10,000 packets a second, 1,000 a
// 0.1 s frame) and under stress (20,000): a parser run of a whole frame of
// minor-5 packets on the workers against the same decode on one thread,
// and against the reference decoder the fast one replaced (the same
// bits, tested), and the resident memory of a file stack and a stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"
#include "mavo_reference_decoder.h"

#include <capture/capture.h>
#include <default/default_mavo_pcap_parser.h>
#include <default/default_mavo_pcap_producer.h>
#include <default/default_mavo_pcap_file_loader.h>
#include <default/default_mavo_pcap_net_loader.h>
#include <default/point_array.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zelto::nimbulo;

namespace {

// Generates a Mavo capture at each requested rate, cuts one frame of packets out of it and times
// that frame on several decode paths. Capture writes and reads back the pcap file, stack() builds
// a parser frame from its packets, and the benchmarks hand that frame to shared helpers. Captures
// and frames are kept in static maps keyed by rate, so benchmarks with the same argument work on
// the same Frame object. The memory benchmark uses a separate, longer capture, and main pairs the
// timings into ratios.
struct Capture {
    QTemporaryDir dir;
    QString path;
    std::vector<zelto::MavoPacketUnion> packets;
    explicit Capture(int rate)
    {
        path = dir.filePath(QStringLiteral("mavo%1.pcap").arg(rate));
        std::string message;
        if (!::nimbulo::capture::writeCapture("Mavo", path.toStdString(),
                                              {{"minor", "5"}, {"frames", "4"}, {"packets", std::to_string(rate / 10)}},
                                              &message))
            std::abort();
        packets = ::nimbulo::bench::capturedPackets<MavoTraits>(path);
    }
};

Capture& capture(int rate)
{
    // Keyed by rate, so a capture is generated on first use and reused afterwards. The map is
    // static, so the references handed out and the temporary directory last until the process
    // exits.
    static std::map<int, std::unique_ptr<Capture>> captures;
    auto& c = captures[rate];
    if (!c)
        c = std::make_unique<Capture>(rate);
    return *c;
}

using Frame = ::nimbulo::bench::ParserFrame<MavoTraits>;

// The capture's second frame.
Frame& stack(int rate)
{
    static std::map<int, std::unique_ptr<Frame>> stacks;
    auto& s = stacks[rate];
    if (!s) {
        const auto& all = capture(rate).packets;
        // The slice is half open and skips the first frame: at rate 10000 it takes packets 1000 to
        // 1999, at 20000 packets 2000 to 3999.
        std::vector<zelto::MavoPacketUnion> frame(all.begin() + rate / 10, all.begin() + 2 * (rate / 10));
        // The counts are read from the first packet before the next statement moves the vector
        // away; after the move there would be no front packet to ask.
        const unsigned lasers = MavoTraits::laserCount(frame.front()), blocks = MavoTraits::blockCount(frame.front());
        s = std::make_unique<Frame>(std::move(frame), lasers, blocks);
    }
    return *s;
}

// The argument is the packet rate. stack() is evaluated before the helper is entered, so
// generating the capture on first use stays out of the helper's timing.
void BM_MavoParserRunOfAFrame(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrame(state, stack(int(state.range(0))));
}
// Wall time is what counts for work spread over threads, since CPU time of the calling thread
// would miss the workers. UseRealTime also adds the "/real_time" suffix that the names in main
// rely on.
BENCHMARK(BM_MavoParserRunOfAFrame)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MavoParserRunOnOneThread(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrameOnOneThread(state, stack(int(state.range(0))));
}
BENCHMARK(BM_MavoParserRunOnOneThread)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passes the same frame and the same last argument as the reference benchmark below, so their
// ratio compares only the decoders. Change both together.
void BM_MavoDecodeAFrameOneThread(benchmark::State& state)
{
    ::nimbulo::bench::decodeAFrameOneThread(state, stack(int(state.range(0))), 6);
}
BENCHMARK(BM_MavoDecodeAFrameOneThread)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame and sink through the reference decoder.
void BM_MavoReferenceDecodeAFrameOneThread(benchmark::State& state)
{
    ::nimbulo::bench::decodeAFrameOneThreadWith(
        state, stack(int(state.range(0))), 6,
        [](auto& c, auto& status, const zelto::MavoPacketUnion& p, std::uint32_t row, auto&& sink) {
            // Adapts the reference decoder to the helper's callback: it takes the corrections
            // rather than the whole calibration, the raw packet bytes and a signed row.
            zelto::MavoReference::decode(c.corrections, status, p.data, int(row), sink);
        });
}
BENCHMARK(BM_MavoReferenceDecodeAFrameOneThread)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The capture holds 600 frames of 2000 packets, 1,200,000 in all, which is the stress rate held
// for a minute of 0.1 s frames.
void BM_MavoStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<MavoTraits>(
        state, ::nimbulo::bench::minuteCapture("Mavo", "mavo-minute", {{"frames", "600"}, {"minor", "5"}, {"packets", "2000"}}));
}
// One iteration is enough because the result is a memory reading, not a time to be averaged.
BENCHMARK(BM_MavoStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Declared before the application object so that it is destroyed after it. HOME is redirected
    // before Qt starts, so lookups through HOME land in the temporary directory and not in the
    // user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    // Each pair names a benchmark and its baseline. The strings must match the registered names
    // exactly, including the argument and the suffix, so a renamed benchmark or changed argument
    // has to be updated here too.
    return ::nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_MavoParserRunOfAFrame/10000/real_time", "BM_MavoParserRunOnOneThread/10000/real_time"},
         {"BM_MavoParserRunOfAFrame/20000/real_time", "BM_MavoParserRunOnOneThread/20000/real_time"},
         {"BM_MavoDecodeAFrameOneThread/10000/real_time", "BM_MavoParserRunOnOneThread/10000/real_time"},
         {"BM_MavoDecodeAFrameOneThread/20000/real_time", "BM_MavoParserRunOnOneThread/20000/real_time"},
         {"BM_MavoDecodeAFrameOneThread/10000/real_time", "BM_MavoReferenceDecodeAFrameOneThread/10000/real_time"},
         {"BM_MavoDecodeAFrameOneThread/20000/real_time", "BM_MavoReferenceDecodeAFrameOneThread/20000/real_time"},
         {"BM_MavoParserRunOfAFrame/10000/real_time", "BM_MavoReferenceDecodeAFrameOneThread/10000/real_time"}});
}
