import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice manager's list of saved voices: one VoiceLibraryItem per voice, with the themed
// scroll bar over the rows' right padding while it overflows.
Item {
    id: list_area

    // The voice manager it lists the voices of.
    required property Item library
    readonly property alias list: list

    objectName: "voice_list_area"
    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.minimumHeight: 50

    ListView {
        id: list
        WheelScroll { area: list }
        objectName: "voice_list"
        width: list_area.width
        height: list_area.height
        clip: true
        model: library.saved_voices
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        Accessible.role: Accessible.List
        onContentHeightChanged: library.refresh_overflow()
        onHeightChanged: library.refresh_overflow()
        Component.onCompleted: library.refresh_overflow()

        ScrollBar.vertical: ScrollBar {
            objectName: "voice_list_toolkit_bar"
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }
        ScrollBar.horizontal: ScrollBar {
            policy: ScrollBar.AlwaysOff
        }

        delegate: VoiceLibraryItem {
            required property int index
            required property var value
            objectName: "voice_row:" + index
            width: library.content_width
            voice: value
            row_index: index
            selection_enabled: !library.voice_query_running && !library.translating
            focus_enabled: library.focus_zone === library.list_zone
            focus_serial: library.row_focus_serial
            focus_index: library.focused_row
            onFocused: {
                library.focus_zone = library.list_zone
                library.focused_row = index
            }
            onUse_voice: library.use_row(value)
        }
    }

    // The rows keep their width; the bar lies over their right padding.
    Loader {
        objectName: "voice_list_bar_slot"
        active: library.list_bar_shown
        x: library.content_width - 15
        y: (list_area.height - list.height) * 0.5
        sourceComponent: ThemedScrollBar {
            objectName: "voice_list_scroll_bar"
            height: list.height
            page_size: list.height
            maximum: Math.max(list.contentHeight - list.height, 0)
            onScrolled: list.contentY = list.originY - value
            Binding on value {
                value: -(list.contentY - list.originY)
            }
        }
    }
}
