import QtQuick
import Velsor.Native
import Velsor.Ui

// The control bar's main button. One button for every state of a session: it starts, cancels a
// start that is still connecting, stops, offers a restart after a failure, and names what is
// missing (audio, a key) before a start is possible, or that the audio devices are awaited while
// the audio server is away. Activation runs the window's start action.
Item {
    id: button

    required property RootState root_state

    readonly property bool venue_page: App.current_page === WindowPage.Venue
    // Running or being started; the line under the card follows the same pair of flags.
    readonly property bool session_live: root_state.page_session_active
    readonly property bool session_connecting: root_state.page_connecting
    readonly property bool restart_offered: root_state.page_failed
    readonly property bool audio_ready: root_state.page_audio_ready
    readonly property bool access_ready: root_state.page_key_ready
    readonly property bool audio_server_away: root_state.page_audio_server_away

    readonly property string label: {
        if (venue_page && !session_live && !App.signed_in)
            return Lang.t("开始口译", "Start interpretation")
        if (session_live)
            return session_connecting ? Lang.t("取消", "Cancel") : Lang.t("停止", "Stop")
        if (restart_offered)
            return Lang.t("重新开始", "Start again")
        if (audio_ready && access_ready)
            return venue_page ? Lang.t("开始口译", "Start interpretation") : Lang.t("开始翻译", "Start")
        if (audio_ready)
            return Lang.t("设置密钥以开始", "Set key to start")
        // The person's choices stand; their devices come back with the server.
        if (audio_server_away)
            return Lang.t("等待音频设备", "Waiting for audio")
        return Lang.t("选择音频来源", "Choose audio")
    }
    readonly property string kind: session_live ? (session_connecting ? "secondary" : "dark") : "primary"
    readonly property string icon: session_live ? (session_connecting ? "close" : "stop")
                                                : (restart_offered ? "refresh" : "play")
    readonly property bool can_activate: {
        if (session_live)
            return true
        if (!audio_ready)
            return false
        if (!venue_page)
            return true
        return App.signed_in && (App.managed_mode || !App.venue_service_ready || App.venue_start_allowed)
    }
    readonly property bool soft_disabled: venue_page && !session_live && !App.signed_in
    // The label is drawn in the weight it is measured in, so the pill fits it exactly.
    readonly property int label_weight: Font.DemiBold
    readonly property real label_width: label_probe.implicitWidth
    readonly property real button_width: label_width + 68
    readonly property real button_height: 42
    readonly property alias focused: face.focused

    signal activated

    // The keyboard moves here when a start comes from a control that the start takes away (the
    // service error card's Retry): the person goes on from where Stop is.
    function take_keyboard() {
        face.keys_item.forceActiveFocus(Qt.OtherFocusReason)
    }
    function can_take_keyboard() {
        const keys = face.keys_item
        return keys.visible && keys.enabled && keys.activeFocusOnTab
    }

    implicitWidth: button_width
    implicitHeight: button_height

    // Never visible: measures the label in the button's font.
    Text {
        id: label_probe
        objectName: "label_probe"
        visible: false
        text: button.label
        font.pixelSize: Theme.text_size_sm
        font.weight: button.label_weight
        font.family: App.ui_font_family
    }

    ActionButton {
        id: face
        objectName: "start_stop_button"
        width: button.button_width
        height: button.button_height
        radius: 21
        compact: false
        font_size: 14
        font_weight: button.label_weight
        side_padding: 16
        variant: button.kind
        icon: button.icon
        text: button.label
        enabled: button.can_activate
        soft_disabled: button.soft_disabled
        onClicked: {
            button.activated()
            button.root_state.start_body()
        }
    }

    // A stop that leaves no start possible (the audio went while the meeting ran) turns the
    // button under the keyboard into the disabled "Choose audio" (or "Waiting for audio"),
    // which Tab skips and which lasts until the audio is back: the keyboard goes on from the
    // field of the device that went when the page shows one (a venue's speaker or capture
    // device), else from the control the person held before it, not left with the bar, which a
    // screen reader cannot name. A button disabled
    // for another reason (a venue start waiting for the account) keeps the keyboard for when it
    // is enabled again.
    Connections {
        target: face
        function onFocusedChanged() {
            if (!face.focused && !face.enabled && !button.audio_ready)
                Qt.callLater(button.hand_keyboard_on)
        }
    }
    function hand_keyboard_on() {
        const window = button.Window.window
        if (!window || window.land_keyboard === undefined || window.holds_control())
            return
        button.root_state.start_lost_keyboard()
        if (!window.holds_control())
            window.land_keyboard()
    }
}
