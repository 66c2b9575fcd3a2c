// A whole capture file through the path a capture opened in the program
// takes: the recogniser picks the stack from the first datagrams (as the
// auto-detecting capture loader probes), the stack's file loader scans the
// file into a new clip (checks, times, strays, frames, the corrections
// reply a capture carries), and the producer and parser play it at cursors
// across the clip. The stacks are built once; each input gets a new loader
// and clip, as each capture the program opens does.
#include "fuzz/whole_path.h"

#include <default/default_pcap_file_loader.h>

#include <zelto/pcap_loader.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

using namespace nimbulo::fuzz;
using namespace zelto::nimbulo;

namespace {

// The stack the program routes the capture to, or kStackCount.
std::size_t routedStack(const std::string& path)
{
    zelto::PcapLoader reader;
    if (reader.load(path) != 0)
        return kStackCount;
    std::size_t stack = kStackCount;
    reader.callback([&](const std::uint8_t* data, std::uint32_t length) {
        stack = recognisedStack(data, length, reader.distinationPort());
        return stack == kStackCount ? 1 : 0;
    });
    for (int attempt = 0; attempt < DefaultPcapFileLoader::kProbePackets; ++attempt)
        if (reader.next() == 0)
            return stack;
    return kStackCount;
}

// A time the clock can hold (a hostile capture's times may not be).
Time timeAt(double seconds)
{
    constexpr double kLimit = 9.0e9;
    if (!(seconds > -kLimit && seconds < kLimit))
        seconds = 0;
    return Time(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
}

template <class Nodes>
void scanAndPlay(Nodes& nodes, const QString& path)
{
    using Traits = typename Nodes::Model;
    using FileLoader = typename Traits::FileLoader;
    static SharedFlag playing = makeSharedFlag(false);
    auto loader = std::make_unique<FileLoader>();
    auto* frb = nodes.renderBuffer();
    loader->setFrameRenderBuffer(frb);
    QSharedPointer<FileSource> source(new FileSource);
    source->path = path;
    source->playing = playing;
    frb->setPlaying(playing);
    loader->swapFileSource(source);
    auto* track = nodes.producer()->track();
    track->addClip(loader->clip());
    (*loader)();
    track->updateTimeInterval();
    auto* clip = loader->clip();
    walkCursors(clip->begin(), clip->end(), [&](Time cursor) { nodes.step(cursor); });
    // By frame: the first frames and the last, as the frame slider plays them.
    const int frames = clip->frameCount();
    for (int f : {0, 1, frames / 2, frames - 1})
        if (f >= 0 && f < frames)
            nodes.step(timeAt(clip->getFrameStartSeconds(f)));
    track->removeClip(clip);
    loader.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratchFolder() + "/capture.pcap";
    if (!writeWhole(path, data, size))
        std::abort();
    const std::size_t stack = routedStack(path);
    if (stack < kStackCount)
        withStack(stack, [&](auto& nodes) { scanAndPlay(nodes, QString::fromStdString(path)); });
    std::remove(path.c_str());
    return 0;
}
