#pragma once

#include "calibration_role.h"
#include "frame_render_buffer.h"

#include <QUrl>

class QTextStream;

namespace zelto::nimbulo {

// The frame store of a model with text corrections and firing-times files:
// the calibration files' role over a model's parsers and writers. A fetched
// corrections text commits on the buffer's thread. The corrections retriever
// calls the parser from its own thread, so the class that implements it
// calls stopRetriever() first in its destructor.
class NIMBULO_DEFAULT_EXPORT PcapCalibratedFrameRenderBufferBase : public PcapFrameRenderBufferBase,
                                                                   protected CalibrationFileHooks {
    Q_OBJECT

public:
    using Commit = CalibrationFileHooks::Commit;

    explicit PcapCalibratedFrameRenderBufferBase(QObject* parent = nullptr);

    NIMBULO_CALIBRATION_FILES(calibrationFiles_)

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

private:
    CalibrationFiles calibrationFiles_{*this};
};

} // namespace zelto::nimbulo
