.pragma library

// How long a layout pass may take to run on a loaded machine before the test gives up on it.
const layout_timeout_ms = 5000

// Whether the item is gone: a destroyed item (a delegate of a list that was refilled) reads
// every property as undefined, a live one's parent is an item or null. Qt 6.4 ends the whole
// process when asked whether a gone item has a layout pass to run.
function gone(item) {
    return item.parent === undefined
}

// The item, once no layout between it and the window has a pass still to run. A panel just
// opened, a list just refilled, a step or a language just changed moves items only on the next
// pass, and a click aimed at an item before that pass lands where the item stood before, on
// whatever is there now. An item that went meanwhile fails the test: the list made another in
// its place, which the test looks up again.
function placed(test, item) {
    test.verify(item, "an item to place")
    test.tryVerify(() => {
        for (let at = item; at; at = at.parent) {
            if (gone(at))
                return true
            if (test.isPolishScheduled(at))
                return false
        }
        return true
    }, layout_timeout_ms, "the layouts around " + item + " have placed it")
    test.verify(!gone(item), "the item to place is still there, not replaced by another")
    return item
}

// Returns once what the window queued for its next turn has run: its reactions to a change of
// page, service or state come by Qt.callLater, and a test that opens a panel before them sees
// the reaction close it.
function next_turn(test) {
    let turned = false
    Qt.callLater(() => { turned = true })
    test.tryVerify(() => turned, layout_timeout_ms, "the window's next turn has come")
}
