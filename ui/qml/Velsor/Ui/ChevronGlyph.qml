import QtQuick
import Velsor.Native

// The small down chevron that marks an opener; it fills the box its host gives it.
FittedPath {
    view_width: 10
    view_height: 6
    stroke_width: 1.5
    color: Theme.text
    path: "M 1 1 L 5 5 L 9 1"
}
