import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The reference audio page's header: the provider's title and the button back to the voice
// library.
Item {
    // The reference audio page it heads.
    required property Item reference_page
    readonly property alias close_button: close_button
    readonly property alias title_text: title.text

    objectName: "header_row"
    Layout.fillWidth: true
    Layout.preferredHeight: Math.max(title.implicitHeight, 36)

    Text {
        id: title
        objectName: "page_title"
        width: Math.max(parent.width - close_button.width, 0)
        height: parent.height
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: reference_page.doubao_selected ? Lang.t("豆包 · 参考音频", "Doubao · Reference audio")
                                   : Lang.t("千问 · 参考音频", "Qwen · Reference audio")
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
        x: parent.width - width
        width: 36
        height: 36
        compact: false
        icon: "close"
        accessible_label: Lang.t("返回音色库", "Return to voice library")
        onFocusedChanged: if (focused) reference_page.focused_button = ReferencePageRules.Close
        onClicked: reference_page.close_requested()
    }
}
