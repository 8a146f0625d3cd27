#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Desktop notices of the real program, read back from a real notification server.

    notify_test.py PROGRAM notices|background [ARTIFACTS]

Under Xvfb on the test's private session bus (which starts no services), the test starts dunst
itself, configured to keep every notice on screen until it is closed, and records every notice the
program hands over (busctl monitor). The program watches eight targets on a loopback site
(program_test.py explains the site and the proxy settings); batches are started with Check Now and
with saves from the settings editor, through WebKitWebDriver.

notices: started before the notification server, the page says desktop notifications are
         unavailable; once the server runs: nothing is DOWN at start, so no start notice; a target that goes DOWN and comes back
         makes a DOWN notice that its RECOVERY notice replaces (one entry in the server's history
         for that target); a target SLOW three times makes a SLOW notice; six targets going DOWN in
         one batch make one summary notice instead of six; with "No desktop notifications" ticked
         in the settings editor (written to config.json as notificationsOff) a batch of six
         recoveries makes none; clicking a target's notice in the server opens its detail in the
         window.

background: with keepMonitoringWhenClosed on, closing the window leaves the program running, says
         so once in a notice with a Quit button, and ends every web process; a target going DOWN
         still makes a notice; starting the program again opens a new window that shows the latest
         batch at once (its DOWN row, and the title); a click on a notice opens a window too; the
         Quit button's action ends the program with status 0. Started with --background, the
         program opens no window, says it monitors in the background, and SIGTERM ends it.

Screenshots, the program's and dunst's output and, on failure, the HOME's files go to ARTIFACTS.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import Failure, ProgramHome, check, main_windows, ok, run_named_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from procfs import command_name, process_tree  # noqa: E402
from webdriver import Driver, wait_for  # noqa: E402

WAIT = 60.0
EXPECTED = "all fine"
UP_PAGE = f"<html><body><p>Status: {EXPECTED}</p></body></html>"
DOWN_PAGE = "<html><body>maintenance</body></html>"
TARGETS = 8  # /t1 ... /t8; the eighth answers SLOW every time
SLOW_TARGET = 8
PROBE = "notify-test-probe"  # the application name of the test's own notice

