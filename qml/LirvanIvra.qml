// The LirvanIvra panel: the sensor panel with its channel and column
// switches, the point and monitor tables, the array's calibration files (the
// binary angle grids, the direction vectors read, the angle CSV written) and
// the coordinate transform, and the background light of the array.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanIvraPanel"
    hasChannelList: true
    hasColumnList: true
    tables: Component {
        SensorTables {
            id: ivraTables
            objectName: "lirvanIvraTables"
            readonly property var calibrationFilters: [qsTr("Angle grids (*.dat)"), qsTr("Direction vectors (*.csv)"),
                                                        qsTr("All files (*)")]
            readonly property var anyFile: [qsTr("All files (*)")]
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false,
                  filters: calibrationFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true,
                  filters: [qsTr("Angle grids (*.dat)"), qsTr("All files (*)")] },
                // Any name not ending in ".dat" gets the angle CSV.
                { title: qsTr("Export angles"), invokable: "exportCorrectionsFile", save: true,
                  filters: [qsTr("Angle CSV (*.csv)"), qsTr("All files (*)")] },
                { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false,
                  filters: anyFile },
                { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true,
                  filters: anyFile }
            ]
            // One cell per pixel: the channels down, the columns across.
            statusViews: Component {
                BackgroundLightView {
                    renderBuffer: ivraTables.renderBuffer
                    columns: 512
                    rows: 384
                }
            }
        }
    }
}
