#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How far the real program's page is behind its activity log with 1,000 targets every 3 seconds
# (see window_lag.py). Starts a private X server and session bus first.
#
#   bench/window_lag.sh PROGRAM [MINUTES]        MINUTES defaults to 10
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$root/tests/smoke/headless.sh" bash "$0" "$@"

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM [MINUTES]" >&2
  exit 2
fi
exec python3 "$here/window_lag.py" "$@"
