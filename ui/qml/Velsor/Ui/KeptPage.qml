import QtQuick

// A page made the first time it is shown and kept from then on, so that what a person left in it
// (a half-typed text, a scroll position) is still there on coming back. Until it is first shown
// nothing of it exists; while it is not shown it is out of the window: not drawn, not in the
// scene graph, not in a screen reader's tree, and no keyboard focus rests in it.
Loader {
    id: page

    // Whether the page is shown, and the item it fills while it is.
    required property bool shown
    required property Item area

    // Set the first time the page is in its area shown; never cleared, so a made page stays.
    property bool made: false
    Binding on made {
        when: page.shown && page.parent === page.area
        value: true
        restoreMode: Binding.RestoreNone
    }

    parent: shown ? area : null
    // Shown only once it is in the window, so that a screen reader hears of it as it appears.
    visible: shown && parent !== null
    width: area.width
    height: area.height
    active: made
}
