// The LirvanGavo panel: the sensor panel with its channel switches and its
// tables, the binary corrections, firing times, channel configuration and
// coordinate transform, the intensity map of 4.10 and 0x18.27/44, and the mirror head's
// play controls.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanGavoPanel"
    hasChannelList: true
    tables: Component {
        SensorTables {
            id: gavoTables
            objectName: "lirvanGavoTables"
            readonly property var correctionsFilters: [qsTr("Corrections (*.dat)"), qsTr("All files (*)")]
            readonly property var anyFile: [qsTr("All files (*)")]
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: correctionsFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: correctionsFilters },
                { title: qsTr("Import firing times"), invokable: "importFiretimesFile", save: false, filters: csvFilters },
                { title: qsTr("Export firing times"), invokable: "exportFiretimesFile", save: true, filters: csvFilters },
                { title: qsTr("Import channel configuration"), invokable: "importChannelConfigFile", save: false, filters: csvFilters },
                { title: qsTr("Export channel configuration"), invokable: "exportChannelConfigFile", save: true, filters: csvFilters },
                { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false, filters: anyFile },
                { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true, filters: anyFile }
            ]
            switches: [
                { title: qsTr("Firing times"), invokable: "setFiretimeCorrectionState" },
                { title: qsTr("Intensity map"), property: "intensityMapping" }
            ]
            statusViews: Component {
                MirrorFieldViews {
                    objectName: "mirrorFieldViews"
                    renderBuffer: gavoTables.renderBuffer
                }
            }
        }
    }
}
