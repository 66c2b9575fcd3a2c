// The LirvanBelk stack at its heads' top rates: a 64 x 6 head (1194-byte
// datagrams, 6,000 a second at 600 rpm) and a 40 x 10 head (1266 bytes,
// 3,600 a second), each benchmark taking the layout as its first argument:
//   decode   - the layout's decoder on one core over a rotation, firing times
//              off and on, through a sink and in place, against a memcpy
//              of the same output bytes and against the decoder it
//              replaced;
//   parser   - one parser run of a whole frame on the shared executor's
//              workers, against the same decode on one thread and against
//              the same run with the executor held to one thread;
//   memory   - resident memory of one file stack (rings, scan, a step) and
//              of one stream stack.
#include <oneapi/tbb/global_control.h>

#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <belk/lirvan_belk_before.h>
#include <capture/capture.h>
#include <default/default_lirvanBelk_pcap_file_loader.h>
#include <default/default_lirvanBelk_pcap_net_loader.h>
#include <default/default_lirvanBelk_pcap_parser.h>
#include <default/default_lirvanBelk_pcap_producer.h>
#include <zelto/lirvan_belk.h>
#include <zelto/pcap_loader.h>

#include <Core/miscellany.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;
using Traits = LirvanBelkTraits;

struct Capture {
    QTemporaryDir dir;
    QString path;
    std::vector<zelto::LirvanBelkPacketUnion> packets; // with their times
    unsigned perDatagram = 0;                                // points per datagram

    explicit Capture(unsigned layout) : path(dir.filePath("belk.pcap"))
    {
        std::string message;
        const char* model = zelto::LirvanBelk::lasersOf(layout) == 40 ? "LirvanArno" : "LirvanBelk";
        if (!::nimbulo::capture::writeCapture(model, path.toStdString(),
                                              {{"rotations", "4"}, {"layout", std::to_string(layout)}}, &message))
            std::abort();
        perDatagram = zelto::LirvanBelk::lasersOf(layout) * zelto::LirvanBelk::blocksOf(layout);
        packets = capturedPackets<Traits>(path);
    }
    std::vector<zelto::LirvanBelkPacketUnion> span(std::size_t first, double seconds) const
    {
        return packetSpan(packets, first, seconds);
    }
};

Capture& capture(unsigned layout)
{
    static std::map<unsigned, std::unique_ptr<Capture>> captures;
    auto& c = captures[layout];
    if (!c)
        c = std::make_unique<Capture>(layout);
    return *c;
}

struct Decode {
    unsigned perDatagram;
    std::vector<zelto::LirvanBelkPacketUnion> rotation;
    std::vector<zelto::LirvanBelkPointInfo> points;
    std::unique_ptr<zelto::LirvanBelkCalibration> calibration = std::make_unique<zelto::LirvanBelkCalibration>();
    zelto::LirvanBelkStatus status;
    explicit Decode(unsigned layout)
        : perDatagram(capture(layout).perDatagram), rotation(capture(layout).span(0, 0.1)), points(rotation.size() * perDatagram)
    {
    }
};

Decode& decode(unsigned layout)
{
    static std::map<unsigned, std::unique_ptr<Decode>> decodes;
    auto& d = decodes[layout];
    if (!d)
        d = std::make_unique<Decode>(layout);
    return *d;
}

// A rotation decoded on one core by `decodeOne(calibration, status, packet,
// row, sink)`, firing times as the second argument says.
template <class Decoder>
void decodeRotations(benchmark::State& state, Decoder decodeOne)
{
    Decode& d = decode(unsigned(state.range(0)));
    auto& c = *d.calibration;
    c.firetimes.enabled = state.range(1) != 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k) {
            zelto::LirvanBelkPointInfo* row = d.points.data() + k * d.perDatagram;
            decodeOne(c, d.status, d.rotation[k], std::uint32_t(k),
                      [row](int, int slot, const zelto::LirvanBelkPointInfo& p) { row[slot] = p; });
        }
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rotations/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BelkDecodeOneCore(benchmark::State& state)
{
    decodeRotations(state, [](auto& c, auto& status, const auto& packet, std::uint32_t row, auto&& sink) {
        Traits::decode(c, status, packet.data, packet.length, row, sink);
    });
}
BENCHMARK(BM_BelkDecodeOneCore)->Args({1194, 0})->Args({1194, 1})->Args({1266, 0})->Args({1266, 1})
    ->Unit(benchmark::kMicrosecond);

