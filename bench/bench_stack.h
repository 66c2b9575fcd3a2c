#pragma once
// A model's file stack wired by hand as the routing wires it, and the
// process's resident memory, for the stacks' benchmarks.
#include <Core/source.h>

#include <QSharedPointer>
#include <QString>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace nimbulo::bench {

inline long vmRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

template <class Traits>
struct FileStack {
    using FileLoader = typename Traits::FileLoader;
    using Parser = typename Traits::Parser;
    using Producer = typename Traits::Producer;

    FileStack()
        : loader(new FileLoader(nullptr)), parser(new Parser(nullptr)), producer(new Producer(nullptr)),
          playing(zelto::nimbulo::makeSharedFlag(false))
    {
        parser->setPacketBuffer(producer->packetBuffer());
        producer->addSuccessor(parser.get());
        parser->frameRenderBuffer()->setPlaying(playing);
        loader->setFrameRenderBuffer(parser->frameRenderBuffer());
    }
    // The scan, on this thread; returns the frames indexed.
    long scan(const QString& path)
    {
        QSharedPointer<zelto::nimbulo::FileSource> source(new zelto::nimbulo::FileSource);
        source->path = path;
        source->playing = playing;
        loader->swapFileSource(source);
        producer->track()->addClip(loader->clip());
        loader->run();
        producer->track()->updateTimeInterval();
        return long(loader->clip()->frameCount());
    }
    // One cursor step: producer, then parser.
    void step(zelto::Time cursor)
    {
        producer->timeCursorToggle()->setTimeCursor(cursor);
        producer->run();
        parser->run();
    }
    // Released in reverse: the track (which points at the clip) before
    // the loader that owns the clip.
    std::unique_ptr<FileLoader> loader;
    std::unique_ptr<Parser> parser;
    std::unique_ptr<Producer> producer;
    zelto::nimbulo::SharedFlag playing;
};

} // namespace nimbulo::bench
