#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The status icon of the real program, as a desktop's status area sees it.

    tray_test.py PROGRAM menu|setting [ARTIFACTS]

Under Xvfb on the test's private session bus, a fake StatusNotifierWatcher runs in a process of its
own (fake_watcher.py) and records each registration; the test itself reads the registered item and
calls its menu over the bus, as a status area would. The program watches two loopback targets, one
UP and one DOWN (program_test.py explains the site and the proxy settings).

menu:    with keepMonitoringWhenClosed on and started with --background, the item registers under
         a name of its own. After the first batch its icon is tallowick-down and its status
         NeedsAttention; the tooltip says "1 DOWN, 1 UP", and so does the menu's first line above
         Open, Check now, Mute all for 1 hour and Quit. With the DOWN target mended, "Check now"
         runs a batch, and the icon turns tallowick-up with NewIcon, NewToolTip, NewStatus and
         LayoutUpdated said. "Mute all for 1 hour" saves the settings' mutedUntil an hour ahead. A
         watcher that restarts (a new owner of its name) gets the item registered again. A click on
         the icon (Activate) opens the window. "Quit" ends the program with status 0, and the item
         leaves the watcher.
setting: with keepMonitoringWhenClosed off and the window open, nothing registers; ticked in the
         settings editor and saved, the item registers; unticked and saved, it leaves the watcher.

The program's output and, on failure, the HOME's files go to ARTIFACTS.
"""
import calendar
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from gi.repository import Gio, GLib  # noqa: E402

from harness import Failure, ProgramHome, check, main_windows, ok, run_named_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from webdriver import Driver, wait_for  # noqa: E402

WAIT = 60.0
EXPECTED = "all fine"
UP_PAGE = f"<html><body><p>Status: {EXPECTED}</p></body></html>"
DOWN_PAGE = "<html><body>maintenance</body></html>"
TARGETS = 2  # /up and /down
ITEM_PATH = "/StatusNotifierItem"
ITEM = "org.kde.StatusNotifierItem"
MENU_PATH = "/MenuBar"
MENU = "com.canonical.dbusmenu"
ITEM_NAME_PREFIX = "org.kde.StatusNotifierItem-"


class Watcher:
    """fake_watcher.py and the lines it prints."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_watcher.py")],
                                        stdout=subprocess.PIPE, text=True)
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: "ready" in self.said(), "the fake watcher to own its name", timeout=WAIT)

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def said(self):
        with self._lock:
            return list(self.lines)

    def registered(self):
        """The services registered so far, in order."""
        return [line.split()[1] for line in self.said() if line.startswith("registered ")]

    def wait_registered(self, count, what):
        return wait_for(lambda: len(self.registered()) >= count and self.registered(), what, timeout=WAIT)[count - 1]

    def wait_unregistered(self, service, what):
        wait_for(lambda: f"unregistered {service}" in self.said(), what, timeout=WAIT)

    def stop(self):
        ProgramHome.end(self.process)  # SIGTERM: it gives its name up and ends


class Tray(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = LoopbackSite({"/up": UP_PAGE, "/down": DOWN_PAGE})
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.watchers = []

    def write_config(self, keep):
        os.makedirs(self.data, exist_ok=True)
        settings = {"intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10, "emailSendTo": [],
                    "emailSMTP_Host": "", "emailSMTP_Port": "", "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": False,
                    "emailSMTP_Username": "", "emailSMTP_Password": "", "sendLaunchMail": False}
        if keep:
            settings["keepMonitoringWhenClosed"] = True
        targets = [{"labelServer": "Loop", "labelName": path.title(), "url": self.site.url(f"/{path}"),
                    "expectedText": EXPECTED, "slowOffset": 100} for path in ("up", "down")]
        with open(self.config_path, "w") as out:
            json.dump({"settings": settings, "targets": targets}, out, indent=2)

    def start_watcher(self):
        watcher = Watcher()
        self.watchers.append(watcher)
        return watcher

    def wait_batch(self, lines_before, what):
        wait_for(lambda: len(self.log_lines()) >= lines_before + TARGETS, f"{what}: its lines in the activity log",
                 timeout=WAIT)

    def call(self, service, path, interface, method, parameters=None, reply=None):
        answer = self.bus.call_sync(service, path, interface, method, parameters,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)
        return answer.unpack() if answer is not None else None

    def item_property(self, service, name):
        return self.call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM, name)), "(v)")[0]

    def item_names(self):
        names = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, "(as)")[0]
        return [name for name in names if name.startswith(ITEM_NAME_PREFIX)]

    def stop(self):
        for watcher in self.watchers:
            watcher.stop()
        self.site.stop()
        super().stop()

    def failure_details(self):
        for n, watcher in enumerate(self.watchers, 1):
            print(f"watcher {n} said:", watcher.said(), file=sys.stderr)


