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
#include <default/family/frame_folder.h>
#include <default/family/frame_render_buffer.h>
#include <default/family/net_loader.h>
#include <default/family/parser.h>
#include <default/family/producer.h>
#include <default/family/track.h>
#include <default/routing.h>

#include <Core/category.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/source.h>

#include <capture/capture.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSharedPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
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
    return zelto::nimbulo::routing::categoryOf<typename Model::Traits>() + QString::number(port);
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

// A model whose frames a thinned capture would change (its scans count
// packets) plays its whole capture where the suite plays the light one:
//   static constexpr bool kWholeLight = true;
template <class Model, class = void>
struct LightOf {
    static constexpr bool whole = false;
};
template <class Model>
struct LightOf<Model, std::void_t<decltype(Model::kWholeLight)>> {
    static constexpr bool whole = Model::kWholeLight;
};

// A case that does not fit a stack's point store (a grid draws one point a
// cell, so a window holding one scan position twice shows it once) is
// skipped where its adapter gives the reason:
//   static const char* optOut(const std::string& caseName);  // nullptr: runs
template <class Model, class = void>
struct OptOutOf {
    static const char* reason(const std::string&) { return nullptr; }
};
template <class Model>
struct OptOutOf<Model, std::void_t<decltype(&Model::optOut)>> {
    static const char* reason(const std::string& caseName) { return Model::optOut(caseName); }
};

// What a model's stack plays: a capture of its packets, or a folder of
// frame files (one file a frame, named by its time). An adapter of a folder
// stack says so with
//   static constexpr Source kSource = Source::Folder;
// and its writeCapture writes the folder at the path it is given. A folder
// is not routed: the suite makes its stack as the stack's creator does
// (routing::routeFolder), on the port it names. The cases that need
// datagrams, cuts of a capture or a stream opt out with folderOptOut.
enum class Source { Capture, Folder };
template <class Model, class = void>
struct SourceOf {
    static constexpr Source value = Source::Capture;
};
template <class Model>
struct SourceOf<Model, std::void_t<decltype(Model::kSource)>> {
    static constexpr Source value = Model::kSource;
};

// Why a case does not apply to a folder stack (nullptr: it does).
const char* folderOptOut(const std::string& caseName);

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
template <class Traits>
std::vector<IndependentFrame> independentFramesOf(const std::vector<Datagram>& datagrams, bool countPoints = true)
{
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
        if (!zelto::nimbulo::detectorTakes(detector, d, n,
                                           static_cast<zelto::nimbulo::PcapFrameRenderBufferBase*>(nullptr)))
            continue;
        if (frames.empty() || detector.frame() > current) {
            frames.emplace_back();
            current = detector.frame();
        }
        frames.back().packets.push_back(
            {k, zelto::nimbulo::scanTime(running), countPoints ? decodedPoints<Traits>(*calibration, d, n) : 0});
    }
    return frames;
}

template <class Model>
std::vector<IndependentFrame> independentFrames(const std::vector<Datagram>& datagrams, bool countPoints = true)
{
    return independentFramesOf<typename Model::Traits>(datagrams, countPoints);
}

// The points of `count` frames ending with frame `last` (fewer at the
// start), as a play mode that shows frames before the cursor's draws them.
inline long pointsOfFramesEndingAt(const std::vector<IndependentFrame>& frames, std::size_t last, std::size_t count)
{
    long n = 0;
    for (std::size_t k = 0; k < count && k <= last; ++k)
        n += frames[last - k].points();
    return n;
}

// A folder's frames by the model's own reader, without the stack: each
// frame file in play order is a frame of one "packet" (its file, numbered
// from 0) at the time its name gives, with the points the reader gives
// that fit the model's grid.
template <class Traits>
std::vector<IndependentFrame> independentFolderFramesOf(const QString& folder, bool countPoints = true)
{
    std::vector<IndependentFrame> frames;
    const auto calibration = std::make_unique<typename Traits::Calibration>();
    constexpr std::uint64_t kCells = Traits::kRows * Traits::kRowPoints;
    std::size_t k = 0;
    for (const zelto::nimbulo::FrameFile& file :
         zelto::nimbulo::listFrameFiles(folder, QString::fromLatin1(Traits::kFrameSuffix), 1)) {
        long points = 0;
        if (countPoints)
            Traits::readFrame(file.path, *calibration, [&](std::uint64_t i, const typename Traits::Point& p) {
                points += i < kCells && Traits::isPoint(p);
            });
        IndependentFrame frame;
        frame.packets.push_back({k++, file.time, points});
        frames.push_back(std::move(frame));
    }
    return frames;
}

