// A live track's body over a clip that records, as the timeline lanes show it.
import QtQuick 2.15
import "../../../qml"

Item {
    width: 800
    height: 34
    QtObject {
        id: liveClip
        objectName: "liveClip"
        property real beginSeconds: 100
        property real endSeconds: 103
        property bool loading: true
        property bool running: true
        property string recordingFile: ""
        property double recordedDatagrams: 0
        function deleteClip() {}
    }
    QtObject {
        id: ruler
        property real rulerTimeBegin: 99
        property real rulerTimeDuration: 6
    }
    DefaultNetTrackBody {
        objectName: "trackBody"
        anchors.fill: parent
        track: ({ clips: [liveClip] })
        timelineModel: ruler
    }
}
