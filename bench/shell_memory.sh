#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the real program under Xvfb: time from start to the window being shown, and the memory
# of its processes (UI, web process, network process, and the sandbox's helpers) once the page
# shows a batch. Prints a markdown table, one row per run.
#
#   bench/shell_memory.sh [PROGRAM] [RUNS]            default: build/tallowick, 3 runs
#   EXTRA_ENV="GSK_RENDERER=ngl" bench/shell_memory.sh ...   measure with extra environment
#
# Each run: a fresh HOME; the two default targets are checked through a proxy address on loopback
# where nothing listens (so nothing leaves the machine and each check is DOWN at once); once the
# window shows, Check Now is clicked, and memory is read 2 s after that batch's lines are logged.
# RSS and PSS come from /proc/PID/smaps_rollup, peak RSS from VmHWM in /proc/PID/status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$root/tests/smoke/headless.sh" bash "$0" "$@"

program=$(realpath "${1:-$root/build/tallowick}")
runs=${2:-3}
proxy=http://127.0.0.1:9

report() {
  # Sums the program's process tree: PID is the UI process; WebKit's processes are its descendants.
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/tests/support" python3 - "$1" "$2" "$3" <<'PY'
import sys
from procfs import command_name, memory_kb, process_tree, status_kb
ui, shown, label = int(sys.argv[1]), sys.argv[2], sys.argv[3]
tree = process_tree(ui)

groups = {}
for pid in tree:
    comm = command_name(pid)
    if not comm:
        continue  # ended meanwhile
    memory = memory_kb(pid)
    rss, pss, peak = memory['Rss'], memory['Pss'], status_kb(pid, 'VmHWM')
    name = {'tallowick': 'UI', 'WebKitWebProces': 'web', 'WebKitNetworkPr': 'network'}.get(comm, 'other')
    g = groups.setdefault(name, [0, 0, 0])
    g[0] += rss; g[1] += pss; g[2] += peak
mb = lambda kb: f'{kb / 1024:.0f}'
cells = []
for name in ('UI', 'web', 'network', 'other'):
    rss, pss, peak = groups.get(name, [0, 0, 0])
    cells.append(f'{mb(rss)} / {mb(pss)} / {mb(peak)}')
total_rss = sum(g[0] for g in groups.values())
total_pss = sum(g[1] for g in groups.values())
print(f'| {label} | {shown} | ' + ' | '.join(cells) + f' | {mb(total_rss)} | {mb(total_pss)} |')
PY
}

echo "program: $program"
echo "extra environment: ${EXTRA_ENV:-(none)}"
echo
echo "| run | start to window shown (s) | UI RSS / PSS / peak (MB) | web process | network process | sandbox helpers | total RSS (MB) | total PSS (MB) |"
echo "|---|---|---|---|---|---|---|---|"
for run in $(seq "$runs"); do
  home=$(mktemp -d)
  log=$home/Library/Logs/Tallowick/activity.log
  started=$(date +%s.%N)
  # shellcheck disable=SC2086
  env HOME="$home" http_proxy=$proxy https_proxy=$proxy HTTP_PROXY=$proxy HTTPS_PROXY=$proxy ${EXTRA_ENV:-} \
    "$program" >/dev/null 2>"$home/stderr.txt" &
  pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tallowick($| )' | head -n 1) || true
  if [ -z "$window" ]; then
    echo "| $run | no window within 60 s (see $home/stderr.txt) | | | | | | |"
    kill -KILL "$pid" 2>/dev/null || true
    continue
  fi
  shown=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$started" "$(date +%s.%N)")
  lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }
  for _ in $(seq 100); do [ "$(lines)" -ge 2 ] && break; sleep 0.1; done
  before=$(lines)
  # Check Now from the keyboard: a notice may lie over the button.
  xdotool windowfocus --sync "$window" key F5
  for _ in $(seq 100); do [ "$(lines)" -ge $((before + 2)) ] && break; sleep 0.1; done
  sleep 2
  report "$pid" "$shown" "$run"
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$home"
done
