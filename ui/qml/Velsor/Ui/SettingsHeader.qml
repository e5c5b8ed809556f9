import QtQuick
import Velsor.Native
import Velsor.Ui

// The settings window's header: the selected tab's title and, on the audio and account tabs,
// its refresh button.
Item {
    id: header

    // The settings window it heads: the tab, its title and its header action.
    required property Item shell

    objectName: "settings_header"
    height: shell.audio_tab ? 62 : 56

    TextLabel {
        objectName: "settings_title"
        x: 28
        y: 20
        width: Math.max(header.width - 56 - (action_slot.item ? action_slot.item.width + 12 : 0), 0)
        height: shell.audio_tab ? 30 : 24
        text: shell.title
        font_size: 20
        font_weight: Font.DemiBold
        vertical_alignment: "center"
        overflow: "elide"
        color: Theme.text
    }

    Loader {
        id: action_slot
        objectName: "header_action_slot"
        x: header.width - 28 - (item ? item.width : 0)
        y: 20
        sourceComponent: shell.header_action === SettingsRules.AccountRefresh ? account_refresh
                       : shell.header_action === SettingsRules.DeviceRefresh ? device_refresh : null
    }

    Component {
        id: account_refresh
        SettingsRefreshButton {
            objectName: "account_refresh_button"
            english_width: 148
            text: App.google_sign_in_pending || App.account_refreshing ? Lang.t("刷新中…", "Refreshing…")
                                                                          : Lang.t("刷新", "Refresh")
            // What is refreshed, for a screen reader: the tab's account figures.
            acts_on: shell.title
            enabled: App.signed_in && !App.google_sign_in_pending && !App.google_link_pending && !App.sms_busy
            // While the refresh waits for the service it takes no press, yet keeps the keyboard
            // that pressed it.
            available: !App.account_refreshing
            fades_when_unavailable: true
            unavailable_reason: Lang.t("正在同步账户与账单…", "Syncing account and billing…")
            // The sync's notice is the press's own, which leaves the page where the person reads.
            onClicked: App.sync_account()
        }
    }
    Component {
        id: device_refresh
        SettingsRefreshButton {
            objectName: "device_refresh_button"
            english_width: 144
            // Wide enough for its four characters beside the icon.
            chinese_width: 124
            text: Lang.t("刷新设备", "Refresh devices")
            onClicked: App.invoke_refresh_audio_devices()
        }
    }
}
