#!/usr/bin/env bash
# Starts the real program under Xvfb with a fresh HOME and checks its window from outside.
#
#   window_smoke.sh PROGRAM page         [ARTIFACTS]
#   window_smoke.sh PROGRAM config-error [ARTIFACTS]
#
# page:         first start: config.json is written, the window appears with the page drawn and
#               no page errors on the console; Check Now runs a batch whose rows appear; starting
#               the program again brings the running window forward instead of a second monitor;
#               closing the window ends the program with status 0.
# config-error: a config.json that is not JSON brings up the "Config Error" box; the window still
#               appears; answering the box lets the program go on; the file stays unchanged; closing
#               the window ends the program with status 0.
#
# ARTIFACTS (default: a new temporary folder) receives the screenshots and the program's output.
# Checks fetch nothing from the network: every request goes to a proxy address on loopback where
# nothing listens, so each target is simply DOWN.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$here/headless.sh" bash "$0" "$@"

program=$(realpath "$1")
case_name=$2
artifacts=${3:-$(mktemp -d)}
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")

home=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME no_proxy NO_PROXY
proxy=http://127.0.0.1:9
export http_proxy=$proxy https_proxy=$proxy HTTP_PROXY=$proxy HTTPS_PROXY=$proxy
export TALLOWICK_CONSOLE=1

config=$home/.config/Tallowick/config.json
log=$home/Library/Logs/Tallowick/activity.log

fail() {
  echo "FAIL ($case_name): $*" >&2
  echo "--- program stderr (last 40 lines) ---" >&2
  tail -n 40 "$artifacts/stderr.txt" >&2 || true
  import -window root "$artifacts/failure.png" 2>/dev/null || true
  echo "artifacts: $artifacts" >&2
  exit 1
}

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

start_program() {
  "$program" >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
  pid=$!
}

# Prints the id of the first visible window titled exactly $1, waiting up to 60 s for it.
wait_for_window() {
  local id
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
  [ -n "$id" ] || fail "no visible window titled \"$1\" within 60 s"
  echo "$id"
}

visible_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

# Waits up to $2 seconds (default 30) for the condition command $1 to succeed.
wait_until() {
  local condition=$1 limit=${2:-30} deadline
  deadline=$(($(date +%s) + limit))
  until eval "$condition"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

shoot() { import -window "$1" "$artifacts/$2" || fail "screenshot $2 failed"; }

log_lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }

check_console() {
  if grep -E 'CONSOLE [A-Z ]*ERROR' "$artifacts/stderr.txt" >&2; then fail "the page reported errors on its console"; fi
}

close_and_expect_exit_zero() {
  local window=$1 status
  python3 "$here/close_window.py" "$window" || fail "could not send the close request"
  wait_until "! kill -0 $pid 2>/dev/null" 30 || fail "the program did not end within 30 s of closing its window"
  set +e
  wait "$pid"
  status=$?
  set -e
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

case "$case_name" in
page)
  started=$(now)
  start_program
  window=$(wait_for_window Tallowick)
  echo "window shown $(elapsed "$started" "$(now)") s after start"

  [ -s "$config" ] || fail "config.json was not written at first start"
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$config" || fail "config.json is not JSON"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$WIDTH" -eq 600 ] && [ "$HEIGHT" -eq 800 ] || fail "window is ${WIDTH}x${HEIGHT}, not 600x800"

  # The first batch ran before the page was listening; its lines are in the log only.
  wait_until '[ "$(log_lines)" -ge 2 ]' || fail "the first batch wrote no lines to the activity log"
  shoot "$window" page-before.png

  # Check Now (at the right end of the top bar) runs a batch; its rows must appear on the page.
  xdotool mousemove --window "$window" $((WIDTH - 66)) 20 click 1
  wait_until '[ "$(log_lines)" -ge 4 ]' || fail "Check Now ran no batch"
  rows_drawn() {
    shoot "$window" page.png
    local changed
    # Only the log area: the countdown in the top bar changes by itself.
    changed=$(compare -metric AE -fuzz 5% "$artifacts/page-before.png[600x680+0+60]" \
      "$artifacts/page.png[600x680+0+60]" null: 2>&1 || true)
    awk -v changed="$changed" 'BEGIN { exit !(changed + 0 > 3000) }'
  }
  wait_until rows_drawn 15 || fail "the batch's rows did not appear on the page"

  # A second start hands over to the running instance and ends; no second monitor starts.
  lines=$(log_lines)
  timeout 30 "$program" >"$artifacts/second-stdout.txt" 2>"$artifacts/second-stderr.txt" ||
    fail "the second start did not end with status 0 within 30 s"
  kill -0 "$pid" 2>/dev/null || fail "the first instance ended when the second started"
  [ "$(visible_windows Tallowick)" -eq 1 ] || fail "a second window appeared"
  [ "$(log_lines)" -eq "$lines" ] || fail "a second monitor ran a batch"

  check_console
  close_and_expect_exit_zero "$window"
  ;;
config-error)
  mkdir -p "$(dirname "$config")"
  printf '{\n  "settings": { "intervalSeconds": 60,\n' >"$config"
  cp "$config" "$artifacts/config-before.json"

  start_program
  dialog=$(wait_for_window "Config Error")
  window=$(wait_for_window Tallowick)
  import -window root "$artifacts/config-error.png"

  # Answer the box the way its close button would; start-up goes on and the box goes away.
  python3 "$here/close_window.py" "$dialog" || fail "could not answer the error box"
  wait_until '[ "$(visible_windows "Config Error")" -eq 0 ]' 15 || fail "the error box did not go away"
  cmp -s "$config" "$artifacts/config-before.json" || fail "config.json was changed"

  check_console
  close_and_expect_exit_zero "$window"
  cmp -s "$config" "$artifacts/config-before.json" || fail "config.json was changed at exit"
  ;;
*)
  echo "usage: $0 PROGRAM page|config-error [ARTIFACTS]" >&2
  exit 2
  ;;
esac
echo "PASS ($case_name); artifacts in $artifacts"
