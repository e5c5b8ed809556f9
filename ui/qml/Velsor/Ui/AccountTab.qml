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
    property string pending_auth_link: ""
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

    readonly property int usage_row_count: recent_sessions ? recent_sessions.count : 0
    readonly property real content_height: column.implicitHeight
    readonly property bool own_bar: AccountTabRules.shows_own_scroll_bar(window_ready, content_height, height)
    // The rows' W: the tab less the bar's 15 px while the bar stands.
    readonly property real content_width: own_bar ? width - 15 : width
    readonly property real section_width: Math.max(content_width - 56, 0)
    readonly property Flickable flickable: scroller

    function shows(section) {
        return AccountTabRules.section_shown(section, signed_in, usage_view, managed_mode,
                                             usage_row_count > 0, pending_auth_link !== "",
                                             account_notice !== "")
    }

    Flickable {
        id: scroller
        WheelScroll { area: scroller }
        FocusScroll { area: scroller }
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
            Loader {
                active: tab.shows(AccountTabRules.SignInRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "sign_in_row"
                    title: Lang.t("登录 Velsor", "Sign in to Velsor")
                    description: Lang.t("登录后查看余额、绑定登录方式和使用记录。",
                                        "Sign in to view your balance, link sign-in methods and review usage.")
                    action_label: Lang.t("登录", "Sign in")
                    action_variant: "primary"
                    action_enabled: !tab.account_busy
                    button_width: 84
                    show_divider: false
                    onAction_clicked: tab.sign_in()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.SignInMethodsHeading)
                visible: active
                width: tab.section_width
                sourceComponent: SectionHeading {
                    objectName: "sign_in_methods_heading"
                    text: Lang.t("登录方式", "Sign-in methods")
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.GoogleLinkRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "google_link_row"
                    title: Lang.t("Google 账号", "Google account")
                    description: tab.google_linked
                                 ? Lang.t("已绑定，可使用 Google 登录此账号", "Linked. Use Google to sign in to this account.")
                                 : Lang.t("绑定尚未关联其他 Velsor 账号的 Google 账号",
                                          "Link a Google account not associated with another Velsor account.")
                    action_label: tab.google_linked ? Lang.t("已绑定", "Linked") : Lang.t("绑定", "Link")
                    action_variant: tab.google_linked ? "ghost" : "secondary"
                    action_enabled: AccountTabRules.link_button_enabled(tab.google_linked, tab.account_busy)
                    button_width: tab.google_linked ? 76 : 96
                    onAction_clicked: tab.link_google()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.PhoneLinkRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "phone_link_row"
                    title: Lang.t("手机号码", "Phone number")
                    description: tab.phone_linked
                                 ? Lang.t("已绑定，可使用手机号登录此账号", "Linked. Use your phone to sign in to this account.")
                                 : Lang.t("请使用未注册的手机号码绑定，余额保持不变",
                                          "Link an unregistered phone number. Your balance stays unchanged.")
                    action_label: tab.phone_linked ? Lang.t("已绑定", "Linked") : Lang.t("绑定", "Link")
                    action_variant: tab.phone_linked ? "ghost" : "secondary"
                    action_enabled: AccountTabRules.link_button_enabled(tab.phone_linked, tab.account_busy)
                    button_width: tab.phone_linked ? 76 : 96
                    show_divider: false
                    onAction_clicked: tab.link_phone()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.BalanceHeading)
                visible: active
                width: tab.section_width
                sourceComponent: SectionHeading {
                    objectName: "balance_heading"
                    text: Lang.t("余额", "Balance")
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.BalanceRow)
                visible: active
                width: tab.section_width
                sourceComponent: BalanceSection {
                    objectName: "balance_row"
                    available_balance_text: tab.available_balance_text
                    balance_detail_text: tab.balance_detail_text
                    balance_insufficient: tab.balance_insufficient
                    account_busy: tab.account_busy
                    onTop_up: tab.top_up()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.ServiceModeHeading)
                visible: active
                width: tab.section_width
                sourceComponent: SectionHeading {
                    objectName: "service_mode_heading"
                    text: Lang.t("服务方式", "Service mode")
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.ServiceModeRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "service_mode_row"
                    readonly property int note: AccountTabRules.mode_note_of(tab.session_active, tab.managed_mode)
                    title: tab.managed_mode ? Lang.t("Velsor 按量服务", "Velsor pay-as-you-go")
                                            : Lang.t("个人 API 模式", "Personal API mode")
                    description: note === AccountTabRules.StopFirstNote
                                 ? Lang.t("翻译进行中，请停止后再切换服务方式", "Stop translation before changing the service mode.")
                                 : note === AccountTabRules.ManagedNote
                                   ? Lang.t("无需本机密钥，按所选模型每分钟计费，双向和多输出不加倍",
                                            "No local key required. Pay the selected model’s per-minute rate, shared across directions and outputs.")
                                   : Lang.t("使用自己的服务商密钥，不扣除 Velsor 余额",
                                            "Use your own provider key without spending your Velsor balance.")
                    action_label: tab.managed_mode ? Lang.t("使用个人 API", "Use own API") : Lang.t("改用 Velsor", "Use Velsor")
                    action_enabled: AccountTabRules.mode_switch_enabled(tab.account_busy, tab.session_active)
                    button_width: 126
                    onAction_clicked: tab.select_service_mode(!tab.managed_mode)
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.ApiUsageRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "api_usage_row"
                    title: Lang.t("API 用量", "API usage")
                    description: Lang.t("查看本机自带 API 的 Token 记录", "View personal API Token records from this computer")
                    action_label: Lang.t("查看用量", "View usage")
                    onAction_clicked: tab.view_usage()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.ServicesKeysRow)
                visible: active
                width: tab.section_width
                sourceComponent: AccountSectionCard {
                    objectName: "services_keys_row"
                    title: Lang.t("服务与密钥", "Services & keys")
                    description: Lang.t("在翻译服务设置中管理个人 API 配置",
                                        "Manage personal API configuration in translation settings.")
                    action_label: Lang.t("去配置", "Configure")
                    onAction_clicked: tab.configure_keys()
                }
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
                    show_divider: false
                    onAction_clicked: tab.sign_out()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.TokenUsageHeading)
                visible: active
                width: tab.section_width
                sourceComponent: SectionHeading {
                    objectName: "token_usage_heading"
                    text: Lang.t("自带 API · Token 用量", "Personal API · Token usage")
                    first: true
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.TokenUsageIntro)
                visible: active
                width: tab.section_width
                sourceComponent: TextLabel {
                    objectName: "token_usage_intro"
                    height: implicitHeight
                    text: Lang.t("仅保存这台电脑的 API 调用记录，费用由模型服务商收取。每次会话按模型及我说／我听分别汇总，重连不重复显示。",
                                 "API usage from this computer only, billed by your provider. Each session is grouped by model and Speak / Listen, with reconnects combined.")
                    font_size: 12
                    color: Theme.text_muted
                    wrap: "word-wrap"
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.TokenUsageGap)
                visible: active
                width: tab.section_width
                sourceComponent: Item {
                    objectName: "token_usage_gap"
                    height: 16
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.TokenUsageEmpty)
                visible: active
                width: tab.section_width
                sourceComponent: UsageEmptyState {
                    objectName: "usage_empty_state"
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.TokenUsageRows)
                visible: active
                width: tab.section_width
                sourceComponent: UsageRecordList {
                    objectName: "usage_record_list"
                    rows: tab.recent_sessions
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.UsageRecordsNote)
                visible: active
                width: tab.section_width
                sourceComponent: TextLabel {
                    objectName: "usage_records_note"
                    height: implicitHeight
                    text: Lang.t("最多显示最近 100 条记录。展开查看输入、输出及音频／文本 Token；不将分类明细与总量重复相加。",
                                 "Up to 100 recent records. Expand for input, output and audio / text Tokens; breakdowns are not added to totals again.")
                    font_size: 12
                    color: Theme.text_muted
                    wrap: "word-wrap"
                }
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
                    action_variant: "primary"
                    button_width: 128
                    show_divider: false
                    onAction_clicked: tab.open_usage_page()
                }
            }
            Loader {
                active: tab.shows(AccountTabRules.RechargeLink)
                visible: active
                width: tab.section_width
                sourceComponent: RechargeLinkSection {
                    objectName: "recharge_link_section"
                    link: tab.pending_auth_link
                    account_busy: tab.account_busy
                    onCopy_link: text => tab.copy_text(text)
                    onOpen_again: tab.open_link_again()
                }
            }
            Loader {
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
