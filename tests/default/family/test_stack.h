/*
 * Defines a complete stack for a made-up sensor: datagram checks, frame detection, decoding and
 * the Qt classes built on the family's templates. TestModelTraits holds the model's rules as
 * static functions, and what has to be remembered between packets lives in its Detector,
 * Calibration and Status objects. The concrete classes bind those rules to loaders, producer,
 * buffers and parser. A datagram has to pass check() before its time, counts or slots are read,
 * since those readers do not look at the length.
 */
#pragma once

// A small model of its own on the family's cores, for a made-up sensor
// whose datagrams are 64 bytes: EE FF 'T' 0 | u16 azimuth (0.01 deg) | u8
// lasers | u8 blocks | u64 time in microseconds | padding. Every slot of a
// packet is a return 10 m away: channel c at elevation c - lasers/2 degrees,
// block b at the packet's azimuth + 0.1 b degrees.

#include <default/family/file_clip.h>
#include <default/family/file_loader.h>
#include <default/family/model_traits.h>
#include <default/family/net_clip.h>
#include <default/family/net_loader.h>
#include <default/family/parser_core.h>
#include <default/family/producer.h>
#include <default/family/track.h>
#include <default/filter_model.h>

#include <zelto/endian.h>
#include <zelto/impl/ring2D_ex>
#include <zelto/packet_record.h>

#include <cmath>
#include <vector>

namespace zelto::nimbulo {

// Declared ahead because the traits name these classes while the classes' bases are templates over
// the traits.
class DefaultTestModelPcapFileLoader;
class DefaultTestModelPcapNetLoader;
class DefaultTestModelPcapProducer;
class DefaultTestModelPcapParser;

struct TestModelPoint {
    float x = 0, y = 0, z = 0;
    float azimuth = 0, elevation = 0, distance = 0;
    std::uint16_t channel = 0; // 1-based; 0: no return
    std::uint16_t intensity = 0;
    std::uint8_t selected = 0;

    // Mode 0 colours by channel, any other mode by intensity; channel 16 gives 0.0625.
    float GetColor(int mode) const { return mode == 0 ? channel / 256.0f : intensity / 256.0f; }
};

} // namespace zelto::nimbulo

// Its default is all zero bytes, as a real model's point is: its ring's
// rows come from calloc and cost memory only where they are written.
namespace zelto {
template <>
struct ring_zero_default<nimbulo::TestModelPoint> : std::true_type {};
} // namespace zelto

namespace zelto::nimbulo {

template <>
struct FilterPointTraits<TestModelPoint> {
    // Has to equal the number of values ints() lists: more would not compile, fewer would leave
    // zeros at the end.
    static constexpr int kIntFields = 1;
    static std::array<float, 6> floats(const TestModelPoint& p)
    {
        return {p.azimuth, p.elevation, p.distance, p.x, p.y, p.z};
    }
    static std::array<std::int32_t, kIntFields> ints(const TestModelPoint& p) { return {p.intensity}; }
};

struct TestModelTraits : ModelTraitsDefaults {
    static constexpr const char* kLidarName = "TestModel";
    static constexpr const char* kRecordPrefix = "zelto_testModel_pcap_";
    // The tests' recogniser reports the packets under this row.
    static constexpr LirvanModel kModels[] = {LirvanModel::LirvanEvro};
    static constexpr bool kSelectionLink = true;
    // Much coarser than check(): a datagram of 4 bytes passes here whatever it holds.
    static bool accepts(const std::uint8_t*, std::uint32_t length) { return length >= 4; }
    static constexpr std::uint32_t kLength = 64;

    using FileLoader = DefaultTestModelPcapFileLoader;
    using NetLoader = DefaultTestModelPcapNetLoader;
    using Producer = DefaultTestModelPcapProducer;
    using Parser = DefaultTestModelPcapParser;

