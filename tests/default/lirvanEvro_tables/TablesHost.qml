// Hosts the tables panel as the LirvanEvro panel does.
import QtQuick 2.15
import "../../../qml"

Item {
    width: 900
    height: 600
    LirvanHeadTables {
        objectName: "lirvanEvroTables"
        anchors.fill: parent
        renderBuffer: testBuffer
    }
}
