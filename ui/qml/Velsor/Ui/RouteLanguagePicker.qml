import QtQuick
import QtQuick.Controls.Basic
import Velsor.Native
import Velsor.Ui

// One route of the per-route language panel: its title, then a drop-down for the language
// that enters the route and one for the language the translation is spoken in. A pick shows
// only once the panel's `language_indexes` holds it: the drop-down returns to that entry.
//
// While the panel's pickers cannot be changed (`pickers_available` false) each drop-down looks
// unavailable as a held language row does (its texts faded, its box muted, the keyboard's ring
// at full colour), stays in the Tab order, opens nothing and tells a screen reader why.
Item {
    id: row

    required property Item panel
    property int route: 0

    readonly property real column_width: Math.max((width - panel.route_title_width - 24) / 2, 0)

    height: Math.max(title.implicitHeight,
                    pickers.count > 0 && pickers.itemAt(0) ? pickers.itemAt(0).height : 0)

    Text {
        id: title
        objectName: "route_title"
        width: row.panel.route_title_width
        height: row.height
        text: row.route === 0 ? row.panel.speak_title_text : row.panel.listen_title_text
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.DemiBold
        font.family: App.ui_font_family
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        id: pickers
        model: 2
        Item {
            id: column

            required property int index
            readonly property int slot: row.route * 2 + index
            readonly property int selected_index: {
                const list = row.panel.language_indexes
                const value = list && slot < list.length ? Number(list[slot]) : 0
                return isNaN(value) ? 0 : value
            }
            readonly property string accessible_label: (row.route === 0
                ? (index === 0 ? Lang.t("我说", "I speak") : Lang.t("对方听", "They hear"))
                : (index === 0 ? Lang.t("对方说", "They speak") : Lang.t("我听", "I hear")))
                + " · " + (index === 0 ? Lang.t("输入语言", "Input language") : Lang.t("译声语言", "Spoken output"))

            readonly property bool available: row.panel.pickers_available
            readonly property real content_opacity: available ? 1 : row.panel.held_opacity

            objectName: "route_picker_" + slot
            x: row.panel.route_title_width + 12 + index * (row.column_width + 12)
            width: row.column_width
            height: label.height + 6 + combo.height

            TextLabel {
                id: label
                objectName: "label"
                opacity: column.content_opacity
                width: column.width
                text: column.index === 0 ? Lang.t("输入语言（60种）", "Input language (60)")
                                         : Lang.t("译声语言（29种）", "Spoken output (29)")
                font_size: 12
                color: Theme.text_muted
            }

            ComboBox {
                id: combo
                objectName: "combo"
                y: label.height + 6
                width: Math.max(column.width, 0)
                model: column.index === 0 ? row.panel.input_languages : row.panel.output_languages
                currentIndex: column.selected_index
                font.pixelSize: Theme.text_size_body
                font.family: App.ui_font_family
                // The list takes its font from the window, not from the drop-down: it names the
                // interface family too, at the style's own size.
                popup.font.family: App.ui_font_family
                palette.button: column.available ? Theme.surface : Theme.hover_overlay
                palette.buttonText: Theme.text
                palette.base: Theme.surface
                palette.text: Theme.text
                palette.window: Theme.surface
                palette.windowText: Theme.text
                palette.highlight: Theme.accent
                palette.highlightedText: Theme.on_accent
                palette.mid: Theme.border
                palette.dark: Theme.text_muted
                palette.light: Theme.surface
                Accessible.name: column.accessible_label
                Accessible.description: column.available ? "" : row.panel.unavailable_reason
                // Held: every key but the ones that move on or close (Tab, Shift+Tab, Escape)
                // is taken, pressed and released, before the drop-down sees it, so none opens
                // or changes it (Space opens it on its release).
                function held_key(event) {
                    return !column.available && !KeyText.is_tab(event)
                            && KeyText.text(event) !== KeyText.escape_text
                }
                Keys.onPressed: event => event.accepted = held_key(event)
                Keys.onReleased: event => event.accepted = held_key(event)
                onActivated: index => {
                    if (index !== column.selected_index)
                        row.panel.language_selected(column.slot, index)
                    currentIndex = Qt.binding(() => column.selected_index)
                }
                popup.onVisibleChanged: row.panel.language_list_toggled(column.slot, popup.visible)

                Binding {
                    target: combo.contentItem
                    property: "opacity"
                    value: column.content_opacity
                }
                Binding {
                    target: combo.indicator
                    property: "opacity"
                    value: column.content_opacity
                }
                // Held: a press on the drop-down reaches nothing.
                MouseArea {
                    objectName: "held_pointer"
                    anchors.fill: parent
                    enabled: !column.available
                    acceptedButtons: Qt.AllButtons
                }
            }

            WindowAnchor {
                target: column
                onMoved: (window_x, window_y, width) => row.panel.language_picker_moved(
                             column.slot, window_x + Math.max(width, 0) * 0.5, window_y + combo.height * 0.5)
            }
        }
    }
}
