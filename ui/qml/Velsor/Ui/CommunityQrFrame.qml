import QtQuick
import Velsor.Native

// The WeChat group's QR code in a white 280 px square: the picture once it is ready, else a
// centred line that says it is loading, that loading failed (in red) or how to load it.
Rectangle {
    id: frame

    property bool ready: false
    property bool loading: false
    property bool failed: false
    // The picture's address (the window's image, or a file in tests and pictures).
    property string source: ""

    readonly property int status: AccountTabRules.qr_status_of(loading, failed)
    // Grey on the white frame in both themes.
    readonly property color status_grey: "#6b6b6b"

    width: 280
    height: 280
    radius: 8
    color: "#ffffff"
    border.width: 1
    border.color: Theme.border

    Loader {
        active: frame.ready
        x: 8
        y: 8
        width: 264
        height: 264
        sourceComponent: Image {
            objectName: "qr_image"
            source: frame.source
            fillMode: Image.PreserveAspectFit
            smooth: true
            asynchronous: false
            Accessible.role: Accessible.Graphic
            Accessible.name: Lang.t("微信客户群入群二维码", "WeChat group QR code")
        }
    }

    Loader {
        active: !frame.ready
        x: 16
        y: 16
        width: 248
        height: 248
        sourceComponent: TextLabel {
            objectName: "qr_status_text"
            text: frame.status === AccountTabRules.QrLoading
                  ? Lang.t("正在加载最新二维码…", "Loading the latest QR code…")
                  : frame.status === AccountTabRules.QrFailed
                    ? Lang.t("二维码加载失败，请检查网络后重试。", "Unable to load the QR code. Check your connection and retry.")
                    : Lang.t("点击刷新获取最新二维码。", "Refresh to load the latest QR code.")
            font_size: 14
            color: frame.failed ? Theme.danger : frame.status_grey
            horizontal_alignment: "center"
            vertical_alignment: "center"
            wrap: "word-wrap"
        }
    }
}
