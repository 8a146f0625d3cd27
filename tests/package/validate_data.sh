#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts in a prefix is what the desktop expects: the program, a desktop
# entry, icons, AppStream metadata and the manual page, all under the one id the window's
# application uses, each passing the desktop's own checkers. The metadata is also made again from
# its template with and without a screenshot address, and each must pass.
#
#   validate_data.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
version=$3
id=app.tallowick.Tallowick

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

# Runs a checker that must succeed and say nothing beyond its success line.
quiet_check() {
  local what=$1 output
  shift
  output=$("$@" 2>&1) || fail "$what: $output"
  output=$(grep -v -e '^✔ Validation was successful' -e '^$' -e "^$id.metainfo.xml\$" <<<"$output" || true)
  [ -z "$output" ] || fail "$what: $output"
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"

expected=(
  bin/tallowick
  "share/applications/$id.desktop"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/icons/hicolor/symbolic/apps/$id-symbolic.svg"
  "share/metainfo/$id.metainfo.xml"
)
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
[ -x "$prefix/bin/tallowick" ] || fail "bin/tallowick is not executable"
man_page=$(ls "$prefix"/share/man/man1/tallowick.1* 2>/dev/null | head -n 1)
[ -n "$man_page" ] || fail "no manual page in share/man/man1"

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
quiet_check "desktop-file-validate" desktop-file-validate "$desktop"
quiet_check "appstreamcli validate" appstreamcli validate --no-net --strict "$metainfo"
quiet_check "appstreamcli validate-tree" appstreamcli validate-tree --no-net --strict "$prefix"

# The desktop matches the window to its entry and icon by one id: the application id the shell
# registers, the entry's file name, its Icon key, the icon files and the metadata.
grep -q "applicationId = \"$id\"" "$source/src/shell/main.cpp" || fail "the shell does not register the application id $id"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
grep -qx "Exec=tallowick" "$desktop" || fail "the desktop entry does not start tallowick from PATH"
grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metadata does not launch $id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata's release is not the project's version $version"

# The icons are SVG drawings; the symbolic one is drawn on the 16 px grid it is shown at.
python3 - "$prefix/share/icons/hicolor/scalable/apps/$id.svg" "$prefix/share/icons/hicolor/symbolic/apps/$id-symbolic.svg" <<'PY' || fail "an icon is not a usable SVG drawing"
import sys
import xml.etree.ElementTree as ET
for path, size in ((sys.argv[1], None), (sys.argv[2], "16")):
    root = ET.parse(path).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg", (path, root.tag)
    assert root.get("viewBox"), (path, "no viewBox")
    if size:
        assert root.get("width") == size and root.get("height") == size, (path, root.get("width"))
PY

# The manual page formats without a warning.
warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "the manual page has formatting problems: $warnings"
MANWIDTH=80 man -l "$man_page" 2>/dev/null | grep -q "EXIT STATUS" || fail "the manual page does not render"

# The metadata from its template, without and with a screenshot address (one that needs XML
# escaping); an address that is not a web address is refused when configuring.
make_metainfo() {
  cmake -DTEMPLATE="$source/data/$id.metainfo.xml.in" -DOUTPUT="$1" -DVERSION="$version" -DDATE=2024-05-17 \
    ${2:+-DSCREENSHOT_URL="$2"} -P "$source/cmake/Metainfo.cmake"
}
make_metainfo "$work/plain/$id.metainfo.xml" "" || fail "the metadata without a screenshot was not made"
quiet_check "metadata without a screenshot" appstreamcli validate --no-net --strict "$work/plain/$id.metainfo.xml"
! grep -q "<screenshots>" "$work/plain/$id.metainfo.xml" || fail "an empty address still names a screenshot"

url='https://tallowick.app/screenshots/main.png?theme=light&size=600x800'
make_metainfo "$work/shot/$id.metainfo.xml" "$url" || fail "the metadata with a screenshot was not made"
quiet_check "metadata with a screenshot" appstreamcli validate --no-net --strict "$work/shot/$id.metainfo.xml"
grep -qF '<image type="source">https://tallowick.app/screenshots/main.png?theme=light&amp;size=600x800</image>' \
  "$work/shot/$id.metainfo.xml" || fail "the screenshot address is missing or not escaped"

if make_metainfo "$work/bad/$id.metainfo.xml" "file:///tmp/main.png" 2>/dev/null; then
  fail "a file: address was accepted as the screenshot"
fi

echo "PASS: installed files and metadata validate"
