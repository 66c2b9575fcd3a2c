// The LirvanSuvo stack at the head's top rate (600 rpm, 36,000 point
// packets a second, a status and a short packet after every 100):
//   decode   - the decoder on one core over a rotation, into the rows'
//              records and through the sink, optical centre off and on,
//              against a memcpy of the same output bytes;
//   parser   - one parser run over the 0.6 s the view keeps, on the shared
//              executor's workers, against the same decode on one thread;
//   memory   - resident memory of one file stack (rings, scan, a step) and
//              of one stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <suvo/lirvan_suvo_before.h>
#include <default/default_lirvanSuvo_pcap_file_loader.h>
#include <default/default_lirvanSuvo_pcap_net_loader.h>
#include <default/default_lirvanSuvo_pcap_parser.h>
#include <default/default_lirvanSuvo_pcap_producer.h>
#include <zelto/lirvan_suvo.h>
#include <zelto/pcap_loader.h>

#include <Core/miscellany.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;

// Slots in one datagram's row. The arrays are sized as datagrams times this, datagram k starts at
// k * kChannels, and the points/s rates count by it too, so all of them must keep using the same
// number.
constexpr unsigned kChannels = zelto::LirvanSuvo::kChannels;

struct Capture {
    // Declared before path because members are initialised in declaration order and path is built
    // from this directory. The directory, and the capture in it, is removed when the object goes.
    QTemporaryDir dir;
    QString path = dir.filePath("suvo.pcap");
    std::vector<zelto::LirvanSuvoPacketUnion> packets; // with their running times
    Capture()
    {
        std::string message;
        // Eight rotations at 600 rpm last 0.8 s, enough for both the 0.1 s and the 0.6 s spans
        // taken below. Aborting on failure keeps the benchmarks from reporting rates over an empty
        // packet list.
        if (!::nimbulo::capture::writeCapture("LirvanSuvo", path.toStdString(), {{"rotations", "8"}}, &message))
            std::abort();
        packets = capturedPackets<LirvanSuvoTraits>(path);
    }
    std::vector<zelto::LirvanSuvoPacketUnion> span(std::size_t first, double seconds) const
    {
        return packetSpan(packets, first, seconds);
    }
};

// Written on first use and then shared, so a run filtered to benchmarks that don't need it skips
// the cost. Decode and Stack call this while they are being constructed, so the capture is
// complete before them and destroyed after them.
Capture& capture()
{
    static Capture c;
    return c;
}

// One calibration, status and output array serve all the decode benchmarks, so a setting left by
// one is still there for the next.
struct Decode {
    std::vector<zelto::LirvanSuvoPacketUnion> rotation = capture().span(0, 0.1);
    // One row per datagram of the span, whatever its kind: the 3,600 point packets of 0.1 s take
    // 3,600 rows, and any other packet in the span takes one more. Needs rotation to be
    // initialised first.
    std::vector<zelto::LirvanSuvoPointInfo> points = std::vector<zelto::LirvanSuvoPointInfo>(rotation.size() * kChannels);
    std::unique_ptr<zelto::LirvanSuvoCalibration> calibration = std::make_unique<zelto::LirvanSuvoCalibration>();
    zelto::LirvanSuvoStatus status;
};

Decode& decode()
{
    static Decode d;
    return d;
}

