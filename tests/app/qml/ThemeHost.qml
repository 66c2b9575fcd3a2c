// A tool tip and both states of the panels' switch, as the program's
// scenes show them.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../../qml"

Rectangle {
    width: 400
    height: 200
    color: "#232427"
    OnOffSwitch {
        objectName: "switchOn"
        x: 20
        y: 20
        text: "On"
        checked: true
    }
    OnOffSwitch {
        objectName: "switchOff"
        x: 20
        y: 60
        text: "Off"
    }
    Item {
        objectName: "tipAnchor"
        x: 200
        y: 20
        width: 100
        height: 20
        // What a hovered control's attached tip shows.
        ToolTip {
            visible: true
            text: "Remove track"
        }
    }
}
