// A sensor panel's tables: the point table (sortable, reorderable columns,
// CSV export), the monitor view of the sensor status, the model's
// calibration files and switches, and the PCD capture of the current frame.
// The sensor panel shows it beside its point view.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Item {
    id: tables
    property var renderBuffer: null

    // What the model has. A calibration action is { title, invokable, save,
    // filters }: the buffer's invokable is given the file chosen in an open
    // (or, with save, a save) dialog. A switch is { title, invokable } or
    // { title, property }: the invokable is called with, or the property set
    // to, the switch's state; a `note` is shown after its title (what the
    // switch does not do for this model).
    property bool hasMonitor: false
    property var calibrationActions: []
    property var switches: []
    // The buffer's invokable that writes the frame to a PCD file; none, no
    // button.
    property string pcdInvokable: ""
    // Further views of the sensor's state, below the monitor view: made with
    // `tables` in reach, sized by their implicit height.
    property Component statusViews: null

    // The models, fetched anew on each change signal: reading the property
    // resets the model, so the views reread every cell.
    property var sheet: null
    property var monitor: null
    // Bumped whenever the sort or the column order changes, to refresh the
    // header texts.
    property int headerRevision: 0
    readonly property int pointRows: sheet ? pointTable.rows : 0
    readonly property int monitorRows: monitor ? monitorView.rows : 0
    readonly property int columnWidth: 104

    function fetchSheet() { sheet = renderBuffer ? renderBuffer.spreadSheetModel : null; headerRevision++ }
    function fetchMonitor() { monitor = renderBuffer && hasMonitor ? renderBuffer.monitorModel : null }
    // A change of rows, sort or selection takes effect when the stack runs
    // again; switching the table on asks for that run.
    function relist() { if (renderBuffer && tableSwitch.checked) renderBuffer.spreadSheetEnabled = true }

    function sortMark(column) {
        if (!sheet)
            return ""
        var order = sheet.getSort(column)
        return order === 1 ? " \u25B2" : (order === -1 ? " \u25BC" : "")
    }
    function cycleSort(column) {
        if (!sheet)
            return
        var order = sheet.getSort(column)
        sheet.setSort(column, order === 0 ? 1 : (order === 1 ? -1 : 0))
        headerRevision++
        relist()
    }
    function moveColumn(column, by) {
        if (!sheet)
            return
        var target = column + by
        if (target < 0 || target >= sheet.columnNames.length)
            return
        sheet.swap(column, target)
        sheet.saveCurrentColumnNames()
        sheet.columnNamesChanged()
        fetchSheet()
    }

    onRenderBufferChanged: { fetchSheet(); fetchMonitor() }
    Component.onCompleted: { fetchSheet(); fetchMonitor() }

    Connections {
        target: tables.renderBuffer
        ignoreUnknownSignals: true
        function onSpreadSheetModelChanged() { tables.fetchSheet() }
        function onMonitorModelChanged() { tables.fetchMonitor() }
    }

    // One dialog for every file action, made when first needed;
    // `fileAction(buffer, url)` does what its file is for.
    property var fileDialog: null
    property var fileAction: null
    function fileChosen(url) {
        var rb = tables.renderBuffer
        if (!rb || !fileAction)
            return
        if (rb.clearLastFailure)
            rb.clearLastFailure()
        var ok = fileAction(rb, url)
        // A refusal says why, where the buffer knows.
        var reason = ok || !rb.lastFailure ? "" : rb.lastFailure()
        resultText.text = ok ? qsTr("Done.") : (reason ? qsTr("Failed: %1").arg(reason) : qsTr("Failed."))
    }
    function dialog() {
        if (!fileDialog) {
            fileDialog = Qt.createQmlObject('import ZeltoQmlFileDialog 1.0; FileDialog {}', tables)
            fileDialog.accepted.connect(function() { tables.fileChosen(tables.fileDialog.fileUrl) })
        }
        return fileDialog
    }
    function ask(action, save, filters) {
        dialog()
        fileAction = action
        fileDialog.dialogMode = save ? 3 : 0
        fileDialog.selectExisting = !save
        fileDialog.nameFilters = filters
        fileDialog.open()
    }
    function askFor(invokable, save, filters) {
        ask(function(rb, url) { return rb[invokable](url) }, save, filters)
    }
    function exportTable() {
        ask(function(rb, url) { return tables.sheet ? tables.sheet.exportPointsInformation(url) : false },
            true, csvFilters)
    }
    function toggle(choice, on) {
        var rb = tables.renderBuffer
        if (!rb)
            return
        if (choice.invokable)
            rb[choice.invokable](on)
        else
            rb[choice.property] = on
    }
    readonly property var csvFilters: [qsTr("CSV files (*.csv)"), qsTr("All files (*)")]

    // Light text on a lighter ground: the file actions read as enabled.
    component ActionButton: Button {
        palette.button: "#3C4047"
        palette.buttonText: "#E6E6E6"
        palette.windowText: "#E6E6E6"
    }

    // Content taller than the dock scrolls rather than squeezing the tables
    // below their own heights.
    Flickable {
        id: scroller
        objectName: "tablesScroller"
        anchors.fill: parent
        anchors.margins: 4
        clip: true
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { objectName: "tablesScrollBar" }

    Item {
        id: content
        width: scroller.width
        // At least the dock's height, so the point table takes what is
        // spare. The layout's height feeds back into its implicit one (the
        // rows of buttons flow anew): what it needs is taken after the
        // change, not within it.
        property real needed: 0
        function takeNeeded() { needed = column.implicitHeight }
        height: Math.max(scroller.height, needed)
        Connections {
            target: column
            function onImplicitHeightChanged() { Qt.callLater(content.takeNeeded) }
        }
        Component.onCompleted: takeNeeded()

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 4

        Flow {
            Layout.fillWidth: true
            spacing: 6

            OnOffSwitch {
                id: tableSwitch
                text: qsTr("Point table")
                checked: tables.renderBuffer ? tables.renderBuffer.spreadSheetEnabled : false
                onToggled: if (tables.renderBuffer) tables.renderBuffer.spreadSheetEnabled = checked
            }
            CheckBox {
                text: qsTr("All points")
                enabled: tableSwitch.checked
                checked: tables.sheet ? tables.sheet.allDisplayed : false
                onToggled: {
                    if (tables.sheet)
                        tables.sheet.allDisplayed = checked
                    tables.relist()
                }
            }
            OnOffSwitch {
                id: monitorSwitch
                visible: tables.hasMonitor
                text: qsTr("Monitor")
                checked: tables.renderBuffer && tables.hasMonitor ? tables.renderBuffer.monitorViewEnabled : false
                onToggled: if (tables.renderBuffer) tables.renderBuffer.monitorViewEnabled = checked
            }
            // Each keeps its own state: the buffers read theirs back as off
            // whatever is stored.
            // A switch marked `shown` starts as the buffer's property reads.
            Repeater {
                model: tables.switches
                OnOffSwitch {
                    objectName: modelData.property ? modelData.property + "Switch" : ""
                    text: modelData.note ? modelData.title + " (" + modelData.note + ")" : modelData.title
                    checked: modelData.shown === true && tables.renderBuffer ? tables.renderBuffer[modelData.property] === true
                                                                             : false
                    onToggled: tables.toggle(modelData, checked)
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: tables.calibrationActions
                ActionButton {
                    text: modelData.title
                    onClicked: tables.askFor(modelData.invokable, modelData.save === true, modelData.filters)
                }
            }
            ActionButton {
                text: qsTr("Export table")
                enabled: tables.sheet !== null
                onClicked: tables.exportTable()
            }
            ActionButton {
                visible: tables.pcdInvokable !== ""
                text: qsTr("Capture PCD")
                onClicked: tables.askFor(tables.pcdInvokable, true, [qsTr("PCD files (*.pcd)"), qsTr("All files (*)")])
            }
            Label {
                id: resultText
                objectName: "fileResult"
                color: "#B0B0B0"
                width: Math.min(implicitWidth, column.width)
                wrapMode: Text.Wrap
            }
        }

        // The point table: a header of titles (click: sort, right-click:
        // move) over the rows.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            color: "#202020"
            border.color: "#404040"
            clip: true

            ListView {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 24
                orientation: ListView.Horizontal
                interactive: false
                contentX: pointTable.contentX
                model: tables.sheet ? tables.sheet.columnNames.length : 0
                delegate: Rectangle {
                    width: tables.columnWidth
                    height: header.height
                    color: "#2E2E2E"
                    border.color: "#454545"
                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: "#E6E6E6"
                        font.bold: true
                        font.pixelSize: 12
                        text: tables.headerRevision >= 0 && tables.sheet
                              ? tables.sheet.columnNames[index] + tables.sortMark(index) : ""
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: {
                            if (mouse.button === Qt.RightButton)
                                columnMenu.popup()
                            else
                                tables.cycleSort(index)
                        }
                    }
                    Menu {
                        id: columnMenu
                        MenuItem {
                            text: qsTr("Move left")
                            enabled: index > 0
                            onTriggered: tables.moveColumn(index, -1)
                        }
                        MenuItem {
                            text: qsTr("Move right")
                            enabled: tables.sheet ? index + 1 < tables.sheet.columnNames.length : false
                            onTriggered: tables.moveColumn(index, 1)
                        }
                    }
                }
            }

            TableView {
                id: pointTable
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                columnWidthProvider: function() { return tables.columnWidth }
                model: tables.sheet
                ScrollBar.vertical: ScrollBar {}
                ScrollBar.horizontal: ScrollBar {}
                delegate: Rectangle {
                    implicitHeight: 20
                    color: row % 2 ? "#262626" : "#222222"
                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: "#E6E6E6"
                        font.pixelSize: 12
                        text: display === undefined ? "" : String(display)
                    }
                }
            }
        }

        // The monitor view: the sensor's status values of the packet tails.
        StatusTableView {
            id: monitorView
            objectName: "monitorView"
            Layout.fillWidth: true
            Layout.preferredHeight: 200
            Layout.minimumHeight: Layout.preferredHeight
            visible: monitorSwitch.checked
            model: tables.monitor
        }

        // A model's further views of the sensor's state, below the monitor.
        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            Layout.minimumHeight: Layout.preferredHeight
            visible: item !== null && item.implicitHeight > 0
            active: tables.statusViews !== null
            sourceComponent: tables.statusViews
        }
    }
    }
    }
}
