import QtQuick
import Velsor.Native

// A settings row whose control is a two-choice switch: the row's text block on the left and
// the OptionRow at the right edge, centred above the divider. The row passes the switch's
// choice on through `option_chosen`; the host decides what it changes.
Item {
    id: row

    property string title: ""
    property string description: ""
    property string first_label: ""
    property string second_label: ""
    property bool second_selected: false

    readonly property real row_height: Math.max(text_block.row_height, options.height + 25)
    readonly property OptionRow option_row: options

    signal option_chosen(bool second)

    implicitHeight: row_height
    height: row_height

    GeneralInfoRow {
        id: text_block
        width: row.width
        height: row.row_height
        title: row.title
        description: row.description
        trailing_width: options.width
    }

    OptionRow {
        id: options
        objectName: "option_row"
        x: row.width - width
        y: (row.row_height - 1 - height) / 2
        first_label: row.first_label
        second_label: row.second_label
        second_selected: row.second_selected
        onOption_chosen: second => row.option_chosen(second)
    }
}
