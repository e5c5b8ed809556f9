import QtQuick
import Velsor.Native

// The fallback for a recharge page, or the usage page, the browser could not open: why, the
// address in a read-only field, "Copy link" and "Open again" (which waits while a sign-in step
// runs).
Item {
    id: section

    property string link: ""
    property bool usage_page: false
    property bool account_busy: false

    signal copy_link(string text)
    signal open_again

    readonly property real section_height: message.height + 96

    // Gives the keyboard to Copy link, the first of the section's controls.
    function take_focus() {
        copy_button.take_focus()
    }

    height: section_height

    TextLabel {
        id: message
        objectName: "recharge_message"
        y: 16
        width: section.width
        height: implicitHeight
        text: section.usage_page
              ? Lang.t("无法打开系统浏览器。可复制以下用量网页链接并在浏览器中打开：",
                       "The system browser could not be opened. Copy this usage page link and open it in a browser:")
              : Lang.t("无法打开系统浏览器。可复制以下充值链接并在浏览器中打开：",
                       "The system browser could not be opened. Copy this recharge link and open it in a browser:")
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    TextField {
        objectName: "recharge_link_field"
        y: message.height + 22
        width: Math.max(section.width, 160)
        height: 38
        text: section.link
        read_only: true
        accessible_label: section.usage_page ? Lang.t("用量网页链接", "Usage page link")
                                             : Lang.t("充值链接", "Recharge link")
    }

    ActionButton {
        id: copy_button
        objectName: "copy_link_button"
        y: message.height + 66
        width: 96
        height: 30
        text: Lang.t("复制链接", "Copy link")
        variant: "secondary"
        onClicked: section.copy_link(section.link)
    }

    ActionButton {
        objectName: "open_again_button"
        x: 104
        y: message.height + 66
        width: 96
        height: 30
        text: Lang.t("重试打开", "Open again")
        variant: "primary"
        enabled: !section.account_busy
        // The page opens in the browser once, however quickly it is pressed again.
        single_press: true
        onClicked: section.open_again()
    }
}
