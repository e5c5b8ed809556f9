import QtQuick
import Velsor.Native

// The hairline under the history page's header.
Rectangle {
    implicitHeight: 1
    height: 1
    color: Theme.border
}
