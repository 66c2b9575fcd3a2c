// The play controls of a mirror head's panel: the play mode, the frames the
// last-frames mode shows, the mirror side decoded (for the heads whose
// frames follow the side, when `sideChoices` names them) and a switch per
// mirror field; below them the fault-message view while it is switched on.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: views
    property var renderBuffer: null
    readonly property var modes: [qsTr("One field"), qsTr("Last frames"), qsTr("Whole frames, raw azimuth"),
                                  qsTr("Whole frames")]
    readonly property int fields: 8
    // The frame model's choices by value (empty: the head has none).
    property var sideChoices: []
    readonly property bool faultsOn: renderBuffer ? renderBuffer.faultmessageViewEnabled : false
    // Fetched anew on each change: reading resets the model.
    property var faults: null
    function fetchFaults() { faults = renderBuffer && faultsOn ? renderBuffer.faultmessageModel : null }
    onRenderBufferChanged: fetchFaults()
    onFaultsOnChanged: fetchFaults()
    Component.onCompleted: fetchFaults()
    Connections {
        target: views.renderBuffer
        ignoreUnknownSignals: true
        function onFaultmessageModelChanged() { views.fetchFaults() }
    }
    spacing: 4
    implicitHeight: controls.implicitHeight + fieldRow.implicitHeight + spacing +
                    (faultView.visible ? faultView.Layout.preferredHeight + spacing : 0)

    RowLayout {
        id: controls
        Layout.fillWidth: true
        spacing: 6
        Label { text: qsTr("Play"); color: "#B0B0B0" }
        // The buffer starts in mode 0 and does not report its mode back.
        ComboBox {
            id: modeBox
            objectName: "playMode"
            model: views.modes
            implicitWidth: 190
            onActivated: if (views.renderBuffer) views.renderBuffer.setCurrentMode(index)
        }
        Label { text: qsTr("Frames"); color: "#B0B0B0"; enabled: modeBox.currentIndex === 1 }
        SpinBox {
            objectName: "framesShown"
            from: 1
            to: 64
            value: 1
            enabled: modeBox.currentIndex === 1
            onValueModified: {
                if (!views.renderBuffer)
                    return
                views.renderBuffer.setLastAllDisplayFrames(value)
                // The count signals nothing: setting the mode again redraws.
                views.renderBuffer.setCurrentMode(modeBox.currentIndex)
            }
        }
        Label { text: qsTr("Mirror side"); color: "#B0B0B0"; visible: views.sideChoices.length > 0 }
        ComboBox {
            objectName: "frameModel"
            visible: views.sideChoices.length > 0
            model: views.sideChoices
            implicitWidth: 130
            currentIndex: views.sideChoices.length > 0 && views.renderBuffer ? views.renderBuffer.frameModel : 0
            onActivated: if (views.renderBuffer) views.renderBuffer.frameModel = index
        }
        Item { Layout.fillWidth: true }
    }

    // Each field switch keeps its own state; the buffer only inverts.
    Flow {
        id: fieldRow
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: views.fields
            CheckBox {
                objectName: "fieldSwitch" + index
                text: qsTr("Field %1").arg(index)
                checked: true
                onToggled: if (views.renderBuffer) views.renderBuffer.toggleField(index)
            }
        }
    }

    StatusTableView {
        id: faultView
        objectName: "faultMessageView"
        Layout.fillWidth: true
        Layout.preferredHeight: 160
        visible: views.faultsOn
        model: views.faults
        columnWidths: [240, 120]
    }
}
