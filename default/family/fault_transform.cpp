/*
 * Loads and saves the store's coordinate transform and refills its fault table; both the transform
 * and the rows are replaced under the frame mutex.
 */
#include "fault_transform.h"

#include "calibration_file.h"

#include <QFile>
#include <QTextStream>

#include <iostream>
#include <mutex>

namespace zelto::nimbulo {

bool FaultTransformFrameRenderBufferBase::importCoordinateTransformFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    return importCoordinateTransformFile(in);
}

bool FaultTransformFrameRenderBufferBase::importCoordinateTransformFile(QTextStream& textStream)
{
    return reportedCall([&] {
        // Parsed before locking, so slow input never holds up the frame mutex and a throw here
        // leaves the old transform in place.
        const QMatrix4x4 m = readInvertibleCoordinateTransform(textStream);
        std::lock_guard<std::mutex> lock(frameMutex());
        transform_.set(m);
        return true;
    });
}

bool FaultTransformFrameRenderBufferBase::exportCoordinateTransformFile(const QString& path)
{
    if (writeCoordinateTransform(path, coordinateTransform()))
        return true;
    std::cerr << kOpenFileError << std::endl;
    return false;
}

void FaultTransformFrameRenderBufferBase::parseFaultMessage()
{
    if (!faultmessageViewEnabled())
        return;
    {
        // The mutex is not recursive, so fillFaultRows must not lock it again.
        std::lock_guard<std::mutex> lock(frameMutex());
        faults_.rebuild([this](MonitorInfoDisplay* rows, int capacity) { return fillFaultRows(rows, capacity); });
    }
    // Emitted after the lock's scope ends, so a directly connected slot may take the frame mutex.
    emit faultmessageModelChanged();
}

} // namespace zelto::nimbulo
