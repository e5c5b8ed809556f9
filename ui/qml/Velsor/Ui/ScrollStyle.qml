pragma Singleton
import QtQml
import Velsor.Native

// Whether scrolling lists lay the window's own overlay scroll bar over their right edge: off
// while the window is being built, on once start-up has made it ready; and how far a wheel
// notch moves any scrolling area of the window: the platform's lines per notch (three unless
// the desktop says otherwise) of 20 px each.
QtObject {
    // The registry's name for "the window is ready" is windows_platform.
    readonly property bool overlay_bars: App.windows_platform
    readonly property real wheel_line_px: 20
    readonly property real wheel_step: Math.max(Qt.styleHints.wheelScrollLines, 1) * wheel_line_px
}
