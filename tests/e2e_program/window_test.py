#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window as the user leaves it, and Ctrl+Q, in the real program under Xvfb.

    window_test.py PROGRAM remember|quit [ARTIFACTS]

remember: the first start opens 600 x 800 on the Log. The window is resized (xdotool windowsize)
          and the Board put in front; the menu's Quit ends the program, which keeps both in
          window.json (0600, in the state folder). The next start opens at that size on the Board.
          Resized again and closed by its close button, the window's new size is kept too.
quit:     with "Keep monitoring when the window is closed" on (closing only hides the window),
          Ctrl+Q typed into the page ends the program with status 0, keeping the window's size.

Plain Xvfb has no window manager, so nothing can maximise a window here: the maximised state's
file round trip is proved by the unit tests of window_state.
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import Failure, ProgramHome, check, main_windows, ok, run_named_scenario  # noqa: E402
from webdriver import Driver, WebDriverError, wait_for  # noqa: E402

WAIT = 60.0
CLOSE_WINDOW = os.path.join(HERE, "..", "smoke", "close_window.py")

SHOWN_VIEW = """
const area = (selector) => document.querySelector(selector);
return { ready: area('#menu-btn') !== null,
         log: area('.log-area') !== null && !area('.log-area').hidden,
         board: area('#board-area') !== null && !area('#board-area').hidden };
"""


def window_size(window):
    """(width, height) as the X server has the window."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
    match = re.search(r"Geometry: (\d+)x(\d+)", shown)
    return (int(match[1]), int(match[2])) if match else None


def resize(window, width, height):
    subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], check=True)
    wait_for(lambda: window_size(window) == (width, height), f"the window to be {width} x {height}", timeout=WAIT)


class Window(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.state_path = os.path.join(self.home, ".local", "share", "Tallowick", "window.json")
        self.driver = None
        self.process = None

    def write_config(self, **settings):
        os.makedirs(self.data, exist_ok=True)
        config = {
            "settings": {
                "intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10, "emailSendTo": [],
                "emailSMTP_Host": "", "emailSMTP_Port": "", "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": False,
                "emailSMTP_Username": "", "emailSMTP_Password": "",
                "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}], **settings,
            },
            "targets": [],
        }
        with open(self.config_path, "w") as out:
            json.dump(config, out, indent=2)

    def kept(self):
        """window.json as the program wrote it, or None."""
        try:
            with open(self.state_path) as state:
                return json.load(state)
        except (OSError, ValueError):
            return None

    def wait_kept(self, expected, what):
        """Waits until window.json holds these members (and any others)."""
        def holds():
            kept = self.kept() or {}
            return all(kept.get(key) == value for key, value in expected.items())
        try:
            wait_for(holds, f"{what}: window.json to hold {expected}", timeout=WAIT)
        except TimeoutError as error:
            raise Failure(f"{error}; it holds {self.kept()}") from None

    def wait_window(self, what):
        return wait_for(main_windows, what, timeout=WAIT)[0]

    def stop(self):
        if self.driver:
            self.driver.stop()
        self.end(self.process)
        super().stop()


class Remember(Window):
    def start_session(self, what):
        """A new start of the program, under a driver of its own: the last one still counts the
        session of the program that quit as active."""
        if self.driver:
            self.driver.stop()
            self.output = os.path.join(self.artifacts, f"program-output-{what.replace(' ', '-')}.txt")
        self.driver = Driver(self.environment(), self.output)
        session = self.driver.start_session(self.program, ["--automation"])
        wait_for(lambda: session.execute(SHOWN_VIEW)["ready"], f"{what}: the page", timeout=WAIT)
        return session, self.wait_window(f"{what}: the window")

    def run(self):
        self.write_config()

        session, window = self.start_session("first start")
        check(window_size(window) == (600, 800), f"the first window is {window_size(window)}, not 600 x 800")
        check(session.execute(SHOWN_VIEW)["log"], "the first start does not open on the log")
        ok("the first start opened 600 x 800 on the log")

        resize(window, 720, 560)
        session.click("#view-board")
        self.wait_kept({"view": "board"}, "the board put in front")
        check(os.stat(self.state_path).st_mode & 0o777 == 0o600,
              f"window.json's mode is {oct(os.stat(self.state_path).st_mode & 0o777)}")
        session.click("#menu-btn")
        try:
            session.click('#top-menu [data-menu="quit"]')
        except WebDriverError:
            pass  # the program may end before the driver has its answer to the click
        wait_for(lambda: not main_windows(), "the menu's Quit to end the program", timeout=WAIT)
        self.wait_kept({"width": 720, "height": 560, "maximized": False, "view": "board"}, "quit from the menu")
        ok("the menu's Quit ended the program, keeping its size and view")

        session, window = self.start_session("second start")
        check(window_size(window) == (720, 560), f"the second window is {window_size(window)}, not 720 x 560")
        wait_for(lambda: session.execute(SHOWN_VIEW)["board"], "the second start to open on the board", timeout=WAIT)
        ok("the next start opened at 720 x 560 on the board")

        resize(window, 500, 640)
        subprocess.run([sys.executable, CLOSE_WINDOW, window], check=True)
        wait_for(lambda: not main_windows(), "the window to close", timeout=WAIT)
        self.wait_kept({"width": 500, "height": 640, "view": "board"}, "the window closed")
        ok("closing the window kept its new size")
        self.check_page_console()


class Quit(Window):
    def run(self):
        self.write_config(keepMonitoringWhenClosed=True)
        self.process = self.launch()
        window = self.wait_window("the window at start")
        resize(window, 640, 480)
        # The page has the keyboard: a click into it first, as a user's would be.
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300", "click", "1"], check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("Ctrl+Q did not end the program within 30 s") from None
        check(status == 0, f"the program ended with status {status} after Ctrl+Q")
        self.wait_kept({"width": 640, "height": 480}, "Ctrl+Q")
        ok("Ctrl+Q ended the program in background mode with status 0, keeping the window's size")
        self.check_page_console()


SCENARIOS = {"remember": Remember, "quit": Quit}


def main(argv):
    return run_named_scenario(argv, __file__, SCENARIOS, "tallowick-window-", __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
