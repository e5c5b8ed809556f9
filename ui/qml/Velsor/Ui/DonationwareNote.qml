import QtQuick
import Velsor.Native

// The terms of the two VB-Audio cables, one muted paragraph as high as its wrapped lines.
TextLabel {
    objectName: "donationware_note"
    height: implicitHeight
    text: Lang.t("VB-CABLE 与 Hi-Fi Cable 为 VB-Audio Donationware；专业及企业使用请根据官方许可要求购买相应许可证。", "VB-CABLE and Hi-Fi Cable are VB-Audio donationware. Follow the official licensing terms for professional and enterprise use.")
    font_size: 12
    wrap: "word-wrap"
    color: Theme.text_muted
}
