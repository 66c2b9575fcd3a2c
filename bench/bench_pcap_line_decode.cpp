// The Noxa and Obel decoders on one core: a generated capture of each
// layout (2,000 datagrams, a fifth of a second at 10,000 a second) decoded
// into a point array through the sink the parser gives, under calibrated
// tables, against a memcpy of the same output bytes.
#include "bench_shared_ratio.h"

#include <capture/capture.h>
#include <zelto/noxa.h>
#include <zelto/obel.h>
#include <zelto/pcap_loader.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Measures raw decoder throughput for two sensor models over four layouts, without a parser or
// worker threads. LineDecode loads a generated capture into memory and works out where each
// packet's points go in one output array; lineDecode() caches it per layout with calibration
// applied. The decode benchmark then fills that array and the memcpy benchmark copies it, so both
// handle the same number of bytes. This constant is the packet count that a loaded capture must
// reach exactly.
constexpr int kPackets = 2000;

// Layouts by argument: 1 and 2 Noxa 2.1 and 2.2, 3 Obel of 96 lasers, 4
// Obel of 255 lasers with every optional part (2,928-byte datagrams).
const nimbulo::capture::CaptureOptions& layoutOptions(int layout)
{
    // In each entry frames times packets must equal kPackets: 10 * 200 = 2000. Otherwise the
    // LineDecode constructor aborts. An argument without an entry makes at() throw.
    static const std::map<int, nimbulo::capture::CaptureOptions> options = {
        {1, {{"minor", "1"}, {"echo", "1"}, {"frames", "10"}, {"packets", "200"}}},
        {2, {{"minor", "2"}, {"frames", "10"}, {"packets", "200"}}},
        {3, {{"frames", "10"}, {"packets", "200"}}},
        {4, {{"lasers", "255"}, {"all-parts", ""}, {"frames", "10"}, {"packets", "200"}}},
    };
    return options.at(layout);
}

// Holds the input and output of one layout. Model supplies the packet, point, calibration and
// status types as well as the check, pointsIn and decode functions, so one template serves both
// sensors.
template <class Model>
struct LineDecode {
    std::vector<typename Model::Packet> packets;
    // Index in points of each packet's first point, parallel to packets. If three packets held 100
    // points each, it would be 0, 100, 200 and points would have 300 entries.
    std::vector<unsigned> first;
    std::vector<typename Model::Point> points;
    std::unique_ptr<typename Model::Calibration> calibration = std::make_unique<typename Model::Calibration>();
    typename Model::Status status;

    LineDecode(const char* model, int layout)
    {
        // The file is needed only while loading. The loader is declared later and so is destroyed
        // first, before the directory is removed.
        QTemporaryDir dir;
        const std::string path = dir.filePath("line.pcap").toStdString();
        std::string message;
        if (!nimbulo::capture::writeCapture(model, path, layoutOptions(layout), &message))
            std::abort();
        zelto::PcapLoader loader;
        if (loader.load(path) != 0)
            std::abort();
        unsigned total = 0;
        loader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            // Only packets that pass the check are kept, and first is pushed before total grows,
            // so it marks the start of this packet's range.
            if (Model::check(data, n) == 0) {
                packets.emplace_back(data, n);
                first.push_back(total);
                total += Model::pointsIn(data, n);
            }
            return 0;
        });
        // The body is empty because next() does its work through the callback; a negative result
        // ends the loop.
        while (loader.next() >= 0) {
        }
        // A rejected or lost packet stops the program here, as it would otherwise change the
        // amount of work being timed.
        if (packets.size() != std::size_t(kPackets))
            std::abort();
        points.resize(total);
    }
};

