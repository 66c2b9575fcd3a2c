#include "conformance_stacks.h"

#include <QCoreApplication>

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
    top.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

PcapFileLoaderBase* ModelStacks::open(const QString& path)
{
    if (!probe)
        return nullptr;
    QSharedPointer<FileSource> source = probe->inputFileToggle()->newFileSource();
    source->path = path;
    source->playing = playing;
    probe->run();
    QObject* taker = source->parent();
    if (!taker || !taker->metaObject()->inherits(&model.fileLoaderClass()))
        return nullptr;
    auto* loader = qobject_cast<PcapFileLoaderBase*>(taker);
    if (!loader)
        return nullptr;
    if (loader->frameRenderBuffer())
        model.prepareStack(loader->frameRenderBuffer());
    QSharedPointer<Functor> shared = top->sharedFunctor(loader);
    std::thread scan([shared] { shared->run(); });
    scan.join();
    // The timeline does this before each step.
    if (TrackBuffer* track = loader->fileClip()->track())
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

PcapFrameRenderBufferBase* ModelStacks::renderBuffer(int port) const
{
    return parser(port)->frameRenderBufferBase();
}

PcapFileBufferBase* ModelStacks::clip(int port) const
{
    PcapProducerBase* p = producer(port);
    return p ? qobject_cast<PcapFileBufferBase*>(model.track(p)->clips().value(0)) : nullptr;
}

void ModelStacks::stepNodes(PcapProducerBase* producer, PcapParserBase* parser, Time cursor)
{
    producer->timeCursorToggle()->setTimeCursor(cursor);
    TaskGraph graph;
    auto a = graph.emplace([producer] { producer->run(); });
    auto b = graph.emplace([parser] { parser->run(); });
    a.precede(b);
    global_executor().run(graph);
    global_executor().wait_for_all();
}

ModelCapture::ModelCapture(const StackAdapter& model, const QString& path, int port) : ModelStacks(model)
{
    if (!open(path))
        return;
    producer = ModelStacks::producer(port);
    parser = ModelStacks::parser(port);
    if (producer && parser)
        clip = ModelStacks::clip(port);
}

} // namespace conformance