def pump():
    """Delivers the signals the test's own connection has received."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def utc_seconds(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


class Menu(Tray):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.process = None
        self.signals = []

    def layout(self, service):
        revision, (root, _props, children) = self.call(service, MENU_PATH, MENU, "GetLayout",
                                                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        check(root == 0, f"GetLayout answered for item {root}, not the root")
        return revision, [(item_id, props) for item_id, props, _children in children]

    def click(self, service, item_id):
        self.call(service, MENU_PATH, MENU, "Event", GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))

    def on_signal(self, _connection, _sender, path, _interface, name, _parameters):
        self.signals.append((path, name))

    def wait_icon(self, service, name, what):
        def shown():
            pump()
            return self.item_property(service, "IconName") == name
        wait_for(shown, what, timeout=WAIT)

    def run(self):
        self.write_config(keep=True)
        watcher = self.start_watcher()
        self.process = self.launch("--background")
        service = watcher.wait_registered(1, "the item's registration")
        check(service.startswith(ITEM_NAME_PREFIX), f"the item registered as {service}, not under a name of its own")
        ok(f"the item registered with the watcher as {service}")

        for path in (ITEM_PATH, MENU_PATH):
            self.bus.signal_subscribe(None, None, None, path, None, Gio.DBusSignalFlags.NONE, self.on_signal)
        self.wait_batch(0, "the first batch")
        self.wait_icon(service, "tallowick-down", "the icon to show the DOWN target")
        fixed = {name: self.item_property(service, name) for name in ("Category", "Id", "Title", "ItemIsMenu", "Menu")}
        check(fixed == {"Category": "ApplicationStatus", "Id": "tallowick", "Title": "Tallowick", "ItemIsMenu": False,
                        "Menu": MENU_PATH}, f"the item's properties: {fixed}")
        check(self.item_property(service, "Status") == "NeedsAttention", "a DOWN target does not ask for attention")
        tooltip = self.item_property(service, "ToolTip")
        check(tuple(tooltip) == ("tallowick-down", [], "Tallowick", "1 DOWN, 1 UP"), f"the tooltip: {tooltip}")
        ok(f"after the first batch: icon tallowick-down, NeedsAttention, tooltip {tooltip[3]!r}")

        revision, items = self.layout(service)
        labels = {props.get("label"): item_id for item_id, props in items if "label" in props}
        for label in ("Open", "Check now", "Mute all for 1 hour", "Quit"):
            check(label in labels, f"the menu has no {label!r}: {items}")
        check(items[0][1].get("label") == "1 DOWN, 1 UP" and items[0][1].get("enabled") is False,
              f"the menu's first line: {items[0]}")
        check(items[-2][1].get("type") == "separator" and items[-1][0] == labels["Quit"], f"Quit's place: {items}")
        ok(f"the menu: {[props.get('label', '-') for _id, props in items]}")

        # Check now, with the DOWN target mended: a batch, and the icon follows.
        self.site.set_body("/down", UP_PAGE)
        lines, since = len(self.log_lines()), self.site.request_count()
        self.click(service, labels["Check now"])
        self.wait_batch(lines, "Check now's batch")
        check(self.site.request_count() >= since + TARGETS, "Check now's batch asked the site nothing")
        self.wait_icon(service, "tallowick-up", "the icon to show everything UP")
        check(self.item_property(service, "Status") == "Active", "nothing is DOWN, yet the item asks for attention")

        def said(*names):
            pump()
            return all((ITEM_PATH, name) in self.signals for name in names) and (MENU_PATH, "LayoutUpdated") in self.signals
        wait_for(lambda: said("NewIcon", "NewToolTip", "NewStatus"), "the item's change signals", timeout=WAIT)
        later, items = self.layout(service)
        check(later > revision and items[0][1]["label"] == "2 UP", f"the menu after the batch: {later} {items[0]}")
        ok("Check now ran a batch; the icon turned tallowick-up, with NewIcon, NewToolTip, NewStatus and LayoutUpdated")

        # Mute all for 1 hour: the settings' mute, an hour from the click.
        clicked = time.time()
        self.click(service, labels["Mute all for 1 hour"])

        def muted():
            with open(self.config_path) as stored:
                return json.load(stored)["settings"].get("mutedUntil")
        until = wait_for(muted, "mutedUntil in config.json", timeout=WAIT)
        check(abs(utc_seconds(until) - (clicked + 3600)) < 120, f"muted until {until}, not an hour from the click")
        ok(f"Mute all for 1 hour saved mutedUntil {until}")

        # A watcher that comes back (a new owner of its name) gets the item again.
        watcher.stop()
        again = self.start_watcher()
        check(again.wait_registered(1, "the registration with the restarted watcher") == service,
              f"the restarted watcher got {again.registered()}")
        ok("a restarted watcher got the item registered again")

        # A click on the icon opens the window.
        self.call(service, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_for(main_windows, "the window after a click on the icon", timeout=WAIT)
        ok("Activate opened the window")

        self.click(service, labels["Quit"])
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 30 s of Quit") from None
        check(status == 0, f"the program ended with status {status} after Quit")
        again.wait_unregistered(service, "the item to leave the watcher")
        ok("Quit ended the program with status 0; the item left the watcher")

    def stop(self):
        self.end(self.process)
        super().stop()


class Setting(Tray):
    PAGE_STATE = """
