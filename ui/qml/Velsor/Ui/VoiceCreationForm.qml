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
        reference_playable, creation_state, busy, translating, training_state, doubao_selected)
    // The same rule apart from a running request, which leaves the button unavailable instead.
    readonly property bool create_allowed: VoiceFormRules.create_enabled(
        reference_playable, creation_state, false, translating, training_state, doubao_selected)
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
        header.focus_close_button()
    }

    function focus_field(n) {
        if (!VoiceFormRules.can_focus(n, doubao_selected, create_enabled, busy, translating)) {
            focus_close_control()
            return
        }
        if (content_column.focus_field(n))
            return
        switch (n) {
        case VoiceFormRules.CreateField:
            footer.focus_create_button()
            break
        case VoiceFormRules.LibraryField:
            footer.focus_library_button()
            break
        default:
            focus_request_field = n
            focus_request_serial += 1
        }
    }

    // The create button held the keyboard and can no longer act (the outcome of its request
    // refuses another, or a translation began): the keyboard goes on as Tab takes it, rather
    // than staying on the card, where no key reaches a control.
    function create_button_disabled() {
        if (focused_field === VoiceFormRules.CreateField && key_area.activeFocus
                && !footer.create_focused)
            tab_pressed(false)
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
    Accessible.role: Accessible.Dialog
    Accessible.name: header.title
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

            VoiceFormHeader {
                id: header
                form: voice_form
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

                    VoiceFormFields {
                        id: content_column
                        form: voice_form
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

            VoiceFormFooter {
                id: footer
                form: voice_form
            }
        }
    }
}
