import QtQuick
import Velsor.Native
import Velsor.Ui

// The card from which a language is picked for one side of the page shown: a title, the
// meeting's language rows (or the venue's), a note on where the languages come from and, for
// Doubao, the hint to choose another model. It scrolls itself; the window keeps its position.
PopupCard {
    id: card

    required property RootState root_state
    signal chosen(int index)

    readonly property RootState s: root_state
    readonly property bool venue: s.language_picker_venue
    readonly property int side: s.language_picker_slot === 0 ? 0 : 1
    readonly property string title: venue
        ? (side === 0 ? Lang.t("现场发言的语言", "Venue speech language")
                      : Lang.t("扬声器播报的语言", "Speaker playback language"))
        : (side === 0 ? Lang.t("我说的语言", "Language I speak")
                      : Lang.t("对方说的语言", "Language they speak"))
    readonly property string note: venue
        ? Lang.t("实际可用的语言以所选口译服务与音色为准。",
                 "Available languages depend on the selected interpretation service and voice.")
        : Lang.t("选了对面正在用的语言时，两边会自动互换。实际可用的语言以所选翻译服务为准。",
                 "Picking the other side's language swaps the two. Available languages depend on the selected service.")
    readonly property bool model_hint_shown: (venue ? App.venue_service_index : App.meeting_service_index)
                                             === ServiceKind.Doubao
    readonly property var meeting_rows: venue ? null : App.meeting_language_rows
    readonly property var venue_rows: venue ? s.venue_slot_list() : null
    readonly property int meeting_chosen: side === 0 ? s.meeting_source_language_index
                                                     : s.meeting_target_language_index
    readonly property int venue_chosen: s.venue_slot_index()
    readonly property real inset: 6
    // Once the window is ready the list stands 1 px inside the card's frame and its stack keeps
    // 6 px above and below; before that it stands 7 px inside with no such padding.
    readonly property real frame_inset: ScrollStyle.overlay_bars ? 1 : 7
    readonly property real stack_padding: ScrollStyle.overlay_bars ? 6 : 0
    readonly property real row_width: list.width - 2 * inset - (scroll_bar.shown ? 15 : 0)
    readonly property real content_height: stack.implicitHeight
    readonly property bool content_overflows: content_height > list.height
    readonly property alias list: list

    width: 260
    height: Math.min(content_height + 14, 580)

    Flickable {
        id: list
        WheelScroll { area: list }
        objectName: "language_list"
        x: card.frame_inset
        y: card.frame_inset
        width: card.width - 2 * card.frame_inset
        height: card.height - 2 * card.frame_inset
        clip: true
        contentWidth: width
        contentHeight: card.content_height
        boundsBehavior: Flickable.StopAtBounds
        onContentYChanged: {
            if (-contentY !== card.s.language_picker_scroll)
                card.s.language_picker_scroll = -contentY
        }
        Binding on contentY {
            value: -card.s.language_picker_scroll
        }
        Accessible.role: Accessible.List

        Column {
            id: stack
            width: list.width
            topPadding: card.stack_padding
            bottomPadding: card.stack_padding

            Item {
                objectName: "header"
                width: parent.width
                height: 34
                Text {
                    objectName: "title"
                    x: 10 + card.inset
                    y: 6
                    height: 20
                    text: card.title
                    font.pixelSize: Theme.text_size_body
                    font.weight: Font.DemiBold
                    font.family: App.ui_font_family
                    color: Theme.text
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Repeater {
                model: card.s.row_count(card.meeting_rows)
                MeetingLanguageRow {
                    objectName: "meeting_row_" + index
                    key_handler: card.s.popup_key_handlers["language_picker"] || null
                    x: card.inset
                    width: card.row_width
                    record: card.s.row_at(card.meeting_rows, index)
                    side: card.side
                    chosen_row: card.meeting_chosen
                    highlighted: card.s.language_picker_highlight === index
                    locked: App.translating
                    onClicked: card.chosen(index)
                }
            }

            Repeater {
                model: card.s.row_count(card.venue_rows)
                PickerOption {
                    required property int index
                    objectName: "venue_row_" + index
                    key_handler: card.s.popup_key_handlers["language_picker"] || null
                    x: card.inset
                    width: card.row_width
                    fill_width: true
                    label: card.s.row_text(card.venue_rows, index)
                    selected: index === card.venue_chosen
                    highlighted: enabled && card.s.language_picker_highlight === index
                    enabled: !App.venue_running
                    onClicked: card.chosen(index)
                }
            }

            Column {
                objectName: "note_block"
                width: parent.width
                topPadding: 6
                bottomPadding: 4
                spacing: 4
                TextLabel {
                    objectName: "note"
                    x: 10 + card.inset
                    width: card.row_width - 20
                    height: implicitHeight
                    font_size: 12
                    color: Theme.text_muted
                    wrap: "word-wrap"
                    text: card.note
                }
                TextLabel {
                    objectName: "model_hint"
                    visible: card.model_hint_shown
                    x: 10 + card.inset
                    width: card.row_width - 20
                    height: visible ? implicitHeight : 0
                    font_size: 12
                    color: Theme.text_muted
                    wrap: "word-wrap"
                    text: Lang.t("需要其他语言请选择其他模型", "Choose another model if you need other languages.")
                }
            }
        }
    }

    OverlayScrollBar {
        id: scroll_bar
        y: card.frame_inset
        host_width: card.width - 2 * card.frame_inset
        host_height: list.height
        corner_radius: 11
        visible_height: list.height
        content_height: card.content_height
        overflow: card.content_overflows
        // A Binding element: the bar writes its offset when the user moves it, and the list's
        // own moves must still reach it afterwards.
        Binding on offset {
            value: card.s.language_picker_scroll
        }
        onScrolled: card.s.language_picker_scroll = offset
    }
}
