// The Obel stack at 10,000 packets a second (1,000 a 0.1 s frame at
// 600 rpm): a parser run of a whole frame on the workers against the same
// decode on one thread, for the 96-laser default and for 255 lasers (the
// 2,928-byte datagrams), and the resident memory of a file stack and a
// stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_obel_pcap_file_loader.h>
#include <default/default_obel_pcap_net_loader.h>
#include <default/default_obel_pcap_parser.h>
#include <default/default_obel_pcap_producer.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace zelto::nimbulo;

namespace {

// Times the decoding of one generated Obel frame, with the laser count as the benchmark argument.
// ObelCapture writes a four-frame pcap file and loads its packets, and ObelFrame copies 1000 of
// them into a parser frame that the three timing benchmarks share through heldFor. Memory is
// measured apart from that, on a longer capture, and main compares the timings pair by pair.
constexpr int kFramePackets = 1000;

struct ObelCapture {
    QTemporaryDir dir;
    std::vector<zelto::ObelPacketUnion> packets;
    // Aborts if the capture cannot be written, so no benchmark goes on to report figures for
    // missing packets. The directory is a member and therefore lives as long as the packets do.
    explicit ObelCapture(int lasers)
    {
        const QString path = dir.filePath(QStringLiteral("obel%1.pcap").arg(lasers));
        ::nimbulo::capture::CaptureOptions options = {
            {"lasers", std::to_string(lasers)}, {"frames", "4"}, {"packets", std::to_string(kFramePackets)}};
        // With the arguments registered below, 96 lasers leaves the option out and 255 sets it,
        // which gives the large datagrams.
        if (lasers > 96)
            options["all-parts"] = "";
        std::string message;
        if (!::nimbulo::capture::writeCapture("Obel", path.toStdString(), options, &message))
            std::abort();
        packets = ::nimbulo::bench::capturedPackets<ObelTraits>(path);
    }
};

// The capture's second frame, three returns of each laser.
struct ObelFrame : ::nimbulo::bench::ParserFrame<ObelTraits> {
    // Copies packets 1000 to 1999. Both iterators must come from one vector, so the two heldFor
    // calls have to return the same capture object. The laser count comes from the argument and
    // not from a packet, and the returns take the place of the block count.
    explicit ObelFrame(int lasers)
        : ParserFrame(std::vector<zelto::ObelPacketUnion>(
                          ::nimbulo::bench::heldFor<ObelCapture>(lasers).packets.begin() + kFramePackets,
                          ::nimbulo::bench::heldFor<ObelCapture>(lasers).packets.begin() + 2 * kFramePackets),
                      unsigned(lasers), zelto::Obel::kReturns)
    {
    }
};

void BM_ObelParserRunOfAFrame(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrame(state, ::nimbulo::bench::heldFor<ObelFrame>(int(state.range(0))));
}
// The arguments are laser counts, not packet rates; both cases decode 1000 packets, so the
// 255-laser case handles more data per run.
BENCHMARK(BM_ObelParserRunOfAFrame)->Arg(96)->Arg(255)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for both other timings: it gets the same held frame as they do, so a ratio reflects
// how the work is run and not different input.
void BM_ObelParserRunOnOneThread(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrameOnOneThread(state, ::nimbulo::bench::heldFor<ObelFrame>(int(state.range(0))));
}
BENCHMARK(BM_ObelParserRunOnOneThread)->Arg(96)->Arg(255)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObelDecodeAFrameOneThread(benchmark::State& state)
{
    ::nimbulo::bench::decodeAFrameOneThread(state, ::nimbulo::bench::heldFor<ObelFrame>(int(state.range(0))), 5);
}
BENCHMARK(BM_ObelDecodeAFrameOneThread)->Arg(96)->Arg(255)->Unit(benchmark::kMillisecond)->UseRealTime();

// 600 frames of 1000 packets make 600,000 packets. No laser count is given, so the generator's
// default applies.
void BM_ObelStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<ObelTraits>(
        state, ::nimbulo::bench::minuteCapture("Obel", "obel-minute", {{"frames", "600"}, {"packets", "1000"}}));
}
BENCHMARK(BM_ObelStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The names carry the laser count and the "/real_time" suffix that UseRealTime adds; they must
    // follow any change to the registrations above.
    return ::nimbulo::bench::stackBenchMain(
        argc, argv,
        {{"BM_ObelParserRunOfAFrame/96/real_time", "BM_ObelParserRunOnOneThread/96/real_time"},
         {"BM_ObelParserRunOfAFrame/255/real_time", "BM_ObelParserRunOnOneThread/255/real_time"},
         {"BM_ObelDecodeAFrameOneThread/96/real_time", "BM_ObelParserRunOnOneThread/96/real_time"},
         {"BM_ObelDecodeAFrameOneThread/255/real_time", "BM_ObelParserRunOnOneThread/255/real_time"}});
}
