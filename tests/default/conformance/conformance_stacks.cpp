/*
 * Builds a model's stack from a capture or a folder and steps it without the program's timeline.
 * ModelStacks loads the category, keeps its file loader as the probe and lets the adapter set the
 * routing; open() then hands over a source and scans it to the end. The nodes of the resulting
 * stack are looked up by port, and stepNodes runs them at a chosen cursor. ModelCapture does the
 * opening and the lookups in one go for a single capture.
 */
#include "conformance_stacks.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>


namespace conformance {

using namespace zelto::nimbulo;

StackAdapter::~StackAdapter() = default;

ModelStacks::ModelStacks(const StackAdapter& model)
    : model(model), top(makeSharedObject(new Category::Instance))
{
    top->load(Registration::categories.value("DefaultPcapCategory"), 0);
    for (const auto& f : top->functors)
        if (auto* l = qobject_cast<DefaultPcapFileLoader*>(f.data()))
            probe = l;
    model.route()(probe);
}

ModelStacks::~ModelStacks()
{
    // The instance goes first, so that deletions it posts are carried out by the next line and not
    // left for a later test.
    top.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns the loader once its scan has ended, or null when there is no probe, no loader took the
// source, or the one that did is not of the model's class.
PcapFileLoaderBase* ModelStacks::open(const QString& path, int port)
{
    PcapFileLoaderBase* loader = nullptr;
    if (model.folder()) {
        QSharedPointer<FileSource> source(new FileSource);
        source->path = path;
        source->isDir = true;
        source->playing = playing;
        loader = top ? model.openFolder(top.data(), top.data(), source, port) : nullptr;
    } else {
        if (!probe)
            return nullptr;
        QSharedPointer<FileSource> source = probe->inputFileToggle()->newFileSource();
        source->path = path;
        source->playing = playing;
        probe->run();
        // The loader that accepted the source has become its parent; checking its class catches a
        // capture routed to another model's stack.
        QObject* taker = source->parent();
        if (!taker || !taker->metaObject()->inherits(&model.fileLoaderClass()))
            return nullptr;
        loader = qobject_cast<PcapFileLoaderBase*>(taker);
    }
    if (!loader)
        return nullptr;
    // The render buffer is prepared before the scan starts.
    if (loader->frameRenderBuffer())
        model.prepareStack(loader->frameRenderBuffer());
    // The shared pointer keeps the loader alive while the thread runs it, and the join makes
    // open() return only after the whole scan.
    QSharedPointer<Functor> shared = top->sharedFunctor(loader);
    std::thread scan([shared] { shared->run(); });
    scan.join();
    // The timeline does this before each step.
    if (ClipBuffer* clip = model.loaderClip(loader))
        if (TrackBuffer* track = clip->track())
            track->updateTimeInterval();
    return loader;
}

Category::Instance* ModelStacks::stack(int port) const
{
    return top->subCategories.value(categoryKeyOf(model, port)).data();
}

PcapProducerBase* ModelStacks::producer(int port) const
{
    return nodeOfClass<PcapProducerBase>(stack(port), port, model.producerClass());
}

PcapParserBase* ModelStacks::parser(int port) const
{
    return nodeOfClass<PcapParserBase>(stack(port), port, model.parserClass());
}

// Needs a stack with a parser on this port: the parser is used without a null check.
PcapFrameRenderBufferBase* ModelStacks::renderBuffer(int port) const
{
    return parser(port)->frameRenderBufferBase();
}

// Null also when the played clip is of another kind than a packet file buffer; playedClip() still
// returns that one.
PcapFileBufferBase* ModelStacks::clip(int port) const
{
    return qobject_cast<PcapFileBufferBase*>(playedClip(port));
}

// The first clip of the track the producer plays, or null if the producer, the track or the clip
// is absent.
ClipBuffer* ModelStacks::playedClip(int port) const
{
    PcapProducerBase* p = producer(port);
    TrackBuffer* track = p ? model.playedTrack(p) : nullptr;
    return track ? track->clips().value(0) : nullptr;
}

// Calls the method by name, so the clip's concrete class need not be known here. The direct
// connection runs it before this returns, and a null clip fails the expectation without a call.
void setDetailExport(ClipBuffer* clip, bool on, const QUrl& folder)
{
    EXPECT_TRUE(clip && QMetaObject::invokeMethod(clip, "setDetailExport", Qt::DirectConnection, Q_ARG(bool, on),
                                                  Q_ARG(QUrl, folder)))
        << "the clip has setDetailExport(bool, QUrl)";
}

// Gives the reason a folder stack skips a case, or null if it runs it. Names are matched exactly,
// so renaming a listed test means changing its key here too.
const char* folderOptOut(const std::string& caseName)
{
    static const std::map<std::string, const char*> reasons{
        {"ACaptureReachesTheModelsStackOfItsPortAndTwoPortsGiveTwoStacks",
         "no datagram routes a folder: its creator makes its stack"},
        {"ADatagramOf2100AmongTheCapturesLeavesEveryFrameInPlace", "a folder holds no datagrams"},
        {"PlayingByTimeDrawsTheFramePeriodBeforeTheCursor",
         "a folder draws the file under the cursor in either play mode"},
        {"CutsByFramesAndByTimeAreReadByTsharkAndReopenWithTheSameFrames", "a folder of frames is not cut"},
        {"AStreamReplayedOnLoopbackPlaysAndItsRecordingHoldsTheAcceptedDatagrams",
         "a folder is no stream and records nothing"},
        {"ADatagramOf2100AmongAReplayedStreamLeavesEveryOtherFrameInPlace", "a folder is no stream"},
    };
    const auto it = reasons.find(caseName);
    return it == reasons.end() ? nullptr : it->second;
}

void ModelStacks::stepNodes(PcapProducerBase* producer, PcapParserBase* parser, Time cursor)
{
    // The cursor is set before the graph starts, since the producer reads it in its run.
    producer->timeCursorToggle()->setTimeCursor(cursor);
    TaskGraph graph;
    auto a = graph.emplace([producer] { producer->run(); });
    auto b = graph.emplace([parser] { parser->run(); });
    // The parser starts only after the producer has finished. The wait blocks until both are done,
    // so the caller can read the render buffer at once and the local graph is not destroyed while
    // in use.
    a.precede(b);
    global_executor().run(graph);
    global_executor().wait_for_all();
}

ModelCapture::ModelCapture(const StackAdapter& model, const QString& path, int port) : ModelStacks(model)
{
    if (!open(path, port))
        return;
    // The members hide the lookup methods of the same names, hence the qualified calls. If opening
    // fails or a node is missing, clip is not set, which is why tests assert it first.
    producer = ModelStacks::producer(port);
    parser = ModelStacks::parser(port);
    if (producer && parser) {
        clip = ModelStacks::clip(port);
        played = playedClip(port);
    }
}

} // namespace conformance
