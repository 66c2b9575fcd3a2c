#pragma once

#include "default_export.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "family/parser_core.h"
#include "lirvanEvro_calibration.h"
#include "lirvanEvro_traits.h"

class QTextStream;

namespace zelto::nimbulo {

// The frame store of the LirvanEvro stack: its calibration files and the
// firing-time and optical-centre switches.
class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapFrameRenderBuffer
    : public PcapFrameRenderBufferCore<LirvanEvroTraits> {
    Q_OBJECT

public:
    explicit DefaultLirvanEvroPcapFrameRenderBuffer(QObject* parent = nullptr);

    QString source() override { return QStringLiteral("LirvanEvro.qml"); }
    int laserCount() override;
    QString status() override;
    void setDirection(bool increasing) override;
    void setDistanceCorrectionState(bool on) override;

    // Calibration files. Imports commit only a whole good file and return
    // false otherwise (the reason goes to the error stream).
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool exportFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool importFiretimesFile(const QString& path);
    Q_INVOKABLE bool exportFiretimesFile(const QString& path);
    Q_INVOKABLE bool setFiretimeCorrectionState(bool on);

    bool importCorrectionsFile(QTextStream& in);
    // Corrections text fetched from a sensor. Parsed on the calling thread;
    // the commit happens on the buffer's (GUI) thread.
    bool importCorrectionsData(const QString& text);
    bool importCorrectionsData(char* data, std::size_t length) override;

private:
    void commitCorrections(const EvroCorrectionsTable& table);
};

class NIMBULO_DEFAULT_EXPORT DefaultLirvanEvroPcapParser
    : public PcapParserCore<LirvanEvroTraits, DefaultLirvanEvroPcapPacketBuffer, DefaultLirvanEvroPcapFrameRenderBuffer> {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer READ
                   defaultLirvanEvroPcapPacketBuffer WRITE setDefaultLirvanEvroPcapPacketBuffer NOTIFY
                       onDefaultLirvanEvroPcapPacketBufferSet)
    Q_PROPERTY(zelto::nimbulo::DefaultLirvanEvroPcapFrameRenderBuffer* defaultLirvanEvroPcapFrameBuffer READ
                   defaultLirvanEvroPcapFrameBuffer)

public:
    Q_INVOKABLE explicit DefaultLirvanEvroPcapParser(QObject* parent) : PcapParserCore(parent) {}
    Q_INVOKABLE DefaultLirvanEvroPcapParser() : PcapParserCore(nullptr) {}

    virtual DefaultLirvanEvroPcapPacketBuffer* defaultLirvanEvroPcapPacketBuffer() const { return packetBuffer(); }
    virtual void setDefaultLirvanEvroPcapPacketBuffer(DefaultLirvanEvroPcapPacketBuffer* buffer)
    {
        setPacketBuffer(buffer);
    }
    virtual DefaultLirvanEvroPcapFrameRenderBuffer* defaultLirvanEvroPcapFrameBuffer() const
    {
        return frameRenderBuffer();
    }

signals:
    void onDefaultLirvanEvroPcapPacketBufferSet();
};

} // namespace zelto::nimbulo
