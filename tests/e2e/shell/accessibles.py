"""What the shell's windows show, read from the session's accessibility bus (AT-SPI), which GTK serves for
every window of the shell. A test that plays the user waits here for what a person would see before the
next key: the dialog has the keyboard, an entry holds the text, the button that Return presses takes
it. Keys given before that are lost or land somewhere else, however long a fixed pause was.

The bus is asked directly (GDBus), not through libatspi: libatspi answers the events that arrive during a
call with calls of its own from inside the dispatch, and then waits on itself for ever."""

import functools
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402  (Atspi only for the numbers of roles and states)

DEADLINE = 60.0
POLL = 0.05  # between two looks at the tree: a look is a few calls over the bus, not a wait for time
CALL_TIMEOUT_MS = int(DEADLINE * 1000)  # a shell on a starved machine answers late, but answers
ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
# Subtrees never searched: a file list holds a row for each file, and none of the things looked for.
UNSEARCHED_ROLES = {int(r) for r in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE, Atspi.Role.LIST, Atspi.Role.TREE)}
TEXT_ROLES = {int(r) for r in (Atspi.Role.TEXT, Atspi.Role.ENTRY)}


class Gone(Exception):
    """A part of the tree went away between two calls (a window closed, a widget replaced)."""


def wait_for(look, what, process=None, deadline=DEADLINE, seen=None):
    """What look() gives once it gives something true, looked for again until the deadline; fails naming
    what was awaited (and the shell's end, if it ended meanwhile, or what seen() tells)."""
    end = time.monotonic() + deadline
    while True:
        try:
            found = look()
        except Gone:
            found = None
        if found:
            return found
        if process is not None and process.poll() is not None:
            raise AssertionError("the shell ended with status %s while waiting for %s" % (process.returncode, what))
        if time.monotonic() > end:
            raise AssertionError("waited %.0f s for %s%s" % (deadline, what, "; seen: %s" % told(seen) if seen else ""))
        time.sleep(POLL)


def told(seen):
    try:
        return seen()
    except Gone as e:
        return "nothing more (%s)" % e


@functools.cache
def the_bus():
    """The one connection of this process to its session's accessibility bus."""
    return Bus()


class Bus:
    """The session's accessibility bus, which the desktop's session bus names."""

    def __init__(self):
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS).unpack()[0]
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(address, flags)

    def call(self, node, interface, method, args=None, reply="()"):
        name, path = node
        try:
            return self.connection.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                             Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS).unpack()
        except GLib.Error as e:
            raise Gone("%s.%s of %s: %s" % (interface, method, node, e.message)) from None

    def children(self, node):
        return [tuple(child) for child in self.call(node, ACCESSIBLE, "GetChildren", reply="(a(so))")[0]]

    def role(self, node):
        return self.call(node, ACCESSIBLE, "GetRole", reply="(u)")[0]

    def states(self, node):
        """The node's states as one number with a bit for each (the bus sends them as two 32-bit words)."""
        low, high = self.call(node, ACCESSIBLE, "GetState", reply="(au)")[0]
        return low | high << 32

    def has_state(self, node, state):
        return bool(self.states(node) >> int(state) & 1)

    def name(self, node):
        return self.call(node, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ACCESSIBLE, "Name")),
                         reply="(v)")[0]

    def text(self, node):
        return self.call(node, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)), reply="(s)")[0]

    def set_text(self, node, text):
        return self.call(node, "org.a11y.atspi.EditableText", "SetTextContents", GLib.Variant("(s)", (text,)),
                         reply="(b)")[0]

    def pid(self, node):
        return self.call(("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (node[0],)), reply="(u)")[0]

    def application(self, pid):
        """The accessible application of the process, or None while it has not joined the bus."""
        for app in self.children(REGISTRY):
            try:
                if self.pid(app) == pid:
                    return app
            except Gone:
                continue
        return None

    def descendants(self, node):
        """Every node below this one, outside the file lists, as (node, role)."""
        for child in self.children(node):
            role = self.role(child)
            yield child, role
            if role not in UNSEARCHED_ROLES:
                yield from self.descendants(child)


class Window:
    """A top-level window of the shell as the accessibility bus shows it."""

    def __init__(self, bus, node, process):
        self.bus = bus
        self.node = node
        self.process = process

    @classmethod
    def wait(cls, process, roles, label=None):
        """The shell's showing top-level of one of the roles (and showing this label's text, when given),
        once it shows."""
        bus = the_bus()
        roles = {int(r) for r in roles}

        def shows_label(top):
            return label is None or any(role == Atspi.Role.LABEL and bus.name(part) == label
                                        for part, role in bus.descendants(top))

        def look():
            app = bus.application(process.pid)
            if app is None:
                return None
            for top in bus.children(app):
                if bus.role(top) in roles and bus.has_state(top, Atspi.StateType.SHOWING) and shows_label(top):
                    return top
            return None

        def seen():
            app = bus.application(process.pid)
            return [(Atspi.Role(bus.role(top)).value_nick, bus.name(top)) for top in bus.children(app)] if app else []
        wanted = "a window of the roles %s%s" % (roles, "" if label is None else " showing %r" % label)
        return cls(bus, wait_for(look, wanted, process, seen=seen), process)

    def focused(self):
        """The part of the window that has the keyboard, as (node, role), or None while the window does not
        have the keyboard."""
        if not self.bus.has_state(self.node, Atspi.StateType.ACTIVE):
            return None
        for part, role in self.bus.descendants(self.node):
            if self.bus.has_state(part, Atspi.StateType.FOCUSED):
                return part, role
        return None

    def wait_focused(self):
        """Waits until the window has the keyboard and shows a part focused: keys given now reach that part."""
        return wait_for(self.focused, "the window to have the keyboard", self.process)

    def focused_text(self):
        """The text of the entry that has the keyboard, or None when no entry has it."""
        focused = self.focused()
        if focused is None or focused[1] not in TEXT_ROLES:
            return None
        return self.bus.text(focused[0])

    def fill_focused_entry(self, text):
        """Puts the text into the entry that has the keyboard, whole, as a paste would."""
        focused = self.focused()
        if focused is None or focused[1] not in TEXT_ROLES or not self.bus.set_text(focused[0], text):
            raise AssertionError("no entry with the keyboard took %r" % text)

    def wait_text(self, text):
        """Waits until the entry that has the keyboard holds exactly this text."""
        try:
            wait_for(lambda: self.focused_text() == text, "the focused entry to hold %r" % text, self.process)
        except AssertionError as e:
            raise AssertionError("%s; it holds %r" % (e, told(self.focused_text))) from None

    def wait_button_enabled(self, name):
        """Waits until the button of this name takes a press: a dialog's default button refuses Return until
        then."""
        def buttons():
            return {self.bus.name(part): self.bus.has_state(part, Atspi.StateType.SENSITIVE)
                    for part, role in self.bus.descendants(self.node) if role == Atspi.Role.PUSH_BUTTON}
        wait_for(lambda: buttons().get(name), "the button %r to be enabled" % name, self.process,
                 seen=lambda: "the buttons (enabled or not) %s, the focused entry holding %r" % (buttons(),
                                                                                            self.focused_text()))
