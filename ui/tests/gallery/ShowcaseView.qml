import QtQuick
import Velsor.Ui

// The welcome showcase alone at the picture's size, on a frozen animation clock; the screenshot
// tool's initial properties choose the demo's step, scenario and pause.
WelcomeShowcase {
    id: view

    Component.onCompleted: AnimationClock.frozen = true
}
