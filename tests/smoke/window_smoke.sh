#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real program under Xvfb with a fresh HOME and checks its window from outside.
#
#   window_smoke.sh PROGRAM page         [ARTIFACTS]
#   window_smoke.sh PROGRAM config-error [ARTIFACTS]
#
# page:         (with a notification service on the bus, as on a desktop)
#               first start: config.json is written, the window appears with the page drawn and
#               no page errors on the console; Check Now runs a batch whose rows appear; starting
#               the program again brings the running window forward instead of a second monitor;
#               closing the window ends the program with status 0.
# config-error: a config.json that is not JSON brings up the "Config Error" box; the window still
#               appears; answering the box lets the program go on; the file stays unchanged; closing
#               the window ends the program with status 0.
# second-start: with the single-instance lock held and nobody owning the application's name on the
#               session bus, a start prints "Tallowick is already running for this user.", shows it
#               in a box titled "Tallowick", and ends with status 1.
# stop:         SIGTERM while a check waits on a silent server and an alert mail waits on a
#               silent SMTP server: the program ends at once (well inside both time limits) and
#               writes no line after the stop.
# history-fifo, history-socket:
#               the state folder holds a FIFO (a socket) as history.sqlite3: the program keeps it
#               aside unopened as history-<stamp>.broken.sqlite3, starts a new history, and ends at
#               once on SIGTERM; opening the FIFO for reading would have waited for ever.
#
# ARTIFACTS (default: a new temporary folder) receives the screenshots and the program's output.
# Checks fetch nothing from the network: every request goes to a proxy address on loopback where
# nothing listens, so each target is simply DOWN.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$here/headless.sh" bash "$0" "$@"
# shellcheck source-path=SCRIPTDIR source=../support/shell_checks.sh
source "$here/../support/shell_checks.sh"

program=$(realpath "$1")
case_name=$2
test_label=$case_name
artifacts=${3:-$(mktemp -d)}
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")

home=$(mktemp -d)
pid=
peers_pid=
dunst_pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  # A helper left running would hold the test runner's output pipe open.
  if [ -n "$peers_pid" ]; then kill "$peers_pid" 2>/dev/null || true; fi
  if [ -n "$dunst_pid" ]; then kill "$dunst_pid" 2>/dev/null || true; fi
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

fail_evidence() {
  echo "--- program stderr (last 40 lines) ---" >&2
  tail -n 40 "$artifacts/stderr.txt" >&2 || true
  import -window root "$artifacts/failure.png" 2>/dev/null || true
  echo "artifacts: $artifacts" >&2
}

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

start_program() {
  "$program" >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
  pid=$!
}

# Prints the id of the first visible window titled exactly $1, waiting up to 60 s for it.
# The main window's title: "Tallowick", then the summary of the latest results after a dash.
main_title='Tallowick( — .*)?'

# Waits for a visible window whose whole title matches the pattern $1.
wait_for_window() {
  local id
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
  [ -n "$id" ] || fail "no visible window titled \"$1\" within 60 s"
  echo "$id"
}

visible_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

shoot() { import -window "$1" "$artifacts/$2" || fail "screenshot $2 failed"; }

log_lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }

check_console() {
  if grep -E 'CONSOLE [A-Z ]*ERROR' "$artifacts/stderr.txt" >&2; then fail "the page reported errors on its console"; fi
}

# Waits up to $2 seconds for the program to end (failing with $3 otherwise) and checks that its
# exit status is $1.
expect_exit() {
  local want=$1 limit=$2 why=$3 status
  wait_until "! kill -0 $pid 2>/dev/null" "$limit" || fail "$why"
  set +e
  wait "$pid"
  status=$?
  set -e
  pid=
  [ "$status" -eq "$want" ] || fail "the program ended with status $status, not $want"
}

close_and_expect_exit_zero() {
  python3 "$here/close_window.py" "$1" || fail "could not send the close request"
  expect_exit 0 30 "the program did not end within 30 s of closing its window"
}

# A desktop's notification service, as a session has one (the private bus starts none by itself).
# Without it the page says so in a notice that stands over the top bar's buttons for a while.
start_notification_service() {
  dunst >"$artifacts/dunst-output.txt" 2>&1 &
  dunst_pid=$!
  wait_until 'dunstctl debug >/dev/null 2>&1' || fail "dunst did not take the notification service's name"
}

