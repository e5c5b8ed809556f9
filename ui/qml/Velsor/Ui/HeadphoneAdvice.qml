import QtQuick
import Velsor.Native
import Velsor.Ui

// The note at the end of the speaker row that advises headphones, in the accent colour; it
// carries no action.
TextLabel {
    objectName: "headphone_advice"
    text: Lang.t("建议使用耳机", "Headphones recommended")
    font_size: 12
    vertical_alignment: "center"
    color: Theme.accent
}
