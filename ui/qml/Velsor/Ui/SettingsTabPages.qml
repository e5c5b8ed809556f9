import QtQml
import Velsor.Native
import Velsor.Ui

// The page each settings tab shows, in tab order (SettingsTab); null shows nothing. Tabs that
// name the same component share one page instance while the user switches between them.
QtObject {
    id: pages

    required property RootState root_state
    required property PickerActions actions

    readonly property Component translation_page: Component {
        TranslationSettingsPage {
            root_state: pages.root_state
            actions: pages.actions
        }
    }
    readonly property Component audio_devices_page: Component {
        AudioDevicesPage {
            root_state: pages.root_state
        }
    }
    readonly property Component general_page: Component {
        GeneralSettingsPage {}
    }
    readonly property Component account_page: Component {
        AccountPage {
            root_state: pages.root_state
        }
    }
    readonly property Component community_page: Component {
        CommunityPage {}
    }

    readonly property var by_tab: [
        translation_page, // Translation
        audio_devices_page, // AudioDevices
        general_page, // General
        account_page, // Account
        account_page, // ApiUsage
        community_page // Community
    ]

    function page(tab) {
        return tab >= 0 && tab < by_tab.length ? by_tab[tab] : null
    }
}
