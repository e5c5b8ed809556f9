import QtQuick
import Velsor.Native
import Velsor.Ui

// The API usage page's token usage: its heading and introduction, the empty state or the
// records of this computer's sessions, and the note on what they count.
Column {
    // The account tab it is a section of: its state, its width and its signals.
    required property Item account_tab

    Loader {
        active: account_tab.shows(AccountTabRules.TokenUsageHeading)
        visible: active
        width: account_tab.section_width
        sourceComponent: SectionHeading {
            objectName: "token_usage_heading"
            text: Lang.t("自带 API · Token 用量", "Personal API · Token usage")
            first: true
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.TokenUsageIntro)
        visible: active
        width: account_tab.section_width
        sourceComponent: TextLabel {
            objectName: "token_usage_intro"
            height: implicitHeight
            text: Lang.t("仅保存这台电脑的 API 调用记录，费用由模型服务商收取。每次会话按模型及我说／我听分别汇总，重连不重复显示。",
                         "API usage from this computer only, billed by your provider. Each session is grouped by model and Speak / Listen, with reconnects combined.")
            font_size: 12
            color: Theme.text_muted
            wrap: "word-wrap"
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.TokenUsageGap)
        visible: active
        width: account_tab.section_width
        sourceComponent: Item {
            objectName: "token_usage_gap"
            height: 16
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.TokenUsageEmpty)
        visible: active
        width: account_tab.section_width
        sourceComponent: UsageEmptyState {
            objectName: "usage_empty_state"
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.TokenUsageRows)
        visible: active
        width: account_tab.section_width
        sourceComponent: UsageRecordList {
            objectName: "usage_record_list"
            rows: account_tab.recent_sessions
        }
    }
    Loader {
        active: account_tab.shows(AccountTabRules.UsageRecordsNote)
        visible: active
        width: account_tab.section_width
        sourceComponent: TextLabel {
            objectName: "usage_records_note"
            height: implicitHeight
            text: Lang.t("最多显示最近 100 条记录。展开查看输入、输出及音频／文本 Token；不将分类明细与总量重复相加。",
                         "Up to 100 recent records. Expand for input, output and audio / text Tokens; breakdowns are not added to totals again.")
            font_size: 12
            color: Theme.text_muted
            wrap: "word-wrap"
        }
    }
}
