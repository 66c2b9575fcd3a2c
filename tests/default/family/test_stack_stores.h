#pragma once

// Variants of the family's test model over the other point stores and
// inputs: a persistent grid and a grid emptied every run, both addressed by
// scan position (row: the packet's azimuth in whole degrees; slot: block ×
// lasers + laser), and a grid filled from one text file per frame.

#include "test_stack.h"

#include <default/family/frame_folder_producer.h>

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace zelto::nimbulo {

// The run's azimuth extent over the cells it stored with a return.
struct AzimuthExtent {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    long points = 0;
    void add(const TestModelPoint& p)
    {
        if (p.channel == 0)
            return;
        min = std::min(min, p.azimuth);
        max = std::max(max, p.azimuth);
        ++points;
    }
    void merge(const AzimuthExtent& o)
    {
        min = std::min(min, o.min);
        max = std::max(max, o.max);
        points += o.points;
    }
    template <class Frb>
    void publish(Frb& frb) const
    {
        frb.extent = *this;
        ++frb.published;
    }
};

struct TestGridTraits : TestModelTraits {
    using PointStore = PersistentGrid;
    static constexpr std::uint64_t kRows = 360;
    static constexpr std::uint64_t kRowPoints = 64;

    // The test model's points, each at its cell of the scan position.
    template <class Sink>
    static void decode(Calibration& c, Status& s, const std::uint8_t* data, std::uint32_t length, std::uint32_t,
                       Sink&& sink)
    {
        const int position = loadLE16(data + 4) / 100;
        TestModelTraits::decode(c, s, data, length, 0,
                                [&](int, int slot, const Point& p) { sink(position, slot, p); });
    }
    // The echo model hears of the laser count, as a head's return mode.
    template <class Frb>
    static void afterStatus(Frb& frb)
    {
        frb.echo().setReturnModeInfo(std::uint8_t(frb.status_.lasers));
    }
};

struct TestClearedGridTraits : TestGridTraits {
    using PointStore = ClearedGrid<AzimuthExtent>;
};

// A frame file holds one "x y z intensity" line per point.
struct TestFileFrameTraits : TestModelTraits {
    using PointStore = ClearedGrid<AzimuthExtent>;
    using Input = FilePerFrame;
    static constexpr std::uint64_t kRows = 4;
    static constexpr std::uint64_t kRowPoints = 64;

    template <class Sink>
    static bool readFrame(const QString& path, Calibration&, Sink&& sink)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream in(&file);
        std::uint64_t i = 0;
        for (float x, y, z; !in.atEnd(); ++i) {
            unsigned intensity = 0;
            in >> x >> y >> z >> intensity;
            if (in.status() != QTextStream::Ok)
                break;
            Point p;
            p.x = x;
            p.y = y;
            p.z = z;
            p.intensity = std::uint16_t(intensity);
            p.channel = std::uint16_t(i % 32 + 1);
            sink(i, p);
            in.skipWhiteSpace();
        }
        return true;
    }
};

// Writes a frame file of `points` points, the i-th at (i, 1, 0.5).
inline bool writeFrameFile(const QString& path, int points)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    for (int i = 0; i < points; ++i)
        f.write(QByteArray::number(i) + " 1 0.5 " + QByteArray::number(i % 200) + "\n");
    return true;
}

// The vertices a render buffer hands the scene that are drawn.
template <class Frb>
long drawnCells(Frb& frb)
{
    const QByteArray bytes = frb.vertex();
    const auto* v = reinterpret_cast<const PointXYZIJ*>(bytes.constData());
    long n = 0;
    for (int k = 0; k < bytes.size() / int(sizeof(PointXYZIJ)); ++k)
        n += v[k].i >= 0.0f;
    return n;
}

// A render buffer of one of these stores, with what the tests read back.
template <class Traits>
class StoreTestFrameRenderBuffer : public PcapFrameRenderBufferCore<Traits> {
public:
    using PcapFrameRenderBufferCore<Traits>::PcapFrameRenderBufferCore;
    QString source() override { return QStringLiteral("TestModel.qml"); }
    // A file stack's frames are as wide as its rows.
    int pointsPerPacket() override
    {
        return std::is_same_v<typename Traits::Input, FilePerFrame> ? int(Traits::kRowPoints)
                                                                     : PcapFrameRenderBufferBase::pointsPerPacket();
    }

    AzimuthExtent extent;
    int published = 0;
};