    using Packet = PacketRecord<1500>;
    // Returns 0 for a good packet, 1 when the EE FF marker is absent and 2 when the marker is
    // there but the length or the third byte differs. The length is compared before each read, so
    // short data is never overrun.
    static int check(const std::uint8_t* data, std::uint32_t length)
    {
        if (length < 2 || data[0] != 0xEE || data[1] != 0xFF)
            return 1;
        return (length == kLength && data[2] == 'T') ? 0 : 2;
    }
    static Time packetTime(const std::uint8_t* data, std::uint32_t) { return zelto::toTime(loadLE64(data + 8)); }
    // Sets t only when the result is 0; otherwise the caller's value stays.
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& t)
    {
        const int checked = check(data, length);
        if (checked == 0)
            t = packetTime(data, length);
        return checked;
    }
    static unsigned laserCount(const Packet& p) { return p.data[6]; }
    static unsigned blockCount(const Packet& p) { return p.data[7]; }
    // Only 16 lasers have a name of their own; other counts give a null string.
    static QString lidarName(unsigned lasers, unsigned) { return lasers == 16 ? "TestModel-A" : QString(); }

    // A frame ends where the azimuth wraps.
    struct Detector {
        std::uint16_t previous = 0;
        std::uint64_t frames = 0;
        // Without this the first azimuth would be compared with the initial 0 and reported as a
        // change of direction.
        bool seen = false;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase* frb)
        {
            const std::uint16_t a = loadLE16(data + 4);
            // Azimuths 32400, 0, 3600 raise the count once, at the 0, so that packet already
            // belongs to the new frame when frame() is read after feed(). An equal azimuth does
            // not end a frame.
            if (seen && a < previous)
                ++frames;
            // A repeated azimuth tells nothing about the direction, so the last one reported
            // stands. Frames are counted even with no buffer to report to.
            if (seen && a != previous && frb)
                frb->setDirection(a > previous);
            previous = a;
            seen = true;
        }
        std::uint64_t frame() const { return frames; }
    };

    using Point = TestModelPoint;
    struct Calibration {
        // One switch for each value a laser byte can hold; decodeSlots() indexes it without a
        // check, so a calibration type for more lasers needs a longer array.
        std::array<bool, 256> enabled;
        // The array has no initial values of its own, so every laser is switched on here.
        Calibration() { enabled.fill(true); }
    };
    struct Status {
        unsigned lasers = 0;
    };
    static void readStatus(Status& s, const std::uint8_t* data, std::uint32_t) { s.lasers = data[6]; }
    // Equals the number of times decode() calls the sink, switched-off lasers included.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t) { return unsigned(data[6]) * data[7]; }
    template <class Sink>
    static void decode(Calibration& c, Status&, const std::uint8_t* data, std::uint32_t, std::uint32_t row, Sink&& sink)
    {
        decodeSlots(c, loadLE16(data + 4), data[6], data[7], row, sink);
    }
    // The slots of a packet of these counts (its variants lay them out
    // elsewhere in the datagram).
    template <class Calib, class Sink>
    static void decodeSlots(Calib& c, std::uint16_t centiDegrees, unsigned lasers, unsigned blocks,
                            std::uint32_t row, Sink& sink)
    {
        // 3600 becomes 36 degrees; block 1 of that packet then lies at 36.1.
        const float azimuth = centiDegrees / 100.0f;
        constexpr float kRad = 3.14159265358979f / 180.0f;
        for (unsigned b = 0; b < blocks; ++b)
            for (unsigned l = 0; l < lasers; ++l) {
                // A switched-off laser still delivers its slot, as a default point whose channel 0
                // makes isPoint() false.
                Point p;
                if (c.enabled[l]) {
                    p.channel = std::uint16_t(l + 1);
                    p.intensity = std::uint16_t(l);
                    p.azimuth = azimuth + 0.1f * float(b);
                    // The halving is in integers: 16 lasers span -8 to 7 degrees, and laser index
                    // 8 is level.
                    p.elevation = float(l) - float(lasers / 2);
                    p.distance = 10.0f;
                    const float r = p.distance * std::cos(p.elevation * kRad);
                    // Azimuth is measured from the y axis towards x: a level return at 90 degrees
                    // has x = 10 and y = 0.
                    p.x = r * std::sin(p.azimuth * kRad);
                    p.y = r * std::cos(p.azimuth * kRad);
                    p.z = p.distance * std::sin(p.elevation * kRad);
                }
                // Columns run laser by laser within a block: with 16 lasers, block 1 and laser
                // index 3 give column 19.
                sink(int(row), int(b * lasers + l), p);
            }
    }
    static bool isPoint(const Point& p) { return p.channel != 0; }

    static QStringList colorModeTitles() { return {"channel", "intensity"}; }
    static QVector<ColumnAttribute> pointColumns(const Point* points, const int* rows);
    static constexpr int kChannelRows = 64;
    // Takes a zero-based row; column 0 is the switch, any other column the 1-based channel number.
    // A row out of range gives an invalid QVariant.
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        if (row < 0 || row >= 256)
            return {};
        return column == 0 ? QVariant(bool(c.enabled[std::size_t(row)])) : QVariant(row + 1);
    }
    // The channel here is zero-based, unlike TestModelPoint::channel: switching off 0 removes the
    // points that carry channel 1. Out of range returns false and changes nothing.
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= 256)
            return false;
        c.enabled[std::size_t(channel)] = on;
        return true;
    }
    static PcdPoint pcdPoint(const Point& p) { return {p.x, p.y, p.z, p.intensity}; }
};

