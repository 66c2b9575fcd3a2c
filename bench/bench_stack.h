#pragma once
// A model's file stack wired by hand as the routing wires it, and the
// resident memory of a model's stacks, for the stacks' benchmarks.

// TBB first: its headers use names that Qt defines as macros.
#include <oneapi/tbb/global_control.h>

#include "bench_shared_ratio.h"

#include <Core/miscellany.h>
#include <Core/source.h>
#include <default/point_array.h>
#include <default/family/model_traits.h>
#include <zelto/pcap_loader.h>
#include <zelto/angle_table.h>

#include <benchmark/benchmark.h>

#include <capture/capture.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nimbulo::bench {

inline long vmRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

template <class Traits>
struct FileStack {
    using FileLoader = typename Traits::FileLoader;
    using Parser = typename Traits::Parser;
    using Producer = typename Traits::Producer;

    FileStack()
        : loader(new FileLoader(nullptr)), parser(new Parser(nullptr)), producer(new Producer(nullptr)),
          playing(zelto::nimbulo::makeSharedFlag(false))
    {
        parser->setPacketBuffer(producer->packetBuffer());
        producer->addSuccessor(parser.get());
        parser->frameRenderBuffer()->setPlaying(playing);
        loader->setFrameRenderBuffer(parser->frameRenderBuffer());
    }
    // The scan, on this thread; returns the frames indexed.
    long scan(const QString& path)
    {
        QSharedPointer<zelto::nimbulo::FileSource> source(new zelto::nimbulo::FileSource);
        source->path = path;
        source->playing = playing;
        loader->swapFileSource(source);
        producer->track()->addClip(loader->clip());
        loader->run();
        producer->track()->updateTimeInterval();
        return long(loader->clip()->frameCount());
    }
    // One cursor step: producer, then parser.
    void step(zelto::Time cursor)
    {
        producer->timeCursorToggle()->setTimeCursor(cursor);
        producer->run();
        parser->run();
    }
    // Released in reverse: the track (which points at the clip) before
    // the loader that owns the clip.
    std::unique_ptr<FileLoader> loader;
    std::unique_ptr<Parser> parser;
    std::unique_ptr<Producer> producer;
    zelto::nimbulo::SharedFlag playing;
};

// The packets of a capture the model's file check accepts, each with the
// time the scan gives it.
template <class Traits>
std::vector<typename Traits::Packet> capturedPackets(const QString& path)
{
    std::vector<typename Traits::Packet> packets;
    zelto::PcapLoader loader;
    if (loader.load(path.toStdString()) != 0)
        return packets;
    zelto::nimbulo::ScanState<Traits> state{};
    loader.callback([&](const std::uint8_t* data, std::uint32_t length) {
        if (Traits::checkedTime(data, length, state) == 0) {
            packets.emplace_back(data, length);
            packets.back().time = zelto::nimbulo::scanTime(state);
        }
        return 0;
    });
    while (loader.next() >= 0) {
    }
    return packets;
}

// The packets of [packets[first].time, + seconds).
template <class Packet>
std::vector<Packet> packetSpan(const std::vector<Packet>& packets, std::size_t first, double seconds)
{
    std::vector<Packet> out;
    const zelto::Time end = packets[first].time + zelto::toDuration(seconds);
    for (std::size_t k = first; k < packets.size() && packets[k].time < end; ++k)
        out.push_back(packets[k]);
    return out;
}

// The producer's batch of a frame, numbered as a step numbers it.
template <class Ring, class Packet>
void fillBatch(Ring& ring, const std::vector<Packet>& frame)
{
    ring.clear();
    for (std::size_t k = 0; k < frame.size(); ++k)
        ring.push_back_slot().assign(frame[k].time, std::int32_t(k), frame[k].data, frame[k].length);
}