// Gives the entries differing values: elevation is 2.5 at index 0 and -5.8 at index 1, where
// azimuth is 0.29. onLoadCorrections comes last so that it sees the finished tables.
void calibrate(zelto::NoxaCalibration& c)
{
    auto& k = c.corrections;
    k.elevation[0] = 2.5f;
    for (unsigned i = 1; i < zelto::NoxaCorrections::kSize; ++i)
        k.elevation[i] = -6.0f + 0.2f * float(i), k.azimuth[i] = 0.3f - 0.01f * float(i);
    k.onLoadCorrections();
}
// Elevation climbs from -16 in steps of 0.0625, reaching -15 at channel 16. The azimuth offset
// runs from -0.4 to 0.4 and repeats every 17 channels.
void calibrate(zelto::ObelCalibration& c)
{
    auto& k = c.corrections;
    for (unsigned i = 0; i < zelto::ObelCorrections::kChannels; ++i)
        k.elevation[i] = -16.0f + 0.0625f * float(i), k.azimuthOffset[i] = 0.05f * float(i % 17) - 0.4f;
    k.onLoadCorrections();
}

template <class Model>
LineDecode<Model>& lineDecode(const char* model, int layout)
{
    // A static inside a template exists once per Model, so layout keys of the two sensors cannot
    // collide. Loading and calibration happen on the first request only.
    static std::map<int, std::unique_ptr<LineDecode<Model>>> decodes;
    auto& d = decodes[layout];
    if (!d) {
        d = std::make_unique<LineDecode<Model>>(model, layout);
        calibrate(*d->calibration);
    }
    return *d;
}

template <class Model>
void decodeOneCore(benchmark::State& state, LineDecode<Model>& d)
{
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.packets.size(); ++k) {
            // slot counts from the packet's own start, so the sink adds it to this row pointer.
            // Slots must stay below the packet's pointsIn value, or they would run into the next
            // packet's range.
            typename Model::Point* row = d.points.data() + d.first[k];
            Model::decode(*d.calibration, d.status, d.packets[k].data, d.packets[k].length, std::uint32_t(k),
                          [row](int, int slot, const typename Model::Point& p) { row[slot] = p; });
        }
        // Together these two calls make the compiler treat the output as used, so the stores are
        // not removed.
        benchmark::DoNotOptimize(d.points.data());
        benchmark::ClobberMemory();
    }
    // The counter holds the amount for one iteration; the flag multiplies it by the iteration
    // count and divides by time. 2000 packets in 200 microseconds would show as 10 million a
    // second.
    state.counters["points/s"] = benchmark::Counter(double(d.points.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] = benchmark::Counter(double(d.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}

template <class Model>
void memcpyOfTheOutput(benchmark::State& state, LineDecode<Model>& d)
{
    // Allocated and filled before the loop, so the timed copies do not pay for first touching the
    // pages.
    std::vector<typename Model::Point> copy(d.points.size());
    const std::size_t bytes = d.points.size() * sizeof(typename Model::Point);
    for (auto _ : state) {
        std::memcpy(copy.data(), d.points.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void BM_LineDecodeOneCore(benchmark::State& state)
{
    const int layout = int(state.range(0));
    // The split must agree with layoutOptions: 1 and 2 are Noxa, 3 and 4 Obel.
    if (layout <= 2)
        decodeOneCore(state, lineDecode<zelto::NoxaModel>("Noxa", layout));
    else
        decodeOneCore(state, lineDecode<zelto::ObelModel>("Obel", layout));
}
BENCHMARK(BM_LineDecodeOneCore)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

void BM_LineMemcpyOfTheOutput(benchmark::State& state)
{
    const int layout = int(state.range(0));
    if (layout <= 2)
        memcpyOfTheOutput(state, lineDecode<zelto::NoxaModel>("Noxa", layout));
    else
        memcpyOfTheOutput(state, lineDecode<zelto::ObelModel>("Obel", layout));
}
BENCHMARK(BM_LineMemcpyOfTheOutput)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Neither benchmark uses UseRealTime, so the names end in the layout number with no suffix.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int layout = 1; layout <= 4; ++layout)
        pairs.emplace_back("BM_LineDecodeOneCore/" + std::to_string(layout),
                           "BM_LineMemcpyOfTheOutput/" + std::to_string(layout));
    return nimbulo::bench::runWithRatios(argc, argv, pairs);
}
