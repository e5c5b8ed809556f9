import QtQuick
import Velsor.Native
import Velsor.Ui

// The venue page's choice between one output and several, and, with several, the note and the
// list of additional outputs. Everything shown comes from the host's bindings; every edit
// leaves as a signal, or through the window's picker the rows open, and shows only once the
// window writes the new state back.
Column {
    id: editor

    required property RootState root_state
    property bool locked: false
    property bool multi_output: false
    property var language_options: []
    property var output_rows: null

    signal select_mode(bool multi)
    signal add_output
    signal remove_output(int index)

    readonly property real top_padding: 8
    readonly property real button_spacing: 8
    readonly property real button_min_width: 64
    readonly property real button_width: Math.max((width - button_spacing) / 2, button_min_width)

    // A row's Remove held the keyboard as it acted; the window's answer has not come yet. When
    // it switches the mode off, the list goes with the keyboard in it, which goes on to the mode
    // now in force.
    property bool keyboard_in_list: false

    onMulti_outputChanged: {
        if (!multi_output && keyboard_in_list)
            one_output.take_focus()
        keyboard_in_list = false
    }
    Connections {
        target: editor.output_rows
        function onRevision_changed() {
            editor.keyboard_in_list = false
        }
    }

    topPadding: top_padding
    spacing: 10

    Item {
        objectName: "mode_row"
        implicitWidth: 2 * editor.button_min_width + editor.button_spacing
        width: editor.width
        height: 32

        ActionButton {
            id: one_output
            objectName: "one_output_button"
            width: editor.button_width
            height: 30
            text: Lang.t("一路输入 · 一路输出", "One input · One output")
            variant: editor.multi_output ? "ghost" : "primary"
            enabled: !editor.locked
            onClicked: editor.select_mode(false)
        }

        ActionButton {
            objectName: "multi_output_button"
            x: editor.button_width + editor.button_spacing
            width: editor.button_width
            height: 30
            text: Lang.t("一路输入 · 多路输出", "One input · Multiple outputs")
            variant: editor.multi_output ? "primary" : "ghost"
            enabled: !editor.locked
            onClicked: editor.select_mode(true)
        }
    }

    Loader {
        active: editor.multi_output
        visible: active
        width: editor.width
        sourceComponent: TextLabel {
            objectName: "output_note"
            height: implicitHeight
            text: Lang.t("上方为输出 1。每个输出请选择不同的扬声器，所有语言共享同一路输入。",
                         "Output 1 is above. Choose a different speaker for each output. All languages share one input.")
            font_size: 12
            wrap: "word-wrap"
            color: Theme.text_muted
        }
    }

    Loader {
        active: editor.multi_output
        visible: active
        width: editor.width
        sourceComponent: VenueOutputList {
            objectName: "venue_output_list"
            root_state: editor.root_state
            width: editor.width
            locked: editor.locked
            output_rows: editor.output_rows
            language_options: editor.language_options
            onAdd_output: editor.add_output()
            onRemove_output: row => {
                editor.keyboard_in_list = keyboard_row >= 0
                editor.remove_output(row)
            }
        }
    }
}