// One model (one packet layout of a stack) seen through virtual functions:
// the suite's cases and ModelStacks are compiled once, only ModelAdapter is
// built per model, and its traits' part once per traits.
class StackAdapter {
public:
    using Route = void (*)(zelto::nimbulo::DetectingLoaderBase*);

    StackAdapter() = default;
    virtual ~StackAdapter();
    StackAdapter(const StackAdapter&) = delete;
    StackAdapter& operator=(const StackAdapter&) = delete;

    // The adapter's type: names the files the suite's processes share.
    virtual const std::type_info& type() const = 0;
    // See OptOutOf.
    virtual const char* optOut(const std::string& caseName) const = 0;
    // See LayoutOf.
    virtual bool furtherLayout() const = 0;
    // See Source.
    virtual bool folder() const = 0;
    // See LightOf.
    virtual bool wholeLight() const = 0;
    virtual QString trackName() const = 0;
    // The model's capture, or its folder of frame files.
    virtual void writeCapture(const QString& path, const CaptureOptions& options) const = 0;
    virtual std::vector<CalibrationImport> calibrationImports() const = 0;
    // See ModelSetUp and StackSetUp.
    virtual void registerModel() const = 0;
    virtual Route route() const = 0;
    virtual void prepareStack(QObject* renderBuffer) const = 0;

    // What comes of the model's traits.
    virtual const char* lidarName() const = 0;
    // The category its stacks are made of (the traits' own name, or the
    // one the lidar name gives).
    virtual QString categoryName() const = 0;
    virtual std::size_t packetBatch() const = 0;
    virtual const char* ringName() const = 0;
    virtual Duration keptWindow(Duration period) const = 0;
    virtual const QMetaObject& fileLoaderClass() const = 0;
    virtual const QMetaObject& netLoaderClass() const = 0;
    virtual const QMetaObject& producerClass() const = 0;
    virtual const QMetaObject& parserClass() const = 0;
    // See independentFrames (a folder stack: none).
    virtual std::vector<IndependentFrame> frames(const std::vector<Datagram>& datagrams,
                                                 bool countPoints = true) const = 0;
    // The frames of the model's source at `path`: a capture's datagrams
    // grouped as frames() does, a folder's files (independentFolderFramesOf).
    virtual std::vector<IndependentFrame> sourceFrames(const QString& path, bool countPoints = true) const = 0;
    // A folder stack's creator: its stack on `port` under `top` takes the
    // source; the stack's file loader, or null (a capture's stack: null, it
    // comes of routing).
    virtual zelto::nimbulo::PcapFileLoaderBase* openFolder(zelto::nimbulo::Category::Instance* top, QObject* context,
                                                           QSharedPointer<zelto::nimbulo::FileSource>& source,
                                                           int port) const = 0;
    // The clip a file loader scans into, and the track a producer plays.
    virtual zelto::nimbulo::ClipBuffer* loaderClip(zelto::nimbulo::PcapFileLoaderBase* loader) const = 0;
    virtual zelto::nimbulo::TrackBuffer* playedTrack(zelto::nimbulo::PcapProducerBase* producer) const = 0;
    // A producer's track (a folder stack's is no pcap track: null) and
    // packet buffer, and the ring that buffer is.
    virtual zelto::nimbulo::PcapTrackBufferBase* track(zelto::nimbulo::PcapProducerBase* producer) const = 0;
    virtual QObject* packetBuffer(zelto::nimbulo::PcapProducerBase* producer) const = 0;
    virtual const void* ring(zelto::nimbulo::PcapProducerBase* producer) const = 0;
    // A stream loader's clip: its packets and its window.
    virtual std::uint64_t packetCount(zelto::nimbulo::PcapNetLoaderBase* loader) const = 0;
    virtual zelto::TimeInterval window(zelto::nimbulo::PcapNetLoaderBase* loader) const = 0;
    // What a stream records of an accepted datagram: the packet from the
    // traits' packetStart on (the datagram itself for most models).
    virtual Datagram recordedOf(const Datagram& datagram) const { return datagram; }
};

