#!/usr/bin/python3
"""Reads the running window's accessibility tree as a screen reader does, over AT-SPI.

Usage: tree_walk.py PID COMMAND_FIFO

Registers its event listeners and says "listening" once the registry lists them; start it
before the application: a toolkit asks the registry which events are listened to, then
subscribes to later registrations, and a listener registered between the two is never sent an
event. It then finds the application of process PID on the accessibility bus, listens to its
focus and notification events, and obeys the lines written to COMMAND_FIFO:
  walk LABEL [ROLE…]
                  every control shown is named, focusable (unless read-only), pressable (a
                  button) and editable (a text field); of the page tabs shown, one is the
                  selected one; the window's frame and its notifications exist; and a
                  control of each ROLE (an AT-SPI role name with "_" for spaces) is shown
  tab N LABEL     presses Tab N times; after each press a named control of the window must
                  hold the focused state
  trap N LABEL    the same, and each control that takes the focus lies inside the dialog that
                  held the focus when the command came (Tab stays inside an open dialog)
  reach ID KEY TEXT
                  presses KEY (Tab, Down…) until a control whose name holds TEXT (the rest
                  of the line) takes the focus, at most REACH_MOST_PRESSES times (none when
                  such a control holds it already)
  focus LABEL     a named control of the window shown holds the focused state (waits for one
                  at most FOCUS_BOUND_S): the keyboard did not land on nothing
  secret LABEL TEXT
                  TEXT (the rest of the line), typed into the focused field before, reached the
                  reader nowhere: not in the field's name, description or text, nor in any text
                  change the window reported
  key ID KEY…     presses each KEY (an X keysym name: Tab, ISO_Left_Tab, Return, space, Down…)
                  through the display server, as a keyboard does; several keys go in one
                  batch, back to back however long the reader itself is kept waiting; a KEY
                  of the form MODIFIER+KEY (Control_L+v, Shift_L+Tab) is pressed while the
                  modifier is held down, as a shortcut is
  type ID TEXT    types TEXT (the rest of the line) through the display server; a character
                  the keyboard map has no key for once the window took the one before it
                  (waits at most FOCUS_BOUND_S for each)
  click ID X Y [N]
                  clicks the first mouse button at the screen's point X, Y (N times back to
                  back in one batch)
  scroll ID X Y up|down
                  turns the mouse wheel one notch at the screen's point X, Y
  quit            ends (status 0 when no check failed)
It writes one line per result to standard output: "listening", "ready", "walked LABEL ok|FAIL …",
"tabbed LABEL ok|FAIL …", "trapped LABEL ok|FAIL …", "reached ID ok PRESSES|FAIL …",
"held LABEL ok ROLE 'NAME'|FAIL …", "kept LABEL ok|FAIL …", "keyed ID", "typed ID", "clicked ID",
"scrolled ID", "announced TEXT" for every appearance of a notification and "focused ROLE 'NAME'"
for every control of the window that takes the focus (TEXT and NAME with backslashes and line breaks
escaped). Every wait is bounded;
nothing sleeps.
"""

import ctypes
import os
import select
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

# Bounds of the waits: generous, they only keep a broken window from hanging the test.
FIND_BOUND_S = 60.0
FOCUS_BOUND_S = 10.0
# How often a wait for a focused control looks at the tree again.
FOCUS_LOOK_S = 0.2
# Presses that may lead to a control: more than any page or list of the window has.
REACH_MOST_PRESSES = 60
# How often a wait wakes up to look at its condition and the command pipe.
TICK_MS = 20

TAB_KEYSYM = 0xFF09
# The keys a person presses, by their X keysym names.
KEYSYMS = {
    "Tab": 0xFF09, "ISO_Left_Tab": 0xFE20, "Return": 0xFF0D, "space": 0x0020,
    "Escape": 0xFF1B, "BackSpace": 0xFF08, "Up": 0xFF52, "Down": 0xFF54, "Left": 0xFF51,
    "Right": 0xFF53, "Home": 0xFF50, "End": 0xFF57, "Page_Up": 0xFF55, "Page_Down": 0xFF56,
    "Shift_L": 0xFFE1, "Control_L": 0xFFE3, "Delete": 0xFFFF,
}
# Keysyms of characters past Latin-1 are the code point on this base.
LATIN1_END = 0x100
UNICODE_KEYSYM_BASE = 0x01000000
# The modifiers a shortcut holds down while its key is pressed.
MODIFIERS = {"Shift_L", "Control_L"}


