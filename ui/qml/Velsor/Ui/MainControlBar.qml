import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The control card at the foot of the live pages: the capture and playback device strips, the
// monitor pill (meeting page only), a gap and the start/stop button; under the card a line
// that says what a start will do (or a notice), then the running session's direction status
// or the start/stop keyboard hint. Everything follows the window's state.
Rectangle {
    id: bar

    required property RootState root_state

    readonly property bool venue_page: App.current_page === WindowPage.Venue
    readonly property bool session_live: root_state.page_session_active
    readonly property bool session_connecting: root_state.page_connecting
    readonly property bool running: session_live && !session_connecting
    readonly property real card_width: Math.min(width - 64, 760)
    readonly property real card_x: (width - card_width) / 2
    readonly property real card_height: 60
    readonly property real line_y: 68
    readonly property real line_height: 18
    // A notice longer than the line (the longest ones, or a narrow window) goes on in further
    // lines of the same height, the bar growing by them, rather than ending in an ellipsis: a
    // notice says what to do last ("Click Install to create the virtual cables again."). The
    // page's own sentences keep their one line. A notice of several lines (both directions'
    // failures) gets them all, however short each is.
    readonly property bool description_wraps: notice_shown
        && (description_measure.implicitWidth > description.width || description_measure.lineCount > 1)
    readonly property int description_lines: description_wraps ? Math.max(description.lineCount, 1) : 1
    readonly property real lines_height: description_lines * line_height
    // Half a pixel taller except while a session runs past connecting.
    readonly property real bar_height: (running ? 100 : 100.5) + lines_height - line_height
    readonly property bool strips_enabled: venue_page ? !App.venue_running : true
    readonly property string mute_suffix: App.windows_platform && !venue_page && App.output_volume === 0
                                          ? Lang.t(" · 静音", " · Muted") : ""
    // The live panel above names the same two devices in its pickers: the strips are heard
    // with where they are.
    readonly property string strip_place: Lang.t("（控制栏）", ", in the control bar")
    // An account failure (the service out of reach, a read that failed) is said here too when
    // the page has no notice of its own: the reader hears it wherever the window is.
    readonly property bool account_failure_shown: !venue_page && App.status_notice === ""
                                                  && App.account_notice_failure && App.account_notice !== ""
    // A run that failed, the meeting's or the venue's, has its notice said by the failure dialog:
    // while that dialog is open the line keeps its description rather than say the dialog's
    // sentence a second time.
    readonly property bool page_notice_shown: root_state.page_notice_text !== ""
                                              && !App.session_failure_visible
    // A session save that failed (a full disk, a sessions folder made read-only) is said on its
    // own line under the page's notice until the disk holds every session again: the meeting or
    // venue run here is not being kept.
    readonly property bool save_failure_shown: App.session_save_notice !== ""
    readonly property bool notice_shown: page_notice_shown || account_failure_shown || save_failure_shown
    readonly property string description_text: {
        const lines = []
        if (page_notice_shown)
            lines.push(root_state.page_notice_text)
        else if (account_failure_shown)
            lines.push(App.account_notice)
        if (save_failure_shown)
            lines.push(App.session_save_notice)
        if (lines.length > 0)
            return lines.join("\n")
        if (venue_page)
            return Lang.t("现场发言翻译为目标语言，通过所选扬声器播报",
                          "Translate venue speech into the target language and play it through your speaker")
        if (App.speak_available && App.listen_available)
            return Lang.t("一个服务，同时翻译我说与我听", "One service translating both directions")
        if (App.speak_available)
            return Lang.t("仅翻译我的语音", "Translating my voice only")
        if (App.listen_available)
            return Lang.t("仅翻译对方音频", "Translating their audio only")
        return Lang.t("请检查音频设备", "Check audio devices")
    }

    // Counts changes inside the two device lists, so the strips' names follow rows replaced in
    // place (the list objects themselves never change).
    property int device_rows_revision: 0

    // Whether the start button can take the keyboard now (Tab would stop there).
    function can_take_keyboard() {
        return start_stop.can_take_keyboard()
    }
    function take_keyboard() {
        start_stop.take_keyboard()
    }

    function device_name(list, index) {
        void device_rows_revision
        return root_state.row_text(list, index)
    }

    // A device strip's width, wider where its texts need it and the bar has the room.
    readonly property real strip_width: 210

    // What a strip names: on the venue page the device the venue uses (the system default's
    // row also says when it is chosen, which the strip has no room for), else the chosen row.
    function strip_device(list, index, venue_label) {
        if (App.current_page === WindowPage.Venue && venue_label !== "")
            return venue_label
        return device_name(list, index)
    }

    function sheet_open_on(kind) {
        const s = root_state
        return s.device_sheet_open && s.device_sheet_armed && s.device_sheet_kind === kind
    }

    // The monitor pill: closes the other anchored popups, then opens or closes the monitor popup.
    function toggle_monitor_dialog() {
        if (App.current_page === WindowPage.Venue)
            return
        const s = root_state
        s.service_menu_open = false
        s.device_sheet_open = false
        s.language_picker_open = false
        s.voice_picker_open = false
        s.monitor_dialog_open = !s.monitor_dialog_open
    }

    implicitHeight: bar_height
    height: bar_height

    Instantiator {
        model: [bar.root_state.page_input_options, bar.root_state.page_output_options]
        delegate: Connections {
            required property var modelData
            target: modelData
            ignoreUnknownSignals: true
            function onModelReset() {
                ++bar.device_rows_revision
            }
            function onDataChanged() {
                ++bar.device_rows_revision
            }
            function onRowsInserted() {
                ++bar.device_rows_revision
            }
            function onRowsRemoved() {
                ++bar.device_rows_revision
            }
        }
    }
    color: Theme.background

    // A soft drop shadow under the card, 2 px down with a blur of about 8 px.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 1.5
            x: bar.card_x - spread
            y: 2 - spread
            width: bar.card_width + 2 * spread
            height: bar.card_height + 2 * spread
            radius: 22 + spread
            color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a / 4)
        }
    }

    Rectangle {
        id: card
        objectName: "control_card"
        x: bar.card_x
        width: bar.card_width
        height: bar.card_height
        radius: 22
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        RowLayout {
            objectName: "control_row"
            x: 9
            y: 9
            width: Math.max(card.width - 18, 0)
            height: 42
            spacing: 4

            MicStatusStrip {
                id: mic_strip
                objectName: "mic_strip"
                Layout.minimumWidth: least_width
                Layout.preferredWidth: Math.max(bar.strip_width, natural_width)
                Layout.maximumWidth: Math.max(bar.strip_width, natural_width)
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                icon: "mic"
                enabled: bar.strips_enabled
                expanded: bar.sheet_open_on(PickerRules.BarMicrophone)
                label: bar.root_state.page_input_heading
                accessible_place: bar.strip_place
                value: bar.strip_device(bar.root_state.page_input_options,
                                        bar.root_state.page_input_index, App.venue_capture_label)
                level_active: bar.session_live
                level: bar.root_state.page_input_level
                muted: bar.root_state.page_input_off
                onClicked: bar.root_state.toggle_device_sheet(true, PickerRules.BarMicrophone)
                onGeometry_changed: (x, y, width, height) => {
                    bar.root_state.device_row_rect_3 = Qt.rect(x, y, width, height)
                }
            }

            MicStatusStrip {
                objectName: "speaker_strip"
                Layout.minimumWidth: least_width
                Layout.preferredWidth: Math.max(bar.strip_width, natural_width)
                Layout.maximumWidth: Math.max(bar.strip_width, natural_width)
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                icon: "speaker"
                enabled: bar.strips_enabled
                expanded: bar.sheet_open_on(PickerRules.BarSpeaker)
                label: bar.root_state.page_output_heading
                accessible_place: bar.strip_place
                value: bar.strip_device(bar.root_state.page_output_options,
                                        bar.root_state.page_output_index, App.venue_speaker_label)
                       + bar.mute_suffix
                onClicked: bar.root_state.toggle_device_sheet(false, PickerRules.BarSpeaker)
                onGeometry_changed: (x, y, width, height) => {
                    bar.root_state.device_row_rect_4 = Qt.rect(x, y, width, height)
                }
            }

            Loader {
                id: monitor_slot
                objectName: "monitor_toggle_slot"
                active: App.current_page !== WindowPage.Venue
                visible: active
                Layout.preferredWidth: item ? item.note_width : 0
                Layout.minimumWidth: Layout.preferredWidth
                Layout.maximumWidth: Layout.preferredWidth
                Layout.preferredHeight: 42
                sourceComponent: MonitorStatusNote {
                    objectName: "monitor_toggle"
                    monitor_on: App.monitor_enabled
                    monitor_volume: App.monitor_volume
                    expanded: bar.root_state.monitor_dialog_open
                    onClicked: bar.toggle_monitor_dialog()
                    onGeometry_changed: (x, y, width, height) => {
                        bar.root_state.monitor_button_rect = Qt.rect(x, y, width, height)
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
            }

            StartStopButton {
                id: start_stop
                objectName: "start_stop"
                root_state: bar.root_state
                Layout.preferredWidth: button_width
                Layout.minimumWidth: button_width
                Layout.maximumWidth: button_width
                Layout.preferredHeight: 42
            }
        }
    }

    TextMetrics {
        id: retry_measure
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        font.weight: Font.Medium
        text: Lang.t("重试", "Try again")
    }
    // The line's text laid out on its own, unwrapped: how wide it is and how many lines it has of
    // itself, whatever the line's own wrapping makes of it (read from the line itself, its width
    // changed with the wrapping that width decides).
    Text {
        id: description_measure
        visible: false
        text: bar.description_text
        font: description.font
        wrapMode: Text.NoWrap
    }

    RowLayout {
        id: under_card_line
        objectName: "under_card_line"
        x: bar.card_x + 8
        y: bar.line_y
        width: Math.max(bar.card_width - 16, 0)
        height: bar.lines_height
        spacing: 0

        Text {
            id: description
            objectName: "mode_description"
            Layout.fillWidth: true
            Layout.preferredHeight: bar.lines_height
            text: bar.description_text
            font.pixelSize: Theme.text_size_xs
            font.family: App.ui_font_family
            color: bar.notice_shown ? Theme.danger : Theme.text_muted
            wrapMode: bar.description_wraps ? Text.Wrap : Text.NoWrap
            elide: bar.description_wraps ? Text.ElideNone : Text.ElideRight
            lineHeightMode: bar.description_wraps ? Text.FixedHeight : Text.ProportionalHeight
            lineHeight: bar.description_wraps ? bar.line_height : 1
            verticalAlignment: bar.description_wraps ? Text.AlignTop : Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The desktop keyring kept the saved keys locked: once the person has unlocked it, the
        // keyring is asked again from here, without a restart.
        Loader {
            id: keyring_retry_slot
            objectName: "keyring_retry_slot"
            Layout.alignment: Qt.AlignTop
            active: App.keyring_retry_offered && !bar.venue_page
            visible: active
            Layout.preferredHeight: bar.line_height
            Layout.preferredWidth: active ? retry_measure.advanceWidth + 12 : 0
            sourceComponent: ActionButton {
                objectName: "keyring_retry"
                variant: "link"
                font_size: Theme.text_size_xs
                text: Lang.t("重试", "Try again")
                // A screen reader hears what is tried again: the notice beside it says so.
                acts_on: bar.description_text
                onClicked: App.invoke_retry_keyring()
            }
        }

        Loader {
            objectName: "direction_status_slot"
            Layout.alignment: Qt.AlignTop
            active: bar.running
            visible: active
            Layout.preferredHeight: bar.line_height
            sourceComponent: DirectionStatusLine {
                objectName: "direction_status"
            }
        }

        Loader {
            id: shortcut_hint_slot
            objectName: "shortcut_hint_slot"
            Layout.alignment: Qt.AlignTop
            active: !bar.running
            // The description and its "Try again" come first: the hint gives way where they do not
            // all fit on the line.
            visible: active && item !== null
                     && description.implicitWidth + keyring_retry_slot.Layout.preferredWidth
                        + item.implicitWidth <= under_card_line.width
            Layout.preferredHeight: 18.5
            sourceComponent: StartShortcutHint {
                objectName: "shortcut_hint"
            }
        }
    }
}
