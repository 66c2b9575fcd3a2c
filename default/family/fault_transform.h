#pragma once
// A calibrated store with the two views the self-describing Lirvan heads
// share: the coordinate transform its decode tasks apply (imported whole or
// not at all, exported) and the function-safety fault view. A stack gives
// the rows of a run's faults.

#include "calibrated_frame_render_buffer.h"
#include "coordinate_transform.h"
#include "fault_view.h"

#include <QMatrix4x4>
#include <QString>
#include <QUrl>

class QTextStream;

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT FaultTransformFrameRenderBufferBase : public PcapCalibratedFrameRenderBufferBase {
    Q_OBJECT
    Q_PROPERTY(bool faultmessageViewEnabled READ faultmessageViewEnabled WRITE setFaultmessageViewEnabled NOTIFY
                   renderStateChanged)
    Q_PROPERTY(QAbstractTableModel* faultmessageModel READ faultmessageModel NOTIFY faultmessageModelChanged)

public:
    static constexpr int kFaultRows = FaultMessageView::kRows;

    explicit FaultTransformFrameRenderBufferBase(QObject* parent = nullptr)
        : PcapCalibratedFrameRenderBufferBase(parent)
    {
    }

    // A refused file leaves the matrix; decode tasks read it during a run.
    Q_INVOKABLE bool importCoordinateTransformFile(const QString& path);
    Q_INVOKABLE bool importCoordinateTransformFile(const QUrl& url)
    {
        return importCoordinateTransformFile(url.toLocalFile());
    }
    bool importCoordinateTransformFile(QTextStream& textStream);
    Q_INVOKABLE bool exportCoordinateTransformFile(const QString& path);
    Q_INVOKABLE bool exportCoordinateTransformFile(const QUrl& url)
    {
        return exportCoordinateTransformFile(url.toLocalFile());
    }
    QMatrix4x4 coordinateTransform() const { return transform_.matrix(); }

    bool faultmessageViewEnabled() const { return faults_.enabled(); }
    void setFaultmessageViewEnabled(bool on)
    {
        faults_.setEnabled(on);
        emit renderStateChanged();
    }
    QAbstractTableModel* faultmessageModel() { return faults_.model(); }
    const MonitorInfoDisplay& faultRow(int i) const { return faults_.row(i); }
    // The fault rows of the last run, while the view is on.
    void parseFaultMessage();

signals:
    void faultmessageModelChanged();

protected:
    // Writes the run's rows (at most `capacity`) and gives how many; called
    // under the frame mutex.
    virtual int fillFaultRows(MonitorInfoDisplay* rows, int capacity) = 0;

    PointTransform transform_; // changed only under the frame mutex

private:
    FaultMessageView faults_{this};
};

} // namespace zelto::nimbulo
