import QtQuick
import Velsor.Native
import Velsor.Ui

// The window itself: title, background, size limits, the hidden measuring text, and
// the main key scope that holds the 25 conditional layers. Everything the user sees is drawn
// by the layers.
Window {
    id: window

    // The component of each layer that exists, by layer name (an URL or a Component).
    // A layer is created while its condition holds and dropped when it stops holding.
    property var layer_sources: layer_components.by_name

    readonly property alias root_state: root_state
    readonly property alias conditions: conditions
    readonly property alias main_scope: main_scope
    readonly property alias window_keys: window_keys
    readonly property alias window_key_handler: window_key_handler

    width: root_state.window_preferred_width
    height: root_state.window_preferred_height
    minimumWidth: Math.min(root_state.window_preferred_width, 980)
    minimumHeight: Math.min(root_state.window_preferred_height, 760)
    color: Theme.dark_mode ? "#1f1f1f" : "#fafafa"
    title: root_state.window_title

    RootState {
        id: root_state
        popup_key_handlers: ({
            "device_sheet": device_sheet_keys,
            "voice_picker": voice_picker_keys,
            "service_menu": service_menu_keys,
            "node_picker": node_picker_keys,
            "language_picker": language_picker_keys
        })
        window_width: window.width
        window_height: window.height
        service_name_min_width: Math.min(measuring_text.implicitWidth, measuring_text.contentWidth)
        service_name_preferred_width: measuring_text.implicitWidth
        service_name_min_height: Math.min(measuring_text.implicitHeight, measuring_text.contentHeight)
        service_name_preferred_height: measuring_text.implicitHeight
        // Each side is as wide as either language makes it, so that a swap moves neither the
        // swap button nor the other side's button from under a pointer that clicks again.
        source_menu_button_width: Math.max(source_menu_measure.width, source_swapped_measure.width)
        target_menu_button_width: Math.max(target_menu_measure.width, target_swapped_measure.width)
    }

    LayerConditions {
        id: conditions
        state: root_state
    }

    WindowKeys {
        id: window_keys
        root_state: root_state
        onDevice_row_chosen: index => picker_actions.choose_device_option(index)
        onVoice_row_chosen: index => picker_actions.choose_voice_option(index)
        onService_chosen: index => picker_actions.choose_service(index)
        onLanguage_chosen: index => picker_actions.choose_language(index)
    }

    PickerActions {
        id: picker_actions
        root_state: root_state
    }

    // The keys that answered a prompt: a prompt's card reports its closing here.
    readonly property PromptKeyGuard prompt_keys: PromptKeyGuard {}

    // The key guard sees every press first, ahead of a layer's own filter that may take it (a
    // modal's Tab): any other key ends what the guard holds, wherever it goes. A held Escape
    // still closes one overlay a press. The keyboard's hand-overs still due run before the press
    // is delivered, so that it goes where the press before it sent the keyboard.
    WindowKeyFilter {
        window: window
        ahead: true
        onPressed: event => {
            focus_handover.run_due()
            if (window.prompt_keys.absorbs(event) && event.key !== Qt.Key_Escape)
                event.accepted = true
        }
    }

    // The window's handler sees every key press before the focused element, and every pointer
    // press and release before the item under it.
    WindowKeyFilter {
        window: window
        onPointer_pressed: item => window.note_pointer_press(item)
        onPressed: event => {
            window.note_key_press()
            if (window_keys.escape_key(event) || window_keys.shortcut_key(event))
                event.accepted = true
        }
    }

    // The control that held the keyboard when a popup opened: it gets the keyboard back when
    // the popup closes, if it is still there to take it.
    property Item popup_opener: null

    Connections {
        target: root_state
        function onFocus_requested(popup) {
            const handlers = {
                "device_sheet": device_sheet_keys,
                "voice_picker": voice_picker_keys,
                "service_menu": service_menu_keys,
                "language_picker": language_picker_keys,
                "node_picker": node_picker_keys,
                "monitor_dialog": null,
                "voice_lock": null
            }
            if (popup in handlers) {
                // Only a control the keyboard reached (by Tab) is an opener to return to; an
                // option of an open popup, holding the keyboard for its handler, is not. The
                // newest opener counts: an earlier popup may have closed by a route that gave
                // the keyboard elsewhere.
                const holder = window.activeFocusItem
                if (holder && holder.activeFocusOnTab && !holder.forward_to)
                    window.popup_opener = holder
                if (handlers[popup])
                    handlers[popup].forceActiveFocus()
                return
            }
            // "opener": a popup closed by a route that otherwise leaves the keyboard alone.
            const opener = window.popup_opener
            window.popup_opener = null
            if (opener && opener.visible && opener.enabled)
                opener.forceActiveFocus(Qt.OtherFocusReason)
            else if (popup !== "opener" && !window.holds_control())
                window_key_handler.forceActiveFocus()
        }
    }

    // The keyboard never lands on nothing. When the element that held it goes (a popup's
    // option with its list rebuilt, a dialog or page that closed), the focus falls back to the
    // window's own scope; then an open popup's handler takes it again (and hands it to the
    // option now highlighted), else the control that held it last in the topmost layer that
    // takes the keyboard (the one that opened what closed), else that layer's first control.
    // Until a control has held the keyboard it rests with the window's handler: a window shown
    // anew puts no control nobody chose in focus.
    function open_popup_handler() {
        for (const handler of [device_sheet_keys, voice_picker_keys, service_menu_keys,
                               node_picker_keys, language_picker_keys]) {
            if (handler.enabled)
                return handler
        }
        return null
    }

    // The controls that held the keyboard, newest last; an entry whose control is gone reads
    // null.
    property var keyboard_history: []
    readonly property int keyboard_history_limit: 24
    // Set once a control has held the keyboard.
    property bool keyboard_taken: false
    // Layers that only show a notice: the keyboard never goes there.
    readonly property var notice_layers: ["toast_message", "install_progress_notice"]

    // An element that holds the keyboard without being a control: the window's own, a layer's
    // loader, a layer's resting place (`rests_keyboard`), which a screen reader cannot name, or
    // a loader whose item went while the keyboard was in it (History's record, deleted).
    function fallen(holder) {
        return !holder || holder === window.contentItem || holder === main_scope
               || holder === window_key_handler || String(holder.objectName).startsWith("layer:")
               || holder.rests_keyboard === true || is_loader(holder)
    }
    // Only a loader left without its item: a loader whose item is there holds the keyboard for
    // a control of it that is disabled a moment (the sign-in code field while its code is
    // checked), which takes the keyboard back when it is enabled again.
    function is_loader(item) {
        return item.sourceComponent !== undefined && item.asynchronous !== undefined
               && !item.activeFocusOnTab && !item.item
    }
    function note_keyboard_holder(holder) {
        if (!holder || !holder.activeFocusOnTab || holder.forward_to)
            return
        const kept = keyboard_history.filter(item => item && item !== holder)
        kept.push(holder)
        keyboard_history = kept.slice(-keyboard_history_limit)
        keyboard_taken = true
    }
    function inside(item, outer) {
        for (let i = item; i; i = i.parent) {
            if (i === outer)
                return true
        }
        return false
    }
    // Whether a control the person can use holds the keyboard (not a popup's option, handler
    // or a resting place): a request to rest the keyboard leaves it there, so that a reader
    // does not hear the landing, a nameless element and the landing again.
    function holds_control() {
        const holder = window.activeFocusItem
        return !fallen(holder) && usable(holder) && !holder.forward_to
    }
    function usable(item) {
        return item && item.visible && item.enabled && item.activeFocusOnTab
    }
    // The first Tab stop of a layer: the control it names as first, else the first in its
    // item order.
    function first_tab_stop(item) {
        if (!item || !item.visible)
            return null
        if (item.first_control !== undefined && usable(item.first_control))
            return item.first_control
        if (usable(item))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = first_tab_stop(item.children[i])
            if (found)
                return found
        }
        return null
    }
    // Layers that neither dim nor block what lies below them: the keyboard may be in either.
    readonly property var open_layers: ["guided_tour"]
    // The shown layers the keyboard may be in, topmost first: the topmost that takes the
    // keyboard (one with a Tab stop) and, while the ones found block nothing, those below down
    // to one that does. Empty when none takes it.
    function keyboard_layers() {
        const shown = conditions.shown()
        const found = []
        for (let i = shown.length - 1; i >= 0; --i) {
            if (notice_layers.indexOf(shown[i]) >= 0)
                continue
            const loader = layers.itemAt(conditions.order.indexOf(shown[i]))
            if (!loader || !loader.item || !first_tab_stop(loader.item))
                continue
            found.push(loader)
            if (open_layers.indexOf(shown[i]) < 0)
                break
        }
        return found
    }
    // The control that gets the keyboard back when the settings window closes: the control that
    // held it as the window opened, else (opened by a click or a shortcut, which leave the
    // keyboard where it was) the sidebar's Settings entry, the page's own way into it. Without
    // it the keyboard would fall to the first control of what lies on top of the page: the
    // configuration guide's Skip guide, one key press from skipping the guide. Cleared once a
    // control outside the settings window holds the keyboard.
    property Item settings_opener: null
    function find_named(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find_named(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    // The control a key press acts from, while the press is handled: the control that holds
    // the keyboard, or the opener of the popup whose handler holds it; null between presses.
    // It is read as the key comes in: by the time the settings window says it is open, it has
    // taken the keyboard already.
    property Item key_press_control: null
    function note_key_press() {
        pointer_control = null
        const holder = window.activeFocusItem
        const opener = window.popup_opener
        if (!fallen(holder) && holder.activeFocusOnTab && !holder.forward_to)
            key_press_control = holder
        else
            key_press_control = opener && opener.visible ? opener : null
        Qt.callLater(forget_key_press)
    }
    // The control a pointer press landed on (a Tab stop under it, not a popup's option), until
    // the next key press: a dialog or notice that comes after the click, over a page where no
    // control holds the keyboard, gives the keyboard to it when it closes. A click gives no
    // control the keyboard by itself, and a popup opened by a click still gives the keyboard
    // back to the window's handler.
    property Item pointer_control: null
    function note_pointer_press(taker) {
        const control = taker ? control_of(taker) : null
        pointer_control = control && !control.forward_to ? control : null
    }
    // The Tab stop of the item that took a pointer press, or null: the nearest of the taker and
    // its ancestors that is a Tab stop or has one among its children under the press (a
    // control's key item fills it beside its pointer area). A backdrop that takes the press
    // has none.
    function control_of(taker) {
        for (let item = taker; item; item = item.parent) {
            if (usable(item))
                return item
            const children = item.children
            for (let c = children.length - 1; c >= 0; --c) {
                if (usable(children[c]) && overlaps(children[c], taker))
                    return children[c]
            }
        }
        return null
    }
    // Whether `item` covers the centre of `taker`.
    function overlaps(item, taker) {
        const centre = taker.mapToItem(item, taker.width / 2, taker.height / 2)
        return item.contains(centre)
    }
    function forget_key_press() {
        key_press_control = null
    }
    function note_settings_opener() {
        if (key_press_control) {
            settings_opener = key_press_control
            return
        }
        const entry = find_named(main_scope, "nav:settings")
        settings_opener = entry ? find_named(entry, "keys") : null
    }
    Connections {
        target: App
        function onSettings_visible_changed() {
            if (App.settings_visible)
                window.note_settings_opener()
        }
    }

    function recover_keyboard() {
        if (fallen(window.activeFocusItem))
            land_keyboard()
    }
    // A layer that goes while the keyboard is in it hands the keyboard on first: removed with
    // its item, the focused control would leave the keyboard on the layer's loader, a nameless
    // element a screen reader announces (or finds already gone) before the landing.
    function keyboard_leaves(layer) {
        // Its controls leave the history with it, while they can still be told apart: gone, they
        // would read as the control a layer below it was opened from having gone (Delete under a
        // failure notice that came and was answered), and its closing would land elsewhere.
        keyboard_history = keyboard_history.filter(item => item && !inside(item, layer))
        const in_layer = () => {
            const holder = window.activeFocusItem
            return holder && holder !== layer && inside(holder, layer)
        }
        // A popup that goes while one of its options holds the keyboard gives it to the control
        // that opened it, as its closing does: the keyboard history's newest control is the one
        // Tab passed last when the keyboard left the popup and came back, where a screen reader
        // would hear the keyboard land before it went on to the opener.
        const opener = window.popup_opener
        if (in_layer() && window.activeFocusItem.forward_to && usable(opener) && !inside(opener, layer))
            opener.forceActiveFocus(Qt.OtherFocusReason)
        if (in_layer())
            land_keyboard(layer)
        // Nowhere to land (or no control has held the keyboard yet): it rests with the window.
        if (in_layer())
            window_key_handler.forceActiveFocus()
    }
    // `gone`: the layer whose going lands the keyboard, when one does.
    function land_keyboard(gone) {
        const handler = open_popup_handler()
        if (handler) {
            handler.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        if (!keyboard_taken)
            return
        const reachable = keyboard_layers()
        if (reachable.length === 0)
            return
        const opener = settings_opener
        if (!App.settings_visible && usable(opener)
                && reachable.some(layer => inside(opener, layer))) {
            settings_opener = null
            opener.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        const landing = reachable.find(layer => !blocks_nothing(layer)) || reachable[0]
        // A dialog, notice or guide that closes over a page where no control held the keyboard
        // (it was opened by a click, or came by itself), or where the one that held it went or
        // can no longer be used (Stop of a venue run that ended on a speaker, now the disabled
        // "Choose audio"), leaves the keyboard on the control clicked to bring it up, else on
        // the page's main control, the start button of a live page: the page's first control is
        // the sidebar's first entry, which one who clicked Start and read why it failed would
        // have to Tab across the whole window from, and the control Tab passed before the one
        // that went is one the person had left.
        // The notice of a venue that stopped on a device asks for another one: a field the window
        // had put the keyboard on for a device that is back by now is no place the person chose.
        const covered = gone && page_layers.indexOf(layer_name(gone)) < 0
        const before = covered ? place_before(gone) : null
        const passed = covered && layer_name(gone) === "session_failure_dialog"
                       && landing.item.on_field_of_device_back !== undefined
                       && landing.item.on_field_of_device_back(before)
        if (covered && (!usable(before) || passed) && page_control_takes(gone, reachable, landing))
            return
        // A layer that blocks nothing (the set-up tips' card) shown again as what covered the
        // page closes does not take the keyboard from the page's control that opened it.
        for (let i = keyboard_history.length - 1; i >= 0; --i) {
            const control = keyboard_history[i]
            if (usable(control) && reachable.some(layer => inside(control, layer))) {
                control.forceActiveFocus(Qt.OtherFocusReason)
                return
            }
        }
        // None of them left: the first control of the topmost layer that blocks what lies below
        // it. A layer that blocks nothing (the set-up tips' card) is not where a page that went
        // leaves the keyboard: a sign-in would land on its Skip guide, one key press from
        // skipping the guide, instead of on the page the person signed in to. A page that goes
        // leaves it on the next page's first control, as a new page does.
        if (covered && page_control_takes(gone, reachable, landing))
            return
        first_tab_stop(landing.item).forceActiveFocus(Qt.TabFocusReason)
    }
    // The control clicked to bring up the layer `gone`, else the main control of the page
    // `landing` shows, takes the keyboard; answers whether one did.
    function page_control_takes(gone, reachable, landing) {
        const clicked = gone.pointer_opener
        if (usable(clicked) && !inside(clicked, gone)
                && reachable.some(layer => inside(clicked, layer))) {
            clicked.forceActiveFocus(Qt.OtherFocusReason)
            return true
        }
        return landing.item.take_main_keyboard !== undefined && landing.item.take_main_keyboard()
    }
    // The control that held the keyboard last outside the layer `gone`, as the history has
    // it: null when it went.
    function place_before(gone) {
        for (let i = keyboard_history.length - 1; i >= 0; --i) {
            const control = keyboard_history[i]
            if (!control || !inside(control, gone))
                return control
        }
        return null
    }
    // The layers that are screens in their own right; the others cover part of one.
    readonly property var page_layers: ["main_workspace", "settings_shell", "onboarding_flow",
        "voice_library_panel", "voice_recording_flow", "voice_creation_form", "sign_in_screen"]
    function layer_name(layer) {
        return String(layer.objectName).slice("layer:".length)
    }
    function blocks_nothing(layer) {
        return open_layers.indexOf(layer_name(layer)) >= 0
    }
    onActiveFocusItemChanged: {
        // Noted at once: the control may hand the keyboard on before a deferred call runs.
        if (!fallen(activeFocusItem)) {
            note_keyboard_holder(activeFocusItem)
            if (!App.settings_visible)
                settings_opener = null
        }
        Qt.callLater(recover_keyboard)
    }

    // Never drawn: only their measured sizes are used (the service name in the header's font,
    // and the header's two language buttons with the texts they show).
    Item {
        clip: true
        width: 0
        height: 0
        visible: false
        Text {
            id: measuring_text
            objectName: "measuring_text"
            text: root_state.page_service_name
            font.pixelSize: Theme.text_size_base
            font.weight: 600
            font.family: App.ui_font_family
        }
        MenuButton {
            id: source_menu_measure
            y: (window.height - 36) * 0.5
            enabled: !root_state.page_session_active
            label: root_state.page_source_heading
            value: root_state.page_source_language_label
        }
        MenuButton {
            id: target_menu_measure
            y: (window.height - 36) * 0.5
            enabled: !root_state.page_session_active
            label: root_state.page_target_heading
            value: root_state.page_target_language_label
        }
        MenuButton {
            id: source_swapped_measure
            y: (window.height - 36) * 0.5
            enabled: !root_state.page_session_active
            label: root_state.page_source_heading
            value: root_state.page_target_language_label
        }
        MenuButton {
            id: target_swapped_measure
            y: (window.height - 36) * 0.5
            enabled: !root_state.page_session_active
            label: root_state.page_target_heading
            value: root_state.page_source_language_label
        }
    }

    ScreenReaderAnnouncer {}

    WindowLayerSources {
        id: layer_components
        root_state: root_state
        window_keys: window_keys
        picker_actions: picker_actions
    }

    // Whether the keyboard is inside a layer drawn above the settings window, or with the key
    // handler of a popup (which all open above it).
    function focus_above_settings() {
        const settings_layer = conditions.order.indexOf("settings_shell")
        for (let item = window.activeFocusItem; item; item = item.parent) {
            const name = String(item.objectName)
            if (name.startsWith("layer:"))
                return conditions.order.indexOf(name.slice(6)) > settings_layer
            if (item.parent === main_scope)
                return item !== window_key_handler
        }
        return false
    }

    // As large as the window from the start: the window's own content item takes its size only
    // once the shown window is first resized, and the layers would be laid out twice.
    FocusScope {
        id: main_scope
        width: window.width
        height: window.height
        focus: true

        // A Tab press that no control took while the settings window holds the keyboard: the
        // window counts it (and the Shift state) and takes it; the settings window watches the
        // count.
        Keys.onPressed: event => {
            if (!KeyText.is_tab(event) || !App.settings_visible || window.focus_above_settings()) {
                event.accepted = false
                return
            }
            event.accepted = true
            App.tab_key_shift = KeyText.shift(event)
            App.tab_key_count += 1
        }

        Item {
            id: layer_anchor
        }

        FocusHandover {
            id: focus_handover
            root_state: window.root_state
        }

        // A control greyed, hidden or removed while it holds the keyboard hands it to its
        // neighbour in the same layer, never to the layer or the window.
        FocusKeeper {
            layers: main_scope
        }

        WindowReactions {
            root_state: window.root_state
        }

        // Where the keyboard rests while no popup holds it; the window's capture-phase
        // handler sees every key whichever element has the focus.
        Item {
            id: window_key_handler
            objectName: "window_key_handler"
            focus: true
        }

        // The popups' key handlers: each takes the focus when its popup opens.
        Item {
            id: device_sheet_keys
            objectName: "device_sheet_keys"
            enabled: root_state.device_sheet_open
            Keys.onPressed: event => {
                event.accepted = window_keys.device_sheet_key(event)
            }
        }
        Item {
            id: voice_picker_keys
            objectName: "voice_picker_keys"
            enabled: root_state.voice_picker_open
            Keys.onPressed: event => {
                event.accepted = window_keys.voice_picker_key(event)
            }
        }
        Item {
            id: service_menu_keys
            objectName: "service_menu_keys"
            enabled: root_state.service_menu_open
            Keys.onPressed: event => {
                event.accepted = window_keys.service_menu_key(event)
            }
        }
        Item {
            id: node_picker_keys
            objectName: "node_picker_keys"
            enabled: root_state.node_picker_open
            Keys.onPressed: event => {
                event.accepted = window_keys.node_picker_key(event)
            }
        }
        Item {
            id: language_picker_keys
            objectName: "language_picker_keys"
            enabled: root_state.language_picker_open
            Keys.onPressed: event => {
                event.accepted = window_keys.language_picker_key(event)
            }
        }

        Repeater {
            id: layers
            model: conditions.order
            delegate: Loader {
                id: layer_loader
                required property string modelData
                readonly property var layer_source: window.layer_sources[modelData]
                // A layer made from a file: the file alone, or a record of the file and the
                // properties the layer is made with.
                readonly property bool from_record: layer_source !== undefined
                                                    && layer_source !== null
                                                    && layer_source.file !== undefined
                readonly property string file: typeof layer_source === "string"
                                               ? layer_source
                                               : (from_record ? layer_source.file : "")
                objectName: "layer:" + modelData
                anchors.fill: parent
                readonly property bool wanted: conditions[modelData] && layer_source !== undefined
                // Follows `wanted`; a layer that goes gives the keyboard away before its item
                // does (a binding could drop the item first).
                property bool shown: false
                // The control a click landed on last as the layer came (see `pointer_control`).
                property Item pointer_opener: null
                active: shown
                onWantedChanged: {
                    if (!wanted) {
                        window.keyboard_leaves(layer_loader)
                        // A click that closes the layer, by whichever of its controls, is one
                        // press: its double-click's second click reaches nothing of what the
                        // layer covered.
                        App.single_press_closes_layer(item)
                    }
                    shown = wanted
                }
                sourceComponent: (layer_source !== undefined && file === "") ? layer_source : null

                // A layer made from a file is made anew each time it is shown, and its file
                // forgotten when it is dropped: a file (and the types it uses) is first read
                // when its layer is first shown.
                function follow_file() {
                    if (file === "")
                        return
                    if (!active)
                        setSource("")
                    else if (status === Loader.Null)
                        from_record ? setSource(file, layer_source.properties) : setSource(file)
                }
                onActiveChanged: {
                    // The sign-in page that Sign out brings up comes under the key that signed
                    // out, as the page beneath a prompt does. Any other layer that Space or
                    // Return brought up (a popup, Settings, a dialog) is not pressed by the same
                    // key again at once: its first control would undo what the press opened.
                    // Nor is the control a layer that such a key closed hands the keyboard
                    // back to: it would open the layer again.
                    if (active)
                        pointer_opener = window.pointer_control
                    if (active && modelData === "sign_in_screen")
                        window.prompt_keys.page_replaced()
                    else if (active)
                        window.prompt_keys.popup_opened()
                    else
                        window.prompt_keys.layer_closed()
                    follow_file()
                }
                // Nor is the layer clicked again at once, by the second click of a double-click
                // that brought it, which its backdrop or its opener would take and close it with.
                onLoaded: App.single_press_opens_layer(item)
                onFileChanged: follow_file()
                Component.onCompleted: {
                    shown = wanted
                    follow_file()
                }

                // A layer whose record names a handler for its `chosen` signal.
                Connections {
                    target: from_record && layer_source.chosen !== undefined ? layer_loader.item : null
                    function onChosen(index) {
                        layer_source.chosen(index)
                    }
                }
            }
        }
    }

    Component.onCompleted: window_key_handler.forceActiveFocus()
}
