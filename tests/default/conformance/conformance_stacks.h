#pragma once
// A model's real stacks on captures, routed and scanned as the program
// does, stepped through task graphs on the shared executor; and the frames
// of a capture found without the stack, by the model's own check, frame
// detector and decoder.
//
// `Model` is a model's conformance adapter (see conformance.h).

#include "conformance_support.h"

#include <default/default_pcap_file_loader.h>
#include <default/family/detecting_loader.h>
#include <default/family/file_clip.h>
#include <default/family/frame_render_buffer.h>
#include <default/routing.h>

#include <Core/category.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/source.h>

#include <QCoreApplication>
#include <QSharedPointer>

#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>
#include <memory>
#include <vector>

namespace conformance {

using zelto::Duration;
using zelto::Time;

// The stack's category instance under the top one: "Default<lidar>PcapCategory<port>".
template <class Model>
QString categoryKey(int port)
{
    return zelto::nimbulo::routing::categoryName(Model::Traits::kLidarName) + QString::number(port);
}

// A node of a stack, filed under its class name and port.
template <class Node>
Node* nodeOf(zelto::nimbulo::Category::Instance* stack, int port)
{
    if (!stack)
        return nullptr;
    const QString name = QString::fromLatin1(Node::staticMetaObject.className()) + QString::number(port);
    return qobject_cast<Node*>(stack->functors.value(name).data());
}

// The optional steps of a model that the plug-in does not list (the test
// model): registering its classes and category, and routing the
// auto-detecting loaders' packets to it.
template <class Model, class = void>
struct ModelSetUp {
    static void registerModel() {}
    static void route(zelto::nimbulo::DetectingLoaderBase*) {}
};
template <class Model>
struct ModelSetUp<Model, std::void_t<decltype(&Model::registerModel)>> {
    static void registerModel() { Model::registerModel(); }
    static void route(zelto::nimbulo::DetectingLoaderBase* probe) { Model::route(probe); }
};

// What a model sets on its stack's render buffer before it is played
// (a play mode, for a model whose default shows less than a frame).
template <class Model, class = void>
struct StackSetUp {
    static void prepare(QObject*) {}
};
template <class Model>
struct StackSetUp<Model, std::void_t<decltype(&Model::prepareStack)>> {
    static void prepare(QObject* frb) { Model::prepareStack(frb); }
};

// A stack with several packet layouts runs the suite once per layout. The
// adapter of each layout after the first says so with
//   static constexpr bool kFurtherLayout = true;
// and the cases whose checks do not depend on the packet layout (the
// buffers' own flags, the point table's refresh rule, the PCD export of the
// drawn points) run with the first layout only; every other case runs with
// each layout.
template <class Model, class = void>
struct LayoutOf {
    static constexpr bool further = false;
};
template <class Model>
struct LayoutOf<Model, std::void_t<decltype(Model::kFurtherLayout)>> {
    static constexpr bool further = Model::kFurtherLayout;
};

// The top instance that the program creates at start-up (the auto-detecting
// loaders) and the stacks its capture loader made.
template <class Model>
class Stacks {
public:
    using Producer = typename Model::Traits::Producer;
    using Parser = typename Model::Traits::Parser;
    using FileLoader = typename Model::Traits::FileLoader;

    Stacks() : top(zelto::nimbulo::makeSharedObject(new zelto::nimbulo::Category::Instance))
    {
        top->load(zelto::nimbulo::Registration::categories.value("DefaultPcapCategory"), 0);
        for (const auto& f : top->functors)
            if (auto* l = qobject_cast<zelto::nimbulo::DefaultPcapFileLoader*>(f.data()))
                probe = l;
        ModelSetUp<Model>::route(probe);
    }
    ~Stacks()
    {
        top.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Stacks(const Stacks&) = delete;
    Stacks& operator=(const Stacks&) = delete;

    // Opens a capture: the auto-detecting loader probes and routes it, and
    // the model's file loader that took it scans it on a thread that shares
    // it. Null when no loader of the model took the capture.
    FileLoader* open(const QString& path)
    {
        if (!probe)
            return nullptr;
        QSharedPointer<zelto::nimbulo::FileSource> source = probe->inputFileToggle()->newFileSource();
        source->path = path;
        source->playing = playing;
        probe->run();
        auto* taker = qobject_cast<FileLoader*>(source->parent());
        if (!taker)
            return nullptr;
        if (taker->frameRenderBuffer())
            StackSetUp<Model>::prepare(taker->frameRenderBuffer());
        QSharedPointer<zelto::nimbulo::Functor> shared = top->sharedFunctor(taker);
        std::thread scan([shared] { shared->run(); });
        scan.join();
        // The timeline does this before each step.
        if (zelto::nimbulo::TrackBuffer* track = taker->fileClip()->track())
            track->updateTimeInterval();
        return taker;
    }

    zelto::nimbulo::Category::Instance* stack(int port) const
    {
        return top->subCategories.value(categoryKey<Model>(port)).data();
    }
    Producer* producer(int port) const { return nodeOf<Producer>(stack(port), port); }
    Parser* parser(int port) const { return nodeOf<Parser>(stack(port), port); }
    auto* renderBuffer(int port) const { return parser(port)->frameRenderBuffer(); }
    zelto::nimbulo::PcapFileBufferBase* clip(int port) const
    {
        Producer* p = producer(port);
        return p ? qobject_cast<zelto::nimbulo::PcapFileBufferBase*>(p->track()->clips().value(0)) : nullptr;
    }

    // One cursor step of a stack: its producer, then its parser.
    void step(int port, Time cursor) const { stepNodes(producer(port), parser(port), cursor); }

    static void stepNodes(Producer* producer, Parser* parser, Time cursor)
    {
        producer->timeCursorToggle()->setTimeCursor(cursor);
        zelto::nimbulo::TaskGraph graph;
        auto a = graph.emplace([producer] { producer->run(); });
        auto b = graph.emplace([parser] { parser->run(); });
        a.precede(b);
        zelto::nimbulo::global_executor().run(graph);
        zelto::nimbulo::global_executor().wait_for_all();
    }

    QSharedPointer<zelto::nimbulo::Category::Instance> top;
    zelto::nimbulo::DefaultPcapFileLoader* probe = nullptr;
    // The timeline's playing flag, as the sources carry it.
    zelto::nimbulo::SharedFlag playing = zelto::nimbulo::makeSharedFlag(false);
};

// One capture on one port, for tests that look at a single stack.
template <class Model>
class OpenedCapture : public Stacks<Model> {
public:
    using Producer = typename Model::Traits::Producer;
    using Parser = typename Model::Traits::Parser;

