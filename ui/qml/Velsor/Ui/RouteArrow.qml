import QtQuick
import Velsor.Native

// The right-pointing arrow between two route nodes.
FittedPath {
    width: 20
    height: 14
    view_width: 20
    view_height: 14
    stroke_width: 1.5
    color: Theme.text_muted
    path: "M 1 7 L 18 7 M 13 2 L 18 7 L 13 12"
}
