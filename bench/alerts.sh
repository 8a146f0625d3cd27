#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the alert policy simulation (Release) and prints its markdown table.
# Usage: bench/alerts.sh [--write]   (--write also stores the table in bench/ALERT_RESULTS.md)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWICK_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTALLOWICK_SHELL=OFF -DTALLOWICK_TESTS=OFF -DTALLOWICK_BENCH=ON >/dev/null
ninja -C "$build" -j2 tallowick_alert_policy_bench >/dev/null

table=$("$build/bench/tallowick_alert_policy_bench")
printf '%s\n' "$table"

if [ "${1:-}" = "--write" ]; then
    {
        echo "# Alert policy simulation"
        echo
        echo "Measured with \`bench/alerts.sh\` on $(date -u +%Y-%m-%d): the alert policy alone, time simulated"
        echo "(batches every 60 s, a re-check at its time before the next batch), 2,000 runs per row with a"
        echo "fixed seed. Alerts count DOWN and RECOVERY. A true outage lasts an hour from a random moment."
        echo
        printf '%s\n' "$table"
    } >"$root/bench/ALERT_RESULTS.md"
fi
