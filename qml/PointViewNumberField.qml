// A labelled number field in tenths of a metre (or of a degree), for the
// selection box's place, size and turn.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

RowLayout {
    id: field
    property string label: ""
    property real number: 0
    property real minimum: -500
    property real maximum: 500
    signal edited(real number)
    spacing: 4

    function show(v) {
        var tenths = Math.round(v * 10)
        if (spin.value !== tenths)
            spin.value = tenths
    }
    onNumberChanged: show(number)
    Component.onCompleted: show(number)

    Label {
        text: field.label
        color: "#8A8D91"
        font.pixelSize: 12
    }
    SpinBox {
        id: spin
        objectName: field.objectName + "Spin"
        editable: true
        from: Math.round(field.minimum * 10)
        to: Math.round(field.maximum * 10)
        stepSize: 1
        implicitWidth: 96
        font.pixelSize: 12
        validator: DoubleValidator {
            bottom: field.minimum
            top: field.maximum
            decimals: 1
            notation: DoubleValidator.StandardNotation
        }
        textFromValue: function(value, locale) { return (value / 10).toFixed(1) }
        valueFromText: function(text, locale) {
            var v = parseFloat(text)
            return isNaN(v) ? spin.value : Math.round(v * 10)
        }
        onValueModified: field.edited(value / 10)
    }
}
