// A flat button with a drawn symbol ("play", "pause", "plus", "minus",
// "close"), crisp at any font.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: button
    property string kind: "play"
    property color color: "#CCCCCC"
    property color hoverColor: "#EEEEEE"
    property string tip: ""
    property real symbolSize: 12
    signal clicked()

    implicitWidth: 30
    implicitHeight: 30

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: area.pressed ? "#3A3D3F" : (area.containsMouse ? "#2F3134" : "transparent")
    }

    Canvas {
        id: symbol
        anchors.centerIn: parent
        width: button.symbolSize
        height: button.symbolSize
        property color ink: area.containsMouse ? button.hoverColor : button.color
        onInkChanged: requestPaint()
        Connections {
            target: button
            function onKindChanged() { symbol.requestPaint() }
        }
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = ink
            ctx.strokeStyle = ink
            var w = width, h = height
            if (button.kind === "play") {
                ctx.beginPath()
                ctx.moveTo(w * 0.15, 0)
                ctx.lineTo(w, h / 2)
                ctx.lineTo(w * 0.15, h)
                ctx.closePath()
                ctx.fill()
            } else if (button.kind === "pause") {
                ctx.fillRect(w * 0.12, 0, w * 0.28, h)
                ctx.fillRect(w * 0.60, 0, w * 0.28, h)
            } else if (button.kind === "plus" || button.kind === "minus") {
                ctx.fillRect(0, h * 0.42, w, h * 0.16)
                if (button.kind === "plus")
                    ctx.fillRect(w * 0.42, 0, w * 0.16, h)
            } else if (button.kind === "close") {
                ctx.lineWidth = 1.6
                ctx.beginPath()
                ctx.moveTo(1, 1)
                ctx.lineTo(w - 1, h - 1)
                ctx.moveTo(w - 1, 1)
                ctx.lineTo(1, h - 1)
                ctx.stroke()
            }
        }
    }

    // A click changes what the tip would say: it stays hidden until the
    // pointer comes back.
    property bool tipDismissed: false
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: { button.tipDismissed = true; button.clicked() }
        onContainsMouseChanged: if (!containsMouse) button.tipDismissed = false
    }

    ToolTip.visible: tip !== "" && area.containsMouse && !tipDismissed
    ToolTip.delay: 500
    ToolTip.text: tip
}
