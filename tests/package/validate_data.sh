#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts in a prefix is what the desktop expects: the program, a desktop
# entry, icons, AppStream metadata and the manual page, all under the one id the window's
# application uses, each passing the desktop's own checkers; and the licence notices, a Debian
# copyright file and licence texts covering what data/credits.json credits. The metadata is also made again from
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
  share/icons/hicolor/scalable/apps/tallowick-{up,slow,down,paused}.svg
  "share/metainfo/$id.metainfo.xml"
  share/doc/tallowick/copyright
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

# The icons are SVG drawings; the symbolic one is drawn on the 16 px grid it is shown at, the
# status icon's faces on the 24 px one.
python3 - "$prefix/share/icons/hicolor/scalable/apps/$id.svg" "$prefix/share/icons/hicolor/symbolic/apps/$id-symbolic.svg" \
  "$prefix"/share/icons/hicolor/scalable/apps/tallowick-*.svg <<'PY' || fail "an icon is not a usable SVG drawing"
import sys
import xml.etree.ElementTree as ET
for path, size in ((sys.argv[1], None), (sys.argv[2], "16"), *((face, "24") for face in sys.argv[3:])):
    root = ET.parse(path).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg", (path, root.tag)
    assert root.get("viewBox"), (path, "no viewBox")
    if size:
        assert root.get("width") == size and root.get("height") == size, (path, root.get("width"))
PY

# The licences: the metadata names the program's and its own; the Debian copyright file, in the
# machine-readable format, covers the program and every piece data/credits.json credits, and each
# piece's licence text is installed with its copyright lines.
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$metainfo" || fail "the metadata does not name the licence GPL-3.0-or-later"
grep -q "<metadata_license>CC0-1.0</metadata_license>" "$metainfo" || fail "the metadata's own licence is not CC0-1.0"
python3 - "$prefix/share/doc/tallowick" "$source/data/credits.json" <<'PY' || fail "the installed licence notices are incomplete"
import json
import re
import sys
from pathlib import Path

doc, credits = Path(sys.argv[1]), json.loads(Path(sys.argv[2]).read_text())
faults = []


def paragraphs(text):
    """The copyright file's paragraphs, each a dict of field to value (continuations joined)."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                if name is None:
                    raise SystemExit(f"copyright: a continuation line opens a paragraph: {line!r}")
                fields[name] += "\n" + line[1:]
            else:
                match = re.fullmatch(r"([!-9;-~][!-9;-~]*):[ \t]*(.*)", line)
                if not match or match[1] in fields:
                    raise SystemExit(f"copyright: not a new field: {line!r}")
                name = match[1]
                fields[name] = match[2]
        result.append(fields)
    return result


copyright_file = doc / "copyright"
if not copyright_file.is_file():
    raise SystemExit(f"no {copyright_file}")
header, *rest = paragraphs(copyright_file.read_text(encoding="utf-8"))
if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    faults.append(f"the copyright file's Format is {header.get('Format')!r}")
files = [p for p in rest if "Files" in p]
texts = {p["License"].split("\n")[0].strip(): p["License"] for p in rest if "Files" not in p}
for paragraph in files:
    for field in ("Copyright", "License"):
        if not paragraph.get(field, "").strip():
            faults.append(f"Files: {paragraph['Files']} has no {field}")
    name, _, text = paragraph.get("License", "").partition("\n")
    if not text.strip() and len(texts.get(name.strip(), "").split("\n")) < 2:
        faults.append(f"Files: {paragraph['Files']} names the licence {name!r}, whose text is nowhere in the file")

licenses = credits["licenses"]
if not files or files[0]["Files"] != "*" or files[0]["License"] != licenses[credits["program"]["license"]]["debianName"]:
    faults.append("the first Files paragraph is not the program's own, Files: * under its licence")
by_files = {p["Files"]: p for p in files}
for piece in credits["thirdParty"]:
    paragraph = by_files.get(piece["files"])
    if paragraph is None:
        faults.append(f"{piece['name']} ({piece['files']}) has no Files paragraph")
        continue
    lines = [line.strip() for line in paragraph["Copyright"].split("\n")]
    if lines != piece["copyright"]:
        faults.append(f"{piece['name']}: Copyright reads {lines}, not {piece['copyright']}")
    if paragraph.get("License") != licenses[piece["license"]]["debianName"]:
        faults.append(f"{piece['name']}: License reads {paragraph.get('License')!r}")
    notice = doc / "licenses" / f"{piece['id']}.txt"
    if not notice.is_file():
        faults.append(f"{piece['name']}: no {notice}")
        continue
    notice_text = notice.read_text(encoding="utf-8")
    license_text = (Path(sys.argv[2]).parent / licenses[piece["license"]]["text"]).read_text(encoding="utf-8")
    for line in piece["copyright"]:
        if f"Copyright (c) {line}" not in notice_text:
            faults.append(f"{notice.name} lacks the line Copyright (c) {line}")
    if not notice_text.endswith(license_text):
        faults.append(f"{notice.name} does not end with the full text of {piece['license']}")
if len(by_files) != len(credits["thirdParty"]) + 1:
    faults.append(f"the copyright file has {len(files)} Files paragraphs for {len(credits['thirdParty'])} pieces and the program")
installed = sorted(path.name for path in (doc / "licenses").iterdir())
if installed != sorted(f"{piece['id']}.txt" for piece in credits["thirdParty"]):
    faults.append(f"share/doc/tallowick/licenses holds {installed}")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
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
