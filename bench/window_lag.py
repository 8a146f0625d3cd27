#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whether the real program's page keeps up with its own backend: with many targets at a short
interval, how many batches the newest group on screen is behind the activity log.

    bench/window_lag.sh PROGRAM [MINUTES]     (starts the private X server, then this)

The program runs with --automation under WebKitWebDriver (as the end-to-end test does), checking
MANY_TARGETS loopback targets every MANY_INTERVAL seconds (defaults 1,000 and 3, as in
window_rows.py). Every few seconds the newest row on the page is looked up in the activity log:
the batch it belongs to against the batch the log is writing gives how far the page is behind. A
page that keeps up is never more than one batch behind (the batch being written may not have
reached the page yet). Prints one markdown row.
"""
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e_program"))
sys.dont_write_bytecode = True

import window_rows as rows  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

SAMPLE_EVERY = 2.0
# The newest group is on top; its last row is the latest line that group received.
NEWEST_ROW = """
const group = document.querySelector('#log-container .log-batch');
const all = group ? group.querySelectorAll('.log-row') : [];
return all.length ? all[all.length - 1].textContent : null;
"""


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: window_lag.py PROGRAM [MINUTES]")
    program = os.path.realpath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    targets, interval = rows.MANY_TARGETS, rows.MANY_INTERVAL

    site = rows.Site(0)
    home = tempfile.mkdtemp(prefix="tallowick-lag-")
    data = os.path.join(home, ".config", "Tallowick")
    os.makedirs(data)
    with open(os.path.join(data, "config.json"), "w") as out:
        out.write(rows.config_text(site, "now", targets, interval))
    log_path = os.path.join(home, "Library", "Logs", "Tallowick", "activity.log")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and "proxy" not in k.lower()}
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
        env[name] = rows.DEAD_PROXY
    env.update(HOME=home, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")

    driver = Driver(env, os.path.join(home, "driver-output.txt"))
    lines, offset = [], 0
    behind, samples, unmatched = [], 0, 0
    try:
        session = driver.start_session(program, ["--automation"])
        started = time.monotonic()
        end = started + minutes * 60
        while time.monotonic() < end:
            time.sleep(SAMPLE_EVERY)
            try:
                newest = session.execute(NEWEST_ROW)
            except WebDriverError as error:
                rows.progress(f"  page not readable: {error}")
                continue
            try:
                with open(log_path, "rb") as log:
                    log.seek(offset)
                    text = log.read()
            except FileNotFoundError:
                continue
            cut = text.rfind(b"\n") + 1
            offset += cut
            # "YYYY/MM/DD HH:MM:SS " then the check line, exactly as the page shows it.
            lines.extend(line[20:] for line in text[:cut].decode("utf-8", "replace").splitlines())
            if newest is None or not lines:
                continue
            try:
                index = len(lines) - 1 - lines[::-1].index(newest)
            except ValueError:
                unmatched += 1
                continue
            samples += 1
            behind.append((len(lines) - 1) // targets - index // targets)
            if samples % 30 == 0:
                rows.progress(f"  {time.monotonic() - started:.0f} s: {len(lines)} lines logged, "
                              f"page behind by at most {max(behind)} batches so far")
    finally:
        driver.stop()
        site.stop()
        shutil.rmtree(home, ignore_errors=True)

    if not behind:
        sys.exit("no sample matched a logged line")
    print(f"| (d) newest group on screen behind the activity log, batches ({targets} targets every "
          f"{interval} s, {minutes:g} min, {samples} samples; {len(lines)} lines logged) "
          f"| max {max(behind)}, {sum(b == 0 for b in behind)} samples at 0, "
          f"{sum(b == 1 for b in behind)} at 1, {sum(b > 1 for b in behind)} above 1"
          f"{f'; {unmatched} unmatched' if unmatched else ''} |")


if __name__ == "__main__":
    main()
