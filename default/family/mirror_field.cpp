/*
 * Stores the play settings of a mirror head where playback reads them, and writes corrections
 * bytes to disk. Mode, frame count and field flags are relaxed atomics, so a reader gets each
 * value whole but no ordering between them. Changing the period, mode or a field flag emits
 * renderStateChanged, while a new frame count is only stored and logged.
 */
#include "mirror_field.h"
#include "mirror_corrections.h"

#include <QDebug>
#include <QStringList>

#include <cmath>

namespace zelto::nimbulo {

MirrorFieldFrameRenderBufferBase::MirrorFieldFrameRenderBufferBase(QObject* parent,
                                                                   CoordinateTransformPolicy transform,
                                                                   const MirrorFilterSwitches& filters)
    : PcapFrameRenderBufferBase(parent), pointFilters_(filters), transform_(*this, transform)
{
    // The array has no initialiser in the class, so this loop is what makes every field start as
    // shown.
    for (auto& f : fields_)
        f.store(true, std::memory_order_relaxed);
}

MirrorFieldFrameRenderBufferBase::~MirrorFieldFrameRenderBufferBase() = default;

void MirrorFieldFrameRenderBufferBase::setFrameSeconds(double seconds)
{
    // A period the timeline can step through: finite and positive.
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 3600.0)
        return;
    setFramePeriod(toDuration(seconds));
    emit renderStateChanged();
}

bool writeMirrorCorrectionsBytes(const QString& path, const std::uint8_t* data, std::size_t length)
{
    // The length is cast to int below, so a larger one is refused before any folder is made.
    if (length > std::size_t(std::numeric_limits<int>::max()))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // fromRawData does not copy, so data must stay valid until the write returns.
    return writeFileWhole(path, QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(length)));
}

void MirrorFieldFrameRenderBufferBase::setCurrentMode(int mode)
{
    // Keeps the low byte: 256 becomes 0, -1 becomes 255.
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

} // namespace zelto::nimbulo
