import QtQuick
import Velsor.Native
import Velsor.Ui

// One language of the meeting's list: its own name, its name in the interface language
// beneath when the two differ, the check mark on the language in force for the picker's side,
// greyed where the side cannot take it. The third row starts the "More languages" part.
Column {
    id: row

    required property int index
    // A record of the window's meeting language rows.
    required property var record
    required property int side
    property int chosen_row: -1
    property bool highlighted: false
    property bool locked: false
    // The language picker's key handler: the highlighted row holds the keyboard in its place.
    property Item key_handler: null

    signal clicked

    readonly property bool starts_more: index === 2
    readonly property string second_name: record
        ? String(Lang.english ? record.english_name : record.chinese_name) : ""
    readonly property string label: record ? String(record.native_name) : ""
    readonly property bool usable: side_value >= 0 && !locked
    readonly property int side_value: record ? (side === 0 ? record.source_position
                                                           : record.target_position) : -1

    Loader {
        active: row.starts_more
        width: row.width
        sourceComponent: Column {
            Item {
                objectName: "divider"
                width: row.width
                height: 13
                DividerLine {
                    x: 4
                    y: 6
                    width: parent.width - 8
                }
            }
            Item {
                objectName: "more_languages"
                width: row.width
                height: 23
                Text {
                    x: 10
                    y: 2
                    height: 17
                    text: Lang.t("更多语言", "More languages")
                    font.pixelSize: Theme.text_size_2xs
                    font.family: App.ui_font_family
                    color: Theme.text_muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    PickerOption {
        objectName: "option"
        width: row.width
        fill_width: true
        label: row.label
        subtitle: row.second_name !== row.label ? row.second_name : ""
        selected: row.index === row.chosen_row
        // A row that cannot be chosen never carries the keyboard's ring.
        highlighted: row.highlighted && row.usable
        enabled: row.usable
        key_handler: row.key_handler
        onClicked: row.clicked()
    }
}
