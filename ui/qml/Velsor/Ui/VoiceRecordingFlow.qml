import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The reference audio page's card: the service's title and the close button, the scrolling
// guidance, the state rows, the choose, record and preview buttons and the button that goes on
// to the creation form. It shows what its host feeds it and raises a signal for each action;
// a disabled button does nothing. Tab walks its six buttons in one cycle, skipping the disabled
// ones, and the keyboard comes back to the continue button when the creation form it opened
// closes again.
Rectangle {
    id: flow

    property bool doubao_selected: false
    property bool translating: false
    property bool job_active: false
    property bool recording: false
    property bool previewing: false
    property bool playable: false
    property bool microphone_available: true
    property bool creation_busy: false
    property bool creation_open: false
    property int status_code: 0
    property string reading_text: ""
    property string file_text: ""
    property string detail_text: ""
    property string duration_text: ""
    property real level: 0

    signal close_requested
    signal copy_reading_text
    signal choose_file
    signal toggle_recording
    signal toggle_preview
    signal continue_to_creation

    // The button that last took the keyboard (ReferencePageRules.Control); nothing resets it.
    property int focused_button: ReferencePageRules.Close
    // Latched once the creation form opened from this page; never cleared while the page lives.
    property bool creation_started: false
    readonly property bool creation_finished: creation_started && !creation_open
    readonly property bool content_overflows: body.overflow

    // While a job runs (the microphone opening, a file read, a take kept) the buttons it holds
    // back are unavailable rather than disabled: the one pressed keeps the keyboard, so a screen
    // reader hears no jump to the page and back, and the next key reaches it again. Otherwise
    // they are enabled as the page's state allows. A voice being made holds back the continue
    // button the same way: the keyboard that comes back from the form lands on it and hears it
    // say that the service is being contacted.
    readonly property bool actions_available: !job_active
    readonly property bool choose_enabled: ReferencePageRules.choose_enabled(
        translating, false, recording, previewing)
    readonly property bool record_enabled: ReferencePageRules.record_enabled(
        translating, false, recording, previewing, microphone_available)
    readonly property bool preview_enabled: ReferencePageRules.preview_enabled(
        translating, false, recording, playable)
    readonly property bool continue_enabled: ReferencePageRules.continue_enabled(
        translating, false, recording, previewing, false)
    readonly property string status_message: message_of(status_code)

    readonly property alias close_button: header_row.close_button
    readonly property alias copy_button: guidance.copy_button
    readonly property alias choose_button: action_row.choose_button
    readonly property alias record_button: action_row.record_button
    readonly property alias preview_button: action_row.preview_button
    readonly property alias continue_button: continue_button
    readonly property alias flickable: scroll

    function message_of(code) {
        if (!ReferencePageRules.has_message(code))
            return ""
        switch (code) {
        case 1: return Lang.t("无法读取这个音频文件", "Unable to read this audio file")
        case 2: return Lang.t("参考音频必须小于 10 MB", "Reference audio must be smaller than 10 MB")
        case 3: return Lang.t("WAV 文件无效或不完整", "The WAV file is invalid or incomplete")
        case 4: return Lang.t("请选择单声道、16 位 PCM WAV", "Choose a mono, 16-bit PCM WAV file")
        case 5: return Lang.t("音频没有声音，请重新录制或选择文件",
                              "The audio is silent. Record again or choose another file")
        case 6: return Lang.t("千问参考音频的采样率至少为 24 kHz",
                              "Qwen reference audio requires a sample rate of at least 24 kHz")
        case 7: return Lang.t("千问参考音频至少需要 3 秒", "Qwen reference audio requires at least 3 seconds")
        case 8: return Lang.t("千问参考音频最长为 60 秒", "Qwen reference audio must not exceed 60 seconds")
        case 9: return Lang.t("无法打开所选麦克风，请检查音频设置",
                              "Unable to open the selected microphone. Check audio settings")
        case 10: return Lang.t("录音丢失了音频或设备已变化，请重新录制",
                               "Audio was lost or the device changed. Record again")
        case 11: return Lang.t("无法打开所选物理扬声器试听",
                               "Unable to open the selected physical speaker for preview")
        case 12: return Lang.t("试听已中断，请检查输出设备后重试",
                               "Preview was interrupted. Check the output device and try again")
        case 13: return Lang.t("音频任务无法启动，请重试", "Unable to start the audio task. Try again")
        default: return Lang.t("千问音频编码后的 Data URI 必须小于 10 MB",
                               "The encoded Qwen audio Data URI must be smaller than 10 MB")
        }
    }

    function button_of(control) {
        switch (control) {
        case ReferencePageRules.Choose: return choose_button
        case ReferencePageRules.Record: return record_button
        case ReferencePageRules.Preview: return preview_button
        case ReferencePageRules.Continue: return continue_button
        case ReferencePageRules.Copy: return guidance.copy_button
        default: return close_button
        }
    }

    function tab_pressed(backward) {
        button_of(ReferencePageRules.next_control(focused_button, backward, choose_enabled,
                                                  record_enabled, preview_enabled,
                                                  continue_enabled)).take_focus()
    }

    function creation_closed() {
        if (creation_finished && continue_enabled)
            continue_button.take_focus()
    }

    onCreation_openChanged: {
        if (creation_open)
            creation_started = true
    }
    onCreation_finishedChanged: Qt.callLater(creation_closed)
    Component.onCompleted: Qt.callLater(close_button.take_focus)

    radius: 16
    color: Theme.surface
    Accessible.role: Accessible.Dialog
    Accessible.name: header_row.title_text
    border.width: 1
    border.color: Theme.border

    // Clicks on the card stop here and never reach the backdrop behind it.
    MouseArea {
        objectName: "card_click_area"
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    // Tab is the page's before the focused button sees it; every other key goes on.
    WindowKeyFilter {
        window: flow.Window.window
        onPressed: event => {
            if (key_area.activeFocus && KeyText.is_tab(event)) {
                flow.tab_pressed(KeyText.shift(event))
                event.accepted = true
            }
        }
    }

    FocusScope {
        id: key_area
        objectName: "key_area"
        anchors.fill: parent

        ColumnLayout {
            x: 24
            y: 24
            width: Math.max(flow.width - 48, 0)
            height: Math.max(flow.height - 48, 0)
            spacing: 12

            ReferencePageHeader {
                id: header_row
                reference_page: flow
            }

            Item {
                id: body
                objectName: "body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 50

                // Strictly taller than the body: an exact fit needs no scroll bar.
                readonly property bool overflow: guidance.implicitHeight > height

                Flickable {
                    id: scroll
                    WheelScroll { area: scroll }
                    FocusScroll { area: scroll }
                    objectName: "body_scroll"
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: Math.max(guidance.implicitHeight, height)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
                    }

                    VoiceReferenceGuidance {
                        id: guidance
                        objectName: "guidance"
                        // The right 16 px stay free for the scroll bar.
                        width: Math.max(scroll.width - 16, 0)
                        doubao_selected: flow.doubao_selected
                        reading_text: flow.reading_text
                        onCopy_requested: flow.copy_reading_text()
                        onCopy_focusedChanged: {
                            if (copy_focused)
                                flow.focused_button = ReferencePageRules.Copy
                        }
                    }
                }

                OverlayScrollBar {
                    objectName: "body_scroll_bar"
                    host_width: body.width
                    host_height: body.height
                    visible_height: scroll.height
                    content_height: scroll.contentHeight
                    overflow: body.overflow
                    Binding on offset {
                        value: -scroll.contentY
                    }
                    onScrolled: scroll.contentY = -offset
                }
            }

            RecordingStateRows {
                objectName: "state_rows"
                Layout.fillWidth: true
                visible: any_shown
                microphone_available: flow.microphone_available
                job_active: flow.job_active
                recording: flow.recording
                playable: flow.playable
                status_code: flow.status_code
                status_message: flow.status_message
                duration_text: flow.duration_text
                level: flow.level
                file_text: flow.file_text
                detail_text: flow.detail_text
            }

            ReferenceActionRow {
                id: action_row
                reference_page: flow
            }

            ActionButton {
                id: continue_button
                objectName: "continue_button"
                Layout.preferredWidth: Math.max(flow.width - 48, 80)
                Layout.preferredHeight: 36
                compact: false
                variant: "primary"
                enabled: flow.continue_enabled
                available: flow.actions_available && !flow.creation_busy
                // A voice still being made holds the button back: it says so, where the person
                // who left the form meanwhile would find it muted with no reason.
                text: flow.creation_busy ? Lang.t("正在请求服务，请稍候…", "Contacting the service…")
                      : flow.playable ? Lang.t("继续创建音色", "Continue to create voice")
                                      : Lang.t("创建与训练状态", "Creation and training status")
                onFocusedChanged: if (focused) flow.focused_button = ReferencePageRules.Continue
                onClicked: flow.continue_to_creation()
            }
        }
    }
}
