// LirvanEvro 32x8 datagrams (1,080 bytes) through the stream loader's
// operator() -> hand-off queue -> receive thread (check, time, detector) ->
// stream clip, measured until the clip holds the last one; next to a bare
// memcpy of the same bytes in the same run.
#include "bench_shared_ratio.h"

#include <default/default_lirvanEvro_pcap_net_loader.h>

#include <Core/source.h>
#include <zelto/endian.h>

#include <QSharedPointer>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zelto;
using namespace zelto::nimbulo;

// Feeds generated datagrams into a live loader and times how long a batch takes to reach its clip.
// evroDatagram() builds the fixed bytes once, and Feeder rewrites the azimuths and tail time in
// the source's packet buffer before each call of the loader. Feeder::time() gives the instant
// next() last wrote, by which the benchmark recognises the end of the batch. The memcpy benchmark
// uses the same batch size, so the two times compare directly.
constexpr std::size_t kBatch = 8192;
constexpr unsigned kLasers = 32, kBlocks = 8;
constexpr std::size_t kLength = 4 * kLasers * kBlocks + 2 * kBlocks + 40;
// 12 + 8 * (2 + 4 * 32) = 1052, which leaves 28 of the 1080 bytes for the tail.
constexpr std::size_t kTail = 12 + kBlocks * (2 + 4 * kLasers);

// One datagram whose tail time and azimuth the feeder advances.
std::vector<std::uint8_t> evroDatagram()
{
    std::vector<std::uint8_t> p(kLength, 0);
    p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
    p[6] = kLasers, p[7] = kBlocks, p[9] = 4, p[10] = 1, p[11] = 1;
    for (std::size_t k = 12 + 2; k < kTail; ++k)
        p[k] = std::uint8_t(k * 7);
    return p;
}

// A stream of datagrams 50 us apart from 2021-03-04 05:06:07 UTC on.
struct Feeder {
    std::time_t seconds = 1614834367;
    std::uint32_t micros = 0;
    std::uint16_t azimuth = 0;

    void next(std::uint8_t* p)
    {
        micros += 50;
        // Carries into the seconds: 999950 + 50 gives 0 and one second more.
        if (micros >= 1000000) {
            micros -= 1000000;
            ++seconds;
        }
        // Wraps before narrowing, so 35980 + 20 gives 0; a full turn takes 1800 datagrams.
        azimuth = std::uint16_t((azimuth + 20) % 36000);
        for (unsigned b = 0; b < kBlocks; ++b)
            storeLE16(p + 12 + b * (2 + 4 * kLasers), azimuth);
        std::tm cal{};
        gmtime_r(&seconds, &cal);
        std::uint8_t* t = p + kTail;
        // tm_year counts from 1900 and tm_mon from 0, so March 2021 is stored as 121 and 3.
        t[13] = std::uint8_t(cal.tm_year), t[14] = std::uint8_t(cal.tm_mon + 1), t[15] = std::uint8_t(cal.tm_mday);
        t[16] = std::uint8_t(cal.tm_hour), t[17] = std::uint8_t(cal.tm_min), t[18] = std::uint8_t(cal.tm_sec);
        storeLE32(t + 19, micros);
    }
    Time time() const
    {
        return Time{} + std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
    }
};

void BM_StreamLoaderToClip(benchmark::State& state)
{
    // One stack's loader for the whole run: its clip holds 144,000 packets.
    static auto* loader = new DefaultLirvanEvroPcapNetLoader(nullptr);
    static QSharedPointer<NetSource> source = [] {
        QSharedPointer<NetSource> s(new NetSource);
        s->playing = makeSharedFlag(false);
        s->udpPort = 2368;
        // The swap may change the pointer it is given, so it gets a copy and s still names the
        // source the benchmark fills.
        QSharedPointer<NetSource> handed = s;
        loader->swapNetSource(handed);
        return s;
    }();
    // Static because the library may call this function several times: the packet times go on
    // rising while the loader and its clip live on.
    static Feeder feeder;
    static const std::vector<std::uint8_t> proto = evroDatagram();
    std::memcpy(source->packet.data(), proto.data(), kLength);
    source->packetLength = int(kLength);
    auto* clip = loader->clip();
    for (auto _ : state) {
        for (std::size_t k = 0; k < kBatch; ++k) {
            feeder.next(source->packet.data());
            (*loader)();
        }
        const Time last = feeder.time();
        // Ends only on an exact match, so time() has to agree to the microsecond with the time the
        // clip holds.
        while (clip->window().end() != last)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * kBatch));
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBatch * kLength));
    state.counters["dropped"] = double(clip->queue().dropped());
}
BENCHMARK(BM_StreamLoaderToClip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyBaseline(benchmark::State& state)
{
    const std::vector<std::uint8_t> proto = evroDatagram();
    std::vector<std::uint8_t> sink(kLength);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kBatch; ++k) {
            std::memcpy(sink.data(), proto.data(), kLength);
            // Keeps the compiler from merging the identical copies.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * kBatch));
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBatch * kLength));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The leading :: is needed because using namespace zelto also makes zelto::nimbulo visible.
    return ::nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_StreamLoaderToClip/real_time", "BM_MemcpyBaseline/real_time"}});
}
