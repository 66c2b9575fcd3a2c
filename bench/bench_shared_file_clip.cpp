// A file clip's replay of a frame (the producer's step by frame) against the
// bare playback reader seeking and reading the same records into the same
// copy: what the clip's index and its locking add to the disk reads.
#include "bench_shared_ratio.h"

#include <default/family/file_clip.h>

#include <zelto/capture_writer.h>
#include <zelto/pcap_loader.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

// Replays a synthetic capture frame by frame in two ways, through the indexed file clip and
// through a plain PcapLoader that seeks to each record. The Fixture writes the file once, scans it
// to record every packet's time, frame and file position, and gives that index to the clip. Both
// benchmarks share this fixture, step through the frames cyclically and pass each datagram to the
// same kind of Copy, so the remaining difference lies in the clip.
constexpr int kFrames = 50;
constexpr int kPerFrame = 3600; // a LirvanEvro rotation at 600 rpm
constexpr std::uint32_t kBytes = 1206;

struct Fixture {
    QTemporaryDir dir;
    std::string path;
    std::vector<PcapFileBufferBase::Profile> profiles;
    std::unique_ptr<PcapFileBufferBase> clip;

    // An early return on a failed open or load leaves clip null. The benchmarks test for that and
    // skip with an error.
    Fixture()
    {
        path = dir.filePath("bench.pcap").toStdString();
        CaptureWriter w;
        if (w.open(path) < 0)
            return;
        std::vector<std::uint8_t> packet(kBytes);
        for (int i = 0; i < kFrames * kPerFrame; ++i) {
            // Starts each datagram with its own index, so the records are not identical.
            std::memcpy(packet.data(), &i, sizeof i);
            w.udp(std::int64_t(i + 1) * 1000, 2368, packet);
        }
        w.close();
        PcapLoader scan;
        if (scan.load(path) != 0)
            return;
        std::uint64_t at = 0;
        int index = 0;
        scan.callback([&](const std::uint8_t*, std::uint32_t) {
            // The division assigns 3600 consecutive packets to a frame: 0 to 3599 are frame 0,
            // 3600 is the first of frame 1, and the last, 179,999, falls in frame 49. Times are 28
            // apart.
            profiles.emplace_back(toTime(std::uint64_t(1614834367000000ull + std::uint64_t(index) * 28)),
                                  std::uint64_t(index / kPerFrame), at);
            ++index;
            return 0;
        });
        // The position has to be taken before next() reads the record, because the callback
        // captures it by reference and stores it as that record's start. Taking it afterwards
        // would index the following record.
        for (at = scan.fpos(); scan.next() >= 0; at = scan.fpos()) {
        }
        clip = std::make_unique<PcapFileBufferBase>();
        clip->setPcapPath(path);
        clip->addPacketProfiles(profiles.data(), profiles.size());
    }
};

Fixture& fixture()
{
    // Built on the first call and then shared, so writing and scanning the capture happens ahead
    // of either timed loop.
    static Fixture f;
    return f;
}

// Where the producer copies each datagram: one record, reused.
struct Copy {
    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(1500);
    std::uint64_t sum = 0;
    // The copy is limited to the 1500-byte buffer; the 1206-byte packets here fit whole. Summing
    // the first byte gives the copy a visible result.
    void take(const std::uint8_t* data, std::uint32_t length)
    {
        std::memcpy(record.data(), data, std::min<std::size_t>(length, record.size()));
        sum += record[0];
    }
};

void BM_FileClipFrameReplay(benchmark::State& state)
{
    Fixture& f = fixture();
    // A frame count other than 50 means the clip did not index the capture as intended, so its
    // timing would not be comparable.
    if (!f.clip || f.clip->frameCount() != kFrames) {
        state.SkipWithError("no capture");
        return;
    }
    Copy copy;
    int frame = 0;
    for (auto _ : state) {
        f.clip->iterate(std::size_t(frame), [&](Time, const std::uint8_t* d, std::uint32_t n) { copy.take(d, n); });
        // Wraps from frame 49 to 0, so any number of iterations stays within the clip.
        frame = (frame + 1) % kFrames;
    }
    benchmark::DoNotOptimize(copy.sum);
    state.counters["packets/s"] = benchmark::Counter(double(kPerFrame), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FileClipFrameReplay)->Unit(benchmark::kMillisecond);

void BM_BareReaderFrameReplay(benchmark::State& state)
{
    Fixture& f = fixture();
    PcapLoader reader;
    if (!f.clip || reader.load(f.path) != 0) {
        state.SkipWithError("no capture");
        return;
    }
    Copy copy;
    reader.callback([&](const std::uint8_t* d, std::uint32_t n) {
        copy.take(d, n);
        return 0;
    });
    int frame = 0;
    for (auto _ : state) {
        // Frame 2, for example, covers records 7200 to 10,799. The reader seeks before every
        // record although they follow one another, and reads only if the seek succeeds.
        for (int i = frame * kPerFrame; i < (frame + 1) * kPerFrame; ++i)
            if (reader.fpos(std::get<2>(f.profiles[std::size_t(i)])))
                reader.next();
        frame = (frame + 1) % kFrames;
    }
    benchmark::DoNotOptimize(copy.sum);
    state.counters["packets/s"] = benchmark::Counter(double(kPerFrame), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BareReaderFrameReplay)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // These names have no argument or suffix, since the registrations add neither.
    return ::nimbulo::bench::runWithRatios(argc, argv, {{"BM_FileClipFrameReplay", "BM_BareReaderFrameReplay"}});
}
