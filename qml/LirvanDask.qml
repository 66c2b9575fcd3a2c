// The LirvanDask panel: the sensor panel with its channel switches and the
// heads' tables, plus the channel configuration and coordinate transform
// files, the fault-message switch and view, and the background-light image.
import QtQuick 2.15
import QtQuick.Layouts 1.15

SensorPanel {
    objectName: "lirvanDaskPanel"
    hasChannelList: true
    tables: Component {
        LirvanHeadTables {
            id: daskTables
            objectName: "lirvanDaskTables"
            extraActions: [
                { title: qsTr("Import channel configuration"), invokable: "importChannelConfigFile", save: false, filters: csvFilters },
                { title: qsTr("Export channel configuration"), invokable: "exportChannelConfigFile", save: true, filters: csvFilters },
                { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false, filters: [qsTr("All files (*)")] },
                { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true, filters: [qsTr("All files (*)")] }
            ]
            extraSwitches: [{ title: qsTr("Fault messages"), property: "faultmessageViewEnabled" }]

            statusViews: Component {
                ColumnLayout {
                    id: daskViews
                    spacing: 4
                    readonly property var rb: daskTables.renderBuffer
                    readonly property bool faultsOn: rb ? rb.faultmessageViewEnabled : false
                    // Fetched anew on each change: reading resets the model.
                    property var faults: null
                    function fetchFaults() { faults = rb && faultsOn ? rb.faultmessageModel : null }
                    onRbChanged: fetchFaults()
                    onFaultsOnChanged: fetchFaults()
                    Component.onCompleted: fetchFaults()
                    Connections {
                        target: daskViews.rb
                        ignoreUnknownSignals: true
                        function onFaultmessageModelChanged() { daskViews.fetchFaults() }
                    }
                    implicitHeight: (faultView.visible ? faultView.Layout.preferredHeight + spacing : 0) +
                                    lightView.implicitHeight

                    // The distinct function-safety values of the frame.
                    StatusTableView {
                        id: faultView
                        objectName: "faultMessageView"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 160
                        visible: daskViews.faultsOn
                        model: daskViews.faults
                        columnWidths: [240, 120]
                    }

                    // One cell per azimuth column (across) and elevation
                    // (down, the highest first); the buffer's image runs
                    // column by column, each down its elevations.
                    BackgroundLightView {
                        id: lightView
                        renderBuffer: daskViews.rb
                        columns: 605
                        rows: 205
                        columnMajor: true
                    }
                }
            }
        }
    }
}
