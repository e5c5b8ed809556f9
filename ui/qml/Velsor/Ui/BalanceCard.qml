import QtQuick
import Velsor.Native
import Velsor.Ui

// The status card's row for the managed service: the balance, the selected model's rate per
// minute and the estimated time the balance lasts, on one strip that scrolls sideways (without
// a bar) when the texts are wider than the row.
Item {
    id: card

    readonly property real padding: 16
    readonly property real spacing: 12
    readonly property real title_width: 112
    readonly property real strip_x: padding + 18 + spacing + title_width + spacing
    readonly property bool venue_page: App.current_page === WindowPage.Venue
    readonly property string estimate: venue_page ? App.venue_minutes_estimate
                                                  : App.speak_minutes_estimate
    readonly property string rate_text: App.model_price_text !== ""
        ? Lang.t(App.model_price_text + " / 分钟", App.model_price_text + " / min")
        : Lang.t("待定", "Pending")
    readonly property string estimate_text: {
        switch (LivePanelRules.estimate_of(venue_page, App.speak_available, App.listen_available,
                                           estimate !== "")) {
        case LivePanelRules.SelectAudio: return Lang.t("待选音频", "Select audio")
        case LivePanelRules.Minutes: return Lang.t(estimate + " 分钟", estimate + " min")
        }
        return Lang.t("待定", "Pending")
    }

    implicitHeight: 51
    height: 51

    SymbolIcon {
        x: card.padding
        y: (card.height - 18) / 2
        width: 18
        height: 18
        icon: "wallet"
    }

    Text {
        objectName: "balance_title"
        x: card.padding + 18 + card.spacing
        width: card.title_width
        height: card.height
        text: Lang.t("余额", "Balance")
        font.pixelSize: 13
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Flickable {
        id: strip_view
        objectName: "balance_strip"
        x: card.strip_x
        width: Math.max(card.width - card.strip_x - card.padding, 0)
        height: card.height
        contentWidth: Math.max(width, strip.implicitWidth)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: strip
            height: strip_view.height
            spacing: 10

            component StripText: Text {
                property bool value: false
                height: strip.height
                font.pixelSize: value ? 14 : 13
                font.family: App.ui_font_family
                color: value ? Theme.text : Theme.text_muted
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            StripText {
                objectName: "balance_value"
                value: true
                text: RuntimeTextGlobal.tr(App.balance_text)
            }
            StripText { text: "·"; font.pixelSize: 14 }
            StripText { objectName: "rate_label"; text: Lang.t("模型单价", "Model rate") }
            StripText {
                objectName: "rate_value"
                value: true
                text: card.rate_text
            }
            StripText { text: "·"; font.pixelSize: 14 }
            StripText { objectName: "estimate_label"; text: Lang.t("预计时长", "Estimated time") }
            StripText {
                objectName: "estimate_value"
                value: true
                text: card.estimate_text
            }
        }
    }
}
