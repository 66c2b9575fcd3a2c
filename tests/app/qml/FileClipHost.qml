// A file track's body over a clip whose scan runs, as the timeline lanes
// show it.
import QtQuick 2.15
import "../../../qml"

Item {
    width: 800
    height: 34
    QtObject {
        id: fileClip
        objectName: "fileClip"
        property real beginSeconds: 100
        property real endSeconds: 103
        property bool loading: true
        property bool running: true
        property double scanProgress: 0
        property int frameCount: 3
        function deleteClip() {}
    }
    QtObject {
        id: ruler
        property real rulerTimeBegin: 99
        property real rulerTimeDuration: 6
    }
    DefaultFileByFrameTrackBody {
        objectName: "trackBody"
        anchors.fill: parent
        track: ({ clips: [fileClip] })
        timelineModel: ruler
    }
}
