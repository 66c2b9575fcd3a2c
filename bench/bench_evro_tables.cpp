// The cost of the point table on a parser run: one rotation (225 packets of
// 32 x 8) decoded with the table listing every drawn point, unsorted and
// sorted by distance, against the same run with the table off.
#include "bench_evro_packets.h"
#include "bench_shared_ratio.h"

#include <default/default_lirvanEvro_pcap_parser.h>
#include <default/default_lirvanEvro_pcap_producer.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace nimbulo::bench;
using namespace zelto::nimbulo;

// Times DefaultLirvanEvroPcapParser::run() on one prepared set of packets in three table modes.
// Stack wires a parser to a producer's packet buffer and keeps the generated packets, which fill()
// puts back into that ring before each run. The modes share the one Stack from stack(), so
// BM_EvroRun sets the table and sort state on every entry. main() names the pairs of results to
// compare.
struct Stack {
    Stack()
    {
        producer = std::make_unique<DefaultLirvanEvroPcapProducer>(nullptr);
        parser = std::make_unique<DefaultLirvanEvroPcapParser>(nullptr);
        parser->setPacketBuffer(producer->packetBuffer());
        frb = parser->frameRenderBuffer();
        frb->setLaserNum(kLasers);
        frb->setBlockNum(kBlocks);
        model = static_cast<SpreadSheetModel*>(frb->spreadSheetModel());
        model->setAllDisplayed(true);
        const auto batch = evroBatch(0, kPacketsPerRotation);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            zelto::LirvanEvroPacketUnion p(batch[k].data(), std::uint32_t(batch[k].size()));
            p.time = zelto::Time(std::chrono::nanoseconds(evroPacketNs(long(k))));
            p.index = std::int32_t(k);
            packets.push_back(p);
        }
    }
    void fill()
    {
        auto& ring = producer->packetBuffer()->ring();
        ring.clear();
        for (const auto& p : packets)
            ring.push_back(p);
    }
    std::unique_ptr<DefaultLirvanEvroPcapProducer> producer;
    std::unique_ptr<DefaultLirvanEvroPcapParser> parser;
    DefaultLirvanEvroPcapFrameRenderBuffer* frb = nullptr;
    SpreadSheetModel* model = nullptr;
    std::vector<zelto::LirvanEvroPacketUnion> packets;
};

Stack& stack()
{
    // Built on the first benchmark call, after main() has set HOME and created the application,
    // then reused.
    static Stack s;
    return s;
}

// range(0): 0 table off, 1 table unsorted, 2 table sorted by distance.
void BM_EvroRun(benchmark::State& state)
{
    Stack& s = stack();
    s.frb->setSpreadSheetEnabled(state.range(0) > 0);
    s.model->setSort(2, state.range(0) == 2 ? 1 : 0);
    for (auto _ : state) {
        // Refilling copies the whole rotation, so it stays outside the measured time.
        state.PauseTiming();
        s.fill();
        state.ResumeTiming();
        s.parser->run();
    }
    state.counters["rows"] = s.model->rowCount();
}
// Wall time is measured, and UseRealTime adds the /real_time suffix that the pairs in main() spell
// out.
BENCHMARK(BM_EvroRun)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before the application and the stack exist, so that lookups of HOME land in the
    // temporary directory.
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    return nimbulo::bench::runWithRatios(
        argc, argv,
        {{"BM_EvroRun/1/real_time", "BM_EvroRun/0/real_time"}, {"BM_EvroRun/2/real_time", "BM_EvroRun/0/real_time"}});
}
