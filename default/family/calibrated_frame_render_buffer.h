#pragma once

#include "calibration_role.h"
#include "frame_render_buffer.h"

#include <QUrl>

class QTextStream;

namespace zelto::nimbulo {

// The frame store of a model with a text corrections file: the calibration
// files' role over the model's corrections parser and writer. A fetched
// corrections text commits on the buffer's thread. The corrections retriever
// calls the parser from its own thread, so the class that implements it
// calls stopRetriever() first in its destructor.
class NIMBULO_DEFAULT_EXPORT PcapCorrectionsFrameRenderBufferBase : public PcapFrameRenderBufferBase,
                                                                    protected CalibrationFileHooks {
    Q_OBJECT

public:
    using Commit = CalibrationFileHooks::Commit;

    explicit PcapCorrectionsFrameRenderBufferBase(QObject* parent = nullptr);

    NIMBULO_CORRECTIONS_FILE(calibrationFiles_)

    bool importCorrectionsFile(QTextStream& in);
    // Corrections text fetched from a sensor: parsed on the calling thread,
    // committed on the buffer's (GUI) thread.
    bool importCorrectionsData(const QString& text);
    bool importCorrectionsData(char* data, std::size_t length) override;

protected:
    // Parse into a copy (throwing std::invalid_argument with the text to
    // show) and return what commits it.
    virtual Commit parseCorrections(QTextStream& in) = 0;
    // The corrections file behind a path: opened as text for
    // parseCorrections, an unopenable one no error (the defaults stay). A
    // model whose files are not all text reads the path itself.
    Commit readCorrectionsFile(const QString& path) override;
    // No firing-time file: nothing offers one, a call refuses.
    Commit parseFiretimes(QTextStream& in) override;
    bool writeFiretimes(const QString& path) override;

    CalibrationFiles calibrationFiles_{*this};
};

// The same with a text firing-times file and its switch beside.
class NIMBULO_DEFAULT_EXPORT PcapCalibratedFrameRenderBufferBase : public PcapCorrectionsFrameRenderBufferBase {
    Q_OBJECT

public:
    explicit PcapCalibratedFrameRenderBufferBase(QObject* parent = nullptr)
        : PcapCorrectionsFrameRenderBufferBase(parent)
    {
    }

    NIMBULO_FIRETIMES_FILE(calibrationFiles_)

protected:
    Commit parseFiretimes(QTextStream& in) override = 0;
    bool writeFiretimes(const QString& path) override = 0;
};

} // namespace zelto::nimbulo
