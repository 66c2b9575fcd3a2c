// The timeline panel: transport, cursor date and time, play speed, play by
// frame, live mode, the ruler with its zoom, and one lane per track.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: panel

    property var timelineModel: null
    property var tracks: []
    property var renderBufferList: []
    property int headerWidth: 300
    property int laneHeight: 34
    property int maxVisibleLanes: 4

    readonly property color textColor: "#CCCCCC"
    readonly property color dimColor: "#8A8D91"
    readonly property color accent: "#3FA7D6"
    readonly property color liveColor: "#E0564A"
    readonly property color lineColor: "#3A3D3F"

    readonly property bool hasTimeline: timelineModel !== null && timelineModel !== undefined
    readonly property int trackCount: tracks ? tracks.length : 0
    // Play by frame as the first buffer that can play by frame has it.
    readonly property bool frameModeOn: {
        for (var i = 0; i < renderBufferList.length; ++i)
            if (renderBufferList[i] && renderBufferList[i].playByFrame !== undefined)
                return renderBufferList[i].playByFrame
        return false
    }
    readonly property bool frameModeAvailable: {
        for (var i = 0; i < renderBufferList.length; ++i)
            if (renderBufferList[i] && renderBufferList[i].playByFrame !== undefined)
                return true
        return false
    }

    color: "#232427"
    // A scene rebuilt in the middle of a scrub must not leave the gate on.
    Component.onDestruction: if (hasTimeline) timelineModel.skipExecution = false
    implicitHeight: controls.height + ruler.height + lanes.height + 1

    function secondsAt(x) {
        return timelineModel.rulerTimeBegin + x / Math.max(1, ruler.width) * timelineModel.rulerTimeDuration
    }
    function xAt(seconds) {
        return (seconds - timelineModel.rulerTimeBegin) / timelineModel.rulerTimeDuration * ruler.width
    }
    function zoom(factor) {
        timelineModel.rulerTimeDuration = timelineModel.rulerTimeDuration * factor
    }
    function setPlayByFrame(on) {
        for (var i = 0; i < renderBufferList.length; ++i)
            if (renderBufferList[i] && renderBufferList[i].playByFrame !== undefined)
                renderBufferList[i].playByFrame = on
    }
    function selectTrack(track) {
        for (var i = 0; i < trackCount; ++i)
            if (tracks[i])
                tracks[i].setControlSelected(tracks[i] === track)
    }

    Rectangle { width: parent.width; height: 1; color: panel.lineColor }

    // Transport and readouts.
    RowLayout {
        id: controls
        objectName: "timelineControls"
        x: 8
        y: 1
        width: parent.width - 16
        height: 40
        spacing: 8

        IconButton {
            id: playButton
            objectName: "playButton"
            kind: panel.hasTimeline && panel.timelineModel.playing ? "pause" : "play"
            symbolSize: 14
            implicitWidth: 34
            implicitHeight: 34
            tip: kind === "pause" ? qsTr("Pause") : qsTr("Play")
            onClicked: panel.timelineModel.playing = !panel.timelineModel.playing
        }

        Button {
            id: liveButton
            objectName: "liveButton"
            visible: panel.hasTimeline && panel.timelineModel.livingVisible
            checkable: true
            checked: panel.hasTimeline && panel.timelineModel.living
            text: qsTr("LIVE")
            font.bold: true
            palette.buttonText: checked ? panel.liveColor : panel.dimColor
            onToggled: panel.timelineModel.living = checked
        }

        // Records every live stream into the documents folder; each live
        // track shows its file and datagram count.
        Button {
            id: recordButton
            objectName: "recordButton"
            visible: panel.hasTimeline && (panel.timelineModel.livingVisible || panel.timelineModel.recording)
            checkable: true
            checked: panel.hasTimeline && panel.timelineModel.recording
            text: checked ? qsTr("\u25CF REC") : qsTr("\u25CB REC")
            font.bold: true
            palette.buttonText: checked ? panel.liveColor : panel.dimColor
            // Hidden after a toggle until the pointer comes back: the text
            // it showed described the state before.
            property bool tipDismissed: false
            hoverEnabled: true
            onHoveredChanged: if (!hovered) tipDismissed = false
            ToolTip.visible: hovered && !tipDismissed
            ToolTip.delay: 500
            ToolTip.text: checked ? qsTr("Stop recording") : qsTr("Record the live streams to pcap files")
            onToggled: { tipDismissed = true; panel.timelineModel.recording = checked }
        }

        Column {
            Layout.alignment: Qt.AlignVCenter
            Text {
                objectName: "cursorDate"
                text: panel.hasTimeline ? panel.timelineModel.dateString(panel.timelineModel.cursorSeconds) : ""
                color: panel.dimColor
                font.pixelSize: 11
            }
            Text {
                objectName: "cursorTime"
                text: panel.hasTimeline ? panel.timelineModel.msTimeString(panel.timelineModel.cursorSeconds) : ""
                color: panel.textColor
                font.pixelSize: 15
                font.family: "monospace"
            }
        }

        Item { Layout.fillWidth: true }

        OnOffSwitch {
            id: frameSwitch
            objectName: "playByFrame"
            text: qsTr("By frame")
            enabled: panel.frameModeAvailable
            checked: panel.frameModeOn
            onToggled: panel.setPlayByFrame(checked)
        }

        Label { text: qsTr("Speed"); color: panel.dimColor }
        ComboBox {
            id: speedBox
            objectName: "playSpeed"
            implicitWidth: 86
            palette.buttonText: panel.textColor
            model: ["0.1\u00D7", "0.25\u00D7", "0.5\u00D7", "1\u00D7", "2\u00D7", "4\u00D7", "8\u00D7"]
            readonly property var scales: [0.1, 0.25, 0.5, 1, 2, 4, 8]
            currentIndex: {
                if (!panel.hasTimeline)
                    return 3
                var i = scales.indexOf(panel.timelineModel.playTimeScale)
                return i < 0 ? 3 : i
            }
            onActivated: function(index) { panel.timelineModel.playTimeScale = scales[index] }
        }

        IconButton {
            objectName: "zoomOut"
            kind: "minus"
            symbolSize: 11
            tip: qsTr("Zoom out")
            onClicked: panel.zoom(1.5)
        }
        IconButton {
            objectName: "zoomIn"
            kind: "plus"
            symbolSize: 11
            tip: qsTr("Zoom in")
            onClicked: panel.zoom(1 / 1.5)
        }

        Text {
            objectName: "fps"
            Layout.minimumWidth: 52
            horizontalAlignment: Text.AlignRight
            text: (panel.hasTimeline ? panel.timelineModel.fps : 0) + " fps"
            color: panel.dimColor
            font.pixelSize: 12
        }
    }

    // Ruler: ticks and times of the visible span; click or drag to scrub,
    // the wheel zooms.
    Rectangle {
        id: rulerStrip
        y: controls.y + controls.height
        width: parent.width
        height: 26
        color: "#1E1F21"

        Text {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            text: panel.trackCount === 1 ? qsTr("1 track") : panel.trackCount + qsTr(" tracks")
            color: panel.dimColor
            font.pixelSize: 11
        }

        Canvas {
            id: ruler
            objectName: "ruler"
            x: panel.headerWidth
            width: parent.width - panel.headerWidth
            height: parent.height

            function tickStep() {
                var steps = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300,
                             600, 1800, 3600, 7200, 21600, 43200, 86400]
                var duration = panel.timelineModel.rulerTimeDuration
                for (var i = 0; i < steps.length; ++i)
                    if (steps[i] / duration * width >= 90)
                        return steps[i]
                return steps[steps.length - 1]
            }

            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                if (!panel.hasTimeline || width <= 0 || panel.timelineModel.rulerTimeDuration <= 0)
                    return
                var begin = panel.timelineModel.rulerTimeBegin
                var duration = panel.timelineModel.rulerTimeDuration
                var step = tickStep()
                var minor = step / 5
                ctx.strokeStyle = "#55585C"
                ctx.lineWidth = 1
                ctx.beginPath()
                var first = Math.ceil(begin / minor)
                for (var k = first; (k * minor - begin) / duration * width <= width; ++k) {
                    var x = Math.round((k * minor - begin) / duration * width) + 0.5
                    var major = Math.abs(k * minor / step - Math.round(k * minor / step)) < 1e-6
                    ctx.moveTo(x, height)
                    ctx.lineTo(x, height - (major ? 9 : 4))
                }
                ctx.stroke()
                ctx.fillStyle = "#A0A3A7"
                ctx.font = "10px sans-serif"
                for (var m = Math.ceil(begin / step); (m * step - begin) / duration * width <= width; ++m) {
                    var t = m * step
                    var mx = (t - begin) / duration * width
                    var label = step < 1 ? panel.timelineModel.msTimeString(t)
                                         : panel.timelineModel.timeString(t)
                    ctx.fillText(label, mx + 3, 11)
                }
            }

            Connections {
                target: panel.timelineModel
                function onRulerTimeBeginChanged() { ruler.requestPaint() }
                function onRulerTimeDurationChanged() { ruler.requestPaint() }
            }
            onWidthChanged: requestPaint()

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton
                onPressed: function(mouse) {
                    panel.timelineModel.skipExecution = true
                    panel.timelineModel.cursorSeconds = panel.secondsAt(mouse.x)
                }
                onPositionChanged: function(mouse) {
                    if (pressed)
                        panel.timelineModel.cursorSeconds = panel.secondsAt(mouse.x)
                }
                onReleased: function(mouse) {
                    panel.timelineModel.cursorSeconds = panel.secondsAt(mouse.x)
                    panel.timelineModel.skipExecution = false
                }
                onCanceled: panel.timelineModel.skipExecution = false
                onWheel: function(wheel) { panel.zoom(wheel.angleDelta.y > 0 ? 1 / 1.25 : 1.25) }
            }
        }
    }

    // One lane per track: its header (the track's own file) and its body
    // (the clips, drawn by the file the track names) on the ruler's scale.
    ListView {
        id: lanes
        objectName: "lanes"
        y: rulerStrip.y + rulerStrip.height
        width: parent.width
        height: Math.max(1, Math.min(panel.trackCount, panel.maxVisibleLanes)) * panel.laneHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: panel.tracks
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            id: lane
            readonly property var track: modelData
            readonly property bool selected: track ? track.controlSelected : false
            width: lanes.width
            height: panel.laneHeight
            color: selected ? "#2A2D31" : (index % 2 ? "#212225" : "#1F2023")

            Loader {
                id: header
                width: panel.headerWidth
                height: parent.height
                source: lane.track ? lane.track.source : ""
                onLoaded: {
                    if (item.hasOwnProperty("track")) item.track = lane.track
                    if (item.hasOwnProperty("timelineModel")) item.timelineModel = panel.timelineModel
                }
                Connections {
                    target: header.item
                    ignoreUnknownSignals: true
                    function onSelectRequested() { panel.selectTrack(lane.track) }
                }
            }

            Item {
                id: body
                x: panel.headerWidth
                width: parent.width - panel.headerWidth
                height: parent.height
                clip: true

                MouseArea {
                    anchors.fill: parent
                    onPressed: function(mouse) {
                        panel.selectTrack(lane.track)
                        panel.timelineModel.skipExecution = true
                        panel.timelineModel.cursorSeconds = panel.secondsAt(mouse.x)
                    }
                    onPositionChanged: function(mouse) {
                        if (pressed)
                            panel.timelineModel.cursorSeconds = panel.secondsAt(mouse.x)
                    }
                    onReleased: panel.timelineModel.skipExecution = false
                    onCanceled: panel.timelineModel.skipExecution = false
                    onWheel: function(wheel) { panel.zoom(wheel.angleDelta.y > 0 ? 1 / 1.25 : 1.25) }
                }

                Loader {
                    anchors.fill: parent
                    source: lane.track ? lane.track.trackBody : ""
                    onLoaded: {
                        if (item.hasOwnProperty("track")) item.track = lane.track
                        if (item.hasOwnProperty("timelineModel")) item.timelineModel = panel.timelineModel
                    }
                }
            }

            Rectangle { y: parent.height - 1; width: parent.width; height: 1; color: "#2C2E31" }
        }

        Text {
            anchors.centerIn: parent
            visible: panel.trackCount === 0
            text: qsTr("No tracks")
            color: "#5F6266"
            font.pixelSize: 12
        }
    }

    // The cursor across the ruler and the lanes.
    Rectangle {
        id: playhead
        objectName: "playhead"
        readonly property real offset: panel.hasTimeline ? panel.xAt(panel.timelineModel.cursorSeconds) : -1
        visible: offset >= 0 && offset <= ruler.width
        x: panel.headerWidth + offset - width / 2
        y: rulerStrip.y
        width: 2
        height: rulerStrip.height + lanes.height
        color: panel.accent
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 10
            height: 6
            radius: 2
            color: panel.accent
        }
    }
}
