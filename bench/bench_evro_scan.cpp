// The LirvanEvro file loader's scan of a capture of more than 200 MB in /tmp
// (packets per second), against a bare libpcap pcap_next_ex loop over the
// same file through the same stdio buffer; and the resident memory of one
// file stack after its scan, a first drawn frame and a minute of play.
#include "bench_evro_packets.h"
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <default/default_lirvanEvro_pcap_file_loader.h>
#include <default/default_lirvanEvro_pcap_net_loader.h>
#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>
#include <default/family/file_clip.h>

#include <zelto/capture_writer.h>

#include <Core/source.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <stdio_ext.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;

const char* kPath = "/tmp/nimbulo_bench_evro_scan.pcap";
constexpr long kRotations = 900; // 202,500 packets, about 230 MB

long packetCount()
{
    return kRotations * long(kPacketsPerRotation);
}

bool ensureCapture()
{
    const std::size_t payload = evroPacket(0).size();
    const std::uint64_t want =
        24 + std::uint64_t(packetCount()) * (16 + zelto::CaptureWriter::kUdpOverhead + payload);
    struct stat st{};
    if (stat(kPath, &st) == 0 && std::uint64_t(st.st_size) == want)
        return true;
    zelto::CaptureWriter w;
    if (w.open(kPath) < 0)
        return false;
    for (long k = 0; k < packetCount(); ++k)
        w.udp(evroPacketNs(k), 2368, evroPacket(k));
    w.close();
    return stat(kPath, &st) == 0 && std::uint64_t(st.st_size) == want;
}

void warm()
{
    std::FILE* f = std::fopen(kPath, "rb");
    if (!f)
        return;
    static char buf[1 << 20];
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
    }
    std::fclose(f);
}

using EvroFileStack = FileStack<LirvanEvroTraits>;

void BM_EvroFileLoaderScan(benchmark::State& state)
{
    if (!ensureCapture()) {
        state.SkipWithError("cannot write the capture in /tmp");
        return;
    }
    warm();
    long frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto stackUnderTest = std::make_unique<EvroFileStack>();
        // Playing, as when the program plays while the scan runs: the scan
        // then watches how far playback got.
        stackUnderTest->playing->store(state.range(0) != 0);
        state.ResumeTiming();
        frames = stackUnderTest->scan(QString::fromLatin1(kPath));
        state.PauseTiming();
        stackUnderTest.reset();
        state.ResumeTiming();
    }
    // Every packet of the capture is accepted; each rotation is a frame.
    if (frames < kRotations - 1 || frames > kRotations + 1)
        state.SkipWithError("the scan did not index every rotation");
    state.counters["frames"] = double(frames);
    state.counters["packets/s"] =
        benchmark::Counter(double(packetCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EvroFileLoaderScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BarePcapNextEx(benchmark::State& state)
{
    if (!ensureCapture()) {
        state.SkipWithError("cannot write the capture in /tmp");
        return;
    }
    warm();
    long packets = 0;
    // The reader the loaders use: a 64 KiB stdio buffer, no stdio locking.
    std::vector<char> io(64 * 1024);
    for (auto _ : state) {
        char err[PCAP_ERRBUF_SIZE];
        std::FILE* f = std::fopen(kPath, "rb");
        if (!f) {
            state.SkipWithError("cannot open the capture");
            return;
        }
        std::setvbuf(f, io.data(), _IOFBF, io.size());
        __fsetlocking(f, FSETLOCKING_BYCALLER);
        pcap_t* p = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, err);
        if (!p) {
            std::fclose(f);
            state.SkipWithError(err);
            return;
        }
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        packets = 0;
        std::uint64_t sum = 0;
        while (pcap_next_ex(p, &header, &data) == 1) {
            ++packets;
            sum += header->caplen;
        }
        benchmark::DoNotOptimize(sum);
        pcap_close(p);
    }
    state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BarePcapNextEx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Resident memory of one stack: before it exists, after its scan, after a
// cursor step has drawn a frame, and after a minute of play by frame, then
// a minute by time. The table memory shared by every stack
// (the sine and cosine table) is counted with the first stack.
void BM_EvroStackResidentMemory(benchmark::State& state)
{
    if (!ensureCapture()) {
        state.SkipWithError("cannot write the capture in /tmp");
        return;
    }
    long before = 0, scanned = 0, drawn = 0, played = 0, playedByTimeShort = 0, playedByTime = 0;
    long spanRows = 0, vertexBytes = 0;
    for (auto _ : state) {
        before = vmRssKb();
        EvroFileStack s;
        s.scan(QString::fromLatin1(kPath));
        scanned = vmRssKb();
        s.step(zelto::toTime(kStartSeconds + 0.05));
        drawn = vmRssKb();
        // A minute of play by frame: a cursor step per rotation.
        for (int k = 1; k <= 600; ++k)
            s.step(zelto::toTime(kStartSeconds + 0.05 + 0.1 * k));
        played = vmRssKb();
        // And a minute by time from 20 s in (the capture is 90 s long), a
        // display frame's worth of packets per step.
        s.parser->frameRenderBuffer()->setplayByFrame(false);
        for (int k = 1; k <= 3750; ++k) {
            s.step(zelto::toTime(kStartSeconds + 20.05 + 0.016 * k));
            if (k == 600)
                playedByTimeShort = vmRssKb();
        }
        playedByTime = vmRssKb();
        spanRows = long(s.parser->frameRenderBuffer()->vertexRing().span());
        vertexBytes = long(s.parser->frameRenderBuffer()->vertex().size());
    }
    state.counters["rss_before_MB"] = double(before) / 1024.0;
    state.counters["rss_scanned_MB"] = double(scanned) / 1024.0;
    state.counters["rss_drawn_MB"] = double(drawn) / 1024.0;
    state.counters["stack_MB"] = double(drawn - before) / 1024.0;
    state.counters["stack_played_MB"] = double(played - before) / 1024.0;
    state.counters["rss_played_MB"] = double(played) / 1024.0;
    state.counters["rss_by_time_9.6s_MB"] = double(playedByTimeShort) / 1024.0;
    state.counters["rss_by_time_MB"] = double(playedByTime) / 1024.0;
    state.counters["stack_by_time_9.6s_MB"] = double(playedByTimeShort - before) / 1024.0;
    state.counters["stack_by_time_MB"] = double(playedByTime - before) / 1024.0;
    // Rows the rings wrap within, and what a frame hands the scene.
    state.counters["ring_rows_used"] = double(spanRows);
    state.counters["vertex_MB"] = double(vertexBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_EvroStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The family's figures of both stacks over a minute at 600 rpm.
void BM_EvroStacksOverAMinute(benchmark::State& state)
{
    measureStackResidentMemory<LirvanEvroTraits>(state,
                                                 minuteCapture("LirvanEvro", "evro-minute", {{"rotations", "600"}}));
}
BENCHMARK(BM_EvroStacksOverAMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_EvroFileLoaderScan/0/min_time:3.000/real_time",
                                           "BM_BarePcapNextEx/min_time:3.000/real_time"},
                                          {"BM_EvroFileLoaderScan/1/min_time:3.000/real_time",
                                           "BM_BarePcapNextEx/min_time:3.000/real_time"}});
}