def key_word(word):
    """The keysyms of one KEY word, modifiers first (a letter names its own keysym), or None."""
    *held, key = word.split("+")
    if any(m not in MODIFIERS for m in held) or len(set(held)) != len(held):
        return None
    if key in KEYSYMS:
        sym = KEYSYMS[key]
    elif len(key) == 1 and "a" <= key <= "z":
        sym = ord(key)
    else:
        return None
    return [KEYSYMS[m] for m in held] + [sym]
# A notch of the mouse wheel is a click of X's fourth (up) or fifth (down) button.
WHEEL_BUTTONS = {"up": "b4c", "down": "b5c"}
# The events the reader listens to; the registry lists them capitalised and without dashes.
LISTENED_EVENTS = ["object:state-changed:focused", "object:property-change:accessible-name",
                   "object:state-changed:showing", "object:text-changed:insert",
                   "object:text-changed:delete"]
DBUS_CALL_TIMEOUT_MS = 5000

# The roles of the controls a person acts on: each must carry a name.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_LIST_ITEM,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_LINK,
}
# Roles a control that holds the keyboard may have.
FOCUS_ROLES = CONTROL_ROLES | {pyatspi.ROLE_DIALOG, pyatspi.ROLE_LIST, pyatspi.ROLE_PAGE_TAB_LIST}
# Roles of what may hold the keyboard after something opened or closed: a control or a list,
# not a dialog around a holder the reader cannot see.
HOLDER_ROLES = CONTROL_ROLES | {pyatspi.ROLE_LIST}

failures = 0


class BackToBack:
    """Presses keys or clicks one after another in a single request to the display server.

    Each press through the registry is a call of its own, and this process may wait for the
    processor between two of them longer than the window's double-click interval on a loaded
    machine, which the window rightly takes as two presses. Sent in one batch, the presses reach
    the server together and carry the same time however long this process waits.
    """

    def __init__(self):
        self._display = None
        try:
            self._x11 = ctypes.CDLL("libX11.so.6")
            self._xtst = ctypes.CDLL("libXtst.so.6")
        except OSError:
            return
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
        self._x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                                 ctypes.c_int]
        self._x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self._xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                                    ctypes.c_int, ctypes.c_ulong]
        self._xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_int, ctypes.c_ulong]
        self._display = self._x11.XOpenDisplay(None)

    def keys(self, chords):
        """Presses and releases each chord in turn (a list of keysyms: the modifiers held down
        while the last is pressed); False (nothing pressed) where a key needs a modifier of its
        own or no display answers, for the caller to press them through the registry."""
        if not self._display:
            return False
        coded = []
        for chord in chords:
            codes = []
            for keysym in chord:
                code = self._x11.XKeysymToKeycode(self._display, keysym)
                if not code or self._x11.XkbKeycodeToKeysym(self._display, code, 0, 0) != keysym:
                    return False
                codes.append(code)
            coded.append(codes)
        for codes in coded:
            for code in codes:
                self._xtst.XTestFakeKeyEvent(self._display, code, 1, 0)
            for code in reversed(codes):
                self._xtst.XTestFakeKeyEvent(self._display, code, 0, 0)
        self._x11.XSync(self._display, 0)
        return True

    def has_key(self, char):
        """Whether the keyboard map holds a key for CHAR; without a display, ASCII only."""
        if not self._display:
            return " " <= char <= "~"
        # Latin-1 characters are their own keysyms; the others have Unicode keysyms.
        code = ord(char)
        keysym = code if code < LATIN1_END else UNICODE_KEYSYM_BASE | code
        return bool(self._x11.XKeysymToKeycode(self._display, keysym))

    def clicks(self, x, y, count):
        """Clicks the first button COUNT times at the screen's point; False without a display."""
        if not self._display:
            return False
        self._xtst.XTestFakeMotionEvent(self._display, -1, x, y, 0)
        for _ in range(count):
            self._xtst.XTestFakeButtonEvent(self._display, 1, 1, 0)
            self._xtst.XTestFakeButtonEvent(self._display, 1, 0, 0)
        self._x11.XSync(self._display, 0)
        return True


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def describe(obj):
    try:
        return "%s '%s'" % (obj.getRoleName(), obj.name)
    except Exception as error:  # a vanished object
        return "gone (%s)" % error


