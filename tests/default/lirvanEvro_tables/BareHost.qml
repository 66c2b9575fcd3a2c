// A sensor panel and a tables panel that name nothing of their model.
import QtQuick 2.15
import "../../../qml"

Row {
    width: 1400
    height: 600
    SensorPanel {
        objectName: "barePanel"
        width: 800
        height: parent.height
        renderBuffer: testBuffer
    }
    SensorTables {
        objectName: "bareTables"
        width: 600
        height: parent.height
        renderBuffer: testBuffer
    }
}
