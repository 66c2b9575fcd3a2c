// The main scene: the stacks' views (one at a time, chosen by tabs) above
// the timeline panel.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: root
    objectName: "mainPanel"
    color: "#1B1C1E"

    readonly property var buffers: renderBuffers

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "panelTabs"
            Layout.fillWidth: true
            visible: root.buffers.length > 1
            background: Rectangle { color: "#1B1C1E" }
            Repeater {
                model: root.buffers
                TabButton {
                    id: tab
                    text: (modelData && modelData.source ? modelData.source.replace(".qml", "") : qsTr("View")) + " " + (index + 1)
                    width: implicitWidth + 24
                    contentItem: Text {
                        text: tab.text
                        font: tab.font
                        color: tab.checked ? "#EEEEEE" : "#8A8D91"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        color: tab.checked ? "#232427" : "#1B1C1E"
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 2
                            color: tab.checked ? "#3FA7D6" : "transparent"
                        }
                    }
                }
            }
        }

        Item {
            id: viewArea
            objectName: "viewArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Repeater {
                model: root.buffers
                RenderBufferPanel {
                    anchors.fill: parent
                    buffer: modelData
                    visible: index === tabs.currentIndex
                }
            }

            EmptyView {
                anchors.fill: parent
                visible: root.buffers.length === 0
            }
        }

        TimelinePanel {
            id: timelinePanel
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
