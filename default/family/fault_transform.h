#pragma once
// A calibrated store with the two views the self-describing Lirvan heads
// share: the coordinate transform its decode tasks apply (imported whole or
// not at all, exported; the next run applies it) and the function-safety
// fault view. A stack gives the rows of a run's faults.

#include "calibrated_frame_render_buffer.h"
#include "coordinate_transform.h"
#include "fault_view.h"
#include "lirvan_head.h"

#include <QMatrix4x4>
#include <QString>
#include <QUrl>

class QTextStream;

namespace zelto::nimbulo {

class NIMBULO_DEFAULT_EXPORT FaultTransformFrameRenderBufferBase : public PcapCalibratedFrameRenderBufferBase {
    Q_OBJECT
    NIMBULO_FAULT_MESSAGE_VIEW(faults_)

public:
    static constexpr int kFaultRows = FaultMessageView::kRows;

    explicit FaultTransformFrameRenderBufferBase(QObject* parent = nullptr)
        : PcapCalibratedFrameRenderBufferBase(parent)
    {
    }

    NIMBULO_COORDINATE_TRANSFORM_FILE(transform_)

    // The fault rows of the last run, while the view is on.
    void parseFaultMessage()
    {
        updateFaultView([this](MonitorInfoDisplay* rows, int capacity) { return fillFaultRows(rows, capacity); });
    }

protected:
    // Writes the run's rows (at most `capacity`) and gives how many; called
    // under the frame mutex.
    virtual int fillFaultRows(MonitorInfoDisplay* rows, int capacity) = 0;

    CoordinateTransformFile transform_{*this, {}};

private:
    FaultMessageView faults_{this};
};

// The traits of a head on this store (LirvanDask, LirvanKelo): a shown point
// goes through the store's own placement (the transform, and what else the
// store notes of it), the laser view shows it untransformed, and the fault
// rows follow each run.
struct FaultTransformHeadTraits : LirvanHeadTraits {
    using FrameRenderBufferBase = FaultTransformFrameRenderBufferBase;

    template <class Frb, class Point>
    static void placePoint(Frb& frb, Point& p)
    {
        frb.placePoint(p);
    }
    template <class Frb, class Point>
    static Point laserViewPoint(Frb& frb, const Point& p)
    {
        return frb.untransformed(p);
    }
    template <class Frb>
    static void afterRun(Frb& frb)
    {
        frb.parseFaultMessage();
    }
};

} // namespace zelto::nimbulo
