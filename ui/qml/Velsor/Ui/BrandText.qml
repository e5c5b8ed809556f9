import QtQuick
import Velsor.Native
import Velsor.Ui

// The text of the welcome showcase: the brand face (or the monospaced face for code-like
// labels), a weight switched by `strong` (500 or 400), lines 1.6 × the font size apart unless
// `line_height` says otherwise, and the page's near-black ink. The faces fall back to system
// faces of the same kind when the machine lacks them (a Latin face whose punctuation is not
// full width; Chinese falls back per character as everywhere).
TextLabel {
    property bool strong: false
    property bool monospace: false

    font_size: 16
    font_weight: strong ? 500 : 400
    font_family: monospace ? ShowcaseRules.family_or("Consolas", "DejaVu Sans Mono")
                           : ShowcaseRules.family_or("KMR Melange Grotesk", "DejaVu Sans")
    line_height: font_size * 1.6
    color: "#161b22"
}