template <class Traits>
using StoreTestParser =
    PcapParserCore<Traits, DefaultTestModelPcapPacketBuffer, StoreTestFrameRenderBuffer<Traits>>;

} // namespace zelto::nimbulo

namespace zelto::nimbulo {

// A folder of frame files, each named by its time, read by the loader.
struct TestFolderTraits : TestFileFrameTraits {
    static constexpr const char* kFrameSuffix = "ply";
};
using TestFolderLoader = PcapFileLoaderCore<TestFolderTraits, FrameFolderClip>;

// A folder stack's descriptor: no packet type, no check, no stream loader
// and no recogniser rows.
struct TestFolderDescriptor : ModelTraitsDefaults {
    static constexpr const char* kLidarName = "TestFolder";
    using Input = FilePerFrame;
    using FileLoader = TestFolderLoader;
    using Producer = FrameFolderProducerCore<TrackBuffer, DefaultTestModelPcapPacketBuffer>;
    using Parser = StoreTestParser<TestFolderTraits>;
};

} // namespace zelto::nimbulo

// The grid variants as whole stacks for the conformance suite: the test
// model's loaders, producer and buffers, with a grid parser of their own.
namespace zelto::nimbulo {

class DefaultTestGridPcapParser;
class DefaultTestClearedGridPcapParser;

struct TestGridStackTraits : TestGridTraits {
    using Parser = DefaultTestGridPcapParser;
};
struct TestClearedGridStackTraits : TestClearedGridTraits {
    using Parser = DefaultTestClearedGridPcapParser;
};

class DefaultTestGridPcapFrameRenderBuffer : public StoreTestFrameRenderBuffer<TestGridStackTraits> {
    Q_OBJECT

public:
    using StoreTestFrameRenderBuffer::StoreTestFrameRenderBuffer;
};

class DefaultTestGridPcapParser
    : public PcapParserCore<TestGridStackTraits, DefaultTestModelPcapPacketBuffer, DefaultTestGridPcapFrameRenderBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestGridPcapParser(QObject* parent = nullptr) : PcapParserCore(parent) {}
};

class DefaultTestClearedGridPcapFrameRenderBuffer : public StoreTestFrameRenderBuffer<TestClearedGridStackTraits> {
    Q_OBJECT

public:
    using StoreTestFrameRenderBuffer::StoreTestFrameRenderBuffer;
};

class DefaultTestClearedGridPcapParser
    : public PcapParserCore<TestClearedGridStackTraits, DefaultTestModelPcapPacketBuffer,
                            DefaultTestClearedGridPcapFrameRenderBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestClearedGridPcapParser(QObject* parent = nullptr) : PcapParserCore(parent) {}
};

} // namespace zelto::nimbulo

// The folder stack whole, for the conformance suite: its classes made by
// name from a category, as the program makes a stack, and wired by the
// family's folder routing.
namespace zelto::nimbulo {

class DefaultTestFolderPcapFileLoader;
class DefaultTestFolderPcapProducer;
class DefaultTestFolderPcapParser;

struct TestFolderStackTraits : TestFolderTraits {
    static constexpr const char* kLidarName = "TestFolder";
    using FileLoader = DefaultTestFolderPcapFileLoader;
    using Producer = DefaultTestFolderPcapProducer;
    using Parser = DefaultTestFolderPcapParser;
};

class DefaultTestFolderPcapFileLoader : public PcapFileLoaderCore<TestFolderStackTraits, FrameFolderClip> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::FrameFolderClip* defaultTestFolderBuffer READ clip)

public:
    Q_INVOKABLE explicit DefaultTestFolderPcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent) {}
};

class DefaultTestFolderPcapProducer
    : public FrameFolderProducerCore<TrackBuffer, DefaultTestModelPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::TrackBuffer* defaultTestFolderTrackBuffer READ track)

public:
    Q_INVOKABLE explicit DefaultTestFolderPcapProducer(QObject* parent = nullptr)
        : FrameFolderProducerCore(parent)
    {
    }
};

class DefaultTestFolderPcapFrameRenderBuffer : public StoreTestFrameRenderBuffer<TestFolderStackTraits> {
    Q_OBJECT

public:
    using StoreTestFrameRenderBuffer::StoreTestFrameRenderBuffer;
};

class DefaultTestFolderPcapParser
    : public PcapParserCore<TestFolderStackTraits, DefaultTestModelPcapPacketBuffer,
                            DefaultTestFolderPcapFrameRenderBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestFolderPcapParser(QObject* parent = nullptr) : PcapParserCore(parent) {}
};

} // namespace zelto::nimbulo
