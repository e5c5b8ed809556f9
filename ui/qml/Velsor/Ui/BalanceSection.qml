import QtQuick
import Velsor.Native

// The balance row of the account tab: the spendable balance, its breakdown and the primary Top up
// button; while the balance is too low a red note stands 12 px left of the button and the texts
// give way to it.
AccountSectionCard {
    id: row

    // Both lines as the window hands them (already in the interface language).
    property string available_balance_text: ""
    property string balance_detail_text: ""
    property bool balance_insufficient: false
    property bool account_busy: false
    // The recharge page asked for is on its way: Top up takes no press meanwhile.
    property bool waiting: false

    signal top_up

    title: available_balance_text
    description: balance_detail_text
    action_label: Lang.t("充值", "Top up")
    action_variant: "primary"
    action_enabled: !account_busy
    action_available: !waiting
    action_unavailable_reason: Lang.t("正在请求服务，请稍候…", "Contacting the service…")
    // The recharge page opens in the browser once, however quickly Top up is pressed again.
    action_single_press: true
    button_width: 96
    reserved_width: balance_insufficient ? 138 : 0
    onAction_clicked: row.top_up()

    Loader {
        active: row.balance_insufficient
        x: row.width - 234
        y: 12
        width: 126
        height: 21
        sourceComponent: TextLabel {
            objectName: "insufficient_note"
            text: Lang.t("余额不足", "Insufficient balance")
            font_size: 12
            color: Theme.danger
            // Its end stands 12 px before the button.
            horizontal_alignment: "right"
            vertical_alignment: "center"
            overflow: "elide"
        }
    }
}
