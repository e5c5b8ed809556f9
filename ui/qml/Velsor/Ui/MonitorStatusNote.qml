import QtQuick
import QtQuick.Shapes
import Velsor.Native
import Velsor.Ui

// The control bar's "Monitor" pill: a headphones icon and the word, tinted in the accent while
// translated monitoring is on. A click, or Space or Return while it holds the keyboard focus,
// raises `clicked`; screen readers hear the whole state with the mix volume. It reports its
// window rectangle through `geometry_changed` (the monitor popup is placed from it).
Item {
    id: note

    property bool monitor_on: false
    property int monitor_volume: 15
    property bool expanded: false

    signal clicked
    signal geometry_changed(real x, real y, real width, real height)

    readonly property real note_height: 42
    // 8 margin, 18 icon, 6 gap, the word, 12 margin.
    readonly property real chrome_width: 44
    readonly property string word: Lang.t("耳返", "Monitor")
    readonly property real word_width: Math.max(word_probe.implicitWidth, 0)
    readonly property real note_width: word_width + chrome_width
    readonly property string status_text: monitor_on
        ? Lang.t("耳返已开启，混入音量 {}%", "Translated monitoring is on, mix volume {}%")
              .replace("{}", String(Math.round(monitor_volume)))
        : Lang.t("耳返已关闭", "Translated monitoring is off")
    readonly property bool has_keyboard_focus: keys.focused
    readonly property bool hovered: pointer.containsMouse
    readonly property color content_color: monitor_on ? Theme.accent : Theme.text_muted

    implicitWidth: note_width
    implicitHeight: note_height
    height: note_height

    Text {
        id: word_probe
        visible: false
        text: note.word
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    Rectangle {
        id: body
        objectName: "note_body"
        anchors.fill: parent
        radius: 12
        color: note.monitor_on ? Theme.accent_soft : note.hovered ? Theme.hover_overlay : "transparent"

        Loader {
            active: note.has_keyboard_focus
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: body
                target_radius: 10
            }
        }

        FittedPath {
            objectName: "monitor_icon"
            x: 8
            y: 12
            width: 18
            height: 18
            stroke_width: 1.7
            color: note.content_color
            path: "M 3 18 L 3 12 A 9 9 0 0 1 21 12 L 21 18 "
                  + "M 21 19 A 2 2 0 0 1 19 21 L 18 21 L 18 15 L 21 15 Z "
                  + "M 3 19 A 2 2 0 0 0 5 21 L 6 21 L 6 15 L 3 15 Z"
        }

        Text {
            objectName: "note_word"
            x: 32
            width: note.word_width
            height: note.note_height
            text: note.word
            font.pixelSize: Theme.text_size_sm
            font.weight: Font.Medium
            font.family: App.ui_font_family
            color: note.content_color
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: note.clicked()
        }

        ActivationKeys {
            id: keys
            Accessible.role: Accessible.Button
            Accessible.name: note.status_text
            Accessible.focusable: true
            Accessible.onPressAction: note.clicked()
            onActivated: note.clicked()
        }
    }

    WindowAnchor {
        target: note
        onMoved: (window_x, window_y, width) => note.geometry_changed(window_x, window_y, width,
                                                                       note.note_height)
    }
}
