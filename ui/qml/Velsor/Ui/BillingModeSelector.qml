import QtQuick
import Velsor.Native
import Velsor.Ui

// The status card's "Billing" row of a signed-in user: the managed service or the user's own
// keys, the mode in force drawn filled. A press asks the window to switch; the row shows the
// switch only once the window's mode changes. Both options rest while a session runs.
Item {
    id: row

    readonly property real padding: 16
    readonly property real spacing: 12
    readonly property real title_width: 112
    readonly property real option_width: 144
    readonly property real option_height: 30
    readonly property real options_x: padding + 18 + spacing + title_width + spacing
    readonly property bool options_enabled: !App.translating && !App.venue_running

    // Runs the choice if the window allows it now.
    function choose(managed) {
        if (!LivePanelRules.may_choose_billing(App.signed_in, App.translating, App.venue_running))
            return
        App.invoke_service_mode_changed(managed)
    }

    implicitHeight: 51
    height: 51

    SymbolIcon {
        x: row.padding
        y: (row.height - 18) / 2
        width: 18
        height: 18
        icon: "key"
    }

    Text {
        objectName: "billing_title"
        x: row.padding + 18 + row.spacing
        width: row.title_width
        height: row.height
        text: Lang.t("计费方式", "Billing")
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        objectName: "managed_option"
        x: row.options_x
        y: (row.height - height) / 2
        width: row.option_width
        height: row.option_height
        text: Lang.t("Velsor 服务", "Velsor service")
        variant: App.managed_mode ? "primary" : "ghost"
        choice: true
        chosen: App.managed_mode
        enabled: row.options_enabled
        onClicked: row.choose(true)
    }

    ActionButton {
        objectName: "personal_option"
        x: row.options_x + row.option_width + row.spacing
        y: (row.height - height) / 2
        width: row.option_width
        height: row.option_height
        text: Lang.t("个人 API", "Your own API")
        variant: App.managed_mode ? "ghost" : "primary"
        choice: true
        chosen: !App.managed_mode
        enabled: row.options_enabled
        onClicked: row.choose(false)
    }
}