// A frame's decode and row writes on the calling thread, without the
// parser's eviction, table and signal work: the decode's share of a parser
// run (the run's baseline is parserRunsOnOneThread).
template <class Traits>
struct OneThreadDecode {
    using Point = typename Traits::Point;
    std::vector<zelto::nimbulo::PointXYZIJ> vertices;
    std::vector<Point> records;
    unsigned perDatagram;
    OneThreadDecode(std::size_t packets, unsigned perDatagram)
        : vertices(packets * perDatagram), records(packets * perDatagram), perDatagram(perDatagram)
    {
    }
    template <class Packet>
    void run(typename Traits::Calibration& c, typename Traits::Status& status, const std::vector<Packet>& frame)
    {
        for (std::size_t k = 0; k < frame.size(); ++k) {
            zelto::nimbulo::PointXYZIJ* v = vertices.data() + k * perDatagram;
            Point* r = records.data() + k * perDatagram;
            Traits::decode(c, status, frame[k].data, frame[k].length, std::uint32_t(k), [v, r](int, int slot, const Point& p) {
                v[slot] = p.channel == 0 ? zelto::nimbulo::PointXYZIJ{0, 0, 0, -1.f, -1.f}
                                         : zelto::nimbulo::PointXYZIJ{p.x, p.y, p.z, p.GetColor(5), p.GetColor(6)};
                r[slot] = p;
            });
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
};

// A minute of a model at its top rate, written once per run (or once per
// folder: with NIMBULO_BENCH_CAPTURES set, the capture is kept there under
// `name` and reused by later runs).
struct MinuteCapture {
    QTemporaryDir dir;
    QString path;
    bool ok = false;
    MinuteCapture(const std::string& model, const std::string& name, const ::nimbulo::capture::CaptureOptions& options)
    {
        const QByteArray kept = qgetenv("NIMBULO_BENCH_CAPTURES");
        path = kept.isEmpty() ? dir.filePath(QString::fromStdString(name) + ".pcap")
                              : QDir(QString::fromLocal8Bit(kept)).filePath(QString::fromStdString(name) + ".pcap");
        ok = QFileInfo::exists(path) || ::nimbulo::capture::writeCapture(model, path.toStdString(), options);
    }
};

inline const MinuteCapture& minuteCapture(const std::string& model, const std::string& name,
                                          const ::nimbulo::capture::CaptureOptions& options)
{
    static std::map<std::string, std::unique_ptr<MinuteCapture>> held;
    auto& c = held[name];
    if (!c)
        c = std::make_unique<MinuteCapture>(model, name, options);
    return *c;
}

// The stream loader's clock in a benchmark: the time of the datagram being
// handed in, so a stream runs faster than real time with every arrival
// where the sensor's clock puts it.
inline std::atomic<std::int64_t>& benchClockNs()
{
    static std::atomic<std::int64_t> ns{0};
    return ns;
}
inline zelto::Time benchClock() { return zelto::Time(zelto::Duration(benchClockNs().load())); }

inline void releaseFreedHeap() { malloc_trim(0); }

// A stack benchmark's main: a home of its own (the stacks write their data
// folder and settings there), the application the stacks need, the runs
// `registerRuns` adds, then every benchmark with the ratios of `pairs`.
template <class Register>
int runStackBenchmarks(int argc, char** argv, Register&& registerRuns,
                       const std::vector<std::pair<std::string, std::string>>& pairs)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    registerRuns();
    return runWithRatios(argc, argv, pairs);
}

// Resident memory of one file stack and one stream stack of the model,
// each measured from before it exists, over `minute` (a capture of a
// minute at the model's top rate):
// - the file stack after its scan, after a minute of play by frame (a
//   cursor step every 0.1 s of the capture) and after a minute by time (a
//   step per display frame of 16 ms, a fifth of the minute at most);
// - the stream stack after the minute's datagrams were handed in as the
//   socket thread hands them, with a cursor step at the newest packet every
//   0.1 s of stream time. The stream runs as fast as the receive thread
//   takes it: the loader's clock is each datagram's own time, so the clip
//   sees the arrivals of the real rate. The table every stack shares (sine
//   and cosine) is loaded first.
template <class Traits>
void measureStackResidentMemory(benchmark::State& state, const MinuteCapture& minute)
{
    using zelto::Time;
    if (!minute.ok) {
        state.SkipWithError("cannot write the capture");
        return;
    }
    (void)zelto::AngleTable::instance();
    long before = 0, scanned = 0, byFrame = 0, byTime = 0, streamBefore = 0, streamBuilt = 0, stream = 0, streamPeak = 0;
    double seconds = 0, streamed = 0;
    std::uint64_t datagrams = 0, held = 0, ringRows = 0, batchMost = 0;
    for (auto _ : state) {
        releaseFreedHeap();
        before = vmRssKb();
        {
            FileStack<Traits> s;
            s.scan(minute.path);
            scanned = vmRssKb();
            const zelto::TimeInterval span(s.loader->clip()->begin(), s.loader->clip()->end());
            seconds = zelto::toSeconds(span.end()) - zelto::toSeconds(span.begin());
            *s.playing = true;
            s.parser->frameRenderBuffer()->setplayByFrame(true);
            for (Time t = span.begin(); t <= span.end(); t += zelto::toDuration(0.1))
                s.step(t);
            byFrame = vmRssKb();
            s.parser->frameRenderBuffer()->setplayByFrame(false);
            const Time last = std::min(span.end(), span.begin() + zelto::toDuration(12.0));
            for (Time t = span.begin(); t <= last; t += zelto::toDuration(0.016))
                s.step(t);
            byTime = vmRssKb();
        }
        releaseFreedHeap();
        streamBefore = vmRssKb();
        {
            typename Traits::NetLoader loader;
            typename Traits::Producer producer(nullptr);
            typename Traits::Parser parser(nullptr);
            parser.setPacketBuffer(producer.packetBuffer());
            producer.addSuccessor(&parser);
            producer.track()->addClip(loader.clip());
            loader.setFrameRenderBuffer(parser.frameRenderBuffer());
            zelto::nimbulo::SharedFlag playing = zelto::nimbulo::makeSharedFlag(true);
            parser.frameRenderBuffer()->setPlaying(playing);
            parser.frameRenderBuffer()->setplayByFrame(false);
            loader.setClock(&benchClock);
            QSharedPointer<zelto::nimbulo::NetSource> source(new zelto::nimbulo::NetSource);
            source->playing = playing;
            zelto::nimbulo::NetSource& live = *source;
            loader.swapNetSource(source);

            streamBuilt = vmRssKb();
            zelto::PcapLoader reader;
            zelto::nimbulo::ScanState<Traits> timing{};
            Time first{}, lastStep{}, newest{};
            if (reader.load(minute.path.toStdString()) == 0) {
                const std::uint8_t* payload = nullptr;
                std::uint32_t length = 0;
                for (int r; (r = reader.nextUdp(payload, length)) >= 0;) {
                    if (!payload || length == 0 || length > live.packet.size())
                        continue;
                    if (Traits::checkedTime(payload, length, timing) == 0) {
                        const Time t = zelto::nimbulo::scanTime(timing);
                        if (t != Time{} && t > newest)
                            newest = t;
                    }
                    if (newest == Time{})
                        continue;
                    if (first == Time{})
                        first = lastStep = newest;
                    benchClockNs().store(newest.time_since_epoch().count());
                    std::memcpy(live.packet.data(), payload, length);
                    live.packetLength = int(length);
                    loader();
                    ++datagrams;
                    if (newest - lastStep >= zelto::toDuration(0.1)) {
                        lastStep = newest;
                        const Time end = loader.clip()->window().end();
                        producer.track()->updateTimeInterval();
                        if (end != Time{}) {
                            producer.timeCursorToggle()->setTimeCursor(end);
                            producer.run();
                            batchMost = std::max<std::uint64_t>(batchMost, producer.packetBuffer()->ring().size());
                            parser.run();
                        }
                        streamPeak = std::max(streamPeak, vmRssKb());
                    }
                }
            }
            streamed = zelto::toSeconds(newest) - zelto::toSeconds(first);
            // The receive thread's backlog lands before the figure is read.
            const auto settled = [&] {
                const auto c = loader.streamCounts();
                return c.received <= c.notLoading + c.refused + c.handOffDropped + c.stray + c.late + c.added;
            };
            for (int k = 0; k < 5000 && !settled(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held = loader.clip()->packetCount();
            ringRows = parser.frameRenderBuffer()->vertexRing().span();
            stream = vmRssKb();
            streamPeak = std::max(streamPeak, stream);
            live.running = false;
        }
    }
    state.counters["capture_s"] = seconds;
    state.counters["file_scanned_MB"] = double(scanned - before) / 1024.0;
    state.counters["file_by_frame_MB"] = double(byFrame - before) / 1024.0;
    state.counters["file_by_time_MB"] = double(byTime - before) / 1024.0;
    state.counters["stream_s"] = streamed;
    state.counters["stream_datagrams"] = double(datagrams);
    state.counters["stream_held"] = double(held);
    // The rows the render rings wrap within, and the largest batch a step
    // handed the parser.
    state.counters["stream_ring_rows"] = double(ringRows);
    state.counters["stream_batch_most"] = double(batchMost);
    state.counters["stream_built_MB"] = double(streamBuilt - streamBefore) / 1024.0;
    state.counters["stream_MB"] = double(stream - streamBefore) / 1024.0;
    state.counters["stream_peak_MB"] = double(streamPeak - streamBefore) / 1024.0;
}

// One object per key, made on first use and kept for the whole run (the
// captures and stacks a benchmark's arguments name).
template <class T, class Key>
T& heldFor(const Key& key)
{
    static std::map<Key, std::unique_ptr<T>> held;
    auto& t = held[key];
    if (!t)
        t = std::make_unique<T>(key);
    return *t;
}

// A model's producer and parser with one frame of packets, refilled into
// the packet buffer before each timed parser run.
template <class Traits>
struct ParserFrame {
    using Packet = typename Traits::Packet;
    typename Traits::Producer producer{nullptr};
    typename Traits::Parser parser{nullptr};
    std::vector<Packet> frame;
    unsigned stride = 0; // slots of the widest packet

    ParserFrame(std::vector<Packet> packets, unsigned lasers, unsigned blocks) : frame(std::move(packets))
    {
        parser.setPacketBuffer(producer.packetBuffer());
        for (const Packet& p : frame)
            stride = std::max(stride, Traits::pointsIn(p.data, p.length));
        auto* frb = parser.frameRenderBuffer();
        frb->setLaserNum(std::uint16_t(lasers));
        frb->setBlockNum(std::uint16_t(blocks));
    }
    void fill()
    {
        auto& ring = producer.packetBuffer()->ring();
        ring.clear();
        for (std::size_t k = 0; k < frame.size(); ++k)
            ring.push_back_slot().assign(frame[k].time, std::int32_t(k), frame[k].data, frame[k].length);
    }
};

// One parser run per iteration of a stack that has `parser` and `fill()`
// (the producer's batch put back before each run, untimed).
template <class Stack>
void parserRuns(benchmark::State& state, Stack& s)
{
    for (auto _ : state) {
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser.run();
    }
}

// The baseline of a parser run on the workers: the same run (the same
// packets into the same rings, the same eviction, table and signal work)
// with the executor held to the calling thread.
template <class Stack>
void parserRunsOnOneThread(benchmark::State& state, Stack& s)
{
    tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    parserRuns(state, s);
}

// One parser run of the frame on the workers per iteration.
template <class Traits>
void parserRunOfAFrame(benchmark::State& state, ParserFrame<Traits>& s)
{
    parserRuns(state, s);
    state.counters["packets"] = double(s.frame.size());
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * s.stride), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = zelto::nimbulo::global_executor().num_workers();
}

// parserRunOfAFrame's baseline.
template <class Traits>
void parserRunOfAFrameOnOneThread(benchmark::State& state, ParserFrame<Traits>& s)
{
    parserRunsOnOneThread(state, s);
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * s.stride), benchmark::Counter::kIsIterationInvariantRate);
}

