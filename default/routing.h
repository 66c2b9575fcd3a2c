#pragma once

// Routing of a recognised capture or stream to its model's stack, written
// once over a stack description:
//
//   struct Stack {
//       static constexpr const char* kToken;      // "LirvanEvro"
//       using Producer, Parser, FileLoader;       // the stack's node classes
//       static constexpr bool kSelectionLink;     // track selection selects the render buffer
//       static bool accepts(const uint8_t*, uint32_t);              // extra checks
//       static void onRouted(Parser*, const uint8_t*, uint32_t);    // extra steps
//   };
//
// Producer offers packetBuffer() and track(); Parser offers
// setPacketBuffer(...) and frameRenderBuffer(); FileLoader is a
// PcapFileLoaderCore.

#include "family/file_clip.h"
#include "family/file_loader.h"
#include "family/frame_render_buffer.h"
#include "family/parser.h"

#include <Core/category.h>
#include <Core/functor.h>
#include <Core/toggle.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <cstdint>

namespace zelto::nimbulo::routing {

inline QString categoryName(const char* token)
{
    return QStringLiteral("Default") + QLatin1String(token) + QStringLiteral("PcapCategory");
}

inline QString nodeName(const char* token, const char* role, int port)
{
    return QStringLiteral("zelto::nimbulo::Default") + QLatin1String(token) +
           QStringLiteral("Pcap") + QLatin1String(role) + QString::number(port);
}

// Stops the scans of the clips a track is about to drop, waiting a bounded
// time: a capture routed again must not leave its old scan running.
inline void stopReplacedClips(TrackBuffer* track)
{
    const QList<ClipBuffer*> old = track->clips();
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

// Finds the stack of the model and port under `top`, creating and wiring it
// when there is none. Null when the category files do not declare it.
template <class Stack>
Category::Instance* findOrCreateStack(Category::Instance* top, QObject* context, int port)
{
    const QString category = categoryName(Stack::kToken);
    const QString key = category + QString::number(port);
    if (Category::Instance* existing = top->subCategories.value(key).data())
        return existing;

    Category::Instance* stack = top->addSubCategory(category, port);
    if (!stack)
        return nullptr;
    auto* producer =
        qobject_cast<typename Stack::Producer*>(stack->functors.value(nodeName(Stack::kToken, "Producer", port)).data());
    auto* parser =
        qobject_cast<typename Stack::Parser*>(stack->functors.value(nodeName(Stack::kToken, "Parser", port)).data());
    if (!producer || !parser || !parser->frameRenderBuffer()) {
        qWarning() << "routing:" << category << "does not list the model's producer and parser";
        top->subCategories.remove(key);
        return nullptr;
    }
    parser->setPacketBuffer(producer->packetBuffer());
    producer->addSuccessor(parser);
    // A render-state change re-runs producer and parser: at once on the GUI
    // thread, queued there from any other.
    QObject::connect(parser->frameRenderBuffer(), &PcapFrameRenderBufferBase::renderStateChanged,
                     context,
                     [p = QPointer<Functor>(producer), q = QPointer<Functor>(parser)] {
                         if (p && q) {
                             p->run();
                             q->run();
                         }
                     });
    if (Stack::kSelectionLink)
        QObject::connect(producer->track(), &TrackBuffer::controlSelectedNotify, parser,
                         &PcapParserBase::setControlSelected, Qt::UniqueConnection);
    return stack;
}

// The routing handler of a capture: hands the toggle's file source to a new
// file loader of the model's stack. 0 when taken, non-zero otherwise.
template <class Stack>
int routeCapture(Category::Instance* top, QObject* context, FileToggle* toggle,
                 const std::uint8_t* data, std::uint32_t length, int port)
{
    if (!top || !toggle || !toggle->fileSource() || !Stack::accepts(data, length))
        return 1;
    Category::Instance* stack = findOrCreateStack<Stack>(top, context, port);
    if (!stack)
        return 1;
    auto* producer =
        qobject_cast<typename Stack::Producer*>(stack->functors.value(nodeName(Stack::kToken, "Producer", port)).data());
    auto* parser =
        qobject_cast<typename Stack::Parser*>(stack->functors.value(nodeName(Stack::kToken, "Parser", port)).data());
    auto* loader = qobject_cast<typename Stack::FileLoader*>(
        stack->addFunctor(&Stack::FileLoader::staticMetaObject, port));
    if (!producer || !parser || !loader)
        return 1;

    PcapFrameRenderBufferBase* frb = parser->frameRenderBuffer();
    Stack::onRouted(parser, data, length);
    frb->setPlaying(toggle->fileSource()->playing);
    loader->setFrameRenderBuffer(frb);
    loader->swapFileSource(toggle->fileSource());

    auto* track = producer->track();
    stopReplacedClips(track);
    track->addClip(loader->clip());
    track->setTrackBody(QStringLiteral("DefaultFileByFrameTrackBody.qml"));
    emit stack->changed();
    return 0;
}

} // namespace zelto::nimbulo::routing