const modal = document.getElementById('config-modal');
return {
  ready: document.readyState === 'complete' && document.getElementById('check-btn') !== null,
  modalShown: modal ? getComputedStyle(modal).display !== 'none' : false,
};
"""

    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.driver = None
        self.session = None

    def wait_page(self, condition, what):
        return wait_for(lambda: condition(self.session.execute(self.PAGE_STATE)), what, timeout=WAIT)

    def save_keep_monitoring(self, on):
        self.session.click("#config-btn")
        self.wait_page(lambda s: s["modalShown"], "the settings editor to open")
        ticked = self.session.execute("return document.getElementById('cfg-keep-monitoring').checked;")
        check(ticked != on, f"the box shows {ticked} before it is changed")
        self.session.click("#cfg-keep-monitoring")
        self.session.click("#cfg-save")
        self.wait_page(lambda s: not s["modalShown"], "the settings editor to close after Save")
        with open(self.config_path) as stored:
            settings = json.load(stored)["settings"]
        check(settings.get("keepMonitoringWhenClosed", False) is on, f"config.json's settings after Save: {settings}")

    def run(self):
        watcher = self.start_watcher()
        self.write_config(keep=False)
        self.driver = Driver(self.environment(), self.output)
        self.session = self.driver.start_session(self.program, ["--automation"])
        self.wait_page(lambda s: s["ready"], "the page to load")
        self.wait_batch(0, "the first batch")
        check(not watcher.registered() and not self.item_names(),
              f"an item registered with the setting off: {watcher.said()} {self.item_names()}")
        ok("with keepMonitoringWhenClosed off nothing registered")

        self.save_keep_monitoring(True)
        service = watcher.wait_registered(1, "the registration once the setting is on")
        check(self.item_property(service, "IconName") == "tallowick-down", "the item does not show the DOWN target")
        ok(f"ticked and saved: the item registered as {service}")

        self.save_keep_monitoring(False)
        watcher.wait_unregistered(service, "the item to leave once the setting is off")
        check(not self.item_names(), f"item names left on the bus: {self.item_names()}")
        check(watcher.registered() == [service], f"registrations: {watcher.registered()}")
        ok("unticked and saved: the item left the watcher")
        self.check_page_console()

    def stop(self):
        if self.driver:
            self.driver.stop()
        super().stop()


SCENARIOS = {"menu": Menu, "setting": Setting}


def main(argv):
    return run_named_scenario(argv, __file__, SCENARIOS, "tallowick-tray-", __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