class Window:
    def __init__(self, pid):
        self.pid = pid
        self.app = None
        self.focused = []  # objects that gained the focused state, oldest first
        self.names = {}  # a notification's name as its last name change carried it
        # The role of each object the reader met, by object (a role never changes): a name change
        # is looked at only for a known notification, so that the transcript's rows of a long
        # meeting cost the window no round trip each.
        self.roles = {}
        self.text_changes = []  # the texts the window's text changes carried, oldest first
        self.context = GLib.MainContext.default()
        GLib.timeout_add(TICK_MS, lambda: True)
        registry = pyatspi.Registry
        for event, handler in zip(LISTENED_EVENTS, [self.on_focus, self.on_name,
                                                    self.on_showing, self.on_text,
                                                    self.on_text]):
            registry.registerEventListener(handler, event)

    def mine(self, event):
        try:
            return event.host_application is not None and \
                event.host_application.get_process_id() == self.pid
        except Exception:
            return False

    def on_focus(self, event):
        if event.detail1 == 1 and self.mine(event):
            self.focused.append(event.source)
            say("focused " + escape(describe(event.source)))

    def role_of(self, obj):
        key = hash(obj)
        role = self.roles.get(key)
        if role is None:
            role = obj.getRole()
            self.roles[key] = role
        return role

    def on_name(self, event):
        # The event does not carry the name (the toolkit sends the object's path in its place).
        key = hash(event.source)
        if self.roles.get(key) != pyatspi.ROLE_NOTIFICATION:
            return
        try:
            self.names[key] = event.source.name
        except Exception:
            pass

    def on_text(self, event):
        if self.mine(event):
            self.text_changes.append(str(event.any_data))

    def on_showing(self, event):
        # The name as the event stream carried it: read later from the object, a name given
        # after the appearance would stand for both.
        # Only an appearance asks the object anything, once for its role.
        try:
            if event.detail1 != 1 or self.role_of(event.source) != pyatspi.ROLE_NOTIFICATION:
                return
            name = self.names.get(hash(event.source))
            if name is None:
                name = event.source.name
            say("announced " + escape(name))
        except Exception:
            pass  # an item that appeared and was destroyed before it could be read

    def pump(self, until, bound_s):
        """Dispatches events until `until()` holds; False when `bound_s` passed first."""
        deadline = time.monotonic() + bound_s
        while not until():
            if time.monotonic() > deadline:
                return False
            self.context.iteration(True)
        return True

    def listened(self):
        """Whether the registry lists every event this reader listens to."""
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", None, GLib.VariantType("(s)"),
                                    Gio.DBusCallFlags.NONE, DBUS_CALL_TIMEOUT_MS,
                                    None).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def normal(name):
            return name.lower().replace("-", "")

        def all_listed():
            reply = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                  "org.a11y.atspi.Registry", "GetRegisteredEvents", None, None,
                                  Gio.DBusCallFlags.NONE, DBUS_CALL_TIMEOUT_MS, None)
            listed = {normal(event) for _, event in reply.unpack()[0]}
            return all(normal(event) in listed for event in LISTENED_EVENTS)

        try:
            return self.pump(all_listed, FIND_BOUND_S)
        finally:
            bus.close_sync(None)

    def find(self):
        def found():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == self.pid and \
                            app.childCount > 0:
                        self.app = app
                        return True
                except Exception:
                    continue
            return False

        if not self.pump(found, FIND_BOUND_S):
            return False
        # The window's notifications are made with it: known from here, their first name change
        # is kept as well.
        for frame in self.frames():
            for obj in objects_under(frame, False):
                try:
                    self.role_of(obj)
                except Exception:
                    continue
        return True

    def frames(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]


