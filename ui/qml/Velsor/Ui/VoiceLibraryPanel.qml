import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice manager's card: the cloned voices saved on this computer for Doubao or Qwen, with
// the header (title, "Prepare reference audio", close), the note, the conditional sections in
// their fixed order (local-only notice, the Doubao query form, the query progress, the manager's
// notice and status, the stop-translation line, the empty text), the scrolling list and the
// postpaid confirmation. It keeps its own Tab cycle over its zones and rows (VoiceLibraryRules
// decides where each Tab goes); the host feeds it the window's values and carries out its
// requests.
Item {
    id: panel

    // Inputs, bound by the host.
    property real panel_width: 680
    property real panel_height: 580
    property bool provider_is_doubao: false
    property bool voice_query_running: false
    property bool voice_library_key_set: false
    property string voice_manager_notice: ""
    property var saved_voices: null
    property int voice_manager_state: 0
    property bool reference_page_open: false
    property bool translating: false
    // The query form's choice (true: a postpaid custom name) and text, linked to the window.
    property bool query_option: true
    property string query_text: ""

    signal select_voice(string voice_id, bool confirmed)
    signal close
    signal prepare_reference
    signal query_voice

    // Own state.
    property string pending_voice_id: ""
    property string pending_voice_name: ""
    readonly property bool prepare_enabled: !voice_query_running && !translating
    readonly property bool query_enabled: VoiceLibraryRules.can_query(voice_library_key_set,
                                                                      voice_query_running, query_text)
    property int focus_zone: 0
    property int focus_zone_request: 0
    property int focus_request_serial: 0
    property int focused_row: 0
    property int row_focus_serial: 0
    readonly property bool close_focused: close_button.focused
    readonly property bool prepare_focused: prepare_button.focused
    property bool reference_page_seen: false
    readonly property bool reference_page_returned: reference_page_seen && !reference_page_open
    property bool list_overflows: false

    readonly property int list_zone: VoiceLibraryRules.list_zone(provider_is_doubao)
    readonly property int row_count: saved_voices ? saved_voices.count : 0
    readonly property real content_width: Math.max(panel_width - 48, 50)
    readonly property bool list_bar_shown: ScrollStyle.overlay_bars && list_overflows
    readonly property alias card: card
    // The panel itself, for the sections it builds (their own `panel` property hides the id).
    readonly property Item library: panel
    readonly property alias list: list_area.list
    readonly property alias close_button: header.close_button
    readonly property alias prepare_button: header.prepare_button
    readonly property alias query_form_slot: query_form_slot
    readonly property alias confirmation_slot: confirmation_slot

    function focus_close_button() {
        close_button.take_focus()
    }
    function focus_prepare_button() {
        prepare_button.take_focus()
    }
    function request_focus_zone(zone) {
        focus_zone = zone
        focus_zone_request = zone
        focus_request_serial += 1
    }
    // Brings row `row` into view and hands it the keyboard.
    function focus_row(row) {
        focus_zone = list_zone
        focused_row = row
        const offset = -(list.contentY - list.originY)
        const moved = VoiceLibraryRules.offset_for_row(row, offset, list.height)
        if (moved !== offset)
            list.contentY = list.originY - moved
        row_focus_serial += 1
    }
    function apply_move(move) {
        switch (move.kind) {
        case VoiceLibraryRules.FocusClose:
            focus_close_button()
            break
        case VoiceLibraryRules.FocusPrepare:
            focus_prepare_button()
            break
        case VoiceLibraryRules.FocusRow:
            focus_row(move.index)
            break
        default:
            request_focus_zone(move.index)
        }
    }
    function tab(shift) {
        apply_move(VoiceLibraryRules.tab(focus_zone, shift, provider_is_doubao,
                                         pending_voice_id.length > 0, voice_query_running,
                                         translating, voice_library_key_set, query_enabled,
                                         prepare_enabled, row_count, focused_row))
    }
    // The voice list's use action: ask first for a postpaid voice's first use, else select.
    function use_row(row) {
        const action = VoiceLibraryRules.use(voice_query_running, translating, row.usable === true,
                                             row.selected === true, row.needs_confirmation === true)
        if (action === VoiceLibraryRules.AskConfirmation) {
            pending_voice_id = String(row.id)
            pending_voice_name = String(row.name)
        } else if (action === VoiceLibraryRules.SelectVoice) {
            select_voice(String(row.id), false)
        }
    }
    function holds_keyboard() {
        for (let i = Window.activeFocusItem; i; i = i.parent) {
            if (i === card)
                return true
        }
        return false
    }
    function refresh_overflow() {
        list_overflows = list.contentHeight > list.height
    }

    onClose_focusedChanged: if (close_focused) focus_zone = VoiceLibraryRules.CloseZone
    onPrepare_focusedChanged: if (prepare_focused) focus_zone = VoiceLibraryRules.PrepareZone
    onPending_voice_idChanged: if (pending_voice_id.length > 0) request_focus_zone(VoiceLibraryRules.CancelZone)
    onReference_page_openChanged: if (reference_page_open) reference_page_seen = true
    onReference_page_returnedChanged: if (reference_page_returned && prepare_enabled) focus_prepare_button()
    Component.onCompleted: focus_close_button()

    // Tab is the panel's before any control sees it, while the keyboard is inside the card.
    WindowKeyFilter {
        window: panel.Window.window
        onPressed: event => {
            if (event.text === KeyText.tab_text || event.key === Qt.Key_Backtab
                    || event.key === Qt.Key_Tab) {
                if (!panel.holds_keyboard())
                    return
                panel.tab((event.modifiers & Qt.ShiftModifier) !== 0 || event.key === Qt.Key_Backtab)
                event.accepted = true
            }
        }
    }

    Rectangle {
        id: card
        objectName: "voice_library_card"
        width: panel.panel_width
        height: panel.panel_height
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        Accessible.role: Accessible.Dialog
        Accessible.name: header.title

        // Clicks inside the card never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: panel.content_width
            height: card.height - 48
            spacing: 12

            VoiceLibraryHeader {
                id: header
                library: panel
            }

            TextLabel {
                objectName: "voice_library_note"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                wrap: "word-wrap"
                color: Theme.text_muted
                text: Lang.t("这里只管理本机保存的音色，不同步业务空间。创建成功后，音色也会出现在翻译音色下拉框中。",
                             "Manage voices saved on this computer. Newly created voices also appear in the translation voice menu.")
            }

            TextLabel {
                objectName: "local_voices_notice"
                visible: !panel.voice_library_key_set
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                wrap: "word-wrap"
                color: Theme.warning_text
                text: Lang.t("当前仅显示本机音色；使用服务时请在翻译设置中配置 API key。",
                             "Only locally saved voices are shown. Configure the service API key before using translation.")
            }

            Loader {
                id: query_form_slot
                objectName: "query_form_slot"
                active: panel.provider_is_doubao
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: DoubaoVoiceQueryForm {
                    objectName: "doubao_query_form"
                    panel: library
                }
            }

            // Made only while a query runs: its spinner drives the window's animation clock.
            Loader {
                objectName: "voice_query_row"
                active: panel.voice_query_running
                visible: active
                Layout.fillWidth: true
                sourceComponent: VoiceQueryIndicator {}
            }

            TextLabel {
                objectName: "voice_manager_notice"
                visible: panel.voice_manager_notice.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                wrap: "word-wrap"
                color: Theme.danger
                text: panel.voice_manager_notice
            }

            VoiceManagerStatusLine {
                library: panel
            }

            TextLabel {
                objectName: "voice_change_lock"
                visible: panel.translating
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                font_size: 12
                wrap: "word-wrap"
                color: Theme.text_muted
                text: Lang.t("翻译中不能更改音色，请先停止翻译", "Stop translation before changing voices")
            }

            Text {
                objectName: "saved_voices_empty"
                visible: panel.row_count === 0
                Layout.fillWidth: true
                Layout.preferredHeight: 60
                Layout.minimumHeight: 60
                Layout.maximumHeight: 60
                text: Lang.t("还没有可用的克隆音色", "No cloned voices available yet")
                font.pixelSize: Theme.text_size_sm
                font.family: App.ui_font_family
                color: Theme.text_muted
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            VoiceLibraryList {
                id: list_area
                library: panel
            }

            Loader {
                id: confirmation_slot
                objectName: "confirmation_slot"
                active: panel.pending_voice_id.length > 0
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: PostpaidVoiceConfirmation {
                    objectName: "postpaid_confirmation"
                    panel: library
                }
            }
        }
    }
}
