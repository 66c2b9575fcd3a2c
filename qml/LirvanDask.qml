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
                                    lightSwitch.implicitHeight +
                                    (light.visible ? light.Layout.preferredHeight + spacing : 0)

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

                    OnOffSwitch {
                        id: lightSwitch
                        objectName: "backgroundLightSwitch"
                        text: qsTr("Background light")
                    }

                    // One grey cell per azimuth column (across) and elevation
                    // (down, the highest first), redrawn each second while on.
                    Canvas {
                        id: light
                        objectName: "backgroundLightImage"
                        readonly property int columns: 605
                        readonly property int elevations: 205
                        property int paints: 0
                        renderTarget: Canvas.Image
                        renderStrategy: Canvas.Immediate
                        Layout.preferredWidth: columns
                        Layout.preferredHeight: elevations
                        visible: lightSwitch.checked
                        onVisibleChanged: if (visible) requestPaint()
                        Timer {
                            interval: 1000
                            repeat: true
                            running: light.visible
                            onTriggered: light.requestPaint()
                        }
                        onPaint: {
                            var ctx = getContext("2d")
                            var image = ctx.createImageData(columns, elevations)
                            var bytes = daskViews.rb ? new Uint8Array(daskViews.rb.backgroundLight) : null
                            var data = image.data
                            if (bytes && bytes.length === columns * elevations) {
                                // The buffer's image runs azimuth column by
                                // column, each down its elevations.
                                for (var y = 0; y < elevations; ++y) {
                                    for (var x = 0; x < columns; ++x) {
                                        var v = bytes[x * elevations + y]
                                        var i = 4 * (y * columns + x)
                                        image.data[i] = v
                                        image.data[i + 1] = v
                                        image.data[i + 2] = v
                                        image.data[i + 3] = 255
                                    }
                                }
                            }
                            ctx.putImageData(image, 0, 0, 0, 0, columns, elevations)
                            paints++
                        }
                    }
                }
            }
        }
    }
}
