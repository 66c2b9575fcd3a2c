// The LirvanIvra panel: the sensor panel with its channel switches, the
// point and monitor tables and the array's calibration files.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanIvraPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            objectName: "lirvanIvraTables"
            readonly property var calibrationFilters: [qsTr("Angle grids (*.dat)"), qsTr("Direction vectors (*.csv)"),
                                                        qsTr("All files (*)")]
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false,
                  filters: calibrationFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true,
                  filters: calibrationFilters }
            ]
        }
    }
}
