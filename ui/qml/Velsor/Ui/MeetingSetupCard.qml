import QtQuick
import Velsor.Native
import Velsor.Ui

// The live panel's set-up card: the devices to choose in the meeting application (or, on the
// venue page, the venue's capture device and speaker). Once the window is ready the meeting
// page shows the speaker route field and, unless the Hi-Fi route is verified and chosen, the
// incoming-audio row; before that each row names its device with a copy button.
Rectangle {
    id: card

    required property RootState root_state

    readonly property bool venue: App.current_page === WindowPage.Venue
    readonly property bool ready_window: App.windows_platform
    readonly property bool incoming_audio_row_visible: root_state.headphone_route_active
    readonly property real card_height: incoming_audio_row_visible ? 158 : 106
    readonly property real padding: 16
    readonly property real spacing: 12
    readonly property real label_x: padding + 18 + spacing
    readonly property real label_width: label_column.column_width
    readonly property real value_x: label_x + label_width + spacing
    readonly property real row_width: width - 2
    // The venue's capture device, or the virtual microphone the meeting application uses.
    readonly property string mic_device_name: root_state.page_input_label
    readonly property string speaker_device_name: root_state.page_output_label

    readonly property string mic_label: {
        if (venue)
            return Lang.t("采集设备", "Capture device")
        if (ready_window)
            return Lang.t("会议麦克风", "Meeting mic")
        return Lang.t("麦克风", "Microphone")
    }
    readonly property string speaker_label: {
        if (venue)
            return Lang.t("播报扬声器", "Playback speaker")
        if (ready_window)
            return Lang.t("会议扬声器", "Meeting speaker")
        return Lang.t("扬声器", "Speaker")
    }

    implicitHeight: card_height
    height: card_height
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    component RowLabel: Text {
        x: card.label_x
        width: card.label_width
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    LabelColumnProbe {
        id: label_column
        labels: [card.mic_label, card.speaker_label]
        min_width: 112
    }

    Column {
        x: 1
        y: 1
        width: card.row_width

        Item {
            id: mic_row
            objectName: "setup_mic_row"
            width: parent.width
            height: 52

            SymbolIcon {
                x: card.padding
                y: (mic_row.height - 18) / 2
                width: 18
                height: 18
                icon: "mic"
            }
            RowLabel {
                objectName: "setup_mic_label"
                height: mic_row.height
                text: card.mic_label
            }
            Text {
                objectName: "setup_mic_name"
                x: card.value_x
                width: Math.max(mic_row.width - card.value_x - card.padding
                                - (mic_copy.active ? mic_copy.width + card.spacing : 0), 0)
                height: mic_row.height
                text: card.mic_device_name
                font.family: Theme.monospace_family
                font.pixelSize: Theme.text_size_body
                color: Theme.text
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                id: mic_copy
                objectName: "mic_copy_slot"
                active: !card.ready_window
                x: mic_row.width - card.padding - width
                sourceComponent: HiFiSetupCopyRow {
                    objectName: "mic_copy_row"
                    row_height: 52
                    copy_value: card.mic_device_name
                    copy_name: Lang.t("复制麦克风名称", "Copy microphone name")
                }
            }
        }

        DividerLine { width: parent.width }

        Item {
            id: speaker_row
            objectName: "setup_speaker_row"
            width: parent.width
            height: 51

            SymbolIcon {
                x: card.padding
                y: (speaker_row.height - 18) / 2
                width: 18
                height: 18
                icon: "speaker"
            }
            RowLabel {
                objectName: "setup_speaker_label"
                height: speaker_row.height
                text: card.speaker_label
            }
            Loader {
                objectName: "speaker_route_slot"
                active: card.ready_window && !card.venue
                x: card.value_x
                width: Math.max(speaker_row.width - card.value_x - card.padding, 0)
                height: speaker_row.height
                sourceComponent: MeetingSpeakerRouteField {
                    root_state: card.root_state
                }
            }
            Loader {
                objectName: "speaker_name_slot"
                active: !card.ready_window || card.venue
                x: card.value_x
                width: Math.max(speaker_row.width - card.value_x - card.padding
                                - (speaker_copy.active ? speaker_copy.width + card.spacing : 0), 0)
                height: speaker_row.height
                sourceComponent: SpeakerDeviceNameText {
                    objectName: "speaker_device_name"
                    text: card.speaker_device_name
                }
            }
            Loader {
                id: speaker_copy
                objectName: "speaker_copy_slot"
                active: !card.ready_window
                x: speaker_row.width - card.padding - width
                sourceComponent: HiFiSetupCopyRow {
                    objectName: "speaker_copy_row"
                    row_height: 51
                    copy_value: card.speaker_device_name
                    copy_name: Lang.t("复制扬声器名称", "Copy speaker name")
                }
            }
        }

        Loader {
            objectName: "incoming_audio_pair"
            active: card.incoming_audio_row_visible
            width: parent.width
            sourceComponent: Column {
                DividerLine {
                    objectName: "incoming_audio_divider"
                    width: parent.width
                }
                IncomingAudioRow {
                    objectName: "incoming_audio_row"
                    width: parent.width
                    root_state: card.root_state
                }
            }
        }
    }
}
