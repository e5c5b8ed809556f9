import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice manager's header: the provider's title, "Prepare reference audio" and the close
// button.
RowLayout {
    // The voice manager it heads.
    required property Item library
    readonly property alias prepare_button: prepare_button
    readonly property alias close_button: close_button

    objectName: "voice_library_header"
    Layout.fillWidth: true
    Layout.preferredHeight: 36
    spacing: 0

    readonly property alias title: title_text.text

    Text {
        id: title_text
        objectName: "voice_library_title"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: library.provider_is_doubao ? Lang.t("豆包 · 我的音色", "Doubao · My voices")
                                       : Lang.t("千问 · 我的音色", "Qwen · My voices")
        font.pixelSize: Theme.text_size_lg
        font.weight: Font.DemiBold
        font.family: App.ui_font_family
        color: Theme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ActionButton {
        id: prepare_button
        objectName: "prepare_button"
        Layout.preferredWidth: 190
        Layout.minimumWidth: 190
        Layout.preferredHeight: 36
        compact: false
        variant: "secondary"
        enabled: library.prepare_enabled
        text: Lang.t("准备参考音频", "Prepare reference audio")
        onClicked: library.prepare_reference()
    }
    ActionButton {
        id: close_button
        objectName: "close_button"
        Layout.preferredWidth: 36
        Layout.minimumWidth: 36
        Layout.maximumWidth: 36
        Layout.preferredHeight: 36
        compact: false
        variant: "ghost"
        icon: "close"
        accessible_label: Lang.t("关闭音色管理", "Close voice manager")
        onClicked: library.close()
    }
}
