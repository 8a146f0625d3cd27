#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Time from the page being ready to its first check row, in the real program under Xvfb.

    bench/first_row.py [PROGRAM] [RUNS]       default: build/tallowick, 5 runs

Each run: a fresh HOME whose config.json has four targets on a loopback site and an interval of an
hour; the program is started through WebKitWebDriver and its page polled every 10 ms. The first
batch runs at start, before the page listens; the page is sent it again once it reports ready, so
the first row shows at once instead of after a whole interval. Prints a markdown table of the time
from start to page ready and from page ready to the first row (median, min, max).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_program"))
sys.dont_write_bytecode = True

from loopback_site import LoopbackSite  # noqa: E402
from webdriver import Driver  # noqa: E402

if not os.environ.get("TALLOWICK_HEADLESS"):
    headless = os.path.join(ROOT, "tests", "smoke", "headless.sh")
    os.execvp("bash", ["bash", headless, "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])

program = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "tallowick"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
STATE = """return { ready: document.readyState === 'complete' && !!document.getElementById('check-btn'),
                    row: !!document.querySelector('#log-container .log-row') };"""


def one_run():
    site = LoopbackSite({f"/t{i}": "<p>all fine</p>" for i in range(4)})
    home = tempfile.mkdtemp(prefix="tallowick-bench-")
    data = os.path.join(home, ".config", "Tallowick")
    os.makedirs(data)
    config = {"settings": {"intervalSeconds": 3600, "logFileKeepDays": 10},
              "targets": [{"labelServer": "Loop", "labelName": f"Site {i}", "url": site.url(f"/t{i}"),
                           "expectedText": "all fine"} for i in range(4)]}
    with open(os.path.join(data, "config.json"), "w") as out:
        json.dump(config, out)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and "proxy" not in k.lower()}
    env.update(HOME=home, http_proxy="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9",
               no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    driver = Driver(env, os.devnull)
    try:
        started = time.monotonic()
        session = driver.start_session(program, ["--automation"])
        ready_at = row_at = None
        while row_at is None and time.monotonic() - started < 60:
            state = session.execute(STATE)
            now = time.monotonic()
            if state["ready"] and ready_at is None:
                ready_at = now
            if state["row"]:
                row_at = now
                ready_at = ready_at or now
            time.sleep(0.01)
        if row_at is None:
            raise SystemExit("no row within 60 s")
        return ready_at - started, row_at - ready_at
    finally:
        driver.stop()
        site.stop()
        shutil.rmtree(home, ignore_errors=True)


results = [one_run() for _ in range(runs)]
fmt = lambda xs: f"{statistics.median(xs) * 1000:.0f} ms | {min(xs) * 1000:.0f} ms | {max(xs) * 1000:.0f} ms"
print(f"| First row ({runs} runs, interval 1 h) | median | min | max |")
print("|---|---|---|---|")
print(f"| start → page ready | {fmt([r[0] for r in results])} |")
print(f"| page ready → first row | {fmt([r[1] for r in results])} |")
