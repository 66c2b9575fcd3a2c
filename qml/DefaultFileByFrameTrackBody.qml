// The body of a track whose clip is a loaded capture.
import QtQuick 2.15

ClipStrip {
    live: false
    clipColor: "#2B5F7A"
    edgeColor: "#3FA7D6"
}
