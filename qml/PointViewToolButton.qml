// A flat tool-bar button of the point view, readable on the dark bar and
// marked while checked.
import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control
    flat: true
    font.pixelSize: 12
    property string tip: ""
    implicitHeight: 28

    contentItem: Text {
        text: control.text
        font: control.font
        color: !control.enabled ? "#5F6266" : (control.checked ? "#EEEEEE" : (control.hovered ? "#E2E4E6" : "#B4B7BB"))
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 60
        radius: 3
        color: control.down ? "#3A3D3F" : (control.checked ? "#2B3A44" : (control.hovered ? "#2F3134" : "transparent"))
        border.color: control.checked ? "#3FA7D6" : "transparent"
    }

    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: 600
    ToolTip.text: tip
}
