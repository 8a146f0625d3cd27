#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package from end to end, on this machine: cpack builds it; every library the program
# links belongs to a package its Depends names; apt-get installs it; the installed `tallowick`,
# found on PATH, shows its window under Xvfb with a fresh home and logs its first batch; apt-get
# removes it and nothing of it is left, while the user's files stay. Needs root or sudo.
#
#   package_test.sh BUILD_DIR [ARTIFACTS]
#
# The machine never keeps the package: whatever fails, the exit trap removes it again. A package
# already installed before the test is left alone and the test refuses to run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=$(cd "$here/../smoke" && pwd)
# shellcheck source-path=SCRIPTDIR source=../support/shell_checks.sh
source "$here/../support/shell_checks.sh"
test_label=package

# The installed program under Xvfb and a private session bus (run through headless.sh):
#   package_test.sh --run-installed HOME ARTIFACTS
if [ "${1:-}" = "--run-installed" ]; then
  export HOME=$2
  artifacts=$3
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME no_proxy NO_PROXY
  # Nothing leaves the machine: every check goes to a proxy address where nothing listens.
  proxy=http://127.0.0.1:9
  export http_proxy=$proxy https_proxy=$proxy HTTP_PROXY=$proxy HTTPS_PROXY=$proxy
  found=$(command -v tallowick) || fail "tallowick is not on PATH"
  [ "$found" = /usr/bin/tallowick ] || fail "tallowick on PATH is $found, not the package's /usr/bin/tallowick"
  log=$HOME/Library/Logs/Tallowick/activity.log
  tallowick >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
  pid=$!
  trap 'kill -KILL $pid 2>/dev/null || true' EXIT
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tallowick( — .*)?$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] || fail "the installed program showed no window within 60 s"
  wait_until '[ -f "$log" ] && [ "$(wc -l <"$log")" -ge 2 ]' 60 || fail "the installed program logged no batch"
  import -window "$window" "$artifacts/installed.png" || true
  python3 "$smoke/close_window.py" "$window" || fail "could not close the window"
  wait_until "! kill -0 $pid 2>/dev/null" 30 || fail "the installed program did not end within 30 s of closing its window"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the installed program ended with status $status"
  exit 0
fi

build=$(realpath "$1")
artifacts=${2:-$(mktemp -d)}
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
export DEBIAN_FRONTEND=noninteractive

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' tallowick 2>/dev/null || true)" = installed ]; }
installed && fail "tallowick is already installed on this machine; remove it (apt-get remove tallowick) first"

work=$(mktemp -d)
home=$work/home
mkdir -p "$home"
cleanup() {
  if installed; then
    echo "package test: removing the package it installed" >&2
    "${as_root[@]}" apt-get remove -y -qq tallowick >/dev/null 2>&1 || "${as_root[@]}" dpkg --remove tallowick >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The package, named by Debian's rule from the project's version and this machine's architecture.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$artifacts/cpack.log" 2>&1) || fail "cpack failed: $(tail -n 20 "$artifacts/cpack.log")"
deb=$work/cpack/tallowick_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/cpack")"
cp "$deb" "$artifacts/"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tallowick ] || fail "the package is named $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version is $(field Version), not $version"
[ "$(field Section)" = net ] || fail "the package's section is $(field Section)"
[ -n "$(field Maintainer)" ] || fail "the package names no maintainer"
[ -n "$(field Description)" ] || fail "the package has no description"
depends=$(field Depends)
echo "Depends: $depends" >"$artifacts/depends.txt"
# Package names only: no versions, no architecture qualifiers, alternatives on their own lines.
depended=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/:.*//' -e 's/[[:space:]]//g' | sed '/^$/d' | sort -u)
grep -qx ca-certificates <<<"$depended" || fail "Depends lacks ca-certificates: $depends"

