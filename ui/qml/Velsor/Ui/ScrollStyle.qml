pragma Singleton
import QtQml
import Velsor.Native

// Whether scrolling lists lay the window's own overlay scroll bar over their right edge: off
// while the window is being built, on once start-up has made it ready.
QtObject {
    // The registry's name for "the window is ready" is windows_platform.
    readonly property bool overlay_bars: App.windows_platform
}
