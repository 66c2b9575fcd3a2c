// A status table of a sensor panel: the model's column names over its rows,
// as the monitor view and the fault-message view show them.
import QtQuick 2.15
import QtQuick.Controls 2.15

Rectangle {
    id: view
    property var model: null
    // Pixels per column, the last repeated for any further one.
    property var columnWidths: [60, 240]
    readonly property int rows: model ? table.rows : 0
    function widthOf(column) { return columnWidths[Math.min(column, columnWidths.length - 1)] }

    color: "#202020"
    border.color: "#404040"
    clip: true

    Row {
        id: statusHeader
        height: 24
        Repeater {
            model: view.model ? view.model.columnNames : []
            Rectangle {
                width: view.widthOf(index)
                height: statusHeader.height
                color: "#2E2E2E"
                border.color: "#454545"
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    verticalAlignment: Text.AlignVCenter
                    color: "#E6E6E6"
                    font.bold: true
                    font.pixelSize: 12
                    text: modelData
                }
            }
        }
    }

    TableView {
        id: table
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: statusHeader.bottom
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        columnWidthProvider: function(column) { return view.widthOf(column) }
        model: view.model
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            implicitHeight: 20
            color: row % 2 ? "#262626" : "#222222"
            Text {
                anchors.fill: parent
                anchors.leftMargin: 4
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: "#E6E6E6"
                font.pixelSize: 12
                text: display === undefined ? "" : String(display)
            }
        }
    }
}
