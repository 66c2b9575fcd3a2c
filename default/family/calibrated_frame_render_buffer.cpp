/*
 * Feeds corrections text from a path, an open stream or memory to the model's parseCorrections(),
 * which returns a Commit instead of changing the tables itself. The import functions run the parse
 * inside CalibrationFiles::call and then apply the Commit, while readCorrectionsFile() leaves that
 * to its caller. The firing-time hooks refuse by throwing.
 */
#include "calibrated_frame_render_buffer.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zelto::nimbulo {

PcapCorrectionsFrameRenderBufferBase::PcapCorrectionsFrameRenderBufferBase(QObject* parent)
    : PcapFrameRenderBufferBase(parent)
{
}

PcapCorrectionsFrameRenderBufferBase::Commit PcapCorrectionsFrameRenderBufferBase::readCorrectionsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    return parseCorrections(in);
}

PcapCorrectionsFrameRenderBufferBase::Commit PcapCorrectionsFrameRenderBufferBase::parseFiretimes(QTextStream&)
{
    throw std::invalid_argument("no firing-time file");
}

bool PcapCorrectionsFrameRenderBufferBase::writeFiretimes(const QString&)
{
    throw std::invalid_argument("no firing-time file");
}

bool PcapCorrectionsFrameRenderBufferBase::importCorrectionsFile(QTextStream& in)
{
    return CalibrationFiles::call([&] { return CalibrationFiles::commitWhole(parseCorrections(in)); });
}

bool PcapCorrectionsFrameRenderBufferBase::importCorrectionsData(const QString& text)
{
    qDebug().noquote() << text;
    // QTextStream takes a non-const QString pointer and keeps it, so this copy has to outlive the
    // parse.
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    return CalibrationFiles::call([&] {
        Commit commit = parseCorrections(in);
        if (!commit)
            return false;
        commitOnOwnerThread(this, std::move(commit));
        return true;
    });
}

bool PcapCorrectionsFrameRenderBufferBase::importCorrectionsData(char* data, std::size_t length)
{
    if (!data)
        return false;
    // The text ends at the first zero byte or at length, whichever comes first. The INT_MAX cap
    // keeps the int(n) conversion below from overflowing.
    const std::size_t n = ::strnlen(data, std::min<std::size_t>(length, std::size_t(INT_MAX)));
    return importCorrectionsData(QString::fromUtf8(data, int(n)));
}

} // namespace zelto::nimbulo
