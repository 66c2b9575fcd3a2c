#include "default_lirvanEvro_pcap_parser.h"

#include "family/calibration_file.h"
#include "lirvanEvro_calibration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <climits>
#include <cstring>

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

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsFile(const QUrl& url)
{
    return importCorrectionsFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importCorrectionsFile(in);
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsFile(QTextStream& in)
{
    return reportedCall([&] {
        commitCorrections(parseEvroCorrections(in));
        return true;
    });
}

void DefaultLirvanEvroPcapFrameRenderBuffer::commitCorrections(const EvroCorrectionsTable& table)
{
    calibration.corrections.elevation = table.elevation;
    calibration.corrections.azimuth = table.azimuth;
    // The next start loads what was imported last.
    const QString path = defaultEvroCorrectionsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writeEvroCorrections(path, calibration.corrections, laserNum()))
        std::cerr << kOpenFileError << std::endl;
    emit renderStateChanged();
    emit channelModelChanged();
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsData(const QString& text)
{
    qDebug().noquote() << text;
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    return reportedCall([&] {
        const EvroCorrectionsTable table = parseEvroCorrections(in);
        commitOnOwnerThread(this, [this, table] { commitCorrections(table); });
        return true;
    });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    const std::size_t n = ::strnlen(data, std::min<std::size_t>(length, std::size_t(INT_MAX)));
    return importCorrectionsData(QString::fromUtf8(data, int(n)));
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportCorrectionsFile(const QUrl& url)
{
    return exportCorrectionsFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportCorrectionsFile(const QString& path)
{
    return reportedCall([&] {
        if (!writeEvroCorrections(path, calibration.corrections, laserNum()))
            throw std::invalid_argument(kOpenFileError);
        return true;
    });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importFiretimesFile(const QUrl& url)
{
    return importFiretimesFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::importFiretimesFile(const QString& path)
{
    return reportedCall([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw std::invalid_argument(kOpenFileError);
        QTextStream in(&file);
        calibration.firetimes.firetime = parseEvroFiretimes(in);
        emit renderStateChanged();
        return true;
    });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportFiretimesFile(const QUrl& url)
{
    return exportFiretimesFile(url.toLocalFile());
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::exportFiretimesFile(const QString& path)
{
    return reportedCall([&] {
        if (!writeEvroFiretimes(path, calibration.firetimes, laserNum()))
            throw std::invalid_argument(kOpenFileError);
        return true;
    });
}

bool DefaultLirvanEvroPcapFrameRenderBuffer::setFiretimeCorrectionState(bool on)
{
    calibration.firetimes.enabled = on;
    emit renderStateChanged();
    return calibration.firetimes.enabled;
}

} // namespace zelto::nimbulo
