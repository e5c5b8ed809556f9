import QtQuick

// Keeps the keyboard's place in view: when the focus moves onto an item inside `area` that lies
// outside the visible part, the area scrolls just far enough to show it with a margin. Declared
// inside the area; shows nothing.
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
    function reveal(item) {
        if (!item || !follower.inside(item))
            return
        // A control's key handler may be a sliver inside it: show the control.
        const shown = item.width > 0 || !item.parent ? item : item.parent
        const place = shown.mapToItem(follower.area.contentItem, 0, 0, shown.width, shown.height)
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

    visible: false
    width: 0
    height: 0

    Connections {
        target: follower.Window
        function onActiveFocusItemChanged() {
            follower.reveal(follower.Window.activeFocusItem)
        }
    }
}
