import QtQuick
import Velsor.Native
import Velsor.Ui

// The Qwen workspace row: a title and a hint on the left, a 260 px text field on the right. The
// field is linked both ways to the window's workspace text; every edit goes to the application at
// once, which checks it, keeps the bare ID (a pasted API address gives its ID) and reports a
// refusal through the error line under the field.
Item {
    id: row

    property string text: ""
    property string error_text: ""
    property bool read_only: false
    readonly property TextField field: field

    signal edited(string text)

    readonly property string title: Lang.t("空间 ID", "Workspace ID")
    readonly property string hint: Lang.t("可粘贴完整 API URL，自动提取 ID", "Paste a complete API URL to extract its workspace ID")
    readonly property real text_width: Math.max(width - 276, 0)
    readonly property real label_block: hint === "" ? 21 : 21 + 2 + hint_label.height

    function focus_field() {
        field.focus_input()
    }

    height: Math.max(label_block, field.height) + 25
    implicitHeight: height

    DividerLine {
        objectName: "divider"
        y: row.height - 1
        width: row.width
    }

    TextLabel {
        objectName: "title"
        y: 12
        width: row.text_width
        height: 21
        text: row.title
        font_size: 14
        overflow: "elide"
        color: Theme.text
    }

    TextLabel {
        id: hint_label
        objectName: "hint"
        y: 35
        width: row.text_width
        visible: row.hint !== ""
        text: row.hint
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    TextField {
        id: field
        objectName: "workspace_field"
        x: row.width - 260
        y: (row.height - 1 - height) / 2
        width: 260
        height: has_error ? 58 : 38
        placeholder: Lang.t("空间 ID 或 API URL", "Workspace ID or API URL")
        accessible_label: row.title
        error_text: row.error_text
        read_only: row.read_only
        onEdited: value => row.edited(value)
    }
    // The window's text wins whenever the application changes it.
    Binding {
        target: field
        property: "text"
        value: row.text
    }
}
