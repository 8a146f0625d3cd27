#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the outbox benchmark (Release) and prints its markdown tables.
# Usage: bench/outbox.sh [--write]   (--write also stores them in bench/OUTBOX_RESULTS.md)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWICK_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTALLOWICK_SHELL=OFF -DTALLOWICK_TESTS=OFF -DTALLOWICK_BENCH=ON >/dev/null
ninja -C "$build" -j2 tallowick_outbox_bench >/dev/null

table=$("$build/bench/tallowick_outbox_bench")
printf '%s\n' "$table"

if [ "${1:-}" = "--write" ]; then
    {
        echo "# Outbox"
        echo
        echo "Measured with \`bench/outbox.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, the outbox file in"
        echo "$(df -PT "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}') under ${TMPDIR:-/tmp}. First table: one alert made while the mail server"
        echo "refuses everything for the outage's length; the courier's workers deliver it on a simulated"
        echo "clock (retries after 30 s, 2 min, 10 min, 30 min, then hourly). Second table: what keeping one"
        echo "alert costs the batch that makes it (one committed insert, synchronous FULL), and one look for"
        echo "the due alerts, with none and with 1,000 alerts waiting; the size is the file and its WAL."
        echo
        printf '%s\n' "$table"
    } >"$root/bench/OUTBOX_RESULTS.md"
fi
