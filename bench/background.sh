#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What keeping the monitor running with its window closed costs and saves (see background.py):
# the memory of the program's processes with the window open and with it closed, how many web
# processes are left once it is closed, and how long a second start takes to show a new window.
# Starts a private X server and session bus first.
#
#   bench/background.sh [PROGRAM] [RUNS]        default: build/tallowick, 5 runs
#
# Each run has a fresh HOME whose config.json keeps monitoring with the window closed; its targets
# are served by a loopback site, and the proxy variables point at a loopback port where nothing
# listens, so nothing leaves the machine. Through the environment (defaults in brackets):
# TARGETS [20] targets, SETTLE [3] seconds between a change and its memory reading.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$root/tests/smoke/headless.sh" bash "$0" "$@"

exec python3 "$here/background.py" "${1:-$root/build/tallowick}" "${2:-5}"
