#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program, end to end, driven through WebKitWebDriver under Xvfb.

    program_test.py PROGRAM [ARTIFACTS]

A fresh HOME holds a config.json whose four targets point at a web site on loopback that this
test serves: one UP, one held (its answer waits until the test lets it go, so a batch stays in
progress while the page is looked at), one DOWN (the expected text is missing) and one SLOW (a
negative slowOffset makes any answer slow). The program checks its targets at once at start,
before its page listens. The test then proves:

  - the page shows that first batch as soon as it is ready (replayed to it), with a countdown
    from the real interval;
  - Check Now starts a batch: the button is disabled and a new batch group, headed with the
    checks in so far of how many ("Checking 1 of 4"), appears while the batch runs; once it
    ends, the group holds one coloured row per check, DOWN first;
  - the site saw every request, each with User-Agent "Tallowick/1.0";
  - a Save from the settings editor rewrites config.json with the edited target, leaves exactly
    one new backup holding the previous text, and the batch that the save starts fetches the new
    address and shows the new label;
  - the activity log holds every batch's check lines, the ones the page showed among them;
  - a target that goes DOWN shows on the status board and in the window's title after the batch
    that found it, and its detail lists the incident from the time of that check;
  - the page's console shows no errors.

The proxy variables point at a loopback port where nothing listens: nothing can leave the
machine, and the site is reached only because loopback bypasses the proxy (no_proxy).

