#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher on the session bus. It records every registration and what it
reads of the item (properties and menu layout) as JSON lines in the file named by argv[1], re-reads the item
whenever the item signals a change, and clicks once: the first menu entry labelled "Tray _Action", then the
icon itself at (11, 22)."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""

record_path = sys.argv[1]
items = []
clicked = set()


def record(entry):
    with open(record_path, "a") as out:
        out.write(json.dumps(entry) + "\n")


def labels(layout):
    _id, props, children = layout
    found = [(_id, props.get("label", ""), props.get("toggle-state"), props.get("enabled", True))]
    for child in children:
        found += labels(child)
    return found


def read_item(bus, service, why):
    def prop(name):
        reply = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None, 0, 5000, None)
        return reply.unpack()[0]

    pixmaps = prop("IconPixmap")
    menu_path = prop("Menu")
    layout = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None).unpack()
    entries = labels(layout[1])
    record({"why": why, "service": service, "id": prop("Id"), "title": prop("Title"), "status": prop("Status"),
            "tooltip": prop("ToolTip")[2], "icon": [[w, h, list(bytes(d))[:8]] for w, h, d in pixmaps],
            "menu": [[label, state, enabled] for _i, label, state, enabled in entries[1:]]})
    if service not in clicked:
        action = [i for i, label, _s, _e in entries if label == "Tray _Action"]
        if action:
            clicked.add(service)
            bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (action[0], "clicked", GLib.Variant("s", ""), 0)), None, 0, 5000, None)
            bus.call_sync(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          GLib.Variant("(ii)", (11, 22)), None, 0, 5000, None)


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        items.append(service)
        invocation.return_value(None)
        # After answering: the item serves our reads on the thread that waits for this answer.
        GLib.idle_add(lambda: read_item(bus, service, "registered") and False)
        for signal in ("NewToolTip", "NewTitle", "NewIcon", "NewStatus"):
            bus.signal_subscribe(service, "org.kde.StatusNotifierItem", signal, "/StatusNotifierItem", None, 0,
                                 lambda *a, s=signal: read_item(bus, service, s))
        bus.signal_subscribe(service, "com.canonical.dbusmenu", "LayoutUpdated", None, None, 0,
                             lambda *a: read_item(bus, service, "LayoutUpdated"))
    else:
        invocation.return_value(None)


def on_get(bus, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(bus, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(bus, name):
    record({"why": "watching"})


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 None)
GLib.MainLoop().run()
