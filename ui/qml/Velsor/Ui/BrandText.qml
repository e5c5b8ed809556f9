import QtQuick
import Velsor.Native
import Velsor.Ui

// The text of the welcome showcase: the brand face (or the monospaced face for code-like
// labels), a weight switched by `strong` (500 or 400), lines 1.6 × the font size apart unless
// `line_height` says otherwise, and the page's near-black ink. The faces fall back to the
// window's font and to a monospaced system face when the machine lacks them.
TextLabel {
    property bool strong: false
    property bool monospace: false

    font_size: 16
    font_weight: strong ? 500 : 400
    font_family: monospace ? ShowcaseRules.family_or("Consolas", "DejaVu Sans Mono")
                           : ShowcaseRules.family_or("KMR Melange Grotesk", App.ui_font_family)
    line_height: font_size * 1.6
    color: "#161b22"
}
