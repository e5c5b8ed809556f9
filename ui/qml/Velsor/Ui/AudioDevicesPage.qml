import QtQuick
import QtQuick.Layouts
import Velsor.Native

// The settings window's Audio devices page (settings tab 1): the microphone that is
// translated, the speakers and their volume, where the other side's audio comes from, the
// virtual devices and the Hi-Fi Cable, the device names to choose in the meeting application,
// and the voices of translated speech with the cloned-voice managers. Which blocks exist
// follows the window (SettingsPageRules decides); the device rows open the window's device
// sheet, the voice rows the window's voice list.
SettingsPageScroller {
    id: page

    required property RootState root_state

    readonly property RootState s: root_state

    // The voice list of the window is open (or was) for one of the voice block's rows.
    readonly property bool block_list_open: s.voice_picker_mode === VoiceRules.SettingsQwenRow
                                            || s.voice_picker_mode === VoiceRules.SettingsDoubaoRow
    // The voice in use in one of the block's lists, or why there is none.
    function voice_text(list) {
        const index = s.voice_index(list)
        return index < 0 ? s.voice_unavailable_text : s.row_text(s.voice_rows(list), index)
    }

    function shows(block) {
        return SettingsPageRules.block_shown(block, App.windows_platform, App.initial_loading,
                                             App.virtual_devices_missing, App.virtual_mic_not_installed,
                                             App.virtual_mic_detail !== "", App.voice_options_busy,
                                             App.translating,
                                             SettingsPageRules.voice_notice_of(App.translating,
                                                 App.voice_settings_notice_kind) !== SettingsPageRules.NoNotice,
                                             App.audio_server_away)
    }

    // The settings form of the device sheet: the microphones (input), the speakers (output
    // row) or, with neither, the other side's audio sources.
    function open_device_sheet(input, output_row) {
        s.device_sheet_input = input
        s.device_sheet_output_row = output_row
        s.device_sheet_venue = false
        s.device_sheet_shown = false
        s.device_sheet_kind = PickerRules.SettingsForm
        App.invoke_refresh_audio_devices()
        s.device_sheet_open = true
        s.device_sheet_selection = s.device_sheet_selected
        s.focus_requested("device_sheet")
    }

    objectName: "audio_devices_page"

    // The settings window hands the keyboard back into the page by raising this counter: it
    // lands on the page's first control.
    Connections {
        target: App
        function onAudio_tab_focus_request_changed() {
            microphone_row.take_focus()
        }
    }

    SectionHeading {
        width: page.row_width
        first: true
        text: Lang.t("我说", "What I say")
    }
    DevicePickerRow {
        id: microphone_row
        objectName: "microphone_row"
        width: page.row_width
        title: Lang.t("我的麦克风", "My microphone")
        description: Lang.t("用于翻译你自己讲话的输入设备", "Input device used to translate what you say")
        value: page.s.row_text(App.microphone_options, App.microphone_index)
        show_level: true
        level_active: App.translating && App.microphone_index > 0
        level: App.microphone_level
        onOpen_requested: page.open_device_sheet(true, false)
    }
    SectionHeading {
        width: page.row_width
        text: Lang.t("我听", "What I hear")
    }
    DevicePickerRow {
        objectName: "speaker_row"
        width: page.row_width
        title: Lang.t("我的扬声器", "My speakers")
        description: Lang.t("对方的译声从这里播放给你", "Their translated voice plays here")
        value: page.s.row_text(App.output_options, App.output_index)
        onOpen_requested: page.open_device_sheet(false, true)
    }
    Loader {
        objectName: "speaker_volume_slot"
        active: page.shows(SettingsPageRules.SpeakerVolume)
        visible: active
        width: page.row_width
        sourceComponent: SpeakerVolumeSlider {}
    }
    Loader {
        objectName: "source_slot"
        active: page.shows(SettingsPageRules.SourcePicker)
        visible: active
        width: page.row_width
        sourceComponent: DevicePickerRow {
            objectName: "source_row"
            title: Lang.t("对方音频来源", "Other-side audio source")
            description: Lang.t("用于采集会议里对方讲话的设备", "Captures the other side's meeting audio")
            value: page.s.row_text(App.source_options, App.source_index)
            onOpen_requested: page.open_device_sheet(false, false)
        }
    }
    Loader {
        objectName: "fixed_route_slot"
        active: page.shows(SettingsPageRules.FixedMeetingRoute)
        visible: active
        width: page.row_width
        sourceComponent: FixedMeetingRouteRow {}
    }
    SectionHeading {
        width: page.row_width
        text: Lang.t("虚拟声卡", "Virtual devices")
    }
    Loader {
        objectName: "cable_mic_slot"
        active: page.shows(SettingsPageRules.CableMicCard)
        visible: active
        width: page.row_width
        sourceComponent: DeviceStatusCard {
            objectName: "cable_mic_card"
            device_name: Lang.t("VB-CABLE · VB-Audio", "VB-CABLE · VB-Audio")
            description: Lang.t("随 Velsor 提供，自动连接会议麦克风",
                                "Included with Velsor; connects the meeting microphone automatically")
            status_text: App.virtual_mic_status_text
            ready: !App.virtual_devices_missing
        }
    }
    Loader {
        objectName: "cable_mic_detail_slot"
        active: page.shows(SettingsPageRules.CableMicDetail)
        visible: active
        width: page.row_width
        sourceComponent: TextLabel {
            objectName: "cable_mic_detail"
            height: implicitHeight
            text: App.virtual_mic_detail
            font_size: 12
            wrap: "word-wrap"
            color: Theme.text_muted
        }
    }
    Repeater {
        // The program's own two devices, while the window is not yet ready.
        model: page.shows(SettingsPageRules.OwnMicCard) ? 2 : 0
        delegate: DeviceStatusCard {
            required property int index
            objectName: index === 0 ? "own_mic_card" : "own_bus_card"
            width: page.row_width
            device_name: index === 0 ? "VelsorVirtualMic" : "VelsorMeetingBus"
            description: index === 0
                ? Lang.t("把你的译声送进会议软件的麦克风", "Sends your translated voice into the meeting app's microphone")
                : Lang.t("把会议里对方的声音交给 Velsor 翻译", "Hands meeting audio to Velsor for translation")
            status_text: App.virtual_devices_missing ? Lang.t("未安装", "Not installed")
                                                     : Lang.t("已安装", "Installed")
            ready: !App.virtual_devices_missing
        }
    }
    Loader {
        objectName: "install_slot"
        active: page.shows(SettingsPageRules.InstallVirtualDevices)
        visible: active
        width: page.row_width
        sourceComponent: VirtualDeviceInstallRow {}
    }
    Loader {
        objectName: "donationware_slot"
        active: page.shows(SettingsPageRules.DonationwareNote)
        visible: active
        width: page.row_width
        sourceComponent: DonationwareNote {}
    }
    Loader {
        objectName: "hifi_card_slot"
        active: page.shows(SettingsPageRules.HiFiCableCard)
        visible: active
        width: page.row_width
        height: item ? item.implicitHeight : 0
        sourceComponent: HiFiCableCard {
            root_state: page.s
        }
    }
    MeetingAppDeviceNames {
        devices_page: page
        width: page.row_width
    }
    VoiceSettingsSection {
        devices_page: page
        width: page.row_width
    }
}
