import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The bar at the top of a translation page: the service in use (a button that opens the
// service menu), the page's languages, the account and the session's state. Where the row
// needs more room than the window has (the four per-route language buttons, or a window made
// smaller than its usual smallest size to fit a small screen), the spacing closes up, the
// service name is cut short, and then the row scrolls sideways, the bar growing to hold the scroll bar,
// and a control the keyboard reaches is scrolled into view.
Rectangle {
    id: header

    required property RootState root_state

    readonly property bool route_chips_shown: App.current_page !== WindowPage.Venue && root_state.route_languages_mode
    // A running session holds the service, as the settings do: the button keeps the keyboard and
    // says why it opens nothing.
    readonly property bool service_held: SettingsRules.service_held_while(App.translating, App.venue_running)
    readonly property real content_height: 52
    readonly property real scroll_bar_room: 16
    readonly property real left_padding: 12
    readonly property real right_padding: 16
    readonly property real usual_spacing: route_chips_shown ? 6 : 10
    readonly property real divider_width: 9
    readonly property real language_width: language_section.item ? language_section.item.implicitWidth : 0
    // Everything of the row but its languages and its spacings.
    readonly property real cells_width: left_padding + right_padding
        + root_state.service_button_width + divider_width + account_button.width + badge.width
    readonly property real usual_fixed_width: cells_width + 5 * usual_spacing
    // Near the window's smallest width, a long status (with the session's time) takes the room
    // of the languages' captions, so that every element of the row fits; the languages keep
    // their order and arrows, and a screen reader still hears the captions.
    readonly property bool languages_compact: language_section.item !== null
        && usual_fixed_width + language_section.item.full_width > width
    // Still short of room, the row closes up to the spacing of the per-route buttons.
    readonly property bool row_tight: usual_fixed_width + language_width > width
    readonly property real row_spacing: route_chips_shown || row_tight ? 6 : 10
    // Everything of the row but its languages.
    readonly property real fixed_width: cells_width + 5 * row_spacing
    // The narrowest the service button becomes before the row scrolls: its chevron and the
    // first letters of the name, which a screen reader still hears whole.
    readonly property real service_button_least_width: 96
    readonly property real service_button_minimum_width: Math.min(root_state.service_button_width,
                                                                  service_button_least_width)
    readonly property real row_minimum_width: fixed_width + language_width
        - root_state.service_button_width + service_button_minimum_width
    // The service button's width: the name's whole width less what the row lacks, counted in
    // whole pixels, as the row rounds each of its cells.
    readonly property real row_shortage: fixed_width + language_width - width
    readonly property real service_button_shown_width: row_shortage <= 0
        ? root_state.service_button_width
        : Math.max(service_button_minimum_width,
                   Math.floor(root_state.service_button_width - row_shortage) - cell_rounding_room)
    readonly property real cell_rounding_room: 2
    readonly property real content_width: Math.max(width, row_minimum_width)
    readonly property real header_height: width < content_width
                                          ? content_height + scroll_bar_room : content_height

    readonly property string status_text: {
        const s = root_state
        if (s.page_failure_holds) {
            switch (s.page_device_failure) {
            case DeviceFailure.Capture: return Lang.t("采集设备不可用", "Capture device unavailable")
            case DeviceFailure.Speaker: return Lang.t("扬声器不可用", "Speaker unavailable")
            case DeviceFailure.AudioDevices: return Lang.t("音频设备不可用", "Audio devices unavailable")
            case DeviceFailure.AudioServer: return Lang.t("音频服务器不可用", "Audio server unavailable")
            }
            return Lang.t("连接失败", "Connection failed")
        }
        if (s.page_session_active && s.page_connecting)
            return Lang.t("正在连接", "Connecting")
        if (s.page_session_active && s.page_awaiting_devices)
            return Lang.t("等待音频设备", "Waiting for audio devices")
        if (s.page_session_active && s.page_reconnecting)
            return Lang.t("正在重新连接", "Reconnecting")
        if (s.page_session_active && App.current_page === WindowPage.Venue)
            return Lang.t("口译中", "Interpreting")
        if (s.page_session_active)
            return Lang.t("翻译中", "Translating")
        return Lang.t("未开始", "Idle")
    }
    // The tone tests connecting before the session, the text only inside a session. Waiting
    // for the devices or for the provider again looks like connecting.
    readonly property string status_tone: root_state.page_failure_holds ? "danger"
        : (root_state.page_connecting || root_state.page_awaiting_devices
           || root_state.page_reconnecting) ? "connecting"
        : root_state.page_session_active ? "live" : "idle"

    // Whether `item` is in one of the row's controls that the running session holds: the
    // service button, or the languages.
    function holds_held_control(item) {
        for (let i = item; i; i = i.parent) {
            if (i === service_button)
                return service_held
            if (i === language_section)
                return root_state.page_session_active
        }
        return false
    }

    implicitHeight: header_height
    height: header_height
    color: Theme.background

    // The carets of pending captions blink with the session's seconds, so that a new second and
    // a caret's step draw one frame.
    Connections {
        target: header.root_state
        function onPage_elapsed_textChanged() {
            AnimationClock.follow_beat()
        }
    }

    Flickable {
        id: scroller
        objectName: "header_scroller"
        anchors.fill: parent
        contentWidth: header.content_width
        contentHeight: header.content_height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        interactive: contentWidth > width

        ScrollBar.horizontal: ScrollBar {
            objectName: "header_scroll_bar"
            policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        // While a session runs (its service button held), a row that scrolls shows its end:
        // the session's state, which is what a person looks at the header for then.
        function show_status() {
            if (contentWidth > width && header.root_state.page_session_active)
                contentX = Math.max(contentWidth - width, 0)
        }
        onContentWidthChanged: show_status()
        onWidthChanged: show_status()

        Connections {
            target: header.root_state
            function onPage_session_activeChanged() {
                scroller.show_status()
            }
        }

        // A control of the row that takes the keyboard is scrolled into view, whole.
        function show_focused() {
            const holder = header.Window.activeFocusItem
            if (!interactive || !holder || !holder.visible)
                return
            let inside = false
            for (let item = holder; item && !inside; item = item.parent)
                inside = item === header_row
            if (!inside)
                return
            const left = holder.mapToItem(contentItem, 0, 0).x
            const right = left + holder.width
            if (left < contentX)
                contentX = Math.max(left - header.left_padding, 0)
            else if (right > contentX + width)
                contentX = Math.min(right + header.right_padding - width, contentWidth - width)
        }

        Connections {
            target: header.Window.window
            function onActiveFocusItemChanged() {
                scroller.show_focused()
            }
        }

        RowLayout {
            id: header_row
            objectName: "header_row"
            x: 0
            y: 8
            width: header.content_width
            height: 36
            spacing: header.row_spacing

            ActionButton {
                id: service_button
                objectName: "service_button"
                Layout.leftMargin: header.left_padding
                Layout.preferredWidth: header.service_button_shown_width
                Layout.minimumWidth: header.service_button_shown_width
                Layout.maximumWidth: header.service_button_shown_width
                Layout.preferredHeight: 36
                compact: false
                variant: "ghost"
                radius: 8
                accessible_label: header.root_state.service_button_label
                enabled: App.signed_in
                available: !header.service_held
                unavailable_reason: header.root_state.session_held_reason
                // The held button keeps the disabled look, not the muted face.
                fades_when_unavailable: true
                // Signed out or in a session the name still reads at full strength.
                opacity: 1
                show_chevron: enabled && available
                onClicked: header.root_state.toggle_service_menu()

                Text {
                    objectName: "service_label"
                    x: 10
                    width: service_button.width - (service_button.show_chevron ? 38 : 10)
                    y: (service_button.height - implicitHeight) / 2
                    text: header.root_state.page_service_name
                    font.pixelSize: Theme.text_size_base
                    font.weight: 600
                    font.family: App.ui_font_family
                    color: Theme.text
                    elide: Text.ElideRight
                }

                WindowAnchor {
                    target: service_button
                    onMoved: (window_x, window_y, width) => {
                        header.root_state.service_button_rect = Qt.rect(window_x, window_y, width, 36)
                    }
                }
            }

            Item {
                Layout.preferredWidth: header.divider_width
                Layout.minimumWidth: header.divider_width
                Layout.preferredHeight: 36
                DividerLine {
                    x: 4
                    y: 8
                    height: 20
                    vertical: true
                }
            }

            // The section sizes itself to what it holds: the loader is not sized by the row,
            // so the chip row keeps its own width.
            Item {
                Layout.preferredWidth: header.language_width
                Layout.minimumWidth: header.language_width
                Layout.preferredHeight: 36
                Loader {
                    id: language_section
                    objectName: "language_section"
                    sourceComponent: header.route_chips_shown ? route_chips : swap_bar
                }
            }

            Item {
                objectName: "header_spacer"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }

            Item {
                Layout.preferredWidth: account_button.width
                Layout.minimumWidth: account_button.width
                Layout.preferredHeight: 36
                AccountButton {
                    id: account_button
                    objectName: "account_button"
                    y: 3
                    root_state: header.root_state
                }
            }

            Item {
                Layout.rightMargin: header.right_padding
                Layout.preferredWidth: badge.width
                Layout.minimumWidth: badge.width
                Layout.preferredHeight: 36
                StatusBadge {
                    id: badge
                    objectName: "status_badge"
                    y: 3
                    width: natural_width
                    height: 30
                    radius: 15
                    tone: header.status_tone
                    label: header.status_text
                    detail: header.root_state.page_elapsed_text
                    show_detail: header.root_state.page_session_active && header.root_state.page_session_live
                }
            }
        }
    }

    Component {
        id: swap_bar
        LanguageSwapBar {
            objectName: "language_swap_bar"
            root_state: header.root_state
            compact: header.languages_compact
        }
    }

    // The four per-route language buttons; the open one follows the picker opened from them.
    Component {
        id: route_chips
        HeaderChipRow {
            objectName: "route_chip_row"
            available: !header.root_state.page_session_active
            unavailable_reason: header.root_state.session_held_reason
            compact: header.languages_compact
            open_slot: header.root_state.language_picker_open && header.root_state.language_picker_route
                       ? header.root_state.language_picker_route_kind : -1
            selected_indices: header.root_state.route_language_indices
            // The application's lists are models; the chips read plain rows.
            source_language_names: header.root_state.rows_of(header.root_state.route_source_language_rows)
            target_language_names: header.root_state.rows_of(header.root_state.route_target_language_rows)
            onSlot_clicked: slot => header.root_state.toggle_route_language_picker(slot)
            onSlot_anchor_changed: (slot, centre_x, centre_y, width) =>
                                   header.root_state.report_route_button(slot, centre_x, centre_y, width)
        }
    }
}
