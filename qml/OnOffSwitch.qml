// An on/off switch whose state reads at a glance on the dark panels: a lit
// groove with the knob at the right when on, a dim one with the knob at the
// left when off.
import QtQuick 2.15
import QtQuick.Controls 2.15

Switch {
    id: control
    property color accent: "#3FA7D6"

    indicator: Rectangle {
        objectName: "switchGroove"
        implicitWidth: 34
        implicitHeight: 18
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? control.accent : "#2A2C2F"
        border.color: control.checked ? control.accent : "#6A6D71"
        opacity: control.enabled ? 1 : 0.4

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            radius: 7
            color: control.checked ? "#FFFFFF" : "#8A8D91"
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: !control.enabled ? "#6A6D71" : (control.checked ? "#EEEEEE" : "#B4B7BB")
    }
}
