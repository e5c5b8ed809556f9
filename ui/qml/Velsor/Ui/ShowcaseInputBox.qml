import QtQuick
import Velsor.Native
import Velsor.Ui

// The welcome showcase's one-line text box, on the page's fixed light palette: a white rounded
// box 48 high whose border turns blue while the input has the keyboard focus, the typed text in
// the brand face, a grey placeholder while the text is empty and a focus ring 7 px outside. A
// box that is not `available`, or is read-only, takes no typing and Return in it raises nothing;
// a read-only box keeps the keyboard, so a person waiting on it stays where they type, and so
// does one that stops being available while it holds the keyboard, until the keyboard moves on
// (an unavailable box is otherwise no Tab stop). The host links `text` both ways to its own
// property and handles `edited` and `accepted`.
Item {
    id: root

    property string text: ""
    property string placeholder: ""
    property string label: ""
    property bool read_only: false
    // Whether the box can be used now; the host sets this rather than `enabled`.
    property bool available: true
    // What a screen reader hears after the label: the state the box waits on, say.
    property string note: ""
    // What it hears instead while the box holds the keyboard and is not available.
    property string unavailable_reason: ""
    readonly property bool takes_input: enabled && available && !read_only
    readonly property bool has_focus: input.activeFocus
    readonly property alias input: input

    signal edited(string text)
    signal accepted

    // Replaces the text as a person's typing would (assistive set-value).
    function set_text(new_text) {
        if (new_text === text)
            return
        text = new_text
        edited(new_text)
    }
    function select_range(start, end) {
        input.select(start, end)
    }

    implicitHeight: 48
    // Disabled once it is unavailable and the keyboard is elsewhere: a disabled box that held the
    // keyboard would drop it on its nameless scope.
    enabled: available || input.activeFocus

    Rectangle {
        id: box
        objectName: "box"
        width: root.width
        height: 48
        radius: 8
        // A box that takes nothing looks so: a grey face, a faint border and faint texts.
        color: root.takes_input ? "#ffffff" : "#f1f4f8"
        border.width: 1
        border.color: root.has_focus ? "#2f6feb" : (root.takes_input ? "#7a8799" : "#c9d1dc")

        BrandText {
            objectName: "placeholder"
            x: 13
            width: root.width - 26
            height: 48
            text: root.text === "" ? root.placeholder : ""
            color: root.takes_input ? "#647185" : "#98a2b1"
            vertical_alignment: "center"
        }

        TextInput {
            id: input
            objectName: "input"
            x: 13
            width: root.width - 26
            height: 48
            text: root.text
            font.pixelSize: Theme.text_size_base
            font.family: ShowcaseRules.family_or("KMR Melange Grotesk", "DejaVu Sans")
            color: root.takes_input ? "#161b22" : "#6b7686"
            selectionColor: palette.highlight
            selectedTextColor: palette.highlightedText
            verticalAlignment: TextInput.AlignVCenter
            readOnly: !root.takes_input
            clip: true
            activeFocusOnTab: true
            onTextEdited: root.set_text(text)
            onAccepted: if (root.takes_input) root.accepted()
            // A Return held down is one `accepted`: a refusal that comes back while the key is
            // still down would otherwise be met by the repeats sending the same again.
            Keys.onPressed: event => event.accepted = KeyText.repeats_return(event)
            Accessible.role: Accessible.EditableText
            Accessible.name: root.label
            Accessible.description: root.available ? root.note : root.unavailable_reason
            Accessible.readOnly: !root.takes_input
        }

        Loader {
            active: root.has_focus
            sourceComponent: FocusRing {
                objectName: "focus_ring"
                target: box
                x: -7
                y: -7
                width: box.width + 14
                height: box.height + 14
                radius: 12
                border.color: "#2f6feb"
            }
        }
    }
}
