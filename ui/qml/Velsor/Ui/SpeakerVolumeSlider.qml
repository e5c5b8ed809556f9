import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native

// How loud the translated voice plays on the user's speakers: a title and a note on the left,
// a 0–100 slider and its value ("75%", or the muted word at 0) on the right. Every move of the
// slider writes the rounded value to the window and reports it at once, so the playback
// follows the thumb while it is dragged.
Item {
    id: row

    readonly property string title_text: Lang.t("扬声器音量", "Speaker volume")
    readonly property string note_text: Lang.t("0% 仅静音 Velsor，翻译与文本继续输出", "0% mutes Velsor; translation and text continue")
    readonly property string value_text: App.output_volume === 0 ? (Lang.t("静音", "Muted"))
                                                                 : App.output_volume + "%"
    // The slider and its value take 240; in a window made smaller than its usual smallest size
    // (to fit a small screen) they give way, down to 140, so that the title and its note keep
    // 140 to be read in rather than a title cut to its first character.
    readonly property real controls_least_width: 140
    readonly property real text_least_width: 140
    readonly property real controls_width: Math.min(240, Math.max(controls_least_width,
                                                                  width - 16 - text_least_width))
    readonly property real text_width: Math.max(width - 16 - controls_width, 0)
    readonly property real row_height: Math.max(note.implicitHeight + title_label.height + 2, 28) + 25
    readonly property Slider slider: volume_slider

    // Halves away from zero, as the value is stored.
    function whole(value) {
        return value < 0 ? -Math.round(-value) : Math.round(value)
    }

    implicitHeight: row_height
    height: row_height

    DividerLine {
        objectName: "divider"
        y: row.row_height - 1
        width: row.width
    }

    TextLabel {
        id: title_label
        objectName: "title"
        y: 12
        width: row.text_width
        height: line_height * line_count
        text: row.title_text
        font_size: 14
        // A title longer than a narrowed row goes on in a second line rather than being cut.
        wrap: "word-wrap"
        color: Theme.text
    }

    TextLabel {
        id: note
        objectName: "note"
        y: title_label.y + title_label.height + 2
        width: row.text_width
        height: implicitHeight
        text: row.note_text
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    RowLayout {
        objectName: "controls"
        x: row.width - row.controls_width
        y: (row.row_height - 28) / 2
        width: row.controls_width
        height: 28
        spacing: 12

        Slider {
            id: volume_slider
            objectName: "volume_slider"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            from: 0
            to: 100
            stepSize: 1
            value: App.output_volume
            Accessible.name: row.title_text
            onMoved: {
                const percent = row.whole(value)
                App.output_volume = percent
                App.invoke_output_volume_changed(percent)
            }
            // The keyboard's ring, as on every control.
            Loader {
                active: volume_slider.activeFocus
                sourceComponent: FocusRing {
                    objectName: "focus_ring"
                    target: volume_slider
                }
            }
            // The window's value wins whenever it changes by other means.
            Connections {
                target: App
                function onOutput_volume_changed() {
                    volume_slider.value = App.output_volume
                }
            }
        }

        TextLabel {
            objectName: "value_text"
            Layout.preferredWidth: 46
            Layout.preferredHeight: 28
            text: row.value_text
            font_size: 12
            vertical_alignment: "center"
            color: Theme.text
        }
    }
}