// A frame's decode and row writes on one thread by `decode`, called as
// decode(calibration, status, packet, row, sink): the model's decoder or a
// reference one.
template <class Traits, class Decode>
void decodeAFrameOneThreadWith(benchmark::State& state, ParserFrame<Traits>& s, int colour, Decode decode)
{
    using Point = typename Traits::Point;
    auto& c = s.parser.frameRenderBuffer()->calibration;
    auto& status = s.parser.frameRenderBuffer()->status_;
    std::vector<zelto::nimbulo::PointXYZIJ> vertices(s.frame.size() * s.stride);
    std::vector<Point> records(s.frame.size() * s.stride);
    for (auto _ : state) {
        for (std::size_t k = 0; k < s.frame.size(); ++k) {
            zelto::nimbulo::PointXYZIJ* v = vertices.data() + k * s.stride;
            Point* r = records.data() + k * s.stride;
            decode(c, status, s.frame[k], std::uint32_t(k), [v, r, colour](int, int slot, const Point& p) {
                v[slot] = Traits::isPoint(p) ? zelto::nimbulo::PointXYZIJ{p.x, p.y, p.z, p.GetColor(colour), 0.f}
                                             : zelto::nimbulo::PointXYZIJ{0, 0, 0, -1.f, -1.f};
                r[slot] = p;
            });
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(s.frame.size() * s.stride), benchmark::Counter::kIsIterationInvariantRate);
}

// The same decode and row writes on one thread, without the stack's
// eviction, table and signal work: the decode's share of the run.
template <class Traits>
void decodeAFrameOneThread(benchmark::State& state, ParserFrame<Traits>& s, int colour)
{
    decodeAFrameOneThreadWith(state, s, colour, [](auto& c, auto& status, const auto& packet, std::uint32_t row, auto&& sink) {
        Traits::decode(c, status, packet.data, packet.length, row, sink);
    });
}

// A stack benchmark's main: a home of its own (no user's calibration files
// or settings), the Qt application the stack's objects need, and the runs
// with their ratios (pairs of subject and baseline names).
inline int stackBenchMain(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& ratios)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    return runWithRatios(argc, argv, ratios);
}

} // namespace nimbulo::bench
