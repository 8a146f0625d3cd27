#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the screenshot the AppStream metadata names: the real window under Xvfb, a fresh home and a
# handful of made-up sites (UP, SLOW and DOWN among them) behind a loopback proxy, once the first
# batch's rows are drawn. It is saved as data/screenshots/main.png in the source tree, unless the
# picture there already shows the same window (only clock times and timings differ), so a test run
# does not rewrite the file for nothing.
#
#   screenshot.sh PROGRAM SOURCE_DIR [ARTIFACTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=$(cd "$here/../smoke" && pwd)

[ -n "${TALLOWICK_HEADLESS:-}" ] || exec bash "$smoke/headless.sh" bash "$0" "$@"
# shellcheck source-path=SCRIPTDIR source=../support/shell_checks.sh
source "$here/../support/shell_checks.sh"
test_label=screenshot

program=$(realpath "$1")
source=$(realpath "$2")
artifacts=${3:-$(mktemp -d)}
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
target=$source/data/screenshots/main.png

home=$(mktemp -d)
pid=
site_pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$site_pid" ]; then kill "$site_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

fail_evidence() { tail -n 40 "$artifacts/stderr.txt" >&2 2>/dev/null || true; }

coproc SITE { exec python3 "$here/screenshot_site.py"; }
site_pid=$SITE_PID
read -r port <&"${SITE[0]}" || fail "the sites did not start"

export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME no_proxy NO_PROXY
proxy=http://127.0.0.1:$port
export http_proxy=$proxy HTTP_PROXY=$proxy https_proxy=$proxy HTTPS_PROXY=$proxy
# Fixed for the picture, whatever the machine's settings.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC

config=$home/.config/Tallowick/config.json
log=$home/Library/Logs/Tallowick/activity.log
mkdir -p "$(dirname "$config")"
cat >"$config" <<'JSON'
{
  "settings": {
    "intervalSeconds": 300, "logFileKeepDays": 10, "logViewerChecksMax": 10,
    "emailSendTo": [], "emailSMTP_Host": "", "emailSMTP_Port": "",
    "emailSMTP_UseSSL": false, "emailSMTP_UseTLS": true, "emailSMTP_Username": "", "emailSMTP_Password": "",
    "timing": [
      { "label": "Slow", "seconds": 0.5, "color": "#701a75" },
      { "label": "Late", "seconds": 0.4, "color": "#b91c1c" },
      { "label": "Caution", "seconds": 0.2, "color": "#d97706" },
      { "label": "OK", "seconds": 0.03, "color": "#2563eb" },
      { "label": "Fast", "seconds": 0, "color": "#16a34a" }
    ]
  },
  "targets": [
    { "labelServer": "web-01", "labelName": "Shop", "url": "http://shop.example.test/", "expectedText": "Welcome" },
    { "labelServer": "web-01", "labelName": "Blog", "url": "http://blog.example.test/", "expectedText": "Latest posts" },
    { "labelServer": "api-02", "labelName": "API", "url": "http://api.example.test/health", "expectedText": "\"ok\"" },
    { "labelServer": "web-02", "labelName": "Docs", "url": "http://docs.example.test/", "expectedText": "Documentation" },
    { "labelServer": "web-03", "labelName": "Status page", "url": "http://status.example.test/", "expectedText": "All systems" },
    { "labelServer": "mail-01", "labelName": "Webmail", "url": "http://mail.example.test/", "expectedText": "Sign in" },
    { "labelServer": "cdn-01", "labelName": "Styles", "url": "http://cdn.example.test/site.css", "expectedText": "body" },
    { "labelServer": "lan-01", "labelName": "Intranet", "url": "http://intranet.example.test/", "expectedText": "Intranet" }
  ]
}
JSON

"$program" >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tallowick( — .*)?$' 2>/dev/null | head -n 1) || true
[ -n "$window" ] || fail "no window within 60 s"

# The rows are drawn once two pictures in a row agree below the top bar (its countdown ticks).
shot=$artifacts/main.png
previous=$artifacts/previous.png
settled() {
  import -window "$window" "$shot" || return 1
  local same=1
  if [ -f "$previous" ]; then
    local changed
    changed=$(compare -metric AE "$previous[600x740+0+60]" "$shot[600x740+0+60]" null: 2>&1 || true)
    awk -v changed="$changed" 'BEGIN { exit !(changed + 0 == 0) }' || same=0
  else
    same=0
  fi
  cp "$shot" "$previous"
  [ "$same" -eq 1 ]
}

# Two batches: the one at start, and one from Check Now (the top bar's last button but the Menu)
# once the page shows the first.
checked() { [ -f "$log" ] && [ "$(grep -c -e 'web-0' -e 'api-02' -e 'mail-01' -e 'cdn-01' -e 'lan-01' "$log")" -ge "$1" ]; }
wait_until "checked 8" 60 || fail "the first batch did not check every site within 60 s"
wait_until settled 30 || fail "the window did not settle within 30 s"
eval "$(xdotool getwindowgeometry --shell "$window")"
# The button stays disabled until the page has the first batch's end; a click before is lost.
click_check_now() { xdotool mousemove --window "$window" $((WIDTH - 130)) 20 click 1; }
wait_until "checked 9 || { click_check_now; false; }" 60 || fail "Check Now started no batch within 60 s"
wait_until "checked 16" 60 || fail "Check Now did not check every site within 60 s"
xdotool mousemove --window "$window" $((WIDTH / 2)) 700
rm -f "$previous"
wait_until settled 30 || fail "the window did not settle within 30 s"
python3 "$smoke/close_window.py" "$window" || fail "could not close the window"
wait_until "! kill -0 $pid 2>/dev/null" 30 || fail "the program did not end within 30 s of closing its window"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"

# No time stamps in the file, so the same picture gives the same bytes.
convert "$shot" -strip -define png:exclude-chunks=date,time -define png:compression-level=9 "$artifacts/final.png"
if [ -f "$target" ] && [ "$(identify -format '%wx%h' "$target")" = "$(identify -format '%wx%h' "$artifacts/final.png")" ]; then
  changed=$(compare -metric AE -fuzz 10% "$target" "$artifacts/final.png" null: 2>&1 || true)
  size=$(identify -format '%[fx:w*h]' "$target")
  # Clock times, timings and the countdown change a few thousand pixels; a changed look far more.
  if awk -v changed="$changed" -v size="$size" 'BEGIN { exit !(changed + 0 < size * 0.01) }'; then
    echo "PASS: the window looks as in $target ($changed pixels differ); kept"
    exit 0
  fi
fi
mkdir -p "$(dirname "$target")"
cp "$artifacts/final.png" "$target"
echo "PASS: saved $target ($(stat -c %s "$target") bytes)"
