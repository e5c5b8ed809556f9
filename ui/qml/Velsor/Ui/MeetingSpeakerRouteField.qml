import QtQuick
import Velsor.Native
import Velsor.Ui

// The meeting speaker row's value: where the meeting application's sound goes ("Hi-Fi Cable"
// while that route is verified and chosen, else the user's headphones). A click opens or
// closes the device sheet on the route list (kind 6); locked while a session runs or audio is
// being prepared.
Item {
    id: slot

    required property RootState root_state

    readonly property int sheet_kind: PickerRules.MeetingSpeaker
    readonly property bool hifi_route: App.meeting_bus_verified && App.source_is_meeting_bus

    implicitHeight: 51
    height: 51

    SelectField {
        id: field
        objectName: "speaker_route_field"
        row_label: Lang.t("会议扬声器", "Meeting speaker")
        x: -8
        y: 9.5
        width: Math.min(field.preferred_width, slot.width + 8)
        enabled: !(App.translating || App.venue_running || App.audio_preparing)
        expanded: slot.root_state.device_sheet_shown && slot.root_state.device_sheet_open
                  && slot.root_state.device_sheet_kind === slot.sheet_kind
        label: slot.hifi_route ? Lang.t("Hi-Fi Cable", "Hi-Fi Cable") : slot.root_state.headphone_route_text
        onClicked: slot.root_state.toggle_device_sheet(false, slot.sheet_kind)
        onAnchor_changed: (x, y, width, height) => slot.root_state.device_row_rect_6
                          = Qt.rect(x, y, width, height)
    }
}
