import QtQuick
import Velsor.Native
import Velsor.Ui

// The note at the end of the speaker row that advises headphones. It carries no action, so it
// is drawn as a note in the muted text colour rather than in the accent, which reads as a link.
TextLabel {
    objectName: "headphone_advice"
    text: Lang.t("建议使用耳机", "Headphones recommended")
    font_size: 12
    vertical_alignment: "center"
    color: Theme.text_muted
}
