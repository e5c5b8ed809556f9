import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The two answers to a postpaid voice's first use: "Cancel" (80 px) and "Confirm and use"
// (140 px), 8 px apart, exactly 228 × 36; a host lays it at the end of a wider row.
RowLayout {
    id: row

    property bool confirm_enabled: true

    signal cancel_clicked
    signal confirm_clicked

    readonly property alias cancel_button: cancel_button
    readonly property alias confirm_button: confirm_button

    spacing: 8
    Layout.alignment: Qt.AlignRight
    Layout.minimumWidth: 228
    Layout.maximumWidth: 228
    Layout.minimumHeight: 36
    Layout.maximumHeight: 36

    ActionButton {
        id: cancel_button
        objectName: "cancel_button"
        Layout.preferredWidth: 80
        Layout.minimumWidth: 80
        Layout.maximumWidth: 80
        implicitHeight: 36
        compact: false
        variant: "secondary"
        text: Lang.t("取消", "Cancel")
        onClicked: row.cancel_clicked()
    }
    ActionButton {
        id: confirm_button
        objectName: "confirm_button"
        Layout.preferredWidth: 140
        Layout.minimumWidth: 140
        Layout.maximumWidth: 140
        implicitHeight: 36
        compact: false
        variant: "primary"
        enabled: row.confirm_enabled
        text: Lang.t("确认并使用", "Confirm and use")
        onClicked: row.confirm_clicked()
    }
}
