// One render buffer's own panel: the file its `source` names, given the
// buffer as `renderBuffer` when it declares that property.
import QtQuick 2.15

Item {
    id: holder
    property var buffer: null
    property string title: ""
    readonly property alias loaded: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        source: holder.buffer && holder.buffer.source ? holder.buffer.source : ""
        onLoaded: {
            if (item.hasOwnProperty("renderBuffer"))
                item.renderBuffer = holder.buffer
        }
    }

    Text {
        anchors.centerIn: parent
        visible: loader.status === Loader.Error
        text: qsTr("Cannot show this view")
        color: "#8A8D91"
    }
}
