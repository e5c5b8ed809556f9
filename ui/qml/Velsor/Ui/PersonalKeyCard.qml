import QtQuick
import Velsor.Native
import Velsor.Ui

// The status card's row for a signed-in user on their own keys whose page service has no key
// yet: what is missing, and a button that opens the key dialog for that service together with
// the settings window. The button rests while a sign-in or a session is under way.
Item {
    id: card

    required property RootState root_state

    readonly property real padding: 16
    readonly property real spacing: 12
    readonly property real title_width: 112
    readonly property real button_width: measure.implicitWidth + 28
    readonly property real message_x: padding + 18 + spacing + title_width + spacing
    readonly property bool button_enabled: !App.google_sign_in_pending && !App.translating
                                           && !App.venue_running

    // Opens the key dialog for the page's service with the settings window on its first tab.
    function open_key_settings() {
        if (!LivePanelRules.may_open_key_settings(card.root_state.personal_key_missing,
                                                  App.google_sign_in_pending, App.translating,
                                                  App.venue_running))
            return
        // The dialog opens first, so that the settings window opened under it keeps the page's
        // service in it.
        card.root_state.request_top_up()
        App.open_settings(SettingsTab.Translation)
    }

    implicitHeight: 51
    height: 51

    SymbolIcon {
        x: card.padding
        y: (card.height - 18) / 2
        width: 18
        height: 18
        icon: "key"
    }

    Text {
        objectName: "personal_key_title"
        x: card.padding + 18 + card.spacing
        width: card.title_width
        height: card.height
        text: Lang.t("个人 API", "Your own API")
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "personal_key_message"
        x: card.message_x
        width: Math.max(card.width - card.message_x - card.spacing - card.button_width - card.padding, 0)
        height: card.height
        text: Lang.t("尚未配置所选模型的 API Key", "No API key for the selected model")
        font.pixelSize: Theme.text_size_xs
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The button's label measured in its own font: the button is 28 wider.
    Text {
        id: measure
        visible: false
        text: key_button.text
        font.pixelSize: Theme.text_size_body
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    ActionButton {
        id: key_button
        objectName: "configure_key_button"
        x: card.width - card.padding - width
        y: (card.height - height) / 2
        width: card.button_width
        height: 30
        variant: "primary"
        text: Lang.t("配置 API Key", "Configure API key")
        enabled: card.button_enabled
        onClicked: card.open_key_settings()
    }
}
