import QtQuick
import Velsor.Native
import Velsor.Ui

// The live panel's set-up note: what to choose in the meeting app (or at the venue), with the
// link to the meeting set-up example beside it when the page offers one.
Item {
    id: note_row

    // The live panel it belongs to: its page and the root state.
    required property Item live_panel

    objectName: "setup_note_row"
    readonly property real hint_width: Lang.english ? 156 : 98
    readonly property real hint_height: 24
    readonly property real spacing: 6
    width: parent.width
    height: Math.max(note.implicitHeight, example_link.active ? hint_height : 0)

    TextLabel {
        id: note
        objectName: "setup_note"
        width: Math.min(implicitWidth, note_row.width
                        - (example_link.active ? note_row.hint_width + note_row.spacing : 0))
        // As high as the row, so that the note and its link share one centre line.
        height: note_row.height
        text: live_panel.venue
              ? Lang.t("现场话筒或调音台接入采集设备，译声从所选扬声器播报",
                       "Connect the venue microphone or mixer to capture; translated speech plays through your speaker")
              : (live_panel.ready_window && App.virtual_devices_missing && !App.audio_server_away
                 ? Lang.t("安装内置音频组件，即可把译声送进会议",
                          "Install the bundled audio component to send translated speech into calls")
                 : Lang.t("在会议软件（Zoom、腾讯会议等）的音频设置里选择",
                          "In your meeting app's audio settings (Zoom, Tencent Meeting, etc.), choose"))
        font_size: 12
        line_height: 18
        wrap: "word-wrap"
        vertical_alignment: "center"
        color: Theme.text_muted
    }

    Loader {
        id: example_link
        active: live_panel.root_state.meeting_example_available
        x: note.width + note_row.spacing
        y: (note_row.height - note_row.hint_height) / 2
        width: note_row.hint_width
        height: note_row.hint_height
        sourceComponent: SetupExampleLink {
            root_state: live_panel.root_state
        }
    }
}
