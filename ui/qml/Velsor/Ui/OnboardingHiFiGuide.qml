import QtQuick
import Velsor.Native

// The virtual-device step's recommendation of the Hi-Fi Cable: while it is missing, one
// paragraph that offers it and a button that opens the audio set-up at its first step; once it
// is installed, the paragraph says so and how to use it, and no installation is offered. It
// tells where the button stands in the window once made and whenever the button moves or changes
// its width.
Column {
    id: root

    property bool installed: false

    signal open_guide
    signal button_moved(real window_x, real window_y, real width, real height)

    spacing: 12

    TextLabel {
        objectName: "hifi_guide_description"
        width: root.width
        height: implicitHeight
        text: root.installed
              ? Lang.t("Hi-Fi Cable 已安装，推荐使用：在会议应用中把它选为扬声器，会议原声与译音即可分开。",
                       "Hi-Fi Cable is installed and recommended: choose it as the meeting app's speaker to keep meeting audio apart from translated speech.")
              : Lang.t("为了更好的体验，推荐安装可选的 Hi-Fi Cable，将会议原声与译音分开。也可以跳过。",
                       "For a better experience, add optional Hi-Fi Cable to separate meeting audio from translated speech. You can skip it.")
        font_size: 14
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    ActionButton {
        id: guide_button
        objectName: "hifi_guide_button"
        visible: !root.installed
        width: Math.max(root.width, 80)
        height: 36
        variant: "primary"
        compact: false
        text: Lang.t("Hi-Fi Cable 安装引导", "Hi-Fi Cable installation guide")
        onClicked: root.open_guide()
    }

    WindowAnchor {
        target: guide_button
        onMoved: (window_x, window_y, width) => root.button_moved(window_x, window_y, width,
                                                                  guide_button.height)
    }
}
