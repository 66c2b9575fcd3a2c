// The LirvanKelo panel: the sensor panel with its channel switches and the
// heads' tables, with the coordinate transform and the fault messages.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanKeloPanel"
    hasChannelList: true
    tables: Component {
        LirvanHeadTables {
            objectName: "lirvanKeloTables"
            hasCoordinateTransform: true
            hasFaultMessages: true
        }
    }
}
