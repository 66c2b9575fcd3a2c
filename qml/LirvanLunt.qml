// The LirvanLunt panel: the sensor panel with its channel switches and its
// tables, the binary corrections, firing times of both mirror sides and
// coordinate transform, and the mirror head's play controls with the
// mirror side decoded.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanLuntPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            id: luntTables
            objectName: "lirvanLuntTables"
            readonly property var correctionsFilters: [qsTr("Corrections (*.dat)"), qsTr("All files (*)")]
            readonly property var firetimesFilters: [qsTr("Firing times (*.csv *.dat)"), qsTr("All files (*)")]
            readonly property var anyFile: [qsTr("All files (*)")]
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: correctionsFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: correctionsFilters },
                { title: qsTr("Import firing times"), invokable: "importFiretimesFile", save: false, filters: firetimesFilters },
                { title: qsTr("Export firing times"), invokable: "exportFiretimesFile", save: true, filters: csvFilters },
                { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false, filters: anyFile },
                { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true, filters: anyFile }
            ]
            switches: [
                { title: qsTr("Firing times"), invokable: "setFiretimeCorrectionState" }
            ]
            statusViews: Component {
                MirrorFieldViews {
                    objectName: "mirrorFieldViews"
                    renderBuffer: luntTables.renderBuffer
                    sideChoices: [qsTr("Both sides"), qsTr("Side 0"), qsTr("Side 1")]
                }
            }
        }
    }
}