Screenshots, the driver's and program's output and, on failure, the HOME's files go to ARTIFACTS
(default: a new temporary folder). Every process the test starts (Xvfb, the session bus,
WebKitWebDriver, the program and WebKit's helpers) is ended when it finishes, also on failure.
"""
import json
import os
import re
import subprocess
import sys
import time
from collections import namedtuple
from datetime import datetime

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import ProgramHome, check, ok, run_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from webdriver import Driver, WebDriverError, wait_for  # noqa: E402

WAIT = 60.0  # the longest any one condition is waited for

EXPECTED = "all fine"
PAGE = f"<html><body><p>Status: {EXPECTED}</p></body></html>"

# A slowOffset of 100 s keeps any answer below the SLOW threshold; -100 s puts every answer above.
Target = namedtuple("Target", "srv name path body offset status")
TARGETS = [
    Target("Loop01", "Plain Site", "/plain", PAGE, 100, "UP"),
    Target("Loop02", "Held Site", "/held", PAGE, 100, "UP"),
    Target("Loop03", "Broken Site", "/broken", "<html><body>maintenance</body></html>", 0, "DOWN"),
    Target("Loop04", "Sluggish Site", "/sluggish", PAGE, -100, "SLOW"),
]
HELD = "/held"
# The first target as the settings editor leaves it.
RENAMED = TARGETS[0]._replace(name="Renamed Site", path="/renamed")

# Row looks as computed styles report them: (background, text colour).
LOOKS = {
    "UP": ("rgb(240, 253, 244)", "rgb(22, 101, 52)"),
    "SLOW": ("rgb(255, 247, 237)", "rgb(154, 52, 18)"),
    "DOWN": ("rgb(254, 242, 242)", "rgb(153, 27, 27)"),
}
# Time, status word, seconds, size token, then the labels and the message.
CHECK_LINE = re.compile(r"^\d\d:\d\d:\d\d (UP|SLOW|DOWN) \d+\.\d{3}s \d+KB/s (.*)$")
LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")
BACKUP_NAME = re.compile(r"^config_(\d{8}_\d{6}).*\.json$")

# The page as the test reads it: one script call gives everything one poll needs.
PAGE_STATE = """
const button = document.getElementById('check-btn');
const modal = document.getElementById('config-modal');
const groups = [...document.querySelectorAll('#log-container .log-batch')].map((group) => ({
  closed: group.lastElementChild !== null && group.lastElementChild.tagName === 'HR',
  heading: group.dataset.heading ?? null,
  rows: [...group.children].filter((child) => child.tagName !== 'HR').map((row) => {
    const style = getComputedStyle(row);
    return { text: row.textContent, background: style.backgroundColor, color: style.color,
             weight: style.fontWeight };
  }),
}));
return {
  ready: document.readyState === 'complete' && button !== null,
  checkDisabled: button ? button.disabled : null,
  countdown: document.getElementById('countdown')?.textContent,
  modalShown: modal ? getComputedStyle(modal).display !== 'none' : false,
  targetRows: document.querySelectorAll('#cfg-targets-list .target-url').length,
  groups,
};
"""


def default_config(site):
    return {
        "settings": {
            # No timer batch falls during the test; every batch is one the test asked for.
            "intervalSeconds": 3600,
            "logFileKeepDays": 10,
            "logViewerChecksMax": 10,
            "emailSendTo": [],
            "emailSMTP_Host": "",
            "emailSMTP_Port": "",
            "emailSMTP_UseSSL": False,
            "emailSMTP_UseTLS": True,
            "emailSMTP_Username": "",
            "emailSMTP_Password": "",
            "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}],
        },
        "targets": [
            {"labelServer": t.srv, "labelName": t.name, "url": site.url(t.path), "expectedText": EXPECTED,
             "slowOffset": t.offset}
            for t in TARGETS
        ],
    }


class Scenario(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = None
        self.driver = None
        self.session = None

    # ---- set-up and tear-down ----

    def start(self):
        bodies = {t.path: t.body for t in TARGETS + [RENAMED]}
        self.site = LoopbackSite(bodies)

        os.makedirs(self.data)
        self.config_text = json.dumps(default_config(self.site), indent=2)
        with open(self.config_path, "w") as out:
            out.write(self.config_text)

        self.driver = Driver(self.environment(), self.output)
        self.session = self.driver.start_session(self.program, ["--automation"])

    def stop(self):
        if self.driver:
            self.driver.stop()
        if self.site:
            self.site.stop()
        super().stop()

    def failure_details(self):
        """What the page and the site looked like."""
        if self.session:
            try:
                self.session.screenshot(os.path.join(self.artifacts, "failure.png"))
                print(json.dumps(self.page(), indent=1)[:6000], file=sys.stderr)
            except (OSError, WebDriverError) as error:
                print(f"(the page could not be read: {error})", file=sys.stderr)
        if self.site:
            print("requests seen:", self.site.requests_since(0), file=sys.stderr)

    # ---- reading the page and the files ----

    def page(self):
        return self.session.execute(PAGE_STATE)

    def wait_page(self, condition, what):
        """Polls the page until condition(state) holds; returns that state."""
        def poll():
            state = self.page()
            return state if condition(state) else None
        return wait_for(poll, what, timeout=WAIT)

    def wait_requests(self, since, paths, what):
        """Waits for the site to see exactly the requests for paths after index since. Checks run
        side by side, so the requests may arrive in any order."""
        def seen():
            got = [r.path for r in self.site.requests_since(since)]
            check(all(got.count(p) <= paths.count(p) for p in got), f"{what}: the site saw {got}, expected {paths}")
            return sorted(got) == sorted(paths)
        wait_for(seen, f"{what}: requests for {paths}", timeout=WAIT)
        return self.site.requests_since(since)

    # ---- the steps ----

    def run(self):
        self.start()
        self.wait_page(lambda s: s["ready"], "the page to load")

        # The first batch ran at start, before the page listened: the site and the log saw it.
        self.wait_requests(0, [t.path for t in TARGETS], "first batch")
        wait_for(lambda: len(self.log_lines()) >= len(TARGETS), "the first batch's lines in the activity log",
                 timeout=WAIT)
        ok("the first batch at start fetched every target and logged its lines")
        self.first_batch_shows_at_once()

        check_now_group = self.check_now_runs_a_batch()
        self.rows_show_the_check_lines(check_now_group, TARGETS)
        self.save_rewrites_config_and_restarts()
        self.activity_log_holds_the_check_lines()
        self.board_and_title_show_a_new_incident()
        self.page_console_is_clean()

    def first_batch_shows_at_once(self):
        """The batch at start ran before the page listened; the page, once ready, is sent it again
        with the time left until the next tick, so it shows the present without a Check Now."""
        state = self.wait_page(lambda s: s["groups"] and s["groups"][0]["closed"]
                               and len(s["groups"][0]["rows"]) == len(TARGETS),
                               "the first batch's rows on the new page")
        check(len(state["groups"]) == 1, f"the page shows {len(state['groups'])} groups after start, not one")
        # The interval is an hour: the countdown shows the time left of that hour, not a minute.
        match = re.match(r"^Next: (\d+):\d\d$", state["countdown"] or "")
        check(match and int(match.group(1)) >= 55, f"the countdown shows {state['countdown']!r}, not ~60 minutes")
        self.rows_show_the_check_lines(state["groups"][0], TARGETS)
        ok(f"the page shows the first batch at once, countdown {state['countdown']}")

    def check_now_runs_a_batch(self):
        since = self.site.request_count()
        self.site.hold(HELD)
        # A click while the start batch still holds the run guard is dropped without a trace; the
        # batch has started once the site sees its first request.
        deadline = time.monotonic() + WAIT
        while True:
            self.session.click("#check-btn")
            try:
                wait_for(lambda: self.site.request_count() > since, "Check Now's first request", timeout=5)
                break
            except TimeoutError:
                check(time.monotonic() < deadline, "Check Now started no batch within 60 s")

        # While the held target keeps the batch running: the button is disabled and a new group
        # on top shows the row of the check before it, with no separator yet. The targets after the
        # held one are checked meanwhile, but their rows wait for it: rows keep the target order.
        def in_progress(s):
            return (s["checkDisabled"] and s["groups"] and not s["groups"][0]["closed"]
                    and len(s["groups"][0]["rows"]) == 1
                    and HELD in [r.path for r in self.site.requests_since(since)])
        try:
            state = self.wait_page(in_progress, "Check Now's batch in progress (button disabled, a new group)")
        finally:
            self.site.release()
        check(TARGETS[0].name in state["groups"][0]["rows"][0]["text"],
              f"the running batch's group shows {state['groups'][0]['rows']}, not the first target's row")
        check(state["groups"][0]["heading"] == f"Checking 1 of {len(TARGETS)}",
              f"the running batch is headed {state['groups'][0]['heading']!r}")
        # The start batch shows as one closed group (replayed when the page became ready).
        self.start_groups = len(state["groups"]) - 1
        check(self.start_groups == 1, f"the page shows {self.start_groups} groups from before Check Now")
        ok(f"Check Now started a batch: button disabled, a new group headed \"Checking 1 of {len(TARGETS)}\" "
           "with the first row, no separator")

        requests = self.wait_requests(since, [t.path for t in TARGETS], "Check Now's batch")
        state = self.wait_page(lambda s: not s["checkDisabled"] and s["groups"] and s["groups"][0]["closed"],
                               "Check Now's batch to complete (button enabled, group closed)")
        check(len(state["groups"]) == self.start_groups + 1,
              f"Check Now made {len(state['groups']) - self.start_groups} groups, not one")
        ok("at the batch's end the button is enabled again and the group is closed")

        agents = {r.user_agent for r in self.site.requests_since(0)}
        check(agents == {"Tallowick/1.0"}, f"the site saw the User-Agent values {agents}")
        ok(f"the site saw {len(requests)} requests from Check Now, all with User-Agent Tallowick/1.0")
        return state["groups"][0]

    def rows_show_the_check_lines(self, group, targets):
        """One row per target, DOWN rows first, the rest in check order, each coloured by status."""
        expected_order = [t for t in targets if t.status == "DOWN"] + [t for t in targets if t.status != "DOWN"]
        rows = group["rows"]
        check(len(rows) == len(targets), f"the group has {len(rows)} rows, not {len(targets)}: {rows}")
        for row, target in zip(rows, expected_order):
            status = target.status
            match = CHECK_LINE.match(row["text"])
            check(match, f"row {row['text']!r} is not a check line")
            message = f"Missing expected text: {EXPECTED}" if status == "DOWN" else ""
            check(match.groups() == (status, f"{target.srv} {target.name} {message}"),
                  f"row {row['text']!r}: expected {status} for {target.srv} {target.name} "
                  f"(rows: {[r['text'] for r in rows]})")
            background, color = LOOKS[status]
            check((row["background"], row["color"]) == (background, color),
                  f"{status} row is coloured {row['background']} / {row['color']}, not {background} / {color}")
            if status == "DOWN":
                check(row["weight"] in ("700", "bold"), f"DOWN row has font weight {row['weight']}")
        ok("rows: " + " | ".join(r["text"].strip() for r in rows))

    def save_rewrites_config_and_restarts(self):
        before_files = set(os.listdir(self.data))
        since = self.site.request_count()
        groups_before = len(self.page()["groups"])

        self.session.click("#config-btn")
        self.wait_page(lambda s: s["modalShown"] and s["targetRows"] == len(TARGETS),
                       "the settings editor to open with one row per target")
        new_url = self.site.url(RENAMED.path)
        self.session.execute(
            """const set = (cls, value) => {
                 const field = document.querySelectorAll('#cfg-targets-list .' + cls)[0];
                 field.value = value;
                 field.dispatchEvent(new Event('input', { bubbles: true }));
               };
               set('target-url', arguments[0]);
               set('target-name', arguments[1]);""",
            new_url, RENAMED.name)
        saved_at = datetime.now()
        self.session.click("#cfg-save")
        self.wait_page(lambda s: not s["modalShown"], "the settings editor to close after Save")

        # config.json: the edited target, every other key as it was, members in byte order.
        with open(self.config_path) as stored:
            text = stored.read()
        pairs = json.loads(text, object_pairs_hook=lambda items: items)
        saved = json.loads(text)
        expected = default_config(self.site)
        expected["targets"][0].update(url=new_url, labelName=RENAMED.name)
        check(saved == expected, f"config.json after Save holds\n{text}\nexpected\n{json.dumps(expected, indent=2)}")
        check(list_keys_sorted(pairs), f"config.json's members are not in byte order:\n{text}")
        ok("Save rewrote config.json with the new address and label, other keys kept, members in byte order")

        # One new backup, named for the moment of the save, holding the text it replaced.
        new_files = sorted(set(os.listdir(self.data)) - before_files)
        check(len(new_files) == 1 and BACKUP_NAME.match(new_files[0]),
              f"Save left the new files {new_files} in the data folder, not one config_YYYYMMDD_HHMMSS*.json")
        stamp = datetime.strptime(BACKUP_NAME.match(new_files[0]).group(1), "%Y%m%d_%H%M%S")
        check(abs((stamp - saved_at).total_seconds()) < 120,
              f"backup {new_files[0]} is not stamped with the local time of the save ({saved_at:%Y%m%d_%H%M%S})")
        with open(os.path.join(self.data, new_files[0])) as backup:
            check(backup.read() == self.config_text, f"backup {new_files[0]} does not hold the previous config.json")
        ok(f"Save left one backup, {new_files[0]}, holding the previous text")

        # The save's restart runs a batch at once: the new address is fetched, the old one is not.
        renamed = [RENAMED] + TARGETS[1:]
        self.wait_requests(since, [t.path for t in renamed], "the batch after Save")
        state = self.wait_page(lambda s: len(s["groups"]) == groups_before + 1 and s["groups"][0]["closed"]
                               and not s["checkDisabled"], "the batch after Save to show a closed group")
        self.rows_show_the_check_lines(state["groups"][0], renamed)
        ok("the save's restart fetched the new address and the new row shows the new label")

        # configUpdated gave the page the saved interval: its countdown restarts from an hour.
        check(re.fullmatch(r"Next: (60:00|59:\d\d)", state["countdown"] or ""),
              f"after the save the countdown shows {state['countdown']!r}, not about an hour")
        self.session.screenshot(os.path.join(self.artifacts, "after-save.png"))
        ok(f"screenshot after the save: {os.path.join(self.artifacts, 'after-save.png')}")

    def activity_log_holds_the_check_lines(self):
        shown = [row["text"] for group in self.page()["groups"] for row in group["rows"]]
        lines = self.log_lines()
        messages = []
        for line in lines:
            match = LOG_LINE.match(line)
            check(match, f"activity log line {line!r} does not start with the date and time")
            check(CHECK_LINE.match(match.group(1)), f"activity log line {line!r} does not hold a check line")
            messages.append(match.group(1))
        # Three batches ran: at start, from Check Now and from the save; nothing else wrote.
        check(len(messages) == 3 * len(TARGETS),
              f"the activity log holds {len(messages)} lines, not {3 * len(TARGETS)}:\n" + "\n".join(lines))
        missing = [text for text in shown if text not in messages]
        check(not missing, f"rows shown on the page are missing from the activity log: {missing}")
        first = [CHECK_LINE.match(m).group(2) for m in messages[: len(TARGETS)]]
        check(all(rest.startswith(f"{t.srv} {t.name} ") for rest, t in zip(first, TARGETS)),
              f"the first batch's log lines end {first}, not with the configured targets")
        ok(f"the activity log holds the {len(messages)} check lines of three batches, the page's rows among them")

    def window_title(self):
        """The titles of the windows on this test's own X display (the program's only)."""
        found = subprocess.run(["xdotool", "search", "--name", "Tallowick"], capture_output=True, text=True)
        return [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
                for w in found.stdout.split()]

    def board_and_title_show_a_new_incident(self):
        """The renamed target breaks: the next batch finds it DOWN; the board, the title and the
        target's incidents say so."""
        self.site.set_body(RENAMED.path, "<html><body>maintenance</body></html>")
        lines_before = len(self.log_lines())
        self.session.click("#check-btn")
        wait_for(lambda: len(self.log_lines()) >= lines_before + len(TARGETS), "the batch after the break",
                 timeout=WAIT)
        logged = next(raw for raw in self.log_lines()[lines_before:] if f" {RENAMED.srv} {RENAMED.name} " in raw)
        line = LOG_LINE.match(logged).group(1)
        check(" DOWN " in line, f"the broken target's line is {line!r}, not DOWN")
        # The date the line was written, the local time the exchange ended (HH:MM:SS).
        down_minute = logged[:10].replace("/", "-") + " " + line[:5]

        # Two targets are DOWN now (the broken one from the start and this one).
        wait_for(lambda: "Tallowick — 2 DOWN" in self.window_title(), "the window title to say 2 DOWN",
                 timeout=WAIT)
        self.session.click("#view-board")
        board = """
const rows = [...document.querySelectorAll('#board-rows .board-row')];
return { summary: document.getElementById('summary-line')?.textContent,
         rows: rows.map((row) => ({ mark: row.querySelector('.board-mark')?.textContent,
                                    name: row.querySelector('.board-name')?.textContent })) };
"""
        def board_shows_down():
            state = self.session.execute(board)
            return state if any(r["name"] == RENAMED.name and "DOWN" in (r["mark"] or "") for r in state["rows"]) else None
        state = wait_for(board_shows_down, "the board to show the broken target DOWN", timeout=WAIT)
        # Problems first (DOWN, SLOW, then UP), in configuration order within each status.
        leading = [RENAMED.name, TARGETS[2].name, TARGETS[3].name, TARGETS[1].name]
        check([r["name"] for r in state["rows"]] == leading,
              f"the board lists {state['rows']}, not DOWN, SLOW and UP in configuration order")
        check(state["summary"] and "2 DOWN" in state["summary"], f"the summary line reads {state['summary']!r}")
        ok(f"board: {[(r['name'], r['mark']) for r in state['rows']]}; summary {state['summary']!r}; "
           f"title {self.window_title()}")

        self.session.execute("""
const row = [...document.querySelectorAll('#board-rows .board-row')]
  .find((r) => r.querySelector('.board-name')?.textContent === arguments[0]);
row.click();""", RENAMED.name)
        incidents = "return [...document.querySelectorAll('#detail-incidents tr')].map((tr) => tr.textContent);"
        def listed():
            rows = [text for text in self.session.execute(incidents) if "ongoing" in text]
            return rows or None
        rows = wait_for(listed, "the detail to list the ongoing incident", timeout=WAIT)
        check(len(rows) == 1, f"the detail lists {rows}, not one ongoing incident")
        check(rows[0].startswith(down_minute),
              f"the incident reads {rows[0]!r}; it started at the DOWN check, {down_minute}")
        self.session.screenshot(os.path.join(self.artifacts, "board-detail.png"))
        ok(f"the detail lists the incident from the DOWN check: {rows[0]!r}")

    def page_console_is_clean(self):
        self.check_page_console()


def list_keys_sorted(value):
    """True when every object in a pairs-hook parse has its keys in ascending byte order."""
    if isinstance(value, list) and all(isinstance(item, tuple) for item in value):
        keys = [key for key, _ in value]
        return keys == sorted(keys, key=lambda k: k.encode()) and all(list_keys_sorted(v) for _, v in value)
    if isinstance(value, list):
        return all(list_keys_sorted(item) for item in value)
    return True


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    return run_scenario(argv, __file__, argv[1] if len(argv) > 1 else None, "tallowick-e2e-artifacts-",
                        lambda artifacts: Scenario(os.path.realpath(argv[0]), artifacts))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
