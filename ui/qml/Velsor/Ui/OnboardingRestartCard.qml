import QtQuick
import Velsor.Native

// The row that runs the first-run onboarding again: its text block and a "Start" button as
// wide as its caption plus 26. Starting closes the settings and opens the onboarding at its
// first step; nothing is saved and no callback runs. While a translation runs the guide is
// held: the button looks unavailable and the row says why.
Item {
    id: card

    readonly property real button_width: caption_probe.implicitWidth + 26
    readonly property real row_height: Math.max(text_block.row_height, 30 + 25)
    readonly property ActionButton start_button: button
    readonly property int first_step: 0
    readonly property bool held: OnboardingRules.restart_held_while(App.translating, App.start_pending,
                                                                    App.venue_running)
    readonly property string held_reason: Lang.t("停止翻译后才能重新运行引导",
                                                 "Stop the translation to run onboarding again")

    function restart() {
        App.restart_onboarding()
    }

    implicitHeight: row_height
    height: row_height

    GeneralInfoRow {
        id: text_block
        width: card.width
        height: card.row_height
        title: Lang.t("重新运行首次启动引导", "Run onboarding again")
        description: card.held ? card.held_reason
                               : Lang.t("重新检查权限、音频组件和会议设备",
                                        "Review permissions, audio components and meeting devices")
        trailing_width: card.button_width
    }

    // Measures the caption; the button draws its own.
    Text {
        id: caption_probe
        visible: false
        text: button.text
        font.pixelSize: Theme.text_size_body
        font.weight: Font.Medium
        font.family: App.ui_font_family
    }

    ActionButton {
        id: button
        objectName: "start_button"
        x: card.width - width
        y: (card.row_height - 1 - height) / 2
        width: card.button_width
        height: 30
        variant: "secondary"
        text: Lang.t("开始", "Start")
        // "Start" alone does not say what starts: a screen reader hears the row's title too.
        acts_on: text_block.title
        available: !card.held
        unavailable_reason: card.held_reason
        onClicked: card.restart()
    }
}
