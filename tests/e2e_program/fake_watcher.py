#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A desktop's StatusNotifierWatcher, on the test's private session bus, in a process of its own
(the test calls the registered items synchronously, which it could not do from the connection
that has to answer the items' own calls).

    fake_watcher.py

Owns org.kde.StatusNotifierWatcher (DBUS_SESSION_BUS_ADDRESS) and serves /StatusNotifierWatcher as
a watcher does. Prints "ready" once the name is its own; "registered SERVICE SENDER" for each
RegisterStatusNotifierItem (a service given as an object path is the sender's, as watchers read
it); "unregistered SERVICE" when a registered item's name leaves the bus. Ends on SIGTERM, giving
the name up first.
"""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
DBUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def say(text):
    print(text, flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = {}  # service -> the bus name whose leaving ends it

    def on_call(connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            name = sender if service.startswith("/") else service
            if service.startswith("/"):
                service = sender + service
            items[service] = name
            invocation.return_value(None)
            connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
            say(f"registered {service} {sender}")
        else:
            invocation.return_value(None)

    def on_property(_connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", sorted(items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_owner_changed(_connection, _sender, _path, _interface, _signal, parameters):
        name, _old, new = parameters.unpack()
        if new:
            return
        for service in [s for s, owner in items.items() if owner == name]:
            del items[service]
            bus.emit_signal(None, PATH, NAME, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))
            say(f"unregistered {service}")

    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, on_call, on_property, None)
    bus.signal_subscribe(DBUS[0], DBUS[2], "NameOwnerChanged", DBUS[1], None, Gio.DBusSignalFlags.NONE,
                         on_owner_changed)
    # 4: do not queue; 1 in the answer: the name is ours.
    (answer,) = bus.call_sync(*DBUS, "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, 10000, None).unpack()
    if answer != 1:
        print(f"fake_watcher: could not own {NAME} (answer {answer})", file=sys.stderr)
        return 1
    say("ready")

    loop = GLib.MainLoop()

    def stop():
        bus.call_sync(*DBUS, "ReleaseName", GLib.Variant("(s)", (NAME,)), None, Gio.DBusCallFlags.NONE, 10000, None)
        loop.quit()
        return GLib.SOURCE_REMOVE
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    loop.run()
    bus.flush_sync(None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
