#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start to window shown: the real program beside a bare WebKitGTK window, under Xvfb.

    bench/start_time.py [PROGRAM] [PAIRS]       default: build/tallowick, 10 pairs

The yardstick is bench/start/bare_window.c: a GTK 4 window holding a WebKitGTK 6.0 web view with
the program's renderer settings, created hidden and shown once its small page has loaded. Both are
started by bench/start/window_shown.c, which watches the X server for the window being mapped (no
polling), in turns (bare, program, bare, program ...) so a drift in the machine's speed touches
both alike; the ratio is taken pair by pair. Each run has a fresh HOME; the program's two default
targets go through a proxy address on loopback where nothing listens, so nothing leaves the
machine. The program runs with TALLOWICK_START_TRACE=1 and its phase stamps are placed against its
start, and the bare window's own stamps beside them. With BARE_AT_ONCE=1 in the environment the
bare window is shown at once, before its page has loaded. Prints two markdown tables: the pairs with
their medians, and the phases' medians.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

if not os.environ.get("TALLOWICK_HEADLESS"):
    headless = os.path.join(ROOT, "tests", "smoke", "headless.sh")
    os.execvp("bash", ["bash", headless, "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])

program = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "tallowick"))
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
PROXY = "http://127.0.0.1:9"


def build_tools(folder):
    """Compiles the watcher and the bare window into `folder`; returns their paths."""
    source = os.path.join(ROOT, "bench", "start")
    watcher = os.path.join(folder, "window_shown")
    bare = os.path.join(folder, "bare_window")
    subprocess.run(["cc", "-O2", "-o", watcher, os.path.join(source, "window_shown.c"), "-lX11"], check=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk4", "webkitgtk-6.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", bare, os.path.join(source, "bare_window.c")] + flags, check=True)
    return watcher, bare


def shown_after(watcher, title, command, env):
    """Starts `command`; returns (seconds to its window, start on the monotonic clock in ms, stderr)."""
    scratch = tempfile.mkdtemp()
    pid_file = os.path.join(scratch, "pid")
    errors = open(os.path.join(scratch, "stderr"), "w+")
    try:
        answer = subprocess.run([watcher, title, "60"] + command, env=dict(env, WINDOW_SHOWN_PID=pid_file),
                                stdout=subprocess.PIPE, stderr=errors, text=True, timeout=90)
        with open(pid_file) as f:
            pid = int(f.read())
        # The run ends before the next starts: the program shuts down in its own order.
        try:
            os.kill(pid, signal.SIGTERM)
            for _ in range(300):
                os.kill(pid, 0)
                time.sleep(0.05)
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if answer.returncode != 0:
            return None, None, ""
        _, seconds, start = answer.stdout.split()
        errors.seek(0)
        return float(seconds), float(start), errors.read()
    finally:
        errors.close()
        shutil.rmtree(scratch, ignore_errors=True)


def phases_of(stderr, start):
    """The program's phase stamps as milliseconds after its start, first of each name."""
    found = {}
    for line in stderr.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "start-phase" and parts[1] not in found:
            found[parts[1]] = float(parts[2]) - start
    return found


def main():
    tools = tempfile.mkdtemp()
    watcher, bare = build_tools(tools)
    rows, phases = [], {}
    for pair in range(pairs):
        home = tempfile.mkdtemp()
        env = dict(os.environ, HOME=home, http_proxy=PROXY, https_proxy=PROXY, HTTP_PROXY=PROXY, HTTPS_PROXY=PROXY)
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_CONFIG_HOME", None)
        bare_s, bare_start, bare_err = shown_after(watcher, "Bare window", [bare], env)
        ours_s, start, stderr = shown_after(watcher, "Tallowick", [program],
                                            dict(env, TALLOWICK_START_TRACE="1"))
        shutil.rmtree(home, ignore_errors=True)
        if bare_s is None or ours_s is None:
            rows.append((pair + 1, bare_s, ours_s, None))
            continue
        rows.append((pair + 1, bare_s, ours_s, ours_s / bare_s))
        for side, found in ((0, phases_of(bare_err, bare_start)), (1, phases_of(stderr, start))):
            for name, ms in found.items():
                phases.setdefault(name, ([], []))[side].append(ms)
    shutil.rmtree(tools, ignore_errors=True)

    print(f"program: {program}")
    print()
    print("| pair | bare window (s) | Tallowick (s) | ratio |")
    print("|---|---:|---:|---:|")
    for pair, bare_s, ours_s, ratio in rows:
        cell = lambda v, f: "—" if v is None else format(v, f)
        print(f"| {pair} | {cell(bare_s, '.3f')} | {cell(ours_s, '.3f')} | {cell(ratio, '.2f')} |")
    good = [r for r in rows if r[3] is not None]
    if good:
        print(f"| median | {statistics.median(r[1] for r in good):.3f} | {statistics.median(r[2] for r in good):.3f} "
              f"| {statistics.median(r[3] for r in good):.2f} |")
    print()
    print("| phase: ms after start (median) | bare window | Tallowick |")
    print("|---|---:|---:|")
    median = lambda values: f"{statistics.median(values):.0f}" if values else "—"
    for name, (bare_ms, ours_ms) in sorted(phases.items(), key=lambda item: statistics.median(item[1][1] or item[1][0])):
        print(f"| {name} | {median(bare_ms)} | {median(ours_ms)} |")


main()
