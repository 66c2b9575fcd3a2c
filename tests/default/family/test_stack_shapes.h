/*
 * Builds two complete pcap stacks for tests by handing a traits struct to the family's shared
 * cores. Data passes from a file or net loader to the producer, then through a packet buffer to
 * the parser, which fills a frame render buffer. The cores take the model's constants, packet
 * checks, decoding and class names from the traits at compile time. The first stack replaces the
 * packet layout and the channel table, while the second keeps the inherited decoding and changes
 * the ring sizes and the choice between them.
 */
#pragma once

// Two variants of the family's test model (test_stack.h) for the shapes
// the later heads need:
//
// - TestModelWide: datagrams that announce up to 65535 lasers in a u16
//   (EE FF 'W' 0 | u16 azimuth | u16 lasers | u64 time | u8 blocks | ...),
//   played with 318 lasers a packet;
// - TestModelTwoSets: the test model's own datagrams, with two ring sets
//   chosen by the play mode: by frame the set of kRows rows, by time the
//   larger second set.

#include "test_stack.h"

namespace zelto::nimbulo {

// The traits name these classes and the classes derive from cores built on the traits, so the
// names must be declared first. An alias to an incomplete class is enough here.
class DefaultTestModelWidePcapFileLoader;
class DefaultTestModelWidePcapNetLoader;
class DefaultTestModelWidePcapProducer;
class DefaultTestModelWidePcapParser;

// Members declared here hide the base's by name, without virtual dispatch. A static function
// inherited from the base would still call the base's own helpers, so whatever depends on the wide
// layout is declared again here.
struct TestModelWideTraits : TestModelTraits {
    static constexpr const char* kLidarName = "TestModelWide";
    static constexpr const char* kRecordPrefix = "zelto_testModelWide_pcap_";
    // One limit serves three places that must agree: the size of the enabled flags, the highest
    // laser count that check accepts, and the rows of the channel table.
    static constexpr unsigned kChannels = 512;
    static constexpr unsigned kTrackLasers = 318;

    using FileLoader = DefaultTestModelWidePcapFileLoader;
    using NetLoader = DefaultTestModelWidePcapNetLoader;
    using Producer = DefaultTestModelWidePcapProducer;
    using Parser = DefaultTestModelWidePcapParser;

    // The offset follows from the header: four leading bytes and a two-byte azimuth put the laser
    // count at 6. The length is not tested here, so callers need a datagram that passed check.
    static unsigned lasersOf(const std::uint8_t* data) { return loadLE16(data + 6); }
    // Two bytes of lasers and eight of time after offset 6 put the block count at 16.
    static unsigned blocksOf(const std::uint8_t* data) { return data[16]; }

    // Lasers past the channels are refused: they would index the
    // calibration's displayed flags.
    static int check(const std::uint8_t* data, std::uint32_t length)
    {
        // Result 1 means the datagram does not start with this family's marker. The length test
        // comes first so that neither byte is read from a shorter buffer.
        if (length < 2 || data[0] != 0xEE || data[1] != 0xFF)
            return 1;
        // Result 2 means the marker matched but the rest did not. The length is compared before
        // the later bytes are read. A count of 512 passes and 513 gives 2.
        return (length == kLength && data[2] == 'W' && lasersOf(data) <= kChannels) ? 0 : 2;
    }
    static int checkedTime(const std::uint8_t* data, std::uint32_t length, Time& t)
    {
        // The time is written only for a datagram that passes; otherwise the caller's t keeps its
        // old value and the check's code is returned.
        const int checked = check(data, length);
        if (checked == 0)
            t = packetTime(data, length);
        return checked;
    }
    static unsigned laserCount(const Packet& p) { return lasersOf(p.data); }
    static unsigned blockCount(const Packet& p) { return blocksOf(p.data); }
    static QString lidarName(unsigned lasers, unsigned)
    {
        // The name depends on the laser count alone: 318 is recognised, and another count gives a
        // null string even if check accepts it.
        return lasers == kTrackLasers ? QStringLiteral("TestModelWide-318") : QString();
    }

