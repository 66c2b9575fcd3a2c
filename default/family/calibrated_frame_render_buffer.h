#pragma once

#include "frame_render_buffer.h"

#include <QUrl>

#include <functional>

class QTextStream;

namespace zelto::nimbulo {

// The frame store of a model with a corrections file and a firing-times
// file: their import and export invokables, written once. A model parses a
// file into a copy and hands back the commit, so a failed import leaves the
// calibration untouched and a fetched one commits on the buffer's thread.
// A model whose own readers and writers report their refusals throws
// ReportedRefusal from its hooks: the call then gives false, adding nothing.
// The corrections retriever calls the parser from its own thread, so the
// class that implements it calls stopRetriever() first in its destructor.
struct ReportedRefusal {};

class NIMBULO_DEFAULT_EXPORT PcapCalibratedFrameRenderBufferBase : public PcapFrameRenderBufferBase {
    Q_OBJECT

public:
    using Commit = std::function<void()>;

    explicit PcapCalibratedFrameRenderBufferBase(QObject* parent = nullptr);

    // Imports commit only a whole good file and return false otherwise (the
    // reason goes to the error stream).
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url);
    Q_INVOKABLE bool importCorrectionsFile(const QString& path);
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path);
    Q_INVOKABLE bool importFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool exportFiretimesFile(const QUrl& url);
    Q_INVOKABLE bool importFiretimesFile(const QString& path);
    Q_INVOKABLE bool exportFiretimesFile(const QString& path);
    Q_INVOKABLE virtual bool setFiretimeCorrectionState(bool on) = 0;

    bool importCorrectionsFile(QTextStream& in);
    // Corrections text fetched from a sensor: parsed on the calling thread,
    // committed on the buffer's (GUI) thread.
    bool importCorrectionsData(const QString& text);
    bool importCorrectionsData(char* data, std::size_t length) override;

protected:
    // Parse into a copy (throwing std::invalid_argument with the text to
    // show) and return what commits it; write the current values.
    // A false write is reported as "open file error!".
    virtual Commit parseCorrections(QTextStream& in) = 0;
    virtual bool writeCorrections(const QString& path) = 0;
    virtual Commit parseFiretimes(QTextStream& in) = 0;
    virtual bool writeFiretimes(const QString& path) = 0;
    // The corrections file behind a path: opened as text for
    // parseCorrections, an unopenable one no error (the defaults stay). A
    // model whose files are not all text reads the path itself.
    virtual Commit readCorrectionsFile(const QString& path);

private:
    Commit readFiretimesFile(const QString& path);
    bool importFile(const QString& path, Commit (PcapCalibratedFrameRenderBufferBase::*read)(const QString&));
    bool exportFile(const QString& path, bool (PcapCalibratedFrameRenderBufferBase::*write)(const QString&));
};

} // namespace zelto::nimbulo
