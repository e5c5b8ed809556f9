import QtQuick
import Velsor.Native
import Velsor.Ui

// The demo card: the scenario tabs and the pause button, the stage with both speakers, the
// logo tile between them and the two messages, and the footer with the step legend and, on
// wide pages, the DEMO badge. It shows the showcase's demo state and reports the buttons.
Item {
    id: card

    // The showcase's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property bool wide: true
    property bool in_person_mode: false
    property bool demo_playing: true
    property int demo_step: 0

    signal meetings_chosen
    signal in_person_chosen
    signal pause_toggled

    readonly property real tab_width: card.english ? (wide ? 83 : 65) : (wide ? 80 : 64)
    readonly property real tab_inset: wide ? 16 : 8
    readonly property real content_width: width - 34
    readonly property real hub_width: wide ? 64 : 48
    readonly property real hub_gap: wide ? 16 : 8
    readonly property real messages_height: yours.height + 16 + partners.height
    readonly property real content_height: 127.4 + messages_height + 16
    readonly property string status_receiving: card.t("正在接收语音…", "Receiving speech…")
    readonly property string status_translating: card.t("正在翻译…", "Translating…")
    readonly property string your_label: card.t("你 · 中文", "You · 中文")
    readonly property string partner_label: card.t("对方 · English", "Partner · English")

    function status_text(status) {
        switch (status) {
        case ShowcaseRules.Receiving:
            return status_receiving
        case ShowcaseRules.Translating:
            return status_translating
        case ShowcaseRules.Delivered:
            return card.t("已传达", "Delivered")
        default:
            return card.t("译文已就绪", "Translation ready")
        }
    }

    // The card grows with its messages: tab bar, rule, stage, rule and footer, inside the border.
    implicitHeight: content_height + 103.2
    height: implicitHeight

    // A soft shadow 16 px below the card, drawn as fading rounded rings.
    Repeater {
        model: 6
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 4
            x: -spread
            y: 16 - spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            radius: 16 + spread
            color: Qt.rgba(30 / 255, 62 / 255, 110 / 255, 8 / 255 / 3)
        }
    }

    Rectangle {
        id: frame
        objectName: "frame"
        anchors.fill: parent
        radius: 16
        color: "#ffffff"
        border.width: 1
        border.color: "#dce3ec"
        clip: true

        ShowcaseButton {
            objectName: "meetings_tab"
            tab: true
            x: 1 + card.tab_inset
            y: 7
            width: card.tab_width
            height: 44
            label: card.t("会议翻译", "Meetings")
            font_size: card.wide ? 14 : 12
            strong: !card.in_person_mode
            foreground: card.in_person_mode ? "#161b22" : "#234e9e"
            selected: !card.in_person_mode
            onClicked: card.meetings_chosen()
        }
        ShowcaseButton {
            objectName: "in_person_tab"
            tab: true
            x: 1 + card.tab_inset + card.tab_width + 8
            y: 7
            width: card.tab_width
            height: 44
            label: card.t("会场口译", "In person")
            font_size: card.wide ? 14 : 12
            strong: card.in_person_mode
            foreground: card.in_person_mode ? "#234e9e" : "#161b22"
            selected: card.in_person_mode
            onClicked: card.in_person_chosen()
        }
        ShowcaseButton {
            objectName: "pause_button"
            x: 1 + card.width - 2 - 36 - card.tab_inset
            y: 7
            width: 36
            height: 44
            icon: card.demo_playing ? "pause" : "play"
            accessible_label: card.demo_playing ? card.t("暂停演示", "Pause demo")
                                                : card.t("继续演示", "Resume demo")
            onClicked: card.pause_toggled()
        }
        DividerLine {
            x: 1
            y: 57
            width: card.width - 2
            color: "#dce3ec"
        }

        Rectangle {
            objectName: "stage"
            x: 1
            y: 58
            width: card.width - 2
            height: card.content_height
            color: "#f9fbff"

            Item {
                objectName: "speaker_row"
                x: 16
                y: 16
                width: card.content_width
                height: 99.4

                ShowcaseSpeakerPanel {
                    objectName: "your_panel"
                    width: (card.content_width - card.hub_width) / 2 - card.hub_gap
                    label: card.your_label
                    active: ShowcaseRules.is_panel_active(card.demo_step, card.demo_playing, false)
                    step: card.demo_step
                }
                Item {
                    objectName: "hub"
                    x: (card.content_width - card.hub_width) / 2
                    y: card.wide ? 7.2 : 15.2
                    width: card.hub_width
                    height: card.hub_width
                    // A soft blue glow 8 px below the tile.
                    Repeater {
                        model: 4
                        Rectangle {
                            required property int index
                            readonly property real spread: (index + 1) * 3
                            x: -spread
                            y: 8 - spread
                            width: card.hub_width + 2 * spread
                            height: card.hub_width + 2 * spread
                            radius: 16 + spread
                            color: Qt.rgba(47 / 255, 111 / 255, 235 / 255, 16 / 255 / 2.5)
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: "#ffffff"
                        border.width: 1
                        border.color: "#ccdaf1"
                    }
                    Image {
                        objectName: "hub_logo"
                        x: card.wide ? 14 : 6
                        y: card.wide ? 14 : 6
                        width: 36
                        height: 36
                        sourceSize: Qt.size(72, 72)
                        source: "image://icon/app_icon"
                        smooth: true
                    }
                    BrandText {
                        objectName: "hub_label"
                        y: card.wide ? 72 : 56
                        width: card.hub_width
                        height: 13
                        text: "VELSOR"
                        monospace: true
                        font_size: 11
                        letter_spacing: 1
                        line_height: 13
                        color: "#234e9e"
                        horizontal_alignment: "center"
                    }
                }
                ShowcaseSpeakerPanel {
                    objectName: "partner_panel"
                    x: (card.content_width + card.hub_width) / 2 + card.hub_gap
                    width: (card.content_width - card.hub_width) / 2 - card.hub_gap
                    label: card.partner_label
                    active: ShowcaseRules.is_panel_active(card.demo_step, card.demo_playing, true)
                    partner_side: true
                    step: card.demo_step
                }
            }

            DemoMessage {
                id: yours
                objectName: "your_message"
                x: 16
                y: 127.4
                width: card.content_width
                label: card.your_label
                readonly property int state: ShowcaseRules.status_of(card.demo_step, card.demo_playing, false)
                status: card.status_text(state)
                busy: ShowcaseRules.is_busy(card.demo_step, card.demo_playing, false)
                sentence: card.in_person_mode ? "很高兴见到你，欢迎来到上海。" : "我们来讨论一下新项目。"
                translation: busy ? card.status_text(state)
                                  : card.in_person_mode ? "Nice to meet you. Welcome to Shanghai."
                                                        : "Let’s talk about the new project."
            }
            DemoMessage {
                id: partners
                objectName: "partner_message"
                x: 16
                y: 127.4 + yours.height + 16
                width: card.content_width
                partner_side: true
                label: card.partner_label
                readonly property int state: ShowcaseRules.status_of(card.demo_step, card.demo_playing, true)
                status: card.status_text(state)
                busy: ShowcaseRules.is_busy(card.demo_step, card.demo_playing, true)
                sentence: card.in_person_mode ? "Thank you. It’s wonderful to be here."
                                              : "Sounds good. Where should we start?"
                translation: busy ? card.status_text(state)
                                  : card.in_person_mode ? "谢谢，很高兴来到这里。" : "好的，我们从哪里开始？"
            }
        }

        DividerLine {
            x: 1
            y: 58 + card.content_height
            width: card.width - 2
            color: "#dce3ec"
        }

        Item {
            objectName: "footer"
            x: card.wide ? 25 : 13
            y: 59 + card.content_height
            width: card.width - (card.wide ? 50 : 26)
            height: 43.2

            Row {
                objectName: "legend"
                height: 43.2
                spacing: 12
                Repeater {
                    model: 3
                    delegate: DemoStepRow {
                        english: card.english
                        playing: card.demo_playing
                        demo_step: card.demo_step
                    }
                }
            }
            Loader {
                objectName: "demo_badge_slot"
                active: card.wide
                anchors.right: parent.right
                height: 43.2
                sourceComponent: BrandText {
                    objectName: "demo_badge"
                    height: 43.2
                    text: "DEMO"
                    monospace: true
                    font_size: 10
                    letter_spacing: 1
                    color: "#536174"
                    vertical_alignment: "center"
                }
            }
        }
    }
}
