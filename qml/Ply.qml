// The point-cloud folder panel: the sensor panel over a folder's PLY
// frames. The files carry their points, so there are no calibration tables.
import QtQuick 2.15

SensorPanel {
    objectName: "plyPanel"
}
