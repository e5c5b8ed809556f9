import QtQuick
import QtQuick.Shapes
import Velsor.Native
import Velsor.Ui

// Five vertical sound-level strokes, tallest in the middle: the captions empty state's sign
// that the session is listening.
FittedPath {
    implicitWidth: 28
    implicitHeight: 28
    stroke_width: 1.7
    cap_style: ShapePath.RoundCap
    color: Theme.text_muted
    path: "M 4 10 L 4 14 M 8 7 L 8 17 M 12 4 L 12 20 M 16 8 L 16 16 M 20 10 L 20 14"
}
