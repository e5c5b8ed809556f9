import QtQuick
import Velsor.Native
import Velsor.Ui

// Every widget of the window in each state its inputs give, for the reviewed pictures under
// ui/tests/goldens. The interface language and the theme come from the screenshot tool; the
// animation clock is frozen so that carets show and spinners stand at 45°. The text field in
// the focus row holds the keyboard focus.
Rectangle {
    id: gallery

    color: Theme.background
    implicitWidth: 760
    implicitHeight: 1100

    component Caption: Text {
        font.pixelSize: Theme.text_size_2xs
        font.family: App.ui_font_family
        color: Theme.text_muted
    }

    Component.onCompleted: {
        AnimationClock.frozen = true
        AnimationClock.ms = 100
        focused_field.focus_input()
    }

    Column {
        x: 16
        y: 12
        spacing: 10

        Caption { text: "TextLabel · Spinner · StatusCheckGlyph · ChevronGlyph" }
        Row {
            spacing: 16
            TextLabel {
                width: 170
                height: 48
                font_size: 13
                line_height: 24
                wrap: "word-wrap"
                text: Lang.t("两行文字，每行二十四像素高", "Two lines of text, each 24 px high")
            }
            TextLabel {
                width: 110
                height: 20
                font_size: 13
                overflow: "elide"
                text: Lang.t("被截断的很长很长的文字", "An elided long caption")
            }
            TextLabel {
                width: 110
                height: 20
                font_size: 13
                show_caret: true
                text: Lang.t("正在输入", "Typing")
            }
            Spinner { width: 18; height: 18 }
            Spinner { width: 12; height: 12; compact: true }
            StatusCheckGlyph { width: 18; height: 18; ok: true }
            StatusCheckGlyph { width: 18; height: 18; ok: false }
            ChevronGlyph { width: 11.5; height: 7.5 }
        }

        Caption { text: "ActionIcon · SymbolIcon (an unknown key draws nothing)" }
        Row {
            spacing: 8
            Repeater {
                model: ["search", "download", "wave", "trash", "close", "copy", "refresh", "play", "stop", "Stop"]
                ActionIcon { required property string modelData; icon: modelData }
            }
            Item { width: 12; height: 1 }
            Repeater {
                model: ["wallet", "return", "mic", "speaker", "key", "card", "monitor", "user", "shield", "alert"]
                SymbolIcon { required property string modelData; icon: modelData }
            }
        }

        Caption { text: "StatusBadge" }
        Row {
            spacing: 8
            Repeater {
                model: [
                    { tone: "idle", zh: "未开始", en: "Idle" },
                    { tone: "connecting", zh: "连接中", en: "Connecting" },
                    { tone: "live", zh: "翻译中", en: "Live" },
                    { tone: "success", zh: "已完成", en: "Done" },
                    { tone: "danger", zh: "失败", en: "Failed" },
                    { tone: "Live", zh: "未知", en: "Unknown" },
                ]
                StatusBadge {
                    required property var modelData
                    tone: modelData.tone
                    label: Lang.t(modelData.zh, modelData.en)
                    width: natural_width
                }
            }
            StatusBadge {
                tone: "live"
                label: Lang.t("翻译中", "Live")
                show_detail: true
                detail: "00:42"
                width: natural_width
                height: 30
                radius: 15
            }
        }

        Caption { text: "NavIcon (active, idle, every icon, no icon, unknown icon)" }
        Grid {
            columns: 4
            spacing: 4
            Repeater {
                model: ["wave", "clock", "settings", "contact", "globe", "headphones", "monitor", "user", "receipt", "", "Wave"]
                NavIcon {
                    required property string modelData
                    required property int index
                    width: 170
                    icon: modelData
                    active: index === 0
                    label: modelData === "" ? Lang.t("没有图标", "No icon")
                         : Lang.t("导航 ", "Entry ") + modelData
                }
            }
        }

        Caption { text: "MenuButton (enabled, expanded, disabled) · HeaderChipRow (slot 2 open)" }
        Row {
            spacing: 8
            MenuButton { width: content_width; label: Lang.t("源语言", "From"); value: "English" }
            MenuButton { width: content_width; label: Lang.t("源语言", "From"); value: "中文"; expanded: true }
            MenuButton { width: content_width; label: Lang.t("源语言", "From"); value: "English"; enabled: false }
        }
        HeaderChipRow {
            open_slot: 2
            selected_indices: [0, 1, 1, 0]
            source_language_names: ["中文", "English"]
            target_language_names: ["中文", "English"]
        }
        Row {
            HeaderChipRow {
                enabled: false
                selected_indices: [1, 0, 0, 1]
                source_language_names: ["中文", "English"]
                target_language_names: ["中文", "English"]
            }
        }

        Caption { text: "SelectField (detail, long label, expanded, disabled)" }
        Row {
            spacing: 8
            SelectField { width: 170; label: Lang.t("麦克风", "Microphone"); detail: "USB" }
            SelectField { width: 170; label: Lang.t("一个名字很长很长的扬声器设备", "A speaker with a very long name"); detail: "HDMI" }
            SelectField { width: 170; label: Lang.t("扬声器", "Speaker"); expanded: true }
            SelectField { width: 170; label: Lang.t("耳机", "Headphones"); enabled: false }
        }

        Caption { text: "ActionButton (every variant, icon row, glyphs, disabled, softly disabled)" }
        Flow {
            width: 728
            spacing: 8
            Repeater {
                model: ["primary", "secondary", "dark", "danger", "danger-ghost", "ghost", "link"]
                ActionButton {
                    required property string modelData
                    width: 100
                    variant: modelData
                    text: modelData
                }
            }
            ActionButton { width: 100; variant: "secondary"; icon: "copy"; text: Lang.t("复制", "Copy") }
            ActionButton { width: 36; height: 36; compact: false; icon: "close" }
            ActionButton { width: 120; compact: false; variant: "primary"; icon: "play"; text: Lang.t("开始", "Start") }
            ActionButton { width: 110; variant: "secondary"; text: Lang.t("选择", "Choose"); show_chevron: true }
            ActionButton { width: 110; variant: "primary"; text: Lang.t("下一步", "Next"); show_arrow: true }
            ActionButton { width: 40; show_swap: true }
            ActionButton { width: 40; show_sun: true }
            ActionButton { width: 40; show_moon: true }
            ActionButton { width: 100; variant: "primary"; text: Lang.t("保存", "Save"); enabled: false }
            ActionButton { width: 100; variant: "primary"; text: Lang.t("开始", "Start"); enabled: false; soft_disabled: true }
        }

        Caption { text: "TextField (focused, placeholder with search and clear, error, password, multi-line)" }
        Row {
            spacing: 12
            TextField {
                id: focused_field
                width: 220
                text: Lang.t("已聚焦的输入", "Focused entry")
            }
            TextField {
                width: 220
                height: 39
                show_search_icon: true
                clearable: true
                text: Lang.t("字幕", "caption")
            }
            TextField {
                width: 220
                show_search_icon: true
                placeholder: Lang.t("搜索标题或字幕内容", "Search titles or captions")
            }
        }
        Row {
            spacing: 12
            TextField {
                width: 220
                password: true
                text: "sk-0123456789"
                error_text: Lang.t("密钥看起来不完整", "This key looks incomplete")
            }
            TextField {
                width: 220
                multiline: true
                text: Lang.t("多行文本会在单词边界换行，回车插入新行。", "Multi-line text wraps at word boundaries and Return starts a new line.")
            }
            ThemedScrollBar { height: 96; maximum: 300; page_size: 100; value: -120 }
            ThemedScrollBar { height: 96; maximum: 0; page_size: 100; corner_radius: 11 }
        }

        Caption { text: "ServiceErrorState" }
        ServiceErrorState {
            width: 696
            service_name: Lang.t("豆包同声传译", "Doubao Interpreter")
        }
    }
}
