import QtQuick
import Velsor.Native
import Velsor.Ui

// The status card's row for the managed service: the balance, the selected model's rate per
// minute and the estimated time the balance lasts.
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

    SymbolIcon {
        x: card.padding
        y: (card.height - 18) / 2
        width: 18
        height: 18
        icon: "wallet"
    }

    Text {
        id: balance_title
        objectName: "balance_title"
        x: card.padding + 18 + card.spacing
        width: card.title_width
        height: card.height
        text: Lang.t("余额", "Balance")
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The values on one line; when they do not fit the row, the balance on a first line and the
    // rate and estimate on a second; when those do not fit either (a window narrower than its
    // usual smallest size), the rate and the estimate on a line each, a value cut short only
    // where even its own line is too narrow (heard whole). The row grows by each line: no value
    // is hidden.
    readonly property real strip_width: Math.max(width - strip_x - padding, 0)
    readonly property real pair_spacing: 10
    readonly property real separator_width: first_separator.implicitWidth
    readonly property real rest_width: rate_pair.implicitWidth + estimate_pair.implicitWidth
                                       + separator_width + 2 * pair_spacing
    readonly property real one_line_width: balance_value.implicitWidth + separator_width
                                           + rest_width + 2 * pair_spacing
    // A row not laid out yet (no width) stands as one line, so that the page does not grow
    // for a moment, and show its scroll bar, before the row has its width.
    readonly property int lines: width <= 0 || one_line_width <= strip_width ? 1
                               : rest_width <= strip_width ? 2 : 3
    readonly property bool wrapped: lines > 1
    readonly property real line_height: 24
    readonly property real wrapped_padding: 12

    implicitHeight: wrapped ? lines * line_height + 2 * wrapped_padding : 51
    height: implicitHeight

    // Where each label and value pair stands in the window (entry 0 the balance, 1 the model
    // rate, 2 the estimated time): the label's x and centre, the value's x, right edge and
    // centre; told once the row stands and whenever a value moves or changes its width.
    signal anchor_moved(int entry, real label_x, real label_center_y, real value_x,
                        real value_right, real value_center_y)

    function report_anchor(entry, label, value) {
        const l = label.mapToItem(null, 0, 0)
        const v = value.mapToItem(null, 0, 0)
        anchor_moved(entry, l.x, l.y + label.height / 2, v.x, v.x + value.width,
                     v.y + value.height / 2)
    }
    WindowAnchor {
        target: balance_value
        onMoved: card.report_anchor(0, balance_title, balance_value)
    }
    WindowAnchor {
        target: rate_pair.value
        onMoved: card.report_anchor(1, rate_pair.label, rate_pair.value)
    }
    WindowAnchor {
        target: estimate_pair.value
        onMoved: card.report_anchor(2, estimate_pair.label, estimate_pair.value)
    }

    component StripText: Text {
        property bool value: false
        height: parent ? parent.height : 0
        font.pixelSize: value ? 14 : 13
        font.family: App.ui_font_family
        color: value ? Theme.text : Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        objectName: "balance_strip"
        x: card.strip_x
        y: card.wrapped ? card.wrapped_padding : 0
        height: card.wrapped ? card.line_height : card.height
        spacing: card.pair_spacing

        StripText {
            id: balance_value
            objectName: "balance_value"
            value: true
            text: App.balance_text
        }
        StripText {
            id: first_separator
            visible: !card.wrapped
            text: "·"
            font.pixelSize: Theme.text_size_sm
        }
    }

    // A label and its value, the value cut short only where the line cannot hold it.
    component StripPair: Item {
        id: pair
        property string label_name: ""
        property string label_text: ""
        property string value_name: ""
        property string value_text: ""
        readonly property Text label: pair_label
        readonly property Text value: pair_value
        readonly property real spacing: card.pair_spacing
        implicitWidth: pair_label.implicitWidth + spacing + pair_value.implicitWidth
        width: Math.min(implicitWidth, card.strip_width)

        StripText {
            id: pair_label
            objectName: pair.label_name
            text: pair.label_text
        }
        StripText {
            id: pair_value
            objectName: pair.value_name
            text: pair.value_text
            x: pair_label.implicitWidth + parent.spacing
            value: true
            width: Math.min(implicitWidth, Math.max(parent.width - x, 0))
            elide: Text.ElideRight
        }
    }

    readonly property real rest_x: card.wrapped ? card.strip_x
                                                : card.strip_x + balance_value.implicitWidth
                                                  + first_separator.implicitWidth + 2 * pair_spacing
    readonly property real rest_y: card.wrapped ? card.wrapped_padding + card.line_height : 0
    readonly property real rest_height: card.wrapped ? card.line_height : card.height

    StripPair {
        id: rate_pair
        objectName: "rate_pair"
        x: card.rest_x
        y: card.rest_y
        height: card.rest_height
        label_name: "rate_label"
        label_text: Lang.t("模型单价", "Model rate")
        value_name: "rate_value"
        value_text: card.rate_text
    }
    StripText {
        visible: card.lines < 3
        x: rate_pair.x + rate_pair.width + card.pair_spacing
        y: card.rest_y
        height: card.rest_height
        text: "·"
        font.pixelSize: Theme.text_size_sm
    }
    StripPair {
        id: estimate_pair
        objectName: "estimate_pair"
        x: card.lines < 3 ? rate_pair.x + rate_pair.width + card.separator_width
                            + 2 * card.pair_spacing
                          : card.strip_x
        y: card.lines < 3 ? card.rest_y : card.rest_y + card.line_height
        height: card.rest_height
        label_name: "estimate_label"
        label_text: Lang.t("预计时长", "Estimated time")
        value_name: "estimate_value"
        value_text: card.estimate_text
    }
}
