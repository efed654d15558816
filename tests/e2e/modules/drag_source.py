#!/usr/bin/python3
"""A window of another program at (0, 0), 200 x 200, whose whole area is a drag source of one file, as a
file manager would offer it (text/uri-list). argv[1] is the file's path. Prints "ready" once shown."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uri = GLib.filename_to_uri(sys.argv[1], None)
window = Gtk.Window(title="drag source")
window.set_default_size(200, 200)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="file"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris([uri]))
window.connect("destroy", Gtk.main_quit)


def shown(*_):
    print("ready", flush=True)


window.connect("map-event", shown)
window.show_all()
Gtk.main()
