// The body of a track whose clip is a live stream.
import QtQuick 2.15

ClipStrip {
    live: true
    clipColor: "#5A2E2B"
    edgeColor: "#E0564A"
}
