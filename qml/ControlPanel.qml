// The timeline alone, for a dock at the window's top or bottom.
import QtQuick 2.15

Rectangle {
    objectName: "controlPanel"
    color: "#232427"
    TimelinePanel {
        objectName: "timelinePanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Math.min(implicitHeight, parent.height)
        timelineModel: timeline
        tracks: trackBuffers
        maxVisibleLanes: 2
    }
}
