#include "calibrated_frame_render_buffer.h"

#include "calibration_file.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zelto::nimbulo {

PcapCalibratedFrameRenderBufferBase::PcapCalibratedFrameRenderBufferBase(QObject* parent)
    : PcapFrameRenderBufferBase(parent)
{
}

namespace {

// An import or export of the calibration: a refusal a hook has reported
// itself adds nothing, any other is reported here.
template <class F>
bool calibrationCall(F&& f)
{
    try {
        return reportedCall(std::forward<F>(f));
    } catch (const ReportedRefusal&) {
        return false;
    }
}

// Runs a whole import's commit; no commit is a refusal without a message.
bool commitWhole(const PcapCalibratedFrameRenderBufferBase::Commit& commit)
{
    if (!commit)
        return false;
    commit();
    return true;
}

} // namespace

PcapCalibratedFrameRenderBufferBase::Commit PcapCalibratedFrameRenderBufferBase::readCorrectionsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    return parseCorrections(in);
}

PcapCalibratedFrameRenderBufferBase::Commit PcapCalibratedFrameRenderBufferBase::readFiretimesFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::invalid_argument(kOpenFileError);
    QTextStream in(&file);
    return parseFiretimes(in);
}

bool PcapCalibratedFrameRenderBufferBase::importFile(const QString& path,
                                                     Commit (PcapCalibratedFrameRenderBufferBase::*read)(const QString&))
{
    return calibrationCall([&] { return commitWhole((this->*read)(path)); });
}

bool PcapCalibratedFrameRenderBufferBase::exportFile(const QString& path,
                                                     bool (PcapCalibratedFrameRenderBufferBase::*write)(const QString&))
{
    return calibrationCall([&] {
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
    return importFile(path, &PcapCalibratedFrameRenderBufferBase::readCorrectionsFile);
}

bool PcapCalibratedFrameRenderBufferBase::importCorrectionsFile(QTextStream& in)
{
    return calibrationCall([&] { return commitWhole(parseCorrections(in)); });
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
    return importFile(path, &PcapCalibratedFrameRenderBufferBase::readFiretimesFile);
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
    return calibrationCall([&] {
        Commit commit = parseCorrections(in);
        if (!commit)
            return false;
        commitOnOwnerThread(this, std::move(commit));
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