# Every notice stays until it is closed, so a newer notice can only replace it, never follow it.
DUNSTRC = """
[global]
    monitor = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""


def urgency(notice):
    """The urgency hint of a Notify call: 0 low, 1 normal, 2 critical (stays until dismissed)."""
    hint = notice["hints"].get("urgency")
    return hint["data"] if isinstance(hint, dict) else hint


def label(n):
    return f"Loop0{n}", f"Site {n}"


class NotificationServer:
    """dunst on the private bus, and a record of every Notify call made to it."""

    def __init__(self, artifacts):
        self.folder = tempfile.mkdtemp(prefix="tallowick-dunst-")
        config = os.path.join(self.folder, "dunstrc")
        with open(config, "w") as out:
            out.write(DUNSTRC)
        self.log = open(os.path.join(artifacts, "dunst-output.txt"), "wb")
        self.dunst = subprocess.Popen(["dunst", "-config", config], stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self._answers(), "dunst to take the notification service's name", timeout=30)

        self.calls = []
        self._lock = threading.Lock()
        self.monitor = subprocess.Popen(
            ["busctl", "--user", "--address=" + os.environ["DBUS_SESSION_BUS_ADDRESS"], "monitor", "--json=short",
             "--match=type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        # busctl says nothing once it listens; a notice of the test's own shows when it does.
        deadline = time.monotonic() + 30
        while not self.notices():
            check(time.monotonic() < deadline, "the bus monitor saw no notice within 30 s")
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                            "--object-path", "/org/freedesktop/Notifications", "--method",
                            "org.freedesktop.Notifications.Notify", PROBE, "0", "", PROBE, "", "[]", "{}", "1"],
                           capture_output=True, timeout=30)
            time.sleep(0.2)
        self.ctl("close-all")
        self.skip = len(self.notices())

    def _answers(self):
        if self.dunst.poll() is not None:
            raise RuntimeError(f"dunst ended with status {self.dunst.returncode}")
        return subprocess.run(["dunstctl", "debug"], capture_output=True).returncode == 0

    def _read(self):
        for line in self.monitor.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            app, replaces, _icon, summary, body, actions, hints, _timeout = message["payload"]["data"]
            with self._lock:
                self.calls.append({"app": app, "replaces": replaces, "summary": summary, "body": body,
                                   "actions": actions, "hints": hints})

    def notices(self):
        """The program's Notify calls so far, oldest first."""
        with self._lock:
            return list(self.calls[getattr(self, "skip", 0):])

    def wait_notices(self, count, what):
        return wait_for(lambda: len(self.notices()) >= count and self.notices(), f"{what} ({count} notices in all)",
                        timeout=WAIT)

    def ctl(self, *args):
        done = subprocess.run(["dunstctl", *args], capture_output=True, text=True, timeout=30)
        check(done.returncode == 0, f"dunstctl {' '.join(args)} failed: {done.stderr}")
        return done.stdout

    def history(self):
        """The program's closed notices, newest first, as {summary, body, id, appname}."""
        entries = json.loads(self.ctl("history"))["data"][0]
        found = [{key: entry[key]["data"] for key in ("summary", "body", "id", "appname")} for entry in entries]
        return [entry for entry in found if entry["appname"] != PROBE]

    def stop(self):
        for process in (self.monitor, self.dunst):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Program(ProgramHome):
    """The fresh HOME, the loopback site and the notification server, shared by the scenarios."""

    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = LoopbackSite({f"/t{n}": UP_PAGE for n in range(1, TARGETS + 1)})
        self.server = None

    def write_config(self, slow_target=True, **settings):
        os.makedirs(self.data, exist_ok=True)
        config = {
            "settings": {
                "intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10, "emailSendTo": [],
                "emailSMTP_Host": "", "emailSMTP_Port": "", "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": False,
                "emailSMTP_Username": "", "emailSMTP_Password": "",
                "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}], **settings,
            },
            # A slowOffset of 100 s keeps any answer below the SLOW threshold; -100 s puts every answer above.
            "targets": [{"labelServer": label(n)[0], "labelName": label(n)[1], "url": self.site.url(f"/t{n}"),
                         "expectedText": EXPECTED, "slowOffset": -100 if slow_target and n == SLOW_TARGET else 100}
                        for n in range(1, TARGETS + 1)],
        }
        with open(self.config_path, "w") as out:
            json.dump(config, out, indent=2)

    def set_down(self, numbers, down=True):
        for n in numbers:
            self.site.set_body(f"/t{n}", DOWN_PAGE if down else UP_PAGE)

    def wait_batch(self, lines_before, what):
        """Waits until one more batch's lines are in the activity log."""
        wait_for(lambda: len(self.log_lines()) >= lines_before + TARGETS, f"{what}: its lines in the activity log",
                 timeout=WAIT)

    def stop(self):
        self.site.stop()
        if self.server:
            self.server.stop()
        super().stop()

    def failure_details(self):
        if self.server:
            print("notices handed to the server:", json.dumps(self.server.notices(), indent=1), file=sys.stderr)


