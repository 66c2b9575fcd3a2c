#pragma once

#include <QString>
#include <QStringList>

namespace zelto::nimbulo {

// What the Listen for Data dialog shows and what the user leaves in it.
struct ListenFields {
    QStringList productModels; // informational only
    QString host = QStringLiteral("Any");
    int udpPort = 0;
    int dorvoPort = 9347;
    int faultPort = 0;
    bool multicastChecked = false;
    QString multicast;
    bool someIpChecked = false;
    QString someIp;
    bool serialChecked = false;
    QString serial;
    int baudRate = 3125000;
    bool ipv6 = false;
};

// Runs the modal dialog on the fields; the fields hold the dialog's state
// afterwards, also when it was cancelled. True when confirmed with "OK".
bool runListenDialog(ListenFields& fields);

} // namespace zelto::nimbulo
