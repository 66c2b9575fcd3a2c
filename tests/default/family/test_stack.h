#pragma once

// A small stack built from the family templates, for a made-up model whose
// datagrams are 64 bytes: EE FF 'T' 0 | u16 azimuth (0.01 deg) | u8 lasers |
// u8 blocks | u64 time in microseconds | padding.

#include <default/family/file_clip.h>
#include <default/family/file_loader.h>
#include <default/family/frame_render_buffer.h>
#include <default/family/packet_record.h>
#include <default/family/parser.h>
#include <default/family/producer.h>
#include <default/family/track.h>

#include <zelto/endian.h>

#include <QMutex>

#include <vector>

namespace zelto::nimbulo {

struct TestModelTraits {
    using Packet = PacketRecord<1500>;
    static constexpr const char* kLidarName = "TestModel";
    static constexpr std::size_t kPacketBatch = 4096;
    static constexpr std::uint32_t kLength = 64;

    static int check(const std::uint8_t* data, std::uint32_t length)
    {
        if (length < 2 || data[0] != 0xEE || data[1] != 0xFF)
            return 1;
        return (length == kLength && data[2] == 'T') ? 0 : 2;
    }
    static Time packetTime(const std::uint8_t* data, std::uint32_t)
    {
        return zelto::toTime(loadLE64(data + 8));
    }
    static unsigned laserCount(const Packet& p) { return p.data[6]; }
    static unsigned blockCount(const Packet& p) { return p.data[7]; }
    static QString lidarName(unsigned lasers, unsigned) { return lasers == 16 ? "TestModel-A" : QString(); }

    // A frame ends where the azimuth wraps.
    struct Detector {
        std::uint16_t previous = 0;
        std::uint64_t frames = 0;
        bool seen = false;
        void feed(const std::uint8_t* data, std::uint32_t, PcapFrameRenderBufferBase* frb)
        {
            const std::uint16_t a = loadLE16(data + 4);
            if (seen && a < previous)
                ++frames;
            if (seen && a != previous && frb)
                frb->setDirection(a > previous);
            previous = a;
            seen = true;
        }
        std::uint64_t frame() const { return frames; }
    };
};

std::vector<std::uint8_t> testPacket(std::uint16_t azimuth, std::uint64_t timeUs, std::uint8_t lasers = 16,
                                     std::uint8_t blocks = 2);

class DefaultTestModelPcapFileBuffer : public PcapFileBufferCore<TestModelTraits> {
    Q_OBJECT

public:
    using PcapFileBufferCore::PcapFileBufferCore;
};

class DefaultTestModelPcapFileLoader
    : public PcapFileLoaderCore<TestModelTraits, DefaultTestModelPcapFileBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultTestModelPcapFileBuffer* defaultTestModelPcapBuffer READ clip)

public:
    Q_INVOKABLE explicit DefaultTestModelPcapFileLoader(QObject* parent = nullptr)
        : PcapFileLoaderCore(parent)
    {
    }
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

class DefaultTestModelPcapFrameRenderBuffer : public PcapFrameRenderBufferBase {
    Q_OBJECT

public:
    using PcapFrameRenderBufferBase::PcapFrameRenderBufferBase;
    QString source() override { return QStringLiteral("TestModel.qml"); }

    // Times (us) of the last batch the parser drained, in index order.
    std::vector<std::uint64_t> lastBatch;
    int runs = 0;
};

class DefaultTestModelPcapParser : public PcapParserBase {
    Q_OBJECT

public:
    Q_INVOKABLE explicit DefaultTestModelPcapParser(QObject* parent = nullptr)
        : PcapParserBase(parent), frb_(new DefaultTestModelPcapFrameRenderBuffer(this))
    {
    }
    PcapFrameRenderBufferBase* frameRenderBufferBase() override { return frb_.data(); }
    DefaultTestModelPcapFrameRenderBuffer* frameRenderBuffer() { return frb_.data(); }
    void setPacketBuffer(DefaultTestModelPcapPacketBuffer* buffer) { packets_ = buffer; }

    void operator()() override;

private:
    QSharedPointer<DefaultTestModelPcapFrameRenderBuffer> frb_;
    DefaultTestModelPcapPacketBuffer* packets_ = nullptr;
};

struct TestModelStack {
    static constexpr const char* kToken = "TestModel";
    using Producer = DefaultTestModelPcapProducer;
    using Parser = DefaultTestModelPcapParser;
    using FileLoader = DefaultTestModelPcapFileLoader;
    static constexpr bool kSelectionLink = true;
    static bool accepts(const std::uint8_t*, std::uint32_t length) { return length >= 4; }
    static void onRouted(Parser*, const std::uint8_t*, std::uint32_t) {}
};

// Registers the test classes and the categories of a plug-in tree that
// holds the auto-detecting loader and the test model's stack.
void registerTestStack();

} // namespace zelto::nimbulo
