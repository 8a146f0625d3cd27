#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Time from SIGTERM to the end of the real program under Xvfb, in two set-ups side by side:
#   busy:  a check waits on a silent HTTP server (10 s limit) and an alert mail on a silent SMTP
#          server (30 s reply limit) when the signal comes;
#   idle:  no targets, no mail: the floor set by GTK, WebKit and the process teardown.
# Prints a markdown table with the median, minimum and maximum of RUNS runs each (A B A B order).
#
#   bench/exit_time.sh [PROGRAM] [RUNS]      default: build/tallowick, 5 runs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$root/tests/smoke/headless.sh" bash "$0" "$@"

program=$(realpath "${1:-$root/build/tallowick}")
runs=${2:-5}
export http_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 GTK_A11Y=none
now() { date +%s.%N; }
count() { cat "$1/$2" 2>/dev/null || echo 0; }

# One run; prints the seconds from SIGTERM to the end of the process.
measure() {
  local kind=$1 home state pid peers= http_port smtp_port started
  home=$(mktemp -d) state=$(mktemp -d)
  mkdir -p "$home/.config/Tallowick"
  if [ "$kind" = busy ]; then
    python3 "$root/tests/smoke/silent_peers.py" "$state" >"$state/ports" &
    peers=$!
    until [ -s "$state/ports" ]; do sleep 0.05; done
    read -r http_port smtp_port <"$state/ports"
    cat >"$home/.config/Tallowick/config.json" <<JSON
{"settings": {"intervalSeconds": 1, "logFileKeepDays": 10, "emailSendTo": ["ops@example.test"],
  "emailSMTP_Host": "127.0.0.1", "emailSMTP_Port": "$smtp_port", "emailSMTP_UseSSL": false,
  "emailSMTP_UseTLS": false, "emailSMTP_Username": "", "emailSMTP_Password": ""},
 "targets": [{"labelServer": "Loop01", "labelName": "Silent", "url": "http://127.0.0.1:$http_port/",
  "expectedText": "ok"}]}
JSON
  else
    echo '{"settings": {"intervalSeconds": 1, "logFileKeepDays": 10}, "targets": []}' \
      >"$home/.config/Tallowick/config.json"
  fi
  HOME=$home "$program" >/dev/null 2>&1 &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^Tallowick$' >/dev/null
  if [ "$kind" = busy ]; then
    until [ "$(count "$state" smtp)" -ge 2 ] && [ "$(count "$state" http)" -ge 3 ]; do sleep 0.05; done
  else
    sleep 2  # a few idle batches
  fi
  started=$(now)
  kill -TERM "$pid"
  wait "$pid" || true
  python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$started" "$(now)"
  [ -z "$peers" ] || kill "$peers" 2>/dev/null || true
  rm -rf "$home" "$state"
}

busy=() idle=()
for ((i = 0; i < runs; i++)); do
  busy+=("$(measure busy)")
  idle+=("$(measure idle)")
done
summary() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%.3f s | %.3f s | %.3f s", v[int((NR+1)/2)], v[1], v[NR]}'; }
echo "| Exit after SIGTERM ($runs runs) | median | min | max |"
echo "|---|---|---|---|"
echo "| a check and a mail waiting on silent servers | $(summary "${busy[@]}") |"
echo "| no targets (floor) | $(summary "${idle[@]}") |"