    struct Calibration {
        std::array<bool, kChannels> enabled;
        // A std::array of bool starts with indeterminate values when default-initialised, so the
        // fill is what makes channels start enabled.
        Calibration() { enabled.fill(true); }
    };
    static void readStatus(Status& s, const std::uint8_t* data, std::uint32_t) { s.lasers = lasersOf(data); }
    // Counts slots from the header, disabled channels included: 318 lasers in 2 blocks give 636.
    static unsigned pointsIn(const std::uint8_t* data, std::uint32_t) { return lasersOf(data) * blocksOf(data); }
    // Lasers and blocks come from the datagram itself, so it must have passed check before it
    // reaches this point; that keeps the laser count within the calibration's flags.
    template <class Sink>
    static void decode(Calibration& c, Status&, const std::uint8_t* data, std::uint32_t, std::uint32_t row, Sink&& sink)
    {
        decodeSlots(c, loadLE16(data + 4), lasersOf(data), blocksOf(data), row, sink);
    }

    static constexpr int kChannelRows = int(kChannels);
    static QVariant channelCell(const Calibration& c, int row, int column)
    {
        // A row outside the table yields an invalid QVariant instead of reading past the flags.
        if (row < 0 || row >= int(kChannels))
            return {};
        // Column 0 holds the flag and any other column the channel number counted from one, so row
        // 317 shows 318.
        return column == 0 ? QVariant(bool(c.enabled[std::size_t(row)])) : QVariant(row + 1);
    }
    // The channel is zero-based, unlike the number shown in the table. Out of range returns false
    // and changes nothing; true means the index was valid, even if the flag already had that
    // value.
    static bool setChannelEnabled(Calibration& c, int channel, bool on)
    {
        if (channel < 0 || channel >= int(kChannels))
            return false;
        c.enabled[std::size_t(channel)] = on;
        return true;
    }
};

std::vector<std::uint8_t> testWidePacket(std::uint16_t azimuth, std::uint64_t timeUs, std::uint16_t lasers,
                                         std::uint8_t blocks = 1);

// Qt's moc does not support Q_OBJECT in class templates, so concrete classes such as this one
// carry the macro over the shared bases.
class DefaultTestModelWidePcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    using PcapFileBufferBase::PcapFileBufferBase;
};

class DefaultTestModelWidePcapFileLoader
    : public PcapFileLoaderCore<TestModelWideTraits, DefaultTestModelWidePcapFileBuffer> {
    Q_OBJECT

public:
    // Q_INVOKABLE on the constructor lets Qt's meta-object system create the loader at run time.
    Q_INVOKABLE explicit DefaultTestModelWidePcapFileLoader(QObject* parent = nullptr) : PcapFileLoaderCore(parent)
    {
    }
};

class DefaultTestModelWidePcapNetBuffer : public PcapNetBufferCore<TestModelWideTraits, 8192, 1024, 8192> {
    Q_OBJECT

public:
    using PcapNetBufferCore::PcapNetBufferCore;
};

class DefaultTestModelWidePcapNetLoader
    : public PcapNetLoaderCore<TestModelWideTraits, DefaultTestModelWidePcapNetBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelWidePcapNetLoader(QObject* parent = nullptr) : PcapNetLoaderCore(parent) {}
};

class DefaultTestModelWidePcapTrackBuffer : public PcapTrackBufferCore<TestModelWideTraits> {
    Q_OBJECT

public:
    using PcapTrackBufferCore::PcapTrackBufferCore;
};

class DefaultTestModelWidePcapPacketBuffer : public PcapPacketBufferCore<TestModelWideTraits> {
    Q_OBJECT

public:
    using PcapPacketBufferCore::PcapPacketBufferCore;
};

// The packet buffer type given here must stay the same as the parser's below, since the packets
// pass between the two through it.
class DefaultTestModelWidePcapProducer
    : public PcapProducerCore<TestModelWideTraits, DefaultTestModelWidePcapTrackBuffer,
                              DefaultTestModelWidePcapPacketBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelWidePcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent) {}
};

class DefaultTestModelWidePcapFrameRenderBuffer : public PcapFrameRenderBufferCore<TestModelWideTraits> {
    Q_OBJECT

public:
    using PcapFrameRenderBufferCore::PcapFrameRenderBufferCore;
    QString source() override { return QStringLiteral("TestModel.qml"); }
};

class DefaultTestModelWidePcapParser
    : public PcapParserCore<TestModelWideTraits, DefaultTestModelWidePcapPacketBuffer,
                            DefaultTestModelWidePcapFrameRenderBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelWidePcapParser(QObject* parent = nullptr) : PcapParserCore(parent) {}
};

