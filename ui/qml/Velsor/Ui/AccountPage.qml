import QtQuick
import Velsor.Native

// The settings window's Account and API usage pages (settings tabs 3 and 4): one AccountTab fed
// from the window's account state, its requests turned into the window's actions. The settings
// frame keeps one instance while either tab is selected, and each of the two comes back scrolled
// as it was left.
AccountTab {
    id: page

    required property RootState root_state

    objectName: "account_page"
    account_title: App.account_title
    usage_view: App.settings_tab === SettingsTab.ApiUsage
    account_busy: App.google_sign_in_pending || App.google_link_pending || App.sms_busy
    top_up_waiting: App.top_up_pending
    signing_out: App.signing_out
    pending_auth_link: App.pending_auth_link
    pending_link_usage_page: App.pending_link_usage_page
    google_linked: App.google_linked
    sign_in_methods_text: App.sign_in_methods_text
    recent_sessions: App.recent_sessions
    signed_in: App.signed_in
    managed_mode: App.managed_mode
    session_active: App.translating || App.venue_running
    phone_linked: App.phone_linked
    account_notice: App.account_notice
    account_id: App.account_id
    balance_detail_text: App.balance_detail_text
    balance_insufficient: App.balance_insufficient
    available_balance_text: App.available_balance_text
    window_ready: App.windows_platform
    sync_starting: App.account_sync_starting

    // The control goes away with this view: the keyboard goes to the shown tab's entry first.
    onView_usage: {
        root_state.settings_tab_entry_requested(SettingsTab.ApiUsage)
        App.open_settings(SettingsTab.ApiUsage)
    }
    onLink_google: App.invoke_link_google()
    onLink_phone: App.invoke_link_phone()
    onCopy_text: text => App.invoke_copy_text(text)
    onSign_in: App.open_sign_in()
    onSign_out: App.invoke_sign_out()
    onSelect_service_mode: managed => App.invoke_service_mode_changed(managed)
    // The refresh first: it says it syncs, and a page the browser does not open at once (the link
    // kept from an earlier press) then says why over it, which the refresh's answer leaves.
    onTop_up: {
        App.invoke_refresh_account()
        App.invoke_open_top_up()
    }
    onOpen_link_again: App.invoke_reopen_browser_link()
    onConfigure_keys: {
        root_state.settings_tab_entry_requested(SettingsTab.Translation)
        App.select_settings_tab(SettingsTab.Translation)
    }
    onOpen_usage_page: App.invoke_open_usage_page()
    // The window keeps the page's height and where each of its two views is scrolled to.
    onContent_height_changed: height => root_state.account_content_height = height
    readonly property real scroll_offset: flickable.contentY - flickable.originY
    // Where each view stood when it was last shown in this opening of the window.
    property real account_offset: 0
    property real usage_offset: 0
    onScroll_offsetChanged: {
        if (usage_view) {
            usage_offset = scroll_offset
            root_state.usage_scroll_y = scroll_offset
        } else {
            account_offset = scroll_offset
            root_state.account_scroll_y = scroll_offset
        }
    }
    // The two views share one flickable: a switch brings the view shown back where it was left,
    // at its top the first time. Carried over, the other view's offset opened API usage midway
    // down its records, its totals out of sight. The sections of the new view are laid out after
    // this, and the flickable then keeps the offset within their height.
    onUsage_viewChanged: flickable.contentY = flickable.originY + (usage_view ? usage_offset : account_offset)
}
