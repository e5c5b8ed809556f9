import QtQuick
import Velsor.Native
import Velsor.Ui

// The meeting set-up example's body: the screenshot of a meeting application's audio menu on
// the left (half of what the gaps leave of the visible width, at most 360 px, its aspect kept)
// and the numbered steps beside it: which microphone and which speaker to pick in the meeting
// application, which devices to keep in Velsor, and the example's note.
Item {
    id: steps

    property bool windows_example: true
    // The picture's path inside the window's QML module.
    property string screenshot: ""
    // The width the body shows, less the overlay scroll bar while it is shown.
    property real visible_width: width
    // Whether a screen reader sees the texts and the picture: a copy that only measures is
    // not seen, or its text would be read twice.
    property bool exposed: true

    readonly property real screenshot_width: SetupExampleRules.screenshot_width(visible_width)
    readonly property real column_width: Math.max(width - screenshot_width - 24 - 16, 0)

    implicitHeight: Math.max(picture.height, column.implicitHeight)

    Image {
        id: picture
        objectName: "screenshot"
        width: steps.screenshot_width
        // Kept at the picture's own aspect; a picture that cannot be read is 0 high.
        height: status === Image.Ready && implicitWidth > 0
                ? width * implicitHeight / Math.max(implicitWidth, 1) : 0
        source: steps.screenshot
        sourceSize.width: Math.max(Math.ceil(width), 1)
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
        Accessible.ignored: !steps.exposed
        Accessible.name: steps.windows_example
            ? Lang.t("Windows 会议软件音频菜单：麦克风已选 CABLE Output，扬声器已选 Hi-Fi Cable Input",
                     "Windows meeting audio menu: CABLE Output selected as microphone and Hi-Fi Cable Input as speaker")
            : Lang.t("macOS 会议软件音频菜单：麦克风已选 VelsorVirtualMic，扬声器已选 VelsorMeetingBus",
                     "macOS meeting app audio menu: VelsorVirtualMic selected as microphone and VelsorMeetingBus selected as speaker")
    }

    Column {
        id: column
        objectName: "steps_column"
        x: steps.screenshot_width + 24
        width: steps.column_width
        spacing: 12

        Text {
            width: column.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.text_size_sm
            font.weight: 600
            font.family: App.ui_font_family
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.ignored: !steps.exposed
            Accessible.name: text
            objectName: "step1_title"
            text: Lang.t("1. 打开会议软件的音频设置", "1. Open your meeting app’s audio settings")
        }
        TextLabel {
            Accessible.ignored: !steps.exposed
            width: column.width
            font_size: 14
            color: Theme.text_muted
            wrap: "word-wrap"
            objectName: "step1_text"
            text: Lang.t("在 Zoom、腾讯会议等软件中，找到麦克风和扬声器选择菜单。",
                         "In Zoom, Tencent Meeting, or another meeting app, find the microphone and speaker selection menus.")
        }
        Text {
            width: column.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.text_size_sm
            font.weight: 600
            font.family: App.ui_font_family
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.ignored: !steps.exposed
            Accessible.name: text
            objectName: "step2_title"
            text: steps.windows_example
                  ? Lang.t("2. 麦克风选择 CABLE Output", "2. Select CABLE Output as microphone")
                  : Lang.t("2. 麦克风选择 VelsorVirtualMic", "2. Select VelsorVirtualMic as the microphone")
        }
        TextLabel {
            Accessible.ignored: !steps.exposed
            width: column.width
            font_size: 14
            color: Theme.text_muted
            wrap: "word-wrap"
            objectName: "step2_text"
            text: Lang.t("让会议里的其他人听到 Velsor 翻译后的声音。",
                         "Let other meeting participants hear the speech translated by Velsor.")
        }
        Text {
            width: column.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.text_size_sm
            font.weight: 600
            font.family: App.ui_font_family
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.ignored: !steps.exposed
            Accessible.name: text
            objectName: "step3_title"
            text: steps.windows_example
                  ? Lang.t("3. 扬声器选择 Hi-Fi Cable Input", "3. Select Hi-Fi Cable Input as speaker")
                  : Lang.t("3. 扬声器选择 VelsorMeetingBus", "3. Select VelsorMeetingBus as the speaker")
        }
        TextLabel {
            Accessible.ignored: !steps.exposed
            width: column.width
            font_size: 14
            color: Theme.text_muted
            wrap: "word-wrap"
            objectName: "step3_text"
            text: Lang.t("把会议里对方的声音交给 Velsor 翻译。",
                         "Send the other participants’ meeting audio to Velsor for translation.")
        }
        DividerLine {
            objectName: "steps_divider"
            width: column.width
        }
        Text {
            width: column.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.text_size_sm
            font.weight: 600
            font.family: App.ui_font_family
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.ignored: !steps.exposed
            Accessible.name: text
            objectName: "devices_title"
            text: Lang.t("Velsor 里仍选择真实设备", "Keep physical devices selected in Velsor")
        }
        TextLabel {
            Accessible.ignored: !steps.exposed
            width: column.width
            font_size: 14
            color: Theme.text_muted
            wrap: "word-wrap"
            objectName: "devices_text"
            text: Lang.t("“我的麦克风”选择实际麦克风，“我的扬声器”选择耳机。不要在这两项里选择虚拟声卡，建议使用耳机避免回声。",
                         "For “My microphone”, select your physical microphone; for “My speaker”, select your headphones. Do not select virtual audio devices for these two fields. Headphones help prevent echo.")
        }
        TextLabel {
            Accessible.ignored: !steps.exposed
            width: column.width
            color: Theme.text_muted
            wrap: "word-wrap"
            objectName: "variant_note"
            font_size: 12
            text: steps.windows_example
                  ? Lang.t("图中为已安装 Hi-Fi Cable 的 Windows 示例。若使用系统或应用音频捕获，会议软件的扬声器应选择实际耳机。不同软件的菜单布局可能不同。",
                           "This Windows example uses Hi-Fi Cable. For system or app audio capture, select your headphones as the meeting speaker instead. Menu layouts may vary.")
                  : Lang.t("图中为 macOS 示例，不同会议软件的菜单布局可能不同，但设备名称要保持一致。向下滚动可查看完整截图。",
                           "This is a macOS example. Menu layouts vary between meeting apps, but the device names must match. Scroll down to see the full screenshot.")
        }
    }
}
