// The panel of the LirvanBelk and LirvanArno heads: the sensor panel with
// its channel switches and the heads' tables, without a monitor view or a
// distance correction.
import QtQuick 2.15

SensorPanel {
    objectName: "lirvanTeskPanel"
    hasChannelList: true
    tables: Component {
        LirvanHeadTables {
            objectName: "lirvanTeskTables"
            hasMonitor: false
            hasDistanceCorrection: false
        }
    }
}
