import QtQuick
import QtTest
import Velsor.Native
import Velsor.Ui

// The select field's geometry, focus request and anchor; the service error card's texts in
// both languages, its caption-based button widths and callbacks.
Item {
    id: root
    width: 900
    height: 700

    TestCase {
        id: test
        name: "FieldsAndCards"
        when: windowShown

        Component {
            id: field_component
            SelectField {
                x: 30
                y: 50
                width: 240
                property var anchors_seen: []
                onAnchor_changed: (ax, ay, aw, ah) => anchors_seen.push([ax, ay, aw, ah])
            }
        }
        Component {
            id: card_component
            ServiceErrorState {
                width: 600
                property int retries: 0
                property int checks: 0
                onRetry: retries++
                onCheck_service_key: checks++
            }
        }
        Component {
            id: measure
            Text {
                font.family: App.ui_font_family
            }
        }

        function init() {
            Theme.dark_mode = false
            TestHooks.select_language("")
        }

        function natural(text, size, weight) {
            const t = createTemporaryObject(measure, root, { text: text, "font.pixelSize": size })
            if (weight)
                t.font.weight = weight
            return t.implicitWidth
        }

        function test_select_field_widths_data() {
            return [
                { tag: "no detail", label: "Microphone", detail: "", width: 240 },
                { tag: "short label and detail", label: "Mic", detail: "USB", width: 240 },
                { tag: "long label squeezes the detail", label: "A very long microphone name indeed", detail: "USB", width: 160 },
                { tag: "empty label", label: "", detail: "USB", width: 240 },
                { tag: "narrower than its insets", label: "Mic", detail: "", width: 30 },
            ]
        }
        function test_select_field_widths(data) {
            const field = createTemporaryObject(field_component, root, { label: data.label, detail: data.detail, width: data.width })
            const label = findChild(field, "label")
            const detail = findChild(field, "detail")
            const natural_label = natural(data.label, 14)
            const wa = data.detail === "" ? data.width - 40 : Math.min(data.width - 40, natural_label)
            fuzzyCompare(label.width, Math.max(wa, 0), 0.01)
            fuzzyCompare(detail.x, wa + 8, 0.01)
            fuzzyCompare(detail.width, Math.max(data.width - (wa + 8) - 32, 0), 0.01)
            compare(detail.text, data.detail === "" ? "" : " · " + data.detail)
            fuzzyCompare(field.preferred_width, natural_label + (data.detail === "" ? 0 : natural(" · " + data.detail, 14)) + 40, 0.01)
            compare(findChild(field, "chevron").x, data.width - 26)
            compare(field.height, 32)
        }

        function test_select_field_look() {
            const field = createTemporaryObject(field_component, root, { label: "Mic" })
            compare(field.color, Qt.color("transparent"))
            field.expanded = true
            compare(field.color, Qt.color("#0d111111"))
            field.enabled = false
            // The open list's highlight ignores `enabled`; the label turns muted.
            compare(field.color, Qt.color("#0d111111"))
            compare(findChild(field, "label").color, Qt.color("#6b6b6b"))
            compare(findChild(field, "keys").Accessible.name, "Mic")
            field.detail = "USB"
            compare(findChild(field, "keys").Accessible.name, "Mic · USB")
        }

        function test_select_field_focus_request() {
            const field = createTemporaryObject(field_component, root, { request_focus: true })
            // Already true at creation: no focus; only a later change to true asks.
            verify(!field.focused)
            field.request_focus = false
            field.request_focus = true
            verify(field.focused)
            verify(findChild(field, "focus_ring") !== null)
            const other = createTemporaryObject(field_component, root, { y: 200, enabled: false })
            other.request_focus = true
            verify(!other.focused)
        }

        function test_select_field_reports_its_rectangle() {
            const field = createTemporaryObject(field_component, root)
            tryVerify(() => field.anchors_seen.length === 1)
            const p = field.mapToItem(null, 0, 0)
            compare(field.anchors_seen[0], [p.x, p.y, 240, 32])
            field.width = 300
            tryVerify(() => field.anchors_seen.length === 2)
            compare(field.anchors_seen[1][2], 300)
            field.x = 60
            tryVerify(() => field.anchors_seen.length === 3)
            compare(field.anchors_seen[2][0], p.x + 30)
        }

        function test_service_error_texts_data() {
            return [
                { tag: "zh", lang: "", name: "豆包同声传译", title: "无法连接到 豆包同声传译",
                  message: "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。", retry: "重试", check: "检查服务与密钥" },
                { tag: "en", lang: "en", name: "Gemini Live", title: "Couldn't connect to Gemini Live",
                  message: "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.",
                  retry: "Retry", check: "Check service and key" },
                { tag: "en empty name", lang: "en", name: "", title: "Couldn't connect to ",
                  message: "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.",
                  retry: "Retry", check: "Check service and key" },
                { tag: "zh empty name", lang: "", name: "", title: "无法连接到 ",
                  message: "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。", retry: "重试", check: "检查服务与密钥" },
                { tag: "zh lost", lang: "", name: "豆包同声传译", kind: SessionFailureKind.ConnectionLost,
                  title: "与 豆包同声传译 的连接已中断",
                  message: "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。", retry: "重试", check: "检查服务与密钥" },
                { tag: "en lost", lang: "en", name: "Doubao Interpreter", kind: SessionFailureKind.ConnectionLost,
                  title: "Lost the connection to Doubao Interpreter",
                  message: "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.",
                  retry: "Retry", check: "Check service and key" },
                // The account service stopped the start: the title blames it, not the
                // translation service that was never asked.
                { tag: "zh account", lang: "", name: "豆包同声传译", kind: SessionFailureKind.AccountRefused,
                  title: "Velsor 服务端未能开始本次翻译",
                  message: "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。", retry: "重试", check: "检查服务与密钥" },
                { tag: "en account", lang: "en", name: "Doubao Interpreter", kind: SessionFailureKind.AccountRefused,
                  title: "The Velsor server couldn't start this translation",
                  message: "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.",
                  retry: "Retry", check: "Check service and key" },
                // The Velsor service could not be reached for the run's node: it is the one named.
                { tag: "zh service unreachable", lang: "", name: "豆包同声传译",
                  kind: SessionFailureKind.ServiceUnreachable, title: "无法连接到 Velsor 服务端",
                  message: "网络中断或服务暂时不可用，翻译已停止，已出现的字幕会保留。", retry: "重试", check: "检查服务与密钥" },
                { tag: "en service unreachable", lang: "en", name: "Doubao Interpreter",
                  kind: SessionFailureKind.ServiceUnreachable, title: "Couldn't connect to the Velsor server",
                  message: "The network dropped or the service is unavailable. Translation stopped; captions so far are kept.",
                  retry: "Retry", check: "Check service and key" },
            ]
        }
        function test_service_error_texts(data) {
            TestHooks.select_language(data.lang)
            const card = createTemporaryObject(card_component, root,
                                               { service_name: data.name,
                                                 failure_kind: data.kind === undefined
                                                     ? SessionFailureKind.NotConnected : data.kind })
            compare(findChild(card, "title_label").text, data.title)
            compare(findChild(card, "message_label").text, data.message)
            const retry = findChild(card, "retry_button")
            const check = findChild(card, "check_button")
            compare(retry.text, data.retry)
            compare(check.text, data.check)
            // "Retry" alone does not say what: a screen reader hears what failed with it.
            compare(findChild(retry, "keys").Accessible.name, data.retry + " · " + data.title)
            // Each button is exactly its caption's natural width plus its fixed room.
            fuzzyCompare(retry.width, natural(data.retry, 13, Font.Medium) + 50, 0.01)
            fuzzyCompare(check.width, natural(data.check, 13, Font.Medium) + 26, 0.01)
            compare(check.x - (retry.x + retry.width), 8)
            // With the retry caption the icon row fills its button: 12, icon, 8, caption, 12.
            const row = findChild(retry, "icon_row")
            fuzzyCompare(row.preferred_width, retry.width, 0.01)
            compare(findChild(row, "icon_cell").x, 12)
        }

        function test_service_error_message_and_height() {
            const card = createTemporaryObject(card_component, root, { service_name: "Qwen Live" })
            card.message = " "
            compare(findChild(card, "message_label").text, " ")
            const title = findChild(card, "title_label")
            const message = findChild(card, "message_label")
            compare(card.height, title.height + 2 + message.height + 10 + 30 + 30)
            const short_height = card.height
            card.message = "word ".repeat(120)
            verify(card.height > short_height + 18, "a long message wraps and the card grows")
            compare(card.height, title.height + 2 + message.height + 10 + 30 + 30)
        }

        function test_service_error_language_switch_resizes_buttons() {
            const card = createTemporaryObject(card_component, root, { service_name: "OpenAI Realtime" })
            const retry = findChild(card, "retry_button")
            const zh_width = retry.width
            TestHooks.select_language("en")
            compare(retry.text, "Retry")
            fuzzyCompare(retry.width, natural("Retry", 13, Font.Medium) + 50, 0.01)
            verify(retry.width !== zh_width)
            // The width the card asks its host for: the wider caption.
            fuzzyCompare(card.implicitWidth, Math.max(natural("Retry", 13, Font.Medium),
                                                      natural("Check service and key", 13, Font.Medium)), 0.01)
        }

        function test_service_error_actions() {
            const card = createTemporaryObject(card_component, root, { service_name: "Gemini Live" })
            mouseClick(findChild(card, "retry_button"))
            compare(card.retries, 1)
            const check = findChild(card, "check_button")
            mouseClick(check)
            compare(card.checks, 1)
            findChild(check, "keys").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Escape)
            compare(card.checks, 2)
            compare(card.retries, 1)
        }

        function test_service_error_colours() {
            const card = createTemporaryObject(card_component, root)
            compare(card.color, Qt.color("#1adc2626"))
            compare(card.border.color, Qt.color("#4ddc2626"))
            compare(findChild(card, "alert_icon").color, Qt.color("#dc2626"))
            Theme.dark_mode = true
            compare(card.color, Qt.color("#1af06363"))
            compare(findChild(card, "alert_icon").color, Qt.color("#f06363"))
            compare(findChild(findChild(card, "retry_button"), "face").color, Qt.color("#2a2a2a"))
        }
    }
}
