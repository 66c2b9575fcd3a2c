// The LirvanFenn panel: the sensor panel with its channel switches and its
// tables, the binary corrections and firing times, and the fault-message
// switch.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanFennPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            objectName: "lirvanFennTables"
            readonly property var correctionsFilters: [qsTr("Corrections (*.dat)"), qsTr("All files (*)")]
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: correctionsFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: correctionsFilters },
                { title: qsTr("Import firing times"), invokable: "importFiretimesFile", save: false, filters: csvFilters },
                { title: qsTr("Export firing times"), invokable: "exportFiretimesFile", save: true, filters: csvFilters }
            ]
            switches: [
                { title: qsTr("Firing times"), invokable: "setFiretimeCorrectionState" },
                { title: qsTr("Fault messages"), property: "faultmessageViewEnabled" }
            ]
        }
    }
}
