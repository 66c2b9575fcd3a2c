#include "mirror_field.h"

#include "calibration_file.h"

#include <QDebug>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <iostream>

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

void MirrorFieldFrameRenderBufferBase::setFaultmessageViewEnabled(bool on)
{
    faultViewEnabled_.store(on, std::memory_order_relaxed);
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

bool MirrorFieldFrameRenderBufferBase::importCoordinateTransformFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    return importCoordinateTransformFile(in);
}

bool MirrorFieldFrameRenderBufferBase::importCoordinateTransformFile(QTextStream& textStream)
{
    const bool good = reportedCall([&] {
        const QMatrix4x4 m = readInvertibleCoordinateTransform(textStream);
        // Decode tasks read the matrix during a run.
        std::lock_guard<std::mutex> lock(frameMutex());
        transform_.set(m);
        return true;
    });
    if (good)
        emit renderStateChanged();
    return good;
}

bool MirrorFieldFrameRenderBufferBase::exportCoordinateTransformFile(const QString& path)
{
    if (writeCoordinateTransform(path, coordinateTransform()))
        return true;
    std::cerr << kOpenFileError << std::endl;
    return false;
}

QAbstractTableModel* MirrorFieldFrameRenderBufferBase::faultmessageModel()
{
    static_cast<MonitorModel*>(faultModel_)->refresh();
    return faultModel_;
}

} // namespace zelto::nimbulo
