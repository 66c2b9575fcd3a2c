// The LirvanDask stack at the head's top rate: 128 lasers x 2 blocks with
// dual return, 18,000 datagrams a second at 600 rpm. Each benchmark takes
// the generation (minor 1, 2 or 50) as its first argument:
//   decode   - the generation's decoder on one core over a rotation with
//              the distance correction off and on (second argument) and
//              firing times off and on (third), against a memcpy of the same
//              output bytes;
//              generation 3.1 also against its first form, which called the
//              trigonometric functions per point, and 3.2 with the correction
//              against its first form, which read the tables at the corrected
//              angles; in place, the same without the copy through a sink;
//   correct  - the optical-centre correction the spinning heads share over
//              a rotation's returns, against its trigonometric first form;
//   parser   - one parser run of a whole frame on the shared executor's
//              workers, against the same run with the executor held to one
//              thread (and the decode's share of it);
//   memory   - resident memory of one file stack and of one stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"
#include "dask_trig_reference.h"

#include <capture/capture.h>
#include <default/default_lirvanDask_pcap_file_loader.h>
#include <default/default_lirvanDask_pcap_net_loader.h>
#include <default/default_lirvanDask_pcap_parser.h>
#include <default/default_lirvanDask_pcap_producer.h>
#include <zelto/lirvan_dask.h>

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
using Traits = LirvanDaskTraits;
using Packet = zelto::LirvanDaskPacketUnion;
using Point = zelto::LirvanDaskPointInfo;
constexpr unsigned kPerDatagram = 128 * 2;

