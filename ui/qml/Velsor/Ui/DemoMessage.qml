import QtQuick
import Velsor.Ui

// One utterance of the demo conversation: a language tile, the speaker line with its status on
// the right, the sentence as spoken and below it the translation, or the progress text (muted)
// while the utterance is still busy. Never lower than its tile; the second line keeps 24 px.
Item {
    id: message

    property string label: ""
    property string status: ""
    property string sentence: ""
    property string translation: ""
    property bool busy: false
    property bool partner_side: false

    readonly property real text_x: 44
    readonly property real text_width: Math.max(width - text_x, 0)

    implicitHeight: Math.max(second_line.y + second_line.height, 32)
    height: implicitHeight

    Rectangle {
        objectName: "tile"
        width: 32
        height: 32
        radius: 8
        color: message.partner_side ? "#e9edf2" : "#edf3ff"
        BrandText {
            objectName: "tile_letters"
            width: 32
            height: 32
            text: message.partner_side ? "EN" : "ZH"
            font_size: 12
            strong: true
            color: message.partner_side ? "#536174" : "#234e9e"
            horizontal_alignment: "center"
            vertical_alignment: "center"
        }
    }
    BrandText {
        objectName: "speaker_line"
        x: message.text_x
        width: message.text_width
        height: 19.2
        text: message.label
        font_size: 12
        color: "#536174"
    }
    BrandText {
        objectName: "status"
        x: message.text_x
        width: message.text_width
        height: 19.2
        text: message.status
        font_size: 12
        color: "#536174"
        horizontal_alignment: "right"
    }
    BrandText {
        id: sentence_line
        objectName: "sentence"
        x: message.text_x
        y: 23.2
        width: message.text_width
        text: message.sentence
        wrap: "word-wrap"
    }
    BrandText {
        id: second_line
        objectName: "second_line"
        x: message.text_x
        y: sentence_line.height + 27.2
        width: message.text_width
        height: Math.max(implicitHeight, 24)
        text: message.translation
        font_size: 14
        color: message.busy ? "#536174" : "#234e9e"
        wrap: "word-wrap"
    }
}
