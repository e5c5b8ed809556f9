import QtQuick
import Velsor.Native
import Velsor.Ui

// The first-run guide's meeting-app step: the two routes (what you say, what they say) and
// the device names to pick in the meeting app.
Column {
    id: meeting_app

    // The guide the step belongs to: its step, its inset and its pieces' width.
    required property Item guide

    Loader {
        objectName: "speak_heading"
        active: meeting_app.guide.step === OnboardingRules.MeetingApp
        visible: active
        x: meeting_app.guide.inset
        width: meeting_app.guide.piece_width
        height: 18
        sourceComponent: TextLabel {
            text: Lang.t("你说的话", "What you say")
            font_size: 12
            color: Theme.text_muted
        }
    }
    Item {
        visible: meeting_app.guide.step === OnboardingRules.MeetingApp
        width: meeting_app.guide.piece_width
        height: 8
    }
    Loader {
        objectName: "speak_route"
        active: meeting_app.guide.step === OnboardingRules.MeetingApp
        visible: active
        x: meeting_app.guide.inset
        width: meeting_app.guide.piece_width
        sourceComponent: RouteCard {
            readonly property string microphone: meeting_app.guide.root_state.row_text(App.microphone_options, App.microphone_index)
            left_title: App.microphone_index > 0 ? microphone : Lang.t("你的麦克风", "Your microphone")
            left_caption: Lang.t("你的声音", "Your voice")
            right_title: App.virtual_mic_name
            right_caption: Lang.t("会议里的麦克风", "Meeting microphone")
            right_is_device: true
        }
    }
    Item {
        visible: meeting_app.guide.step === OnboardingRules.MeetingApp
        width: meeting_app.guide.piece_width
        height: 18
    }
    Loader {
        objectName: "listen_heading"
        active: meeting_app.guide.step === OnboardingRules.MeetingApp
        visible: active
        x: meeting_app.guide.inset
        width: meeting_app.guide.piece_width
        height: 18
        sourceComponent: TextLabel {
            text: Lang.t("对方的话", "What they say")
            font_size: 12
            color: Theme.text_muted
        }
    }
    Item {
        visible: meeting_app.guide.step === OnboardingRules.MeetingApp
        width: meeting_app.guide.piece_width
        height: 8
    }
    Loader {
        objectName: "listen_route"
        active: meeting_app.guide.step === OnboardingRules.MeetingApp
        visible: active
        x: meeting_app.guide.inset
        width: meeting_app.guide.piece_width
        sourceComponent: RouteCard {
            left_title: App.meeting_bus_name
            left_caption: Lang.t("会议里的扬声器", "Meeting speaker")
            left_is_device: true
            right_title: meeting_app.guide.root_state.row_text(App.output_options, App.output_index)
            right_caption: Lang.t("你听到译声", "You hear the translation")
        }
    }
    Item {
        visible: meeting_app.guide.step === OnboardingRules.MeetingApp
        width: meeting_app.guide.piece_width
        height: 24
    }
    Loader {
        objectName: "device_names"
        active: meeting_app.guide.step === OnboardingRules.MeetingApp
        visible: active
        x: meeting_app.guide.inset
        width: meeting_app.guide.piece_width
        sourceComponent: DeviceNamesBox {
            onCopy_name: name => App.invoke_copy_text(name)
        }
    }
}
