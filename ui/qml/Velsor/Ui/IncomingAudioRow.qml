import QtQuick
import Velsor.Native
import Velsor.Ui

// The set-up card's third row: where the other side's audio comes from. The field shows the
// chosen source and opens the device sheet on the source list (kind 5); while the meeting bus
// is missing, "Install Hi-Fi" shares the row's free width with it.
Item {
    id: row

    required property RootState root_state

    readonly property int sheet_kind: PickerRules.IncomingAudio
    readonly property real row_height: 51
    readonly property real padding: 16
    readonly property real spacing: 12
    readonly property real icon_width: 18
    readonly property real label_width: 112
    readonly property real button_min_width: 64
    readonly property bool button_shown: App.meeting_bus_missing
    // The width left after the fixed cells, shared equally by the field and the button.
    readonly property real free_width: Math.max(width - 2 * padding - icon_width - label_width
                                                - spacing * (button_shown ? 3 : 2), 0)
    readonly property real button_width: button_shown ? Math.max(free_width / 2, button_min_width) : 0
    readonly property real field_slot_width: Math.max(free_width - button_width, 0)
    readonly property real field_slot_x: padding + icon_width + label_width + 2 * spacing

    implicitHeight: row_height
    height: row_height

    SymbolIcon {
        x: row.padding
        y: (row.row_height - 18) / 2
        width: 18
        height: 18
        icon: "monitor"
    }

    Text {
        objectName: "incoming_audio_label"
        x: row.padding + row.icon_width + row.spacing
        width: row.label_width
        height: row.row_height
        text: Lang.t("对方声音来源", "Incoming audio")
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SelectField {
        id: field
        objectName: "source_field"
        row_label: Lang.t("对方声音来源", "Incoming audio")
        x: row.field_slot_x - 8
        y: 9.5
        width: Math.min(field.preferred_width, row.field_slot_width + 8)
        enabled: !(App.translating || App.venue_running || App.audio_preparing)
        expanded: row.root_state.device_sheet_shown && row.root_state.device_sheet_open
                  && row.root_state.device_sheet_kind === row.sheet_kind
        label: row.root_state.row_text(App.source_options, App.source_index)
        onClicked: row.root_state.toggle_device_sheet(false, row.sheet_kind)
        onAnchor_changed: (x, y, width, height) => row.root_state.device_row_rect_5
                          = Qt.rect(x, y, width, height)
    }

    Loader {
        objectName: "install_hifi_slot"
        active: row.button_shown
        x: row.field_slot_x + row.field_slot_width + row.spacing
        width: row.button_width
        height: row.row_height
        sourceComponent: InstallHiFiButton {
            root_state: row.root_state
        }
    }
}
