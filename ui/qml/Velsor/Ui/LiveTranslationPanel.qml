import QtQuick
import QtQuick.Controls
import Velsor.Native
import Velsor.Ui

// The idle body of the meeting and venue pages: a heading, what the mode does, the status
// card (devices, service, route, voice, virtual devices), the set-up note and the set-up card,
// with the notices and rows that the window's state calls for. A scrolling column at most 760
// wide, centred; the themed scroll bar lies over its right edge while the content overflows.
// Everything shown is a binding on the window; the panel keeps nothing between showings.
Item {
    id: panel

    required property RootState root_state

    // Retry of the failure notice: the host runs the control bar's start action.
    signal retry_requested
    // The user scrolled the panel (flick, drag, or the scroll bar).
    signal scrolled

    readonly property bool venue: App.current_page === WindowPage.Venue
    readonly property bool ready_window: App.windows_platform
    readonly property real max_column_width: 760
    readonly property real side_margin: 32
    readonly property real top_padding: 32
    readonly property real bottom_padding: 12
    readonly property real overlay_bar_width: 15

    readonly property real column_width: Math.min(scroll.width, max_column_width)
    readonly property real column_x: (scroll.width - column_width) * 0.5
    readonly property real content_width: column_width - 2 * side_margin
    readonly property real row_width: content_width - 2
    // Where the status card stands in the content, the configuration guide's first target.
    readonly property real status_card_top: top_padding + status_card.y
    // While the configuration guide's first step shows, the place of its card under the status
    // card belongs to the content: a low window scrolls it whole above the control bar.
    readonly property real first_guide_step_foot: App.configuration_guide_visible
                                                  && App.configuration_guide_step === 0
                                                  ? status_card_top + status_card.height
                                                    + root_state.guide_card_room
                                                    + root_state.configuration_guide_inset
                                                  : 0
    readonly property real content_height: Math.max(column.height + top_padding + bottom_padding,
                                                    first_guide_step_foot)
    // The content is taller than the area the page gives the panel.
    readonly property bool scroll_bar_needed: height < content_height
    readonly property bool content_overflows: scroll.contentHeight > scroll.height
    // 0 at the top, negative when scrolled down.
    readonly property real scroll_y: -scroll.contentY

    // Window position of the audio-device card (the set-up card), kept by its anchor below.
    property point device_card_position: Qt.point(0, 0)

    function scroll_to(offset) {
        scroll.contentY = Math.max(-offset, 0)
    }

    // Tells the window where the configuration guide's second step points: the device card at
    // its place, as wide as the content column, as tall as the card is now. The card's height
    // is read as it stands and not followed; the target moves with the card and the column.
    function publish_guide_target() {
        const state = panel.root_state
        if (!state)
            return
        const target = Qt.rect(device_card_position.x, device_card_position.y, content_width,
                               setup_card.card_height)
        const stored = state.guide_step2_target
        if (stored.x === target.x && stored.y === target.y && stored.width === target.width
                && stored.height === target.height)
            return
        state.guide_step2_target = target
    }

    onDevice_card_positionChanged: publish_guide_target()
    onContent_widthChanged: publish_guide_target()
    Component.onCompleted: {
        device_card_position = setup_card.mapToItem(null, 0, 0)
        publish_guide_target()
    }

    // The configuration guide shows the top of the panel as it opens, and its step 1 the
    // bottom, where the meeting set-up card it points at stands. A window resized while the
    // guide shows keeps its step's part in view: the card pointed at the set-up card's place
    // below the control bar, where the panel had cut it off.
    function show_guide_part() {
        if (!App.configuration_guide_visible)
            return
        if (App.configuration_guide_step === 1)
            panel.scroll_to(Math.min(0, scroll.height - scroll.contentHeight))
        else
            panel.scroll_to(-panel.first_guide_step_scroll())
    }
    // The first step's card stands under the status card: in a low window (the managed
    // service's six rows) the panel scrolls down from the top just far enough for the card to
    // stand whole above the panel's foot, the status card's top kept in view. At the top, the
    // card had no room there and was held up over the control bar. Other steps: the top.
    function first_guide_step_scroll() {
        if (App.configuration_guide_step !== 0)
            return 0
        const needed = panel.first_guide_step_foot - scroll.height
        const highest = panel.status_card_top - panel.root_state.configuration_guide_inset
        return Math.max(0, Math.min(needed, highest))
    }
    // The first step's card or the status card changed height (another language, a balance
    // that wraps): the card keeps its room.
    function keep_first_guide_step_room() {
        if (App.configuration_guide_visible && App.configuration_guide_step === 0)
            panel.scroll_to(-panel.first_guide_step_scroll())
    }
    Connections {
        target: App
        function onConfiguration_guide_visibleChanged() {
            if (App.configuration_guide_visible)
                panel.scroll_to(-panel.first_guide_step_scroll())
        }
        function onConfiguration_guide_stepChanged() {
            panel.show_guide_part()
        }
    }
    Connections {
        target: panel.root_state
        function onGuide_card_roomChanged() {
            Qt.callLater(panel.keep_first_guide_step_room)
        }
        // The set-up tips link, pressed while the card shows, sends the keyboard to the card:
        // the panel leaves the link, where it followed the keyboard, for the step's part.
        function onGuide_takes_keyboardChanged() {
            Qt.callLater(panel.show_guide_part)
        }
    }
    onWidthChanged: Qt.callLater(panel.show_guide_part)
    onHeightChanged: Qt.callLater(panel.show_guide_part)

    // The voice picker takes the keyboard back when the voice popup it opened closes.
    Connections {
        target: panel.root_state
        function onVoice_picker_dismissalsChanged() {
            status_card.focus_voice_picker()
        }
    }

    Flickable {
        id: scroll
        WheelScroll { area: scroll }
        FocusScroll { area: scroll }
        objectName: "panel_scroll"
        width: panel.width - (panel.ready_window && panel.scroll_bar_needed ? panel.overlay_bar_width : 0)
        height: panel.height
        contentWidth: width
        contentHeight: panel.content_height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onMovementEnded: panel.scrolled()
        ScrollBar.vertical: ScrollBar {
            policy: panel.ready_window ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Item {
            id: content_column
            objectName: "content_column"
            x: panel.column_x
            width: panel.column_width
            height: panel.content_height

            Column {
                id: column
                x: panel.side_margin
                y: panel.top_padding
                width: panel.content_width

                // As tall as its card while it shows one: a loader keeps the size its last item
                // gave it, which would leave the card's room standing above the heading.
                Loader {
                    objectName: "service_error_slot"
                    active: panel.root_state.page_service_failed
                    width: parent.width
                    height: item ? item.height : 0
                    sourceComponent: ServiceErrorState {
                        objectName: "service_error_state"
                        service_name: panel.root_state.page_service_name
                        message: panel.root_state.page_notice_text
                        failure_kind: panel.root_state.page_failure_kind
                        onRetry: panel.retry_requested()
                        onCheck_service_key: App.check_service_key()
                    }
                }

                Loader {
                    objectName: "session_error_spacer"
                    active: panel.root_state.page_service_failed
                    width: parent.width
                    height: active ? 20 : 0
                    sourceComponent: Item {}
                }

                Loader {
                    objectName: "audio_settings_hint_slot"
                    active: panel.ready_window && App.audio_setup_error !== ""
                    width: Math.max(parent.width, 80)
                    height: active ? 36 : 0
                    sourceComponent: AudioSettingsHint {}
                }

                LivePanelTitleRow {
                    live_panel: panel
                }

                Loader {
                    objectName: "hifi_cable_tip_slot"
                    active: panel.root_state.meeting_bus_notice_visible
                    width: Math.max(parent.width, 80)
                    height: active ? 36 : 0
                    sourceComponent: HiFiCableTip {
                        root_state: panel.root_state
                    }
                }

                Item { width: 1; height: 8 }

                LiveModeDescription {
                    live_panel: panel
                }

                Item { width: 1; height: 24 }

                LivePanelStatusCard {
                    id: status_card
                    objectName: "status_card"
                    width: parent.width
                    root_state: panel.root_state

                    // The configuration guide's first step points at the devices, below the
                    // card as high as it stands now: a row that wraps or unwraps (the balance's
                    // values once they load) changes its height without moving it.
                    WindowAnchor {
                        target: status_card
                        onMoved: (window_x, window_y, width) => panel.root_state.guide_step1_target
                                 = Qt.rect(window_x, window_y, width, status_card.height)
                    }
                    onHeightChanged: {
                        const at = panel.root_state.guide_step1_target
                        panel.root_state.guide_step1_target = Qt.rect(at.x, at.y, at.width, height)
                        Qt.callLater(panel.keep_first_guide_step_room)
                    }
                }

                // Under the service row's Set key, which the key it saved may take away.
                Loader {
                    objectName: "venue_key_save_slot"
                    active: panel.venue && App.venue_key_save_text !== ""
                    width: parent.width
                    sourceComponent: Item {
                        readonly property real margin: 8
                        height: line.implicitHeight + margin

                        VenueKeySaveLine {
                            id: line
                            y: parent.margin
                            width: parent.width
                        }
                    }
                }

                // The editor keeps 20 px of room above and below it.
                Loader {
                    objectName: "venue_outputs_slot"
                    active: panel.venue
                    width: parent.width
                    sourceComponent: Item {
                        readonly property real margin: 20
                        height: editor.height + 2 * margin

                        VenueOutputsEditor {
                            id: editor
                            objectName: "venue_outputs_editor"
                            root_state: panel.root_state
                            y: parent.margin
                            width: parent.width
                            locked: App.venue_running
                            multi_output: App.venue_multi_output
                            language_options: panel.root_state.rows_of(App.venue_languages)
                            output_rows: App.venue_service_rows
                            onSelect_mode: multi => App.invoke_venue_multi_output_changed(multi)
                            onAdd_output: App.invoke_add_venue_output()
                            onRemove_output: row => App.invoke_remove_venue_output(row)
                        }
                    }
                }

                Loader {
                    objectName: "voice_notice_slot"
                    active: panel.root_state.page_voice_notice !== ""
                    width: parent.width
                    // The stored notice itself, always as a problem, wrapped in the column.
                    sourceComponent: VoiceSettingsNotice {
                        objectName: "voice_notice_line"
                        text: panel.root_state.page_voice_notice
                        color: Theme.danger
                        wrap: "word-wrap"
                        overflow: "clip"
                    }
                }

                Item { width: 1; height: 24 }

                SetupNoteRow {
                    live_panel: panel
                }

                Loader {
                    objectName: "headphone_hint_slot"
                    active: !panel.venue && !panel.ready_window
                    width: parent.width
                    sourceComponent: HeadphoneHint {
                        objectName: "headphone_hint"
                    }
                }

                Item { width: 1; height: 8 }

                MeetingSetupCard {
                    id: setup_card
                    objectName: "meeting_setup_card"
                    width: parent.width
                    root_state: panel.root_state

                    WindowAnchor {
                        objectName: "device_card_anchor"
                        target: setup_card
                        onMoved: (window_x, window_y) => panel.device_card_position
                                 = Qt.point(window_x, window_y)
                    }
                }
            }
        }
    }

    OverlayScrollBar {
        objectName: "panel_scroll_bar"
        host_width: panel.width
        host_height: panel.height
        visible_height: scroll.height
        content_height: scroll.contentHeight
        overflow: panel.content_overflows
        Binding on offset {
            value: panel.scroll_y
        }
        onScrolled: {
            panel.scroll_to(offset)
            panel.scrolled()
        }
    }
}
