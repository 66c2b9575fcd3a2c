// The LirvanIvra decoders at the array's top rate (7.4, 1,024 packets of
// 192 pixels a frame, 10 frames a second; twice that with two echoes): one
// frame of every minor on one core, in angle and direction-vector mode,
// against a memcpy of the same output bytes.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <default/default_lirvanIvra_pcap_file_loader.h>
#include <default/default_lirvanIvra_pcap_net_loader.h>
#include <default/default_lirvanIvra_pcap_parser.h>
#include <default/default_lirvanIvra_pcap_producer.h>
#include <default/lirvanIvra_traits.h>

#include <capture/capture.h>
#include <zelto/lirvan_ivra.h>
#include <zelto/pcap_loader.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the decoders alone and inside the parser, on generated captures held in memory. frame()
// keeps one capture per minor, where packet k writes its points from rowStart[k], as packets may
// differ in pixel count; the decode and memcpy benchmarks share it. stackRun() keeps a producer
// and parser joined by a packet buffer, which fill() must load before a parser run. The one-core
// decodes also share a single calibration, so each run sets its mode first. main pairs the runs by
// name for the ratios.
struct Frame {
    std::vector<zelto::LirvanIvraPacketUnion> packets;
    std::vector<zelto::LirvanIvraPointInfo> points;
    std::vector<std::size_t> rowStart;
};

// One frame of the generated capture of a minor.
Frame& frame(int minor)
{
    // Indexed by the minor itself, so it holds minors up to 4 and slot 0 goes unused by the
    // registered runs. A larger minor needs a larger array.
    static std::unique_ptr<Frame> frames[5];
    if (!frames[minor]) {
        frames[minor] = std::make_unique<Frame>();
        // The directory is deleted when this block ends, so the capture has to be read in full
        // before then.
        QTemporaryDir dir;
        const std::string path = dir.filePath("ivra.pcap").toStdString();
        if (!nimbulo::capture::writeCapture("LirvanIvra", path, {{"minor", std::to_string(minor)}, {"frames", "1"}}))
            std::abort();
        zelto::PcapLoader reader;
        if (reader.load(path) != 0)
            std::abort();
        Frame& f = *frames[minor];
        std::size_t total = 0;
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            // Datagrams that fail the check are skipped, and packets and rowStart grow together,
            // so one index serves both.
            if (zelto::LirvanIvra::check(data, n) == 0) {
                f.packets.emplace_back(data, n);
                // The start is stored before this packet's pixels are added: two packets of 192
                // pixels start at 0 and 192 and leave a total of 384.
                f.rowStart.push_back(total);
                total += zelto::LirvanIvra::pixelsIn(data);
            }
            return 0;
        });
        while (reader.next() >= 0) {
        }
        // Sized after the last packet, so row pointers taken from it later stay valid.
        f.points.resize(total);
    }
    return *frames[minor];
}

// One calibration serves every one-core decode run, and what a run changes in it stays for the
// next.
zelto::LirvanIvraCalibration& calibration()
{
    static const auto c = std::make_unique<zelto::LirvanIvraCalibration>();
    return *c;
}

// The form the parser runs: each datagram's records written straight into
// its row. Out of line so that callgrind counts the decoder's instructions
// per call.
__attribute__((noinline)) unsigned ivraDecodeInPlace(zelto::LirvanIvraCalibration& c, zelto::LirvanIvraStatus& status,
                                                     const zelto::LirvanIvraPacketUnion& packet, std::uint32_t row,
                                                     zelto::LirvanIvraPointInfo* records)
{
    return zelto::LirvanIvraModel::decodeInPlace(c, status, packet.data, packet.length, row, records,
                                                 [](unsigned, unsigned) {});
}

