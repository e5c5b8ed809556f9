import QtQuick
import Velsor.Native

// The mark beside a choice: a green check while `ok`, an amber circled exclamation otherwise,
// 18 px at the left edge, centred on the widget's height. A screen reader hears the exclamation
// as `alert_label` where one is given.
Item {
    id: root

    property bool ok: false
    property string alert_label: ""

    Accessible.role: Accessible.StaticText
    Accessible.name: root.ok ? "" : root.alert_label
    Accessible.ignored: root.ok || root.alert_label === "" || !root.visible

    Loader {
        objectName: root.ok ? "check" : "alert"
        y: (root.height - 18) / 2
        width: 18
        height: 18
        sourceComponent: root.ok ? check_mark : alert_mark
    }

    Component {
        id: check_mark
        FittedPath {
            color: Theme.success
            path: "M 5 12 L 10 17 L 19 7"
        }
    }

    Component {
        id: alert_mark
        FittedPath {
            color: Theme.warning_text
            // A circle of radius 9 in eight 45° quadratics, clockwise from (21, 12), then the
            // bar and the dot of the exclamation mark.
            path: "M 21 12 Q 21 15.7279 18.364 18.364 Q 15.7279 21 12 21 Q 8.2721 21 5.636 18.364 "
                  + "Q 3 15.7279 3 12 Q 3 8.2721 5.636 5.636 Q 8.2721 3 12 3 Q 15.7279 3 18.364 5.636 "
                  + "Q 21 8.2721 21 12 M 12 8 L 12 13 M 12 16.5 L 12 16.51"
        }
    }
}
