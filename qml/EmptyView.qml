// What the view shows while no stack is loaded.
import QtQuick 2.15

Item {
    Column {
        anchors.centerIn: parent
        spacing: 10
        Canvas {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 120
            height: 120
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3
                for (var i = 0; i < 3; ++i) {
                    ctx.strokeStyle = Qt.rgba(0.25, 0.65, 0.84, 0.75 - i * 0.2)
                    ctx.beginPath()
                    ctx.arc(60, 60, 18 + i * 18, -Math.PI * 0.85, -Math.PI * 0.15)
                    ctx.stroke()
                }
                ctx.fillStyle = "#CCCCCC"
                ctx.beginPath()
                ctx.arc(60, 60, 7, 0, Math.PI * 2)
                ctx.fill()
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("No sensor data")
            color: "#A0A3A7"
            font.pixelSize: 18
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("A capture or a live stream shows its points here.")
            color: "#6A6D71"
            font.pixelSize: 12
        }
    }
}
