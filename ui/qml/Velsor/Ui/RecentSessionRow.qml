import QtQuick
import Velsor.Native
import Velsor.Ui

// One stored session in the sidebar: its title as a navigation entry. A click shows the
// history page and asks the application to load that record.
NavIcon {
    id: row

    required property string record_id
    required property string title

    objectName: "recent_session:" + record_id
    label: title
    implicitHeight: 34
    active: App.current_page === WindowPage.History && record_id === App.history_selected_id

    onClicked: {
        App.show_page(WindowPage.History)
        App.invoke_select_record(record_id)
    }
}