    explicit OpenedCapture(const QString& path, int port = 2368)
    {
        if (!this->open(path))
            return;
        producer = Stacks<Model>::producer(port);
        parser = Stacks<Model>::parser(port);
        if (producer && parser)
            clip = Stacks<Model>::clip(port);
    }

    void step(double seconds) { stepAt(zelto::toTime(seconds)); }
    void stepAt(Time cursor) { this->stepNodes(producer, parser, cursor); }
    std::vector<zelto::nimbulo::PointXYZIJ> drawn() const
    {
        return drawnVertices(parser->frameRenderBuffer()->vertex());
    }

    Producer* producer = nullptr;
    Parser* parser = nullptr;
    zelto::nimbulo::PcapFileBufferBase* clip = nullptr;
};

// What the model's own rules make of a capture, without the stack: the
// accepted packets with their times and drawn points, grouped into frames
// where the frame detector counts a new one.
struct IndependentPacket {
    std::size_t datagram = 0; // position in the capture
    Time time{};
    long points = 0;
};

struct IndependentFrame {
    std::vector<IndependentPacket> packets;
    long points() const
    {
        long n = 0;
        for (const IndependentPacket& p : packets)
            n += p.points;
        return n;
    }
    Time begin() const { return packets.front().time; }
    Time end() const { return packets.back().time; }
};

// Points one datagram draws with the default calibration, decoded by the
// model's decoder without the stack.
template <class Traits>
long decodedPoints(typename Traits::Calibration& calibration, const std::uint8_t* data, std::uint32_t length)
{
    typename Traits::Status status;
    Traits::readStatus(status, data, length);
    long n = 0;
    Traits::decode(calibration, status, data, length, 0,
                   [&](int, int, const typename Traits::Point& p) { n += Traits::isPoint(p); });
    return n;
}

template <class Traits>
long decodedPoints(const std::uint8_t* data, std::uint32_t length)
{
    typename Traits::Calibration calibration;
    return decodedPoints<Traits>(calibration, data, length);
}

// `countPoints` off leaves every packet's points at 0 (no decoding).
template <class Model>
std::vector<IndependentFrame> independentFrames(const std::vector<Datagram>& datagrams, bool countPoints = true)
{
    using Traits = typename Model::Traits;
    typename Traits::Detector detector;
    std::vector<IndependentFrame> frames;
    std::uint64_t current = 0;
    zelto::nimbulo::ScanState<Traits> running{}; // a model may time a datagram by the one before it
    // Built once: a per-pixel calibration is too large to build per datagram.
    const auto calibration = std::make_unique<typename Traits::Calibration>();
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const std::uint8_t* d = datagrams[k].data();
        const auto n = std::uint32_t(datagrams[k].size());
        if (Traits::checkedTime(d, n, running) != 0)
            continue;
        detector.feed(d, n, nullptr);
        if (frames.empty() || detector.frame() > current) {
            frames.emplace_back();
            current = detector.frame();
        }
        frames.back().packets.push_back(
            {k, zelto::nimbulo::scanTime(running), countPoints ? decodedPoints<Traits>(*calibration, d, n) : 0});
    }
    return frames;
}

// A model's parser with its own packet buffer, run on batches built by hand
// (packet k at `first` + k us), with the laser and block counts the
// producer would write.
template <class Traits>
class ParserBatches {
public:
    using Parser = typename Traits::Parser;
    using PacketBuffer =
        std::remove_pointer_t<decltype(std::declval<typename Traits::Producer&>().packetBuffer())>;

    ParserBatches() { parser.setPacketBuffer(&packets); }
    auto* frb() { return parser.frameRenderBuffer(); }

    void run(const std::vector<Datagram>& batch, unsigned lasers, unsigned blocks, Time first)
    {
        std::int32_t index = 0;
        for (const Datagram& d : batch) {
            packets.ring().push_back_slot().assign(first + std::chrono::microseconds(index), index, d.data(),
                                                   std::uint32_t(d.size()));
            ++index;
        }
        frb()->setLaserNum(std::uint8_t(lasers));
        frb()->setBlockNum(std::uint8_t(blocks));
        parser.run();
    }
    std::vector<zelto::nimbulo::PointXYZIJ> drawn() { return drawnVertices(frb()->vertex()); }
    std::vector<zelto::nimbulo::PointXYZI> laserView()
    {
        const QByteArray bytes = frb()->laserPoints();
        std::vector<zelto::nimbulo::PointXYZI> view(std::size_t(bytes.size()) / sizeof(zelto::nimbulo::PointXYZI));
        std::memcpy(view.data(), bytes.constData(), view.size() * sizeof(zelto::nimbulo::PointXYZI));
        return view;
    }

    PacketBuffer packets{nullptr};
    Parser parser{nullptr};
};

} // namespace conformance
