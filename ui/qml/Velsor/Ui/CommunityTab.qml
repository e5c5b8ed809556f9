import QtQuick
import QtQuick.Controls
import Velsor.Native

// The settings window's Contact us page body: the Discord invite (the link, Join and Copy, a
// note when the browser could not open it) and the WeChat group's QR code with its refresh
// button, in a scrolling column with the tab's own scroll bar. It shows what its host binds
// and raises the three requests.
Item {
    id: tab

    property string invite_link: ""
    property bool open_failed: false
    property bool qr_loading: false
    property bool qr_failed: false
    property bool qr_ready: false
    property string qr_source: ""
    property bool window_ready: false

    signal join_discord
    signal copy_invite_link(string text)
    signal refresh_qr

    readonly property int qr_status: AccountTabRules.qr_status_of(qr_loading, qr_failed)
    readonly property real viewport_width: Math.max(width - 16, 0)
    readonly property real line_width: Math.max(viewport_width - 40, 0)
    readonly property real content_height: column.implicitHeight
    readonly property bool own_bar: AccountTabRules.shows_own_scroll_bar(window_ready, content_height, height)
    readonly property Flickable flickable: scroller

    Flickable {
        id: scroller
        WheelScroll { area: scroller }
        FocusScroll { area: scroller }
        objectName: "community_scroll"
        anchors.fill: parent
        contentWidth: tab.viewport_width
        contentHeight: Math.max(column.implicitHeight, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // Until the window is ready the toolkit's own bar shows as needed; then the tab's.
        ScrollBar.vertical: ScrollBar {
            objectName: "community_toolkit_bar"
            policy: tab.window_ready ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }

        Column {
            id: column
            objectName: "community_column"
            width: tab.viewport_width
            leftPadding: 28
            rightPadding: 12
            bottomPadding: 24
            spacing: 12

            SectionHeading {
                objectName: "discord_heading"
                width: tab.line_width
                text: "Discord"
                first: true
            }
            TextLabel {
                objectName: "discord_intro"
                width: tab.line_width
                height: implicitHeight
                text: Lang.t("加入社区，咨询使用问题或反馈建议。", "Join our community for help and feedback.")
                font_size: 14
                color: Theme.text_muted
                wrap: "word-wrap"
            }
            TextLabel {
                objectName: "invite_link_text"
                width: tab.line_width
                height: implicitHeight
                text: tab.invite_link
                font_size: 14
                color: Theme.text
                wrap: "word-wrap"
            }
            Item {
                width: tab.line_width
                height: 36
                ActionButton {
                    objectName: "join_discord_button"
                    width: 148
                    height: 36
                    compact: false
                    text: Lang.t("加入 Discord", "Join Discord")
                    // The invite opens in the browser once, however quickly it is pressed again.
                    single_press: true
                    variant: "secondary"
                    onClicked: tab.join_discord()
                }
                ActionButton {
                    objectName: "copy_invite_button"
                    x: 156
                    width: 148
                    height: 36
                    compact: false
                    text: Lang.t("复制邀请链接", "Copy invite link")
                    variant: "secondary"
                    onClicked: tab.copy_invite_link(tab.invite_link)
                }
            }
            TextLabel {
                objectName: "invite_note"
                width: tab.line_width
                height: implicitHeight
                text: Lang.t("此邀请链接长期有效。", "This invite link does not expire.")
                font_size: 12
                color: Theme.text_muted
                wrap: "word-wrap"
            }
            Loader {
                // Absent, it takes neither a cell nor a spacing.
                active: tab.open_failed
                visible: active
                width: tab.line_width
                sourceComponent: TextLabel {
                    objectName: "open_failed_note"
                    height: implicitHeight
                    text: Lang.t("无法打开浏览器，请复制邀请链接后打开。", "Unable to open your browser. Copy and open the invite link.")
                    font_size: 12
                    color: Theme.danger
                    wrap: "word-wrap"
                }
            }
            SectionHeading {
                objectName: "wechat_heading"
                width: tab.line_width
                text: Lang.t("微信客户群", "WeChat group")
            }
            TextLabel {
                objectName: "wechat_intro"
                width: tab.line_width
                height: implicitHeight
                text: Lang.t("用微信扫描下方二维码加入客户群。", "Scan the QR code with WeChat to join our customer group.")
                font_size: 14
                color: Theme.text_muted
                wrap: "word-wrap"
            }
            CommunityQrFrame {
                objectName: "qr_frame"
                ready: tab.qr_ready
                loading: tab.qr_loading
                failed: tab.qr_failed
                source: tab.qr_source
            }
            Item {
                width: tab.line_width
                height: 36
                ActionButton {
                    objectName: "refresh_qr_button"
                    width: 156
                    height: 36
                    compact: false
                    text: tab.qr_status === AccountTabRules.QrLoading ? Lang.t("加载中…", "Loading…")
                          : tab.qr_status === AccountTabRules.QrFailed ? Lang.t("重试", "Retry")
                          : Lang.t("刷新二维码", "Refresh QR code")
                    variant: "secondary"
                    // "Retry" alone does not say what is tried again: a screen reader hears the
                    // code it loads.
                    acts_on: tab.qr_status === AccountTabRules.QrFailed
                        ? Lang.t("微信客户群二维码", "WeChat group QR code") : ""
                    // While a code loads the button takes no press, yet it keeps the keyboard
                    // that pressed it: a disabled button would drop it to nothing, and the
                    // reader would not hear "Retry" or "Refresh QR code" when the load ends.
                    available: !tab.qr_loading
                    unavailable_reason: Lang.t("正在加载最新二维码…", "Loading the latest QR code…")
                    onClicked: tab.refresh_qr()
                }
            }
            // A stop of the keyboard: the page's last cell, below its last button, it stood cut
            // off at the foot of a low window's page with that button in view.
            FocusableNote {
                objectName: "qr_note"
                width: tab.line_width
                text: Lang.t("二维码与官网同步，定期更新；如已过期，请刷新后重试。",
                             "The QR code is updated with our website. Refresh if it has expired.")
                font_size: 12
            }
        }
    }

    Loader {
        active: tab.own_bar
        x: tab.width - 15
        y: (tab.height - scroller.height) / 2
        sourceComponent: ThemedScrollBar {
            objectName: "community_scroll_bar"
            height: scroller.height
            page_size: scroller.height
            maximum: Math.max(scroller.contentHeight - scroller.height, 0)
            onScrolled: scroller.contentY = scroller.originY - value
            Binding on value {
                value: -(scroller.contentY - scroller.originY)
            }
        }
    }
}
