#pragma once

// Routing of a recognised capture or stream to its model's stack, written
// once over the model's descriptor (family/model_traits.h): its name gives
// the category, its node classes the node names, and its routing options
// (kSelectionLink, kRetrieveMs, accepts, startsStack, onRouted) the extra
// steps. The Producer offers packetBuffer() and track(); the Parser
// setPacketBuffer(...) and frameRenderBuffer().

#include "family/file_clip.h"
#include "family/file_loader.h"
#include "family/frame_render_buffer.h"
#include "family/parser.h"
#include "corrections_retriever.h"

#include <Core/category.h>
#include <Core/functor.h>
#include <Core/toggle.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <cstdint>

namespace zelto::nimbulo::routing {

inline QString categoryName(const char* lidarName)
{
    return QStringLiteral("Default") + QLatin1String(lidarName) + QStringLiteral("PcapCategory");
}

// A stack's category: the traits' own name, or the one its lidar name gives.
template <class Stack>
QString categoryOf()
{
    if constexpr (Stack::kCategoryName != nullptr)
        return QLatin1String(Stack::kCategoryName);
    else
        return categoryName(Stack::kLidarName);
}

// A node's key in its stack: its class name and the port.
template <class Node>
QString nodeName(int port)
{
    return QLatin1String(Node::staticMetaObject.className()) + QString::number(port);
}

// Stops the scans of the clips a track is about to drop, waiting a bounded
// time: a capture routed again, or a stream taking a file's stack, must not
// leave the old scan running. `kept` is a clip the track goes on holding.
inline void stopReplacedClips(TrackBuffer* track, const ClipBuffer* kept = nullptr)
{
    QList<ClipBuffer*> old = track->clips();
    old.removeAll(const_cast<ClipBuffer*>(kept));
    for (ClipBuffer* clip : old)
        clip->setRunning(false);
    QElapsedTimer timer;
    timer.start();
    for (ClipBuffer* clip : old) {
        while (!clip->stopped() && timer.elapsed() < ClipBuffer::kStopWaitMs)
            QThread::msleep(10);
        if (!clip->stopped())
            qWarning() << "routing: the scan of the replaced clip did not stop in time; it ends"
                          " on its own";
    }
}

// A model's stack under the top instance, with its producer and parser.
template <class Stack>
struct StackNodes {
    Category::Instance* stack = nullptr;
    typename Stack::Producer* producer = nullptr;
    typename Stack::Parser* parser = nullptr;
    explicit operator bool() const { return stack && producer && parser && parser->frameRenderBuffer(); }
};

template <class Stack>
StackNodes<Stack> nodesOf(Category::Instance* stack, int port)
{
    StackNodes<Stack> n;
    n.stack = stack;
    if (stack) {
        n.producer = qobject_cast<typename Stack::Producer*>(
            stack->functors.value(nodeName<typename Stack::Producer>(port)).data());
        n.parser = qobject_cast<typename Stack::Parser*>(
            stack->functors.value(nodeName<typename Stack::Parser>(port)).data());
    }
    return n;
}

// Finds the stack of the model and port under `top`, creating and wiring it
// when there is none. Empty when the category files do not declare it.
// Without a datagram (`data` null: a folder) the model's datagram checks
// do not apply.
template <class Stack>
StackNodes<Stack> findOrCreateStack(Category::Instance* top, QObject* context, int port, const std::uint8_t* data,
                                    std::uint32_t length)
{
    const QString category = categoryOf<Stack>();
    const QString key = category + QString::number(port);
    if (Category::Instance* existing = top->subCategories.value(key).data())
        return nodesOf<Stack>(existing, port);
    if (data && !Stack::startsStack(data, length))
        return {};

    const StackNodes<Stack> n = nodesOf<Stack>(top->addSubCategory(category, port), port);
    if (!n) {
        if (n.stack) {
            qWarning() << "routing:" << category << "does not list the model's producer and parser";
            top->subCategories.remove(key);
        }
        return {};
    }
    n.parser->setPacketBuffer(n.producer->packetBuffer());
    n.producer->addSuccessor(n.parser);
    // A render-state change re-runs producer and parser: at once on the GUI
    // thread, queued there from any other.
    QObject::connect(n.parser->frameRenderBuffer(), &PcapFrameRenderBufferBase::renderStateChanged, context,
                     [p = QPointer<Functor>(n.producer), q = QPointer<Functor>(n.parser)] {
                         if (p && q) {
                             p->run();
                             q->run();
                         }
                     });
    if (Stack::kSelectionLink)
        QObject::connect(n.producer->track(), &TrackBuffer::controlSelectedNotify, n.parser,
                         &PcapParserBase::setControlSelected, Qt::UniqueConnection);
    return n;
}

// Adds the loader of class Loader to the model's stack (a new node for file
// loaders, the same one for net loaders) and points it at the render buffer.
template <class Stack, class Loader>
Loader* addLoader(Category::Instance* top, QObject* context, int port, const std::uint8_t* data,
                  std::uint32_t length, StackNodes<Stack>& n)
{
    if (!top || (data && !Stack::accepts(data, length)))
        return nullptr;
    n = findOrCreateStack<Stack>(top, context, port, data, length);
    if (!n)
        return nullptr;
    auto* loader = qobject_cast<Loader*>(n.stack->addFunctor(&Loader::staticMetaObject, port));
    if (loader) {
        if (data)
            Stack::onRouted(n.parser, data, length);
        loader->setFrameRenderBuffer(n.parser->frameRenderBuffer());
        loader->setFrameRenderBufferOwner(n.parser->sharedFromThis());
    }
    return loader;
}

// Hands a file source to a new file loader of the model's stack on `port`,
// whose track then plays the loader's clip alone. 0 when taken, non-zero
// otherwise.
template <class Stack>
int routeFile(Category::Instance* top, QObject* context, QSharedPointer<FileSource>& source,
              const std::uint8_t* data, std::uint32_t length, int port)
{
    if (!source)
        return 1;
    StackNodes<Stack> n;
    auto* loader = addLoader<Stack, typename Stack::FileLoader>(top, context, port, data, length, n);
    if (!loader)
        return 1;
    n.parser->frameRenderBuffer()->setPlaying(source->playing);
    loader->swapFileSource(source);

    auto* track = n.producer->track();
    stopReplacedClips(track);
    track->addClip(loader->clip());
    track->setTrackBody(QStringLiteral("DefaultFileByFrameTrackBody.qml"));
    emit n.stack->changed();
    return 0;
}

// The routing handler of a capture: hands the toggle's file source to a new
// file loader of the model's stack. 0 when taken, non-zero otherwise.
template <class Stack>
int routeCapture(Category::Instance* top, QObject* context, FileToggle* toggle,
                 const std::uint8_t* data, std::uint32_t length, int port)
{
    return toggle ? routeFile<Stack>(top, context, toggle->fileSource(), data, length, port) : 1;
}

// The first stack number of the model under `top` that no stack has.
template <class Stack>
int freeStackNumber(Category::Instance* top)
{
    const QString category = categoryOf<Stack>();
    int number = 0;
    while (top && top->subCategories.contains(category + QString::number(number)))
        ++number;
    return number;
}

// A folder of frame files reaches its stack from whoever creates it (no
// datagram recognises a folder): the stack of the model and `number` under
// `top`, made when there is none, takes the source as a capture's would.
// Without a number each folder gets a stack of its own.
template <class Stack>
int routeFolder(Category::Instance* top, QObject* context, QSharedPointer<FileSource>& source, int number = -1)
{
    return routeFile<Stack>(top, context, source, nullptr, 0, number < 0 ? freeStackNumber<Stack>(top) : number);
}

// Ends the stream that still feeds a net loader about to take a new one, so
// no two reception threads share it.
inline void stopEarlierStream(const QSharedPointer<NetSource>& old)
{
    if (!old || !old->running.load())
        return;
    old->stop();
    QElapsedTimer timer;
    timer.start();
    while (!old->stopped.load() && timer.elapsed() < ClipBuffer::kStopWaitMs)
        QThread::msleep(10);
    if (!old->stopped.load())
        qWarning() << "routing: the earlier stream's thread did not stop in time";
}

// The routing handler of a stream: hands the toggle's stream source to the
// stack's single net loader and starts the sensor's corrections retrieval.
// 0 when taken, non-zero otherwise.
template <class Stack>
int routeStream(Category::Instance* top, QObject* context, NetToggle* toggle, const std::uint8_t* data,
                std::uint32_t length, int port)
{
    if (!toggle || !toggle->netSource())
        return 1;
    StackNodes<Stack> n;
    auto* loader = addLoader<Stack, typename Stack::NetLoader>(top, context, port, data, length, n);
    if (!loader)
        return 1;
    stopEarlierStream(loader->netSource());
    PcapFrameRenderBufferBase* frb = n.parser->frameRenderBuffer();
    frb->setPlaying(toggle->netSource()->playing);
    loader->swapNetSource(toggle->netSource());
    if (Stack::kRetrieveMs > 0) {
        CorrectionsRetriever* retriever = frb->correctionsRetriever();
        retriever->setGetCorrectionsTimeout(std::chrono::milliseconds(Stack::kRetrieveMs));
        // Never inline: a silent sensor would hold the window and the stream.
        retriever->setAsynchronous(true);
        retriever->run();
    }

    // A stream that takes the stack of a file of its model and port ends
    // the file's scan and no longer names the file in the status line.
    frb->setFileName(QString());
    auto* track = n.producer->track();
    stopReplacedClips(track, loader->clip());
    track->addClip(loader->clip());
    track->setTrackBody(QStringLiteral("DefaultNetTrackBody.qml"));
    track->setPort(loader->netSource() ? loader->netSource()->udpPort : port);
    emit n.stack->changed();
    return 0;
}

} // namespace zelto::nimbulo::routing
