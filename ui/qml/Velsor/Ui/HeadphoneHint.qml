import QtQuick
import Velsor.Native
import Velsor.Ui

// The headphone advice under the set-up note before the window is ready: "Use headphones" in
// bold orange, then why (the speaker's sound would reach the microphone again and echo), centred
// in its height, which is at least one line's 18 px.
Text {
    id: hint

    // The emphasis as "#aarrggbb": the toolkit's markup reads eight digits with the alpha first.
    readonly property string accent_markup: {
        const c = Theme.emphasis
        const hex = v => ("0" + Math.round(v * 255).toString(16)).slice(-2)
        return "#" + hex(c.a) + hex(c.r) + hex(c.g) + hex(c.b)
    }
    readonly property real minimum_height: 18

    readonly property string lead: Lang.t("建议", "")
    readonly property string emphasis: Lang.t("使用耳机", "Use headphones")
    readonly property string reason: Lang.t("，否则扬声器的声音可能被麦克风再次收录，产生回声。",
                                            " to prevent your microphone from picking up speaker audio and causing echoes.")

    textFormat: Text.StyledText
    text: lead + "<font color='" + accent_markup + "'><b>" + emphasis + "</b></font>" + reason
    font.pixelSize: Theme.text_size_xs
    font.family: App.ui_font_family
    color: Theme.text_muted
    wrapMode: Text.WordWrap
    verticalAlignment: Text.AlignVCenter
    height: Math.max(implicitHeight, minimum_height)
    Accessible.role: Accessible.StaticText
    Accessible.name: lead + emphasis + reason
}
