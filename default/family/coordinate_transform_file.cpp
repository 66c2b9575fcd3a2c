// The transform file's role in a render buffer. Apart from the readers and
// writers, so the calibration fuzzers link the formats without the plug-in's
// Qt classes.
#include "coordinate_transform.h"

#include "calibration_file.h"
#include "frame_render_buffer.h"

#include <QFile>
#include <QTextStream>

#include <iostream>
#include <mutex>

namespace zelto::nimbulo {

bool CoordinateTransformFile::importFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    return importStream(in);
}

bool CoordinateTransformFile::importStream(QTextStream& in)
{
    return reportedCall([&] {
        const QMatrix4x4 m = policy_.invertible ? readInvertibleCoordinateTransform(in, policy_.skipEmptyParts)
                                                : readCoordinateTransform(in, policy_.skipEmptyParts);
        commitOnOwnerThread(&owner_, [this, m] {
            {
                // Decode tasks read the matrix during a run.
                std::lock_guard<std::mutex> lock(owner_.frameMutex());
                transform_.set(m);
            }
            if (policy_.rerun)
                emit owner_.renderStateChanged();
        });
        return true;
    });
}

bool CoordinateTransformFile::exportFile(const QString& path) const
{
    if (writeCoordinateTransform(path, matrix()))
        return true;
    std::cerr << kOpenFileError << std::endl;
    return false;
}

} // namespace zelto::nimbulo
