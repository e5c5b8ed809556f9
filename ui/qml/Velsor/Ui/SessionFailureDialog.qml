import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// Says that live translation stopped after a failure, with advice for what stopped it (the
// network or the service, or the audio device it names), shows the failure message, and closes
// with its one button. It restarts nothing.
ModalCard {
    id: notice
    title: title_text.text
    // A reason longer than its area is a stop of its own: the button still comes first.
    first_focus: dismiss_button

    readonly property alias dismiss_button: dismiss_button
    readonly property alias message_area: message_area

    objectName: "session_failure"
    card_width: Math.min(width - 48, 500)
    card_height: 270

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14

        Text {
            id: title_text
            objectName: "title"
            Layout.fillWidth: true
            text: Lang.t("翻译已停止", "Translation stopped")
            font.pixelSize: Theme.text_size_lg
            font.weight: Font.DemiBold
            font.family: App.ui_font_family
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: body_text
            objectName: "body"
            Layout.fillWidth: true
            text: {
                // A cause the application names itself (the balance that ran out) is its advice.
                if (App.session_failure_body !== "")
                    return App.session_failure_body
                switch (App.session_failure_device) {
                case DeviceFailure.Capture:
                    return Lang.t("采集设备不可用或已断开，口译已停止。请检查麦克风，或另选采集设备后，手动重新开始。",
                                  "The capture device is unavailable or was disconnected, so interpreting stopped. Check the microphone or choose another capture device, then start again.")
                case DeviceFailure.Speaker:
                    return Lang.t("扬声器不可用或已断开，口译已停止。请检查扬声器，或另选扬声器后，手动重新开始。",
                                  "A speaker is unavailable or was disconnected, so interpreting stopped. Check the speakers or choose another one, then start again.")
                case DeviceFailure.AudioDevices:
                    return Lang.t("音频设备不可用，口译已停止。请检查音频设备后，手动重新开始。",
                                  "The audio devices are unavailable, so interpreting stopped. Check the audio devices, then start again.")
                case DeviceFailure.AudioServer:
                    return Lang.t("音频服务器不可用或已断开，口译已停止。请在音频服务器恢复后，手动重新开始。",
                                  "The audio server is unavailable or went away, so interpreting stopped. Start again once it is back.")
                }
                return Lang.t("连接或运行发生异常。请检查网络及音频设备后，手动重新开始。",
                              "Something went wrong with the connection or while running. Check the network and audio devices, then start again.")
            }
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        DialogMessageArea {
            id: message_area
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: App.session_failure_title
            font_size: Theme.text_size_xs
            text_color: Theme.text_muted
            centred: true
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            Item { Layout.fillWidth: true }
            ActionButton {
                id: dismiss_button
                objectName: "dismiss_button"
                Layout.preferredWidth: 100
                Layout.preferredHeight: 36
                variant: "primary"
                compact: false
                text: Lang.t("知道了", "Got it")
                // The keyboard lands here as the notice opens: a screen reader reads why the
                // translation stopped with it, as the notice shows it, not only "Got it".
                accessible_description: message_area.text === "" ? body_text.text
                                                            : body_text.text + " " + message_area.text
                onClicked: App.dismiss_session_failure()
            }
        }
    }
}
