// The LirvanEvro panel: the sensor panel with its channel switches and its
// tables.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanEvroPanel"
    hasChannelList: true
    tables: Component { LirvanHeadTables { objectName: "lirvanEvroTables" } }
}
