#include "default_lirvanIvra_pcap_parser.h"

#include "family/calibration_file.h"

#include <QDebug>
#include <QFile>

#include <memory>

namespace zelto::nimbulo {

DefaultLirvanIvraPcapFrameRenderBuffer::DefaultLirvanIvraPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    // Until a packet's status tells the sensor's own.
    setFramePeriod(std::chrono::milliseconds(20));
}

QString DefaultLirvanIvraPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

IvraCounts DefaultLirvanIvraPcapFrameRenderBuffer::counts() const
{
    return {std::uint16_t(channelCount()), std::uint16_t(columnCount())};
}

void DefaultLirvanIvraPcapFrameRenderBuffer::setSubVersion(int subVersion)
{
    subVersion_.store(subVersion, std::memory_order_relaxed);
    emit subVersionChanged();
    const QString path = ivraDefaultCorrectionsPath(subVersion);
    // No default file yet is no failure: the nominal grid stays.
    if (!path.isEmpty() && QFile::exists(path))
        importCorrectionsFile(path);
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::commit(IvraCalibrationUpdate update)
{
    if (!update)
        return false;
    auto shared = std::make_shared<IvraCalibrationUpdate>(std::move(update));
    commitOnOwnerThread(this, [this, shared] {
        {
            // Held by every parser run: the record changes between two.
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.corrections = std::move(*shared->corrections);
            setChannelCount(shared->counts.channels);
            setColumnCount(shared->counts.columns);
        }
        emit channelModelChanged();
        emit renderStateChanged();
    });
    return true;
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::importCorrectionsFile(const QString& path)
{
    IvraCalibrationUpdate update;
    {
        // The copy is read while no run writes the record.
        std::lock_guard<std::mutex> lock(frameMutex());
        update = importIvraCorrectionsFile(path, calibration.corrections, counts());
    }
    return commit(std::move(update));
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    IvraCalibrationUpdate update;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        update = importIvraCorrectionsData(data, length, calibration.corrections, counts());
    }
    return commit(std::move(update));
}

bool DefaultLirvanIvraPcapFrameRenderBuffer::exportCorrectionsFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(frameMutex());
    return exportIvraCorrectionsFile(path, calibration.corrections, counts());
}

} // namespace zelto::nimbulo
