#include "default_lirvanEvro_pcap_parser.h"

#include "family/calibration_file.h"
#include "lirvanEvro_calibration.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace zelto::nimbulo {

DefaultLirvanEvroPcapFrameRenderBuffer::DefaultLirvanEvroPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    importCorrectionsFile(defaultEvroCorrectionsPath());
    importFiretimesFile(defaultEvroFiretimesPath());
}

int DefaultLirvanEvroPcapFrameRenderBuffer::laserCount()
{
    return int(laserNum()) * int(status_.returnsPerBlock);
}

QString DefaultLirvanEvroPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

void DefaultLirvanEvroPcapFrameRenderBuffer::setDirection(bool increasing)
{
    PcapFrameRenderBufferBase::setDirection(increasing);
    calibration.firetimes.direction.store(increasing, std::memory_order_relaxed);
}

void DefaultLirvanEvroPcapFrameRenderBuffer::setDistanceCorrectionState(bool on)
{
    calibration.distanceCorrection.enabled = on;
    // Our optical correction derives its geometry itself; the block count
    // only tells which head is attached.
    const int blocks = blockNum();
    if (blocks != 6 && blocks != 8)
        qDebug() << "setDistanceCorrectionState" << "default: never occur" << blocks;
    emit renderStateChanged();
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    calibration.firetimes.enabled = on;
    emit renderStateChanged();
    return calibration.firetimes.enabled;
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanEvroPcapFrameRenderBuffer::parseCorrections(QTextStream& in)
{
    return [this, table = parseEvroCorrections(in)] {
        calibration.corrections.elevation = table.elevation;
        calibration.corrections.azimuth = table.azimuth;
        // The next start loads what was imported last.
        const QString path = defaultEvroCorrectionsPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeCorrections(path))
            std::cerr << kOpenFileError << std::endl;
        emit renderStateChanged();
        emit channelModelChanged();
    };
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    return writeEvroCorrections(path, calibration.corrections, laserNum());
}

PcapCalibratedFrameRenderBufferBase::Commit DefaultLirvanEvroPcapFrameRenderBuffer::parseFiretimes(QTextStream& in)
{
    return [this, firetimes = parseEvroFiretimes(in)] {
        calibration.firetimes.firetime = firetimes;
        emit renderStateChanged();
    };
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::writeFiretimes(const QString& path)
{
    return writeEvroFiretimes(path, calibration.firetimes, laserNum());
}

} // namespace zelto::nimbulo
