import QtQuick

// Reports where `target` sits in the window: its top-left corner in window coordinates and its
// width, once right after creation and again after every change of either. It watches the
// position of the target and of each of its ancestors, and reports after the change has been
// made (never from inside it), once per distinct value.
Item {
    id: anchor

    property Item target: null

    signal moved(real window_x, real window_y, real width)

    // The target and its ancestors, nearest first; rebuilt when one of them is re-parented.
    property var chain: []
    property bool pending: false
    property real last_x: NaN
    property real last_y: NaN
    property real last_width: NaN

    function schedule() {
        if (pending)
            return
        pending = true
        Qt.callLater(anchor.report)
    }

    function report() {
        pending = false
        if (!target)
            return
        const p = target.mapToItem(null, 0, 0)
        if (p.x === last_x && p.y === last_y && target.width === last_width)
            return
        last_x = p.x
        last_y = p.y
        last_width = target.width
        moved(p.x, p.y, target.width)
    }

    function rebuild() {
        const items = []
        for (let item = target; item; item = item.parent)
            items.push(item)
        chain = items
        schedule()
    }

    width: 0
    height: 0
    visible: false

    Instantiator {
        model: anchor.chain
        delegate: Connections {
            required property Item modelData
            target: modelData
            function onXChanged() {
                anchor.schedule()
            }
            function onYChanged() {
                anchor.schedule()
            }
            function onWidthChanged() {
                if (modelData === anchor.target)
                    anchor.schedule()
            }
            function onParentChanged() {
                anchor.rebuild()
            }
        }
    }

    onTargetChanged: rebuild()
    Component.onCompleted: rebuild()
}
