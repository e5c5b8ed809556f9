import QtQuick
import Velsor.Native
import Velsor.Ui

// The voice creation form's scrolling column: the provider note, the display name and
// identifier fields, the reference-audio language, the reference text with its note and, for
// Doubao, the preview text, the slot mode and the retraining confirmation.
Column {
    id: fields

    required property Item form

    // Gives the keyboard to numbered field `n` when it is one of the body's own; false for
    // any other field.
    function focus_field(n) {
        switch (n) {
        case VoiceFormRules.DisplayNameField:
            display_name_field.focus_input()
            return true
        case VoiceFormRules.IdentifierField:
            identifier_field.focus_input()
            return true
        case VoiceFormRules.LanguageField:
            language_choice.forceActiveFocus(Qt.TabFocusReason)
            return true
        case VoiceFormRules.ReferenceTextField:
            reference_field.focus_input()
            return true
        }
        return false
    }

    objectName: "content_column"
    width: fields.form.column_width
    spacing: 8

    TextLabel {
        objectName: "provider_note"
        width: fields.form.column_width
        height: implicitHeight
        wrap: "word-wrap"
        font_size: 12
        color: Theme.text_muted
        text: fields.form.doubao_selected
              ? Lang.t("参考音频将上传到豆包。预付费需已有槽位；后付费名称独立创建。训练和试听可能计费，首次正式使用后音色固定。",
                       "Reference audio will be uploaded to Doubao. Prepaid requires an existing slot; postpaid uses a separate custom name. Training and previews may incur charges. The voice is fixed after first formal use.")
              : Lang.t("参考音频将上传到当前千问地域和业务空间，绑定实时翻译模型。创建服务可能计费；不会自动切换当前音色。",
                       "Reference audio will be uploaded to your Qwen region and workspace, bound to the live translation model. Creation may incur charges. Your selected voice will not change automatically.")
    }
    Text {
        objectName: "display_name_heading"
        width: fields.form.column_width
        elide: Text.ElideRight
        text: Lang.t("显示名称（必填）", "Display name (required)")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text
    }
    TextField {
        id: display_name_field
        objectName: "display_name_field"
        width: fields.form.field_width
        height: implicitHeight
        accessible_label: Lang.t("显示名称", "Display name")
        placeholder: Lang.t("我的声音", "My voice")
        error_text: fields.form.error_line(VoiceFormRules.DisplayNameField)
        read_only: fields.form.busy || fields.form.translating
        Binding on text {
            value: fields.form.display_name
        }
        onEdited: text => fields.form.display_name_edited(text)
        onHas_focusChanged: {
            if (has_focus)
                fields.form.field_focused(VoiceFormRules.DisplayNameField, display_name_field, height)
        }
    }
    Text {
        objectName: "identifier_heading"
        width: fields.form.column_width
        elide: Text.ElideRight
        text: !fields.form.doubao_selected
              ? Lang.t("千问名称前缀（1–16 位英文字母、数字或下划线）",
                       "Qwen name prefix (1–16 ASCII letters, digits or underscores)")
              : fields.form.use_custom_name ? Lang.t("豆包自定义名称", "Doubao custom name")
                                     : Lang.t("豆包槽位 ID", "Doubao slot ID")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text
    }
    TextField {
        id: identifier_field
        objectName: "identifier_field"
        width: fields.form.field_width
        height: implicitHeight
        accessible_label: Lang.t("创建音色 ID", "Voice creation ID")
        placeholder: fields.form.doubao_selected && !fields.form.use_custom_name ? "S_…" : "VelsorVoice01"
        error_text: fields.form.error_line(VoiceFormRules.IdentifierField)
        read_only: fields.form.busy || fields.form.translating
        Binding on text {
            value: fields.form.target_id
        }
        onEdited: text => {
            fields.form.target_id_edited(text)
            fields.form.inputs_changed()
        }
        onHas_focusChanged: {
            if (has_focus)
                fields.form.field_focused(VoiceFormRules.IdentifierField, identifier_field, height)
        }
    }
    OptionChoiceField {
        id: language_choice
        objectName: "language_choice"
        width: fields.form.column_width
        first_text: Lang.t("参考音频：中文", "Audio: Chinese")
        second_text: Lang.t("参考音频：英文", "Audio: English")
        second_selected: fields.form.audio_english
        locked: fields.form.busy
        onChosen: english => {
            fields.form.audio_english_chosen(english)
            fields.form.inputs_changed()
        }
        onActiveFocusChanged: {
            if (activeFocus)
                fields.form.field_focused(VoiceFormRules.LanguageField, language_choice, 36)
        }
    }
    Text {
        objectName: "reference_text_heading"
        width: fields.form.column_width
        elide: Text.ElideRight
        text: Lang.t("参考文本（可选，必须与录音一致，最多 2000 字符）",
                     "Reference text (optional, matches the recording, up to 2000 characters)")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text
    }
    TextField {
        id: reference_field
        objectName: "reference_text_field"
        width: fields.form.field_width
        height: implicitHeight
        multiline: true
        accessible_label: Lang.t("参考文本", "Reference text")
        error_text: fields.form.error_line(VoiceFormRules.ReferenceTextField)
        read_only: fields.form.busy || fields.form.translating
        Binding on text {
            value: fields.form.reference_text
        }
        onEdited: text => fields.form.reference_text_edited(text)
        onHas_focusChanged: {
            if (has_focus)
                fields.form.field_focused(VoiceFormRules.ReferenceTextField, reference_field, height)
        }
    }
    TextLabel {
        objectName: "transcript_note"
        width: fields.form.column_width
        height: implicitHeight
        wrap: "word-wrap"
        font_size: 12
        color: Theme.text_muted
        text: Lang.t("这是录音内容的逐字稿，可修改或清空；留空不会阻止提交。填写时须与音频一致。",
                     "This is the recording transcript. You can edit or clear it; empty text does not block submission. Provided text must match the audio.")
    }
    Loader {
        objectName: "preview_text_slot"
        active: fields.form.doubao_selected
        visible: active
        sourceComponent: PreviewTextRow {
            form: fields.form
        }
    }
    Loader {
        objectName: "slot_mode_slot"
        active: fields.form.doubao_selected
        visible: active
        sourceComponent: SlotModeSwitch {
            form: fields.form
        }
    }
    Loader {
        objectName: "retrain_slot"
        active: fields.form.doubao_selected
        visible: active
        sourceComponent: RetrainConfirmPanel {
            form: fields.form
        }
    }
}