// Four rotations of the generation, dual return (minor 50: 64 lasers x 4
// blocks, the same 256 slots).
struct Capture {
    QTemporaryDir dir;
    QString path = dir.filePath("dask.pcap");
    std::vector<Packet> packets;
    explicit Capture(unsigned minor)
    {
        ::nimbulo::capture::CaptureOptions options = {{"rotations", "4"}, {"minor", std::to_string(minor)}, {"dual", ""}};
        if (minor == 50)
            options["blocks"] = "4";
        std::string message;
        if (!::nimbulo::capture::writeCapture("LirvanDask", path.toStdString(), options, &message))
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

struct Decode {
    std::vector<Packet> rotation;
    std::vector<Point> points;
    std::unique_ptr<zelto::LirvanDaskCalibration> calibration = std::make_unique<zelto::LirvanDaskCalibration>();
    LirvanDaskRunStatus status;
    explicit Decode(unsigned minor)
        : rotation(packetSpan(capture(minor).packets, 0, 0.1)), points(rotation.size() * kPerDatagram)
    {
        calibration->firetimes.enabled = true;
    }
};

// Decodes the rotation into its rows, one packet a row, each iteration.
template <class DecodeOne>
void decodeRotation(benchmark::State& state, bool firing, DecodeOne&& decodeOne)
{
    Decode& d = perMinor<Decode>(unsigned(state.range(0)));
    d.calibration->distanceCorrection.enabled = state.range(1) != 0;
    d.calibration->firetimes.enabled = firing;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k)
            decodeOne(d, d.rotation[k], std::uint32_t(k), d.points.data() + k * kPerDatagram);
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["packets"] = double(d.rotation.size());
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DaskDecodeOneCore(benchmark::State& state)
{
    decodeRotation(state, state.range(2) != 0, [](Decode& d, const Packet& packet, std::uint32_t k, Point* row) {
        Traits::decode(*d.calibration, d.status, packet.data, packet.length, k,
                       [row](int, int slot, const Point& p) { row[slot] = p; });
    });
}
BENCHMARK(BM_DaskDecodeOneCore)
    ->ArgsProduct({{1, 2, 50}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The same decoders writing each record where it belongs, as a caller that
// owns the rows takes them: no copy through a sink.
void BM_DaskDecodeInPlace(benchmark::State& state)
{
    decodeRotation(state, true, [](Decode& d, const Packet& packet, std::uint32_t k, Point* row) {
        zelto::LirvanDaskModel::decodeInPlace(*d.calibration, d.status, packet.data, packet.length, k, row,
                                                 [](unsigned, unsigned) {});
    });
}
BENCHMARK(BM_DaskDecodeInPlace)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1})->Args({50, 0})
    ->Unit(benchmark::kMicrosecond);

// The parser's path: each packet's records in one row that stays in cache,
// its stored records where the point ring keeps them; the output is the
// stored records.
struct StoredRotation {
    std::vector<zelto::LirvanDaskStoredPoint> stored;
    std::vector<Point> row = std::vector<Point>(kPerDatagram);
    explicit StoredRotation(unsigned minor) : stored(perMinor<Decode>(minor).rotation.size() * kPerDatagram) {}
};

void BM_DaskDecodeStoredInPlace(benchmark::State& state)
{
    Decode& d = perMinor<Decode>(unsigned(state.range(0)));
    StoredRotation& out = perMinor<StoredRotation>(unsigned(state.range(0)));
    d.calibration->distanceCorrection.enabled = state.range(1) != 0;
    d.calibration->firetimes.enabled = state.range(2) != 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k)
            zelto::LirvanDaskModel::decodeStoredInPlace(*d.calibration, d.status, d.rotation[k].data,
                                                        d.rotation[k].length, std::uint32_t(k), out.row.data(),
                                                        out.stored.data() + k * kPerDatagram,
                                                        [](unsigned, unsigned) {});
        benchmark::DoNotOptimize(out.stored.data());
        benchmark::ClobberMemory();
    }
    state.counters["packets"] = double(d.rotation.size());
    state.counters["points/s"] =
        benchmark::Counter(double(out.stored.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DaskDecodeStoredInPlace)
    ->ArgsProduct({{1, 2, 50}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_DaskDecodeByTrigonometry(benchmark::State& state)
{
    Decode& d = perMinor<Decode>(1);
    d.calibration->distanceCorrection.enabled = state.range(0) != 0;
    d.calibration->firetimes.enabled = true;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k) {
            Point* row = d.points.data() + k * kPerDatagram;
            zelto::test::dask::referenceDecode31(*d.calibration, d.status, d.rotation[k].data, std::uint32_t(k),
                                                 [row](int, int slot, const Point& p) { row[slot] = p; });
        }
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DaskDecodeByTrigonometry)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Generation 3.2 with the distance correction, decoded as first written:
// the tables read at the corrected angles.
void BM_DaskDecode32AtCorrectedAngles(benchmark::State& state)
{
    Decode& d = perMinor<Decode>(2);
    d.calibration->distanceCorrection.enabled = true;
    d.calibration->firetimes.enabled = true;
    auto& c = *d.calibration;
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.rotation.size(); ++k) {
            Point* row = d.points.data() + k * kPerDatagram;
            zelto::test::dask::referenceDecode32(c.corrections, c.firetimes, c.distanceCorrection, d.status,
                                                 d.rotation[k].data, std::uint32_t(k),
                                                 [row](int, int slot, const Point& p) { row[slot] = p; });
        }
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DaskDecode32AtCorrectedAngles)->Unit(benchmark::kMicrosecond);

// A rotation's returns of generation 3.2 (distance, channel), corrected
// with the tables (0) or by the trigonometric first form (1).
void BM_DaskOpticalCorrection(benchmark::State& state)
{
    static const std::vector<std::pair<float, int>> returns = [] {
        std::vector<std::pair<float, int>> r;
        Decode& d = perMinor<Decode>(2);
        d.calibration->distanceCorrection.enabled = false;
        for (std::size_t k = 0; k < d.rotation.size(); ++k)
            Traits::decode(*d.calibration, d.status, d.rotation[k].data, d.rotation[k].length, std::uint32_t(k),
                           [&r](int, int, const Point& p) {
                               if (p.distance > 0)
                                   r.push_back({p.distance, p.channel - 1});
                           });
        return r;
    }();
    zelto::LirvanDaskCalibration calibration;
    calibration.distanceCorrection.enabled = true;
    const auto& corrections = calibration.corrections;
    const bool reference = state.range(0) != 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (const auto& [distance, c] : returns) {
            float dist = distance, el = corrections.elevation[std::size_t(c)];
            sum += reference ? zelto::test::dask::referenceCorrection(calibration.distanceCorrection, dist,
                                                                      corrections.azimuth[std::size_t(c)], el)
                             : calibration.distanceCorrection.OpticalCorrection(
                                   dist, corrections.azimuth[std::size_t(c)], el, "geometric_center");
            sum += dist + el;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["returns/s"] = benchmark::Counter(double(returns.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DaskOpticalCorrection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DaskMemcpyOfTheOutput(benchmark::State& state)
{
    Decode& d = perMinor<Decode>(unsigned(state.range(0)));
    memcpyOfTheOutput(state, d.points, d.rotation);
}
BENCHMARK(BM_DaskMemcpyOfTheOutput)->Arg(1)->Arg(2)->Arg(50)->Unit(benchmark::kMicrosecond);

// The stored records' bytes of a rotation, the output of the parser's path.
void BM_DaskMemcpyOfTheStored(benchmark::State& state)
{
    Decode& d = perMinor<Decode>(unsigned(state.range(0)));
    memcpyOfTheOutput(state, perMinor<StoredRotation>(unsigned(state.range(0))).stored, d.rotation);
}
BENCHMARK(BM_DaskMemcpyOfTheStored)->Arg(1)->Arg(2)->Arg(50)->Unit(benchmark::kMicrosecond);

// The stack wired as the routing wires it, fed a frame of 0.1 s with
// firing times and a coordinate transform applied.
struct Stack {
    DefaultLirvanDaskPcapProducer producer{nullptr};
    DefaultLirvanDaskPcapParser parser{nullptr};
    std::vector<Packet> frame;
    explicit Stack(unsigned minor) : frame(packetSpan(capture(minor).packets, 0, 0.1))
    {
        parser.setPacketBuffer(producer.packetBuffer());
        auto* frb = parser.frameRenderBuffer();
        frb->setLaserNum(128);
        frb->setBlockNum(2);
        frb->setFiretimeCorrectionState(true);
        QString transform = QStringLiteral("1 0 0 0.5\n0 1 0 0\n0 0 1 1.8\n");
        QTextStream in(&transform);
        frb->importCoordinateTransformFile(in);
    }
    void fill() { fillBatch(producer.packetBuffer()->ring(), frame); }
};

void BM_DaskParserRunOfAFrame(benchmark::State& state)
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
BENCHMARK(BM_DaskParserRunOfAFrame)->Arg(1)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DaskParserRunOnOneThread(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    parserRunsOnOneThread(state, s);
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * kPerDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DaskParserRunOnOneThread)->Arg(1)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DaskDecodeAFrameOneThread(benchmark::State& state)
{
    Stack& s = perMinor<Stack>(unsigned(state.range(0)));
    auto* frb = s.parser.frameRenderBuffer();
    OneThreadDecode<Traits> decode(s.frame.size(), kPerDatagram);
    for (auto _ : state)
        decode.run(frb->calibration, frb->status_, s.frame);
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * kPerDatagram), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DaskDecodeAFrameOneThread)->Arg(1)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DaskStackResidentMemory(benchmark::State& state)
{
    measureStackResidentMemory<Traits>(state, minuteCapture("LirvanDask", "dask-minute", {{"rotations", "600"}, {"dual", ""}}));
}
BENCHMARK(BM_DaskStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* minor : {"1", "2", "50"})
        for (const char* paths : {"/0/0", "/0/1", "/1/0", "/1/1"}) {
            pairs.push_back({std::string("BM_DaskDecodeOneCore/") + minor + paths,
                             std::string("BM_DaskMemcpyOfTheOutput/") + minor});
            pairs.push_back({std::string("BM_DaskDecodeStoredInPlace/") + minor + paths,
                             std::string("BM_DaskMemcpyOfTheStored/") + minor});
        }
    for (const char* inPlace : {"1/0", "1/1", "2/0", "2/1", "50/0"})
        pairs.push_back({std::string("BM_DaskDecodeInPlace/") + inPlace,
                         std::string("BM_DaskMemcpyOfTheOutput/") + std::string(inPlace, std::strchr(inPlace, '/'))});
    pairs.push_back({"BM_DaskDecodeOneCore/50/1/1", "BM_DaskDecodeOneCore/50/0/1"});
    pairs.push_back({"BM_DaskDecodeOneCore/1/0/1", "BM_DaskDecodeByTrigonometry/0"});
    pairs.push_back({"BM_DaskDecodeOneCore/1/1/1", "BM_DaskDecodeByTrigonometry/1"});
    pairs.push_back({"BM_DaskDecodeOneCore/2/1/1", "BM_DaskDecode32AtCorrectedAngles"});
    pairs.push_back({"BM_DaskOpticalCorrection/0", "BM_DaskOpticalCorrection/1"});
    pairs.push_back({"BM_DaskParserRunOfAFrame/1/real_time", "BM_DaskParserRunOfAFrame/2/real_time"});
    for (const char* minor : {"1", "2", "50"}) {
        const std::string oneThread = std::string("BM_DaskParserRunOnOneThread/") + minor + "/real_time";
        pairs.push_back({std::string("BM_DaskParserRunOfAFrame/") + minor + "/real_time", oneThread});
        pairs.push_back({std::string("BM_DaskDecodeAFrameOneThread/") + minor + "/real_time", oneThread});
    }
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