// The same written straight into each packet's row, as the parser runs it.
void BM_BelkDecodeInPlaceOneCore(benchmark::State& state)
{
    Decode& d = decode(unsigned(state.range(0)));
    auto& c = *d.calibration;
    c.firetimes.enabled = state.range(1) != 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k)
            Traits::decodeInPlace(c, d.status, d.rotation[k].data, d.rotation[k].length, std::uint32_t(k),
                                  d.points.data() + k * d.perDatagram, [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rotations/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BelkDecodeInPlaceOneCore)->Args({1194, 0})->Args({1194, 1})->Args({1266, 0})->Args({1266, 1})
    ->Unit(benchmark::kMicrosecond);

// The same with the decoder the current one replaced.
void BM_BelkDecodeBeforeOneCore(benchmark::State& state)
{
    decodeRotations(state, [](auto& c, auto& status, const auto& packet, std::uint32_t row, auto&& sink) {
        zelto_before::decodeBelk(c, status, packet.data, packet.length, row, sink);
    });
}
BENCHMARK(BM_BelkDecodeBeforeOneCore)->Args({1194, 0})->Args({1194, 1})->Args({1266, 0})->Args({1266, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_BelkMemcpyOfTheOutput(benchmark::State& state)
{
    Decode& d = decode(unsigned(state.range(0)));
    nimbulo::bench::memcpyOfTheOutput(state, d.points, d.rotation);
}
BENCHMARK(BM_BelkMemcpyOfTheOutput)->Arg(1194)->Arg(1266)->Unit(benchmark::kMicrosecond);

struct Stack {
    DefaultLirvanBelkPcapProducer producer{nullptr};
    DefaultLirvanBelkPcapParser parser{nullptr};
    std::vector<zelto::LirvanBelkPacketUnion> frame;
    unsigned perDatagram;
    explicit Stack(unsigned layout) : frame(capture(layout).span(0, 0.1)), perDatagram(capture(layout).perDatagram)
    {
        parser.setPacketBuffer(producer.packetBuffer());
        auto* frb = parser.frameRenderBuffer();
        frb->setLaserNum(std::uint8_t(zelto::LirvanBelk::lasersOf(layout)));
        frb->setBlockNum(std::uint8_t(zelto::LirvanBelk::blocksOf(layout)));
        // Firing times applied, at the packets' motor speed.
        frb->setFiretimeCorrectionState(true);
    }
    void fill()
    {
        auto& ring = producer.packetBuffer()->ring();
        ring.clear();
        for (std::size_t k = 0; k < frame.size(); ++k)
            ring.push_back_slot().assign(frame[k].time, std::int32_t(k), frame[k].data, frame[k].length);
    }
};

Stack& stack(unsigned layout)
{
    static std::map<unsigned, std::unique_ptr<Stack>> stacks;
    auto& s = stacks[layout];
    if (!s)
        s = std::make_unique<Stack>(layout);
    return *s;
}

void BM_BelkParserRunOfAFrame(benchmark::State& state)
{
    Stack& s = stack(unsigned(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser.run();
    }
    state.counters["packets"] = double(s.frame.size());
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * s.perDatagram), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = global_executor().num_workers();
}
BENCHMARK(BM_BelkParserRunOfAFrame)->Arg(1194)->Arg(1266)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run (the same packets into the same rings, with the same
// eviction, table and signal work) with the executor held to the calling
// thread.
void BM_BelkParserRunOnOneThread(benchmark::State& state)
{
    Stack& s = stack(unsigned(state.range(0)));
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser.run();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * s.perDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BelkParserRunOnOneThread)->Arg(1194)->Arg(1266)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same decode and row writes on one thread, without the stack's
// eviction, table and signal work.
void BM_BelkDecodeAFrameOneThread(benchmark::State& state)
{
    Stack& s = stack(unsigned(state.range(0)));
    auto& c = s.parser.frameRenderBuffer()->calibration;
    auto& status = s.parser.frameRenderBuffer()->status_;
    std::vector<PointXYZIJ> vertices(s.frame.size() * s.perDatagram);
    std::vector<zelto::LirvanBelkPointInfo> records(s.frame.size() * s.perDatagram);
    for (auto _ : state) {
        for (std::size_t k = 0; k < s.frame.size(); ++k) {
            PointXYZIJ* v = vertices.data() + k * s.perDatagram;
            zelto::LirvanBelkPointInfo* r = records.data() + k * s.perDatagram;
            Traits::decode(c, status, s.frame[k].data, s.frame[k].length, std::uint32_t(k),
                           [v, r](int, int slot, const zelto::LirvanBelkPointInfo& p) {
                               v[slot] = p.channel == 0 ? PointXYZIJ{0, 0, 0, -1.f, -1.f}
                                                        : PointXYZIJ{p.x, p.y, p.z, p.GetColor(5), p.GetColor(6)};
                               r[slot] = p;
                           });
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * s.perDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BelkDecodeAFrameOneThread)->Arg(1194)->Arg(1266)->Unit(benchmark::kMillisecond)->UseRealTime();

// A minute of each head at its top rate: the 64 x 6 LirvanBelk (1194) and
// the 40 x 10 LirvanArno (1262).
void BM_BelkStackResidentMemory(benchmark::State& state)
{
    const bool arno = state.range(0) == 1262;
    measureStackResidentMemory<LirvanBelkTraits>(
        state, minuteCapture(arno ? "LirvanArno" : "LirvanBelk", arno ? "arno-minute" : "belk-minute",
                             {{"rotations", "600"}, {"layout", std::to_string(state.range(0))}}));
}
BENCHMARK(BM_BelkStackResidentMemory)->Arg(1194)->Arg(1262)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    return nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_BelkDecodeOneCore/1194/0", "BM_BelkMemcpyOfTheOutput/1194"},
         {"BM_BelkDecodeOneCore/1194/1", "BM_BelkMemcpyOfTheOutput/1194"},
         {"BM_BelkDecodeOneCore/1266/0", "BM_BelkMemcpyOfTheOutput/1266"},
         {"BM_BelkDecodeOneCore/1266/1", "BM_BelkMemcpyOfTheOutput/1266"},
         {"BM_BelkDecodeInPlaceOneCore/1194/0", "BM_BelkMemcpyOfTheOutput/1194"},
         {"BM_BelkDecodeInPlaceOneCore/1194/1", "BM_BelkMemcpyOfTheOutput/1194"},
         {"BM_BelkDecodeInPlaceOneCore/1266/0", "BM_BelkMemcpyOfTheOutput/1266"},
         {"BM_BelkDecodeInPlaceOneCore/1266/1", "BM_BelkMemcpyOfTheOutput/1266"},
         {"BM_BelkDecodeOneCore/1194/0", "BM_BelkDecodeBeforeOneCore/1194/0"},
         {"BM_BelkDecodeOneCore/1194/1", "BM_BelkDecodeBeforeOneCore/1194/1"},
         {"BM_BelkDecodeOneCore/1266/0", "BM_BelkDecodeBeforeOneCore/1266/0"},
         {"BM_BelkDecodeOneCore/1266/1", "BM_BelkDecodeBeforeOneCore/1266/1"},
         {"BM_BelkDecodeAFrameOneThread/1194/real_time", "BM_BelkParserRunOnOneThread/1194/real_time"},
         {"BM_BelkDecodeAFrameOneThread/1266/real_time", "BM_BelkParserRunOnOneThread/1266/real_time"},
         {"BM_BelkParserRunOfAFrame/1194/real_time", "BM_BelkParserRunOnOneThread/1194/real_time"},
         {"BM_BelkParserRunOfAFrame/1266/real_time", "BM_BelkParserRunOnOneThread/1266/real_time"}});
}