// What every stack's traits name: the stack's name, its node classes and
// what its producer holds.
template <class Traits>
class StackTraitsAdapter : public StackAdapter {
public:
    using Producer = typename Traits::Producer;

    const char* lidarName() const override { return Traits::kLidarName; }
    QString categoryName() const override { return zelto::nimbulo::routing::categoryOf<Traits>(); }
    const QMetaObject& fileLoaderClass() const override { return Traits::FileLoader::staticMetaObject; }
    const QMetaObject& producerClass() const override { return Producer::staticMetaObject; }
    const QMetaObject& parserClass() const override { return Traits::Parser::staticMetaObject; }
    zelto::nimbulo::TrackBuffer* playedTrack(zelto::nimbulo::PcapProducerBase* producer) const override
    {
        return static_cast<Producer*>(producer)->track();
    }
    QObject* packetBuffer(zelto::nimbulo::PcapProducerBase* producer) const override
    {
        return static_cast<Producer*>(producer)->packetBuffer();
    }
    const void* ring(zelto::nimbulo::PcapProducerBase* producer) const override
    {
        return &static_cast<Producer*>(producer)->packetBuffer()->ring();
    }
};

// What a packet stack's traits give, built once per traits.
template <class Traits>
class TraitsAdapter : public StackTraitsAdapter<Traits> {
public:
    using Producer = typename Traits::Producer;
    using NetLoader = typename Traits::NetLoader;

    std::size_t packetBatch() const override { return Traits::kPacketBatch; }
    Duration keptWindow(Duration period) const override { return Traits::keptWindow(period); }
    const QMetaObject& netLoaderClass() const override { return NetLoader::staticMetaObject; }
    std::vector<IndependentFrame> frames(const std::vector<Datagram>& datagrams, bool countPoints) const override
    {
        return independentFramesOf<Traits>(datagrams, countPoints);
    }
    std::vector<IndependentFrame> sourceFrames(const QString& path, bool countPoints) const override
    {
        return independentFramesOf<Traits>(readDatagrams(path), countPoints);
    }
    Datagram recordedOf(const Datagram& d) const override
    {
        const std::uint32_t start =
            std::min(Traits::packetStart(d.data(), std::uint32_t(d.size())), std::uint32_t(d.size()));
        return Datagram(d.begin() + start, d.end());
    }
    zelto::nimbulo::PcapFileLoaderBase* openFolder(zelto::nimbulo::Category::Instance*, QObject*,
                                                   QSharedPointer<zelto::nimbulo::FileSource>&, int) const override
    {
        return nullptr;
    }
    zelto::nimbulo::ClipBuffer* loaderClip(zelto::nimbulo::PcapFileLoaderBase* loader) const override
    {
        return loader->fileClip();
    }
    zelto::nimbulo::PcapTrackBufferBase* track(zelto::nimbulo::PcapProducerBase* producer) const override
    {
        return static_cast<Producer*>(producer)->track();
    }
    std::uint64_t packetCount(zelto::nimbulo::PcapNetLoaderBase* loader) const override
    {
        return static_cast<NetLoader*>(loader)->clip()->packetCount();
    }
    zelto::TimeInterval window(zelto::nimbulo::PcapNetLoaderBase* loader) const override
    {
        return static_cast<NetLoader*>(loader)->clip()->window();
    }
};

// What a folder stack's traits give, built once per traits: no packets, no
// stream loader.
template <class Traits>
class FolderTraitsAdapter : public StackTraitsAdapter<Traits> {
public:
    using FileLoader = typename Traits::FileLoader;

    std::size_t packetBatch() const override { return 0; }
    Duration keptWindow(Duration period) const override { return period; }
    // No node is of QObject's class alone: no stream loader is found.
    const QMetaObject& netLoaderClass() const override { return QObject::staticMetaObject; }
    std::vector<IndependentFrame> frames(const std::vector<Datagram>&, bool) const override { return {}; }
    std::vector<IndependentFrame> sourceFrames(const QString& path, bool countPoints) const override
    {
        return independentFolderFramesOf<Traits>(path, countPoints);
    }
    zelto::nimbulo::PcapFileLoaderBase* openFolder(zelto::nimbulo::Category::Instance* top, QObject* context,
                                                   QSharedPointer<zelto::nimbulo::FileSource>& source,
                                                   int port) const override
    {
        // The loader that takes the source becomes its Qt parent.
        const QSharedPointer<zelto::nimbulo::FileSource> taken = source;
        if (zelto::nimbulo::routing::routeFolder<Traits>(top, context, source, port) != 0)
            return nullptr;
        return qobject_cast<FileLoader*>(taken->parent());
    }
    zelto::nimbulo::ClipBuffer* loaderClip(zelto::nimbulo::PcapFileLoaderBase* loader) const override
    {
        return static_cast<FileLoader*>(loader)->clip();
    }
    zelto::nimbulo::PcapTrackBufferBase* track(zelto::nimbulo::PcapProducerBase*) const override { return nullptr; }
    std::uint64_t packetCount(zelto::nimbulo::PcapNetLoaderBase*) const override { return 0; }
    zelto::TimeInterval window(zelto::nimbulo::PcapNetLoaderBase*) const override { return {}; }
};

