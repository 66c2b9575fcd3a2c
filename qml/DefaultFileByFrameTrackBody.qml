// The body of a track whose clip is a loaded capture, with the cut of the
// capture by time or by frames into a new pcap file.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ClipStrip {
    id: body
    live: false
    clipColor: "#2B5F7A"
    edgeColor: "#3FA7D6"

    readonly property var capture: clipList && clipList.length > 0 ? clipList[0] : null

    // "yyyy-MM-dd hh:mm:ss.zzz" in UTC, the form the clip reads; rounded
    // down, or up for the end of a range so that it keeps its last packet.
    function utcText(seconds, up) {
        var ms = seconds * 1000
        var d = new Date(up ? Math.ceil(ms) : Math.floor(ms))
        function pad(n, w) { var s = String(n); while (s.length < w) s = "0" + s; return s }
        return pad(d.getUTCFullYear(), 4) + "-" + pad(d.getUTCMonth() + 1, 2) + "-" + pad(d.getUTCDate(), 2) + " "
                + pad(d.getUTCHours(), 2) + ":" + pad(d.getUTCMinutes(), 2) + ":" + pad(d.getUTCSeconds(), 2)
                + "." + pad(d.getUTCMilliseconds(), 3)
    }
    function cutByTime(url, from, to) {
        return capture ? capture.cutPcap(url, String(from), String(to)) : false
    }
    function cutByFrames(url, first, last) {
        return capture ? capture.cutPcap(url, Math.floor(first), Math.floor(last)) : false
    }

    ToolButton {
        id: cutButton
        objectName: "cutButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: Math.min(parent.height - 4, 24)
        // A word, not a bare symbol that reads as a close cross.
        visible: body.capture !== null
        text: qsTr("\u2702 Cut\u2026")
        font.pixelSize: 11
        palette.buttonText: "#E6E6E6"
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Cut the capture")
        onClicked: {
            fromField.text = body.utcText(body.capture.beginSeconds)
            toField.text = body.utcText(body.capture.endSeconds, true)
            firstFrame.value = 0
            lastFrame.value = Math.max(0, body.capture.frameCount - 1)
            cutResult.text = ""
            cutPopup.open()
        }
    }

    // The program's file dialog, made when first needed (one per track
    // would hold a widget dialog for every track).
    property var saveDialog: null
    property bool cutByFramesPending: false
    function dialog() {
        if (!saveDialog) {
            saveDialog = Qt.createQmlObject('import ZeltoQmlFileDialog 1.0; FileDialog { dialogMode: 3 }', body)
            saveDialog.nameFilters = [qsTr("Capture files (*.pcap)"), qsTr("All files (*)")]
            saveDialog.accepted.connect(function() {
                var ok = body.cutByFramesPending
                        ? body.cutByFrames(saveDialog.fileUrl, firstFrame.value, lastFrame.value)
                        : body.cutByTime(saveDialog.fileUrl, fromField.text, toField.text)
                cutResult.text = ok ? qsTr("Written.") : qsTr("Nothing was written.")
            })
        }
        return saveDialog
    }
    function askTarget(byFrames) {
        cutByFramesPending = byFrames
        dialog().open()
    }

    Popup {
        id: cutPopup
        modal: true
        focus: true
        parent: Overlay.overlay
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 12

        GridLayout {
            columns: 3
            columnSpacing: 8
            rowSpacing: 6

            Label { text: qsTr("From") }
            TextField {
                id: fromField
                Layout.preferredWidth: 200
                selectByMouse: true
            }
            Item { width: 1; height: 1 }

            Label { text: qsTr("To") }
            TextField {
                id: toField
                Layout.preferredWidth: 200
                selectByMouse: true
            }
            Button {
                text: qsTr("Cut by time\u2026")
                onClicked: body.askTarget(false)
            }

            Label { text: qsTr("Frames") }
            RowLayout {
                SpinBox {
                    id: firstFrame
                    from: 0
                    to: body.capture ? Math.max(0, body.capture.frameCount - 1) : 0
                    editable: true
                }
                SpinBox {
                    id: lastFrame
                    from: 0
                    to: body.capture ? Math.max(0, body.capture.frameCount - 1) : 0
                    editable: true
                }
            }
            Button {
                text: qsTr("Cut by frames\u2026")
                onClicked: body.askTarget(true)
            }

            Label {
                id: cutResult
                Layout.columnSpan: 2
                color: "#B0B0B0"
            }
            Button {
                text: qsTr("Close")
                onClicked: cutPopup.close()
            }
        }
    }
}
