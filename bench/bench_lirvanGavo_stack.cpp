// The LirvanGavo stack at the sensor's 30,000 datagrams a second (600 rpm,
// three faces): a parser run of a whole frame on the workers against the
// same decode on one thread, for the 4.4 head of 240 lasers (a frame is one
// face's field, drawn in the narrow ring set) and for 4.10 of 256 lasers
// with its intensity map (a whole turn of three fields in the wide set),
// and the resident memory of a file stack and a stream stack.
#include "bench_shared_ratio.h"
#include "bench_stack.h"

#include <capture/capture.h>
#include <default/default_lirvanGavo_pcap_file_loader.h>
#include <default/default_lirvanGavo_pcap_net_loader.h>
#include <default/default_lirvanGavo_pcap_parser.h>
#include <default/default_lirvanGavo_pcap_producer.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace zelto::nimbulo;

namespace {

constexpr int kRate = 30000;

// Arg 0: 4.4 of 240 lasers; arg 1: 4.10 of 256 with the intensity map.
struct GavoCapture {
    QTemporaryDir dir;
    std::vector<zelto::LirvanGavoPacketUnion> packets;
    explicit GavoCapture(int form)
    {
        const QString path = dir.filePath(QStringLiteral("gavo%1.pcap").arg(form));
        ::nimbulo::capture::CaptureOptions options = {{"rate", std::to_string(kRate)}, {"turns", "2"},
                                                    {"flags", "0x11"}, {"corrections", ""}};
        if (form == 0) {
            options["version"] = "4.4", options["lasers"] = "240";
        } else {
            options["version"] = "4.10", options["lasers"] = "256", options["intensity-map"] = "";
        }
        std::string message;
        if (!::nimbulo::capture::writeCapture("LirvanGavo", path.toStdString(), options, &message))
            std::abort();
        packets = ::nimbulo::bench::capturedPackets<LirvanGavoTraits>(path);
    }
};

// The capture's first field (a sixth of a turn's datagrams, half of which
// are in view), or its first turn's three fields.
struct GavoFrame : ::nimbulo::bench::ParserFrame<LirvanGavoTraits> {
    static std::vector<zelto::LirvanGavoPacketUnion> span(int form)
    {
        const auto& all = ::nimbulo::bench::heldFor<GavoCapture>(form).packets;
        const std::size_t n = std::min(all.size(), std::size_t(form == 0 ? kRate / 10 / 6 : kRate / 10 / 2));
        return std::vector<zelto::LirvanGavoPacketUnion>(all.begin(), all.begin() + long(n));
    }
    explicit GavoFrame(int form) : ParserFrame(span(form), form == 0 ? 240u : 256u, 1u)
    {
        auto* frb = parser.frameRenderBuffer();
        frb->setCurrentMode(form == 0 ? 0 : 1);
        if (form == 1)
            frb->setIntensityMapping(true);
    }
};

void BM_GavoParserRunOfAFrame(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrame(state, ::nimbulo::bench::heldFor<GavoFrame>(int(state.range(0))));
}
BENCHMARK(BM_GavoParserRunOfAFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GavoParserRunOnOneThread(benchmark::State& state)
{
    ::nimbulo::bench::parserRunOfAFrameOnOneThread(state, ::nimbulo::bench::heldFor<GavoFrame>(int(state.range(0))));
}
BENCHMARK(BM_GavoParserRunOnOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GavoDecodeAFrameOneThread(benchmark::State& state)
{
    ::nimbulo::bench::decodeAFrameOneThread(state, ::nimbulo::bench::heldFor<GavoFrame>(int(state.range(0))), 5);
}
BENCHMARK(BM_GavoDecodeAFrameOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GavoStackResidentMemory(benchmark::State& state)
{
    ::nimbulo::bench::measureStackResidentMemory<LirvanGavoTraits>(
        state, ::nimbulo::bench::minuteCapture("LirvanGavo", "gavo-minute",
                                               {{"version", "4.4"}, {"lasers", "240"}, {"turns", "600"},
                                                {"rate", std::to_string(kRate)}, {"corrections", ""}}));
}
BENCHMARK(BM_GavoStackResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return ::nimbulo::bench::stackBenchMain(
        argc, argv,
        {{"BM_GavoParserRunOfAFrame/0/real_time", "BM_GavoParserRunOnOneThread/0/real_time"},
         {"BM_GavoParserRunOfAFrame/1/real_time", "BM_GavoParserRunOnOneThread/1/real_time"},
         {"BM_GavoDecodeAFrameOneThread/0/real_time", "BM_GavoParserRunOnOneThread/0/real_time"},
         {"BM_GavoDecodeAFrameOneThread/1/real_time", "BM_GavoParserRunOnOneThread/1/real_time"}});
}