class Notices(Program):
    PAGE_STATE = """
const modal = document.getElementById('config-modal');
return {
  ready: document.readyState === 'complete' && document.getElementById('check-btn') !== null,
  modalShown: modal ? getComputedStyle(modal).display !== 'none' : false,
  detailShown: !document.getElementById('detail-area').hidden,
  detailName: document.getElementById('detail-name')?.textContent,
  detailServer: document.getElementById('detail-server')?.textContent,
  serviceState: document.getElementById('cfg-notifications-state')?.hidden === false
    ? document.getElementById('cfg-notifications-state').textContent : null,
};
"""

    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.driver = None
        self.session = None

    def page(self):
        return self.session.execute(self.PAGE_STATE)

    def wait_page(self, condition, what):
        def poll():
            state = self.page()
            return state if condition(state) else None
        return wait_for(poll, what, timeout=WAIT)

    def check_now(self, what):
        """One batch from Check Now; returns once its lines are logged. A click while the previous
        batch still holds the run guard is dropped, so it is repeated until the site sees a request."""
        lines = len(self.log_lines())
        since = self.site.request_count()
        deadline = time.monotonic() + WAIT
        while True:
            self.session.click("#check-btn")
            try:
                wait_for(lambda: self.site.request_count() > since, f"{what}: Check Now's first request", timeout=5)
                break
            except TimeoutError:
                check(time.monotonic() < deadline, f"{what}: Check Now started no batch within 60 s")
        self.wait_batch(lines, what)

    def save_with_notifications_off(self, off):
        """Ticks or unticks "No desktop notifications" in the editor and saves; the save's batch runs."""
        lines = len(self.log_lines())
        self.session.click("#config-btn")
        self.wait_page(lambda s: s["modalShown"], "the settings editor to open")
        ticked = self.session.execute("return document.getElementById('cfg-notifications-off').checked;")
        check(ticked != off, f"the box shows {ticked} before it is changed")
        self.session.click("#cfg-notifications-off")
        self.session.click("#cfg-save")
        self.wait_page(lambda s: not s["modalShown"], "the settings editor to close after Save")
        with open(self.config_path) as stored:
            settings = json.load(stored)["settings"]
        if off:
            check(settings.get("notificationsOff") is True, f"config.json's settings after Save: {settings}")
        else:
            check("notificationsOff" not in settings, f"an unticked box left notificationsOff in {settings}")
        self.wait_batch(lines, "the save's batch")

    def run(self):
        self.write_config()
        self.driver = Driver(self.environment(), self.output)
        self.session = self.driver.start_session(self.program, ["--automation"])
        self.wait_page(lambda s: s["ready"], "the page to load")
        self.wait_batch(0, "the first batch")

        # No notification service yet, as when the program starts with the session before the
        # desktop's service does: the page says so (a notice, and a line in the settings).
        self.session.click("#config-btn")
        state = self.wait_page(lambda s: s["modalShown"] and s["serviceState"], "the settings to say why")
        check(state["serviceState"] == "Desktop notifications are unavailable", f"the settings say {state}")
        self.session.click("#cfg-cancel")
        self.wait_page(lambda s: not s["modalShown"], "the settings editor to close")
        ok("without a notification service the page says: Desktop notifications are unavailable")

        # The service comes up; the program finds it when it has something to say.
        self.server = NotificationServer(self.artifacts)
        server = self.server

        # Nothing is DOWN at start: no start notice. Then one target breaks.
        self.set_down([1])
        self.check_now("the batch that finds Site 1 DOWN")
        first = server.wait_notices(1, "the DOWN notice")[0]
        check(first["summary"] == "DOWN: Loop01 Site 1", f"the first notice is {first}")
        check(first["body"] == f"Loop01 \u00b7 Site 1\nMissing expected text: {EXPECTED}", f"its body: {first['body']!r}")
        check(first["replaces"] == 0 and "default" in first["actions"], f"the DOWN notice: {first}")
        check(urgency(first) == 2, f"the DOWN notice is not critical, so it would fade: {first['hints']}")
        ok(f"DOWN notice, critical: {first['summary']!r} / {first['body']!r}")

        self.set_down([1], down=False)
        self.check_now("the batch that finds Site 1 back")
        recovery = server.wait_notices(2, "the RECOVERY notice")[1]
        check(recovery["summary"] == "RECOVERY: Loop01 Site 1"
              and re.fullmatch(r"Loop01 \u00b7 Site 1\nback after \d+ s", recovery["body"]),
              f"the second notice is {recovery}")
        check(recovery["replaces"] != 0, "the RECOVERY notice does not replace the DOWN notice")
        check(urgency(recovery) == 1, f"the RECOVERY notice is not of normal urgency: {recovery['hints']}")
        ok(f"RECOVERY notice replaces the DOWN notice, says {recovery['body'].splitlines()[-1]!r}, normal urgency")

        # The SLOW target's third slow answer since start (the first batch decides nothing).
        self.check_now("the batch of the third SLOW answer")
        slow = server.wait_notices(3, "the SLOW notice")[2]
        check(slow["summary"] == "SLOW (3x): Loop08 Site 8", f"the third notice is {slow}")

        self.set_down(range(2, 8))
        self.check_now("the batch that finds six targets DOWN")
        summary = server.wait_notices(4, "the summary notice")[3]
        check(summary["summary"] == "Tallowick: 6 alerts", f"the fourth notice is {summary}")
        check(summary["body"].startswith("6 DOWN\nDOWN: Loop02 \u00b7 Site 2\n"), f"its body: {summary['body']!r}")
        ok(f"six alerts in one batch make one notice: {summary['summary']!r}")

        # What the user sees: one entry per target or batch, each the latest.
        server.ctl("close-all")
        history = wait_for(lambda: len(server.history()) >= 3 and server.history(), "the closed notices in the history",
                           timeout=WAIT)
        shown = sorted(entry["summary"] for entry in history)
        check(shown == ["RECOVERY: Loop01 Site 1", "SLOW (3x): Loop08 Site 8", "Tallowick: 6 alerts"],
              f"the server's history holds {shown}")
        check(all(entry["appname"] for entry in history), f"a notice without the program's name: {history}")
        ok(f"the server's history: {shown}")

        # Off: six recoveries, no notice. Back on: the next alert is the first notice since.
        self.set_down(range(2, 8), down=False)
        self.save_with_notifications_off(True)
        self.save_with_notifications_off(False)
        self.set_down([1])
        self.check_now("the batch after notifications are back on")
        notices = server.wait_notices(5, "the DOWN notice after notifications are back on")
        check([n["summary"] for n in notices[4:]] == ["DOWN: Loop01 Site 1"],
              f"notices since notifications were turned off: {[n['summary'] for n in notices[4:]]}")
        ok("with notificationsOff the six recoveries made no notice")

        # A click on the notice (its default action) opens that target's detail in the window.
        wait_for(lambda: server.ctl("count", "displayed").strip() == "1", "the DOWN notice on screen", timeout=WAIT)
        server.ctl("action", "0")
        state = self.wait_page(lambda s: s["detailShown"] and s["detailName"] == "Site 1",
                               "the window to show Site 1's detail after the click")
        check(state["detailServer"] == "Loop01", f"the detail shows {state}")
        self.session.screenshot(os.path.join(self.artifacts, "detail-from-notice.png"))
        ok("a click on the notice opened the target's detail")

        self.check_page_console()

    def stop(self):
        if self.driver:
            self.driver.stop()
        super().stop()


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()


