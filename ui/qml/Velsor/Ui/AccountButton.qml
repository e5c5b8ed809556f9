import QtQuick
import Velsor.Native
import Velsor.Ui

// The header's account pill: the account's name on an accent tint while signed in, "Sign in"
// on a plain bordered face otherwise. A click, or Space or Return while it holds the keyboard,
// opens the account settings or the sign-in screen; it has no hover look.
Rectangle {
    id: root

    required property RootState root_state

    readonly property real side_room: 26
    readonly property real maximum_width: 172
    readonly property string label: App.signed_in ? App.account_title : Lang.t("登录", "Sign in")
    readonly property string accessible_label: App.signed_in ? Lang.t("我的账号", "My account")
                                                             : Lang.t("登录", "Sign in")

    width: Math.min(caption.implicitWidth + side_room, maximum_width)
    implicitWidth: width
    height: 30
    implicitHeight: 30
    radius: 15
    border.width: 1
    border.color: App.signed_in ? "transparent" : Theme.border
    color: App.signed_in ? Theme.accent_soft : Theme.surface

    Loader {
        active: keys.focused
        sourceComponent: FocusRing {
            objectName: "focus_ring"
            target: root
            target_radius: root.radius
        }
    }

    Text {
        id: caption
        objectName: "account_label"
        x: root.side_room / 2
        width: root.width - root.side_room
        height: root.height
        text: root.label
        font.pixelSize: Theme.text_size_xs
        font.weight: Font.Medium
        font.family: App.ui_font_family
        color: App.signed_in ? Theme.accent : Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.root_state.open_account_or_sign_in()
    }

    ActivationKeys {
        id: keys
        Accessible.role: Accessible.Button
        Accessible.name: root.accessible_label
        Accessible.onPressAction: root.root_state.open_account_or_sign_in()
        onActivated: root.root_state.open_account_or_sign_in()
    }
}
