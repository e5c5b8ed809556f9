import QtQml
import Velsor.Native

// The window root's own state: the popup flags and their functions, and the bindings that
// the pages read in place of the raw window properties. Everything the application sets lives
// in App; this object only derives from it and drives the popups. Each popup's part has its
// own file under this one (LanguagePickerState, DeviceSheetState, PickerPopupsState,
// PageViewState, RootStateRows); here are what spans them: the keyboard hand-offs, the set-up
// guide's targets and the start action.
LanguagePickerState {
    id: root

    // Asks the settings window to give the keyboard to its close button; its pages hand the
    // keyboard back to the frame this way.
    signal settings_close_button_requested
    // Asks the settings window to give the keyboard to the entry of tab `tab`: a page control
    // that shows another tab goes away with its page, and the keyboard must not go with it.
    signal settings_tab_entry_requested(int tab)

    // The audio devices page's meeting-app section hands the keyboard on: to the settings
    // window's close button, or back into the page, which watches `audio_tab_focus_request`.
    function hand_off_audio_focus(to_frame) {
        if (to_frame)
            settings_close_button_requested()
        else
            App.audio_tab_focus_request += 1
    }

    function open_account_or_sign_in() {
        App.open_account_entry()
    }

    // ---- Live translation panel ---------------------------------------------------------
    // Set by the set-up tips link when it opens the configuration guide: the guide's card
    // takes the keyboard when it appears, and clears it. A card that comes back (after a
    // dialog closed) leaves the keyboard where it is.
    property bool guide_takes_keyboard: false
    // What the configuration guide highlights at its second step: the live panel's audio-device
    // card (window x and y, the panel's content width, the card's height). Only the live panel
    // writes it; it keeps the last rectangle after the panel is gone.
    property rect guide_step2_target: Qt.rect(0, 0, 0, 0)
    // What the configuration guide points at first: the live panel's status card with the
    // devices. Written by the panel; kept after the panel is gone.
    property rect guide_step1_target: Qt.rect(0, 0, 0, 0)
    // The room the configuration guide's card takes beside its target as it stands now (the
    // card's height and the gap to the target), written by the guide: the live panel makes that
    // room under the status card for the first step.
    property real guide_card_room: 0
    // Window rectangles of the set-up guide's targets, five slots, all 0 until a target
    // reports; slot 4 is the "Install Hi-Fi" button. A slot keeps its last rectangle after
    // its target is gone.
    property var target_rect_x: [0, 0, 0, 0, 0]
    property var target_rect_y: [0, 0, 0, 0, 0]
    property var target_rect_width: [0, 0, 0, 0, 0]
    property var target_rect_height: [0, 0, 0, 0, 0]

    function register_step_anchor(slot, x, y, width, height) {
        if (slot < 0 || slot >= target_rect_x.length)
            return
        const put = (list, value) => {
            const copy = list.slice()
            copy[slot] = value
            return copy
        }
        target_rect_x = put(target_rect_x, x)
        target_rect_y = put(target_rect_y, y)
        target_rect_width = put(target_rect_width, width)
        target_rect_height = put(target_rect_height, height)
    }

    // ---- Places the window keeps -----------------------------------------------------------
    // Where parts of the window stand, as each reports it while it exists, kept after it is
    // gone: the device picker's card (x, y, height), the voice list's card, the balance row's
    // three label and value pairs (entry 0 the balance, 1 the model rate, 2 the estimated
    // time: the label's x and centre, the value's x, right edge and centre), the configuration
    // guide's inset, and the account page's height and scroll offsets (account and usage).
    property real device_dialog_card_x: 0
    property real device_dialog_card_y: 0
    property real device_dialog_card_height: 0
    property real voice_dialog_card_x: 0
    property real voice_dialog_card_y: 0
    property real voice_dialog_card_width: 0
    property real voice_dialog_card_height: 0
    property var balance_anchor_label_x: [0, 0, 0]
    property var balance_anchor_label_center_y: [0, 0, 0]
    property var balance_anchor_value_x: [0, 0, 0]
    property var balance_anchor_value_right: [0, 0, 0]
    property var balance_anchor_value_center_y: [0, 0, 0]
    property real configuration_guide_inset: 0
    property real account_content_height: 0
    property real account_scroll_y: 0
    property real usage_scroll_y: 0

    // Entry `entry` (0 to 2) of the balance row's five lists; the other entries stay.
    function register_balance_anchor(entry, label_x, label_center_y, value_x, value_right,
                                     value_center_y) {
        if (entry < 0 || entry >= balance_anchor_label_x.length)
            return
        const put = (list, value) => {
            const copy = list.slice()
            copy[entry] = value
            return copy
        }
        balance_anchor_label_x = put(balance_anchor_label_x, label_x)
        balance_anchor_label_center_y = put(balance_anchor_label_center_y, label_center_y)
        balance_anchor_value_x = put(balance_anchor_value_x, value_x)
        balance_anchor_value_right = put(balance_anchor_value_right, value_right)
        balance_anchor_value_center_y = put(balance_anchor_value_center_y, value_center_y)
    }

    // ---- Live page: the control bar's anchor and the start action ------------------------
    // Where the control bar's monitor pill sits; the monitor popup is placed from it.
    property rect monitor_button_rect: Qt.rect(0, 0, 0, 0)

    // The start/stop action of the live pages' button and the transcript's retry: the window
    // decides whether the press cancels a pending start, stops a running session, leads to
    // what is missing before a start, or starts.
    function start_body() {
        take_start_reply(App.press_start_stop(StartPress.Button))
    }

    // What a start/stop press left to the root: its popups to close.
    function take_start_reply(reply) {
        if (reply === StartReply.ClosePopups) {
            device_sheet_open = false
            service_menu_open = false
            language_picker_open = false
            voice_picker_open = false
            monitor_dialog_open = false
        }
    }

    // Leads to what a start lacks: the sign-in dialog while signed out, else the API key
    // dialog for the current page's service.
    function request_top_up() {
        App.request_top_up()
    }
}
