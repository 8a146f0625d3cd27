#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures what check lines cost the real program's window, for two builds in the same go, under
# Xvfb, and prints one markdown table with both columns and their ratio:
#
#   (a) CPU time of the UI process, and of the web process, per row, while rows trickle in one by
#       one (each target's answer held back a little longer than the one before);
#   (b) web-process memory (PSS and RSS) per row: few rows on screen against many;
#   (c) with 1,000 targets every 3 seconds, the RSS of the whole program (UI, web, network and
#       helper processes) at minute 1 and at minute MINUTES, and its growth in between.
#
#   bench/window_rows.sh OLD_PROGRAM NEW_PROGRAM [MINUTES]        MINUTES defaults to 10
#
# The targets are served by a loopback HTTP server that the helper (window_rows.py) starts; each
# run has a fresh HOME with its own config.json, and the proxy variables point at a loopback port
# where nothing listens, so nothing leaves the machine. Smaller runs for a quick look, through the
# environment (defaults in brackets): TRICKLE_TARGETS [40], TRICKLE_STEP_MS [100],
# TRICKLE_BATCHES [5], MANY_TARGETS [1000], MANY_INTERVAL [3], MANY_ROWS [15000].
#
# An older build to compare with comes from git, in a worktree outside the tree (never committed):
#
#   git worktree add --detach /tmp/tallowick-old <commit>
#   (cd /tmp/tallowick-old && bash scripts/build build -DTALLOWICK_TESTS=OFF -DTALLOWICK_BENCH=OFF)
#   bench/window_rows.sh /tmp/tallowick-old/build/tallowick build/tallowick
#   git worktree remove /tmp/tallowick-old
#
# (the page's npm packages: run `npm ci` in the worktree's frontend/ first, or link its
# node_modules to this tree's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$root/tests/smoke/headless.sh" bash "$0" "$@"

if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_PROGRAM NEW_PROGRAM [MINUTES]" >&2
  exit 2
fi
exec python3 "$here/window_rows.py" "$@"
