import QtQuick
import Velsor.Native
import Velsor.Ui

// The contact page alone, as the settings frame hosts it for tab 5, on the settings surface.
// The window's properties choose what it shows; a ready QR code is the sample picture beside
// this file, never one from the network.
Rectangle {
    id: view

    color: Theme.surface

    CommunityPage {
        width: view.width
        height: view.height
        qr_source: App.wechat_qr_ready ? Qt.resolvedUrl("wechat-qr-sample.png") : ""
    }
}
