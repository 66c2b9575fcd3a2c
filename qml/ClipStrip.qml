// The clips of a track placed on the ruler's scale; the track bodies give
// them their colour and their badge.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: strip
    property var track: null
    property var timelineModel: null
    property color clipColor: "#2F6F8F"
    property color edgeColor: "#3FA7D6"
    property bool live: false

    readonly property var clipList: track ? track.clips : []
    readonly property bool hasTimeline: timelineModel !== null && timelineModel !== undefined

    Repeater {
        model: strip.clipList
        Rectangle {
            id: clipItem
            readonly property var clip: modelData
            readonly property real duration: strip.hasTimeline ? strip.timelineModel.rulerTimeDuration : 1
            readonly property real begin: strip.hasTimeline ? strip.timelineModel.rulerTimeBegin : 0
            readonly property bool loading: clip ? clip.loading : false
            readonly property bool running: clip ? clip.running : false
            function scanText() {
                var p = clip ? clip.scanProgress : undefined
                return p === undefined ? qsTr("loading\u2026")
                                       : qsTr("loading %1 %").arg(Math.floor(p * 100))
            }
            readonly property string recordingFile: clip && clip.recordingFile !== undefined ? clip.recordingFile : ""
            function liveText() {
                if (recordingFile !== "")
                    return qsTr("REC %1 \u00B7 %2 datagrams")
                        .arg(recordingFile.replace(/^.*[\\/]/, "")).arg(clip.recordedDatagrams)
                return running ? qsTr("LIVE") : qsTr("stopped")
            }
            x: clip ? (clip.beginSeconds - begin) / duration * strip.width : 0
            width: clip ? Math.max(3, (clip.endSeconds - clip.beginSeconds) / duration * strip.width) : 0
            y: 5
            height: strip.height - 10
            radius: 3
            color: strip.clipColor
            border.color: strip.edgeColor
            border.width: 1
            opacity: loading && !strip.live ? 0.7 : 1.0

            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: Math.max(6, -clipItem.x + 6)
                // A live clip's text (the recording's name and count) may
                // run on past the clip's newest end, where the lane is empty.
                width: strip.live ? Math.max(parent.width - x - 6, implicitWidth) : parent.width - x - 6
                elide: Text.ElideRight
                color: "#E6E6E6"
                font.pixelSize: 11
                objectName: "clipText"
                text: strip.live ? clipItem.liveText()
                                 : (clipItem.loading ? clipItem.scanText() : "")
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: menu.popup()
            }
            Menu {
                id: menu
                MenuItem {
                    text: qsTr("Remove clip")
                    onTriggered: if (clipItem.clip) clipItem.clip.deleteClip()
                }
            }
        }
    }
}
