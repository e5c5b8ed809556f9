import QtQuick
import Velsor.Native

// The speaker's device name in the set-up card's speaker row: one line of monospace text,
// cut with an ellipsis when it does not fit.
Text {
    height: 51
    font.family: Theme.monospace_family
    font.pixelSize: Theme.text_size_body
    color: Theme.text
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
