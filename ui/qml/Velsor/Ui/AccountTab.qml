import QtQuick
import QtQuick.Controls
import Velsor.Native

// The body of the settings window's Account and API usage pages: a scrolling column of the
// sections the account state calls for (AccountTabRules decides which), closed by the recharge
// link fallback and the account notice, with the tab's own scroll bar over its right edge. It
// holds no texts of the window: its host binds the inputs and answers the signals.
Item {
    id: tab

    property string account_title: ""
    property bool usage_view: false
    property bool account_busy: false
    // The recharge request or the sign-out the person asked for waits for the service's answer:
    // its button takes no press meanwhile, and says so.
    property bool top_up_waiting: false
    property bool signing_out: false
    property string pending_auth_link: ""
    // The link the browser did not open is the usage page's, not a recharge page's.
    property bool pending_link_usage_page: false
    property bool google_linked: false
    // As the application stores it; the identity card shows it in the interface language.
    property string sign_in_methods_text: ""
    property var recent_sessions: null
    property bool signed_in: false
    property bool managed_mode: true
    property bool session_active: false
    property bool phone_linked: false
    // The notice and the two balance lines as the application stores them; the tab shows them
    // in the interface language.
    property string account_notice: ""
    property string account_id: ""
    property string balance_detail_text: ""
    property bool balance_insufficient: false
    property string available_balance_text: ""
    property bool window_ready: false
    // True while the window starts an account sync that opening the tab or its Refresh asks for.
    property bool sync_starting: false

    signal view_usage
    signal link_google
    signal link_phone
    signal copy_text(string text)
    signal sign_in
    signal sign_out
    signal select_service_mode(bool managed)
    signal top_up
    signal open_link_again
    signal configure_keys
    signal open_usage_page
    // The preferred height of the tab's sections, once the tab stands and at every change.
    signal content_height_changed(real height)

    readonly property int usage_row_count: recent_sessions ? recent_sessions.count : 0
    readonly property real content_height: column.implicitHeight
    onContent_heightChanged: content_height_changed(content_height)
    Component.onCompleted: {
        content_height_changed(content_height)
        made = true
    }
    readonly property bool own_bar: AccountTabRules.shows_own_scroll_bar(window_ready, content_height, height)
    // The rows' W: the tab less the bar's 15 px while the bar stands.
    readonly property real content_width: own_bar ? width - 15 : width
    readonly property real section_width: Math.max(content_width - 56, 0)
    readonly property Flickable flickable: scroller

    // A notice that comes while the tab is shown says what became of what the person just did
    // (a sign-out the service did not confirm, pressed at the foot of the view): the tab scrolls
    // it into view. One the tab opens with leaves the tab where it stands, and so does the one
    // a sync says as it starts (opening the tab or pressing Refresh starts one, which says so at
    // once, while `sync_starting` holds): the tab would otherwise stand scrolled to its foot, its
    // top or the usage record the person read out of sight, once the sync answers.
    onAccount_noticeChanged: {
        if (account_notice !== "" && visible && made && !sync_starting)
            Qt.callLater(reveal_notice)
    }
    // Set once the tab stands: the notice's first value is the one it opens with.
    property bool made: false
    // The control the keyboard is on, whose press the notice answers (Top up with the service
    // out of reach), stays in view beside it: the scroll to the notice at the foot carried it
    // out of sight.
    function reveal_notice() {
        if (!notice_slot.item || !tab.visible)
            return
        column.forceLayout()
        follower.reveal_keeping(notice_slot.item, tab.Window.activeFocusItem)
    }

    // A page the browser did not open while the keyboard was on the tab (Top up or Open usage
    // page pressed by keyboard): the keyboard goes to the link's own controls, where its notice
    // stands, as the window's notices take the keyboard that their answer calls for. Left on the
    // control pressed, it was carried out of sight when the tab scrolled to the answer below.
    onPending_auth_linkChanged: {
        if (pending_auth_link !== "" && visible && made && follower.inside(tab.Window.activeFocusItem))
            Qt.callLater(hand_keyboard_to_link)
    }
    function hand_keyboard_to_link() {
        if (!link_slot.item || !tab.visible)
            return
        column.forceLayout()
        link_slot.item.take_focus()
        reveal_notice()
    }

    function shows(section) {
        return AccountTabRules.section_shown(section, signed_in, usage_view, managed_mode,
                                             usage_row_count > 0, pending_auth_link !== "",
                                             account_notice !== "")
    }

    Flickable {
        id: scroller
        WheelScroll { area: scroller }
        FocusScroll {
            id: follower
            area: scroller
        }
        objectName: "account_scroll"
        anchors.fill: parent
        contentWidth: tab.content_width
        contentHeight: Math.max(column.implicitHeight, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // Until the window is ready the toolkit's own bar shows as needed; then the tab's.
        ScrollBar.vertical: ScrollBar {
            objectName: "account_toolkit_bar"
            policy: tab.window_ready ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: column
            objectName: "account_sections"
            width: tab.content_width
            leftPadding: 28
            rightPadding: 28
            bottomPadding: 24

            // A section absent takes no room: its slot is hidden with it.
            Loader {
                objectName: "slot_identity_card"
                active: tab.shows(AccountTabRules.IdentityCard)
                visible: active
                width: tab.section_width
                sourceComponent: AccountCard {
                    objectName: "account_card"
                    signed_in: tab.signed_in
                    account_title: tab.account_title
                    sign_in_methods_text: tab.sign_in_methods_text
                }
            }
            AccountSignInSection {
                account_tab: tab
                width: tab.section_width
            }
            BalanceAndServiceSection {
                account_tab: tab
                width: tab.section_width
            }
            Loader {
                active: tab.shows(AccountTabRules.AccountInfoHeading)
                visible: active
                width: tab.section_width
                sourceComponent: SectionHeading {
                    objectName: "account_info_heading"
                    text: Lang.t("账号信息", "Account information")
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.AccountInfoRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "account_info_row"
                    title: Lang.t("账号 ID", "Account ID")
                    description: tab.account_id
                    action_label: Lang.t("复制", "Copy")
                    // What is copied, for a screen reader: "Copy" alone does not say.
                    action_accessible_label: action_label + " · " + title
                    action_icon: "copy"
                    button_width: 76
                    onAction_clicked: tab.copy_text(tab.account_id)
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.SignOutRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "sign_out_row"
                    title: Lang.t("退出此账号", "Sign out of this account")
                    description: Lang.t("仅退出这台电脑上的登录，账号余额和本机历史记录都会保留。",
                                        "Signs out on this computer only. Your balance and local history stay.")
                    action_label: Lang.t("退出登录", "Sign out")
                    action_variant: "danger-ghost"
                    action_enabled: !tab.account_busy
                    action_available: !tab.signing_out
                    action_unavailable_reason: Lang.t("正在请求服务，请稍候…", "Contacting the service…")
                    show_divider: false
                    onAction_clicked: tab.sign_out()
                }
            }
            TokenUsageSection {
                account_tab: tab
                width: tab.section_width
            }
            Loader {
                active: tab.shows(AccountTabRules.ManagedUsageHeading)
                visible: active
                width: tab.section_width
                sourceComponent: SectionHeading {
                    objectName: "managed_usage_heading"
                    text: Lang.t("托管服务用量", "Managed service usage")
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.ManagedUsageRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "managed_usage_row"
                    title: Lang.t("在官网查看用量与账单", "View usage and billing online")
                    description: Lang.t("按分钟计费的会话、模型、开始与结束时间及扣费明细统一在官网查询。",
                                        "Find per-minute session charges, models, start and end times on the website.")
                    action_label: Lang.t("打开用量网页", "Open usage page")
                    // The page opens in the browser once, however quickly it is pressed again.
                    action_single_press: true
                    action_variant: "primary"
                    button_width: 128
                    show_divider: false
                    onAction_clicked: tab.open_usage_page()
                }
            }
            Loader {
                id: link_slot
                active: tab.shows(AccountTabRules.RechargeLink)
                visible: active
                width: tab.section_width
                sourceComponent: RechargeLinkSection {
                    objectName: "recharge_link_section"
                    link: tab.pending_auth_link
                    usage_page: tab.pending_link_usage_page
                    account_busy: tab.account_busy
                    onCopy_link: text => tab.copy_text(text)
                    onOpen_again: tab.open_link_again()
                }
            }
            Loader {
                id: notice_slot
                active: tab.shows(AccountTabRules.NoticeLine)
                visible: active
                width: tab.section_width
                sourceComponent: TextLabel {
                    objectName: "account_notice_line"
                    height: implicitHeight
                    text: tab.account_notice
                    font_size: 12
                    color: Theme.text_muted
                    wrap: "word-wrap"
                }
            }
        }
    }

    Loader {
        active: tab.own_bar
        x: tab.width - 15
        y: (tab.height - scroller.height) / 2
        sourceComponent: ThemedScrollBar {
            objectName: "account_scroll_bar"
            height: scroller.height
            page_size: scroller.height
            maximum: Math.max(scroller.contentHeight - scroller.height, 0)
            onScrolled: scroller.contentY = scroller.originY - value
            Binding on value {
                value: -(scroller.contentY - scroller.originY)
            }
        }
    }
}
