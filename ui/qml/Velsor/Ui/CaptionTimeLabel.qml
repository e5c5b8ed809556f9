import QtQuick
import Velsor.Native

// The clock time beside a caption's speaker name: one monospace line, never wrapped or cut
// short, as wide as its text. The caption reads it to a screen reader as part of itself.
Text {
    height: 18
    font.family: Theme.monospace_family
    font.pixelSize: Theme.text_size_xs
    color: Theme.text_muted
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.NoWrap
    clip: true
}
