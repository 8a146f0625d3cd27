#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The measurements behind bench/background.sh (run that; it starts the private X server first).

    background.py PROGRAM RUNS

Per run: the program starts with its window; once the first batch is logged and SETTLE seconds
have passed, the memory of its processes is read (window open); the window is closed as its close
button would close it, and once its web processes have ended and SETTLE seconds have passed, the
memory is read again (window closed); then the program is started a second time, and the time from
that start until a window of the program is visible again is taken. Memory is VmRSS from
/proc/PID/status, summed over the UI process and the processes below it (the web process, the
network process and the sandbox's helpers), and also over the UI and web processes alone; with the
window closed, the UI process's anonymous memory (RssAnon) is shown too, the rest of its RSS being
pages of mapped files, its libraries' code for the most part.
Progress goes to stderr; the table to stdout.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from procfs import WEB_PROCESS, command_name, process_tree, status_kb  # noqa: E402

DEAD_PROXY = "http://127.0.0.1:9"
EXPECTED = "all fine"
PAGE = f"<html><body><p>Status: {EXPECTED}</p></body></html>".encode()
WAIT = 120.0
CLOSE_WINDOW = os.path.join(HERE, "..", "tests", "smoke", "close_window.py")


def setting(name, default):
    return type(default)(os.environ.get(name, default))


TARGETS = setting("TARGETS", 20)
SETTLE = setting("SETTLE", 3.0)


def progress(text):
    print(text, file=sys.stderr, flush=True)


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Site:
    def __init__(self):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def memory(root):
    """VmRSS in MB of root and every process below it, and of root and its web processes alone;
    and how many web processes there are."""
    tree = {pid: (command_name(pid), status_kb(pid, "VmRSS")) for pid in process_tree(root)}
    whole = sum(rss for _, rss in tree.values())
    ui_and_web = sum(rss for pid, (name, rss) in tree.items() if pid == root or name.startswith(WEB_PROCESS))
    web = sum(1 for name, _ in tree.values() if name.startswith(WEB_PROCESS))
    return whole / 1024, ui_and_web / 1024, web


def anonymous(pid):
    """RssAnon in MB: what the process holds besides mapped files (its libraries' code among them)."""
    return status_kb(pid, "RssAnon") / 1024


def visible_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tallowick($| )"], capture_output=True,
                           text=True)
    return found.stdout.split()


def one_run(program, site, number):
    home = tempfile.mkdtemp(prefix="tallowick-bench-background-")
    try:
        data = os.path.join(home, ".config", "Tallowick")
        os.makedirs(data)
        with open(os.path.join(data, "config.json"), "w") as out:
            json.dump({
                "settings": {"intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10,
                             "emailSendTo": [], "emailSMTP_Host": "", "emailSMTP_Port": "",
                             "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": False, "emailSMTP_Username": "",
                             "emailSMTP_Password": "", "keepMonitoringWhenClosed": True},
                "targets": [{"labelServer": f"Srv{n:03}", "labelName": f"Site {n}",
                             "url": f"http://127.0.0.1:{site.port}/t{n}", "expectedText": EXPECTED}
                            for n in range(TARGETS)],
            }, out)
        log = os.path.join(home, "Library", "Logs", "Tallowick", "activity.log")
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and "proxy" not in k.lower()}
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env[name] = DEAD_PROXY
        env.update(HOME=home, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")

        def lines():
            try:
                with open(log, "rb") as f:
                    return f.read().count(b"\n")
            except OSError:
                return 0

        output_path = os.path.join(home, "program-output.txt")
        output = open(output_path, "wb")
        program_process = subprocess.Popen([program], env=env, stdout=output, stderr=subprocess.STDOUT)
        try:
            window = wait_for(visible_windows, "the window")[0]
            wait_for(lambda: lines() >= TARGETS, "the first batch")
            time.sleep(SETTLE)
            open_whole, open_ui_web, open_web = memory(program_process.pid)

            subprocess.run([sys.executable, CLOSE_WINDOW, window], check=True)
            wait_for(lambda: not visible_windows(), "the window to close")
            closed_at = time.monotonic()
            wait_for(lambda: memory(program_process.pid)[2] == 0, "the web processes to end", timeout=30)
            web_gone = time.monotonic() - closed_at
            time.sleep(SETTLE)
            closed_whole, closed_ui_web, left = memory(program_process.pid)
            closed_anon = anonymous(program_process.pid)
            if program_process.poll() is not None:
                raise RuntimeError("the program ended when its window closed")

            started = time.monotonic()
            subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                           timeout=60)
            wait_for(visible_windows, "the new window", timeout=60)
            reopen = time.monotonic() - started
        except BaseException:
            with open(output_path, errors="replace") as text:
                progress(f"run {number} failed; the program's output:\n" + "".join(text.readlines()[-20:]))
            raise
        finally:
            output.close()
            program_process.terminate()
            try:
                program_process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                program_process.kill()
                program_process.wait()
        progress(f"run {number}: open {open_whole:.0f} MB ({open_web} web), closed {closed_whole:.0f} MB "
                 f"({left} web, gone {web_gone:.1f} s after closing), new window {reopen:.2f} s after a second start")
        return dict(open_whole=open_whole, open_ui_web=open_ui_web, closed_whole=closed_whole,
                    closed_ui_web=closed_ui_web, closed_anon=closed_anon, left=left, web_gone=web_gone,
                    reopen=reopen)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, runs = os.path.realpath(argv[0]), int(argv[1])
    site = Site()
    try:
        results = [one_run(program, site, n + 1) for n in range(runs)]
    finally:
        site.stop()

    def median(key):
        return statistics.median(r[key] for r in results)

    print(f"\n{runs} runs, {TARGETS} targets, medians\n")
    print("| Measure | Window open | Window closed | Closed / open |")
    print("|---|---:|---:|---:|")
    for label, key in (("RSS, UI + web + network processes (MB)", "whole"), ("RSS, UI + web processes (MB)", "ui_web")):
        opened, closed = median(f"open_{key}"), median(f"closed_{key}")
        print(f"| {label} | {opened:.0f} | {closed:.0f} | {100 * closed / opened:.0f} % |")
    print(f"| of which anonymous memory of the UI process (MB) | | {median('closed_anon'):.0f} | |")
    print(f"| Web processes left after closing | | {max(r['left'] for r in results)} (most of any run) | |")
    print(f"| Web processes gone after closing (s) | | {median('web_gone'):.2f} | |")
    print(f"| Second start to new window shown (s) | | {median('reopen'):.2f} "
          f"(min {min(r['reopen'] for r in results):.2f}, max {max(r['reopen'] for r in results):.2f}) | |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
