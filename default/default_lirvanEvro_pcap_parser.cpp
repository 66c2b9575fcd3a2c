#include "default_lirvanEvro_pcap_parser.h"

#include <QDebug>

namespace zelto::nimbulo {

QString DefaultLirvanEvroPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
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

} // namespace zelto::nimbulo
