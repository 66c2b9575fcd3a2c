// A point-cloud track's header: its sensor and port, selection, the time
// offset of its clips, and removal.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Item {
    id: header
    property var track: null
    property var timelineModel: null
    signal selectRequested()

    readonly property bool selected: track ? track.controlSelected : false
    readonly property string title: {
        if (!track)
            return ""
        var name = track.lidarName ? track.lidarName : qsTr("Track")
        return track.port !== undefined && track.port > 0 ? name + " : " + track.port : name
    }

    Rectangle {
        width: 3
        height: parent.height
        color: header.selected ? "#3FA7D6" : "transparent"
    }

    MouseArea {
        anchors.fill: parent
        onClicked: header.selectRequested()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 6
        spacing: 4

        Text {
            Layout.fillWidth: true
            text: header.title
            elide: Text.ElideRight
            color: header.selected ? "#EEEEEE" : "#CCCCCC"
            font.pixelSize: 12
        }

        SpinBox {
            id: offsetBox
            objectName: "trackOffset"
            visible: header.track ? header.track.takesTimeOffset : false
            implicitWidth: 96
            implicitHeight: 24
            from: -100000
            to: 100000
            editable: true
            value: header.track ? header.track.getOffset : 0
            font.pixelSize: 11
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Time offset, in hundredths of the unit")
            onValueModified: if (header.track) header.track.setOffset(value)
        }

        ComboBox {
            objectName: "offsetUnit"
            visible: offsetBox.visible
            implicitWidth: 56
            implicitHeight: 24
            font.pixelSize: 11
            palette.buttonText: "#CCCCCC"
            model: ["ms", "s"]
            currentIndex: 1
            onActivated: function(index) {
                if (header.track)
                    header.track.setOffsetMetrics(index === 0 ? 0 : 1)
            }
        }

        IconButton {
            objectName: "removeTrack"
            kind: "close"
            implicitWidth: 22
            implicitHeight: 22
            symbolSize: 8
            color: "#8A8D91"
            tip: qsTr("Remove track")
            onClicked: if (header.track) header.track.deleteTrack()
        }
    }
}
