import QtQuick
import Velsor.Native
import Velsor.Ui

// The grey line that heads the live transcript: "Today" and the label the host passes (the
// clock time of the session's first caption), centred on one line.
TextLabel {
    property string day_label: ""

    text: Lang.t("今天", "Today") + " " + day_label
    font_size: 12
    line_height: 18
    color: Theme.text_muted
    horizontal_alignment: "center"
    height: implicitHeight
}