// A frame of a minor on one core, in place or through the sink form.
template <bool InPlace>
void decodeFrameOneCore(benchmark::State& state)
{
    Frame& f = frame(int(state.range(0)));
    auto& c = calibration();
    // Set in both cases, since the shared calibration may still hold the mode of the run before.
    c.corrections.versionMajor = state.range(1) ? zelto::LirvanIvraCorrections::kVectorMode : 2;
    zelto::LirvanIvraStatus status;
    for (auto _ : state) {
        for (std::size_t k = 0; k < f.packets.size(); ++k) {
            zelto::LirvanIvraPointInfo* row = f.points.data() + f.rowStart[k];
            // Chosen at compile time, so the timed loop carries no test for the form.
            if constexpr (InPlace)
                ivraDecodeInPlace(c, status, f.packets[k], std::uint32_t(k), row);
            else
                zelto::LirvanIvraModel::decode(
                    c, status, f.packets[k].data, f.packets[k].length, std::uint32_t(k),
                    [row](int, int slot, const zelto::LirvanIvraPointInfo& p) { row[slot] = p; });
        }
        // Makes the compiler treat the points as read, so the decoder's stores can't be dropped.
        benchmark::DoNotOptimize(f.points.data());
        benchmark::ClobberMemory();
    }
    // The count is that of one frame; the library scales it by the iterations and divides by the
    // time.
    state.counters["points/s"] = benchmark::Counter(double(f.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] =
        benchmark::Counter(double(f.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_IvraDecodeFrameOneCore(benchmark::State& state) { decodeFrameOneCore<false>(state); }
void BM_IvraDecodeInPlaceOneCore(benchmark::State& state) { decodeFrameOneCore<true>(state); }
// Minors 1 and 2 run in angle mode only, 3 and 4 in both. The argument names become part of the
// benchmark's name, as in minor:3/vectors:1, and main's pairs spell them that way.
void everyMinor(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"minor", "vectors"})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({3, 1})->Args({4, 0})->Args({4, 1});
}
BENCHMARK(BM_IvraDecodeFrameOneCore)->Apply(everyMinor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IvraDecodeInPlaceOneCore)->Apply(everyMinor)->Unit(benchmark::kMicrosecond);

void BM_IvraMemcpyOfTheOutput(benchmark::State& state)
{
    Frame& f = frame(int(state.range(0)));
    nimbulo::bench::memcpyOfTheOutput(state, f.points, f.packets);
}
// Minor 2 has no copy to compare with, so it is timed but appears in no ratio.
BENCHMARK(BM_IvraMemcpyOfTheOutput)->ArgNames({"minor"})->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// A whole 7.4 frame (10 frames a second: 10,240 packets a second; with two
// echoes 2,048 packets, twice that) through the stack's parser run on the
// workers, against the same decode and row writes on one thread.
struct StackRun {
    // Declared before the parser, and so destroyed after it, because the parser is given this
    // producer's packet buffer.
    zelto::nimbulo::DefaultLirvanIvraPcapProducer producer{nullptr};
    zelto::nimbulo::DefaultLirvanIvraPcapParser parser{nullptr};
    std::vector<zelto::LirvanIvraPacketUnion> packets;
    explicit StackRun(bool dual)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ivra.pcap");
        nimbulo::capture::CaptureOptions args = {{"minor", "4"}, {"frames", "1"}};
        // The option counts by its presence; its value is left empty.
        if (dual)
            args["dual"] = "";
        if (!nimbulo::capture::writeCapture("LirvanIvra", path.toStdString(), args))
            std::abort();
        packets = nimbulo::bench::capturedPackets<zelto::nimbulo::LirvanIvraTraits>(path);
        parser.setPacketBuffer(producer.packetBuffer());
        parser.frameRenderBuffer()->setplayByFrame(true);
        // Rows of one 7.4 block's 192 pixels.
        parser.frameRenderBuffer()->setBatchShape({192, zelto::LirvanIvra::kColumns, 192});
    }
    // Loads the whole frame into the ring again. Clearing first keeps packets of an earlier run
    // out, and the indexes restart at 0 each time.
    void fill()
    {
        auto& ring = producer.packetBuffer()->ring();
        ring.clear();
        for (std::size_t k = 0; k < packets.size(); ++k)
            ring.push_back_slot().assign(packets[k].time, std::int32_t(k), packets[k].data, packets[k].length);
    }
};

StackRun& stackRun(bool dual)
{
    // Both are built on the first call, whichever is asked for, so that call writes and reads two
    // captures. Later benchmarks reuse them with the state earlier runs left.
    static StackRun single(false), twice(true);
    return dual ? twice : single;
}

void BM_IvraParserRunOfAFrame(benchmark::State& state)
{
    StackRun& s = stackRun(state.range(0) != 0);
    for (auto _ : state) {
        // The refill is needed before each run but isn't part of the parser's work, so the clock
        // stops for it.
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser.run();
    }
    state.counters["packets"] = double(s.packets.size());
    // Each packet counts as 192 points: 1,024 packets make 196,608 a frame, and two echoes
    // 393,216.
    state.counters["points/s"] =
        benchmark::Counter(double(s.packets.size() * 192), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = zelto::nimbulo::global_executor().num_workers();
}
// Wall time is used because the work is spread over the workers, whose processor time the calling
// thread's clock would miss. It also adds /real_time to the name, which main's pairs include.
BENCHMARK(BM_IvraParserRunOfAFrame)->ArgName("dual")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IvraParserRunOnOneThread(benchmark::State& state)
{
    StackRun& s = stackRun(state.range(0) != 0);
    nimbulo::bench::parserRunsOnOneThread(state, s);
    state.counters["points/s"] =
        benchmark::Counter(double(s.packets.size() * 192), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IvraParserRunOnOneThread)->ArgName("dual")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IvraDecodeAFrameOneThread(benchmark::State& state)
{
    StackRun& s = stackRun(state.range(0) != 0);
    // Calibration and status come from the parser's own buffer, so this loop decodes under the
    // same settings as the parser runs. The output goes to local arrays instead.
    auto& c = s.parser.frameRenderBuffer()->calibration;
    auto& status = s.parser.frameRenderBuffer()->status_;
    // Allocated before the timed loop, so the loop measures decoding and writing alone.
    std::vector<zelto::nimbulo::PointXYZIJ> vertices(s.packets.size() * 192);
    std::vector<zelto::LirvanIvraPointInfo> records(s.packets.size() * 192);
    for (auto _ : state) {
        for (std::size_t k = 0; k < s.packets.size(); ++k) {
            zelto::nimbulo::PointXYZIJ* v = vertices.data() + k * 192;
            zelto::LirvanIvraPointInfo* r = records.data() + k * 192;
            zelto::LirvanIvraModel::decode(c, status, s.packets[k].data, s.packets[k].length, std::uint32_t(k),
                                           [v, r](int, int slot, const zelto::LirvanIvraPointInfo& p) {
                                               // A point on channel 0 is drawn as an empty vertex,
                                               // at the origin with -1 in both colour fields.
                                               // Others carry their position and the values of
                                               // colour modes 5 and 6. The record is stored either
                                               // way.
                                               v[slot] = p.channel == 0
                                                             ? zelto::nimbulo::PointXYZIJ{0, 0, 0, -1.f, -1.f}
                                                             : zelto::nimbulo::PointXYZIJ{p.x, p.y, p.z, p.GetColor(5),
                                                                                          p.GetColor(6)};
                                               r[slot] = p;
                                           });
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(s.packets.size() * 192), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IvraDecodeAFrameOneThread)->ArgName("dual")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 600 frames at 10 a second make the minute. It runs for one iteration, as it reports memory and
// not a repeated timing.
void BM_IvraStackResidentMemory(benchmark::State& state)
{
    nimbulo::bench::measureStackResidentMemory<zelto::nimbulo::LirvanIvraTraits>(
        state, nimbulo::bench::minuteCapture("LirvanIvra", "ivra-minute", {{"frames", "600"}, {"minor", "4"}}));
}
BENCHMARK(BM_IvraStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // HOME points to a temporary directory before the application object exists, so whatever looks
    // it up afterwards finds an empty one. Declared first, the directory is removed only after app
    // is gone.
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    // The first ten pairs set the one-core decodes against the copy of the same minor; the last
    // four set the parser on the workers, and the plain decode loop, against the parser on one
    // thread.
    return nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_IvraDecodeInPlaceOneCore/minor:1/vectors:0", "BM_IvraMemcpyOfTheOutput/minor:1"},
         {"BM_IvraDecodeInPlaceOneCore/minor:3/vectors:0", "BM_IvraMemcpyOfTheOutput/minor:3"},
         {"BM_IvraDecodeInPlaceOneCore/minor:3/vectors:1", "BM_IvraMemcpyOfTheOutput/minor:3"},
         {"BM_IvraDecodeInPlaceOneCore/minor:4/vectors:0", "BM_IvraMemcpyOfTheOutput/minor:4"},
         {"BM_IvraDecodeInPlaceOneCore/minor:4/vectors:1", "BM_IvraMemcpyOfTheOutput/minor:4"},
         {"BM_IvraDecodeFrameOneCore/minor:1/vectors:0", "BM_IvraMemcpyOfTheOutput/minor:1"},
         {"BM_IvraDecodeFrameOneCore/minor:3/vectors:0", "BM_IvraMemcpyOfTheOutput/minor:3"},
         {"BM_IvraDecodeFrameOneCore/minor:3/vectors:1", "BM_IvraMemcpyOfTheOutput/minor:3"},
         {"BM_IvraDecodeFrameOneCore/minor:4/vectors:0", "BM_IvraMemcpyOfTheOutput/minor:4"},
         {"BM_IvraDecodeFrameOneCore/minor:4/vectors:1", "BM_IvraMemcpyOfTheOutput/minor:4"},
         {"BM_IvraParserRunOfAFrame/dual:0/real_time", "BM_IvraParserRunOnOneThread/dual:0/real_time"},
         {"BM_IvraParserRunOfAFrame/dual:1/real_time", "BM_IvraParserRunOnOneThread/dual:1/real_time"},
         {"BM_IvraDecodeAFrameOneThread/dual:0/real_time", "BM_IvraParserRunOnOneThread/dual:0/real_time"},
         {"BM_IvraDecodeAFrameOneThread/dual:1/real_time", "BM_IvraParserRunOnOneThread/dual:1/real_time"}});
}
