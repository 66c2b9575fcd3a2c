// A sensor's panel: the frame's points in 3-D (two views side by side in
// split-window mode), the laser view of the newest packet, the status line,
// the colour modes, the selection box and the channel switches, with the
// model's tables at the side. A model's own file names what it has.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Nimbulo.PointView 1.0
import ScenePlayer 1.0

Rectangle {
    id: panel
    color: "#141517"

    property var renderBuffer: null
    // The buffer's channelModel lists the lasers and setDisplayedFlag
    // switches them.
    property bool hasChannelList: false
    // The buffer's columnModel lists the columns and setColumnDisplayedFlag
    // switches them.
    property bool hasColumnList: false
    // The side tables, given `renderBuffer` once made; none, no Tables button.
    property Component tables: null
    // The vertices may carry a radial velocity (I) and intensity (J), the
    // laser view's too: FMCW.
    property bool velocityColors: false
    // Reading the channel model resets it: read once per change, shared by
    // every row of the list.
    readonly property var channels: renderBuffer && hasChannelList ? renderBuffer.channelModel : null
    readonly property var columns: renderBuffer && hasColumnList ? renderBuffer.columnModel : null
    readonly property bool split: renderBuffer ? renderBuffer.splitWindow : false
    readonly property var titles: renderBuffer ? renderBuffer.colorModeTitles : []

    readonly property color ink: "#D0D2D5"
    readonly property color dim: "#8A8D91"
    readonly property color accent: "#3FA7D6"
    readonly property color bar: "#1F2023"

    // A list of switches, one row per channel or column: on, number and the
    // two angles, set through the buffer's `setter`.
    component SwitchPanel: Rectangle {
        id: switchPanel
        property string title
        property string unit
        property var cells: null
        property string setter
        property string listName
        property string switchName
        // The enclosing panel's: an inline component sees none of its ids.
        property var buffer: null
        property color ink
        property color dim
        function setAll(on) {
            if (!switchPanel.buffer || !cells)
                return
            var n = cells.rowCount()
            for (var row = 0; row < n; ++row)
                switchPanel.buffer[setter](row, on, row === n - 1)
        }
        SplitView.preferredWidth: 250
        SplitView.minimumWidth: 180
        color: "#18191B"

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 6
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: switchPanel.title
                    color: switchPanel.ink
                    font.pixelSize: 13
                    Layout.fillWidth: true
                }
                PointViewToolButton {
                    text: qsTr("All")
                    onClicked: switchPanel.setAll(true)
                }
                PointViewToolButton {
                    text: qsTr("None")
                    onClicked: switchPanel.setAll(false)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label { text: qsTr("on"); color: switchPanel.dim; font.pixelSize: 11; Layout.preferredWidth: 34 }
                Label { text: switchPanel.unit; color: switchPanel.dim; font.pixelSize: 11; Layout.preferredWidth: 34 }
                Label { text: qsTr("elev."); color: switchPanel.dim; font.pixelSize: 11; Layout.preferredWidth: 64 }
                Label { text: qsTr("azim."); color: switchPanel.dim; font.pixelSize: 11; Layout.fillWidth: true }
            }
            ListView {
                id: channelList
                objectName: switchPanel.listName
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: switchPanel.cells
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: channelRow
                    width: channelList.width
                    height: 26
                    color: index % 2 ? "#1C1D20" : "#18191B"
                    readonly property var cells: switchPanel.cells

                    function cell(column) {
                        return cells ? cells.data(cells.index(index, column), 0) : undefined
                    }

                    RowLayout {
                        anchors.fill: parent
                        spacing: 0
                        CheckBox {
                            objectName: switchPanel.switchName + index
                            Layout.preferredWidth: 34
                            checked: model.display === true
                            onToggled: {
                                if (switchPanel.buffer)
                                    switchPanel.buffer[switchPanel.setter](index, checked)
                            }
                        }
                        Label {
                            Layout.preferredWidth: 34
                            text: channelRow.cell(1) !== undefined ? channelRow.cell(1) : ""
                            color: switchPanel.ink
                            font.pixelSize: 12
                        }
                        Label {
                            Layout.preferredWidth: 64
                            text: channelRow.cell(2) !== undefined ? Number(channelRow.cell(2)).toFixed(2) : ""
                            color: switchPanel.ink
                            font.pixelSize: 12
                        }
                        Label {
                            Layout.fillWidth: true
                            text: channelRow.cell(3) !== undefined ? Number(channelRow.cell(3)).toFixed(2) : ""
                            color: switchPanel.ink
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }

    function applySelection() {
        if (!renderBuffer)
            return
        renderBuffer.selectionMatrix = mainView.selectionMatrix
    }

    function setBoxTool(on) {
        if (on) {
            mainView.boxCenter = Qt.vector3d(mainView.target.x, mainView.target.y, 0)
            mainView.boxVisible = true
            applySelection()
            if (renderBuffer)
                renderBuffer.selectEnabled = true
        } else {
            mainView.boxVisible = false
            if (renderBuffer)
                renderBuffer.selectEnabled = false
        }
    }

    // The camera path: cameras added one by one, replayed as smooth
    // transitions from the view's camera through each of them.
    property int pathCameras: 0
    property bool pathPlaying: false
    property int pathTransitionsLeft: 0
    ScenePlayer {
        id: cameraPath
        onCameraChanged: mainView.setCamera(camera_pos, camera_up, camera_viewcenter)
        onTransitionFinished: {
            panel.pathTransitionsLeft -= 1
            if (panel.pathTransitionsLeft <= 0 || panel.pathCameras === 0)
                panel.pathPlaying = false
        }
    }
    function addPathCamera() {
        cameraPath.record(mainView.cameraPosition(), mainView.cameraUp(), mainView.target)
        pathCameras += 1
        // A running replay goes on to the new camera too.
        if (pathPlaying)
            pathTransitionsLeft += 1
    }
    function playPath() {
        if (pathCameras === 0 || pathPlaying)
            return
        pathTransitionsLeft = pathCameras
        pathPlaying = true
        cameraPath.replay(mainView.cameraPosition(), mainView.cameraUp(), mainView.target)
    }
    function clearPath() {
        cameraPath.reset()
        pathCameras = 0
    }

    // The box follows the mouse at display rate; the buffer recomputes the
    // selection a few times a second at most.
    Timer {
        id: selectionTimer
        interval: 80
        onTriggered: panel.applySelection()
    }
    Connections {
        target: mainView
        function onBoxChanged() {
            if (mainView.boxVisible && !selectionTimer.running)
                selectionTimer.start()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Tool bar.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            color: panel.bar

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 8

                Label {
                    text: panel.split ? qsTr("Left") : qsTr("Colour")
                    color: panel.dim
                    font.pixelSize: 12
                }
                ComboBox {
                    id: colorBox
                    objectName: "colorMode"
                    model: panel.titles
                    implicitWidth: 140
                    font.pixelSize: 12
                    palette.buttonText: panel.ink
                    // The buffer does not signal its mode: the box shows it as
                    // read with the buffer and writes the user's choice.
                    currentIndex: panel.renderBuffer && count > 0 ? panel.renderBuffer.colorMode : -1
                    onActivated: {
                        if (panel.renderBuffer)
                            panel.renderBuffer.colorMode = index
                    }
                }
                Label {
                    visible: panel.split
                    text: qsTr("Right")
                    color: panel.dim
                    font.pixelSize: 12
                }
                ComboBox {
                    id: splitColorBox
                    objectName: "colorModeSplitWindow"
                    visible: panel.split
                    model: panel.titles
                    implicitWidth: 140
                    font.pixelSize: 12
                    palette.buttonText: panel.ink
                    currentIndex: panel.renderBuffer && count > 0 ? panel.renderBuffer.colorModeSplitWindow : -1
                    onActivated: {
                        if (panel.renderBuffer)
                            panel.renderBuffer.colorModeSplitWindow = index
                    }
                }

                ToolSeparator {}

                PointViewToolButton {
                    objectName: "resetView"
                    text: qsTr("Reset view")
                    onClicked: mainView.resetView()
                    tip: qsTr("Drag to orbit, right or middle drag to pan, wheel to zoom")
                }
                PointViewToolButton {
                    objectName: "addCamera"
                    text: panel.pathCameras > 0 ? qsTr("Add camera (%1)").arg(panel.pathCameras) : qsTr("Add camera")
                    onClicked: panel.addPathCamera()
                    tip: qsTr("Add the current camera to the camera path")
                }
                PointViewToolButton {
                    objectName: "playPath"
                    text: qsTr("Play path")
                    enabled: panel.pathCameras > 0 && !panel.pathPlaying
                    checked: panel.pathPlaying
                    onClicked: panel.playPath()
                    tip: qsTr("Fly through the cameras of the path")
                }
                PointViewToolButton {
                    objectName: "clearPath"
                    text: qsTr("Clear path")
                    enabled: panel.pathCameras > 0
                    onClicked: panel.clearPath()
                    tip: qsTr("Forget the cameras of the path")
                }
                PointViewToolButton {
                    id: boxButton
                    objectName: "selectBox"
                    text: qsTr("Select box")
                    checkable: true
                    onToggled: panel.setBoxTool(checked)
                    tip: qsTr("Shift + drag moves the box, Shift + wheel sizes it")
                }
                PointViewToolButton {
                    id: channelsButton
                    objectName: "channelsButton"
                    visible: panel.hasChannelList
                    text: qsTr("Channels")
                    checkable: true
                }
                PointViewToolButton {
                    id: columnsButton
                    objectName: "columnsButton"
                    visible: panel.hasColumnList
                    text: qsTr("Columns")
                    checkable: true
                }
                PointViewToolButton {
                    id: laserButton
                    objectName: "laserButton"
                    text: qsTr("Laser view")
                    checkable: true
                    checked: true
                }
                PointViewToolButton {
                    id: tablesButton
                    objectName: "tablesButton"
                    visible: panel.tables !== null
                    text: qsTr("Tables")
                    checkable: true
                    onCheckedChanged: if (checked) tablesLoader.active = true
                }
                Item { Layout.fillWidth: true }
            }
        }

        // The selection box's place and size.
        Rectangle {
            objectName: "boxBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            visible: boxButton.checked
            color: "#191A1C"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                spacing: 10
                PointViewNumberField {
                    objectName: "boxX"
                    label: "x"
                    number: mainView.boxCenter.x
                    onEdited: mainView.boxCenter = Qt.vector3d(number, mainView.boxCenter.y, mainView.boxCenter.z)
                }
                PointViewNumberField {
                    objectName: "boxY"
                    label: "y"
                    number: mainView.boxCenter.y
                    onEdited: mainView.boxCenter = Qt.vector3d(mainView.boxCenter.x, number, mainView.boxCenter.z)
                }
                PointViewNumberField {
                    objectName: "boxZ"
                    label: "z"
                    number: mainView.boxCenter.z
                    onEdited: mainView.boxCenter = Qt.vector3d(mainView.boxCenter.x, mainView.boxCenter.y, number)
                }
                PointViewNumberField {
                    objectName: "boxLength"
                    label: qsTr("length")
                    minimum: 0.1
                    number: mainView.boxSize.x
                    onEdited: mainView.boxSize = Qt.vector3d(number, mainView.boxSize.y, mainView.boxSize.z)
                }
                PointViewNumberField {
                    objectName: "boxWidth"
                    label: qsTr("width")
                    minimum: 0.1
                    number: mainView.boxSize.y
                    onEdited: mainView.boxSize = Qt.vector3d(mainView.boxSize.x, number, mainView.boxSize.z)
                }
                PointViewNumberField {
                    objectName: "boxHeight"
                    label: qsTr("height")
                    minimum: 0.1
                    number: mainView.boxSize.z
                    onEdited: mainView.boxSize = Qt.vector3d(mainView.boxSize.x, mainView.boxSize.y, number)
                }
                PointViewNumberField {
                    objectName: "boxTurn"
                    label: qsTr("turn")
                    minimum: -180
                    maximum: 180
                    number: mainView.boxYaw
                    onEdited: mainView.boxYaw = number
                }
                Item { Layout.fillWidth: true }
            }
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            // Channel switches: one row per channel of the model.
            SwitchPanel {
                objectName: "channelPanel"
                buffer: panel.renderBuffer
                ink: panel.ink
                dim: panel.dim
                visible: channelsButton.checked
                title: qsTr("Channels")
                unit: qsTr("ch")
                cells: panel.channels
                setter: "setDisplayedFlag"
                listName: "channelList"
                switchName: "channelSwitch"
            }
            // Column switches, for a model whose columnModel lists them and
            // setColumnDisplayedFlag switches them.
            SwitchPanel {
                objectName: "columnPanel"
                buffer: panel.renderBuffer
                ink: panel.ink
                dim: panel.dim
                visible: columnsButton.checked
                title: qsTr("Columns")
                unit: qsTr("col")
                cells: panel.columns
                setter: "setColumnDisplayedFlag"
                listName: "columnList"
                switchName: "columnSwitch"
            }

            // The 3-D views.
            Item {
                id: viewArea
                objectName: "pointViewArea"
                SplitView.fillWidth: true
                SplitView.minimumWidth: 200

                RowLayout {
                    anchors.fill: parent
                    spacing: 2

                    PointCloudView {
                        id: mainView
                        objectName: "pointView"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        source: panel.renderBuffer
                        colorChannel: 0
                        velocityColors: panel.velocityColors
                    }
                    PointCloudView {
                        id: splitView
                        objectName: "pointViewSplit"
                        visible: panel.split
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        source: panel.split ? panel.renderBuffer : null
                        colorChannel: 1
                        velocityColors: panel.velocityColors
                        // One camera for both halves.
                        interactive: false
                        yaw: mainView.yaw
                        pitch: mainView.pitch
                        distance: mainView.distance
                        target: mainView.target
                        boxVisible: mainView.boxVisible
                        boxCenter: mainView.boxCenter
                        boxSize: mainView.boxSize
                        boxYaw: mainView.boxYaw
                    }
                }

                // The newest packet's lasers, seen from the side.
                Rectangle {
                    objectName: "laserViewFrame"
                    visible: laserButton.checked
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    width: Math.min(240, parent.width / 3)
                    height: Math.min(180, parent.height / 3)
                    color: "#101113"
                    border.color: "#2C2E31"
                    radius: 3

                    PointCloudView {
                        id: laserView
                        objectName: "laserView"
                        anchors.fill: parent
                        anchors.margins: 1
                        source: laserButton.checked ? panel.renderBuffer : null
                        vertexProperty: "laserPoints"
                        format: panel.velocityColors ? PointCloudView.XYZIJ : PointCloudView.XYZI
                        velocityColors: panel.velocityColors
                        autoFrame: true
                        gridVisible: false
                        interactive: false
                        pointSize: 3
                        backgroundColor: "#101113"
                    }
                    Label {
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.margins: 5
                        text: qsTr("Laser view") + (panel.renderBuffer ? "  " + panel.renderBuffer.laserCount : "")
                        color: panel.dim
                        font.pixelSize: 11
                    }
                }

                // Status line.
                Rectangle {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    visible: status.text !== ""
                    width: status.implicitWidth + 16
                    height: status.implicitHeight + 8
                    radius: 3
                    color: "#C0141517"
                    Label {
                        id: status
                        objectName: "statusLine"
                        anchors.centerIn: parent
                        text: panel.renderBuffer && panel.renderBuffer.status
                              ? panel.renderBuffer.status.replace(/\t+$/, "").replace(/\t\t/g, "    ").replace(/\t/g, "  ")
                              : ""
                        color: panel.ink
                        font.pixelSize: 12
                    }
                }
            }

            // Made when first shown (a model's tables hold megabytes of
            // views), kept once made.
            Loader {
                id: tablesLoader
                active: false
                visible: tablesButton.checked
                SplitView.preferredWidth: 440
                SplitView.minimumWidth: 240
                sourceComponent: panel.tables
                onLoaded: item.renderBuffer = Qt.binding(function() { return panel.renderBuffer })
            }
        }
    }
}
