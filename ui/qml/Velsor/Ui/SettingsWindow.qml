import QtQuick
import Velsor.Native
import Velsor.Ui

// The settings window: a dimmed backdrop over the whole window and a centred panel with the
// close button and the six tab entries on the left, and on the right the title of the selected
// tab (with its refresh button on the audio and account tabs) over the tab's page. The tab is
// the window's `settings_tab`; a click on the backdrop or the close button closes the window,
// and the keyboard stays inside it while it is shown: Tab runs between two sentinels, and a
// forward Tab that no control took, counted by the window, lands on the close button.
Item {
    id: shell

    required property RootState root_state
    required property PickerActions actions

    readonly property real panel_width: Math.min(width - 80, 780)
    readonly property real panel_height: Math.min(height - 70, 580)
    readonly property real content_width: panel_width - 202
    readonly property int tab: App.settings_tab
    readonly property bool audio_tab: tab === SettingsTab.AudioDevices
    readonly property var tab_titles: [
        Lang.t("翻译服务", "Translation"), Lang.t("音频设备", "Audio devices"), Lang.t("通用", "General"),
        Lang.t("账号", "Account"), Lang.t("API 用量", "API usage"), Lang.t("联系我们", "Contact us")
    ]
    readonly property var tab_icons: ["globe", "headphones", "monitor", "user", "receipt", "contact"]
    readonly property string title: tab >= 0 && tab < tab_titles.length ? tab_titles[tab] : ""
    readonly property int header_action: SettingsRules.header_action(tab)
    readonly property Item close_button: sidebar_column.close_button
    // The control the keyboard comes to when the window opens.
    readonly property Item first_control: sidebar_column.close_button.keys_item

    function close() {
        App.close_settings()
    }
    function select_tab(index) {
        App.select_settings_tab(index)
    }
    // The holders take no Tab stop of their own: a Tab on one moves on from its place.
    function step_from(event, holder) {
        if (!KeyText.is_tab(event)) {
            event.accepted = false
            return
        }
        event.accepted = true
        const next = holder.nextItemInFocusChain(!KeyText.shift(event))
        if (next)
            next.forceActiveFocus(KeyText.shift(event) ? Qt.BacktabFocusReason : Qt.TabFocusReason)
    }
    function focus_close_button() {
        sidebar_column.close_button.take_focus()
    }
    // The last control, which Shift+Tab from the first one wraps to: the one before the end
    // holder.
    function focus_last_control() {
        const last = end_holder.nextItemInFocusChain(false)
        if (last && last !== first_sentinel)
            last.forceActiveFocus(Qt.BacktabFocusReason)
        else
            end_holder.forceActiveFocus(Qt.BacktabFocusReason)
    }
    function inside(item) {
        for (let i = item; i; i = i.parent) {
            if (i === shell)
                return true
        }
        return false
    }
    // A Tab press whose next stop is a sentinel goes straight to the control at the other end,
    // before the focused control moves the keyboard: a sentinel that took the keyboard and
    // handed it on had a screen reader name the control twice (the chain's move runs again
    // once the sentinel's hand-over is done).
    WindowKeyFilter {
        window: shell.Window.window
        onPressed: event => {
            if (!KeyText.is_tab(event))
                return
            const holder = shell.Window.activeFocusItem
            if (!holder || !holder.activeFocusOnTab || !shell.inside(holder))
                return
            const backward = KeyText.shift(event)
            const next = holder.nextItemInFocusChain(!backward)
            if (!backward && next === last_sentinel) {
                event.accepted = true
                shell.focus_close_button()
            } else if (backward && next === first_sentinel) {
                event.accepted = true
                shell.focus_last_control()
            }
        }
    }
    // A Tab press that no control took reaches the window, which counts it: a forward one
    // starts the walk again at the close button.
    Connections {
        target: App
        function onTab_key_count_changed() {
            if (SettingsRules.tab_moves_to_close_button(App.tab_key_count, App.tab_key_shift, App.focus_zone))
                shell.focus_close_button()
        }
    }
    Connections {
        target: shell.root_state
        function onSettings_close_button_requested() {
            shell.focus_close_button()
        }
        function onSettings_tab_entry_requested(tab) {
            sidebar_column.focus_entry(tab)
        }
    }

    SettingsTabPages {
        id: pages
        root_state: shell.root_state
        actions: shell.actions
    }

    Rectangle {
        objectName: "settings_backdrop"
        anchors.fill: parent
        color: Theme.scrim
    }

    // Shift+Tab before the first control lands here and wraps to the last control (the one
    // before the end holder), so that no press leaves the keyboard on nothing.
    Item {
        id: first_sentinel
        objectName: "first_sentinel"
        width: 0
        height: shell.height
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus) shell.focus_last_control()
    }
    Item {
        id: start_holder
        objectName: "start_holder"
        width: 0
        height: shell.height
        Keys.onPressed: event => shell.step_from(event, start_holder)
    }

    BackdropDismissArea {
        objectName: "backdrop_area"
        onDismissed: shell.close()
    }

    // A soft shadow 2 px under the panel, drawn as fading rings.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 1.5
            x: panel.x - spread
            y: panel.y + 2 - spread
            width: panel.width + 2 * spread
            height: panel.height + 2 * spread
            radius: Theme.radius_large + spread
            color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a / 4)
        }
    }

    Rectangle {
        id: panel
        objectName: "settings_panel"
        x: (shell.width - width) / 2
        y: (shell.height - height) / 2
        width: Math.max(shell.panel_width, 0)
        height: Math.max(shell.panel_height, 0)
        radius: Theme.radius_large
        color: Theme.surface
        clip: App.windows_platform
        Accessible.role: Accessible.Dialog
        Accessible.name: Lang.t("设置", "Settings")

        MouseArea {
            objectName: "panel_area"
            anchors.fill: parent
        }

        Rectangle {
            id: sidebar
            objectName: "settings_sidebar"
            x: 1
            y: 1
            width: 200
            height: panel.height - 2
            radius: Theme.radius_large
            color: Theme.sidebar
        }
        Rectangle {
            objectName: "sidebar_seam"
            x: 185
            y: 1
            width: 16
            height: panel.height - 2
            color: Theme.sidebar
        }
        Rectangle {
            objectName: "content_seam"
            x: 201
            y: 1
            width: 16
            height: panel.height - 2
            color: Theme.surface
        }

        SettingsTabSidebar {
            id: sidebar_column
            shell: shell
        }

        Item {
            id: content
            objectName: "settings_content"
            x: 201
            y: 1
            width: shell.content_width
            height: panel.height - 2

            SettingsHeader {
                id: header
                shell: shell
                width: content.width
            }

            // A page never draws outside its area, whether or not the panel clips. It is no
            // layer: the software renderer leaves a removed item's pixels in a layer (a focus
            // ring that moved on, the mark of a service no longer chosen). It paints nothing of
            // its own: the panel under it has the page's colour, and a square area filled in
            // that colour stood out past the panel's rounded bottom right corner.
            Item {
                objectName: "settings_page_area"
                y: header.height
                width: content.width
                height: Math.max(content.height - header.height, 50)
                clip: true

                // Each tab's page is made when its tab is first selected and kept while the
                // window is open, with what was typed or scrolled in it; the tabs that share a
                // page share one. Whether a page is shown is read from the pages, never from
                // its own `sourceComponent`: a loader notifies that property as it makes its
                // page, which `shown` itself set off.
                Item {
                    id: page_holder
                    objectName: "settings_page"
                    anchors.fill: parent

                    readonly property Component shown_page: pages.page(shell.tab)
                    readonly property var kept: [translation_page, audio_devices_page, general_page,
                                                 account_page, community_page]
                    // The page the selected tab shows; null while none is.
                    readonly property Item item: {
                        const shown = kept.find(page => page.shown)
                        return shown ? shown.item : null
                    }

                    KeptPage {
                        id: translation_page
                        area: page_holder
                        sourceComponent: pages.translation_page
                        shown: page_holder.shown_page === pages.translation_page
                    }
                    KeptPage {
                        id: audio_devices_page
                        area: page_holder
                        sourceComponent: pages.audio_devices_page
                        shown: page_holder.shown_page === pages.audio_devices_page
                    }
                    KeptPage {
                        id: general_page
                        area: page_holder
                        sourceComponent: pages.general_page
                        shown: page_holder.shown_page === pages.general_page
                    }
                    KeptPage {
                        id: account_page
                        area: page_holder
                        sourceComponent: pages.account_page
                        shown: page_holder.shown_page === pages.account_page
                    }
                    KeptPage {
                        id: community_page
                        area: page_holder
                        sourceComponent: pages.community_page
                        shown: page_holder.shown_page === pages.community_page
                    }
                }
            }
        }

        Rectangle {
            objectName: "panel_border"
            anchors.fill: parent
            radius: Theme.radius_large
            color: "transparent"
            border.width: 1
            border.color: Theme.border
        }
    }

    Item {
        id: end_holder
        objectName: "end_holder"
        width: 0
        height: shell.height
        Keys.onPressed: event => shell.step_from(event, end_holder)
    }
    // Tab after the last control lands here and wraps to the first control.
    Item {
        id: last_sentinel
        objectName: "last_sentinel"
        width: 0
        height: shell.height
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus) shell.focus_close_button()
    }

    // Opened, the window gives the keyboard to its first control, unless a layer above it (a
    // dialog opened together with it) holds the keyboard already.
    Component.onCompleted: {
        start_holder.forceActiveFocus()
        Qt.callLater(() => {
            const root = shell.Window.window
            if (!root || typeof root.focus_above_settings !== "function"
                    || !root.focus_above_settings())
                shell.focus_close_button()
        })
    }
}