def objects_under(root, showing_only):
    """Every object under `root` (with `showing_only`, those showing in a showing parent)."""
    out = []
    stack = [root]
    while stack:
        obj = stack.pop()
        if obj is None:
            continue
        try:
            if showing_only and not obj.getState().contains(pyatspi.STATE_SHOWING):
                continue
            out.append(obj)
            stack.extend(obj.getChildAtIndex(i) for i in range(obj.childCount))
        except Exception:
            continue  # an object that went away while the walk read it
    return out


def fail(kind, label, problems):
    global failures
    failures += 1
    say("%s %s FAIL %s" % (kind, label, "; ".join(problems)))


def walk(window, label, roles):
    problems = []
    frames = [f for f in window.frames() if f is not None]
    if not frames or not any(f.getRole() == pyatspi.ROLE_FRAME and f.name for f in frames):
        problems.append("no named frame")
    shown = [o for f in frames for o in objects_under(f, True)]
    controls = [o for o in shown if o.getRole() in CONTROL_ROLES]
    for control in controls:
        if not control.name.strip():
            problems.append("unnamed " + describe(control) + " under " + describe(control.parent))
        states = control.getState()
        # A value shown read-only (a level meter) is no Tab stop.
        if not states.contains(pyatspi.STATE_FOCUSABLE) and \
                states.contains(pyatspi.STATE_SENSITIVE) and \
                not states.contains(pyatspi.STATE_READ_ONLY):
            problems.append("not focusable: " + describe(control))
        if control.getRole() == pyatspi.ROLE_TEXT and states.contains(pyatspi.STATE_SENSITIVE) \
                and not states.contains(pyatspi.STATE_EDITABLE):
            problems.append("a text field that cannot be edited: " + describe(control))
        if control.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            try:
                action = control.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
            except NotImplementedError:
                names = []
            if "Press" not in names:
                problems.append("no Press action: " + describe(control))
    for control in controls:
        sys.stderr.write("%s %s: %s\n" % (label, describe(control), " ".join(
            pyatspi.stateToString(s) for s in control.getState().getStates())))
    tabs = [o for o in controls if o.getRole() == pyatspi.ROLE_PAGE_TAB]
    if tabs and sum(o.getState().contains(pyatspi.STATE_SELECTED) for o in tabs) != 1:
        problems.append("not one selected page tab among %d" % len(tabs))
    for role in ["push_button"] + roles:
        wanted = role.replace("_", " ")
        if not any(o.getRoleName() == wanted for o in controls):
            problems.append("no %s shown" % wanted)
    notifications = [o for f in frames for o in objects_under(f, False)
                     if o.getRole() == pyatspi.ROLE_NOTIFICATION]
    if not notifications:
        problems.append("no notification")
    if problems:
        fail("walked", label, problems)
    else:
        say("walked %s ok controls=%d" % (label, len(controls)))


def focused_holder(window):
    """The named control shown in the window that holds the focused state, or None."""
    for frame in window.frames():
        if frame is None:
            continue
        for obj in objects_under(frame, True):
            try:
                if obj.getRole() in HOLDER_ROLES and obj.name.strip() and \
                        obj.getState().contains(pyatspi.STATE_FOCUSED):
                    return obj
            except Exception:
                continue
    return None


def wait_for_holder(window):
    """Looks at the tree until a named control holds the focus; None after FOCUS_BOUND_S."""
    deadline = time.monotonic() + FOCUS_BOUND_S
    while True:
        holder = focused_holder(window)
        if holder is not None or time.monotonic() > deadline:
            return holder
        look_again = time.monotonic() + FOCUS_LOOK_S
        window.pump(lambda: time.monotonic() > look_again, FOCUS_LOOK_S * 2)


def held(window, label):
    holder = wait_for_holder(window)
    if holder is None:
        fail("held", label, ["no named control of the window holds the focus"])
    else:
        say("held %s ok %s" % (label, escape(describe(holder))))


def dialog_around(obj):
    """The nearest dialog that holds `obj`, or None."""
    try:
        while obj is not None:
            if obj.getRole() == pyatspi.ROLE_DIALOG:
                return obj
            obj = obj.parent
    except Exception:
        return None
    return None


