// The FMCW panel: the sensor panel in velocity colours, with its channel
// switches, its corrections, calibration-parameter and transform files, the
// filters and the laser-id reversal, and the field of view of the first run
// after a measurement.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

SensorPanel {
    objectName: "fmcwPanel"
    hasChannelList: true
    velocityColors: true
    tables: Component {
        SensorTables {
            id: fmcwTables
            objectName: "fmcwTables"
            readonly property var transformFilters: [qsTr("All files (*)")]
            hasMonitor: true
            pcdInvokable: "capture2PCD"
            calibrationActions: [
                { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: csvFilters },
                { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: csvFilters },
                { title: qsTr("Import calibration parameters"), invokable: "importCalibParasFile", save: false, filters: csvFilters },
                { title: qsTr("Export calibration parameters"), invokable: "exportCalibParasFile", save: true, filters: csvFilters },
                { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false, filters: transformFilters },
                { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true, filters: transformFilters }
            ]
            switches: [
                { title: qsTr("Point filter"), property: "pointFilterEnabled" },
                { title: qsTr("Sub-lidar filter"), property: "sublidarFilterEnabled" },
                { title: qsTr("Laser id reverse"), property: "laserIdReverse" }
            ]

            statusViews: Component {
                RowLayout {
                    id: fovRow
                    spacing: 6
                    readonly property var rb: fmcwTables.renderBuffer
                    property string fov: ""
                    function fetch() { fov = rb ? String(rb.currentFOV) : "" }
                    onRbChanged: fetch()
                    Component.onCompleted: fetch()
                    Connections {
                        target: fovRow.rb
                        ignoreUnknownSignals: true
                        function onCurrentFOVChanged() { fovRow.fetch() }
                    }
                    Button {
                        text: qsTr("Measure field of view")
                        onClicked: if (fovRow.rb) fovRow.rb.setCurrentFOV()
                    }
                    Label {
                        objectName: "fmcwFieldOfView"
                        text: fovRow.fov
                        color: "#D0D2D5"
                    }
                }
            }
        }
    }
}