class DefaultTestModelTwoSetsPcapFileLoader;
class DefaultTestModelTwoSetsPcapNetLoader;
class DefaultTestModelTwoSetsPcapProducer;
class DefaultTestModelTwoSetsPcapParser;

struct TestModelTwoSetsTraits : TestModelTraits {
    static constexpr const char* kLidarName = "TestModelTwoSets";
    static constexpr const char* kRecordPrefix = "zelto_testModelTwoSets_pcap_";

    using FileLoader = DefaultTestModelTwoSetsPcapFileLoader;
    using NetLoader = DefaultTestModelTwoSetsPcapNetLoader;
    using Producer = DefaultTestModelTwoSetsPcapProducer;
    using Parser = DefaultTestModelTwoSetsPcapParser;

    // A tenth of the rows of a head that plays one field by frame and
    // whole groups of frames by time, 360 points a row.
    static constexpr std::uint64_t kRows = 750;
    // At 360 points a row this set has room for 720000 points, against 270000 for the 750 rows of
    // the first.
    static constexpr std::uint64_t kSecondRingRows = 2000;
    static constexpr std::uint64_t kRowPoints = 360;
    // Returns the index of the ring set: 0 while playing by frame, 1 otherwise. Being a template,
    // it needs nothing from the render buffer but playByFrame(), and that class can be defined
    // later.
    template <class Frb>
    static unsigned ringSet(const Frb& frb)
    {
        return frb.playByFrame() ? 0 : 1;
    }
};

class DefaultTestModelTwoSetsPcapFileBuffer : public PcapFileBufferBase {
    Q_OBJECT

public:
    using PcapFileBufferBase::PcapFileBufferBase;
};

class DefaultTestModelTwoSetsPcapFileLoader
    : public PcapFileLoaderCore<TestModelTwoSetsTraits, DefaultTestModelTwoSetsPcapFileBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelTwoSetsPcapFileLoader(QObject* parent = nullptr)
        : PcapFileLoaderCore(parent)
    {
    }
};

class DefaultTestModelTwoSetsPcapNetBuffer : public PcapNetBufferCore<TestModelTwoSetsTraits, 8192, 1024, 8192> {
    Q_OBJECT

public:
    using PcapNetBufferCore::PcapNetBufferCore;
};

class DefaultTestModelTwoSetsPcapNetLoader
    : public PcapNetLoaderCore<TestModelTwoSetsTraits, DefaultTestModelTwoSetsPcapNetBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelTwoSetsPcapNetLoader(QObject* parent = nullptr)
        : PcapNetLoaderCore(parent)
    {
    }
};

class DefaultTestModelTwoSetsPcapTrackBuffer : public PcapTrackBufferCore<TestModelTwoSetsTraits> {
    Q_OBJECT

public:
    using PcapTrackBufferCore::PcapTrackBufferCore;
};

class DefaultTestModelTwoSetsPcapPacketBuffer : public PcapPacketBufferCore<TestModelTwoSetsTraits> {
    Q_OBJECT

public:
    using PcapPacketBufferCore::PcapPacketBufferCore;
};

class DefaultTestModelTwoSetsPcapProducer
    : public PcapProducerCore<TestModelTwoSetsTraits, DefaultTestModelTwoSetsPcapTrackBuffer,
                              DefaultTestModelTwoSetsPcapPacketBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelTwoSetsPcapProducer(QObject* parent = nullptr) : PcapProducerCore(parent)
    {
    }
};

class DefaultTestModelTwoSetsPcapFrameRenderBuffer : public PcapFrameRenderBufferCore<TestModelTwoSetsTraits> {
    Q_OBJECT

public:
    using PcapFrameRenderBufferCore::PcapFrameRenderBufferCore;
    // Both variants' render buffers name the same QML file, so a change to it affects the two
    // stacks together.
    QString source() override { return QStringLiteral("TestModel.qml"); }
};

class DefaultTestModelTwoSetsPcapParser
    : public PcapParserCore<TestModelTwoSetsTraits, DefaultTestModelTwoSetsPcapPacketBuffer,
                            DefaultTestModelTwoSetsPcapFrameRenderBuffer> {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelTwoSetsPcapParser(QObject* parent = nullptr) : PcapParserCore(parent) {}
};

} // namespace zelto::nimbulo
