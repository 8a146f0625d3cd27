#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A config.json with a trailing comma, in the real program: nothing is monitored, and it says so.

    config_test.py PROGRAM [ARTIFACTS]

config.json has a syntax error; beside it lie a newer backup that does not load either and an
older one with two loopback targets. The program shows its Config Error box; once answered, the
window's title says "config error", the banner names the line and column and offers the older
backup, and the board says "Not monitoring: ...". "Monitor with the backup" checks the backup's
targets without writing a file; "Restore this backup" saves it as config.json through the save
path, which keeps the broken text in a dated backup of its own, and the trouble is gone.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import ProgramHome, check, ok, run_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from webdriver import Driver, wait_for  # noqa: E402

WAIT = 60.0
EXPECTED = "all fine"
CLOSE_WINDOW = os.path.join(HERE, "..", "smoke", "close_window.py")
# The comma that ends line 3 leaves "}" at line 4, column 3.
BROKEN = '{\n  "settings": {\n    "intervalSeconds": 3600,\n  },\n  "targets": []\n}\n'
NEWER_BROKEN = '{"settings": {'
BACKUP = "config_20261217_175100.json"
PAGE_STATE = """
const shown = (id) => { const e = document.getElementById(id); return !!e && !e.hidden && e.offsetParent !== null; };
return {
  ready: !!document.getElementById('config-banner'),
  banner: shown('config-banner') ? document.getElementById('config-banner').textContent : null,
  buttons: [...document.querySelectorAll('#config-banner button')].map((b) => b.textContent),
  boardEmpty: document.getElementById('board-empty') ? document.getElementById('board-empty').textContent : null,
};"""


class Scenario(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = LoopbackSite({"/one": EXPECTED, "/two": EXPECTED})
        self.driver = None
        self.session = None
        self.backup_text = json.dumps({
            "settings": {"intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10,
                         "emailSendTo": [], "emailSMTP_Host": "", "emailSMTP_Port": "",
                         "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}]},
            "targets": [{"labelServer": "Loop01", "labelName": name, "url": self.site.url(path),
                         "expectedText": EXPECTED, "slowOffset": 100} for name, path in (("One", "/one"), ("Two", "/two"))],
        }, indent=2)

    def files(self):
        return {name: open(os.path.join(self.data, name), encoding="utf-8", errors="replace").read()
                for name in sorted(os.listdir(self.data)) if name.endswith(".json")}

    def titles(self):
        found = subprocess.run(["xdotool", "search", "--name", "Tallowick"], capture_output=True, text=True)
        return [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
                for w in found.stdout.split()]

    def page(self):
        return self.session.execute(PAGE_STATE)

    def click_banner(self, text):
        clicked = self.session.execute("""
            const button = [...document.querySelectorAll('#config-banner button')].find((b) => b.textContent.startsWith(arguments[0]));
            if (!button) return false;
            button.click();
            return true;""", text)
        check(clicked, f"no banner button starting {text!r}: {self.page()['buttons']}")

    def answer_the_error_box(self):
        box = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Config Error$"],
                                              capture_output=True, text=True).stdout.split(), "the Config Error box",
                       timeout=WAIT)
        subprocess.run([sys.executable, CLOSE_WINDOW, box[0]], check=True)

    def run(self):
        os.makedirs(self.data)
        for name, text in (("config.json", BROKEN), (BACKUP, self.backup_text),
                           ("config_20261218_090000.json", NEWER_BROKEN)):
            with open(os.path.join(self.data, name), "w") as out:
                out.write(text)
        before = self.files()

        self.driver = Driver(self.environment(), self.output)
        self.session = self.driver.start_session(self.program, ["--automation"])
        self.answer_the_error_box()
        state = wait_for(lambda: (s := self.page())["banner"] and s, "the banner", timeout=WAIT)
        check(state["banner"].startswith("Not monitoring: config.json has an error at line 4, column 3."),
              f"the banner says {state['banner']!r}")
        check(state["buttons"][1:] == ["Restore this backup", "Open the folder"]
              and state["buttons"][0].startswith("Monitor with the backup from ")
              and state["buttons"][0].endswith("17:51 (2 targets)"), f"the banner offers {state['buttons']}")
        check(state["boardEmpty"] == "Not monitoring: config.json has an error at line 4, column 3",
              f"the board says {state['boardEmpty']!r}")
        wait_for(lambda: "Tallowick — config error" in self.titles(), "the title to say config error", timeout=WAIT)
        check(self.files() == before, "a file changed before anything was asked")
        self.session.screenshot(os.path.join(self.artifacts, "config-error.png"))
        ok(f"banner, board and title say it: {state['banner'][:70]!r}…, {self.titles()}")

        seen = len(self.site.requests)
        self.click_banner("Monitor with the backup")
        wait_for(lambda: {r.path for r in self.site.requests[seen:]} == {"/one", "/two"},
                 "the backup's targets to be checked", timeout=WAIT)
        wait_for(lambda: (self.page()["banner"] or "").startswith("config.json has an error at line 4, column 3. "
                                                                  "Monitoring with the backup"),
                 "the banner to say the backup is monitored", timeout=WAIT)
        check(self.files() == before, "monitoring with the backup wrote a file")
        ok("the backup's targets are checked, and no file was written")

        self.click_banner("Restore this backup")
        wait_for(lambda: self.files().get("config.json") == self.backup_text, "config.json to hold the backup",
                 timeout=WAIT)
        kept = [name for name, text in self.files().items() if text == BROKEN and name != "config.json"]
        check(len(kept) == 1 and kept[0] != BACKUP, f"the broken text was not kept in a backup: {list(self.files())}")
        wait_for(lambda: self.page()["banner"] is None, "the banner to go", timeout=WAIT)
        wait_for(lambda: not any("config error" in title for title in self.titles()),
                 "the title to stop saying config error", timeout=WAIT)
        ok(f"restored through the save path; the broken text kept as {kept[0]}")
        self.check_page_console()

    def failure_details(self):
        if self.session:
            try:
                print("page:", self.page(), "titles:", self.titles(), file=sys.stderr)
                self.session.screenshot(os.path.join(self.artifacts, "failure.png"))
            except Exception as error:  # noqa: BLE001 - evidence only
                print(f"(the page could not be read: {error})", file=sys.stderr)

    def stop(self):
        if self.driver:
            self.driver.stop()
        self.site.stop()
        super().stop()


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    return run_scenario(argv, __file__, argv[1] if len(argv) > 1 else None, "tallowick-config-",
                        lambda artifacts: Scenario(os.path.realpath(argv[0]), artifacts))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
