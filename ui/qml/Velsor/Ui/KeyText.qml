pragma Singleton
import QtQml

// The text of a key press as the widgets compare it: Return and Enter give "\n", Space " ",
// Tab and Shift+Tab "\t", Escape "\u001b", the arrow keys one private-use character each
// (up U+F700, down U+F701, left U+F702, right U+F703); other keys give the text they type.
// Every widget reads key presses through this one helper.
QtObject {
    readonly property string return_text: "\n"
    readonly property string space_text: " "
    readonly property string tab_text: "\t"
    readonly property string escape_text: "\u001b"
    readonly property string up_text: "\uf700"
    readonly property string down_text: "\uf701"
    readonly property string left_text: "\uf702"
    readonly property string right_text: "\uf703"

    function text(event) {
        switch (event.key) {
        case Qt.Key_Return:
        case Qt.Key_Enter:
            return return_text
        case Qt.Key_Space:
            return space_text
        case Qt.Key_Tab:
        case Qt.Key_Backtab:
            return tab_text
        case Qt.Key_Escape:
            return escape_text
        case Qt.Key_Up:
            return up_text
        case Qt.Key_Down:
            return down_text
        case Qt.Key_Left:
            return left_text
        case Qt.Key_Right:
            return right_text
        default:
            return event.text
        }
    }

    // Space or Return: what activates a clickable widget that holds the keyboard focus.
    function activates(event) {
        const t = text(event)
        return t === space_text || t === return_text
    }

    // Return or Enter still held down: a text box that acts on Return acts on its first press
    // alone, as a button does.
    function repeats_return(event) {
        return event.isAutoRepeat && text(event) === return_text
    }

    function is_tab(event) {
        return text(event) === tab_text
    }

    // Shift+Tab arrives as its own key on some platforms and as Tab with Shift on others.
    function shift(event) {
        return event.key === Qt.Key_Backtab || (event.modifiers & Qt.ShiftModifier) !== 0
    }
}
