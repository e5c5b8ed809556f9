import QtQuick
import Velsor.Native
import Velsor.Ui

// The reference audio page's scrolling guidance: the service's recording advice and file rules,
// the reading example with its copy button, and three notes (the creation form's use of the
// reading text, one's own script, consent and local processing), top to bottom, 12 px apart.
Column {
    id: guidance

    property bool doubao_selected: false
    property string reading_text: ""

    signal copy_requested

    readonly property alias copy_button: copy_button
    readonly property bool copy_focused: copy_button.focused

    spacing: 12

    TextLabel {
        objectName: "recording_advice"
        width: guidance.width
        text: guidance.doubao_selected
              ? Lang.t("推荐录制 14–30 秒，单人单轨、清晰低噪声，语气自然稳定。中英混用时，样本可包含两种语言。此为质量建议，较长样本可能被服务截断。",
                       "Record 14–30 seconds with one speaker, one track, clear speech, low noise and a natural, steady tone. For mixed Chinese and English, include both languages. This is a quality recommendation; the service may truncate longer samples.")
              : Lang.t("推荐录制 10–20 秒，最长 60 秒。至少连续清晰讲话 3 秒，停顿不超过 2 秒；避免杂音、音乐、其他人声和唱歌。",
                       "Record 10–20 seconds, up to 60 seconds. Speak clearly for at least 3 seconds continuously, with pauses no longer than 2 seconds. Avoid noise, music, other voices and singing.")
        font_size: 14
        color: Theme.text
        wrap: "word-wrap"
    }

    TextLabel {
        objectName: "format_note"
        width: guidance.width
        text: guidance.doubao_selected
              ? Lang.t("本应用选择单声道、16 位 PCM WAV，文件小于 10 MB；应用内录制为 24 kHz，最长 60 秒。",
                       "This app accepts mono, 16-bit PCM WAV files smaller than 10 MB. In-app recording uses 24 kHz and lasts up to 60 seconds.")
              : Lang.t("请选择单声道、16 位 PCM WAV，采样率至少 24 kHz，编码后的 Data URI 小于 10 MB。应用内录制为 24 kHz。",
                       "Choose a mono, 16-bit PCM WAV with a sample rate of at least 24 kHz and an encoded Data URI smaller than 10 MB. In-app recording uses 24 kHz.")
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    Item {
        objectName: "reading_example_row"
        width: guidance.width
        height: Math.max(reading_caption.implicitHeight, copy_button.height)

        Text {
            id: reading_caption
            objectName: "reading_example_caption"
            width: Math.max(parent.width - copy_button.width, 0)
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: Lang.t("朗读示例（非官方指定文案）", "Reading example (not an official script)")
            font.pixelSize: Theme.text_size_sm
            font.weight: Font.Medium
            font.family: App.ui_font_family
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        TextMetrics {
            id: copy_caption
            text: copy_button.text
            font.pixelSize: copy_button.font_size
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }

        ActionButton {
            id: copy_button
            objectName: "copy_button"
            x: parent.width - width
            // 150 px, or as wide as its icon and caption need where the caption is longer.
            width: Math.max(150, Math.ceil(copy_caption.advanceWidth) + 18 + 8 + 2 * side_padding)
            height: 30
            variant: "secondary"
            icon: "copy"
            text: Lang.t("复制朗读文本", "Copy reading text")
            onClicked: guidance.copy_requested()
        }
    }

    TextLabel {
        objectName: "reading_text"
        width: guidance.width
        text: guidance.reading_text
        font_size: 14
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    TextLabel {
        objectName: "creation_note"
        width: guidance.width
        text: Lang.t("创建页会默认填入这段朗读文本。若音频内容不同，请修改为实际内容或留空；参考文本可选。",
                     "The creation form starts with this reading text. Edit it to match your audio or leave it empty; reference text is optional.")
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    TextLabel {
        objectName: "script_note"
        width: guidance.width
        text: Lang.t("也可使用自己的文案。提交时选择与音频相符的语言；填写参考文本时，必须与实际朗读一致。时长以实际音频为准。",
                     "You can also use your own script. Choose the language matching your audio when submitting. Any reference text must match what was actually read. Duration is based on the audio itself.")
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    TextLabel {
        objectName: "privacy_note"
        width: guidance.width
        text: Lang.t("请使用本人或已获授权的声音。选择文件、录制和原音试听均在本机处理，关闭此页会释放参考音频。",
                     "Use your own voice or a voice you have permission to use. File selection, recording and original-audio preview are processed locally. Closing this page releases the reference audio.")
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }
}
