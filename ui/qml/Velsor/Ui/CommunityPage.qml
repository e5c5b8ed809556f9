import QtQuick
import Velsor.Native

// The settings window's Contact us page (settings tab 5): the CommunityTab fed from the window's
// community and QR state, its requests turned into the window's actions.
CommunityTab {
    objectName: "community_page"
    invite_link: App.community_invite_link
    open_failed: App.community_open_failed
    qr_loading: App.wechat_qr_loading
    qr_failed: App.wechat_qr_failed
    qr_ready: App.wechat_qr_ready
    qr_source: App.wechat_qr_image_source
    window_ready: App.windows_platform

    onJoin_discord: App.invoke_open_community_invite()
    onCopy_invite_link: text => App.invoke_copy_text(text)
    onRefresh_qr: App.invoke_refresh_wechat_qr()
}