template <class Model>
using TraitsAdapterOf = std::conditional_t<SourceOf<Model>::value == Source::Folder,
                                           FolderTraitsAdapter<typename Model::Traits>,
                                           TraitsAdapter<typename Model::Traits>>;

// The rest of one model's adapter.
template <class Model>
class ModelAdapter final : public TraitsAdapterOf<Model> {
public:
    const std::type_info& type() const override { return typeid(Model); }
    bool folder() const override { return SourceOf<Model>::value == Source::Folder; }
    bool wholeLight() const override { return LightOf<Model>::whole; }
    const char* optOut(const std::string& caseName) const override { return OptOutOf<Model>::reason(caseName); }
    bool furtherLayout() const override { return LayoutOf<Model>::further; }
    QString trackName() const override { return Model::trackName(); }
    const char* ringName() const override { return Model::kRingName; }
    void writeCapture(const QString& path, const CaptureOptions& options) const override
    {
        Model::writeCapture(path, options);
    }
    std::vector<CalibrationImport> calibrationImports() const override { return Model::calibrationImports(); }
    void registerModel() const override { ModelSetUp<Model>::registerModel(); }
    StackAdapter::Route route() const override { return &ModelSetUp<Model>::route; }
    void prepareStack(QObject* renderBuffer) const override { StackSetUp<Model>::prepare(renderBuffer); }
};

template <class Model>
const StackAdapter& adapterOf()
{
    static const ModelAdapter<Model> adapter;
    return adapter;
}

// A node of a stack filed under the name of `nodeClass` and the port, when
// it is of that class.
template <class Base>
Base* nodeOfClass(zelto::nimbulo::Category::Instance* stack, int port, const QMetaObject& nodeClass)
{
    if (!stack)
        return nullptr;
    QObject* node = stack->functors.value(QString::fromLatin1(nodeClass.className()) + QString::number(port)).data();
    return node && node->metaObject()->inherits(&nodeClass) ? qobject_cast<Base*>(node) : nullptr;
}

inline QString categoryKeyOf(const StackAdapter& model, int port)
{
    return model.categoryName() + QString::number(port);
}

// The top instance that the program creates at start-up (the auto-detecting
// loaders) and the stacks its capture loader made, of one model.
class ModelStacks {
public:
    explicit ModelStacks(const StackAdapter& model);
    ~ModelStacks();
    ModelStacks(const ModelStacks&) = delete;
    ModelStacks& operator=(const ModelStacks&) = delete;

    // Opens a capture: the auto-detecting loader probes and routes it, and
    // the model's file loader that took it scans it on a thread that shares
    // it. Null when no loader of the model took the capture. A folder goes
    // to the model's stack on `port` (a capture's port is its own).
    zelto::nimbulo::PcapFileLoaderBase* open(const QString& path, int port = 2368);

    zelto::nimbulo::Category::Instance* stack(int port) const;
    zelto::nimbulo::PcapProducerBase* producer(int port) const;
    zelto::nimbulo::PcapParserBase* parser(int port) const;
    zelto::nimbulo::PcapFrameRenderBufferBase* renderBuffer(int port) const;
    zelto::nimbulo::PcapFileBufferBase* clip(int port) const;
    // The clip the stack's track plays, a capture's or a folder's.
    zelto::nimbulo::ClipBuffer* playedClip(int port) const;

    // One cursor step of a stack: its producer, then its parser.
    void step(int port, Time cursor) const { stepNodes(producer(port), parser(port), cursor); }
    static void stepNodes(zelto::nimbulo::PcapProducerBase* producer, zelto::nimbulo::PcapParserBase* parser,
                          Time cursor);