def colour_pixels(png, rgb):
    """How many pixels of the screenshot have exactly this colour."""
    histogram = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], capture_output=True,
                               text=True, check=True).stdout
    wanted = "(%d,%d,%d)" % rgb
    return sum(int(line.split(":")[0]) for line in histogram.splitlines() if line.split()[1:2] == [wanted])


class Background(Program):
    DOWN_ROW = (254, 242, 242)  # a DOWN row's background

    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.process = None

    def wait_window(self, what):
        return wait_for(lambda: main_windows(), what, timeout=WAIT)[0]

    def webkit_processes(self):
        names = (command_name(pid) for pid in process_tree(self.process.pid))
        return [name for name in names if name.startswith("WebKit")]

    def close(self, window):
        subprocess.run([sys.executable, os.path.join(HERE, "..", "smoke", "close_window.py"), window], check=True)
        wait_for(lambda: not main_windows(), "the window to go", timeout=WAIT)

    def wait_exit(self, what):
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within 30 s of {what}") from None
        check(status == 0, f"the program ended with status {status} after {what}")

    def notices_titled(self, title):
        return [n for n in self.server.notices() if n["summary"] == title]

    def run(self):
        self.server = NotificationServer(self.artifacts)
        server = self.server
        # Checks every 2 s: with the window closed, only the timer runs batches.
        self.write_config(slow_target=False, intervalSeconds=2, keepMonitoringWhenClosed=True)
        self.process = self.launch()
        window = self.wait_window("the window at start")
        self.wait_batch(0, "the first batch")
        check(self.webkit_processes(), "no web process runs for the open window")

        self.close(window)
        check(self.process.poll() is None, "closing the window ended the program")
        said = server.wait_notices(1, "the notice that monitoring goes on")[0]
        check(said["summary"] == "Tallowick keeps monitoring" and said["actions"][-2:] == ["app.quit", "Quit"]
              and "default" in said["actions"], f"the background notice: {said}")
        wait_for(lambda: not self.webkit_processes(), "the web processes to end with the window", timeout=WAIT)
        ok("closing the window left the monitor running, said so once, and ended every web process")

        self.set_down([1])
        down = wait_for(lambda: self.notices_titled("DOWN: Loop01 Site 1"), "the DOWN notice with the window closed",
                        timeout=WAIT)
        check(down[0]["body"] == f"Loop01 \u00b7 Site 1\nMissing expected text: {EXPECTED}", f"the notice: {down}")
        ok("with the window closed a target going DOWN still made a notice")

        second = self.launch()
        check(second.wait(timeout=30) == 0, "the second start did not hand over and end")
        window = self.wait_window("a new window after the second start")
        wait_for(lambda: window_name(window) == "Tallowick \u2014 1 DOWN", "the new window's title to say 1 DOWN",
                 timeout=WAIT)
        shot = os.path.join(self.artifacts, "reopened.png")
        def rows_shown():
            subprocess.run(["import", "-window", window, shot], check=True)
            return colour_pixels(shot, self.DOWN_ROW) > 2000
        wait_for(rows_shown, "the new window to show the latest batch's DOWN row", timeout=WAIT)
        check(len(main_windows()) == 1, "more than one window")
        ok("starting the program again opened a new window showing the latest batch")

        # Closed again: not told twice. A click on a notice opens the window.
        self.close(window)
        wait_for(lambda: not self.webkit_processes(), "the web processes to end with the second window", timeout=WAIT)
        server.ctl("close-all")
        self.set_down([2])
        wait_for(lambda: self.notices_titled("DOWN: Loop02 Site 2"), "the DOWN notice of Site 2", timeout=WAIT)
        wait_for(lambda: server.ctl("count", "displayed").strip() == "1", "Site 2's notice on screen", timeout=WAIT)
        server.ctl("action", "0")
        window = self.wait_window("a window from the click on the notice")
        check(len(self.notices_titled("Tallowick keeps monitoring")) == 1, "monitoring in the background was told twice")
        ok("a click on a notice opened a new window")

        # The notice's Quit button names app.quit: the program ends the normal way, status 0.
        subprocess.run(["gdbus", "call", "--session", "--dest", "app.tallowick.Tallowick", "--object-path",
                        "/app/tallowick/Tallowick", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"],
                       check=True, capture_output=True, timeout=30)
        self.wait_exit("app.quit")
        ok("app.quit ended the program with status 0")

        # --background: no window at all; monitoring and notices go on; SIGTERM still ends it.
        lines = len(self.log_lines())
        before = len(self.notices_titled("Tallowick keeps monitoring"))
        self.process = self.launch("--background")
        self.wait_batch(lines, "a batch started in the background")
        wait_for(lambda: len(self.notices_titled("Tallowick keeps monitoring")) > before,
                 "the notice that monitoring goes on in the background", timeout=WAIT)
        check(not main_windows() and not self.webkit_processes(), "--background opened a window")
        self.process.send_signal(signal.SIGTERM)
        self.wait_exit("SIGTERM")
        ok("--background ran without a window; SIGTERM ended it with status 0")

    def stop(self):
        self.end(self.process)
        super().stop()


SCENARIOS = {"notices": Notices, "background": Background}


def main(argv):
    return run_named_scenario(argv, __file__, SCENARIOS, "tallowick-notify-", __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
