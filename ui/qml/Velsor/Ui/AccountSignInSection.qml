import QtQuick
import Velsor.Native
import Velsor.Ui

// The account page's sign-in: the sign-in row while signed out, else the sign-in methods with
// the Google and phone links.
Column {
    // The account tab it is a section of: its state, its width and its signals.
    required property Item account_tab

    Loader {
        active: account_tab.shows(AccountTabRules.SignInRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: AccountSectionCard {
            objectName: "sign_in_row"
            title: Lang.t("登录 Velsor", "Sign in to Velsor")
            description: Lang.t("登录后查看余额、绑定登录方式和使用记录。",
                                "Sign in to view your balance, link sign-in methods and review usage.")
            action_label: Lang.t("登录", "Sign in")
            action_variant: "primary"
            action_enabled: !account_tab.account_busy
            button_width: 84
            show_divider: false
            onAction_clicked: account_tab.sign_in()
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.SignInMethodsHeading)
        visible: active
        width: account_tab.section_width
        sourceComponent: SectionHeading {
            objectName: "sign_in_methods_heading"
            text: Lang.t("登录方式", "Sign-in methods")
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.GoogleLinkRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: AccountSectionCard {
            objectName: "google_link_row"
            title: Lang.t("Google 账号", "Google account")
            description: account_tab.google_linked
                         ? Lang.t("已绑定，可使用 Google 登录此账号", "Linked. Use Google to sign in to this account.")
                         : Lang.t("绑定尚未关联其他 Velsor 账号的 Google 账号",
                                  "Link a Google account not associated with another Velsor account.")
            action_label: account_tab.google_linked ? Lang.t("已绑定", "Linked") : Lang.t("绑定", "Link")
            action_accessible_label: account_tab.google_linked
                                     ? Lang.t("Google 账号已绑定", "Google account linked")
                                     : Lang.t("绑定 Google 账号", "Link Google account")
            action_variant: account_tab.google_linked ? "ghost" : "secondary"
            action_enabled: AccountTabRules.link_button_enabled(account_tab.google_linked, account_tab.account_busy)
            button_width: account_tab.google_linked ? 76 : 96
            // The browser's sign-in starts once, however quickly Link is pressed again.
            action_single_press: true
            onAction_clicked: account_tab.link_google()
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.PhoneLinkRow)
        visible: active
        width: account_tab.section_width
        sourceComponent: AccountSectionCard {
            objectName: "phone_link_row"
            title: Lang.t("手机号码", "Phone number")
            description: account_tab.phone_linked
                         ? Lang.t("已绑定，可使用手机号登录此账号", "Linked. Use your phone to sign in to this account.")
                         : Lang.t("请使用未注册的手机号码绑定，余额保持不变",
                                  "Link an unregistered phone number. Your balance stays unchanged.")
            action_label: account_tab.phone_linked ? Lang.t("已绑定", "Linked") : Lang.t("绑定", "Link")
            action_accessible_label: account_tab.phone_linked
                                     ? Lang.t("手机号码已绑定", "Phone number linked")
                                     : Lang.t("绑定手机号码", "Link phone number")
            action_variant: account_tab.phone_linked ? "ghost" : "secondary"
            action_enabled: AccountTabRules.link_button_enabled(account_tab.phone_linked, account_tab.account_busy)
            button_width: account_tab.phone_linked ? 76 : 96
            show_divider: false
            onAction_clicked: account_tab.link_phone()
        }
    }
}
