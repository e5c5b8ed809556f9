import QtQuick
import Velsor.Native

// The window's text label: lines spaced at a fixed `line_height` (1.5 × the font size unless
// the host sets it) whatever the font, measured on a hidden "Mg" probe, and an optional
// blinking caret after the end of the text. It shows the text the host hands it.
Item {
    id: root

    property string text: ""
    property color color: Theme.text
    property real font_size: 0
    property int font_weight: 0
    property string font_family: ""
    // "start", "end", "left", "center" or "right".
    property string horizontal_alignment: "start"
    // "top", "center" or "bottom".
    property string vertical_alignment: "top"
    // "no-wrap" or "word-wrap".
    property string wrap: "no-wrap"
    // "clip" or "elide".
    property string overflow: "clip"
    property real line_height: font_size * 1.5
    // Extra space between characters (negative tightens).
    property real letter_spacing: 0
    property bool show_caret: false
    // The label reads itself to a screen reader; a host that reads its text as part of a whole
    // (a caption, a measuring copy) turns it off: the label then stands in no reader's tree and
    // tells no reader of its text changes.
    property bool read_aloud: true

    readonly property string resolved_family: font_family !== "" ? font_family : App.ui_font_family
    readonly property int resolved_weight: font_weight > 0 ? font_weight : Font.Normal
    // The probe's natural line height; the text's line spacing is scaled by the ratio.
    readonly property real probe_height: Math.max(probe.implicitHeight, 0)
    readonly property real line_height_multiplier: line_height > 0 && probe_height > 0
                                                   ? line_height / probe_height : 1

    // The lines the text is laid out in (more than one only where it wraps).
    readonly property int line_count: Math.max(shown.lineCount, 1)

    // A label is never narrower than "Mg" nor lower than one natural line of its font.
    implicitWidth: Math.max(shown.implicitWidth, probe.implicitWidth)
    implicitHeight: Math.max(shown.implicitHeight, probe.implicitHeight)

    Accessible.role: Accessible.StaticText
    Accessible.name: read_aloud ? text : ""
    Accessible.ignored: !read_aloud

    // Sized by bindings rather than anchors: anchors apply only once the text has completed,
    // after its first layout, and a wrapped or centred text would then be laid out again.
    Text {
        id: shown
        objectName: "text"
        width: root.width
        height: root.height
        text: root.text
        color: root.color
        font.family: root.resolved_family
        font.weight: root.resolved_weight
        font.letterSpacing: root.letter_spacing
        lineHeightMode: Text.ProportionalHeight
        lineHeight: root.line_height_multiplier
        horizontalAlignment: root.horizontal_alignment === "center" ? Text.AlignHCenter
                           : root.horizontal_alignment === "right" || root.horizontal_alignment === "end"
                             ? Text.AlignRight : Text.AlignLeft
        verticalAlignment: root.vertical_alignment === "center" ? Text.AlignVCenter
                         : root.vertical_alignment === "bottom" ? Text.AlignBottom : Text.AlignTop
        wrapMode: root.wrap === "word-wrap" ? Text.Wrap : Text.NoWrap
        elide: root.overflow === "elide" ? Text.ElideRight : Text.ElideNone
        clip: root.overflow !== "elide"
    }

    // Never visible: the probe only measures the font's natural line.
    // Hidden, not clipped: the software renderer draws the children of an empty clip.
    Item {
        width: 0
        height: 0
        visible: false
        Text {
            id: probe
            objectName: "probe"
            text: "Mg"
            x: (root.width - width) * 0.5
            y: (root.height - height) * 0.5
            font: shown.font
            lineHeight: 1
        }
    }

    Loader {
        active: root.show_caret
        sourceComponent: Item {
            objectName: "caret"
            x: root.implicitWidth + 3
            y: (root.height - root.font_size) * 0.5 + 2
            width: 2
            height: root.font_size
            // 500 ms on and 500 ms off, in the phase of every other caret of the window.
            opacity: AnimationClock.ms % 1000 < 500 ? 1 : 0
            Rectangle {
                anchors.fill: parent
                color: Theme.text_muted
            }
            Component.onCompleted: AnimationClock.acquire_blink()
            Component.onDestruction: AnimationClock.release_blink()
        }
    }

    // Declared last so that it applies first: objects complete in the reverse of their making,
    // and the probe, which copies the text's font, would otherwise be laid out once with the
    // default size and again with this one.
    Binding {
        target: shown
        property: "font.pixelSize"
        when: root.font_size > 0
        value: root.font_size
    }
}
