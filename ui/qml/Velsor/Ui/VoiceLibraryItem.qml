import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// One saved cloned voice in the voice library's list: its name, its detail (or, when it does not
// fit the service settings, a warning in amber) and the "Use this voice" / "In use" button. The
// row takes the keyboard when the list asks for it (a new `focus_serial` naming its index) and
// reports every focus it gains, so that the list can hand the keyboard back to it later. It
// selects nothing itself: choosing raises `use_voice` and the list decides.
Item {
    id: item

    // The list's row record: name, title (the detail line), usable (fits the settings),
    // selected (in use).
    property var voice: ({})
    property int row_index: 0
    property bool selection_enabled: false
    property bool focus_enabled: false
    property int focus_serial: 0
    property int focus_index: 0

    signal use_voice
    signal focused

    readonly property string name: voice && voice.name !== undefined ? voice.name : ""
    readonly property string detail: voice && voice.title !== undefined ? voice.title : ""
    readonly property bool compatible: voice ? voice.usable === true : false
    readonly property bool in_use: voice ? voice.selected === true : false
    readonly property bool use_allowed: selection_enabled && compatible && !in_use
    readonly property bool row_focused: row_keys.activeFocus
    readonly property bool button_focused: use_button.focused
    readonly property alias use_button: use_button
    readonly property alias row_keys: row_keys

    function take_focus_if_asked() {
        if (focus_enabled && row_index === focus_index)
            row_keys.forceActiveFocus(Qt.TabFocusReason)
    }

    height: VoiceLibraryRules.row_height
    implicitHeight: VoiceLibraryRules.row_height

    onRow_focusedChanged: if (row_focused) focused()
    onButton_focusedChanged: if (button_focused) focused()
    onFocus_serialChanged: take_focus_if_asked()
    Component.onCompleted: {
        if (focus_serial > 0)
            take_focus_if_asked()
    }

    DividerLine {
        objectName: "divider"
        y: 71
        width: item.width
    }

    FocusScope {
        id: row_keys
        objectName: "row_keys"
        anchors.fill: parent
        activeFocusOnTab: true
        // The row takes the keyboard, so the screen reader must hear what it holds.
        Accessible.role: Accessible.ListItem
        Accessible.focusable: true
        Accessible.name: item.name + (item.in_use ? " · " + Lang.t("使用中", "In use") : "")
        Accessible.description: voice_detail.text
        Accessible.onPressAction: if (item.use_allowed) item.use_voice()

        // Return or Space on the row chooses it when it may be chosen, and is taken either way.
        Keys.onPressed: event => {
            if (KeyText.activates(event)) {
                event.accepted = true
                if (item.use_allowed)
                    item.use_voice()
            } else {
                event.accepted = false
            }
        }

        MouseArea {
            anchors.fill: parent
            onPressed: row_keys.forceActiveFocus(Qt.MouseFocusReason)
        }

        Rectangle {
            objectName: "row_focus_outline"
            x: 1
            y: 2
            width: item.width - 18
            height: 68
            radius: 8
            color: "transparent"
            border.width: item.row_focused && FocusVisibility.rings_shown ? 2 : 0
            border.color: Theme.accent
        }

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 0
                spacing: 4
                Text {
                    objectName: "voice_name"
                    Layout.fillWidth: true
                    text: item.name
                    font.pixelSize: Theme.text_size_sm
                    font.weight: Font.Medium
                    font.family: App.ui_font_family
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: voice_detail
                    objectName: "voice_detail"
                    Layout.fillWidth: true
                    text: item.compatible ? item.detail
                                          : Lang.t("与当前服务配置不兼容",
                                                   "Incompatible with the current service settings")
                    font.pixelSize: Theme.text_size_xs
                    font.family: App.ui_font_family
                    color: item.compatible ? Theme.text_muted : Theme.warning_text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item {
                    Layout.fillHeight: true
                }
            }

            ActionButton {
                id: use_button
                objectName: "use_button"
                Layout.preferredWidth: 112
                Layout.minimumWidth: 112
                Layout.maximumWidth: 112
                Layout.preferredHeight: 36
                Layout.alignment: Qt.AlignTop
                compact: false
                variant: "secondary"
                enabled: item.use_allowed
                text: item.in_use ? Lang.t("使用中", "In use") : Lang.t("使用此音色", "Use this voice")
                onClicked: item.use_voice()
            }
        }
    }
}
