// The LirvanDask panel: the sensor panel with its channel switches and the
// heads' tables, plus the channel configuration and coordinate transform
// files and the fault-message switch.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanDaskPanel"
    hasChannelList: true
    tables: Component {
        LirvanHeadTables {
            objectName: "lirvanDaskTables"
            extraActions: [
                { title: qsTr("Import channel configuration"), invokable: "importChannelConfigFile", save: false, filters: csvFilters },
                { title: qsTr("Export channel configuration"), invokable: "exportChannelConfigFile", save: true, filters: csvFilters },
                { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false, filters: [qsTr("All files (*)")] },
                { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true, filters: [qsTr("All files (*)")] }
            ]
            extraSwitches: [{ title: qsTr("Fault messages"), property: "faultmessageViewEnabled" }]
        }
    }
}
