// The Mavo panel: the sensor panel with its tables, its binary or text
// corrections and its firing times.
import QtQuick 2.15

SensorPanel {
    objectName: "mavoPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            objectName: "mavoTables"
            readonly property var correctionsFilters: [qsTr("Corrections (*.dat *.bin *.csv)"), qsTr("All files (*)")]
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: correctionsFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: correctionsFilters },
                { title: qsTr("Import firing times"), invokable: "importFiretimesFile", save: false, filters: csvFilters },
                { title: qsTr("Export firing times"), invokable: "exportFiretimesFile", save: true, filters: csvFilters }
            ]
            // The decoders' closed-form model sets the corrected azimuth
            // from its own terms, so a firing-time shift never reaches a point.
            switches: [{ title: qsTr("Firing times"), invokable: "setFiretimeCorrectionState",
                         note: qsTr("kept, not applied to points") }]
        }
    }
}
