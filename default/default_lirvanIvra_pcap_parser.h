#pragma once

#include "default_export.h"
#include "default_lirvanIvra_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanIvra_calibration.h"
#include "lirvanIvra_traits.h"

#include <QUrl>

namespace zelto::nimbulo {

// The frame store of the LirvanIvra stack: its panel, the array's
// calibration files and the default calibration of each packet form.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanIvraTraits> {
    Q_OBJECT
    Q_PROPERTY(int subVersion READ subVersion WRITE setSubVersion NOTIFY subVersionChanged)

public:
    explicit DefaultLirvanIvraPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanIvra.qml"); }
    QString status() override;

    int subVersion() const { return subVersion_.load(std::memory_order_relaxed); }
    // Loads the default calibration of the packet form (1: the CSV, 2: the
    // binary file); the others keep the calibration.
    Q_INVOKABLE void setSubVersion(int subVersion);

    // Imports take a whole good file or leave the calibration as it was;
    // a "dat" path is the binary angle grid, any other the vector CSV.
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url) { return importCorrectionsFile(url.toLocalFile()); }
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url) { return exportCorrectionsFile(url.toLocalFile()); }
    // A sensor's reply, parsed on the calling thread (the retriever's) and
    // committed on this buffer's.
    bool importCorrectionsData(char* data, std::size_t length) override;

    IvraCounts counts() const;

signals:
    void subVersionChanged();

private:
    // Takes an accepted update between parser runs.
    bool commit(IvraCalibrationUpdate update);

    std::atomic<int> subVersion_{0};
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanIvraPcapParser
    : public PcapParserCore<LirvanIvraTraits, DefaultLirvanIvraPcapPacketBuffer, DefaultLirvanIvraPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapPacketBuffer* defaultLirvanIvraPcapPacketBuffer READ
                   defaultLirvanIvraPcapPacketBuffer WRITE setDefaultLirvanIvraPcapPacketBuffer NOTIFY
                       onDefaultLirvanIvraPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanIvraPcapFrameRenderBuffer* defaultLirvanIvraPcapFrameBuffer READ
                   defaultLirvanIvraPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanIvraPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanIvraPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanIvraPcapPacketBuffer* defaultLirvanIvraPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanIvraPcapPacketBuffer(DefaultLirvanIvraPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanIvraPcapFrameRenderBuffer* defaultLirvanIvraPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanIvraPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
