import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The country calling code (86 px) and the national number side by side; both edit the
// window's values, which the code request handlers read and check.
RowLayout {
    property bool read_only: false
    readonly property alias number_field: number_field

    objectName: "phone_number_row"
    spacing: 8

    TextField {
        objectName: "country_code_field"
        Layout.preferredWidth: 86
        Layout.maximumWidth: 86
        Layout.preferredHeight: 38
        placeholder: "+86"
        accessible_label: Lang.t("国家或地区区号", "Country calling code")
        read_only: parent.read_only
        // Follows the window's value also after the user typed (two-way).
        Binding on text {
            value: App.phone_country_code
        }
        onEdited: text => App.edit_sign_in_field(SignInField.CountryCode, text)
    }
    TextField {
        id: number_field
        objectName: "phone_number_field"
        Layout.fillWidth: true
        Layout.minimumWidth: 160
        Layout.preferredHeight: 38
        placeholder: Lang.t("手机号", "Phone number")
        accessible_label: placeholder
        read_only: parent.read_only
        // Follows the window's value also after the user typed (two-way).
        Binding on text {
            value: App.phone_number
        }
        onEdited: text => App.edit_sign_in_field(SignInField.PhoneNumber, text)
    }
}
