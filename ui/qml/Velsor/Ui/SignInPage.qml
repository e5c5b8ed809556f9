import QtQuick
import Velsor.Native
import Velsor.Ui

// The full sign-in page: the welcome showcase over the whole window, with the sign-in card in
// its sign-in column. The showcase's language switch flips the interface language and tells
// the window; whether the demo plays lives on the window's root state, so a page made again
// (signed out after a pause) starts as the person left it.
WelcomeShowcase {
    id: page

    required property RootState root_state

    objectName: "sign_in_page"
    english: Lang.english
    sign_in_form: card_component
    demo_playing: root_state.welcome_demo_playing

    onDemo_playingChanged: root_state.welcome_demo_playing = demo_playing
    onLanguage_switch_pressed: App.choose_interface_language(!Lang.english)

    Component {
        id: card_component
        SignInPageCard {}
    }
}
