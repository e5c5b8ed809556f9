import QtQuick
import Velsor.Native
import Velsor.Ui

// Between the search field and the empty list while a search matches nothing: which text found
// nothing, and a link that clears the search. The message wraps, and the block grows with it.
Item {
    id: block

    // Gives the keyboard back to the page's search field after a clear.
    signal search_cleared

    readonly property real message_height: message.implicitHeight

    implicitHeight: message_height + 58
    height: implicitHeight

    // The full list is asked for before the field empties: once the application has refilled
    // the list the page stays, where an empty field over an empty list would replace it for a
    // moment. Either step may remove this block, so the window is held in a local, and the
    // page is asked first to focus its field once the clearing is over. A key that pressed the
    // link is held as a prompt's answer is: pressed again right after, it would reach the field
    // the keyboard goes to and search for a space.
    function clear_search() {
        const app = App
        if (block.Window.window && block.Window.window.prompt_keys)
            block.Window.window.prompt_keys.prompt_closed()
        block.search_cleared()
        app.invoke_history_search_changed("")
        app.history_search_text = ""
    }

    TextLabel {
        id: message
        objectName: "no_match_message"
        x: 18
        y: 16
        width: 263
        height: implicitHeight
        text: Lang.t("没有与“{}”匹配的记录", "No records match “{}”").replace("{}", () => App.history_search_text)
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }

    // Never drawn: the link's label at its font, for the link's width.
    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: link_measure
            text: clear_link.text
            font.pixelSize: Theme.text_size_xs
            font.weight: Font.Medium
            font.family: App.ui_font_family
        }
    }

    ActionButton {
        id: clear_link
        objectName: "clear_search_link"
        x: 18
        y: block.message_height + 16
        width: link_measure.implicitWidth
        height: 26
        variant: "link"
        font_size: 12
        text: Lang.t("清除搜索", "Clear search")
        onClicked: block.clear_search()
    }
}
