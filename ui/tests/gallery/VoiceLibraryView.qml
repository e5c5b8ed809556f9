import QtQuick
import Velsor.Native
import Velsor.Ui

// The voice library layer alone over the page background, fed by the window's values (set by
// the screenshot tool); `voice_count` fills the list with that many saved voices (the first in
// use, the second not fitting the settings), and a non-empty `pending_voice_name` opens the
// postpaid confirmation for it.
Rectangle {
    id: view

    property int voice_count: 0
    property string pending_voice_name: ""

    color: Theme.background

    function voices(count) {
        const rows = []
        for (let i = 0; i < count; ++i) {
            const number = String(i + 1).padStart(2, "0")
            const doubao = !App.voice_provider_qwen
            const id = doubao ? "S_7xK2mP" + number : "qwen-tts-vc-velsor-" + number
            rows.push({
                title: doubao ? id : id + " · 2026-12-0" + (1 + i % 9) + "T09:30:00Z",
                id: id,
                name: "VelsorVoice" + number,
                needs_confirmation: false,
                usable: i !== 1,
                selected: i === 0
            })
        }
        return rows
    }

    VoiceLibraryHost {
        id: host
        anchors.fill: parent
    }

    Component.onCompleted: {
        if (voice_count > 0)
            App.set_saved_voices(voices(voice_count))
        // After the panel has put the keyboard on its close button, as a row's choice would.
        if (pending_voice_name !== "")
            Qt.callLater(() => {
                host.panel.pending_voice_name = pending_voice_name
                host.panel.pending_voice_id = "S_pending"
            })
    }
}
