#include "mirror_field.h"

#include <QDebug>

namespace zelto::nimbulo {

MirrorFieldFrameRenderBufferBase::MirrorFieldFrameRenderBufferBase(QObject* parent)
    : PcapFrameRenderBufferBase(parent), faultRows_(std::make_unique<MonitorInfoDisplay[]>(std::size_t(kFaultRows)))
{
    for (auto& f : fields_)
        f.store(true, std::memory_order_relaxed);
    faultModel_ = new MonitorModel(this, 2, QStringList{"Name", "Value"}, [this](int row, int column) -> QVariant {
        if (row < 0 || row >= kFaultRows)
            return {};
        const MonitorInfoDisplay& r = faultRows_[std::size_t(row)];
        switch (column) {
        case 0: return r.name;
        case 1: return r.value;
        default: return {};
        }
    });
}

MirrorFieldFrameRenderBufferBase::~MirrorFieldFrameRenderBufferBase() = default;

void MirrorFieldFrameRenderBufferBase::setCurrentMode(int mode)
{
    mode_.store(mode & 0xFF, std::memory_order_relaxed);
    emit renderStateChanged();
}

void MirrorFieldFrameRenderBufferBase::setLastAllDisplayFrames(int frame_num)
{
    framesShown_.store(frame_num, std::memory_order_relaxed);
    qDebug() << metaObject()->className() << "setLastAllDisplayFrames" << frame_num;
}

void MirrorFieldFrameRenderBufferBase::toggleField(int field)
{
    if (field < 0 || field >= kFields)
        return;
    auto& flag = fields_[std::size_t(field)];
    flag.store(!flag.load(std::memory_order_relaxed), std::memory_order_relaxed);
    emit renderStateChanged();
}

MirrorGeometry MirrorFieldFrameRenderBufferBase::geometry() const
{
    std::lock_guard<std::mutex> lock(geometryMutex_);
    return geometry_;
}

void MirrorFieldFrameRenderBufferBase::setGeometry(const MirrorGeometry& g)
{
    std::lock_guard<std::mutex> lock(geometryMutex_);
    geometry_ = g;
}

void MirrorFieldFrameRenderBufferBase::setFaultmessageViewEnabled(bool on)
{
    faultViewEnabled_.store(on, std::memory_order_relaxed);
    emit renderStateChanged();
}

QAbstractTableModel* MirrorFieldFrameRenderBufferBase::faultmessageModel()
{
    static_cast<MonitorModel*>(faultModel_)->refresh();
    return faultModel_;
}

} // namespace zelto::nimbulo
