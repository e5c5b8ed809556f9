import QtQuick
import Velsor.Native
import Velsor.Ui

// The reference audio page's state rows, each present only while its condition holds and in
// this order, 12 px apart: the microphone hint, the processing row, the recording row with its
// level bar, the loaded sample's name and details, and the status message. They only display.
Column {
    id: rows

    property bool microphone_available: true
    property bool job_active: false
    property bool recording: false
    property bool playable: false
    property int status_code: 0
    property string status_message: ""
    property string duration_text: ""
    property real level: 0
    property string file_text: ""
    property string detail_text: ""

    // Whether any row is present: an empty block takes no room in the page's column.
    readonly property bool any_shown: !microphone_available || job_active || recording || playable
                                      || ReferencePageRules.shows_status(status_code)

    spacing: 12

    Loader {
        objectName: "microphone_hint_row"
        active: !rows.microphone_available
        visible: active
        width: rows.width
        sourceComponent: TextLabel {
            objectName: "microphone_hint"
            width: rows.width
            text: Lang.t("请在音频设置中选择可用的物理麦克风，也可直接选择 WAV 文件。",
                         "Select an available physical microphone in audio settings, or choose a WAV file.")
            font_size: 12
            color: Theme.text_muted
            wrap: "word-wrap"
        }
    }

    Loader {
        objectName: "processing_row"
        active: rows.job_active
        visible: active
        width: rows.width
        sourceComponent: Item {
            width: rows.width
            height: Math.max(12, processing_text.implicitHeight)
            Spinner {
                objectName: "processing_spinner"
                width: 12
                height: 12
                compact: true
            }
            Text {
                id: processing_text
                objectName: "processing_text"
                x: 20
                width: Math.max(rows.width - x, 0)
                height: parent.height
                text: Lang.t("正在处理参考音频…", "Processing reference audio…")
                font.pixelSize: Theme.text_size_sm
                font.family: App.ui_font_family
                color: Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "recording_row"
        active: rows.recording
        visible: active
        width: rows.width
        sourceComponent: Item {
            width: rows.width
            height: Math.max(8, recording_text.implicitHeight)
            Text {
                id: recording_text
                objectName: "recording_text"
                width: Math.max(rows.width - level_track.width - 12, 0)
                height: parent.height
                text: Lang.t("正在录制", "Recording") + " · " + rows.duration_text
                font.pixelSize: Theme.text_size_sm
                font.family: App.ui_font_family
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                id: level_track
                objectName: "level_track"
                x: rows.width - width
                width: ReferencePageRules.level_fill(1)
                height: 8
                radius: 4
                color: Theme.border
                // Grows from the middle of the track towards both ends.
                Rectangle {
                    objectName: "level_fill"
                    width: ReferencePageRules.level_fill(rows.level)
                    x: (level_track.width - width) / 2
                    height: 8
                    radius: 4
                    color: Theme.accent
                }
            }
        }
    }

    Loader {
        objectName: "sample_row"
        active: rows.playable
        visible: active
        width: rows.width
        sourceComponent: Column {
            width: rows.width
            spacing: 4
            Text {
                objectName: "sample_title"
                width: rows.width
                text: rows.file_text !== "" ? rows.file_text : Lang.t("录制的音频", "Recorded audio")
                elide: Text.ElideRight
                font.pixelSize: Theme.text_size_sm
                font.family: App.ui_font_family
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "sample_detail"
                width: rows.width
                text: rows.detail_text
                font.pixelSize: Theme.text_size_xs
                font.family: App.ui_font_family
                color: Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "status_row"
        active: ReferencePageRules.shows_status(rows.status_code)
        visible: active
        width: rows.width
        sourceComponent: TextLabel {
            objectName: "status_message"
            width: rows.width
            text: rows.status_message
            font_size: 12
            color: Theme.danger
            wrap: "word-wrap"
        }
    }
}
