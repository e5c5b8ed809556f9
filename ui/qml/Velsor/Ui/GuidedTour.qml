import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Velsor.Native
import Velsor.Ui

// The three-step configuration guide: a card beside the part of the meeting page that the step
// explains (the device card, the meeting-audio card, the monitor button), with a caret pointing
// at it, the step's title, counter and text, and Skip and Next. It neither dims nor blocks the
// page. The step lives in the window, so a card shown again resumes where it was. Opened from
// the set-up tips link, the card takes the keyboard on Next; Escape while the keyboard is in
// the card skips the guide.
Item {
    id: tour

    required property RootState root_state

    // The guide keeps 16 px of inset, which it tells the window when it is made.
    readonly property real inset: 16

    readonly property int step: App.configuration_guide_step
    // A key that moved the step is held as a prompt's answer is: pressed again right after, it
    // would press Next again, in the same place, and pass a step unseen.
    onStepChanged: {
        if (tour.Window.window && tour.Window.window.prompt_keys)
            tour.Window.window.prompt_keys.prompt_closed()
    }
    readonly property bool first_step: step === 0
    readonly property bool last_step: step >= 2
    readonly property rect target: step === 0 ? root_state.guide_step1_target
                                 : step === 1 ? root_state.guide_step2_target
                                 : root_state.monitor_button_rect
    readonly property real card_width: Math.max(Math.min(width - 48, 420), 0)
    readonly property real content_width: Math.max(card_width - 32, 0)
    readonly property real card_height: column.implicitHeight + 32
    // The card stands this far from its target, the caret in between.
    readonly property real target_gap: 12
    readonly property real card_room: card_height + target_gap
    onCard_roomChanged: root_state.guide_card_room = card_room
    readonly property real card_x: Math.max(24, Math.min(target.x, width - card_width - 24))
    readonly property real wanted_y: first_step ? target.y + target.height + target_gap
                                                : target.y - card_room
    readonly property real card_y: Math.max(60, Math.min(wanted_y, height - card_height - 20))
    // The caret points `caret_reach` into the target (at its middle when narrower), wherever
    // the card stands: a card held inside the window's right edge (a small window, the monitor
    // button at the control bar's right) would otherwise point at the controls beside the
    // target. It keeps clear of the card's rounded corners.
    readonly property real caret_width: 16
    readonly property real caret_reach: 32
    readonly property real caret_corner_room: 16
    readonly property real caret_x: {
        const aim = target.x + Math.min(target.width / 2, caret_reach)
        return Math.max(caret_corner_room, Math.min(aim - caret_width / 2 - card_x,
                                                    card_width - caret_corner_room - caret_width))
    }

    readonly property string title: {
        switch (step) {
        case 0: return Lang.t("麦克风与耳机", "Microphone and headphones")
        case 1: return Lang.t("会议软件的声音设置", "Your meeting app's audio")
        }
        return Lang.t("耳返：预听自己的译声", "Preview your translated voice")
    }
    readonly property string body: {
        switch (step) {
        case 0:
            return Lang.t("麦克风选择你实际讲话使用的设备，Velsor 的扬声器建议选择耳机。耳机能避免播放的声音被麦克风再次收录，减少回声和重复翻译。",
                          "Choose the microphone you speak into and use headphones for Velsor's speakers. Headphones keep playback from being captured again, helping avoid echo and repeated translation.")
        case 1:
            if (!App.windows_platform)
                return Lang.t("会议软件的麦克风选择 VelsorVirtualMic，把你的译声送给对方；扬声器选择 VelsorMeetingBus，把对方原声送进 Velsor，再从你选择的耳机播放译声。",
                              "In the meeting app, use VelsorVirtualMic as the microphone to send your translated voice, and VelsorMeetingBus as the speaker to feed the original audio into Velsor. Velsor plays the translation through your selected headphones.")
            if (App.source_is_meeting_bus)
                return Lang.t("会议软件的麦克风选择 CABLE Output，把你的译声发送给对方；扬声器选择 Hi-Fi Cable Input，把会议原声送进 Velsor，再由你选择的耳机播放译声。",
                              "In the meeting app, use CABLE Output as the microphone to send your translated voice. Use Hi-Fi Cable Input as its speaker to send the original meeting audio into Velsor; you hear the translation through your selected headphones.")
            return Lang.t("会议软件的麦克风选择 CABLE Output，让对方听到你的译声；扬声器选择耳机。Velsor 会从你选定的会议应用或系统声音中获取对方原声。",
                          "In the meeting app, use CABLE Output as the microphone so others hear your translated voice. Use your headphones as its speaker. Velsor captures the original audio from your selected meeting app or system source.")
        }
        return Lang.t("耳返让你在耳机中预听正在发给会议的译声。需要确认效果时开启，并在这里调整音量；关闭耳返只关闭本机预听，不影响对方收到翻译。建议始终使用耳机。",
                      "Monitoring lets you hear the translated voice being sent to the meeting. Enable it when you want to check the result and adjust its volume here. Turning it off only mutes your local preview; the meeting still receives the translation. Use headphones.")
    }

    // A soft drop shadow, 3 px down with a blur of about 14 px, drawn as fading rings.
    Repeater {
        model: 5
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 2.5
            x: tour.card_x - spread
            y: tour.card_y + 3 - spread
            width: tour.card_width + 2 * spread
            height: tour.card_height + 2 * spread
            radius: 12 + spread
            color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a / 5)
        }
    }

    Rectangle {
        id: card
        objectName: "guide_card"
        x: tour.card_x
        y: tour.card_y
        width: tour.card_width
        height: tour.card_height
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.accent
        Accessible.role: Accessible.Dialog
        Accessible.name: tour.title
        Accessible.description: tour.body

        // The caret: the card's own colour inside, the border colour along its two edges, so
        // that it covers the border under it and reads as part of the card.
        Shape {
            objectName: "guide_caret"
            x: tour.caret_x
            y: tour.first_step ? -7 : tour.card_height - 1
            width: tour.caret_width
            height: 8
            ShapePath {
                fillColor: Theme.surface
                strokeColor: Theme.accent
                strokeWidth: 1
                startX: 0
                startY: tour.first_step ? 8 : 0
                PathLine { x: 8; y: tour.first_step ? 0 : 8 }
                PathLine { x: 16; y: tour.first_step ? 8 : 0 }
            }
        }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: tour.content_width
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "guide_title"
                    Layout.fillWidth: true
                    text: tour.title
                    font.pixelSize: Theme.text_size_base
                    font.weight: Font.DemiBold
                    font.family: App.ui_font_family
                    color: Theme.text
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "guide_counter"
                    text: (tour.step + 1) + " / 3"
                    font.pixelSize: Theme.text_size_xs
                    font.family: App.ui_font_family
                    color: Theme.text_muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            TextLabel {
                objectName: "guide_body"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                text: tour.body
                font_size: 14
                color: Theme.text
                wrap: "word-wrap"
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                spacing: 10
                ActionButton {
                    objectName: "guide_skip_button"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumWidth: 64
                    Layout.preferredHeight: 30
                    variant: "ghost"
                    text: Lang.t("跳过引导", "Skip guide")
                    onClicked: App.finish_configuration_guide()
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                }
                ActionButton {
                    id: next_button
                    objectName: "guide_next_button"
                    moves_a_step: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumWidth: 64
                    Layout.preferredHeight: 30
                    variant: "primary"
                    text: tour.last_step ? Lang.t("知道了", "Got it") : Lang.t("下一步", "Next")
                    onClicked: App.advance_configuration_guide()
                }
            }
        }
    }

    // Whether the keyboard is anywhere inside the card.
    function holds_keyboard() {
        for (let item = tour.Window.activeFocusItem; item; item = item.parent) {
            if (item === card)
                return true
        }
        return false
    }

    WindowKeyFilter {
        window: tour.Window.window
        onPressed: event => {
            if (KeyText.text(event) === KeyText.escape_text && tour.holds_keyboard()) {
                event.accepted = true
                App.finish_configuration_guide()
            }
        }
    }

    // Asked for by the set-up tips link, as the card opens or while it already shows (the
    // window offers the guide by itself): the card takes the keyboard on Next. Left on the link,
    // the keyboard's Return pressed the link again and never reached the card.
    function take_keyboard_if_asked() {
        if (!root_state.guide_takes_keyboard)
            return
        root_state.guide_takes_keyboard = false
        Qt.callLater(next_button.take_focus)
    }
    Connections {
        target: tour.root_state
        function onGuide_takes_keyboardChanged() {
            tour.take_keyboard_if_asked()
        }
    }

    Component.onCompleted: {
        root_state.configuration_guide_inset = inset
        root_state.guide_card_room = card_room
        take_keyboard_if_asked()
    }
}
