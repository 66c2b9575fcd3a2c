#include "mirror_field.h"
#include "mirror_corrections.h"

#include <QDebug>
#include <QStringList>

#include <cmath>

namespace zelto::nimbulo {

MirrorFieldFrameRenderBufferBase::MirrorFieldFrameRenderBufferBase(QObject* parent,
                                                                   CoordinateTransformPolicy transform)
    : PcapFrameRenderBufferBase(parent), transform_(*this, transform)
{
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
    if (length > std::size_t(std::numeric_limits<int>::max()))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileWhole(path, QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(length)));
}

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

namespace {

bool finiteFloat(const QString& text, float& out)
{
    bool ok = false;
    out = text.toFloat(&ok);
    return ok && std::isfinite(out);
}

} // namespace

bool MirrorFieldFrameRenderBufferBase::setFilterConfig(const QString& thresholds, const QString& ranges)
{
    const QStringList parts = thresholds.split(QLatin1Char(','));
    if (parts.size() != int(filters_.distThresholds.size()))
        return false;
    std::array<float, 5> values{};
    for (int k = 0; k < parts.size(); ++k)
        if (!finiteFloat(parts[k], values[std::size_t(k)]))
            return false;
    // An empty text is one empty part, which is no number.
    const QStringList rangeParts = ranges.split(QLatin1Char(','));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(rangeParts.size()));
    for (const QString& part : rangeParts) {
        bool ok = false;
        const int v = part.toInt(&ok, 10);
        if (!ok)
            return false;
        bytes.push_back(std::uint8_t(v & 0xFF));
    }
    filters_.distThresholds = values;
    filters_.ranges = std::move(bytes);
    QDebug thresholdLine = qDebug().noquote().nospace() << "dist_thres_list: ";
    for (float v : values)
        thresholdLine << v << ' ';
    QDebug rangeLine = qDebug().noquote().nospace() << "range_list: ";
    for (std::uint8_t b : filters_.ranges)
        rangeLine << int(b) << ' ';
    return true;
}

bool MirrorFieldFrameRenderBufferBase::setDistFilterThres(const QString& text)
{
    float v = 0.f;
    if (!finiteFloat(text, v))
        return false;
    filters_.distThreshold = v;
    qDebug().noquote().nospace() << "dist_thres: " << v;
    return true;
}

void MirrorFieldFrameRenderBufferBase::setGroundFilter(int a1, int a2, float a3, float a4, float a5, float a6,
                                                       int a7, int a8)
{
    filters_.groundA = a1;
    filters_.groundB = a2;
    filters_.groundValues = {a3, a4, a5, a6};
    filters_.groundSecond = (a7 & 0xFF) != 0;
    filters_.groundFirst = (a8 & 0xFF) != 0;
}

} // namespace zelto::nimbulo
