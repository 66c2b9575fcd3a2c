#include "default_lirvanSuvo_pcap_parser.h"

#include "data_paths.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

namespace zelto::nimbulo {

DefaultLirvanSuvoPcapFrameRenderBuffer::DefaultLirvanSuvoPcapFrameRenderBuffer(QObject* parent)
    : LirvanHeadFrameRenderBuffer(parent)
{
    importTMBFile(dataFolder() + QStringLiteral("/csv/corrections/rntc.csv"));
}

void DefaultLirvanSuvoPcapFrameRenderBuffer::setDistanceCorrectionState(bool on)
{
    calibration.distanceCorrection.enabled = on;
    // The head's block count never picks other parameters: the defaults hold.
    qDebug() << "setDistanceCorrectionState" << on << "optical radius" << OpticalCenterCorrection::kOpticalRadius;
    emit renderStateChanged();
}

bool DefaultLirvanSuvoPcapFrameRenderBuffer::importTMBFile(const QString& path)
{
    qDebug() << "importTMBFile" << path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importTMBFile(in);
}

bool DefaultLirvanSuvoPcapFrameRenderBuffer::importTMBFile(QTextStream& in)
{
    // Read only here and by the monitor on the parser's run: the table is
    // filled before any run.
    std::lock_guard<std::mutex> lock(frameMutex());
    return readThermistorTable(in, calibration.thermistor);
}

} // namespace zelto::nimbulo
