// Hosts a capture track's body as the timeline's lanes do.
import QtQuick 2.15
import "../../../qml"

Item {
    width: 800
    height: 40
    DefaultFileByFrameTrackBody {
        objectName: "trackBody"
        anchors.fill: parent
        track: testTrack
    }
}