case "$case_name" in
page)
  start_notification_service
  started=$(now)
  start_program
  window=$(wait_for_window "$main_title")
  echo "window shown $(elapsed "$started" "$(now)") s after start"

  [ -s "$config" ] || fail "config.json was not written at first start"
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$config" || fail "config.json is not JSON"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$WIDTH" -eq 600 ] && [ "$HEIGHT" -eq 800 ] || fail "window is ${WIDTH}x${HEIGHT}, not 600x800"

  # The first batch ran before the page was listening; the page gets it replayed when ready.
  wait_until '[ "$(log_lines)" -ge 2 ]' || fail "the first batch wrote no lines to the activity log"
  shoot "$window" page-before.png

  # Check Now (the top bar's last button but the Menu) runs a batch; its rows must appear on the page.
  xdotool mousemove --window "$window" $((WIDTH - 130)) 20 click 1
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
  [ "$(visible_windows "$main_title")" -eq 1 ] || fail "a second window appeared"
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
  window=$(wait_for_window "$main_title")
  import -window root "$artifacts/config-error.png"

  # Answer the box the way its close button would; start-up goes on and the box goes away.
  python3 "$here/close_window.py" "$dialog" || fail "could not answer the error box"
  wait_until '[ "$(visible_windows "Config Error")" -eq 0 ]' 15 || fail "the error box did not go away"
  cmp -s "$config" "$artifacts/config-before.json" || fail "config.json was changed"

  check_console
  close_and_expect_exit_zero "$window"
  cmp -s "$config" "$artifacts/config-before.json" || fail "config.json was changed at exit"
  ;;
second-start)
  lockdir=$home/.local/share/Tallowick
  mkdir -p "$lockdir"
  # The lock held by another process, as a running monitor would hold it; no bus name owner.
  exec 9>"$lockdir/tallowick.lock"
  flock -n 9 || fail "the test could not take the lock itself"
  start_program
  box=$(wait_for_window Tallowick)
  grep -qx "Tallowick is already running for this user." "$artifacts/stderr.txt" ||
    fail "the second start did not say it is already running"
  import -window root "$artifacts/second-start.png"
  python3 "$here/close_window.py" "$box" || fail "could not close the box"
  expect_exit 1 30 "the second start did not end once its box closed"
  [ ! -e "$log" ] || fail "the second start wrote to the activity log"
  exec 9>&-
  ;;
stop)
  peers_state=$(mktemp -d)
  coproc PEERS { exec python3 "$here/silent_peers.py" "$peers_state"; }
  peers_pid=$PEERS_PID
  read -r http_port smtp_port <&"${PEERS[0]}" || fail "the silent peers did not start"
  mkdir -p "$(dirname "$config")"
  cat >"$config" <<JSON
{
  "settings": {
    "intervalSeconds": 1, "logFileKeepDays": 10, "logViewerChecksMax": 10,
    "emailSendTo": ["ops@example.test"], "emailSMTP_Host": "127.0.0.1", "emailSMTP_Port": "$smtp_port",
    "emailSMTP_UseSSL": false, "emailSMTP_UseTLS": false, "emailSMTP_Username": "", "emailSMTP_Password": ""
  },
  "targets": [
    { "labelServer": "Loop01", "labelName": "Silent", "url": "http://127.0.0.1:$http_port/", "expectedText": "ok" }
  ]
}
JSON
  start_program
  window=$(wait_for_window "$main_title")
  count() { cat "$peers_state/$1" 2>/dev/null || echo 0; }
  # Batch 1 is UP and its launch mail fails at once; batch 2 is DOWN and its alert mail waits on
  # the silent SMTP server; batch 3's check waits on the silent HTTP server.
  wait_until '[ "$(count smtp)" -ge 2 ] && [ "$(count http)" -ge 3 ]' 30 ||
    fail "the mail and the second check never reached the silent peers"
  lines=$(log_lines)
  stopped_at=$(now)
  kill -TERM "$pid"
  # The check limit is 10 s and the mail's reply limit 30 s; the stop must not wait for either.
  expect_exit 0 8 "the program did not end within 8 s of SIGTERM"
  echo "ended $(elapsed "$stopped_at" "$(now)") s after SIGTERM"
  [ "$(log_lines)" -eq "$lines" ] || fail "a line was written after the stop"
  rm -rf "$peers_state"
  ;;
history-fifo | history-socket)
  state=$home/.local/share/Tallowick
  history=$state/history.sqlite3
  mkdir -p "$state"
  if [ "$case_name" = history-fifo ]; then
    mkfifo "$history"
    kind=-p
  else
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$history"
    kind=-S
  fi
  start_program
  wait_for_window "$main_title" >/dev/null
  stopped_at=$(now)
  kill -TERM "$pid"
  # The bound catches a program that hangs for ever, not a slow one.
  expect_exit 0 5 "the program did not end within 5 s of SIGTERM"
  echo "ended $(elapsed "$stopped_at" "$(now)") s after SIGTERM"
  [ -f "$history" ] || fail "no new history.sqlite3 was started in place of the ${case_name#history-}"
  kept=("$state"/history-*.broken.sqlite3)
  [ "${#kept[@]}" -eq 1 ] && [ "$kind" "${kept[0]}" ] ||
    fail "the ${case_name#history-} was not kept aside as history-<stamp>.broken.sqlite3"
  ;;
*)
  echo "usage: $0 PROGRAM page|config-error|second-start|stop|history-fifo|history-socket [ARTIFACTS]" >&2
  exit 2
  ;;
esac
echo "PASS ($case_name); artifacts in $artifacts"
