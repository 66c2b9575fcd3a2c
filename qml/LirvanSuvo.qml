// The LirvanSuvo panel: the sensor panel with its channel switches and its
// tables.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanSuvoPanel"
    hasChannelList: true
    tables: Component { LirvanHeadTables { objectName: "lirvanSuvoTables"; firingTimesMovePoints: false } }
}
