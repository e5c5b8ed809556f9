import QtQuick
import Velsor.Native

// The personal API usage list before any record: a tinted 108 px card with a title and a note.
Rectangle {
    id: card

    height: 108
    radius: 12
    color: Theme.accent_soft

    Column {
        x: 20
        y: 20
        width: Math.max(card.width - 40, 0)
        spacing: 8

        TextLabel {
            objectName: "empty_title"
            width: parent.width
            height: implicitHeight
            text: Lang.t("暂无自带 API 用量", "No personal API usage yet")
            font_size: 16
            font_weight: Font.DemiBold
            color: Theme.text
        }
        TextLabel {
            objectName: "empty_body"
            width: parent.width
            height: implicitHeight
            text: Lang.t("使用自带 API 完成翻译后，用量会显示在这里。服务商未返回的 Token 不会计为 0。",
                         "Your personal API usage will appear here after a translation. Unreported Token usage is not counted as zero.")
            font_size: 12
            color: Theme.text_muted
            wrap: "word-wrap"
        }
    }
}
