#!/bin/sh
# Builds the check benchmark in its own folder (Release) and prints its markdown table.
# Usage: bench/run.sh [--write]   (--write also stores the table in bench/RESULTS.md;
#        TALLOWICK_BENCH_ONLY=ab runs only those parts)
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
        echo "Loopback servers are started by the benchmark; overhead is the reported seconds minus the"
        echo "server's own time before its headers."
        echo
        printf '%s\n' "$table"
    } >"$root/bench/RESULTS.md"
fi
