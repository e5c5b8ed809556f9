import QtQuick
import QtQuick.Controls
import Velsor.Native
import Velsor.Ui

// The window itself: title, background, font and size limits, the hidden measuring text, and
// the main key scope that holds the 25 conditional layers. Everything the user sees is drawn
// by the layers.
ApplicationWindow {
    id: window

    // The component of each layer that exists, by layer name (an URL or a Component).
    // A layer is created while its condition holds and dropped when it stops holding.
    property var layer_sources: ({ "main_workspace": main_workspace_component })

    readonly property alias root_state: root_state
    readonly property alias conditions: conditions
    readonly property alias main_scope: main_scope

    width: root_state.window_preferred_width
    height: root_state.window_preferred_height
    minimumWidth: Math.min(root_state.window_preferred_width, 980)
    minimumHeight: Math.min(root_state.window_preferred_height, 760)
    color: Theme.dark_mode ? "#1f1f1f" : "#fafafa"
    title: root_state.window_title
    font.family: App.ui_font_family

    RootState {
        id: root_state
        window_width: window.width
        window_height: window.height
        service_name_min_width: Math.min(measuring_text.implicitWidth, measuring_text.contentWidth)
        service_name_preferred_width: measuring_text.implicitWidth
        service_name_min_height: Math.min(measuring_text.implicitHeight, measuring_text.contentHeight)
        service_name_preferred_height: measuring_text.implicitHeight
        source_menu_button_width: source_menu_measure.width
        target_menu_button_width: target_menu_measure.width
    }

    LayerConditions {
        id: conditions
        state: root_state
    }

    // Never drawn: only their measured sizes are used (the service name in the header's font,
    // and the header's two language buttons with the texts they show).
    Item {
        clip: true
        width: 0
        height: 0
        visible: false
        Text {
            id: measuring_text
            text: root_state.page_service_name
            font.pixelSize: 16
            font.weight: 600
            font.family: App.ui_font_family
        }
        MenuButton {
            id: source_menu_measure
            y: (window.height - 36) * 0.5
            enabled: !root_state.page_session_active
            label: root_state.page_source_heading
            value: root_state.page_source_language_label
        }
        MenuButton {
            id: target_menu_measure
            y: (window.height - 36) * 0.5
            enabled: !root_state.page_session_active
            label: root_state.page_target_heading
            value: root_state.page_target_language_label
        }
    }

    Component {
        id: main_workspace_component
        MainWorkspace {
            root_state: window.root_state
        }
    }

    FocusScope {
        id: main_scope
        anchors.fill: parent
        focus: true

        Item {
            id: layer_anchor
        }

        Repeater {
            model: conditions.order
            delegate: Loader {
                required property string modelData
                readonly property var layer_source: window.layer_sources[modelData]
                objectName: "layer:" + modelData
                anchors.fill: parent
                active: conditions[modelData] && layer_source !== undefined
                source: typeof layer_source === "string" ? layer_source : ""
                sourceComponent: (layer_source !== undefined && typeof layer_source !== "string")
                                 ? layer_source : null
            }
        }
    }

    Component.onCompleted: main_scope.forceActiveFocus()
}