def secret(window, label, text):
    problems = []
    holder = wait_for_holder(window)
    if holder is None:
        problems.append("no named control holds the focus")
    else:
        try:
            seen = [holder.name, holder.description]
            try:
                reader = holder.queryText()
                seen.append(reader.getText(0, -1))
            except NotImplementedError:
                pass
            if any(text in part for part in seen):
                problems.append("the field %s reads it" % describe(holder))
        except Exception as error:
            problems.append("the field went away (%s)" % error)
    if any(text in change for change in window.text_changes):
        problems.append("a text change carried it")
    if problems:
        fail("kept", label, problems)
    else:
        say("kept %s ok" % label)


def characters_in(field):
    """How many characters FIELD holds (a password field: its mask's); -1 when it cannot say."""
    try:
        return field.queryText().characterCount
    except Exception:
        return -1


def type_text(window, back_to_back, label, text):
    """Types TEXT into the focused field: runs of characters the keyboard map has keys for go
    at once, and each other character alone, once the field holds the one before.

    A character with no key is typed on a spare key the registry maps to it for the press, and
    the window reads a key press with the map it holds when the press comes in: pressed back to
    back, every such character went out on the spare key as mapped for the last of them
    ("ｏｆ　ｔｈｅ　ｄａｙ" arrived as "ｔ ａｙｙｙｙｙｙｙ"). The next one is typed when the
    field holds one more character.
    """
    field = None
    if not all(back_to_back.has_key(char) for char in text):
        field = wait_for_holder(window)
        if field is None:
            fail("typed", label, ["no field holds the keyboard"])
            return

    def typed(part):
        """Types PART and waits until the field holds it, so that a key mapped for the next
        character comes after the window read this one."""
        before = characters_in(field)
        pyatspi.Registry.generateKeyboardEvent(0, part, pyatspi.KEY_STRING)
        if window.pump(lambda: characters_in(field) >= before + len(part), FOCUS_BOUND_S):
            return True
        fail("typed", label, ["%s did not take %r" % (describe(field), part)])
        return False

    run = ""
    for char in text:
        if back_to_back.has_key(char):
            run += char
            continue
        if run and not typed(run):
            return
        run = ""
        if not typed(char):
            return
    if run:
        pyatspi.Registry.generateKeyboardEvent(0, run, pyatspi.KEY_STRING)
    say("typed " + label)


def press_for_focus(window, keysym):
    """Presses the key; the control that then took the focused state, or None within the bound."""
    seen = len(window.focused)
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    if not window.pump(lambda: len(window.focused) > seen, FOCUS_BOUND_S):
        return None
    return window.focused[-1]


def trap(window, count, label):
    holder = wait_for_holder(window)
    dialog = dialog_around(holder) if holder is not None else None
    if dialog is None:
        fail("trapped", label, ["the focus is not inside a dialog: " +
                                (describe(holder) if holder is not None else "nothing")])
        return
    problems = []
    for press in range(count):
        target = press_for_focus(window, TAB_KEYSYM)
        if target is None:
            problems.append("Tab %d: no control took the focused state" % (press + 1))
            break
        if hash(dialog_around(target)) != hash(dialog):
            problems.append("Tab %d: focus left %s for %s" %
                            (press + 1, describe(dialog), describe(target)))
    if problems:
        fail("trapped", label, problems)
    else:
        say("trapped %s ok %s" % (label, escape(describe(dialog))))


def reach(window, ident, key, text):
    holder = focused_holder(window)
    if holder is not None and text in holder.name:
        say("reached %s ok 0" % ident)
        return
    for press in range(REACH_MOST_PRESSES):
        target = press_for_focus(window, KEYSYMS[key])
        if target is None:
            fail("reached", ident, ["%s %d: no control took the focused state" % (key, press + 1)])
            return
        try:
            if text in target.name:
                say("reached %s ok %d" % (ident, press + 1))
                return
        except Exception:
            continue
    fail("reached", ident, ["no control named %r after %d presses of %s" %
                            (text, REACH_MOST_PRESSES, key)])


