// A view into the framework: the registered classes and the live category
// instances, as collapsible trees.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQml.Models 2.15

Rectangle {
    id: root
    objectName: "dynamicPanel"
    color: "#1F2023"

    Component {
        id: treeLevel
        Column {
            id: level
            property var treeModel: null
            property var parentIndex: null
            property bool showValue: false
            property int depth: 0
            Repeater {
                model: DelegateModel {
                    id: rows
                    model: level.treeModel
                    rootIndex: level.parentIndex
                    delegate: Column {
                        id: row
                        property bool expanded: false
                        readonly property var childIndex: rows.modelIndex(index)
                        readonly property bool hasChildren: level.treeModel
                                                            ? level.treeModel.rowCount(childIndex) > 0 : false
                        Rectangle {
                            width: root.width
                            height: 22
                            color: rowArea.containsMouse ? "#2A2D31" : "transparent"
                            Text {
                                x: 6 + level.depth * 14
                                anchors.verticalCenter: parent.verticalCenter
                                width: 12
                                text: row.hasChildren ? (row.expanded ? "\u25BE" : "\u25B8") : ""
                                color: "#8A8D91"
                            }
                            Text {
                                x: 22 + level.depth * 14
                                anchors.verticalCenter: parent.verticalCenter
                                width: root.width - x - 8
                                elide: Text.ElideRight
                                color: "#CCCCCC"
                                font.pixelSize: 12
                                text: {
                                    var t = model.Name !== undefined ? String(model.Name) : ""
                                    if (level.showValue && model.Value !== undefined && model.Value !== null)
                                        t += " = " + String(model.Value)
                                    if (model.Class !== undefined && model.Class !== null && String(model.Class) !== "")
                                        t += "   \u00B7 " + String(model.Class)
                                    return t
                                }
                            }
                            MouseArea {
                                id: rowArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: row.expanded = !row.expanded
                            }
                        }
                        Loader {
                            active: row.expanded && row.hasChildren
                            sourceComponent: treeLevel
                            onLoaded: {
                                item.treeModel = level.treeModel
                                item.showValue = level.showValue
                                item.depth = level.depth + 1
                                item.parentIndex = row.childIndex
                            }
                        }
                    }
                }
            }
        }
    }

    TabBar {
        id: tabs
        objectName: "treeTabs"
        width: parent.width
        TabButton { text: qsTr("Classes") }
        TabButton { text: qsTr("Instances") }
    }

    ScrollView {
        anchors.top: tabs.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        Loader {
            sourceComponent: treeLevel
            onLoaded: {
                item.treeModel = Qt.binding(function() { return tabs.currentIndex === 0 ? classModel : categoryModel })
                item.showValue = Qt.binding(function() { return tabs.currentIndex === 1 })
            }
        }
    }
}
