import QtQuick

// Keeps the keyboard's place in view: when the focus moves onto an item inside `area` that lies
// outside the visible part, the area scrolls just far enough to show it with a margin. When the
// content moves the focused item (rows added above it push it down), or the area grows shorter
// (the window made smaller), it is followed the same way, unless the person had scrolled it out
// of view. A control that names a `note_item` (the note under it saying why it is held) is
// shown with that note whenever both fit in the view. Declared inside the area; shows nothing.
Item {
    id: follower

    required property Flickable area
    readonly property real margin: 16

    function inside(item) {
        for (let it = item; it; it = it.parent) {
            if (it === follower.area.contentItem)
                return true
        }
        return false
    }
    // Where the focused item stood in the content when last looked at; none (NaN) while the
    // focus is outside the area.
    property real held_y: NaN
    // The area's height when last looked at: a shorter one may hide the focused item below it.
    // Kept by hand, not bound, so that it still holds the height before a change as it is met.
    property real held_height: NaN

    // The item that shows a focused one: a control's key handler may be a sliver inside it.
    function shown_of(item) {
        return item.width > 0 || !item.parent ? item : item.parent
    }
    function place_of(item) {
        const shown = follower.shown_of(item)
        return shown.mapToItem(follower.area.contentItem, 0, 0, shown.width, shown.height)
    }
    // The visible note that the control holding `item` (the nearest of its holders that names
    // one) gives as its own, if any.
    function note_of(item) {
        for (let it = item; it && it !== follower.area.contentItem; it = it.parent) {
            if (it.note_item === undefined)
                continue
            const note = it.note_item
            return note && note.visible && follower.inside(note) ? note : null
        }
        return null
    }
    // Shows a focused item, and the note that belongs to it beside it.
    function show_focused(item) {
        const note = item ? follower.note_of(item) : null
        if (note)
            follower.reveal_keeping(item, note)
        else
            follower.reveal(item)
    }
    function focus_moved(item) {
        follower.show_focused(item)
        follower.held_y = item && follower.inside(item) ? follower.place_of(item).y : NaN
    }
    // The content changed under the focused item: an item that stood wholly in view where it
    // was goes on being shown where it is now.
    function content_moved() {
        const item = follower.Window.activeFocusItem
        if (!item || !follower.inside(item) || isNaN(follower.held_y))
            return
        const place = follower.place_of(item)
        const was = follower.held_y
        follower.held_y = place.y
        if (place.y === was)
            return
        const view_top = follower.area.contentY
        if (was >= view_top && was + place.height <= view_top + follower.area.height)
            follower.show_focused(item)
    }
    // The area's height changed: an item that stood wholly in view at the height before goes on
    // being shown.
    function area_resized() {
        const was = follower.held_height
        follower.held_height = follower.area.height
        const item = follower.Window.activeFocusItem
        if (!item || !follower.inside(item))
            return
        const place = follower.place_of(item)
        const view_top = follower.area.contentY
        if (place.y >= view_top && place.y + place.height <= view_top + was)
            follower.show_focused(item)
    }
    function reveal(item) {
        if (!item || !follower.inside(item))
            return
        const place = follower.place_of(item)
        const top = follower.area.originY
        const bottom = top + Math.max(follower.area.contentHeight - follower.area.height, 0)
        const view_top = follower.area.contentY
        const view_bottom = view_top + follower.area.height
        if (place.y < view_top + follower.margin) {
            follower.area.contentY = Math.max(place.y - follower.margin, top)
        } else if (place.y + place.height > view_bottom - follower.margin) {
            follower.area.contentY = Math.min(Math.max(place.y + place.height + follower.margin
                                                       - follower.area.height, top), bottom)
        }
    }

    // Shows `item` (an answer that has come) with `kept` (the control that holds the keyboard)
    // still in view, moving the view as little as shows both, their margin as much of `margin`
    // as the two leave. Two that cannot stand in view together: `item` alone is shown.
    function reveal_keeping(item, kept) {
        if (!item || !follower.inside(item))
            return
        if (!kept || !follower.inside(kept)) {
            follower.reveal(item)
            return
        }
        const place = follower.place_of(item)
        const held = follower.place_of(kept)
        const top = Math.min(place.y, held.y)
        const bottom = Math.max(place.y + place.height, held.y + held.height)
        const view = follower.area.height
        if (bottom - top > view) {
            follower.reveal(item)
            return
        }
        const room = Math.min(follower.margin, (view - (bottom - top)) / 2)
        const first = follower.area.originY
        const last = first + Math.max(follower.area.contentHeight - view, 0)
        const shows_both = Math.min(Math.max(follower.area.contentY, bottom + room - view), top - room)
        follower.area.contentY = Math.min(Math.max(shows_both, first), last)
    }

    visible: false
    width: 0
    height: 0
    Component.onCompleted: held_height = area.height

    Connections {
        target: follower.Window
        function onActiveFocusItemChanged() {
            follower.focus_moved(follower.Window.activeFocusItem)
        }
    }
    Connections {
        target: follower.area
        function onContentHeightChanged() {
            follower.content_moved()
        }
        function onHeightChanged() {
            follower.area_resized()
        }
    }
}
