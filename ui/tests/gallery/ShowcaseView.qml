import QtQuick
import Velsor.Native
import Velsor.Ui

// The welcome showcase alone at the picture's size, on a frozen animation clock; the screenshot
// tool's initial properties choose the demo's step, scenario and pause.
WelcomeShowcase {
    id: view

    english: Lang.english

    Component.onCompleted: AnimationClock.frozen = true
}
