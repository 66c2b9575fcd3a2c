// A datagram stream through a stack's stream loader and clip while it
// records, then played by the stack's producer and parser. The input is a
// run of records: u16 little-endian length, one byte of arrival gap
// (milliseconds; 255 is a silence that restarts the clip), the datagram.
// The recogniser picks the stack from the first datagram, as the stream
// loader routes a stream. Each input is a new stream (a new source handed
// to the stack's one stream loader, as the program does when it listens
// again); the loaders, clips and stacks are built once.
//
// What must hold: once the hand-off queue is empty every datagram handed in
// is in exactly one of the stream's counts, and the recording holds exactly
// the datagrams the loader says it wrote.
#include "fuzz/whole_path.h"

#include <zelto/pcap_loader.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace nimbulo::fuzz;
using namespace zelto::nimbulo;

namespace {

[[noreturn]] void broken(const char* rule, const std::string& detail = {})
{
    std::fprintf(stderr, "stream fuzz: %s %s\n", rule, detail.c_str());
    std::abort();
}

// The stream's wall clock, moved by the input's gaps.
std::atomic<std::int64_t> clockNs{1'700'000'000'000'000'000};
Time inputClock() { return Time(Duration(std::chrono::nanoseconds(clockNs.load()))); }

template <class Traits>
struct StreamStack {
    using NetLoader = typename Traits::NetLoader;
    std::unique_ptr<NetLoader> loader;
    std::string folder;
};

template <class Nodes>
auto& streamOf(Nodes& nodes)
{
    using Traits = typename Nodes::Model;
    static StreamStack<Traits>* s = nullptr;
    if (!s) {
        s = new StreamStack<Traits>;
        s->loader.reset(new typename Traits::NetLoader);
        s->loader->setClock(&inputClock);
        s->loader->setFrameRenderBuffer(nodes.renderBuffer());
        s->folder = scratchFolder() + "/records-" + Traits::kLidarName;
        QDir().mkpath(QString::fromStdString(s->folder));
        nodes.producer()->track()->addClip(s->loader->clip());
    }
    return *s;
}

bool settled(const PcapNetLoaderBase::StreamCounts& c)
{
    return c.received == c.notLoading + c.refused + c.handOffDropped + c.stray + c.late + c.added;
}

std::uint64_t datagramsIn(const std::string& path)
{
    zelto::PcapLoader reader;
    if (reader.load(path) != 0)
        return ~std::uint64_t(0);
    std::uint64_t n = 0;
    reader.callback([&](const std::uint8_t*, std::uint32_t) {
        ++n;
        return 0;
    });
    while (reader.next() >= 0) {
    }
    return n;
}

template <class Nodes>
void play(Nodes& nodes, const std::uint8_t* data, std::size_t size)
{
    auto& stream = streamOf(nodes);
    auto& loader = *stream.loader;
    QSharedPointer<NetSource> source(new NetSource);
    NetSource* net = source.data();
    net->playing = makeSharedFlag(false);
    net->udpPort = 2368;
    net->recordDir = stream.folder;
    net->recording->store(true);
    loader.swapNetSource(source);
    nodes.renderBuffer()->setPlaying(net->playing);
    const auto before = loader.streamCounts();

    std::uint64_t fed = 0;
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::size_t length = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8;
        const std::uint8_t gap = data[at + 2];
        at += 3;
        const std::size_t take = std::min(length, size - at);
        clockNs += gap == 255 ? std::int64_t(13'000'000'000) : std::int64_t(gap) * 1'000'000;
        at += take;
        // A socket hands in no empty datagram.
        if (take == 0)
            continue;
        std::memcpy(net->packet.data(), data + at - take, take);
        net->packetLength = int(take);
        loader();
        ++fed;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    PcapNetLoaderBase::StreamCounts c = loader.streamCounts();
    while (!settled(c)) {
        if (std::chrono::steady_clock::now() > deadline)
            broken("datagrams were lost between the source and the clip:", c.text());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        c = loader.streamCounts();
    }
    if (c.received - before.received != fed)
        broken("the loader counts another number of datagrams than it was handed:", c.text());

    const zelto::TimeInterval window = loader.clip()->window();
    walkCursors(window.begin(), window.end(), [&](Time cursor) { nodes.step(cursor); });

    net->recording->store(false);
    const std::string recording = loader.recordingPath();
    const std::uint64_t recorded = loader.recordedDatagrams();
    loader.closeStoppedRecording();
    if (!recording.empty()) {
        const std::uint64_t inFile = datagramsIn(recording);
        if (inFile != recorded)
            broken("the recording holds another number of datagrams than were written:",
                   std::to_string(inFile) + " in the file, " + std::to_string(recorded) + " written");
    }
    QDir folder(QString::fromStdString(stream.folder));
    for (const QString& name : folder.entryList(QDir::Files))
        folder.remove(name);
    // The stream ends as a stopped listener ends it.
    net->running.store(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t length = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    const std::size_t first = std::min(length, size - 3);
    const std::size_t stack = recognisedStack(data + 3, std::uint32_t(first), 2368);
    if (stack < kStackCount)
        withStack(stack, [&](auto& nodes) { play(nodes, data, size); });
    return 0;
}
