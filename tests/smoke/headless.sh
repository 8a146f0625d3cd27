#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command under a private X server (Xvfb, 1280x1024) and a private session bus with no
# service files, so nothing (portals, accessibility) is started on demand behind the program's
# back. A stray /.flatpak-info would make WebKit skip its sandbox, so it goes first. GLib's plain
# network monitor always sees a network: a test machine may have no default route, and the
# program would then take itself for offline (a test about that unsets it for the program).
#
#   headless.sh COMMAND [ARGS...]      (TALLOWICK_HEADLESS=1 is set for the command)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -f /.flatpak-info 2>/dev/null || true
export TALLOWICK_HEADLESS=1 GTK_A11Y=none NO_AT_BRIDGE=1 GIO_USE_NETWORK_MONITOR=base
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session --config-file="$here/session-bus.conf" -- "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
