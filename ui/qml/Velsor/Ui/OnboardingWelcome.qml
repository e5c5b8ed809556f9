import QtQuick
import QtQuick.Controls
import Velsor.Native

// The first-run guide: the step list on the left, the scrolling step page on the right and the
// footer with Back, "Configure later" and the primary button. The step lives in the window
// (`onboarding_step`); the screen only moves it by one and, on the last step, closes itself and
// reports the guide finished. It checks, installs and saves nothing.
Rectangle {
    id: root

    required property RootState root_state

    readonly property int step: App.onboarding_step
    readonly property real sidebar_width: 252
    readonly property real footer_height: 71
    readonly property real bar_allowance: 15
    readonly property real column_max: 600
    readonly property real inset: 32
    readonly property bool overflowing: page_flick.height < page_flick.contentHeight
    // The window's own bar, and the room it takes, once the window is ready; before that the
    // toolkit's bar shows as needed over the page.
    readonly property bool own_bar: ScrollStyle.overlay_bars && overflowing
    readonly property real content_width: Math.max(width - sidebar_width, 50) - (own_bar ? bar_allowance : 0)
    readonly property real column_width: Math.min(content_width, column_max)
    readonly property real piece_width: column_width - 2 * inset

    readonly property var step_names: [Lang.t("欢迎", "Welcome"), Lang.t("系统权限", "Permissions"),
                                       Lang.t("虚拟线缆", "Virtual cables"), Lang.t("会议软件设置", "Meeting app setup")]
    readonly property string title_text: step === OnboardingRules.Welcome ? Lang.t("欢迎使用 Velsor", "Welcome to Velsor")
        : step === OnboardingRules.Permissions ? Lang.t("允许 Velsor 听到声音", "Let Velsor hear audio")
        : step === OnboardingRules.VirtualDevices ? Lang.t("安装 Windows 音频组件", "Install Windows audio component")
        : step === OnboardingRules.MeetingApp ? Lang.t("在会议软件里选好设备", "Pick devices in your meeting app") : ""
    readonly property string body_text: step === OnboardingRules.Welcome
        ? Lang.t("在会议里实时双向翻译：你说的话译成对方的语言送进会议，对方说的话变成你的语言字幕和译声。目前支持中文和英语，接下来完成几步设置。",
                 "Two-way live translation for meetings: what you say reaches the meeting in their language, and what they say comes back as captions and voice in yours. Chinese and English are currently supported. Complete the next few steps to get ready.")
        : step === OnboardingRules.Permissions
        ? Lang.t("请在 Windows 隐私设置中允许桌面应用访问麦克风，以翻译你说的话。",
                 "Allow desktop apps to access the microphone in Windows privacy settings to translate your speech.")
        : step === OnboardingRules.VirtualDevices
        ? Lang.t("内置 VB-CABLE 将译声送进会议麦克风；内置进程采集接收对方声音，无需手动填写设备 ID。",
                 "Bundled VB-CABLE sends translated speech to the meeting microphone; built-in process capture receives the call. No manual device IDs.")
        : Lang.t("会议麦克风选择 CABLE Output，扬声器选择耳机。在 Velsor 中选择会议应用，即可开始双向翻译。",
                 "Use CABLE Output as the meeting microphone and your headphones as its speaker. Select the meeting app in Velsor to start two-way translation.")
    readonly property string primary_text: step === OnboardingRules.Welcome ? Lang.t("开始设置", "Get started")
        : step === OnboardingRules.MeetingApp ? Lang.t("开始使用", "Start using Velsor") : Lang.t("继续", "Continue")

    readonly property bool primary_enabled: OnboardingRules.primary_enabled_at(step, App.virtual_devices_missing,
                                                                               App.install_requested)
    readonly property alias page_flick: page_flick
    readonly property alias primary_button: footer.primary_button

    function advance() {
        App.advance_onboarding()
    }
    function go_back() {
        App.onboarding_back()
    }
    function skip_install() {
        App.skip_onboarding_install()
    }

    color: Theme.background

    // A new step starts at its top. A key that moved the step is held as a prompt's answer is:
    // the same key pressed again right after (a person unsure the first press took) would
    // otherwise press the new step's button, the same button in the same place, and pass a step
    // the person never saw.
    onStepChanged: {
        page_flick.contentY = page_flick.originY
        if (Window.window && Window.window.prompt_keys)
            Window.window.prompt_keys.prompt_closed()
    }

    // Pointer presses on the empty parts of the screen stay here instead of reaching the window.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    OnboardingSidebar {
        width: root.sidebar_width
        height: root.height
        step_names: root.step_names
        step: root.step
    }

    Flickable {
        id: page_flick
        WheelScroll { area: page_flick }
        FocusScroll { area: page_flick }
        objectName: "onboarding_flick"
        x: root.sidebar_width
        width: Math.max(root.width - root.sidebar_width, 50)
        height: Math.max(root.height - root.footer_height - 1, 50)
        contentWidth: root.content_width
        contentHeight: page_column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            objectName: "onboarding_toolkit_bar"
            policy: ScrollStyle.overlay_bars ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: page_column
            objectName: "onboarding_page_column"
            x: (root.content_width - root.column_width) / 2
            width: root.column_width
            topPadding: 88
            bottomPadding: 24

            Loader {
                objectName: "welcome_logo"
                active: root.step === OnboardingRules.Welcome
                visible: active
                x: root.inset
                width: 72
                height: 72
                sourceComponent: Image {
                    sourceSize: Qt.size(144, 144)
                    source: "image://icon/app_icon"
                    smooth: true
                    Accessible.role: Accessible.Graphic
                }
            }
            Item {
                visible: root.step === OnboardingRules.Welcome
                width: root.piece_width
                height: 30
            }
            TextLabel {
                objectName: "page_title"
                x: root.inset
                width: root.piece_width
                height: implicitHeight
                text: root.title_text
                font_size: 32
                font_weight: Font.DemiBold
                line_height: 38.4
                wrap: "word-wrap"
            }
            Item {
                width: root.piece_width
                height: 12
            }
            TextLabel {
                objectName: "page_body"
                x: root.inset
                width: root.piece_width
                height: implicitHeight
                text: root.body_text
                font_size: 16
                color: Theme.text_muted
                wrap: "word-wrap"
            }
            Item {
                width: root.piece_width
                height: 28
            }

            // Welcome
            Loader {
                objectName: "service_notice"
                active: root.step === OnboardingRules.Welcome
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: AlertNotice {
                    text: Lang.t("默认使用 Velsor 托管服务，无需填写 API Key。个人 API 接入可在开始使用后于设置中配置。",
                                 "Velsor managed service is the default; no API key is required. Personal API access can be configured later in Settings.")
                }
            }
            Loader {
                objectName: "step_overview"
                active: root.step === OnboardingRules.Welcome
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: StepOverviewCard {}
            }

            // Permissions
            Loader {
                objectName: "permission_card"
                active: root.step === OnboardingRules.Permissions
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: OnboardingPermissions {
                    onOpen_microphone_settings: App.invoke_open_microphone_privacy_settings()
                }
            }
            Item {
                visible: root.step === OnboardingRules.Permissions
                width: root.piece_width
                height: 16
            }
            Loader {
                objectName: "permission_notice"
                active: root.step === OnboardingRules.Permissions
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: AlertNotice {
                    text: Lang.t("权限状态请在系统设置中确认；此页面不会自动检测授权结果。",
                                 "Confirm permissions in System Settings; this page does not automatically detect authorization.")
                }
            }

            // Virtual devices
            Loader {
                objectName: "devices_card"
                active: root.step === OnboardingRules.VirtualDevices
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: VirtualDevicesStepCard {}
            }
            // Once the cables are there the row goes; holding the keyboard, it hands it to the
            // step's primary button, the person's next move, instead of dropping it. Cables the
            // audio server does not list while it is away come back with it: no installation is
            // offered then, and the keyboard goes to "Configure later" while the step waits.
            LingeringButtonSlot {
                id: install_row
                objectName: "install_row"
                wanted: root.step === OnboardingRules.VirtualDevices && App.virtual_devices_missing
                        && !App.audio_server_away
                onLeaving: {
                    if (footer.primary_button.enabled)
                        footer.primary_button.take_focus()
                    else if (footer.later_button.visible && footer.later_button.enabled)
                        footer.later_button.take_focus()
                }
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: OnboardingInstallButton {
                    onInstall: App.show_install_prompt(true)
                }
            }
            // The guide covers the window's status line: an installation that failed is said
            // here, under the button that tries it again.
            Loader {
                id: install_failure
                objectName: "install_failure"
                active: root.step === OnboardingRules.VirtualDevices && App.install_failure_text !== ""
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: TextLabel {
                    // Apart from the paragraph under it.
                    height: implicitHeight + 12
                    text: App.install_failure_text
                    font_size: 14
                    color: Theme.danger
                    wrap: "word-wrap"
                }
            }
            // The cable's recommendation is a paragraph of its own, apart from the card above it
            // (the Install button and a failure keep their own room below them).
            Item {
                objectName: "hifi_guide_gap"
                visible: hifi_guide.visible && !install_row.visible && !install_failure.visible
                width: root.piece_width
                height: 16
            }
            Loader {
                id: hifi_guide
                objectName: "hifi_guide"
                active: root.step === OnboardingRules.VirtualDevices && App.windows_platform
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: OnboardingHiFiGuide {
                    readonly property int guide_slot: 1
                    // Only a detection that found the bus working says so: before any detection
                    // (the audio server away) the bus is not known missing, yet not there either.
                    installed: App.meeting_bus_verified
                    onOpen_guide: App.open_audio_setup(1)
                    onButton_moved: (window_x, window_y, width, height) =>
                        root.root_state.register_step_anchor(guide_slot, window_x, window_y, width, height)
                }
            }
            Item {
                visible: root.step === OnboardingRules.VirtualDevices
                width: root.piece_width
                height: 16
            }
            Loader {
                objectName: "installer_notice"
                active: root.step === OnboardingRules.VirtualDevices
                visible: active
                x: root.inset
                width: root.piece_width
                sourceComponent: AlertNotice {
                    text: Lang.t("Windows 安装包已包含 VB-CABLE；授权安装后自动配置。会议麦克风选择 CABLE Output，对方声音选择会议应用。",
                                 "The Windows installer includes VB-CABLE and configures it after authorization. Select CABLE Output as the meeting microphone and select the meeting app as the incoming source.")
                }
            }

            OnboardingMeetingAppStep {
                guide: root
                width: root.column_width
            }
        }
    }

    Loader {
        objectName: "onboarding_scroll_bar"
        active: root.own_bar
        x: page_flick.x + page_flick.width - 15
        y: 0
        sourceComponent: ThemedScrollBar {
            height: page_flick.height
            page_size: page_flick.height
            maximum: Math.max(page_flick.contentHeight - page_flick.height, 0)
            onScrolled: page_flick.contentY = page_flick.originY - value
            Binding on value {
                value: -(page_flick.contentY - page_flick.originY)
            }
        }
    }

    DividerLine {
        objectName: "footer_divider"
        x: root.sidebar_width
        y: page_flick.height
        width: root.width - root.sidebar_width
    }

    OnboardingFooter {
        id: footer
        guide: root
        x: root.sidebar_width
        y: page_flick.height + 1
        width: root.width - root.sidebar_width
    }
}