# Every library the program names (NEEDED) comes from a package Depends names.
dpkg-deb -x "$deb" "$work/unpacked"
program=$work/unpacked/usr/bin/tallowick
[ -x "$program" ] || fail "the package holds no /usr/bin/tallowick"
owner_of() {
  local path=$1 candidate real
  real=$(readlink -f "$path")
  # dpkg knows a file by the name its package shipped it under: /lib or /usr/lib, link or file.
  for candidate in "$path" "${path#/usr}" "/usr$path" "$real" "${real#/usr}" "/usr$real"; do
    dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | sed 's/:.*//; s/,.*//' && return 0
  done
  return 1
}
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
[ -n "$needed" ] || fail "readelf found no NEEDED libraries in the program"
resolved=$(ldd "$program")
while read -r library; do
  path=$(awk -v name="$library" '$1 == name && $2 == "=>" { print $3 }' <<<"$resolved")
  [ -n "$path" ] && [ "$path" != "not" ] || fail "$library is not found on this machine"
  package=$(owner_of "$path") || fail "no package owns $path ($library)"
  grep -qx "$package" <<<"$depended" || fail "$library comes from $package, which Depends does not name: $depends"
  echo "$library  $path  $package" >>"$artifacts/libraries.txt"
done <<<"$needed"

# Installed through apt-get, as a user would.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "$deb" >"$artifacts/install.log" 2>&1 ||
  fail "apt-get install failed: $(tail -n 20 "$artifacts/install.log")"
installed || fail "apt-get did not install tallowick"
dpkg -L tallowick >"$work/files.txt"
cp "$work/files.txt" "$artifacts/files.txt"
for file in /usr/bin/tallowick /usr/share/applications/app.tallowick.Tallowick.desktop \
  /usr/share/metainfo/app.tallowick.Tallowick.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/app.tallowick.Tallowick.svg \
  /usr/share/icons/hicolor/symbolic/apps/app.tallowick.Tallowick-symbolic.svg \
  /usr/share/icons/hicolor/scalable/apps/tallowick-up.svg \
  /usr/share/icons/hicolor/scalable/apps/tallowick-slow.svg \
  /usr/share/icons/hicolor/scalable/apps/tallowick-down.svg \
  /usr/share/icons/hicolor/scalable/apps/tallowick-paused.svg \
  /usr/share/doc/tallowick/copyright; do
  grep -qx "$file" "$work/files.txt" || fail "the package does not install $file"
done
# Each third-party piece's licence text, as data/credits.json lists them (validate_data.sh checks
# what the notices say).
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for piece in $(python3 -c 'import json, sys; print(" ".join(p["id"] for p in json.load(open(sys.argv[1]))["thirdParty"]))' \
  "$source_dir/data/credits.json"); do
  grep -qx "/usr/share/doc/tallowick/licenses/$piece.txt" "$work/files.txt" ||
    fail "the package does not install the licence text of $piece"
done
[ "$(stat -c %a /usr/share/doc/tallowick/copyright)" = 644 ] || fail "/usr/share/doc/tallowick/copyright is not mode 0644"
grep -q '^/usr/share/man/man1/tallowick\.1' "$work/files.txt" || fail "the package installs no manual page"

bash "$smoke/headless.sh" bash "$0" --run-installed "$home" "$artifacts" || fail "the installed program did not run as it should"
[ -s "$home/.config/Tallowick/config.json" ] || fail "the installed program wrote no config.json"

# Removed through apt-get: every file it brought is gone, folders only where another package or
# other files still use them; the user's own files stay.
"${as_root[@]}" apt-get remove -y -qq tallowick >"$artifacts/remove.log" 2>&1 ||
  fail "apt-get remove failed: $(tail -n 20 "$artifacts/remove.log")"
! installed || fail "tallowick is still installed after apt-get remove"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  [ -d "$path" ] && [ ! -L "$path" ] || fail "$path is left after removal"
  if [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    fail "the empty folder $path is left after removal"
  fi
done <"$work/files.txt"
[ -s "$home/.config/Tallowick/config.json" ] || fail "removing the package removed the user's config.json"
[ -s "$home/Library/Logs/Tallowick/activity.log" ] || fail "removing the package removed the user's activity log"

echo "PASS: $(basename "$deb") built, checked, installed, run and removed; artifacts in $artifacts"
