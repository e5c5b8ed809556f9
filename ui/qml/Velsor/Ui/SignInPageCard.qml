import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in card of the welcome showcase's sign-in column, on the showcase's fixed light
// palette: Google in the system browser, or a phone number and an SMS code, then the carrier
// note, the status line, the cancel row and the security footer. A running sign-in of either
// kind, or the start-up account check, makes every action and every box unusable; while a code
// is sent or checked the boxes only turn read-only, so the keyboard stays where the person types.
// The keyboard is never dropped on the card: a control that holds it as it stops being usable
// keeps it and says why it waits, and one that goes (the cancel button, Try again) hands it on
// to the control the person uses next.
Item {
    id: card

    readonly property bool busy: App.google_sign_in_pending || App.sms_busy || App.restoring_session
    readonly property bool google_enabled: App.google_sign_in_available && !busy
    readonly property bool sms_enabled: App.sms_sign_in_available && !busy
    // The boxes keep the keyboard while a code is sent or checked: they are read-only then.
    readonly property bool sms_boxes_enabled: App.sms_sign_in_available && !App.google_sign_in_pending
                                              && !App.restoring_session
    readonly property bool countdown: App.sms_resend_seconds > 0
    readonly property string sms_unavailable_text: Lang.t("短信登录暂不可用", "SMS sign-in is unavailable")
    // Why a control that holds the keyboard cannot act now: what the card waits on, or that
    // text-message sign-in is unavailable.
    readonly property string wait_reason: !busy && !App.sms_sign_in_available ? sms_unavailable_text
                                                                              : status_text
    // The control the card last handed the keyboard to when one went, and when (WindowClock): a
    // press on it within the platform's double-click interval is the second half of the press
    // that made the other one go (Space twice on Cancel), and does nothing.
    property Item handed_to: null
    property double handed_at: 0
    readonly property string account_notice: App.account_notice
    readonly property string sign_in_message: App.sign_in_dialog_message
    readonly property string status_text: sign_in_message !== "" ? sign_in_message : account_notice
    // The application marks each notice it shows as a failure or not (progress, a confirmation).
    readonly property bool status_failure: sign_in_message !== "" ? App.sign_in_message_failure
                                                                  : App.account_notice_failure
    // The card's height without the status line: its host places the card by it, so that a
    // status line that appears grows the card downward and never moves what is already there.
    readonly property real steady_height: implicitHeight
                                          - (status_text === "" ? 0 : status_line.height + 12)
                                          - (App.keyring_retry_on_sign_in ? keyring_retry_height + 12 : 0)
    // The room of a one-line status line and its gap: the host scales the card to fit with this
    // room kept, so that such a line appearing in a short window changes neither the card's
    // scale nor its place.
    readonly property real status_reserve: 12 + status_probe.implicitHeight
    readonly property real cancel_height: App.google_sign_in_pending || App.sms_busy ? 44 : 0
    readonly property real keyring_retry_height: 44
    readonly property alias google_button: google_button
    readonly property alias send_button: code_row.send_button
    readonly property alias sign_in_button: sign_in_button
    // The cancel button while a sign-in runs, else null.
    readonly property Item cancel_button: cancel_slot.item
    readonly property alias code_field: code_row.code_field
    readonly property alias number_field: phone_row.number_field

    readonly property color muted_ink: "#536174"
    readonly property color rule_colour: "#dce3ec"
    readonly property color neutral_border: "#7a8799"
    readonly property color error_ink: "#c12825"
    readonly property color status_ink: "#234e9e"

    function just_handed_to(control) {
        return handed_to === control && WindowClock.just_now(handed_at)
    }
    // Hands the keyboard to `preferred`, else to the first control of the card that can be used,
    // as the control that held it goes; leaves it where it is when none can.
    function hand_keyboard(preferred) {
        const usable = control => control.visible && control.available && control.enabled
        const landing = [preferred, google_button, phone_row.number_field, code_row.code_field]
                        .find(control => control && usable(control))
        if (!landing)
            return
        handed_to = landing
        handed_at = WindowClock.now()
        if (landing.input)
            landing.input.forceActiveFocus(Qt.TabFocusReason)
        else
            landing.take_keyboard()
    }

    function continue_with_google() {
        App.take_sign_in_step(SignInStep.Google)
    }
    function send_code() {
        App.take_sign_in_step(SignInStep.SendCode)
    }
    function sign_in_with_code() {
        App.take_sign_in_step(SignInStep.VerifyCode)
    }

    objectName: "sign_in_card"
    implicitHeight: content.implicitHeight

    // Never shown: one status line of both scripts, as high as a one-line status is drawn.
    BrandText {
        id: status_probe
        visible: false
        text: "Velsor 中文"
        font_size: 14
    }

    Column {
        id: content
        width: card.width
        spacing: 0

        BrandText {
            objectName: "card_eyebrow"
            width: parent.width
            height: line_height
            text: "YOUR NEXT CONVERSATION"
            monospace: true
            font_size: 12
            letter_spacing: 2
            line_height: 18
            color: card.muted_ink
        }
        Item { width: 1; height: 12 }
        BrandText {
            objectName: "card_heading"
            width: parent.width
            // One line on its line height: the face's own line would push the card's rows down.
            height: line_height
            text: Lang.t("欢迎使用 Velsor", "Welcome to Velsor")
            font_size: 32
            strong: true
            letter_spacing: -0.8
            line_height: 44.8
        }
        Item { width: 1; height: 8 }
        BrandText {
            objectName: "card_subheading"
            width: parent.width
            // One short line at every width the card takes (300 px and more).
            height: line_height
            text: Lang.t("登录，开启跨语言对话。", "Sign in. Start a conversation.")
            color: card.muted_ink
        }
        Item { width: 1; height: 20 }
        ShowcaseButton {
            id: google_button
            objectName: "page_google_button"
            width: parent.width
            height: 56
            available: card.google_enabled
            unavailable_reason: card.wait_reason
            mark: "G"
            label: Lang.t("使用 Google 账号继续", "Continue with Google")
            trailing_icon: "arrow"
            font_size: 16
            strong: true
            slot_spacing: 12
            fill: "#ffffff"
            hover_fill: "#f8fafc"
            border_color: card.neutral_border
            border_width: 1
            onClicked: if (!card.just_handed_to(google_button)) card.continue_with_google()
        }
        Item { width: 1; height: 12 }
        Item {
            width: parent.width
            height: browser_note.height
            LineIcon {
                objectName: "browser_note_icon"
                y: 2
                width: 16
                height: 16
                icon: "shield"
            }
            BrandText {
                id: browser_note
                objectName: "browser_note"
                x: 24
                width: parent.width - 24
                text: Lang.t("将在系统浏览器中安全登录，Velsor 不获取你的 Google 密码。",
                             "Sign in securely in your system browser. Velsor never receives your Google password.")
                font_size: 12
                wrap: "word-wrap"
                color: card.muted_ink
            }
        }
        Item { width: 1; height: 16 }
        ShowcasePhoneDivider {
            sign_in_card: card
        }
        Item { width: 1; height: 16 }
        ShowcasePhoneRow {
            id: phone_row
            sign_in_card: card
        }
        Item { width: 1; height: 16 }
        ShowcaseCodeRow {
            id: code_row
            sign_in_card: card
        }
        Item { width: 1; height: 16 }
        ShowcaseButton {
            id: sign_in_button
            objectName: "page_sign_in_button"
            width: parent.width
            height: 50
            available: card.sms_enabled
            unavailable_reason: card.wait_reason
            label: App.sms_busy ? Lang.t("正在验证…", "Verifying…") : Lang.t("登录", "Sign in")
            foreground: "#ffffff"
            font_size: 16
            strong: true
            fill: "#2f6feb"
            hover_fill: "#245bc4"
            border_color: "#2f6feb"
            border_width: 1
            // From the keyboard the code box takes the keys first: the check disables this
            // button, and a failed check is answered where the code is typed again.
            onClicked: {
                if (focused)
                    code_row.code_field.input.forceActiveFocus(Qt.TabFocusReason)
                card.sign_in_with_code()
            }
        }
        Item { width: 1; height: 12 }
        BrandText {
            objectName: "carrier_note"
            width: parent.width
            // While SMS sign-in is unavailable the boxes above take nothing: the note says why.
            text: DialogRules.sign_in_message_line("", false, App.sms_sign_in_available, 0)
                  === DialogRules.SmsUnavailableLine
                  ? card.sms_unavailable_text
                  : Lang.t("验证码短信可能产生运营商费用", "Your carrier may charge for verification messages.")
            font_size: 12
            wrap: "word-wrap"
            color: card.muted_ink
        }
        Item { width: 1; height: 12 }
        BrandText {
            id: status_line
            objectName: "page_status"
            width: parent.width
            height: text === "" ? 0 : implicitHeight
            visible: text !== ""
            text: card.status_text
            font_size: 14
            wrap: "word-wrap"
            color: card.status_failure ? card.error_ink : card.status_ink
        }
        Item { width: 1; height: card.status_text === "" ? 0 : 12 }
        // The status line says the desktop keyring that keeps the sign-in stayed locked: once
        // the person has unlocked it, the keyring is asked again from here, without a restart.
        LingeringButtonSlot {
            id: keyring_retry_slot
            objectName: "page_keyring_retry_slot"
            width: parent.width
            height: wanted ? card.keyring_retry_height : 0
            visible: height > 0
            // Follows the notice; going while it holds the keyboard, it hands it on first.
            wanted: App.keyring_retry_on_sign_in
            onLeaving: card.hand_keyboard(null)

            sourceComponent: ShowcaseButton {
                objectName: "page_keyring_retry"
                width: keyring_retry_slot.width
                height: keyring_retry_slot.height
                label: Lang.t("重试", "Try again")
                // A screen reader hears what is tried again: the status line above says so.
                accessible_label: label + " · " + card.status_text
                border_color: card.neutral_border
                border_width: 1
                onClicked: App.invoke_retry_keyring()
            }
        }
        Item { width: 1; height: keyring_retry_slot.wanted ? 12 : 0 }
        // The cancel button is made only while a sign-in runs: most starts never show it. The
        // slot stands for the button, as high as it is shown and activated as it is.
        LingeringButtonSlot {
            id: cancel_slot
            objectName: "page_cancel_button"
            width: parent.width
            height: card.cancel_height
            visible: height > 0
            // Follows the wait; going while it holds the keyboard, it hands it on first, to the
            // control of the wait it ended (Google after the browser's, else the code box).
            wanted: card.cancel_height > 0
            property bool for_browser: App.google_sign_in_pending
            onWantedChanged: {
                if (wanted)
                    for_browser = App.google_sign_in_pending
            }
            onLeaving: card.hand_keyboard(for_browser ? google_button : code_row.code_field)

            function activate() {
                if (item)
                    item.activate()
            }

            sourceComponent: ShowcaseButton {
                width: cancel_slot.width
                height: cancel_slot.height
                label: Lang.t("取消登录", "Cancel sign-in")
                onClicked: App.invoke_cancel_google_sign_in()
            }
        }
        Item { width: 1; height: card.cancel_height > 0 ? 8 : 0 }
        Item { width: 1; height: 12 }
        SignInCardFooter {
            sign_in_card: card
        }
    }
}
