#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The measurements behind bench/window_rows.sh (run that; it starts the private X server first).

    window_rows.py OLD_PROGRAM NEW_PROGRAM [MINUTES]

Each program runs three times, each with a fresh HOME: once with targets that answer one after
another (CPU per row), once with many targets answering at once (memory per row, and the whole
program's RSS over MINUTES minutes). Rows are counted in the activity log, where every check line
the page receives is written too. Progress goes to stderr; the table to stdout.
"""
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from procfs import cpu_seconds, is_web_process, memory_kb, process_tree  # noqa: E402

DEAD_PROXY = "http://127.0.0.1:9"
EXPECTED = "all fine"
PAGE = f"<html><body><p>Status: {EXPECTED}</p></body></html>".encode()
CHECK_LINE = re.compile(rb" (?:UP|SLOW|DOWN) \d+\.\d+s \d+KB/s ")
WAIT = 120.0  # the longest a program may take to show its window or its first batch


def setting(name, default):
    return type(default)(os.environ.get(name, default))


TRICKLE_TARGETS = setting("TRICKLE_TARGETS", 40)
TRICKLE_STEP = setting("TRICKLE_STEP_MS", 100) / 1000
TRICKLE_BATCHES = setting("TRICKLE_BATCHES", 5)
MANY_TARGETS = setting("MANY_TARGETS", 1000)
MANY_INTERVAL = setting("MANY_INTERVAL", 3)
MANY_ROWS = setting("MANY_ROWS", 15000)
# A pause this long between requests starts a new round of the held targets.
ROUND_GAP = 1.0
# Web-process memory is read this many times at each point, the smallest reading kept.
MEMORY_SAMPLES = 5


def progress(text):
    print(text, file=sys.stderr, flush=True)


class Site:
    """Loopback web site. /held/N answers ROUND start + N steps, so whether a program checks its
    targets one after another or all at once, the rows arrive one by one; /now/N answers at once."""

    def __init__(self, step):
        self.step = step
        self.lock = threading.Lock()
        self.round_start = 0.0
        self.last_request = 0.0
        site = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                kind, _, number = self.path.strip("/").partition("/")
                if kind == "held" and number.isdigit():
                    time.sleep(max(0.0, site.answer_time(int(number)) - time.monotonic()))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 2048  # a thousand checks may knock at once

        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def answer_time(self, number):
        with self.lock:
            now = time.monotonic()
            if now - self.last_request > ROUND_GAP:
                self.round_start = now
            self.last_request = now
            return self.round_start + number * self.step

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def config_text(site, kind, count, interval):
    targets = [
        {"labelServer": f"Srv{n:04d}", "labelName": f"site {n}", "url": site.url(f"/{kind}/{n}"),
         "expectedText": EXPECTED, "slowOffset": 100}
        for n in range(count)
    ]
    settings = {
        "intervalSeconds": interval, "logFileKeepDays": 10, "logViewerChecksMax": 100,
        "emailSendTo": [], "emailSMTP_Host": "", "emailSMTP_Port": "", "emailSMTP_UseSSL": False,
        "emailSMTP_UseTLS": True, "emailSMTP_Username": "", "emailSMTP_Password": "",
        "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"},
                   {"label": "OK", "seconds": 0.3, "color": "#2563eb"},
                   {"label": "Fast", "seconds": 0, "color": "#16a34a"}],
    }
    return json.dumps({"settings": settings, "targets": targets}, indent=2)


class Program:
    def __init__(self, path, site, kind, count, interval):
        self.home = tempfile.mkdtemp(prefix="tallowick-rows-")
        data = os.path.join(self.home, ".config", "Tallowick")
        os.makedirs(data)
        with open(os.path.join(data, "config.json"), "w") as out:
            out.write(config_text(site, kind, count, interval))
        self.log_path = os.path.join(self.home, "Library", "Logs", "Tallowick", "activity.log")
        self.log_offset = 0
        self.rows_seen = 0
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and "proxy" not in k.lower()}
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env[name] = DEAD_PROXY
        env.update(HOME=self.home, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        self.output = open(os.path.join(self.home, "output.txt"), "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen([path], env=env, stdout=self.output, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def wait_for_window(self):
        # Once results are in, the title carries their summary ("Tallowick — all UP").
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tallowick($| )"],
                               capture_output=True, timeout=WAIT)
        if found.returncode != 0:
            raise RuntimeError(f"no window (see {self.home}/output.txt)")

    def rows(self):
        """Check lines logged so far (read on from where the last call stopped)."""
        try:
            with open(self.log_path, "rb") as log:
                log.seek(self.log_offset)
                text = log.read()
        except FileNotFoundError:
            return 0
        end = text.rfind(b"\n") + 1  # a line still being written is read next time
        self.rows_seen += len(CHECK_LINE.findall(text[:end]))
        self.log_offset += end
        return self.rows_seen

    def wait_for_rows(self, count, limit):
        deadline = time.monotonic() + limit
        while self.rows() < count:
            if self.process.poll() is not None:
                raise RuntimeError(f"the program ended (see {self.home}/output.txt)")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.rows()} rows of {count} after {limit:.0f} s")
            time.sleep(0.2)
        return self.rows()

    def web_processes(self):
        return [pid for pid in process_tree(self.process.pid) if is_web_process(pid)]

    def cpu(self):
        return cpu_seconds(self.process.pid), sum(cpu_seconds(pid) for pid in self.web_processes())

    def web_memory(self, samples=1):
        """The smallest of `samples` readings 0.4 s apart: garbage the page's script has not yet
        collected is not memory the rows hold, and one reading may catch a heap just before a
        collection."""
        lowest = None
        for sample in range(samples):
            if sample:
                time.sleep(0.4)
            total = {"Rss": 0, "Pss": 0}
            for pid in self.web_processes():
                for name, kb in memory_kb(pid).items():
                    total[name] += kb
            if lowest is None or total["Pss"] < lowest["Pss"]:
                lowest = total
        return lowest

    def total_memory(self):
        total = {"Rss": 0, "Pss": 0}
        for pid in process_tree(self.process.pid):
            for name, kb in memory_kb(pid).items():
                total[name] += kb
        return total

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # WebKit's helpers, should any be left
        except ProcessLookupError:
            pass
        self.process.wait()
        self.output.close()
        shutil.rmtree(self.home, ignore_errors=True)


def trickle(path):
    """CPU per row while rows arrive one at a time."""
    site = Site(TRICKLE_STEP)
    interval = math.ceil(TRICKLE_TARGETS * TRICKLE_STEP + 2 * ROUND_GAP + 0.5)
    program = Program(path, site, "held", TRICKLE_TARGETS, interval)
    try:
        program.wait_for_window()
        program.wait_for_rows(TRICKLE_TARGETS, WAIT)
        time.sleep(ROUND_GAP)  # the first batch's last row shown
        ui0, web0 = program.cpu()
        rows0 = program.rows()
        rows1 = program.wait_for_rows(rows0 + TRICKLE_BATCHES * TRICKLE_TARGETS,
                                      TRICKLE_BATCHES * interval * 3 + WAIT)
        time.sleep(0.5)
        ui1, web1 = program.cpu()
        rows = rows1 - rows0
        return {"ui_ms": (ui1 - ui0) * 1000 / rows, "web_ms": (web1 - web0) * 1000 / rows, "trickled": rows,
                "interval": interval}
    finally:
        program.stop()
        site.stop()


def many(path, minutes):
    """Web-process memory per row, and the whole program's RSS over time."""
    site = Site(0)
    program = Program(path, site, "now", MANY_TARGETS, MANY_INTERVAL)
    result = {}
    try:
        program.wait_for_window()
        program.wait_for_rows(MANY_TARGETS, WAIT)
        time.sleep(1)
        few = (program.rows(), program.web_memory(MEMORY_SAMPLES))
        progress(f"  few rows: {few[0]} rows, web process {few[1]['Pss'] / 1024:.0f} MB PSS")
        many_point = None
        end = program.started + minutes * 60
        while True:
            now = time.monotonic()
            rows = program.rows()
            if program.process.poll() is not None:
                raise RuntimeError(f"the program ended (see {program.home}/output.txt)")
            if many_point is None and rows >= MANY_ROWS:
                many_point = (rows, program.web_memory(MEMORY_SAMPLES))
                progress(f"  many rows: {rows} rows, web process {many_point[1]['Pss'] / 1024:.0f} MB PSS")
            if "minute1" not in result and now - program.started >= 60:
                result["minute1"] = program.total_memory()
                progress(f"  minute 1: {rows} rows, {result['minute1']['Rss'] / 1024:.0f} MB RSS in all")
            if now >= end:
                result["minuteN"] = program.total_memory()
                result["rowsN"] = rows
                progress(f"  minute {minutes}: {rows} rows, {result['minuteN']['Rss'] / 1024:.0f} MB RSS in all")
                break
            time.sleep(0.25)
        if many_point and many_point[0] > few[0]:
            added = many_point[0] - few[0]
            result["pss_kb"] = (many_point[1]["Pss"] - few[1]["Pss"]) / added
            result["rss_kb"] = (many_point[1]["Rss"] - few[1]["Rss"]) / added
            result["rows_few"], result["rows_many"] = few[0], many_point[0]
        return result
    finally:
        program.stop()
        site.stop()


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: window_rows.py OLD_PROGRAM NEW_PROGRAM [MINUTES]")
    programs = {"old": os.path.realpath(sys.argv[1]), "new": os.path.realpath(sys.argv[2])}
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    if minutes < 1:
        sys.exit("MINUTES must be at least 1")
    results = {name: {} for name in programs}
    for name, path in programs.items():
        progress(f"{name}: {path}: rows trickling in")
        results[name].update(trickle(path))
    for name, path in programs.items():
        progress(f"{name}: {path}: {MANY_TARGETS} targets every {MANY_INTERVAL} s for {minutes:g} minutes")
        results[name].update(many(path, minutes))

    def growth(r):
        if "minute1" not in r or "minuteN" not in r:
            return None
        return (r["minuteN"]["Rss"] / r["minute1"]["Rss"] - 1) * 100

    for r in results.values():
        r["growth"] = growth(r)
        r["rss1_mb"] = r["minute1"]["Rss"] / 1024 if "minute1" in r else None
        r["rssN_mb"] = r["minuteN"]["Rss"] / 1024 if "minuteN" in r else None

    def cell(value, digits):
        return "n/a" if value is None else f"{value:.{digits}f}"

    def ratio(key):
        old, new = results["old"].get(key), results["new"].get(key)
        return "n/a" if old in (None, 0) or new is None else f"{new / old:.2f}"

    old, new = results["old"], results["new"]
    n = f"{minutes:g}"
    rows = [
        (f"(a) UI-process CPU per trickling row, ms ({TRICKLE_TARGETS} targets {TRICKLE_STEP * 1000:.0f} ms "
         f"apart, {old['trickled']} rows)", "ui_ms", 2),
        ("(a) web-process CPU per trickling row, ms", "web_ms", 2),
        (f"(b) web-process PSS per row, KB (about {old.get('rows_few', '?')} rows against "
         f"about {old.get('rows_many', '?')})", "pss_kb", 2),
        ("(b) web-process RSS per row, KB", "rss_kb", 2),
        (f"(c) RSS of the whole program at minute 1, MB ({MANY_TARGETS} targets every {MANY_INTERVAL} s)",
         "rss1_mb", 0),
        (f"(c) RSS of the whole program at minute {n}, MB", "rssN_mb", 0),
        (f"(c) growth from minute 1 to minute {n}, %", "growth", 1),
        (f"(c) rows received by minute {n}", "rowsN", 0),
    ]
    print(f"old: {programs['old']}")
    print(f"new: {programs['new']}")
    print()
    print("| measure | old | new | new / old |")
    print("|---|---:|---:|---:|")
    for label, key, digits in rows:
        print(f"| {label} | {cell(old.get(key), digits)} | {cell(new.get(key), digits)} | {ratio(key)} |")


if __name__ == "__main__":
    main()
