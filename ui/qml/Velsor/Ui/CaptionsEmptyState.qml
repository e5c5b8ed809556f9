import QtQuick
import Velsor.Native
import Velsor.Ui

// What the live page shows while a session is starting or running and no caption has arrived:
// an activity sign, one line that names the phase (preparing audio, connecting, listening) and a
// short note on where the captions will appear. A column at most 696 wide, centred in the page.
Item {
    id: empty

    required property RootState root_state

    // The width of the page's content area; the column is centred in it.
    property real area_width: width
    readonly property real column_width: Math.min(area_width - 64, 696)
    readonly property real row_width: column_width - 64
    readonly property real top_padding: 116
    readonly property real spacing: 8
    readonly property real description_max_width: 360
    readonly property bool connecting: root_state.page_connecting
    readonly property real indicator_height: connecting ? 18 : 32

    readonly property string status_text: {
        if (App.start_pending)
            return Lang.t("正在准备音频\u2026", "Preparing audio\u2026")
        if (connecting)
            return Lang.t("正在连接 ", "Connecting to ") + root_state.page_service_name
        return Lang.t("正在聆听", "Listening")
    }
    readonly property string description_text: {
        if (connecting)
            return Lang.t("通常一两秒就好，连上后就开始聆听。",
                          "Usually takes a second or two; listening starts once connected.")
        if (App.current_page === WindowPage.Venue)
            return Lang.t("现场有人开口后，原文和译文会按发言顺序出现在这里。",
                          "When someone speaks, source captions and translations appear in speaking order.")
        return Lang.t("有人开口后，字幕会按发言顺序出现在这里。",
                      "Captions appear here in speaking order once someone talks.")
    }

    Item {
        id: column
        objectName: "empty_column"
        x: (empty.area_width - empty.column_width) / 2
        width: empty.column_width
        height: empty.height

        Item {
            id: indicator_row
            objectName: "indicator_row"
            x: 32
            y: empty.top_padding
            width: empty.row_width
            height: empty.indicator_height

            Loader {
                active: empty.connecting
                x: (empty.row_width - 18) / 2
                sourceComponent: Spinner {
                    objectName: "empty_spinner"
                    width: 18
                    height: 18
                }
            }
            Loader {
                active: !empty.connecting
                x: (empty.row_width - 28) / 2
                y: 2
                sourceComponent: ListeningGlyph {
                    objectName: "listening_glyph"
                    width: 28
                    height: 28
                }
            }
        }

        TextLabel {
            id: status_label
            objectName: "empty_title"
            x: 32
            y: indicator_row.y + indicator_row.height + empty.spacing
            width: empty.row_width
            height: implicitHeight
            text: empty.status_text
            font_size: 16
            font_weight: 600
            line_height: 19.2
            horizontal_alignment: "center"
        }

        Item {
            id: description_block
            x: 32
            y: status_label.y + status_label.height + empty.spacing
            width: empty.row_width
            height: description.implicitHeight

            TextLabel {
                id: description
                objectName: "empty_description"
                width: Math.min(empty.row_width, empty.description_max_width)
                x: (empty.row_width - width) / 2
                y: (description_block.height - height) / 2
                height: implicitHeight
                text: empty.description_text
                font_size: 14
                line_height: 21
                color: Theme.text_muted
                wrap: "word-wrap"
                horizontal_alignment: "center"
            }
        }
    }
}
