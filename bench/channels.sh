#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the channel benchmark (Release) and prints its markdown tables.
# Usage: bench/channels.sh [--write]   (--write also stores them in bench/CHANNEL_RESULTS.md)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWICK_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTALLOWICK_SHELL=OFF -DTALLOWICK_TESTS=OFF -DTALLOWICK_BENCH=ON >/dev/null
ninja -C "$build" -j2 tallowick_channel_bench >/dev/null

table=$("$build/bench/tallowick_channel_bench")
printf '%s\n' "$table"

if [ "${1:-}" = "--write" ]; then
    {
        echo "# Channels"
        echo
        echo "Measured with \`bench/channels.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, loopback receivers. First"
        echo "table: a DOWN result handed to App (the alert policy decides, the outbox commits the delivery"
        echo "with synchronous FULL, the channel's worker wakes and POSTs) until the receiver has the"
        echo "webhook's request, beside a bare POST of the same kind to the same receiver. Second table: an"
        echo "outbox holding 1,000 channel deliveries waiting, after a worker's look for the due ones and"
        echo "the Alerts view's list of all 1,000."
        echo
        printf '%s\n' "$table"
    } >"$root/bench/CHANNEL_RESULTS.md"
fi
