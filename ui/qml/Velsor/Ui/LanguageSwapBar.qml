import QtQuick
import Velsor.Native
import Velsor.Ui

// The two languages of the page shown, as menu buttons that open the language picker for
// their side, with the swap button between them. Compact, for a header short of room, the
// buttons show the languages without their "I speak" / "They speak" captions. While the page's
// session runs the three are held: still reached by Tab, they change nothing and say why.
Row {
    id: bar

    required property RootState root_state
    property bool compact: false
    // The bar's width with its captions, whichever form it shows.
    readonly property real full_width: root_state.source_menu_button_width + swap_width
        + root_state.target_menu_button_width + 2 * spacing
    readonly property real swap_width: 36

    readonly property bool venue_page: App.current_page === WindowPage.Venue
    readonly property bool held: root_state.page_session_active
    // The venue's languages may offer no swap, nor a choice of input language: those controls
    // are not offered at all.
    readonly property bool swap_offered: !venue_page || App.venue_language_swap_available

    spacing: 2
    height: 36

    MenuButton {
        id: source_button
        objectName: "source_language_button"
        width: bar.root_state.source_menu_button_width - (bar.compact ? caption_room : 0)
        compact: bar.compact
        label: bar.root_state.page_source_heading
        value: bar.root_state.page_source_language_label
        enabled: !bar.venue_page || bar.root_state.row_count(App.venue_voices) > 1
        available: !bar.held
        unavailable_reason: bar.root_state.session_held_reason
        expanded: bar.root_state.language_picker_open && bar.root_state.language_picker_slot === 0
        onClicked: bar.root_state.toggle_language_picker(0)
    }

    ActionButton {
        objectName: "swap_button"
        width: bar.swap_width
        height: 36
        variant: "ghost"
        accessible_label: Lang.t("互换语言", "Swap languages")
        show_swap: true
        // A quick second press would swap straight back: it is taken as part of the first.
        single_press: true
        enabled: bar.swap_offered
        available: !bar.held
        fades_when_unavailable: true
        unavailable_reason: bar.root_state.session_held_reason
        // The keyboard stays here and the button keeps its name: the reader hears the languages
        // the swap leaves.
        onClicked: {
            bar.root_state.swap_page_languages()
            Announcer.languages_swapped()
        }
    }

    MenuButton {
        id: target_button
        objectName: "target_language_button"
        width: bar.root_state.target_menu_button_width - (bar.compact ? caption_room : 0)
        compact: bar.compact
        label: bar.root_state.page_target_heading
        value: bar.root_state.page_target_language_label
        available: !bar.held
        unavailable_reason: bar.root_state.session_held_reason
        expanded: bar.root_state.language_picker_open && bar.root_state.language_picker_slot === 1
        onClicked: bar.root_state.toggle_language_picker(1)
    }

    // The language picker opens under the button that opened it.
    WindowAnchor {
        target: source_button
        onMoved: (x, y, width) => bar.root_state.language_button_rect_0 = Qt.rect(x, y, width, 36)
    }
    WindowAnchor {
        target: target_button
        onMoved: (x, y, width) => bar.root_state.language_button_rect_1 = Qt.rect(x, y, width, 36)
    }
}
