import QtQuick
import Velsor.Native
import Velsor.Ui

// The sign-in page's welcome showcase, full window on its fixed light palette: the header, the
// demo column that plays a short two-way conversation in six steps (one every 1,800 ms while it
// plays; the scenario tabs restart it, the pause button freezes it) and the frame of the
// sign-in column, which holds the host's sign-in form, or the restoring note while a stored
// sign-in is being restored. The layout follows the page's width (1024 and 1440 px) and height
// (900 px); both columns shrink uniformly, never grow, to fit below the header.
Rectangle {
    id: page

    // The page's language: every text of the showcase is chosen by it (its host binds it to the window's).
    property bool english: false

    function t(zh, en) {
        return PlatformTexts.literal(zh, en, english)
    }

    property real page_width: width
    property real page_height: height
    property bool restoring_session: App.restoring_session
    // The host's sign-in form; its implicit height is its natural height.
    property Component sign_in_form: null

    property bool demo_playing: true
    property bool in_person_mode: false
    property int demo_step: 0
    // Steps taken since the demo last started playing; a run ends the play.
    property int demo_steps_played: 0
    // The demo moves only while someone can see it: in the active window, not minimised.
    readonly property bool demo_watched: Window.active && Window.visibility !== Window.Minimized

    // The header's language switch; the host flips the interface language.
    signal language_switch_pressed

    readonly property bool wide: page_width >= 1024
    readonly property bool widest: page_width >= 1440
    readonly property bool short_page: page_height < 900
    readonly property real header_width: Math.min(page_width, 1600)
    readonly property real header_height: short_page ? 76 : wide ? 108 : 92
    readonly property real side_padding: widest ? 64 : wide ? 48 : 32
    readonly property real column_gap: wide ? 64 : 32
    readonly property real content_width: Math.min(page_width, 1440) - 2 * side_padding - column_gap
    readonly property real split: wide ? content_width * 1.35 / 2.35 : content_width / 2
    readonly property real demo_width: widest ? split - 32 : split
    readonly property real sign_in_width: content_width - split
    readonly property real left_edge: (page_width - Math.min(page_width, 1440)) / 2 + side_padding
    readonly property real available_height: page_height - header_height - 32
    readonly property real headline_size: wide ? Math.min(short_page ? 38 : 48, 0.037 * page_width)
                                               : 32
    // The demo column's height before it is scaled; none until the column is made.
    readonly property real demo_natural_height: demo_slot.item ? demo_slot.item.natural_height : 0
    readonly property real demo_scale: Math.min(available_height / demo_natural_height, 1)
    // Whether the parts made after the page (the demo column, and the form while the host gives
    // one) are made. Until then the page shows its header and the restoring note only; their
    // layouts are placed at the next frame after this turns true.
    readonly property bool parts_made: demo_slot.status === Loader.Ready
                                       && (!form.active || form.status === Loader.Ready)

    // The control of the form that held the keyboard when a restore hid the form.
    property Item keyboard_before_restore: null

    function within(item, outer) {
        for (let i = item; i; i = i.parent) {
            if (i === outer)
                return true
        }
        return false
    }
    // The form is hidden while the restore runs: the keyboard waits on the note, which says on
    // what, rather than on a control nobody sees.
    function keyboard_to_restoring_note() {
        const holder = Window.activeFocusItem
        const note = restoring_note_slot.item
        if (!note || !holder || !within(holder, form))
            return
        keyboard_before_restore = holder
        note.forceActiveFocus(Qt.OtherFocusReason)
    }
    // The restore is over and the form shows again: the keyboard goes back to where it was, else
    // to what the form offers next, before the note goes.
    function end_restoring_note() {
        if (restoring_session)
            return
        const note = restoring_note_slot.item
        if (note && note.activeFocus) {
            const back = keyboard_before_restore
            if (back && back.visible && back.enabled && back.activeFocusOnTab)
                back.forceActiveFocus(Qt.OtherFocusReason)
            else if (form.item && form.item.hand_keyboard)
                form.item.hand_keyboard(null)
        }
        keyboard_before_restore = null
        restoring_note_slot.shown = false
    }

    function choose_meetings() {
        in_person_mode = false
        demo_step = 0
    }
    function choose_in_person() {
        in_person_mode = true
        demo_step = 0
    }
    function toggle_demo() {
        demo_playing = !demo_playing
    }
    function advance_demo() {
        demo_step = ShowcaseRules.step_after(demo_step)
        demo_steps_played += 1
        if (ShowcaseRules.is_run_over(demo_steps_played))
            demo_playing = false
    }

    onDemo_playingChanged: demo_steps_played = 0

    color: "#f8fafc"

    // Runs while the demo plays and is watched; a resumed demo waits a full interval for its
    // next step. Pictures and tests that freeze the animation clock hold the demo where it is.
    Timer {
        id: demo_timer
        objectName: "demo_timer"
        interval: ShowcaseRules.step_interval_ms()
        repeat: true
        running: page.demo_playing && page.demo_watched && !AnimationClock.frozen
        onTriggered: page.advance_demo()
    }

    ShowcaseHeader {
        objectName: "header"
        english: page.english
        x: (page.page_width - page.header_width) / 2
        width: page.header_width
        height: page.header_height
        wide: page.wide
        onLanguage_switch_pressed: page.language_switch_pressed()
    }

    // The demo column, and the sign-in form below, are made asynchronously: the window's first
    // frame shows neither (the restoring note stands for the form while start-up restores the
    // session), and start-up makes them once that frame is drawn. Where nothing drives the
    // engine's incubation they are made at once, with the page.
    Loader {
        id: demo_slot
        objectName: "demo_column_slot"
        asynchronous: true
        sourceComponent: ShowcaseDemoColumn {
            objectName: "demo_column"
            english: page.english
            x: page.left_edge
            y: page.header_height + 8 + (page.available_height - natural_height * page.demo_scale) / 2
            width: page.demo_width
            height: natural_height
            transformOrigin: Item.TopLeft
            scale: page.demo_scale
            wide: page.wide
            short_page: page.short_page
            headline_size: page.headline_size
            card.in_person_mode: page.in_person_mode
            card.demo_playing: page.demo_playing
            card.demo_step: page.demo_step
            card.onMeetings_chosen: page.choose_meetings()
            card.onIn_person_chosen: page.choose_in_person()
            card.onPause_toggled: page.toggle_demo()
        }
    }

    Item {
        id: sign_in_column
        objectName: "sign_in_column"
        x: page.left_edge + page.split + page.column_gap
        y: page.header_height + 8
        width: page.sign_in_width
        height: page.available_height

        DividerLine {
            objectName: "column_rule"
            height: parent.height
            color: "#dce3ec"
            vertical: true
        }
        Loader {
            id: restoring_note_slot
            objectName: "restoring_note_slot"
            // Follows the restore; a note that goes while it holds the keyboard gives it back to
            // the form first, once the form's controls follow the restore's end (a turn later).
            readonly property bool wanted: page.restoring_session
            property bool shown: wanted
            active: shown
            onWantedChanged: {
                if (wanted) {
                    shown = true
                    page.keyboard_to_restoring_note()
                } else if (item && item.activeFocus) {
                    Qt.callLater(page.end_restoring_note)
                } else {
                    shown = false
                }
            }
            x: page.side_padding + 1
            y: (sign_in_column.height - height) / 2
            width: sign_in_column.width - page.side_padding - 1
            sourceComponent: BrandText {
                objectName: "restoring_note"
                text: page.t("正在恢复登录状态…", "Restoring your session…")
                color: "#536174"
                horizontal_alignment: "center"
            }
        }
        Loader {
            id: form
            objectName: "sign_in_form_slot"
            asynchronous: true
            readonly property real form_width: Math.min(sign_in_column.width - page.side_padding - 1, 400)
            readonly property real natural_height: item ? Math.max(item.implicitHeight, 1) : 0
            // The height the form is centred by: a form may leave out a part that appears
            // below its rows (a status line), which then grows it downward instead of moving it,
            // and keep room for that part when it is scaled to fit.
            readonly property real steady_height: item && item.steady_height !== undefined
                                                  ? Math.min(Math.max(item.steady_height, 1), natural_height)
                                                  : natural_height
            readonly property real fit_height: item && item.status_reserve !== undefined
                                               ? Math.max(natural_height, steady_height + item.status_reserve)
                                               : natural_height
            readonly property real fit: fit_height > 0
                                        ? Math.min(sign_in_column.height / fit_height, 1) : 1
            active: page.sign_in_form !== null
            visible: !page.restoring_session
            x: page.side_padding + 1 + (sign_in_column.width - page.side_padding - 1 - form_width) / 2
            // Centred by its steady height, kept inside the column with the room it keeps.
            y: Math.max(0, Math.min((sign_in_column.height - steady_height * fit) / 2,
                                    sign_in_column.height - fit_height * fit))
            width: form_width
            height: natural_height
            transformOrigin: Item.TopLeft
            scale: fit
            sourceComponent: page.sign_in_form
        }
    }
}