// A rotation decoded on one core by `parse` (a parsePointsSuvo), the
// optical correction as the argument says.
template <class Parse>
void decodeRotations(benchmark::State& state, Parse parse)
{
    Decode& d = decode();
    auto& c = *d.calibration;
    // Set on every entry, since the run with argument 1 leaves it on in the shared calibration.
    c.distanceCorrection.enabled = state.range(0) != 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k) {
            // Row k belongs to datagram k alone, so the sink needs only the slot, which must stay
            // below kChannels.
            zelto::LirvanSuvoPointInfo* row = d.points.data() + k * kChannels;
            parse(c.corrections, c.firetimes, c.distanceCorrection, d.status, d.rotation[k].data,
                  d.rotation[k].length, std::uint32_t(k),
                  [row](int, int slot, const zelto::LirvanSuvoPointInfo& p) { row[slot] = p; });
        }
        // Nothing reads the records afterwards; these two make the writes count as observable, so
        // the compiler can't drop the stores being timed.
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    // Counts slots rather than returns, so a slot the decoder leaves unwritten still counts. The
    // rate flag multiplies by the iterations and divides by the time, hence values for a single
    // iteration here.
    const double points = double(d.points.size());
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
    // The head turns 10 times a second at 600 rpm, so a value of 50 would mean one core decodes
    // five times its rate.
    state.counters["rotations/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SuvoDecodeOneCore(benchmark::State& state)
{
    // The lambda lets the call's own arguments choose the parsePointsSuvo to use. The named pack
    // passes them on as lvalues, so the calibration parts and status aren't copied by this layer.
    decodeRotations(state, [](auto&&... a) { zelto::parsePointsSuvo(a...); });
}
BENCHMARK(BM_SuvoDecodeOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The parser's form: each packet's records written where they belong.
void BM_SuvoDecodeInPlaceOneCore(benchmark::State& state)
{
    Decode& d = decode();
    auto& c = *d.calibration;
    c.distanceCorrection.enabled = state.range(0) != 0;
    for (auto _ : state) {
        // The decoder gets the row's address instead of a sink, so there is no record copy through
        // a callback; the trailing callback does nothing here.
        for (std::size_t k = 0; k < d.rotation.size(); ++k)
            zelto::LirvanSuvoModel::decodeInPlace(c, d.status, d.rotation[k].data, d.rotation[k].length,
                                                  std::uint32_t(k), d.points.data() + k * kChannels,
                                                  [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    const double points = double(d.points.size());
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SuvoDecodeInPlaceOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same with the decoder the current one replaced.
void BM_SuvoDecodeBeforeOneCore(benchmark::State& state)
{
    // Shares its loop, rows and sink with BM_SuvoDecodeOneCore, so the ratio of the two reflects
    // the decoders alone.
    decodeRotations(state, [](auto&&... a) { zelto_before::parsePointsSuvo(a...); });
}
BENCHMARK(BM_SuvoDecodeBeforeOneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Takes no argument because the optical correction doesn't change the output's size: one copy time
// is the yardstick for both settings.
void BM_SuvoMemcpyOfTheOutput(benchmark::State& state)
{
    Decode& d = decode();
    memcpyOfTheOutput(state, d.points, d.rotation);
}
BENCHMARK(BM_SuvoMemcpyOfTheOutput)->Unit(benchmark::kMicrosecond);

// A producer and parser joined without a loader: fill() plays the loader's part and parser.run()
// takes the packets from there. The parser is declared last, so it is destroyed before the
// producer whose buffer it was given.
struct Stack {
    DefaultLirvanSuvoPcapProducer producer{nullptr};
    DefaultLirvanSuvoPcapParser parser{nullptr};
    std::vector<zelto::LirvanSuvoPacketUnion> period = capture().span(0, 0.6);
    Stack()
    {
        parser.setPacketBuffer(producer.packetBuffer());
        parser.frameRenderBuffer()->setLaserNum(kChannels);
        parser.frameRenderBuffer()->setBlockNum(1);
        parser.frameRenderBuffer()->setplayByFrame(false);
    }
    void fill()
    {
        auto& ring = producer.packetBuffer()->ring();
        ring.clear();
        // Indices restart at 0 on each refill, so every run sees the same packets under the same
        // numbers.
        for (std::size_t k = 0; k < period.size(); ++k)
            ring.push_back_slot().assign(period[k].time, std::int32_t(k), period[k].data, period[k].length);
    }
};

Stack& stack()
{
    static Stack s;
    return s;
}

void BM_SuvoParserRunOfAPeriod(benchmark::State& state)
{
    Stack& s = stack();
    for (auto _ : state) {
        // Refilling the ring copies the whole period, which is not the parser's work, so it stays
        // off the clock.
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser.run();
    }
    state.counters["packets"] = double(s.period.size());
    state.counters["points/s"] =
        benchmark::Counter(double(s.period.size() * kChannels), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = global_executor().num_workers();
}
// Real time, because the calling thread's CPU time would miss what the workers do. It also adds
// "/real_time" to the name, which the pairs in main spell out.
BENCHMARK(BM_SuvoParserRunOfAPeriod)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the same stack and period as the run on the workers, so their ratio shows what the threads
// gain.
void BM_SuvoParserRunOnOneThread(benchmark::State& state)
{
    Stack& s = stack();
    parserRunsOnOneThread(state, s);
    state.counters["points/s"] =
        benchmark::Counter(double(s.period.size() * kChannels), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SuvoParserRunOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same decode and row writes on one thread, without the stack's
// eviction, table and signal work: the decode's share of the run.
void BM_SuvoDecodeAPeriodOneThread(benchmark::State& state)
{
    Stack& s = stack();
    // The parser's own calibration and status, so this decode runs under the same settings as the
    // runs it is compared with.
    auto& c = s.parser.frameRenderBuffer()->calibration;
    auto& status = s.parser.frameRenderBuffer()->status_;
    // Allocated and zeroed before the loop, so the timing covers only decoding and writing.
    std::vector<PointXYZIJ> vertices(s.period.size() * kChannels);
    std::vector<zelto::LirvanSuvoPointInfo> records(s.period.size() * kChannels);
    for (auto _ : state) {
        for (std::size_t k = 0; k < s.period.size(); ++k) {
            PointXYZIJ* v = vertices.data() + k * kChannels;
            zelto::LirvanSuvoPointInfo* r = records.data() + k * kChannels;
            zelto::parsePointsSuvo(c.corrections, c.firetimes, c.distanceCorrection, status, s.period[k].data,
                                   s.period[k].length, std::uint32_t(k),
                                   [v, r](int, int slot, const zelto::LirvanSuvoPointInfo& p) {
                                       // A record with channel 0 gets a vertex at the origin with
                                       // -1 in place of both colour values; the record itself is
                                       // stored either way.
                                       v[slot] = p.channel == 0 ? PointXYZIJ{0, 0, 0, -1.f, -1.f}
                                                                : PointXYZIJ{p.x, p.y, p.z, p.GetColor(5), p.GetColor(6)};
                                       r[slot] = p;
                                   });
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(s.period.size() * kChannels), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SuvoDecodeAPeriodOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuvoStackResidentMemory(benchmark::State& state)
{
    // 600 rotations at 600 rpm make the minute of capture.
    measureStackResidentMemory<LirvanSuvoTraits>(state, minuteCapture("LirvanSuvo", "suvo-minute", {{"rotations", "600"}}));
}
BENCHMARK(BM_SuvoStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before the application object exists, so whatever looks up the home directory from then
    // on finds an empty temporary one instead of the user's.
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    // Each pair is a benchmark and the one it is measured against. The names must match the
    // registered ones in full, with argument and "/real_time" suffix, so renaming a benchmark or
    // changing its Arg or UseRealTime means changing them here.
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_SuvoDecodeInPlaceOneCore/0", "BM_SuvoMemcpyOfTheOutput"},
                                          {"BM_SuvoDecodeInPlaceOneCore/1", "BM_SuvoMemcpyOfTheOutput"},
                                          {"BM_SuvoDecodeOneCore/0", "BM_SuvoMemcpyOfTheOutput"},
                                          {"BM_SuvoDecodeOneCore/1", "BM_SuvoMemcpyOfTheOutput"},
                                          {"BM_SuvoDecodeOneCore/0", "BM_SuvoDecodeBeforeOneCore/0"},
                                          {"BM_SuvoDecodeOneCore/1", "BM_SuvoDecodeBeforeOneCore/1"},
                                          {"BM_SuvoParserRunOfAPeriod/real_time", "BM_SuvoParserRunOnOneThread/real_time"},
                                          {"BM_SuvoDecodeAPeriodOneThread/real_time", "BM_SuvoParserRunOnOneThread/real_time"}});
}
