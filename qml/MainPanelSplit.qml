// The main scene in split layout: every stack's view side by side above the
// timeline panel.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: root
    objectName: "mainPanelSplit"
    color: "#1B1C1E"

    readonly property var buffers: renderBuffers
    readonly property int columns: Math.max(1, Math.ceil(Math.sqrt(buffers.length)))

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: viewArea
            objectName: "viewArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            GridLayout {
                anchors.fill: parent
                anchors.margins: 2
                columns: root.columns
                rowSpacing: 2
                columnSpacing: 2
                Repeater {
                    model: root.buffers
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        color: "#1B1C1E"
                        border.color: modelData && modelData.controlSelected ? "#3FA7D6" : "#2C2E31"
                        RenderBufferPanel {
                            anchors.fill: parent
                            anchors.margins: 1
                            buffer: modelData
                        }
                    }
                }
            }

            EmptyView {
                anchors.fill: parent
                visible: root.buffers.length === 0
            }
        }

        TimelinePanel {
            objectName: "timelinePanel"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            visible: timeline.controlPanelDisplayed
            timelineModel: timeline
            tracks: trackBuffers
            renderBufferList: root.buffers
        }
    }
}
