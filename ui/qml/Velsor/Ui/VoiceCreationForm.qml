import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The card on which a cloned voice is created with Doubao or Qwen: the header (provider title,
// close button), the scrolling body (provider note, display name, identifier, reference-audio
// language, reference text, transcript note and, for Doubao, the preview text, the slot mode
// and the retraining confirmation), the status rows and the footer (create, for Doubao the
// training query, voice library). It keeps view state only: every value comes from its host,
// every edit and action goes back through a signal. Tab walks the ten numbered fields as
// VoiceFormRules decides; fields inside Doubao sections are asked for through
// `focus_request_field` and `focus_request_serial`.
Rectangle {
    id: voice_form

    // Fed by the host.
    property bool doubao_selected: false
    property bool busy: false
    property bool translating: false
    property bool reference_playable: false
    property int creation_state: 0
    property int training_state: 0
    property string status_text: ""
    property string display_name: ""
    property string target_id: ""
    property string reference_text: ""
    property bool audio_english: false
    property bool use_custom_name: true
    property bool allow_retrain: false
    property string preview_text: ""

    signal close
    signal inputs_changed
    signal view_voice_library
    signal query_training_status
    signal create
    signal display_name_edited(string text)
    signal target_id_edited(string text)
    signal reference_text_edited(string text)
    signal preview_text_edited(string text)
    signal audio_english_chosen(bool english)
    signal use_custom_name_chosen(bool custom_name)
    signal allow_retrain_toggled(bool allowed)

    readonly property string message_text: Lang.t(VoiceFormRules.message_text_zh(creation_state),
                                                   VoiceFormRules.message_text_en(creation_state))
    readonly property bool create_enabled: VoiceFormRules.create_enabled(
        reference_playable, creation_state, busy, translating, training_state)
    readonly property bool content_overflows: content_column.implicitHeight > body_view.height
    readonly property bool own_bar_shown: ScrollStyle.overlay_bars && content_overflows

    // Focus bookkeeping.
    property int focused_field: 0
    property int focus_request_field: 0
    property int focus_request_serial: 0

    // Widths of the body column's texts and of its inputs.
    readonly property real content_width: body_view.width - (standard_bar.visible ? 14 : 0)
    readonly property real column_width: content_width - 16
    readonly property real field_width: Math.max(column_width, 160)
    // The body's scroll offset: 0 at the top, negative when scrolled down.
    readonly property real scroll_offset: -body_view.contentY
    readonly property real visible_height: body_view.height
    readonly property alias body_view: body_view

    // The error line of field `n`: the message while its code belongs to that field.
    function error_line(n) {
        return VoiceFormRules.message_field(creation_state) === n ? message_text : ""
    }

    // A numbered field took the keyboard: note it and bring it into view (`item` in the body).
    function field_focused(n, item, item_height) {
        focused_field = n
        if (item === null)
            return
        const top = item.mapToItem(content_column, 0, 0).y
        const offset = VoiceFormRules.scroll_offset(top, item_height, scroll_offset, visible_height)
        body_view.contentY = -offset
    }

    function focus_close_control() {
        close_button.take_focus()
    }

    function focus_field(n) {
        if (!VoiceFormRules.can_focus(n, doubao_selected, create_enabled, busy, translating)) {
            focus_close_control()
            return
        }
        switch (n) {
        case VoiceFormRules.DisplayNameField:
            display_name_field.focus_input()
            break
        case VoiceFormRules.IdentifierField:
            identifier_field.focus_input()
            break
        case VoiceFormRules.LanguageField:
            language_choice.forceActiveFocus(Qt.TabFocusReason)
            break
        case VoiceFormRules.ReferenceTextField:
            reference_field.focus_input()
            break
        case VoiceFormRules.CreateField:
            create_button.take_focus()
            break
        case VoiceFormRules.LibraryField:
            library_button.take_focus()
            break
        default:
            focus_request_field = n
            focus_request_serial += 1
        }
    }

    function tab_pressed(backwards) {
        if (busy || translating) {
            focus_close_control()
            return
        }
        focus_field(VoiceFormRules.next_field(focused_field, backwards, doubao_selected,
                                              create_enabled, busy, translating))
    }

    width: 680
    height: 580
    radius: 16
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    onDoubao_selectedChanged: {
        focused_field = 0
        body_view.contentY = 0
        focus_close_control()
    }
    Component.onCompleted: focus_close_control()

    // Clicks on the card never reach the backdrop behind it.
    MouseArea {
        objectName: "card_pointer_area"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: key_area.forceActiveFocus(Qt.MouseFocusReason)
        onWheel: wheel => wheel.accepted = true
    }

    // Tab reaches the card before the focused field sees it.
    WindowKeyFilter {
        window: voice_form.Window.window
        onPressed: event => {
            if (key_area.activeFocus && KeyText.is_tab(event)) {
                event.accepted = true
                voice_form.tab_pressed(KeyText.shift(event))
            }
        }
    }

    FocusScope {
        id: key_area
        objectName: "key_area"
        anchors.fill: parent
        focus: true

        ColumnLayout {
            x: 24
            y: 24
            width: voice_form.width - 48
            height: voice_form.height - 48
            spacing: 12

            Item {
                objectName: "header"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                Layout.minimumHeight: 36
                Text {
                    objectName: "form_title"
                    width: parent.width - 36
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: voice_form.doubao_selected ? Lang.t("豆包 · 创建音色", "Doubao · Create voice")
                                               : Lang.t("千问 · 创建音色", "Qwen · Create voice")
                    font.pixelSize: 20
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
                    onClicked: voice_form.close()
                    onFocusedChanged: {
                        if (focused)
                            voice_form.focused_field = 0
                    }
                }
            }

            Item {
                id: body
                objectName: "body"
                // Never narrower than 50, however narrow the card.
                readonly property real body_width: Math.max(voice_form.width - 48, 50)
                Layout.preferredWidth: body_width
                Layout.minimumWidth: body_width
                Layout.maximumWidth: body_width
                Layout.fillHeight: true
                Layout.minimumHeight: 50

                Flickable {
                    id: body_view
                    WheelScroll { area: body_view }
                    objectName: "body_view"
                    anchors.fill: parent
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick
                    contentWidth: width
                    contentHeight: Math.max(content_column.implicitHeight, height)

                    ScrollBar.vertical: ScrollBar {
                        id: standard_bar
                        objectName: "standard_scroll_bar"
                        policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
                    }

                    Column {
                        id: content_column
                        objectName: "content_column"
                        width: voice_form.column_width
                        spacing: 8

                        TextLabel {
                            objectName: "provider_note"
                            width: voice_form.column_width
                            height: implicitHeight
                            wrap: "word-wrap"
                            font_size: 12
                            color: Theme.text_muted
                            text: voice_form.doubao_selected
                                  ? Lang.t("参考音频将上传到豆包。预付费需已有槽位；后付费名称独立创建。训练和试听可能计费，首次正式使用后音色固定。",
                                           "Reference audio will be uploaded to Doubao. Prepaid requires an existing slot; postpaid uses a separate custom name. Training and previews may incur charges. The voice is fixed after first formal use.")
                                  : Lang.t("参考音频将上传到当前千问地域和业务空间，绑定实时翻译模型。创建服务可能计费；不会自动切换当前音色。",
                                           "Reference audio will be uploaded to your Qwen region and workspace, bound to the live translation model. Creation may incur charges. Your selected voice will not change automatically.")
                        }
                        Text {
                            objectName: "display_name_heading"
                            width: voice_form.column_width
                            elide: Text.ElideRight
                            text: Lang.t("显示名称（必填）", "Display name (required)")
                            font.pixelSize: 14
                            font.family: App.ui_font_family
                            color: Theme.text
                        }
                        TextField {
                            id: display_name_field
                            objectName: "display_name_field"
                            width: voice_form.field_width
                            height: implicitHeight
                            accessible_label: Lang.t("显示名称", "Display name")
                            placeholder: Lang.t("我的声音", "My voice")
                            error_text: voice_form.error_line(VoiceFormRules.DisplayNameField)
                            read_only: voice_form.busy || voice_form.translating
                            Binding on text {
                                value: voice_form.display_name
                            }
                            onEdited: text => voice_form.display_name_edited(text)
                            onHas_focusChanged: {
                                if (has_focus)
                                    voice_form.field_focused(VoiceFormRules.DisplayNameField, display_name_field, height)
                            }
                        }
                        Text {
                            objectName: "identifier_heading"
                            width: voice_form.column_width
                            elide: Text.ElideRight
                            text: !voice_form.doubao_selected
                                  ? Lang.t("千问名称前缀（1–16 位英文字母、数字或下划线）",
                                           "Qwen name prefix (1–16 ASCII letters, digits or underscores)")
                                  : voice_form.use_custom_name ? Lang.t("豆包自定义名称", "Doubao custom name")
                                                         : Lang.t("豆包槽位 ID", "Doubao slot ID")
                            font.pixelSize: 14
                            font.family: App.ui_font_family
                            color: Theme.text
                        }
                        TextField {
                            id: identifier_field
                            objectName: "identifier_field"
                            width: voice_form.field_width
                            height: implicitHeight
                            accessible_label: Lang.t("创建音色 ID", "Voice creation ID")
                            placeholder: voice_form.doubao_selected && !voice_form.use_custom_name ? "S_…" : "VelsorVoice01"
                            error_text: voice_form.error_line(VoiceFormRules.IdentifierField)
                            read_only: voice_form.busy || voice_form.translating
                            Binding on text {
                                value: voice_form.target_id
                            }
                            onEdited: text => {
                                voice_form.target_id_edited(text)
                                voice_form.inputs_changed()
                            }
                            onHas_focusChanged: {
                                if (has_focus)
                                    voice_form.field_focused(VoiceFormRules.IdentifierField, identifier_field, height)
                            }
                        }
                        OptionChoiceField {
                            id: language_choice
                            objectName: "language_choice"
                            width: voice_form.column_width
                            first_text: Lang.t("参考音频：中文", "Audio: Chinese")
                            second_text: Lang.t("参考音频：英文", "Audio: English")
                            second_selected: voice_form.audio_english
                            locked: voice_form.busy
                            onChosen: english => {
                                voice_form.audio_english_chosen(english)
                                voice_form.inputs_changed()
                            }
                            onActiveFocusChanged: {
                                if (activeFocus)
                                    voice_form.field_focused(VoiceFormRules.LanguageField, language_choice, 36)
                            }
                        }
                        Text {
                            objectName: "reference_text_heading"
                            width: voice_form.column_width
                            elide: Text.ElideRight
                            text: Lang.t("参考文本（可选，必须与录音一致，最多 2000 字符）",
                                         "Reference text (optional, matches the recording, up to 2000 characters)")
                            font.pixelSize: 14
                            font.family: App.ui_font_family
                            color: Theme.text
                        }
                        TextField {
                            id: reference_field
                            objectName: "reference_text_field"
                            width: voice_form.field_width
                            height: implicitHeight
                            multiline: true
                            accessible_label: Lang.t("参考文本", "Reference text")
                            error_text: voice_form.error_line(VoiceFormRules.ReferenceTextField)
                            read_only: voice_form.busy || voice_form.translating
                            Binding on text {
                                value: voice_form.reference_text
                            }
                            onEdited: text => voice_form.reference_text_edited(text)
                            onHas_focusChanged: {
                                if (has_focus)
                                    voice_form.field_focused(VoiceFormRules.ReferenceTextField, reference_field, height)
                            }
                        }
                        TextLabel {
                            objectName: "transcript_note"
                            width: voice_form.column_width
                            height: implicitHeight
                            wrap: "word-wrap"
                            font_size: 12
                            color: Theme.text_muted
                            text: Lang.t("这是录音内容的逐字稿，可修改或清空；留空不会阻止提交。填写时须与音频一致。",
                                         "This is the recording transcript. You can edit or clear it; empty text does not block submission. Provided text must match the audio.")
                        }
                        Loader {
                            objectName: "preview_text_slot"
                            active: voice_form.doubao_selected
                            visible: active
                            sourceComponent: PreviewTextRow {
                                form: voice_form
                            }
                        }
                        Loader {
                            objectName: "slot_mode_slot"
                            active: voice_form.doubao_selected
                            visible: active
                            sourceComponent: SlotModeSwitch {
                                form: voice_form
                            }
                        }
                        Loader {
                            objectName: "retrain_slot"
                            active: voice_form.doubao_selected
                            visible: active
                            sourceComponent: RetrainConfirmPanel {
                                form: voice_form
                            }
                        }
                    }
                }

                Loader {
                    objectName: "form_scroll_bar_slot"
                    active: voice_form.own_bar_shown
                    x: Math.max(body.width, 50) - 15
                    y: (body.height - body_view.height) / 2
                    sourceComponent: ThemedScrollBar {
                        objectName: "form_scroll_bar"
                        height: body_view.height
                        page_size: body_view.height
                        maximum: Math.max(body_view.contentHeight - body_view.height, 0)
                        onScrolled: body_view.contentY = -value
                        Binding on value {
                            value: -body_view.contentY
                        }
                    }
                }
            }

            TrainingStatusPanel {
                objectName: "training_status_panel"
                form: voice_form
                Layout.fillWidth: true
            }

            RowLayout {
                objectName: "footer"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                Layout.minimumHeight: 36
                spacing: 8

                ActionButton {
                    id: create_button
                    objectName: "create_button"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumWidth: 80
                    Layout.preferredHeight: 36
                    compact: false
                    variant: "primary"
                    enabled: voice_form.create_enabled
                    text: VoiceFormRules.retry_saving(voice_form.creation_state)
                          ? Lang.t("重试保存", "Retry saving")
                          : Lang.t("上传并创建音色", "Upload and create voice")
                    onClicked: voice_form.create()
                    onFocusedChanged: {
                        if (focused)
                            voice_form.focused_field = VoiceFormRules.CreateField
                    }
                }
                Loader {
                    id: query_slot
                    objectName: "query_button_slot"
                    active: voice_form.doubao_selected
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumWidth: active ? 80 : 0
                    Layout.preferredHeight: 36
                    sourceComponent: ActionButton {
                        id: query_button
                        objectName: "query_button"
                        compact: false
                        variant: "secondary"
                        enabled: !voice_form.busy && !voice_form.translating
                        text: Lang.t("查询训练状态", "Query training status")
                        onClicked: voice_form.query_training_status()
                        onFocusedChanged: {
                            if (focused)
                                voice_form.focused_field = VoiceFormRules.QueryField
                        }
                        Connections {
                            target: voice_form
                            function onFocus_request_serialChanged() {
                                if (voice_form.focus_request_field === VoiceFormRules.QueryField && query_button.enabled)
                                    query_button.take_focus()
                            }
                        }
                    }
                }
                ActionButton {
                    id: library_button
                    objectName: "library_button"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumWidth: 80
                    Layout.preferredHeight: 36
                    compact: false
                    variant: "secondary"
                    enabled: !voice_form.busy
                    text: Lang.t("查看音色库", "View voice library")
                    onClicked: voice_form.view_voice_library()
                    onFocusedChanged: {
                        if (focused)
                            voice_form.focused_field = VoiceFormRules.LibraryField
                    }
                }
            }
        }
    }
}
