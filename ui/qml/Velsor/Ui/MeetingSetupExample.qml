import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The meeting set-up example's card: the title and the close button, the instruction line and
// the scrolling body (screenshot and steps). It only explains; its one action is closing, by
// the close button or Escape. It sees every key inside it before the focused control: Tab puts
// the keyboard on the close button, Return does nothing, the arrows and page keys scroll.
Rectangle {
    id: example

    property bool windows_example: true
    // The picture's path inside the window's QML module.
    property string screenshot: ""

    signal close_requested

    readonly property alias close_button: close_button
    readonly property alias flickable: scroll
    readonly property alias steps: steps
    // Decided on the body laid out at its full width: the bar's 15 px then narrow the content
    // without taking the bar away again.
    readonly property bool overflow: measure.implicitHeight > body.height

    // The capture-phase keys of the card; answers whether it took the key.
    // Whether the keyboard is anywhere inside the card.
    function holds_keyboard() {
        for (let item = example.Window.activeFocusItem; item; item = item.parent) {
            if (item === example)
                return true
        }
        return false
    }

    function key_pressed(event) {
        const text = KeyText.text(event)
        if (text === KeyText.escape_text) {
            example.close_requested()
            return true
        }
        if (text === KeyText.tab_text) {
            close_button.take_focus()
            return true
        }
        if (text === KeyText.return_text)
            return true
        const down = text === KeyText.down_text || event.key === Qt.Key_PageDown
        const up = text === KeyText.up_text || event.key === Qt.Key_PageUp
        if (!down && !up)
            return false
        const page_key = event.key === Qt.Key_PageDown || event.key === Qt.Key_PageUp
        const step = page_key ? scroll.height : SetupExampleRules.arrow_step
        scroll.contentY = -SetupExampleRules.scroll(-scroll.contentY, scroll.height,
                                                    scroll.contentHeight, step, down)
        return true
    }

    Component.onCompleted: Qt.callLater(close_button.take_focus)

    radius: 16
    color: Theme.surface
    Accessible.role: Accessible.Dialog
    Accessible.name: title.text
    border.width: 1
    border.color: Theme.border

    // Clicks on the card stop here; a click gives the card the keyboard.
    MouseArea {
        objectName: "card_click_area"
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
        onPressed: key_scope.forceActiveFocus(Qt.MouseFocusReason)
    }

    WindowKeyFilter {
        window: example.Window.window
        onPressed: event => {
            if (example.holds_keyboard() && example.key_pressed(event))
                event.accepted = true
        }
    }

    Item {
        id: key_scope
        objectName: "key_scope"
        anchors.fill: parent
        activeFocusOnTab: true

        ColumnLayout {
            x: 24
            y: 24
            width: Math.max(example.width - 48, 0)
            height: Math.max(example.height - 48, 0)
            spacing: 16

            Item {
                objectName: "header_row"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(title.implicitHeight, 36)

                Text {
                    id: title
                    objectName: "example_title"
                    width: Math.max(parent.width - close_button.width, 0)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: Lang.t("会议软件音频配置示例", "Meeting app audio setup example")
                    font.pixelSize: Theme.text_size_lg
                    font.weight: 600
                    font.family: App.ui_font_family
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                ActionButton {
                    id: close_button
                    objectName: "close_button"
                    x: parent.width - width
                    width: 36
                    height: 36
                    compact: false
                    icon: "close"
                    accessible_label: Lang.t("关闭配置示例", "Close setup example")
                    onClicked: example.close_requested()
                }
            }

            TextLabel {
                objectName: "instruction"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                text: example.windows_example
                      ? Lang.t("按左图的两个勾选项配置：麦克风选 CABLE Output，扬声器选 Hi-Fi Cable Input。",
                               "Match the two checked devices on the left: CABLE Output for the microphone and Hi-Fi Cable Input for the speaker.")
                      : Lang.t("按左图的两个勾选项配置：麦克风选 VelsorVirtualMic，扬声器选 VelsorMeetingBus。",
                               "Match the two checked items on the left: select VelsorVirtualMic for the microphone and VelsorMeetingBus for the speaker.")
                font_size: 14
                color: Theme.text_muted
                wrap: "word-wrap"
            }

            Item {
                id: body
                objectName: "body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 50

                readonly property bool bar_shown: ScrollStyle.overlay_bars && example.overflow

                // Never drawn (a hidden item would not be laid out): it only measures.
                MeetingSetupSteps {
                    id: measure
                    opacity: 0
                    enabled: false
                    exposed: false
                    width: scroll.width
                    visible_width: scroll.width
                    windows_example: example.windows_example
                    screenshot: example.screenshot
                }

                Flickable {
                    id: scroll
                    WheelScroll { area: scroll }
                    FocusScroll { area: scroll }
                    objectName: "body_scroll"
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: Math.max(steps.implicitHeight, height)
                    clip: true
                    // Content that fits lets a click through to the card, which takes the
                    // keyboard then.
                    interactive: example.overflow
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
                    }

                    MeetingSetupSteps {
                        id: steps
                        objectName: "steps"
                        width: scroll.width
                        visible_width: scroll.width - (body.bar_shown ? 15 : 0)
                        windows_example: example.windows_example
                        screenshot: example.screenshot
                    }
                }

                OverlayScrollBar {
                    objectName: "body_scroll_bar"
                    host_width: body.width
                    host_height: body.height
                    visible_height: scroll.height
                    content_height: scroll.contentHeight
                    overflow: example.overflow
                    Binding on offset {
                        value: -scroll.contentY
                    }
                    onScrolled: scroll.contentY = -offset
                }
            }
        }
    }
}
