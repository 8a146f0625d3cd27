#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""logind's sleep and wake signal, on a private bus that stands in for the system bus.

    fake_logind.py BUS_ADDRESS

Owns org.freedesktop.login1 and prints "ready" once it does. A second connection watches the bus
as a monitor and prints "subscribed" once a peer has asked for PrepareForSleep from that name: its
AddMatch, then the GetNameOwner with which GDBus learns who owns the name (a signal sent before the
answer to that would be dropped as not logind's). Each line read on standard input then emits
PrepareForSleep: "sleep" with true, "wake" with false; "emitted LINE" is printed once the bus has
routed it. Ends when standard input closes.
"""
import sys
import threading

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
DBUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def connect(address):
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def call_bus(connection, method, parameters, reply_type=None):
    return connection.call_sync(*DBUS, method, parameters, reply_type, Gio.DBusCallFlags.NONE, 10000, None)


def say(text):
    print(text, flush=True)


def watch_subscriptions(address):
    """A monitor connection that says "subscribed" once some peer has both asked for the signal
    and asked who owns the name."""
    monitor = connect(address)
    seen = {}  # sender -> set of what it did
    told = threading.Event()

    def incoming(_connection, message, is_incoming):
        if not is_incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message  # among them the answer to BecomeMonitor
        body = message.get_body()
        argument = body.unpack()[0] if body is not None and body.n_children() > 0 else None
        did = None
        if message.get_member() == "AddMatch" and isinstance(argument, str) and "PrepareForSleep" in argument:
            did = "match"
        elif message.get_member() == "GetNameOwner" and argument == NAME:
            did = "owner"
        if did:
            done = seen.setdefault(message.get_sender(), set())
            done.add(did)
            if done == {"match", "owner"} and not told.is_set():
                told.set()
                say("subscribed")
        return None  # a copy of someone else's call: a monitor never answers it

    monitor.add_filter(incoming)
    rules = ["type='method_call',interface='org.freedesktop.DBus',member='AddMatch'",
             "type='method_call',interface='org.freedesktop.DBus',member='GetNameOwner'"]
    monitor.call_sync(DBUS[0], DBUS[1], "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                      GLib.Variant("(asu)", (rules, 0)), None, Gio.DBusCallFlags.NONE, 10000, None)
    return monitor


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    address = argv[0]
    logind = connect(address)
    # 4: do not queue; 1 in the answer: the name is ours.
    (answer,) = call_bus(logind, "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)")).unpack()
    if answer != 1:
        print(f"fake_logind: could not own {NAME} (answer {answer})", file=sys.stderr)
        return 1
    monitor = watch_subscriptions(address)
    say("ready")
    for line in sys.stdin:
        word = line.strip()
        if word not in ("sleep", "wake"):
            print(f"fake_logind: unknown command {word!r}", file=sys.stderr)
            continue
        logind.emit_signal(None, PATH, MANAGER, "PrepareForSleep", GLib.Variant("(b)", (word == "sleep",)))
        # Answered only once the bus has handled what this connection sent before.
        call_bus(logind, "GetId", None)
        say(f"emitted {word}")
    monitor.close_sync(None)
    logind.close_sync(None)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
