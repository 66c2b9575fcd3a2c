#pragma once

#include "default_export.h"
#include "default_lirvanFenn_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanFenn_traits.h"
#include "metadata.h"

#include <QSharedPointer>
#include <QUrl>
#include <QVariantList>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelto::nimbulo {

// The frame store of the LirvanFenn stack: its panel and status line, the
// binary corrections (the default file read when it is made and rewritten
// after every good import from the sensor or a capture), the
// firing-time file, the frame span of the windows and the metadata that
// carries the corrections in and out of captures.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanFennTraits> {
    Q_OBJECT
    Q_PROPERTY(double frameSeconds READ frameSeconds WRITE setFrameSeconds NOTIFY renderStateChanged)
    Q_PROPERTY(zelto::nimbulo::Metadata* metadata READ metadata NOTIFY metadataChanged)
    Q_PROPERTY(QVariantList frameSpan READ frameSpan WRITE setFrameSpan NOTIFY frameSpanChanged)

public:
    explicit DefaultLirvanFennPcapFrameRenderBuffer(QObject* parent = nullptr);
    ~DefaultLirvanFennPcapFrameRenderBuffer() override;

    QString source() override { return QStringLiteral("LirvanFenn.qml"); }
    QString status() override;
    int laserCount() override { return int(laserNum()) * int(std::max<std::uint8_t>(status_.returnsPerBlock, 1)); }

    double frameSeconds() const { return toSeconds(framePeriod()); }
    void setFrameSeconds(double seconds);
    Metadata* metadata() const { return metadata_.data(); }
    QVariantList frameSpan();
    void setFrameSpan(const QVariantList& list);
    Q_INVOKABLE bool setPlayByFrame(bool on) { return setplayByFrame(on); }

    // Bytes from the sensor or from a capture: parsed on the calling
    // thread, committed on this buffer's; the default file is rewritten.
    bool importCorrectionsData(char* data, std::size_t length) override;
    // The current corrections in their binary layout.
    QByteArray exportCorrectionsData();
    QByteArray recordedCorrections() override;

    bool setFiretimeCorrectionState(bool on) override;

    // The sensor's name as its monitor texts give it (empty until one
    // does); the track takes it.
    void checkLidarSNAndName(const QString& name, const QString& text);
    QString getLidarName() const;
    // Looks for the name in the newest monitor texts until one gave it.
    void findLidarName();

    // "dat/default_Fenn.dat" in the data folder.
    static QString defaultCorrectionsFile();

signals:
    void metadataChanged();
    void frameSpanChanged();

protected:
    // Binary corrections of versions 3 to 5: a whole valid file or nothing.
    Commit readCorrectionsFile(const QString& path) override;
    bool writeCorrections(const QString& path) override;
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

private:
    // Parses into a copy under the frame mutex; the commit rewrites the
    // default file when asked and hands the record over.
    Commit readCorrections(const std::uint8_t* data, std::size_t length, bool rewriteDefault);
    void commitCorrections(const std::shared_ptr<LirvanFennCorrections>& next);

    QSharedPointer<Metadata> metadata_;
    mutable std::mutex nameMutex_;
    QString lidarName_;
    std::atomic<bool> named_{false};
    // Shown, edited and saved with the frame span; the field detection
    // takes its split from the corrections.
    std::atomic<int> frameSplitAzimuth_{4500};
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanFennPcapParser
    : public PcapParserCore<LirvanFennTraits, DefaultLirvanFennPcapPacketBuffer, DefaultLirvanFennPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapPacketBuffer* defaultLirvanFennPcapPacketBuffer READ
                   defaultLirvanFennPcapPacketBuffer WRITE setDefaultLirvanFennPcapPacketBuffer NOTIFY
                       onDefaultLirvanFennPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanFennPcapFrameRenderBuffer* defaultLirvanFennPcapFrameBuffer READ
                   defaultLirvanFennPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanFennPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanFennPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanFennPcapPacketBuffer* defaultLirvanFennPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanFennPcapPacketBuffer(DefaultLirvanFennPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanFennPcapFrameRenderBuffer* defaultLirvanFennPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanFennPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
