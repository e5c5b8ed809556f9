import QtQuick
import Velsor.Native
import Velsor.Ui

// Keeps the keyboard inside a modal layer: Tab and Shift+Tab go round the Tab stops inside
// `scope` and never reach the window behind. A press is taken before the focused control sees
// it (a control would pass it along the window's own chain, out of the modal). While the
// keyboard is inside `region` (the scope unless set) a press moves to the next stop; while it is
// elsewhere, a press brings it to the first stop (the last, backwards), unless `takes_outside`
// is off (a layer that lets another part of the window keep the keyboard). A control listed in
// `own_tab` handles its own Tab presses. With `restores` on, the control that held the keyboard
// when the modal came up takes it back when the modal goes, unless the window has landed it on
// another control as the modal went.
WindowKeyFilter {
    id: cycle

    property Item scope: null
    property Item region: scope
    property bool takes_outside: true
    property bool restores: false
    // Controls inside the modal that take Tab themselves (a field with its own Tab order): a
    // press while one of them holds the keyboard is theirs.
    property var own_tab: []

    // The scope's controls that Tab stops at, in Tab order.
    function tab_stops(item, stops) {
        if (!item)
            return stops
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible || !child.enabled)
                continue
            if (child.activeFocusOnTab)
                stops.push(child)
            tab_stops(child, stops)
        }
        return stops
    }

    function holds(item) {
        return within(item, region)
    }
    function within(item, outer) {
        for (let i = item; i; i = i.parent) {
            if (i === outer)
                return true
        }
        return false
    }

    function cycle_focus(forward) {
        const stops = tab_stops(scope, [])
        if (stops.length === 0)
            return
        const at = stops.indexOf(scope.Window.activeFocusItem)
        const next = at < 0 ? (forward ? 0 : stops.length - 1)
                            : (at + (forward ? 1 : stops.length - 1)) % stops.length
        stops[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    // Gives the keyboard to the modal's first stop, as a first Tab would.
    function enter() {
        if (!holds(scope ? scope.Window.activeFocusItem : null))
            cycle_focus(true)
    }

    window: scope ? scope.Window.window : null
    onPressed: event => {
        if (!scope || (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab))
            return
        const holder = scope.Window.activeFocusItem
        if (!takes_outside && !holds(holder))
            return
        if (own_tab.some(control => within(holder, control)))
            return
        event.accepted = true
        cycle_focus(event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier))
    }

    Component.onDestruction: {
        // The control that held the keyboard when the modal came up, unless the window has
        // already landed the keyboard on a control outside the modal as it went: that landing
        // was chosen for the window as it is now, and a give-back run after it would undo it.
        const previous = focus_at_attach
        const holder = scope ? scope.Window.activeFocusItem : null
        const landed = holder && holder.activeFocusOnTab && !holds(holder)
        if (restores && !landed && previous && !holds(previous) && previous.visible && previous.enabled)
            previous.forceActiveFocus(Qt.OtherFocusReason)
    }
}
