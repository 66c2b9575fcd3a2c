// The tables of the spinning Lirvan heads: the monitor view, the corrections
// and firing-time files, and the switches that apply them.
import QtQuick 2.15

SensorTables {
    // Heads without a distance correction show no switch for it.
    property bool hasDistanceCorrection: true
    // A head's further files and switches, after the shared ones.
    property var extraActions: []
    property var extraSwitches: []
    // Heads that move their points by a coordinate transform file, and that
    // report function-safety faults.
    property bool hasCoordinateTransform: false
    property bool hasFaultMessages: false
    // Heads whose decoder keeps the firing times without moving points by
    // them say so on the switch.
    property bool firingTimesMovePoints: true
    hasMonitor: true
    pcdInvokable: "capture2PCD"
    calibrationActions: [
        { title: qsTr("Import corrections"), invokable: "importCorrectionsFile", save: false, filters: csvFilters },
        { title: qsTr("Export corrections"), invokable: "exportCorrectionsFile", save: true, filters: csvFilters },
        { title: qsTr("Import firing times"), invokable: "importFiretimesFile", save: false, filters: csvFilters },
        { title: qsTr("Export firing times"), invokable: "exportFiretimesFile", save: true, filters: csvFilters }
    ].concat(hasCoordinateTransform ? [
        { title: qsTr("Import coordinate transform"), invokable: "importCoordinateTransformFile", save: false, filters: [qsTr("All files (*)")] },
        { title: qsTr("Export coordinate transform"), invokable: "exportCoordinateTransformFile", save: true, filters: [qsTr("All files (*)")] }
    ] : []).concat(extraActions)
    switches: [firingTimesMovePoints ? { title: qsTr("Firing times"), invokable: "setFiretimeCorrectionState" }
                                     : { title: qsTr("Firing times"), invokable: "setFiretimeCorrectionState",
                                         note: qsTr("kept, not applied to points") }].concat(
        hasDistanceCorrection ? [{ title: qsTr("Distance correction"), property: "distanceCorrectionState" }] : []).concat(
        hasFaultMessages ? [{ title: qsTr("Fault messages"), property: "faultmessageViewEnabled" }] : []).concat(
        extraSwitches)
}
