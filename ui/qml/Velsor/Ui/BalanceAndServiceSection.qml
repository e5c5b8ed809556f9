import QtQuick
import Velsor.Native
import Velsor.Ui

// The account page's balance and service: the balance row, the choice between the managed
// service and personal keys, and the rows to the API usage page and the service keys.
Column {
    // The account tab it is a section of: its state, its width and its signals.
    required property Item account_tab

    Loader {
        active: account_tab.shows(AccountTabRules.BalanceHeading)
        visible: active
        width: account_tab.section_width
        sourceComponent: SectionHeading {
            objectName: "balance_heading"
            text: Lang.t("余额", "Balance")
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.BalanceRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: BalanceSection {
            objectName: "balance_row"
            available_balance_text: account_tab.available_balance_text
            balance_detail_text: account_tab.balance_detail_text
            balance_insufficient: account_tab.balance_insufficient
            account_busy: account_tab.account_busy
            waiting: account_tab.top_up_waiting
            onTop_up: account_tab.top_up()
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.ServiceModeHeading)
        visible: active
        width: account_tab.section_width
        sourceComponent: SectionHeading {
            objectName: "service_mode_heading"
            text: Lang.t("服务方式", "Service mode")
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.ServiceModeRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: AccountSectionCard {
            objectName: "service_mode_row"
            readonly property int note: AccountTabRules.mode_note_of(account_tab.session_active, account_tab.managed_mode)
            readonly property string held_reason: Lang.t("翻译进行中，请停止后再切换服务方式",
                                                         "Stop translation before changing the service mode.")
            title: account_tab.managed_mode ? Lang.t("Velsor 按量服务", "Velsor pay-as-you-go")
                                    : Lang.t("个人 API 模式", "Personal API mode")
            description: note === AccountTabRules.StopFirstNote
                         ? held_reason
                         : note === AccountTabRules.ManagedNote
                           ? Lang.t("无需本机密钥，按所选模型每分钟计费，双向和多输出不加倍",
                                    "No local key required. Pay the selected model’s per-minute rate, shared across directions and outputs.")
                           : Lang.t("使用自己的服务商密钥，不扣除 Velsor 余额",
                                    "Use your own provider key without spending your Velsor balance.")
            action_label: account_tab.managed_mode ? Lang.t("使用个人 API", "Use own API") : Lang.t("改用 Velsor", "Use Velsor")
            // Waits while a sign-in step runs; held while a meeting or the venue runs, when it
            // stays in reach and says why.
            action_enabled: !account_tab.account_busy
            action_available: AccountTabRules.mode_switch_enabled(false, account_tab.session_active)
            action_unavailable_reason: held_reason
            button_width: 126
            // The button switches to the other mode and then names the one it left: a quick
            // second press, by one unsure the first took, would switch straight back.
            action_single_press: true
            onAction_clicked: account_tab.select_service_mode(!account_tab.managed_mode)
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.ApiUsageRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: AccountSectionCard {
            objectName: "api_usage_row"
            title: Lang.t("API 用量", "API usage")
            description: Lang.t("查看本机自带 API 的 Token 记录", "View personal API Token records from this computer")
            action_label: Lang.t("查看用量", "View usage")
            onAction_clicked: account_tab.view_usage()
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.ServicesKeysRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: AccountSectionCard {
            objectName: "services_keys_row"
            title: Lang.t("服务与密钥", "Services & keys")
            description: Lang.t("在翻译服务设置中管理个人 API 配置",
                                "Manage personal API configuration in translation settings.")
            action_label: Lang.t("去配置", "Configure")
            onAction_clicked: account_tab.configure_keys()
        }
    }
}
