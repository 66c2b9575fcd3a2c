// The FMCW panel: the sensor panel in velocity colours, with its channel
// switches, its corrections, calibration-parameter and transform files, the
// filters and their limits, the laser-id reversal and the velocity modes,
// and the field of view of the first run after a measurement.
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
                { title: qsTr("Laser id reverse"), property: "laserIdReverse" },
                { title: qsTr("Velocity mode"), property: "velocityMode", shown: true },
                { title: qsTr("Minus platform velocity"), property: "minusActualVelocity", shown: true }
            ]
            // The filter's limits as the render buffer starts with them: the
            // distances (m), speeds (m/s) and the sub-lidar azimuth windows
            // (degrees); every edit sends the whole list.
            property var limits: [0, 1000, 100, 5.94, 1.66, 169.4, 190.71, 169.5, 191.2, 170.1, 191.5]
            readonly property var limitFields: [
                { title: qsTr("Min distance"), minimum: 0, maximum: 1000 },
                { title: qsTr("Max distance"), minimum: 0, maximum: 1000 },
                { title: qsTr("Max speed"), minimum: 0, maximum: 500 },
                { title: qsTr("Isolated speed"), minimum: 0, maximum: 500 },
                { title: qsTr("Neighbour speed"), minimum: 0, maximum: 500 },
                { title: qsTr("Sub-lidar 1 from"), minimum: -360, maximum: 360 },
                { title: qsTr("to"), minimum: -360, maximum: 360 },
                { title: qsTr("Sub-lidar 2 from"), minimum: -360, maximum: 360 },
                { title: qsTr("to"), minimum: -360, maximum: 360 },
                { title: qsTr("Sub-lidar 3 from"), minimum: -360, maximum: 360 },
                { title: qsTr("to"), minimum: -360, maximum: 360 }
            ]
            function setLimit(index, value) {
                var next = limits.slice()
                next[index] = value
                limits = next
                if (renderBuffer)
                    renderBuffer.setFilter(next)
            }

            statusViews: Component {
                ColumnLayout {
                    spacing: 6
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
                    Flow {
                        objectName: "fmcwFilterLimits"
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: fmcwTables.limitFields
                            PointViewNumberField {
                                objectName: "fmcwLimit" + index
                                label: modelData.title
                                minimum: modelData.minimum
                                maximum: modelData.maximum
                                number: fmcwTables.limits[index]
                                onEdited: function(value) { fmcwTables.setLimit(index, value) }
                            }
                        }
                    }
                }
            }
        }
    }
}
