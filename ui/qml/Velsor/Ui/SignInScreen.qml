import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in layer: the full sign-in page while a sign-in is required and missing, otherwise
// the sign-in dialog's card over the dimmed window. It shields the window from the pointer and
// keeps Tab and Shift+Tab cycling inside the face shown. Everything the faces show or edit
// lives in the window's properties, so a face made again shows the same state.
Rectangle {
    id: screen

    // The window's private "sign-in required" binding: the full page's condition.
    readonly property bool page_face: PageRules.shows_sign_in_screen(App.sign_in_required,
                                                                      App.signed_in)
    readonly property alias start_anchor: start_anchor
    readonly property alias end_anchor: end_anchor

    objectName: "sign_in_screen"
    color: page_face ? Theme.background : Theme.scrim

    // Tab from the face's last control lands here and goes round to its first.
    FocusScope {
        id: start_sentinel
        objectName: "start_sentinel"
        width: 0
        height: screen.height
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus) end_anchor.forceActiveFocus()
    }
    FocusScope {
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
        objectName: "page_face"
        active: screen.page_face
        anchors.fill: parent
        sourceComponent: SignInPage {}
    }

    Loader {
        objectName: "dialog_face"
        active: !screen.page_face
        anchors.fill: parent
        sourceComponent: SignInDialog {}
    }

    FocusScope {
        id: end_anchor
        objectName: "end_anchor"
        width: 0
        height: screen.height
    }
    FocusScope {
        objectName: "end_sentinel"
        width: 0
        height: screen.height
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus) start_anchor.forceActiveFocus()
    }

    // The first Tab lands on the face's first control; the audio set-up keeps the keyboard.
    Component.onCompleted: if (!App.audio_setup_open) start_anchor.forceActiveFocus()
}
