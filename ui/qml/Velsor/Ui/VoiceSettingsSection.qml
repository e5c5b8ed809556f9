import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The audio devices page's voices: the note that the two services keep their voices apart,
// the Qwen and Doubao voice rows, the two voice managers and the voice notice.
Column {
    id: section

    // The audio devices page it is a section of: its width, root state and voice rows.
    required property Item devices_page
    // Why the voice rows and the managers are held: a running meeting keeps its voices, as the
    // Translation tab's voice row says.
    readonly property string held_reason: Lang.t("停止翻译后才能更改音色", "Stop the translation to change the voice")

    SectionHeading {
        width: devices_page.row_width
        text: Lang.t("翻译音色", "Voice")
    }
    TextLabel {
        objectName: "voice_note"
        width: devices_page.row_width
        height: implicitHeight
        text: Lang.t("千问与豆包分别保存音色，切换服务不会改变另一家的选择",
                     "Qwen and Doubao save their voices separately; switching services keeps both choices")
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }
    VoiceOptionsBlock {
        id: voice_block
        objectName: "voice_options_block"
        width: devices_page.row_width
        qwen_realtime: App.voice_picker_enabled
        qwen_value: devices_page.voice_text(VoiceRules.QwenModes)
        doubao_realtime: App.voice_clone_available
        doubao_value: devices_page.voice_text(VoiceRules.DoubaoOptions)
        doubao_menu: devices_page.s.voice_picker_mode === VoiceRules.SettingsDoubaoRow
        menu_open: devices_page.s.voice_picker_open && devices_page.block_list_open
        menu_refocus: App.settings_visible && devices_page.block_list_open && devices_page.s.voice_picker_in_settings
                      && !devices_page.s.voice_picker_open
        rows_available: !App.translating
        unavailable_reason: section.held_reason
        onRow_activated: doubao => {
            devices_page.s.open_dropdown_index = -1
            devices_page.s.voice_picker_mode = doubao ? VoiceRules.SettingsDoubaoRow : VoiceRules.SettingsQwenRow
            devices_page.s.voice_picker_open = !devices_page.s.voice_picker_open
        }
        onAnchor_changed: (x, y, width, height, doubao) => {
            if (doubao)
                devices_page.s.voice_row_rect_2 = Qt.rect(x, y, width, height)
            else
                devices_page.s.voice_row_rect_1 = Qt.rect(x, y, width, height)
        }
        onFocus_exit: backward => {
            devices_page.s.voice_picker_in_settings = false
            if (backward) {
                const before = voice_block.qwen_row.keys_item.nextItemInFocusChain(false)
                if (before)
                    before.forceActiveFocus(Qt.BacktabFocusReason)
            } else {
                qwen_manager_button.take_focus()
            }
        }
        Connections {
            target: devices_page.s
            function onVoice_picker_tab_requestsChanged() {
                if (devices_page.block_list_open && devices_page.s.voice_picker_tab_requests > 0)
                    voice_block.tab_from_list(devices_page.s.voice_picker_tab_backward)
            }
        }
    }
    // 8 px above the manager buttons.
    Item {
        width: devices_page.row_width
        height: 8
    }
    RowLayout {
        objectName: "voice_manager_row"
        width: devices_page.row_width
        height: 36
        spacing: App.voice_options_busy ? 12 : 0

        VoiceManagerButton {
            id: qwen_manager_button
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.preferredHeight: 36
            root_state: devices_page.s
            unavailable_reason: section.held_reason
            note_item: notice_slot.item
        }
        Loader {
            active: devices_page.shows(SettingsPageRules.DoubaoManagerButton)
            visible: active
            Layout.fillWidth: true
            Layout.minimumWidth: 80
            Layout.preferredWidth: 0
            Layout.preferredHeight: 36
            sourceComponent: VoiceManagerButton {
                root_state: devices_page.s
                doubao: true
                unavailable_reason: section.held_reason
                note_item: notice_slot.item
            }
        }
    }
    Loader {
        id: notice_slot
        objectName: "voice_notice_slot"
        active: devices_page.shows(SettingsPageRules.VoiceNoticeLine)
        visible: active
        width: devices_page.row_width
        sourceComponent: VoiceSettingsNotice {}
    }
}
