#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start to window shown, the real program beside a bare WebKitGTK window (see start_time.py).
# Starts a private X server and session bus first.
#
#   bench/start_time.sh [PROGRAM] [PAIRS]        default: build/tallowick, 10 pairs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/start_time.py" "$@"
