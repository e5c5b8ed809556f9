import QtQuick
import QtQuick.Controls
import Velsor.Native
import Velsor.Ui

// The Hi-Fi Cable guide's scrolling middle for the current step: the illustration with its
// caption on the left; the heading, the instructions, on the install step the route note, and
// the step's action buttons on the right; the licence note below. The window's overlay scroll
// bar covers the right edge while the content is taller than the area, and the content makes
// room for it.
Item {
    id: area

    // The guide's language, which its texts are chosen by.
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property int step: 0
    property bool busy: false
    property bool detecting: false
    property bool has_error: false

    signal secondary_pressed
    signal sound_settings_pressed

    readonly property alias secondary_button: secondary_button
    readonly property alias sound_settings_button: sound_settings_button
    readonly property alias licence_note: licence_note
    readonly property alias flickable: scroll
    readonly property bool install_step: step === CableGuideRules.InstallStep
    readonly property real content_height: column.implicitHeight
    // Strictly taller than the area: an exact fit needs no scroll bar.
    readonly property bool overflow: scroll.contentHeight > height
    readonly property bool bar_shown: ScrollStyle.overlay_bars && overflow
    readonly property real visible_width: width - (bar_shown ? 15 : 0)
    readonly property real illustration_width: Math.min(visible_width * 0.44, 340)
    // The step's row takes the visible width; the licence note under it keeps 14 px free.
    readonly property real note_width: visible_width - 14
    readonly property real text_width: Math.max(visible_width - illustration_width - 20, 0)
    // The scrolling area reaches this far past the content's left edge and foot, unseen, so that
    // the focus ring of the licence note, which lies on both, is not clipped.
    readonly property real ring_room: 5

    Flickable {
        id: scroll
        WheelScroll { area: scroll }
        FocusScroll { area: scroll }
        objectName: "content_scroll"
        x: -area.ring_room
        width: area.visible_width + area.ring_room
        height: area.height
        contentWidth: width
        contentHeight: Math.max(column.implicitHeight + area.ring_room, height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar {
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: column
            objectName: "content_column"
            x: area.ring_room
            width: area.visible_width
            spacing: 14

            Row {
                objectName: "content_row"
                width: area.visible_width
                spacing: 20

                Column {
                    objectName: "illustration_column"
                    width: area.illustration_width
                    spacing: 8

                    Image {
                        objectName: "illustration"
                        width: area.illustration_width
                        height: area.install_step ? 230 : 330
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        source: CableGuideRules.illustration(area.step)
                        sourceSize: CableGuideRules.illustration_size(area.step)
                        Accessible.role: Accessible.Graphic
                        Accessible.name: area.t("Hi-Fi Cable 官方安装示意图",
                                                "Official Hi-Fi Cable installation illustration")
                    }
                    TextLabel {
                        objectName: "illustration_caption"
                        width: area.illustration_width
                        text: area.install_step
                              ? area.t("Remove 表示已经安装，请关闭安装程序，直接复用已有驱动。",
                                       "Remove means the driver is already installed. Close the installer and reuse it.")
                              : area.t("VB-Audio 官方下载页面", "VB-Audio official download page")
                        font_size: 12
                        color: Theme.text_muted
                        wrap: "word-wrap"
                    }
                }

                Column {
                    objectName: "text_column"
                    width: area.text_width
                    spacing: 12

                    TextLabel {
                        objectName: "step_heading"
                        width: area.text_width
                        text: area.install_step
                              ? area.t("安装完成后重启 Windows", "Install, then restart Windows")
                              : area.t("从 VB-Audio 官网下载", "Download from VB-Audio")
                        font_size: 20
                        font_weight: 600
                        color: Theme.text
                        wrap: "word-wrap"
                    }
                    TextLabel {
                        objectName: "step_body"
                        width: area.text_width
                        text: area.install_step
                              ? area.t("1. 打开解压后的文件夹。\n2. 以管理员身份运行 HiFiCableAsioBridgeSetup.exe。\n3. 首次安装选择 Install；如果显示 Remove，请关闭并复用已有驱动。\n4. 保存工作并重启 Windows，然后重新打开 Velsor。",
                                       "1. Open the extracted folder.\n2. Run HiFiCableAsioBridgeSetup.exe as administrator.\n3. Choose Install. If you see Remove, close it and reuse the installed driver.\n4. Save your work, restart Windows, then reopen Velsor.")
                              : area.t("从官网 Hi-Fi Cable & ASIO Bridge 区域下载 Windows ZIP 并解压。Velsor 不会捆绑或自动安装这个可选驱动。",
                                       "Download and extract the Windows ZIP from the Hi-Fi Cable & ASIO Bridge section. Velsor does not bundle or install this optional driver.")
                        font_size: 14
                        color: Theme.text_muted
                        wrap: "word-wrap"
                    }
                    Loader {
                        objectName: "route_note_slot"
                        active: area.install_step
                        visible: active
                        width: area.text_width
                        sourceComponent: TextLabel {
                            objectName: "route_note"
                            width: area.text_width
                            text: area.t("使用 Hi-Fi 线路时，Velsor 会在每次开始翻译前检查并准备音频格式，无需单独点击“自动配置”。你的设备选择和 Windows 默认设备会保持不变。",
                                         "When you use the Hi-Fi route, Velsor checks and prepares its audio format before translation starts. No separate Auto configure step is needed. Your selected devices and Windows defaults are preserved.")
                            font_size: 14
                            color: Theme.text
                            wrap: "word-wrap"
                        }
                    }
                    ActionButton {
                        id: secondary_button
                        objectName: "secondary_action_button"
                        visible: CableGuideRules.is_secondary_shown(area.step)
                        width: Math.max(area.text_width, 80)
                        compact: false
                        variant: "secondary"
                        enabled: CableGuideRules.is_secondary_enabled(area.step, area.busy)
                        // Pressed twice in quick succession it acts once: a second download page
                        // in the browser, or a second detection right behind the first.
                        single_press: true
                        text: !area.install_step
                              ? area.t("打开官方下载页面", "Open official download page")
                              : area.detecting ? area.t("检测中…", "Detecting…")
                                               : area.t("重新检测已安装设备", "Detect installed devices")
                        onClicked: area.secondary_pressed()
                    }
                    ActionButton {
                        id: sound_settings_button
                        objectName: "sound_settings_button"
                        visible: CableGuideRules.shows_sound_settings(area.step, area.has_error)
                        width: Math.max(area.text_width, 80)
                        compact: false
                        variant: "secondary"
                        enabled: !area.busy
                        // One press, one settings window, however quickly it is pressed again.
                        single_press: true
                        text: area.t("打开 Windows 声音设置", "Windows Sound settings")
                        onClicked: area.sound_settings_pressed()
                    }
                }
            }

            // A stop of the guide's Tab cycle: below every control of the area, it is otherwise
            // out of the keyboard's reach where the area scrolls.
            FocusableNote {
                id: licence_note
                objectName: "licence_note"
                width: area.note_width
                text: area.t("Hi-Fi Cable 为 VB-Audio Donationware；专业及企业使用请遵守官方许可要求。",
                             "Hi-Fi Cable is VB-Audio donationware. Follow the official licensing terms for professional and enterprise use.")
                font_size: 12
            }
        }
    }

    OverlayScrollBar {
        objectName: "content_scroll_bar"
        host_width: area.width
        host_height: area.height
        visible_height: scroll.height
        content_height: scroll.contentHeight
        overflow: area.overflow
        Binding on offset {
            value: -scroll.contentY
        }
        onScrolled: scroll.contentY = -offset
    }
}
