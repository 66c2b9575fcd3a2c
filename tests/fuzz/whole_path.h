#pragma once
// What the libFuzzer targets of the whole path share: every stack of the
// plug-in built once (producer, parser and its frame render buffer, wired
// as the routing wires them), the recogniser that picks a stack as the
// program's capture and stream loaders do, and one cursor step of a stack
// on the shared executor.

#include <default/default_stacks.h>

#include <Core/miscellany.h>
#include <Core/source.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace nimbulo::fuzz {

using zelto::Duration;
using zelto::Time;

// A QCoreApplication for the Qt classes, a private HOME (the imports write
// the default calibration files there), no Qt log lines, short Dorvo waits.
// whole_path.cpp's LLVMFuzzerInitialize calls it and builds the stacks.
void initialiseWholePath(int* argc, char*** argv);

// A folder of the target's own for the files an input becomes; emptied
// between inputs by the targets.
const std::string& scratchFolder();

// Writes `size` bytes to `path`; false when the file cannot be written.
bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size);

// The producer and parser of one model's stack.
template <class Traits>
class StackNodes {
public:
    using Model = Traits;
    using Producer = typename Traits::Producer;
    using Parser = typename Traits::Parser;

    StackNodes() : producer_(new Producer), parser_(new Parser)
    {
        parser_->setPacketBuffer(producer_->packetBuffer());
    }

    Producer* producer() const { return producer_.get(); }
    Parser* parser() const { return parser_.get(); }
    auto* renderBuffer() const { return parser_->frameRenderBuffer(); }

    // One cursor step, as the timeline runs it: the producer, then the parser.
    void step(Time cursor) const
    {
        producer_->timeCursorToggle()->setTimeCursor(cursor);
        zelto::nimbulo::TaskGraph graph;
        Producer* p = producer_.get();
        Parser* q = parser_.get();
        auto a = graph.emplace([p] { p->run(); });
        auto b = graph.emplace([q] { q->run(); });
        a.precede(b);
        zelto::nimbulo::global_executor().run(graph);
        zelto::nimbulo::global_executor().wait_for_all();
    }

private:
    std::unique_ptr<Producer> producer_;
    std::unique_ptr<Parser> parser_;
};

template <class List>
struct StackTuple;
template <class... Models>
struct StackTuple<zelto::nimbulo::StackList<Models...>> {
    using type = std::tuple<StackNodes<Models>...>;
    static constexpr std::size_t kCount = sizeof...(Models);
};

using AllStacks = StackTuple<zelto::nimbulo::DefaultStacks>;
inline constexpr std::size_t kStackCount = AllStacks::kCount;

// Every stack of the plug-in, made on first use.
AllStacks::type& stacks();

// Calls f(nodes) with the stack at `index` (below kStackCount).
template <class F, std::size_t... I>
void withStackAt(std::size_t index, F&& f, std::index_sequence<I...>)
{
    ((index == I ? (void)f(std::get<I>(stacks())) : (void)0), ...);
}
template <class F>
void withStack(std::size_t index, F&& f)
{
    withStackAt(index, std::forward<F>(f), std::make_index_sequence<kStackCount>{});
}

// The stack the program's recogniser routes a datagram to, as the
// capture and stream loaders ask it (the traits' own acceptance included);
// kStackCount when none takes it.
std::size_t recognisedStack(const std::uint8_t* data, std::uint32_t length, int port);

// The stack the program routes the capture file at `path` to from its
// first datagrams, as the auto-detecting capture loader probes; kStackCount
// when none takes it.
std::size_t routedStack(const std::string& path);

// A time the clock can hold (a hostile capture's times may not be).
Time timeAt(double seconds);

// Cursors that walk a clip: its start, evenly spaced times inside, its end
// and a little past it.
template <class F>
void walkCursors(Time begin, Time end, F&& f)
{
    if (end < begin)
        end = begin;
    const auto span = end - begin;
    constexpr int kSteps = 6;
    for (int k = 0; k <= kSteps; ++k)
        f(begin + span * k / kSteps);
    f(end + std::chrono::milliseconds(50));
}

// The capture at `path` scanned by a new file loader of the stack into a
// new clip on its track, as the program opens a capture; play(clip) runs
// while the clip is on the track, then the clip and loader go.
template <class Nodes, class Play>
void withScannedCapture(Nodes& nodes, const QString& path, Play&& play)
{
    using Traits = typename Nodes::Model;
    using FileLoader = typename Traits::FileLoader;
    static zelto::nimbulo::SharedFlag playing = zelto::nimbulo::makeSharedFlag(false);
    auto loader = std::make_unique<FileLoader>();
    auto* frb = nodes.renderBuffer();
    loader->setFrameRenderBuffer(frb);
    QSharedPointer<zelto::nimbulo::FileSource> source(new zelto::nimbulo::FileSource);
    source->path = path;
    source->playing = playing;
    frb->setPlaying(playing);
    loader->swapFileSource(source);
    auto* track = nodes.producer()->track();
    track->addClip(loader->clip());
    (*loader)();
    track->updateTimeInterval();
    auto* clip = loader->clip();
    play(*clip);
    track->removeClip(clip);
    loader.reset();
}

// The cursors of a clip played by time (walkCursors) and by frame (its
// first frames and its last, as the frame slider plays them).
template <class Clip, class F>
void walkClip(Clip& clip, F&& f)
{
    walkCursors(clip.begin(), clip.end(), f);
    const int frames = clip.frameCount();
    for (int k : {0, 1, frames / 2, frames - 1})
        if (k >= 0 && k < frames)
            f(timeAt(clip.getFrameStartSeconds(k)));
}

} // namespace nimbulo::fuzz
