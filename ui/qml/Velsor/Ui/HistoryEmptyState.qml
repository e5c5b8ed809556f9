import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// What the history page shows while the archive lists nothing and no search is typed: a clock,
// a title, what will appear here, and a way to the meeting page. While the sessions folder
// cannot be reached it says so, and where the folder was, in place of the title and of what
// will appear here: the person's records may still be in that folder.
Rectangle {
    id: empty

    readonly property bool folder_unreachable: App.history_folder_notice.length > 0

    readonly property real column_width: Math.max(Math.min(width - 64, 360), 0)
    readonly property real button_width: label_measure.implicitWidth + 60

    color: Theme.background

    // The page's main control, where the keyboard goes when what held it went (the last
    // record deleted from its prompt): the way to the meeting page. Answers whether it took it.
    function take_main_keyboard() {
        start_button.take_focus()
        return true
    }

    // Never drawn: the button's label at the button's font, for the button's width.
    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: label_measure
            text: start_button.text
            font.pixelSize: Theme.text_size_sm
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
    }

    ColumnLayout {
        objectName: "empty_column"
        x: (empty.width - empty.column_width) * 0.5
        y: 96
        width: empty.column_width
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            FittedPath {
                objectName: "clock_icon"
                x: (parent.width - 28) * 0.5
                width: 28
                height: 28
                stroke_width: 1.6
                color: Theme.text_muted
                path: "M 12 3 Q 15.7279 3 18.364 5.636 Q 21 8.2721 21 12 Q 21 15.7279 18.364 18.364 "
                      + "Q 15.7279 21 12 21 Q 8.2721 21 5.636 18.364 Q 3 15.7279 3 12 "
                      + "Q 3 8.2721 5.636 5.636 Q 8.2721 3 12 3 M 12 7 L 12 12 L 15 14"
            }
        }
        TextLabel {
            objectName: "empty_folder_notice"
            visible: empty.folder_unreachable
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            text: App.history_folder_notice
            font_size: 14
            color: Theme.text
            horizontal_alignment: "center"
            wrap: "word-wrap"
        }
        TextLabel {
            objectName: "empty_title"
            visible: !empty.folder_unreachable
            Layout.fillWidth: true
            Layout.preferredHeight: 19.2
            text: Lang.t("还没有会话记录", "No sessions yet")
            font_size: 16
            font_weight: Font.DemiBold
            color: Theme.text
            horizontal_alignment: "center"
            vertical_alignment: "center"
            // The line is taller than its 19.2 px cell: it overflows the cell evenly, uncut.
            overflow: "elide"
        }
        Item {
            visible: !empty.folder_unreachable
            Layout.preferredHeight: 8
        }
        TextLabel {
            id: description
            objectName: "empty_description"
            visible: !empty.folder_unreachable
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            text: Lang.t("每次会议翻译结束后，字幕会自动保存在这里，可以搜索和导出。",
                         "Captions are saved after each meeting translation session. Search and export them here.")
            font_size: 14
            color: Theme.text_muted
            horizontal_alignment: "center"
            wrap: "word-wrap"
        }
        Item {
            Layout.preferredHeight: 16
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 39
            ActionButton {
                id: start_button
                objectName: "start_meeting_button"
                x: (parent.width - width) * 0.5
                width: empty.button_width
                height: 39
                variant: "secondary"
                icon: "wave"
                compact: false
                font_size: 14
                side_padding: 17
                text: Lang.t("开始会议翻译", "Start meeting translation")
                onClicked: App.show_page(WindowPage.Meeting)
            }
        }
    }
}
