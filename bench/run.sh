#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the check benchmark in its own folder (Release) and prints its markdown table.
# Usage: bench/run.sh [--write]   (--write also stores the table in bench/RESULTS.md;
#        TALLOWICK_BENCH_ONLY=bd runs only those parts, a to i)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWICK_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTALLOWICK_SHELL=OFF -DTALLOWICK_TESTS=OFF -DTALLOWICK_BENCH=ON >/dev/null
ninja -C "$build" -j2 tallowick_check_bench >/dev/null

table=$("$build/bench/tallowick_check_bench" ${TALLOWICK_BENCH_ONLY:+--only "$TALLOWICK_BENCH_ONLY"})
printf '%s\n' "$table"

if [ "${1:-}" = "--write" ]; then
    {
        echo "# Check benchmark"
        echo
        echo "Measured with \`bench/run.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores ($(uname -m)), load average" \
             "$(cut -d' ' -f1 /proc/loadavg) at the end," \
             "$(curl --version | head -n 1 | cut -d' ' -f1-2)."
        echo "Loopback servers are started by the benchmark (several on 127.0.0.x addresses, one thread per"
        echo "connection); overhead is the reported seconds minus the server's own time before its headers."
        echo "Batches run side by side (at most 16 checks in flight, 2 per host) and, as the reference in the"
        echo "same run, one at a time as before. Peak memory is VmHWM of the measured child process."
        echo
        printf '%s\n' "$table"
    } >"$root/bench/RESULTS.md"
fi