    const StackAdapter& model;
    QSharedPointer<zelto::nimbulo::Category::Instance> top;
    zelto::nimbulo::DefaultPcapFileLoader* probe = nullptr;
    // The timeline's playing flag, as the sources carry it.
    zelto::nimbulo::SharedFlag playing = zelto::nimbulo::makeSharedFlag(false);
};

// One capture on one port, for the cases that look at a single stack.
class ModelCapture : public ModelStacks {
public:
    ModelCapture(const StackAdapter& model, const QString& path, int port = 2368);

    // What the track body reads of the played clip, for either source.
    int frameCount() const { return played ? played->property("frameCount").toInt() : -1; }
    int frameID() const { return played ? played->property("frameID").toInt() : -1; }

    void stepAt(Time cursor) { stepNodes(producer, parser, cursor); }
    zelto::nimbulo::PcapFrameRenderBufferBase* renderBuffer() const { return parser->frameRenderBufferBase(); }
    std::vector<zelto::nimbulo::PointXYZIJ> drawn() const { return drawnVertices(renderBuffer()->vertex()); }

    zelto::nimbulo::PcapProducerBase* producer = nullptr;
    zelto::nimbulo::PcapParserBase* parser = nullptr;
    // A capture's clip (a folder: null), and the clip played of either.
    zelto::nimbulo::PcapFileBufferBase* clip = nullptr;
    zelto::nimbulo::ClipBuffer* played = nullptr;
};

// Switches the points export through a clip, as the track body does.
void setDetailExport(zelto::nimbulo::ClipBuffer* clip, bool on, const QUrl& folder = QUrl());

// The stacks of ModelStacks with the model's own node types.
template <class Model>
class Stacks : public ModelStacks {
public:
    using Producer = typename Model::Traits::Producer;
    using Parser = typename Model::Traits::Parser;
    using FileLoader = typename Model::Traits::FileLoader;

    Stacks() : ModelStacks(adapterOf<Model>()) {}

    // The nodes ModelStacks finds are of the model's classes.
    FileLoader* open(const QString& path) { return static_cast<FileLoader*>(ModelStacks::open(path)); }
    Producer* producer(int port) const { return static_cast<Producer*>(ModelStacks::producer(port)); }
    Parser* parser(int port) const { return static_cast<Parser*>(ModelStacks::parser(port)); }
    auto* renderBuffer(int port) const { return parser(port)->frameRenderBuffer(); }
    void step(int port, Time cursor) const { ModelStacks::step(port, cursor); }
    static void stepNodes(Producer* producer, Parser* parser, Time cursor)
    {
        ModelStacks::stepNodes(producer, parser, cursor);
    }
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

// The fixture of a model's own stack tests: an empty data folder and the
// plug-in's classes registered for each test, and the generator's captures
// in a folder of the test's own.
class StackTest : public PluginStackTest {
protected:
    // The capture of `model` the generator writes with `defaults`, each
    // option of `extra` added or replacing one.
    QString generated(const char* model, ::nimbulo::capture::CaptureOptions defaults,
                      const ::nimbulo::capture::CaptureOptions& extra = {})
    {
        const QString path = dir.filePath(QStringLiteral("c%1.pcap").arg(++captures));
        for (const auto& [k, v] : extra)
            defaults[k] = v;
        std::string message;
        EXPECT_TRUE(::nimbulo::capture::writeCapture(model, path.toStdString(), defaults, &message)) << message;
        return path;
    }

    int captures = 0;
};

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
        frb()->setLaserNum(std::uint16_t(lasers));
        frb()->setBlockNum(std::uint16_t(blocks));
        parser.run();
    }
    std::vector<zelto::nimbulo::PointXYZIJ> drawn() { return drawnVertices(frb()->vertex()); }
    using LaserVertex = typename Traits::LaserVertex;
    std::vector<LaserVertex> laserView()
    {
        const QByteArray bytes = frb()->laserPoints();
        std::vector<LaserVertex> view(std::size_t(bytes.size()) / sizeof(LaserVertex));
        std::memcpy(view.data(), bytes.constData(), view.size() * sizeof(LaserVertex));
        return view;
    }

    PacketBuffer packets{nullptr};
    Parser parser{nullptr};
};

} // namespace conformance
