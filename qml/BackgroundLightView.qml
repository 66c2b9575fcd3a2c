// A sensor's background-light image under its switch: one grey cell per
// byte of the render buffer's backgroundLight, redrawn each second while
// on. The bytes run row by row, or with `columnMajor` column by column; a
// buffer whose image may be smaller than columns x rows names its row width
// in backgroundLightColumns (the rest stays black).
import QtQuick 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: view
    property var renderBuffer: null
    property int columns: 0
    property int rows: 0
    property bool columnMajor: false
    spacing: 4

    OnOffSwitch {
        id: lightSwitch
        objectName: "backgroundLightSwitch"
        text: qsTr("Background light")
    }

    Canvas {
        id: light
        objectName: "backgroundLightImage"
        property int paints: 0
        renderTarget: Canvas.Image
        renderStrategy: Canvas.Immediate
        Layout.preferredWidth: view.columns
        Layout.preferredHeight: view.rows
        visible: lightSwitch.checked
        onVisibleChanged: if (visible) requestPaint()
        Timer {
            interval: 1000
            repeat: true
            running: light.visible
            onTriggered: light.requestPaint()
        }
        onPaint: {
            var ctx = getContext("2d")
            var columns = view.columns, rows = view.rows
            var image = ctx.createImageData(columns, rows)
            var rb = view.renderBuffer
            var bytes = rb ? new Uint8Array(rb.backgroundLight) : null
            // The bytes' own width (the stride of a row), and what of it fits.
            var stride = view.columnMajor ? rows : columns
            var complete = bytes !== null && bytes.length === columns * rows
            if (rb && !view.columnMajor && rb.backgroundLightColumns !== undefined) {
                stride = rb.backgroundLightColumns
                complete = bytes !== null && stride > 0 && bytes.length % stride === 0
            }
            var across = complete ? (view.columnMajor ? columns : Math.min(stride, columns)) : 0
            var down = complete ? (view.columnMajor ? rows : Math.min(bytes.length / stride, rows)) : 0
            var data = image.data
            for (var y = 0; y < down; ++y) {
                for (var x = 0; x < across; ++x) {
                    var v = view.columnMajor ? bytes[x * stride + y] : bytes[y * stride + x]
                    var i = 4 * (y * columns + x)
                    data[i] = v
                    data[i + 1] = v
                    data[i + 2] = v
                    data[i + 3] = 255
                }
            }
            ctx.putImageData(image, 0, 0, 0, 0, columns, rows)
            paints++
        }
    }
}
