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

    objectName: "sign_in_screen"
    color: shows_page ? Theme.background : Theme.scrim

    // Holds the keyboard when the layer comes up, so that the first Tab lands on the face's
    // first control. It is no control: once a control has held the keyboard (a person signed
    // out), the window hands the keyboard on to the face's first control.
    Item {
        id: start_anchor
        objectName: "start_anchor"
        readonly property bool rests_keyboard: true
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

    // Tab and Shift+Tab go round the face's controls and never leave the layer.
    ModalTabCycle {
        scope: page_face.item || dialog_face.item
        region: screen
        takes_outside: false
    }

    // The first Tab lands on the face's first control; the audio set-up keeps the keyboard.
    Component.onCompleted: if (!App.audio_setup_open) start_anchor.forceActiveFocus()
}
