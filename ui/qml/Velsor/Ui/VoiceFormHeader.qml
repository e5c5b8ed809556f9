import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice creation form's header: the provider's title and the close button, which leads
// back to the reference audio.
Item {
    id: header

    required property Item form

    function focus_close_button() {
        close_button.take_focus()
    }

    objectName: "header"
    Layout.fillWidth: true
    Layout.preferredHeight: 36
    Layout.minimumHeight: 36
    readonly property alias title: title_text.text
    Text {
        id: title_text
        objectName: "form_title"
        width: parent.width - 36
        height: parent.height
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: header.form.doubao_selected ? Lang.t("豆包 · 创建音色", "Doubao · Create voice")
                                   : Lang.t("千问 · 创建音色", "Qwen · Create voice")
        font.pixelSize: Theme.text_size_lg
        font.weight: 600
        font.family: App.ui_font_family
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ActionButton {
        id: close_button
        objectName: "close_button"
        x: parent.width - 36
        width: 36
        height: 36
        compact: false
        side_padding: 0
        icon: "close"
        accessible_label: Lang.t("返回参考音频", "Return to reference audio")
        onClicked: header.form.close()
        onFocusedChanged: {
            if (focused)
                header.form.focused_field = 0
        }
    }
}
