import QtQuick
import Velsor.Native
import Velsor.Ui

// The link beside the set-up note that opens the meeting set-up example; it tells the window
// where it stands once made and whenever it moves or changes its width.
ActionButton {
    id: link

    objectName: "setup_example_link"

    required property RootState root_state

    variant: "link"
    font_size: 12
    text: App.windows_platform ? Lang.t("配置参考", "Configuration reference")
                               : Lang.t("查看配置示例", "View setup example")
    onClicked: root_state.meeting_setup_example_open = true

    WindowAnchor {
        target: link
        // Nothing is kept while the example is not offered (the link is on its way out).
        onMoved: (window_x, window_y, width) => {
            if (link.root_state.meeting_example_available)
                link.root_state.meeting_example_offsets = [window_x, window_y, width, link.height]
        }
    }
}
