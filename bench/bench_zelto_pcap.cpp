// PcapLoader::next() with a trivial callback against a bare libpcap
// pcap_next_ex loop over the same capture, measured side by side.
// The capture (>= 200 MB of sensor-sized UDP datagrams) is written once
// into /tmp and read from the page cache.
#include <zelto/capture_writer.h>
#include <zelto/pcap_loader.h>

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A fixed path, so a capture written by one run is found and reused by the next.
const char* kPath = "/tmp/nimbulo_bench_zelto_pcap.pcap";
constexpr uint64_t kTargetBytes = 220ull * 1024 * 1024;
constexpr uint32_t kPayload = 1206;
// Size on disk of one record: the 16-byte pcap record header, the headers that CaptureWriter puts
// before the payload, and the payload.
constexpr uint64_t kRecordBytes = 16 + zelto::CaptureWriter::kUdpOverhead + kPayload;
// The division rounds down, so the records together fall short of kTargetBytes (230,686,720) by
// less than one record.
constexpr uint64_t kRecords = kTargetBytes / kRecordBytes;

// Reuses an existing file when its size matches to the byte. The content is not compared, so after
// a change to the payload pattern or timestamps that keeps the size, the old file has to be
// deleted by hand.
bool ensureCapture() {
    struct stat st{};
    // 24 is the length of the pcap file header that precedes the first record.
    const uint64_t want = 24 + kRecords * kRecordBytes;
    if (stat(kPath, &st) == 0 && uint64_t(st.st_size) == want) return true;
    zelto::CaptureWriter w;
    if (w.open(kPath) < 0) return false;
    std::vector<uint8_t> p(kPayload);
    for (uint64_t i = 0; i < kRecords; ++i) {
        // Sets one byte in four and leaves the rest zero. The sum wraps at 256: i = 250 with k = 8
        // stores 2.
        for (uint32_t k = 0; k < kPayload; k += 4) p[k] = uint8_t(i + k);
        // Records are 55 us apart and cycle through four ports: i = 5 is stamped 275,000 ns after
        // the start and uses 2368 + 1 = 2369.
        w.udp(int64_t(1700000000) * 1000000000 + int64_t(i) * 55000, uint16_t(2368 + i % 4), p.data(), kPayload);
    }
    w.close();
    return true;
}

// Reads the file once so both loops start from the page cache.
void warm() {
    std::FILE* f = std::fopen(kPath, "rb");
    if (!f) return;
    static char buf[1 << 20];
    // A short read means end of file or an error, and either ends the loop.
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
    }
    std::fclose(f);
}

// The bare loop: pcap_open_offline and pcap_next_ex as libpcap comes.
// With a non-zero state.range(0) the FILE gets a stdio buffer of that size,
// the one PcapLoader uses, to show what the header walk itself costs.
void BM_BarePcapNextEx(benchmark::State& state) {
    uint64_t packets = 0;
    uint64_t sum = 0;
    // Declared outside the loop because a stdio buffer must outlive its stream. Arg 0 gives an
    // empty vector, which selects the plain open below.
    std::vector<char> io(size_t(state.range(0)));
    for (auto _ : state) {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t* p = nullptr;
        if (io.empty()) {
            p = pcap_open_offline_with_tstamp_precision(kPath, PCAP_TSTAMP_PRECISION_NANO, err);
        } else {
            std::FILE* f = std::fopen(kPath, "rb");
            if (f) {
                // setvbuf has to come before the first read of the stream.
                std::setvbuf(f, io.data(), _IOFBF, io.size());
                p = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, err);
                // libpcap takes over the FILE only on success, and pcap_close then closes it;
                // after a failure it is still ours.
                if (!p) std::fclose(f);
            }
        }
        if (!p) {
            state.SkipWithError("cannot open the capture");
            return;
        }
        pcap_pkthdr* h;
        const u_char* d;
        // 1 means a packet was read; the end of the file and a read error both return a negative
        // value.
        while (pcap_next_ex(p, &h, &d) == 1) {
            sum += h->caplen;
            ++packets;
        }
        pcap_close(p);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["packets_per_s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(packets));
}

void BM_PcapLoaderNext(benchmark::State& state) {
    uint64_t packets = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        // Opening and closing lie inside the timed loop here as in the bare loop, so both rates
        // carry that cost.
        zelto::PcapLoader loader;
        if (loader.load(kPath) != 0) {
            state.SkipWithError("load failed");
            return;
        }
        loader.callback([&sum](const uint8_t*, uint32_t n) {
            sum += n;
            return 0;
        });
        while (loader.next() >= 0) ++packets;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["packets_per_s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(packets));
}

// Collects the rates of both loops to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Takes single repetitions and their mean. A mean cannot exceed the best repetition,
            // so it leaves the result of best() unchanged.
            if (r.run_type != Run::RT_Iteration && r.aggregate_name != "mean") continue;
            const auto it = r.counters.find("packets_per_s");
            if (it == r.counters.end()) continue;
            const std::string name = r.benchmark_name();
            // Matches only at the start of the name, because the library appends parts such as the
            // iteration count after the argument.
            if (name.find("BM_BarePcapNextEx/0") == 0) bare_.push_back(it->second.value);
            if (name.find("BM_BarePcapNextEx/65536") == 0) bareBuffered_.push_back(it->second.value);
            if (name.find("BM_PcapLoaderNext") == 0) ours_.push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns 0 for an empty list, which main() reads as "this benchmark did not run".
    static double best(const std::vector<double>& v) {
        double b = 0;
        for (double x : v) b = std::max(b, x);
        return b;
    }
    std::vector<double> bare_, bareBuffered_, ours_;
};

}  // namespace

// One whole pass over the file per iteration; the best repetition counts.
BENCHMARK(BM_BarePcapNextEx)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PcapLoaderNext)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
    if (!ensureCapture()) {
        std::fprintf(stderr, "cannot write %s\n", kPath);
        return 1;
    }
    warm();
    // Takes the library's own flags out of argv; a filter given there can leave some of the
    // benchmarks out.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = RatioReporter::best(reporter.bare_);
    const double bareBuffered = RatioReporter::best(reporter.bareBuffered_);
    const double ours = RatioReporter::best(reporter.ours_);
    // With a benchmark filtered out its rate is 0, and skipping the summary also avoids a division
    // by zero.
    if (bare > 0 && bareBuffered > 0 && ours > 0) {
        std::printf("\ncapture: %s, %llu records\n", kPath, static_cast<unsigned long long>(kRecords));
        std::printf("bare pcap_next_ex                 : %.0f packets/s\n", bare);
        std::printf("bare pcap_next_ex, 64 KiB buffer  : %.0f packets/s\n", bareBuffered);
        std::printf("PcapLoader::next()                : %.0f packets/s\n", ours);
        // For example, 8,000,000 against 10,000,000 packets/s prints 0.800.
        std::printf("ratio to bare pcap_next_ex        : %.3f (target >= 0.80)\n", ours / bare);
        std::printf("ratio to the same-buffer bare loop: %.3f\n", ours / bareBuffered);
    }
    benchmark::Shutdown();
    return 0;
}
