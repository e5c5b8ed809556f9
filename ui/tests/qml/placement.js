.pragma library

// How long a layout pass may take to run on a loaded machine before the test gives up on it.
const layout_timeout_ms = 5000

// The item, once no layout between it and the window has a pass still to run. A panel just
// opened, a list just refilled, a step just changed or a language just switched moves items only
// on the next pass, and a click aimed at an item before that pass lands where the item stood
// before, on whatever is there now.
function placed(test, item) {
    test.verify(item, "an item to place")
    test.tryVerify(() => {
        for (let at = item; at; at = at.parent) {
            if (test.isPolishScheduled(at))
                return false
        }
        return true
    }, layout_timeout_ms, "the layouts around " + item + " have placed it")
    return item
}
