// The Obel panel: the sensor panel with its channel list, the point and
// monitor tables and its CSV corrections.
import QtQuick 2.15

SensorPanel {
    objectName: "obelPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            objectName: "obelTables"
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: csvFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: csvFilters }
            ]
        }
    }
}
