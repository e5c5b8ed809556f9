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
    property var layer_sources: ({})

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
    }

    LayerConditions {
        id: conditions
        state: root_state
    }

    // Never drawn: only its measured size is used (the service name in the header's font).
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
