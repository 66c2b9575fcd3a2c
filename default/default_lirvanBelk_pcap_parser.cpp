/*
 * Supplies the message tables for LirvanBelk corrections and firing-time files, and the text of
 * the status line.
 */
#include "default_lirvanBelk_pcap_parser.h"

namespace zelto::nimbulo {

// Only the leading number tells one refusal from another, so keep the numbers distinct within a
// table.
const ChannelCsvMessages kBelkCorrectionsMessages = {
    "1.Invalid input file!", "2.Invalid input file!", {"3.Invalid input file!", "4.Invalid input file!"},
    "5.Invalid input file!", "6.Invalid input file!"};
const ChannelCsvMessages kBelkFiretimesMessages = {
    "1.Invalid input file!", "2.Invalid input file!", {"3.Invalid input file!", nullptr},
    "4.Invalid input file!", "5.Invalid input file!"};

// A motor speed of 600 starts the line with "Motor Speed: 600" and two tabs.
QString DefaultLirvanBelkPcapFrameRenderBuffer::status()
{
    return QStringLiteral("Motor Speed: ") + QString::number(status_.motorSpeed) + QStringLiteral("\t\t") +
           QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

} // namespace zelto::nimbulo
