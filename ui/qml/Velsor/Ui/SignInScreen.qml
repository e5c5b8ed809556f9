import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in layer: the full sign-in page while a sign-in is required and missing, otherwise
// the sign-in dialog's card over the dimmed window. It shields the window from the pointer and
// keeps Tab and Shift+Tab cycling inside the face shown. Everything the faces show or edit
// lives in the window's properties, so a face made again shows the same state.
Rectangle {
    id: screen

    required property RootState root_state

    // The window's private "sign-in required" binding: the full page's condition.
    readonly property bool shows_page: PageRules.shows_sign_in_screen(App.sign_in_required,
                                                                       App.signed_in)
    readonly property alias start_anchor: start_anchor

    // The face's controls that Tab stops at, in Tab order.
    function tab_stops(item, stops) {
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
        for (let i = item; i; i = i.parent) {
            if (i === screen)
                return true
        }
        return false
    }

    // Tab and Shift+Tab go round the face's controls and never leave the layer.
    function cycle_focus(forward) {
        const face = page_face.item || dialog_face.item
        const stops = face ? tab_stops(face, []) : []
        if (stops.length === 0)
            return
        const at = stops.indexOf(Window.activeFocusItem)
        const next = at < 0 ? (forward ? 0 : stops.length - 1)
                            : (at + (forward ? 1 : stops.length - 1)) % stops.length
        stops[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    objectName: "sign_in_screen"
    color: shows_page ? Theme.background : Theme.scrim

    // Holds the keyboard when the layer comes up, so that the first Tab lands on the face's
    // first control.
    Item {
        id: start_anchor
        objectName: "start_anchor"
        width: 0
        height: screen.height
    }

    // Presses on the backdrop end here: nothing under the layer can be operated.
    MouseArea {
        objectName: "pointer_shield"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Loader {
        id: page_face
        objectName: "page_face"
        active: screen.shows_page
        anchors.fill: parent
        sourceComponent: SignInPage {
            root_state: screen.root_state
        }
    }

    Loader {
        id: dialog_face
        objectName: "dialog_face"
        active: !screen.shows_page
        anchors.fill: parent
        sourceComponent: SignInDialog {}
    }

    // Tab is taken before the focused control sees it: a control would pass it along the
    // window's own chain, out of the layer.
    WindowKeyFilter {
        window: screen.Window.window
        onPressed: event => {
            if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
                return
            if (!screen.holds(screen.Window.activeFocusItem))
                return
            event.accepted = true
            screen.cycle_focus(event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier))
        }
    }

    // The first Tab lands on the face's first control; the audio set-up keeps the keyboard.
    Component.onCompleted: if (!App.audio_setup_open) start_anchor.forceActiveFocus()
}
