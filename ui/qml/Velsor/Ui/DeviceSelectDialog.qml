import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The device picker beside the device row that opened it (or beside an additional venue
// output's speaker or language field): a card with the kind's title, a Refresh button (not for
// a list of languages), the list and a hint. A click outside the card closes it; a click on
// one of the six device rows underneath opens that row's picker instead (the same row closes
// it). A chosen row goes through `chosen`.
Item {
    id: dialog

    required property RootState root_state
    signal chosen(int index)

    readonly property RootState s: root_state
    readonly property int kind: s.device_sheet_kind
    readonly property bool english: Lang.english
    readonly property string title: {
        if (kind === PickerRules.OutputLanguageField)
            return Lang.t("目标语言", "Target language")
        if (kind === PickerRules.OutputSpeakerField)
            return Lang.t("播报扬声器", "Playback speaker")
        if (kind === PickerRules.MeetingSpeaker)
            return Lang.t("会议扬声器", "Meeting speaker")
        if (kind === PickerRules.IncomingAudio)
            return Lang.t("对方声音来源", "Incoming audio")
        if (s.device_sheet_venue)
            return s.device_sheet_input ? Lang.t("采集设备", "Capture device")
                                        : Lang.t("播报扬声器", "Playback speaker")
        return s.device_sheet_input ? Lang.t("我的麦克风", "My microphone")
                                    : Lang.t("我的扬声器", "My speakers")
    }
    readonly property string hint: {
        if (kind === PickerRules.OutputLanguageField)
            return ""
        if (kind === PickerRules.MeetingSpeaker)
            return Lang.t("请在会议软件中选择相同的扬声器。", "Use the same speaker in your meeting app.")
        if (kind === PickerRules.IncomingAudio)
            return Lang.t("选择需要翻译的系统或应用声音。", "Choose the system or app audio to translate.")
        if (s.device_sheet_venue)
            return s.device_sheet_input
                ? Lang.t("用于采集现场话筒或调音台的发言声音。",
                         "Capture speech from the venue microphone or mixer.")
                : Lang.t("目标语言译声从这里播报；不显示 Velsor 虚拟声卡。",
                         "Translated speech plays here; Velsor virtual audio devices are excluded.")
        return s.device_sheet_input
            ? Lang.t("用于翻译你自己讲话的输入设备。", "Input device used to translate what you say.")
            : Lang.t("对方的译声从这里播放给你；不显示 Velsor 虚拟声卡。",
                     "Their translated voice plays here. Velsor virtual devices are hidden.")
    }
    // Wide enough for its longest entry where the window has room, never narrower than 334; a
    // device name that still does not fit is cut at its end, its row naming it whole.
    readonly property real min_card_width: 334
    readonly property real max_card_width: 480
    readonly property real card_width: Math.max(min_card_width,
        Math.min(list.natural_width + 14, max_card_width, width - 272))
    readonly property real content_width: card_width - 14
    readonly property real hint_block_height: hint_label.implicitHeight + 10
    readonly property bool opens_below: kind <= PickerRules.PanelSpeaker
    readonly property real room: opens_below ? height - s.device_sheet_y - 10 : s.device_sheet_y - 54
    readonly property real card_height: Math.min(room, 580,
        44 + 40 * s.row_count(s.device_sheet_rows) + hint_block_height + 14)
    readonly property real card_x: Math.max(Math.min(s.device_sheet_x, width - card_width - 10), 262)
    readonly property real card_y: opens_below ? s.device_sheet_y : s.device_sheet_y - card_height
    readonly property alias card: card

    // The card's place and height, told to the window at creation and at every change.
    function report_card() {
        s.device_dialog_card_x = card_x
        s.device_dialog_card_y = card_y
        s.device_dialog_card_height = card_height
    }
    onCard_xChanged: report_card()
    onCard_yChanged: report_card()
    onCard_heightChanged: report_card()
    Component.onCompleted: report_card()

    function refresh() {
        if (s.device_sheet_venue)
            App.invoke_refresh_venue_devices()
        else
            App.invoke_refresh_audio_devices()
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: dialog.s.device_sheet_open = false
    }

    // Where each row stands: the control bar's on both translation pages, the live panel's
    // while it shows (no captions, nothing running or starting), the meeting speaker row only
    // on the meeting page once the window is ready, the incoming audio row while the route
    // through the headphones shows it. A row's last place stays written when the row goes.
    readonly property bool translation_page: App.current_page === WindowPage.Meeting
                                             || App.current_page === WindowPage.Venue
    readonly property bool live_panel_shown: translation_page && s.page_caption_count === 0
                                             && !s.page_session_active
    // A picker opened beside a row of the live panel closes when the panel goes (a session the
    // shortcut started, captions shown): it would stay over the page beside nothing.
    readonly property bool row_gone: !live_panel_shown && PickerRules.row_in_live_panel(kind)
    onRow_goneChanged: {
        if (row_gone)
            s.device_sheet_open = false
    }

    // The device rows stay clickable under the dialog: each opens its own picker.
    Repeater {
        model: [
            { kind: PickerRules.PanelMicrophone, input: true, rect: dialog.s.device_row_rect_1, shown: dialog.live_panel_shown },
            { kind: PickerRules.PanelSpeaker, input: false, rect: dialog.s.device_row_rect_2, shown: dialog.live_panel_shown },
            { kind: PickerRules.MeetingSpeaker, input: false, rect: dialog.s.device_row_rect_6,
              shown: dialog.live_panel_shown && App.windows_platform && App.current_page !== WindowPage.Venue },
            { kind: PickerRules.IncomingAudio, input: false, rect: dialog.s.device_row_rect_5,
              shown: dialog.live_panel_shown && dialog.s.headphone_route_active },
            { kind: PickerRules.BarMicrophone, input: true, rect: dialog.s.device_row_rect_3, shown: dialog.translation_page },
            { kind: PickerRules.BarSpeaker, input: false, rect: dialog.s.device_row_rect_4, shown: dialog.translation_page }
        ]
        MouseArea {
            required property var modelData
            objectName: "hot_spot_" + modelData.kind
            visible: modelData.shown && modelData.rect.width > 0 && modelData.rect.height > 0
            x: modelData.rect.x
            y: modelData.rect.y
            width: modelData.rect.width
            height: modelData.rect.height
            onClicked: dialog.s.toggle_device_sheet(modelData.input, modelData.kind)
        }
    }

    PopupCard {
        id: card
        objectName: "device_card"
        x: dialog.card_x
        y: dialog.card_y
        width: dialog.card_width
        height: dialog.card_height

        ColumnLayout {
            x: 7
            y: 7
            width: dialog.content_width
            height: Math.max(dialog.card_height - 14, 0)
            spacing: 0

            Item {
                objectName: "header"
                Layout.preferredWidth: dialog.content_width
                Layout.minimumHeight: 44
                Layout.maximumHeight: 44
                Text {
                    objectName: "title"
                    x: 10
                    y: 6
                    // Up to the refresh button's gap, however wide the button grows.
                    width: Math.max(Math.min(dialog.english ? 194 : 212, refresh_button.x - 10 - x), 0)
                    height: 30
                    text: dialog.title
                    font.pixelSize: Theme.text_size_body
                    font.weight: Font.DemiBold
                    font.family: App.ui_font_family
                    color: Theme.text
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ActionButton {
                    id: refresh_button
                    objectName: "refresh_button"
                    visible: dialog.kind !== PickerRules.OutputLanguageField
                    x: dialog.content_width - 10 - width
                    y: 6
                    width: Math.max(dialog.english ? 96 : 78, Math.ceil(icon_row_width))
                    height: 30
                    variant: "ghost"
                    icon: "refresh"
                    text: Lang.t("刷新", "Refresh")
                    // What is refreshed, for a screen reader: the list of the dialog's devices.
                    acts_on: dialog.title
                    onClicked: dialog.refresh()
                }
            }

            PickerListPanel {
                id: list
                objectName: "device_list"
                key_handler: dialog.s.popup_key_handlers["device_sheet"] || null
                Layout.preferredWidth: dialog.content_width
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                options: dialog.s.device_sheet_rows
                selected_index: dialog.s.device_sheet_selected
                highlighted_index: dialog.s.device_sheet_selection
                first_option_muted: dialog.s.device_sheet_input && !dialog.s.device_sheet_venue
                viewport_y: dialog.s.device_sheet_scroll
                onViewport_yChanged: dialog.s.device_sheet_scroll = viewport_y
                onOption_clicked: index => dialog.chosen(index)
                onOption_focused: index => dialog.s.device_sheet_selection = index
            }

            Item {
                objectName: "hint_block"
                Layout.preferredWidth: dialog.content_width
                Layout.minimumHeight: dialog.hint_block_height
                Layout.maximumHeight: dialog.hint_block_height
                TextLabel {
                    id: hint_label
                    objectName: "hint"
                    x: 10
                    y: 6
                    width: dialog.content_width - 20
                    height: implicitHeight
                    font_size: 12
                    color: Theme.text_muted
                    wrap: "word-wrap"
                    text: dialog.hint
                }
            }
        }
    }
}
