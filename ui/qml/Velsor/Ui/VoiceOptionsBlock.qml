import QtQuick
import Velsor.Native
import Velsor.Ui

// The two voice choices for translated speech, Qwen's above Doubao's: each row shows the
// voice in use in its box and says how that kind of voice behaves. The voice lists and the
// choice live in the window; the block shows what its host binds and reports which row the
// user opened, where each row's box sits, and when the keyboard leaves the block. It keeps no
// state of its own.
Item {
    id: block

    // Each row's note: whether that service clones the speaker in real time.
    property bool doubao_realtime: false
    property bool qwen_realtime: false
    // The text in each row's box.
    property string doubao_value: ""
    property string qwen_value: ""
    // The voice list the window deals with is Doubao's (else Qwen's), and whether it is open.
    property bool doubao_menu: false
    property bool menu_open: false
    // The row of that list takes the keyboard back (each change to true).
    property bool menu_refocus: false
    // The rows cannot be changed now (a running translation holds its voice): they stay in the
    // Tab order, look unavailable, open nothing and tell a screen reader why.
    property bool rows_available: true
    property string unavailable_reason: ""

    // The rows draw their own bottom rules, so they stand without a gap.
    readonly property real block_height: qwen_row.height + doubao_row.height
    readonly property Item qwen_row: qwen_row
    readonly property Item doubao_row: doubao_row

    readonly property string realtime_note: Lang.t("按每路输入实时克隆说话人音色，无需预先创建",
                                                   "Clone each input speaker in real time; no pre-created voice is needed")

    // A row reports where its box is, in window coordinates.
    signal anchor_changed(real x, real y, real width, real height, bool doubao)
    // The keyboard leaves the block: Shift+Tab on the Qwen row, Tab on the Doubao row.
    signal focus_exit(bool backward)
    signal row_activated(bool doubao)

    // A Tab on a row: inside the block it moves between the two rows, past either end it
    // leaves the block.
    function tab_from(doubao, backward) {
        if (doubao === backward)
            (doubao ? qwen_row : doubao_row).focus_picker()
        else
            focus_exit(backward)
    }

    // A Tab in the voice list closed it: the keyboard moves on from the row of that list.
    function tab_from_list(backward) {
        tab_from(doubao_menu, backward)
    }

    implicitHeight: block_height
    height: block_height

    ValuePickerRow {
        id: qwen_row
        objectName: "qwen_voice_row"
        width: block.width
        title: Lang.t("千问音色", "Qwen voice")
        description: block.qwen_realtime ? block.realtime_note
                                         : Lang.t("切换后请重新开始翻译；两路译声使用同一音色",
                                                  "Restart translation after switching; both directions share one voice")
        value: block.qwen_value
        expanded: block.menu_open && !block.doubao_menu
        focus_request: block.menu_refocus && !block.doubao_menu
        available: block.rows_available
        unavailable_reason: block.unavailable_reason
        onOpen_requested: block.row_activated(false)
        onAnchor_changed: (x, y, width, height) => block.anchor_changed(x, y, width, height, false)
        onTab_pressed: backward => block.tab_from(false, backward)
    }

    ValuePickerRow {
        id: doubao_row
        objectName: "doubao_voice_row"
        y: qwen_row.height
        width: block.width
        title: Lang.t("豆包音色", "Doubao voice")
        description: block.doubao_realtime ? block.realtime_note
                                           : Lang.t("固定音色用于中文或英语译声；两路译声使用同一音色",
                                                    "Fixed voices support Chinese or English; both directions use the same voice")
        value: block.doubao_value
        expanded: block.menu_open && block.doubao_menu
        focus_request: block.menu_refocus && block.doubao_menu
        available: block.rows_available
        unavailable_reason: block.unavailable_reason
        onOpen_requested: block.row_activated(true)
        onAnchor_changed: (x, y, width, height) => block.anchor_changed(x, y, width, height, true)
        onTab_pressed: backward => block.tab_from(true, backward)
    }
}
