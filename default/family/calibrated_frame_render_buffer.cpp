#include "calibrated_frame_render_buffer.h"

#include "calibration_file.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <climits>
#include <cstring>

namespace zelto::nimbulo {

PcapCalibratedFrameRenderBufferBase::PcapCalibratedFrameRenderBufferBase(QObject* parent)
    : PcapFrameRenderBufferBase(parent)
{
}

bool PcapCalibratedFrameRenderBufferBase::importFile(const QString& path,
                                                     Commit (PcapCalibratedFrameRenderBufferBase::*parse)(QTextStream&),
                                                     bool reportMissing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (reportMissing)
            std::cerr << kOpenFileError << std::endl;
        return false;
    }
    return reportedCall([&] {
        QTextStream in(&file);
        (this->*parse)(in)();
        return true;
    });
}

bool PcapCalibratedFrameRenderBufferBase::exportFile(const QString& path,
                                                     bool (PcapCalibratedFrameRenderBufferBase::*write)(const QString&))
{
    return reportedCall([&] {
        if (!(this->*write)(path))
            throw std::invalid_argument(kOpenFileError);
        return true;
    });
}

bool PcapCalibratedFrameRenderBufferBase::importCorrectionsFile(const QUrl& url)
{
    return importCorrectionsFile(url.toLocalFile());
}

bool PcapCalibratedFrameRenderBufferBase::importCorrectionsFile(const QString& path)
{
    // A missing corrections file is no error: the defaults stay.
    return importFile(path, &PcapCalibratedFrameRenderBufferBase::parseCorrections, false);
}

bool PcapCalibratedFrameRenderBufferBase::importCorrectionsFile(QTextStream& in)
{
    return reportedCall([&] {
        parseCorrections(in)();
        return true;
    });
}

bool PcapCalibratedFrameRenderBufferBase::exportCorrectionsFile(const QUrl& url)
{
    return exportCorrectionsFile(url.toLocalFile());
}

bool PcapCalibratedFrameRenderBufferBase::exportCorrectionsFile(const QString& path)
{
    return exportFile(path, &PcapCalibratedFrameRenderBufferBase::writeCorrections);
}

bool PcapCalibratedFrameRenderBufferBase::importFiretimesFile(const QUrl& url)
{
    return importFiretimesFile(url.toLocalFile());
}

bool PcapCalibratedFrameRenderBufferBase::importFiretimesFile(const QString& path)
{
    return importFile(path, &PcapCalibratedFrameRenderBufferBase::parseFiretimes, true);
}

bool PcapCalibratedFrameRenderBufferBase::exportFiretimesFile(const QUrl& url)
{
    return exportFiretimesFile(url.toLocalFile());
}

bool PcapCalibratedFrameRenderBufferBase::exportFiretimesFile(const QString& path)
{
    return exportFile(path, &PcapCalibratedFrameRenderBufferBase::writeFiretimes);
}

bool PcapCalibratedFrameRenderBufferBase::importCorrectionsData(const QString& text)
{
    qDebug().noquote() << text;
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    return reportedCall([&] {
        commitOnOwnerThread(this, parseCorrections(in));
        return true;
    });
}

bool PcapCalibratedFrameRenderBufferBase::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    const std::size_t n = ::strnlen(data, std::min<std::size_t>(length, std::size_t(INT_MAX)));
    return importCorrectionsData(QString::fromUtf8(data, int(n)));
}

} // namespace zelto::nimbulo
