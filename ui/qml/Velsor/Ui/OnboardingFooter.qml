import QtQuick
import Velsor.Native
import Velsor.Ui

// The first-run guide's footer: Back, "Configure later" and the primary button, each sized to
// its text.
Item {
    id: footer

    // The guide whose step the footer moves.
    required property Item guide
    readonly property alias primary_button: primary_button
    readonly property alias later_button: later_button

    objectName: "onboarding_footer"
    height: footer.guide.footer_height

    TextMetrics {
        id: back_metrics
        font.family: App.ui_font_family
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        text: back_button.text
    }
    TextMetrics {
        id: later_metrics
        font.family: App.ui_font_family
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        text: later_button.text
    }
    TextMetrics {
        id: primary_metrics
        font.family: App.ui_font_family
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.Medium
        text: footer.guide.primary_text
    }

    ActionButton {
        id: back_button
        objectName: "back_button"
        moves_a_step: true
        visible: OnboardingRules.back_at(footer.guide.step)
        x: footer.guide.inset
        y: 16
        width: Math.ceil(back_metrics.advanceWidth) + 34
        height: 39
        variant: "ghost"
        compact: false
        text: Lang.t("上一步", "Back")
        onClicked: footer.guide.go_back()
        // The first step has no Back: the keyboard that pressed it back there goes on to the
        // step's own button instead of staying with a button no longer shown.
        onVisibleChanged: {
            if (!visible && focused)
                primary_button.take_focus()
        }
    }

    ActionButton {
        id: later_button
        objectName: "later_button"
        visible: OnboardingRules.later_at(footer.guide.step, App.virtual_devices_missing)
        enabled: OnboardingRules.later_enabled_while(App.install_requested)
        x: primary_button.x - 8 - width
        y: 16
        width: Math.ceil(later_metrics.advanceWidth) + 34
        height: 39
        variant: "ghost"
        compact: false
        text: Lang.t("稍后配置", "Configure later")
        onClicked: footer.guide.skip_install()
    }

    ActionButton {
        id: primary_button
        objectName: "primary_button"
        moves_a_step: true
        x: footer.width - footer.guide.inset - width
        y: 16
        width: Math.ceil(primary_metrics.advanceWidth) + OnboardingRules.allowance_at(footer.guide.step)
        height: 39
        variant: "primary"
        compact: false
        enabled: footer.guide.primary_enabled
        text: footer.guide.primary_text
        label_inset: OnboardingRules.arrow_at(footer.guide.step) ? 16 : -1
        show_arrow: OnboardingRules.arrow_at(footer.guide.step)
        onClicked: footer.guide.advance()
    }
}