std::vector<std::uint8_t> testPacket(std::uint16_t azimuth, std::uint64_t timeUs, std::uint8_t lasers = 16,
                                     std::uint8_t blocks = 2);

class DefaultTestModelPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    using PcapFileBufferBase::PcapFileBufferBase;
};

// moc does not process class templates, so Q_OBJECT and the properties sit in this concrete class
// and not in the core.
class DefaultTestModelPcapFileLoader
    : public PcapFileLoaderCore<TestModelTraits, DefaultTestModelPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultTestModelPcapFileBuffer* defaultTestModelPcapBuffer READ clip)

public:
    // Q_INVOKABLE lets the class be constructed through its meta-object, which is what the
    // registry holds.
    Q_INVOKABLE explicit DefaultTestModelPcapFileLoader(QObject* parent = nullptr)
        : PcapFileLoaderCore(parent)
    {
    }
};

class DefaultTestModelPcapNetBuffer : public PcapNetBufferCore<TestModelTraits, 8192, 1024, 8192> {
    Q_OBJECT

public:
    using PcapNetBufferCore::PcapNetBufferCore;
};

class DefaultTestModelPcapNetLoader : public PcapNetLoaderCore<TestModelTraits, DefaultTestModelPcapNetBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultTestModelPcapNetBuffer* defaultTestModelPcapNetBuffer READ clip)

public:
    Q_INVOKABLE explicit DefaultTestModelPcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
};

class DefaultTestModelPcapTrackBuffer : public PcapTrackBufferCore<TestModelTraits> {
    Q_OBJECT

public:
    using PcapTrackBufferCore::PcapTrackBufferCore;
};

class DefaultTestModelPcapPacketBuffer : public PcapPacketBufferCore<TestModelTraits> {
    Q_OBJECT

public:
    using PcapPacketBufferCore::PcapPacketBufferCore;
};

class DefaultTestModelPcapProducer
    : public PcapProducerCore<TestModelTraits, DefaultTestModelPcapTrackBuffer,
                              DefaultTestModelPcapPacketBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultTestModelPcapPacketBuffer* defaultTestModelPcapPacketBuffer READ
                   packetBuffer)
    Q_PROPERTY(zelto::nimbulo::DefaultTestModelPcapTrackBuffer* defaultTestModelPcapTrackBuffer READ track)

public:
    Q_INVOKABLE explicit DefaultTestModelPcapProducer(QObject* parent = nullptr)
        : PcapProducerCore(parent)
    {
    }
};

class DefaultTestModelPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<TestModelTraits> {
    Q_OBJECT

public:
    using PcapFrameRenderBufferCore::PcapFrameRenderBufferCore;
    QString source() override { return QStringLiteral("TestModel.qml"); }

    // Times (us) of the last batch the parser drained, in index order.
    std::vector<std::uint64_t> lastBatch;
    // Counts the parser's runs that were not skipped, including those without a packet buffer.
    int runs = 0;
};

class DefaultTestModelPcapParser
    : public PcapParserCore<TestModelTraits, DefaultTestModelPcapPacketBuffer, DefaultTestModelPcapFrameRenderBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelPcapParser(QObject* parent = nullptr) : PcapParserCore(parent) {}

    // Notes the batch, then runs the family's parser.
    void operator()() override;
};

// Registers the test classes and the categories of a plug-in tree that
// holds the auto-detecting loader and the test model's stack.
void registerTestStack();

} // namespace zelto::nimbulo
