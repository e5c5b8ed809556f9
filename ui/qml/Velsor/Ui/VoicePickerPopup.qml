import QtQuick
import Velsor.Native
import Velsor.Ui

// The voice picker: the list of the voice selector that opened it (Doubao's voice options,
// Qwen's voice modes or the venue's voices) in a card under the selector, or above it where
// the window leaves no room below. A click outside the card closes it.
Item {
    id: popup

    required property RootState root_state
    required property PickerActions actions

    readonly property RootState s: root_state
    readonly property rect anchor: s.voice_picker_anchor
    readonly property bool anchored: anchor.width > 0 && anchor.height > 0
    readonly property int row_count: s.row_count(s.voice_picker_rows)
    readonly property real card_width: Math.min(width - 40, 440)
    readonly property real card_height: Math.min(40 * row_count + 14, 420, height - 40)
    readonly property real below_y: anchor.y + anchor.height + 4
    readonly property real card_x: anchored
        ? Math.min(Math.max(anchor.x, 10), width - card_width - 10) : (width - card_width) / 2
    readonly property real card_y: !anchored ? (height - card_height) / 2
        : below_y + card_height > height - 10 ? Math.max(anchor.y - card_height - 4, 10) : below_y

    // The card's rectangle, told to the window at creation and at every change.
    function report_card() {
        s.voice_dialog_card_x = card_x
        s.voice_dialog_card_y = card_y
        s.voice_dialog_card_width = card_width
        s.voice_dialog_card_height = card_height
    }
    onCard_xChanged: report_card()
    onCard_yChanged: report_card()
    onCard_widthChanged: report_card()
    onCard_heightChanged: report_card()
    Component.onCompleted: report_card()

    // A voice row is a plain text (the venue's voices) or a record with its two texts.
    function row_label(index) {
        const row = s.row_at(s.voice_picker_rows, index)
        if (row === undefined || row === null)
            return ""
        if (typeof row === "object" && row.text !== undefined) {
            const texts = row.text
            const pick = texts.get !== undefined ? (i => texts.get(i)) : (i => texts[i])
            return String(pick(Lang.english ? 1 : 0))
        }
        return String(row)
    }

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        onClicked: popup.s.voice_picker_open = false
    }

    PopupCard {
        objectName: "voice_card"
        x: popup.card_x
        y: popup.card_y
        width: popup.card_width
        height: popup.card_height
        radius: 8

        PickerListPanel {
            objectName: "voice_list"
            key_handler: popup.s.popup_key_handlers["voice_picker"] || null
            x: 7
            y: 7
            width: Math.max(parent.width - 14, 50)
            height: Math.max(parent.height - 14, 50)
            options: {
                const labels = []
                for (let i = 0; i < popup.row_count; ++i)
                    labels.push(popup.row_label(i))
                return labels
            }
            selected_index: popup.s.voice_picker_current
            highlighted_index: popup.s.voice_picker_highlight
            viewport_y: popup.s.voice_picker_scroll
            onViewport_yChanged: popup.s.voice_picker_scroll = viewport_y
            onOption_clicked: index => popup.actions.choose_voice_option(index)
        }
    }
}
