// The Noxa panel: the sensor panel with its tables and its CSV corrections.
import QtQuick 2.15

SensorPanel {
    objectName: "noxaPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            objectName: "noxaTables"
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: csvFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: csvFilters }
            ]
        }
    }
}
