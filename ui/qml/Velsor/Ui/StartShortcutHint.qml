import QtQuick
import Velsor.Native
import Velsor.Ui

// The keyboard hint under the control card: two key caps and "Start / Stop". With the
// platform's keys it reads [Ctrl] [Enter], otherwise [⌘] and a return-arrow cap. It only
// shows the combination; the window's key handler acts on it.
Row {
    id: hint

    readonly property real cap_height: 18.5
    readonly property real cap_padding: 14
    readonly property real glyph_cap_width: 24
    readonly property bool platform_keys: App.windows_platform

    spacing: 4
    height: cap_height

    component KeyCap: Rectangle {
        height: hint.cap_height
        radius: 6
        border.width: 1
        border.color: Theme.border
        color: Theme.surface
    }
    component KeyLabel: Text {
        font.family: Theme.monospace_family
        font.pixelSize: Theme.text_size_2xs
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    KeyCap {
        objectName: "modifier_cap"
        width: modifier.implicitWidth + hint.cap_padding
        KeyLabel {
            id: modifier
            objectName: "modifier_text"
            x: (parent.width - width) / 2
            y: (hint.cap_height - height) / 2
            text: hint.platform_keys ? "Ctrl" : "\u2318"
        }
    }

    KeyCap {
        objectName: "enter_cap"
        width: hint.platform_keys ? enter_text.implicitWidth + hint.cap_padding : hint.glyph_cap_width
        KeyLabel {
            id: enter_text
            objectName: "enter_text"
            visible: hint.platform_keys
            x: (parent.width - width) / 2
            y: (hint.cap_height - height) / 2
            text: "Enter"
        }
        Loader {
            active: !hint.platform_keys
            x: (hint.glyph_cap_width - 12) / 2
            y: (hint.cap_height - 12) / 2
            sourceComponent: SymbolIcon {
                objectName: "return_glyph"
                width: 12
                height: 12
                icon: "return"
                color: Theme.text_muted
            }
        }
    }

    Text {
        objectName: "hint_caption"
        height: hint.cap_height
        text: Lang.t("开始 / 停止", "Start / Stop")
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