def tab(window, count, label):
    problems = []
    for press in range(count):
        target = press_for_focus(window, TAB_KEYSYM)
        if target is None:
            problems.append("Tab %d: no control took the focused state" % (press + 1))
            break
        try:
            states = target.getState()
            wrong = []
            if target.getRole() not in FOCUS_ROLES:
                wrong.append("not a control")
            if not target.name.strip():
                wrong.append("unnamed")
            if not states.contains(pyatspi.STATE_FOCUSED):
                wrong.append("not focused")
            if not states.contains(pyatspi.STATE_SHOWING):
                wrong.append("not showing")
            if wrong:
                problems.append("Tab %d: focus on %s (%s)" %
                                (press + 1, describe(target), ", ".join(wrong)))
        except Exception as error:
            problems.append("Tab %d: focus on a vanished object (%s)" % (press + 1, error))
    if problems:
        fail("tabbed", label, problems)
    else:
        say("tabbed %s ok" % label)


def main():
    pid = int(sys.argv[1])
    fifo = os.open(sys.argv[2], os.O_RDONLY | os.O_NONBLOCK)
    window = Window(pid)
    if not window.listened():
        say("FAIL the registry does not list the reader's listeners")
        return 1
    say("listening")
    if not window.find():
        say("FAIL the application of process %d is not on the accessibility bus" % pid)
        return 1
    say("ready")
    back_to_back = BackToBack()
    pending = b""
    while True:
        lines = []

        def command_arrived():
            nonlocal pending
            readable, _, _ = select.select([fifo], [], [], 0)
            if readable:
                chunk = os.read(fifo, 4096)
                pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                lines.append(line.decode())
            return bool(lines)

        window.pump(command_arrived, float("inf"))
        for line in lines:
            words = line.split()
            if not words:
                continue
            if words[0] == "walk":
                walk(window, words[1], words[2:])
            elif words[0] == "tab":
                tab(window, int(words[1]), words[2])
            elif words[0] == "trap" and len(words) == 3:
                trap(window, int(words[1]), words[2])
            elif words[0] == "reach" and len(words) >= 4 and words[2] in KEYSYMS:
                reach(window, words[1], words[2], line.split(None, 3)[3])
            elif words[0] == "focus" and len(words) == 2:
                held(window, words[1])
            elif words[0] == "secret" and len(words) >= 3:
                secret(window, words[1], line.split(None, 2)[2])
            elif words[0] == "key" and len(words) >= 3 and \
                    all(key_word(key) for key in words[2:]):
                chords = [key_word(key) for key in words[2:]]
                shortcut = any(len(chord) > 1 for chord in chords)
                # A shortcut needs its modifier held, which only the display server does.
                if shortcut and not back_to_back.keys(chords):
                    fail("keyed", words[1], ["no display server holds a modifier down"])
                    continue
                if not shortcut and (len(chords) == 1 or not back_to_back.keys(chords)):
                    for chord in chords:
                        pyatspi.Registry.generateKeyboardEvent(chord[0], None, pyatspi.KEY_SYM)
                say("keyed " + words[1])
            elif words[0] == "type" and len(words) >= 3:
                # The text as sent, its blanks at either end too.
                text = line.split(" ", 2)[2]
                type_text(window, back_to_back, words[1], text)
            elif words[0] == "click" and len(words) in (4, 5):
                x, y = int(words[2]), int(words[3])
                count = int(words[4]) if len(words) == 5 else 1
                if count == 1 or not back_to_back.clicks(x, y, count):
                    for _ in range(count):
                        pyatspi.Registry.generateMouseEvent(x, y, "b1c")
                say("clicked " + words[1])
            elif words[0] == "scroll" and len(words) == 5 and words[4] in WHEEL_BUTTONS:
                pyatspi.Registry.generateMouseEvent(int(words[2]), int(words[3]),
                                                    WHEEL_BUTTONS[words[4]])
                say("scrolled " + words[1])
            elif words[0] == "quit":
                return 1 if failures else 0
            else:
                say("FAIL unknown command " + line)
                return 2


if __name__ == "__main__":
    sys.exit(main())
