import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The Hi-Fi Cable guide's card: the title with its close button, the note that the cable is
// optional, the two step tabs, the set-up error and (on the install step) the detection line,
// the step's scrolling content, and the footer with Skip, Back and Next / Done. It walks its
// own focus cycle on Tab and Shift+Tab, skips on Escape and swallows Ctrl/Meta+Return so the
// window's start shortcut stays away while it is open. It changes nothing outside itself: its
// host turns the signals into window actions.
Rectangle {
    id: guide

    // The guide's language: every text of the guide is chosen by it (its host binds it to the window's).
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property int step: 0
    property bool busy: false
    property bool detecting: false
    property string setup_error: ""
    property string detection_status: ""
    property bool listen_cable_verified: false
    // Every change asks for the focus on the first position again.
    property int focus_request: 0
    property int focus_index: 0

    signal open_download_page
    signal detect_installed_devices
    signal close_guide
    signal skip_guide
    signal open_sound_settings

    readonly property bool has_error: setup_error !== ""
    readonly property bool install_step: step === CableGuideRules.InstallStep
    readonly property int focus_count: CableGuideRules.count_of_focus(step, has_error)
    readonly property alias content: content

    function secondary_action() {
        if (install_step)
            detect_installed_devices()
        else
            open_download_page()
    }

    // The control a position of the cycle gives the keyboard to, by CableGuideRules.Control.
    function control_at(index) {
        const controls = [primary_button, skip_button, content.secondary_button, back_button,
                          content.sound_settings_button, close_button, step_tabs.tab(0),
                          step_tabs.tab(1), content.licence_note]
        return controls[CableGuideRules.target_of_focus(index, step, busy, has_error)]
    }
    function focus_control(index) {
        focus_index = index
        control_at(index).take_focus()
    }
    // The position the keyboard is at: the one it was last given while that control still
    // holds it, else the first whose control holds it. A step chosen by its tab leaves the
    // keyboard on the tab, whose position differs from one step to the other.
    function position_held() {
        if (control_at(focus_index).focused)
            return focus_index
        for (let i = 0; i < focus_count; ++i) {
            if (control_at(i).focused)
                return i
        }
        return focus_index
    }

    // Tab and Shift+Tab walk the guide's own cycle; they are taken before the focused button
    // sees them, which would otherwise follow the window's focus chain out of the card.
    function tab_pressed(event) {
        if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
            return false
        const backwards = event.key === Qt.Key_Backtab || (event.modifiers & Qt.ShiftModifier) !== 0
        focus_control(CableGuideRules.focus_after(position_held(), focus_count, backwards))
        return true
    }

    // The window's start/stop shortcut, Return with Ctrl or Meta held, does nothing while the
    // guide is open: the window takes it before the focused button, which would take it as its
    // own Return and finish the guide or move its step.
    function key_pressed(event) {
        if (event.key !== Qt.Key_Escape)
            return false
        skip_guide()
        return true
    }

    // Reactions run after the change that caused them, once per change. A step chosen on its
    // tab by the keyboard keeps the keyboard there, as the settings window's tabs do; any other
    // move gives it to the new step's first position.
    function step_changed() {
        const clamped = CableGuideRules.step_clamped(step)
        if (clamped !== step)
            step = clamped
        else if (!step_tabs.holds_keyboard())
            focus_control(0)
    }
    // A key that moved the step is held as a prompt's answer is: pressed again right after, it
    // would press the new step's button, which takes the keyboard, and pass a step unseen.
    onStepChanged: {
        if (guide.Window.window && guide.Window.window.prompt_keys)
            guide.Window.window.prompt_keys.prompt_closed()
        Qt.callLater(step_changed)
    }
    onFocus_requestChanged: Qt.callLater(focus_control, 0)
    Component.onCompleted: Qt.callLater(focus_control, 0)

    radius: 16
    color: Theme.surface
    Accessible.role: Accessible.Dialog
    Accessible.name: guide_title.text

    WindowKeyFilter {
        window: guide.Window.window
        onPressed: event => {
            if (key_area.activeFocus && guide.tab_pressed(event))
                event.accepted = true
        }
    }

    // Holds every control: the keys the focused control leaves arrive here.
    FocusScope {
        id: key_area
        objectName: "key_area"
        anchors.fill: parent
        Keys.onPressed: event => {
            event.accepted = guide.key_pressed(event)
        }

        ColumnLayout {
            x: 24
            y: 24
            width: guide.width - 48
            height: guide.height - 48
            spacing: 12

            Item {
                objectName: "header"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                Text {
                    id: guide_title
                    objectName: "guide_title"
                    width: parent.width - 48
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: guide.t("设置 Hi-Fi Cable", "Set up Hi-Fi Cable")
                    font.pixelSize: Theme.text_size_xl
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
                    accessible_label: guide.t("关闭 Hi-Fi Cable 引导", "Close Hi-Fi Cable guide")
                    onClicked: guide.skip_guide()
                }
            }
            TextLabel {
                objectName: "guide_subtitle"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                text: guide.t("Hi-Fi Cable 是可选组件，用于分开会议原声和翻译语音。",
                             "Hi-Fi Cable is optional. It separates original meeting audio from translated speech.")
                font_size: 14
                color: Theme.text_muted
                wrap: "word-wrap"
            }
            HiFiGuideStepTabs {
                id: step_tabs
                objectName: "step_tabs"
                english: guide.english
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                step: guide.step
                onStep_chosen: index => guide.step = index
            }
            Loader {
                objectName: "setup_error_slot"
                active: guide.has_error
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: TextLabel {
                    objectName: "setup_error_text"
                    text: guide.setup_error
                    font_size: 14
                    color: Theme.danger
                    wrap: "word-wrap"
                }
            }
            Loader {
                objectName: "detection_status_slot"
                active: guide.install_step && guide.detection_status !== ""
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: TextLabel {
                    objectName: "detection_status_text"
                    text: guide.detection_status
                    font_size: 14
                    color: guide.listen_cable_verified ? Theme.success : Theme.text_muted
                    wrap: "word-wrap"
                }
            }
            HiFiGuideStepContent {
                id: content
                objectName: "step_content"
                english: guide.english
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                step: guide.step
                busy: guide.busy
                detecting: guide.detecting
                has_error: guide.has_error
                onSecondary_pressed: guide.secondary_action()
                onSound_settings_pressed: guide.open_sound_settings()
            }
            Rectangle {
                objectName: "footer_divider"
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
            }
            RowLayout {
                objectName: "footer"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                spacing: 12

                ActionButton {
                    id: skip_button
                    objectName: "skip_button"
                    Layout.preferredWidth: skip_metrics.advanceWidth + 2 * side_padding
                    Layout.preferredHeight: 36
                    compact: false
                    text: guide.t("暂时跳过", "Skip for now")
                    onClicked: guide.skip_guide()
                    TextMetrics {
                        id: skip_metrics
                        text: skip_button.text
                        font.pixelSize: skip_button.font_size
                        font.weight: Font.Medium
                        font.family: App.ui_font_family
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                ActionButton {
                    id: back_button
                    objectName: "back_button"
                    moves_a_step: true
                    visible: guide.install_step
                    Layout.preferredWidth: 90
                    Layout.preferredHeight: 36
                    compact: false
                    variant: "secondary"
                    text: guide.t("上一步", "Back")
                    onClicked: guide.step = CableGuideRules.DownloadStep
                }
                ActionButton {
                    id: primary_button
                    objectName: "primary_button"
                    moves_a_step: true
                    Layout.preferredWidth: 100
                    Layout.preferredHeight: 36
                    compact: false
                    variant: "primary"
                    enabled: !guide.busy
                    text: guide.install_step ? guide.t("完成", "Done") : guide.t("下一步", "Next")
                    onClicked: {
                        if (guide.install_step)
                            guide.close_guide()
                        else
                            guide.step = CableGuideRules.InstallStep
                    }
                }
            }
        }
    }
}
