#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the history benchmark from a build folder made with -DTALLOWICK_BENCH=ON (it builds
# nothing) and prints its markdown table. The filled store is cached under /tmp by schema version.
# Usage: bench/history.sh BUILD_DIR [--runs N] [--refill]
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [--runs N] [--refill]" >&2
    exit 2
fi
build=$1
shift
exec "$build/bench/tallowick_history_bench" "$@"
