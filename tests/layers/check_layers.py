#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails on an #include that reaches past the layers its file's library links.

The layers come from CMake (tallowick_layer in cmake/CoreLayers.cmake), one word each:
<name>:<files>:<used layers>, where <files> is <folder>/** (the folder and everything below it)
or <folder>/* (only the files directly in it), e.g.

    check_layers.py --root . --include-root src/core \\
        --layer base:src/core/base/**: --layer monitor:src/core/monitor/**:base \\
        --layer app:src/core/*:base,monitor --layer shell:src/shell/**:app

A layer's files may include their own layer's headers and those of the layers it uses, and of the
layers those use in turn: what the linker lets them call. An include is resolved as the compiler
would find it: next to the including file, then under the include root. The linker alone would
let an upward include through when the library it points into happens to be on the link line,
which is why it is checked here.
"""

import argparse
import os
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The core runs, and is tested, without a display: the toolkit is the shell's alone.
TOOLKIT = ("gtk/", "gdk/", "gsk/", "glib", "gio/", "gobject/", "webkit/", "jsc/")

SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx"}


class Layer:
    def __init__(self, word):
        try:
            self.name, files, uses = word.split(":")
        except ValueError:
            raise SystemExit(f"check_layers: a layer is <name>:<files>:<used layers>, not {word!r}")
        if files.endswith("/**"):
            self.folder, self.flat = files[:-3], False
        elif files.endswith("/*"):
            self.folder, self.flat = files[:-2], True
        else:
            raise SystemExit(f"check_layers: the files of layer {self.name} end in /** or /*, not {files!r}")
        self.folder = self.folder.rstrip("/")
        self.uses = [used for used in uses.split(",") if used]
        self.reach = set()

    def holds(self, path):
        parent = os.path.dirname(path)
        return parent == self.folder if self.flat else (parent + "/").startswith(self.folder + "/")


def close_over(layers):
    """Gives each layer the set of layers its files may include: itself and all it uses."""
    by_name = {layer.name: layer for layer in layers}
    for layer in layers:
        for used in layer.uses:
            if used not in by_name:
                raise SystemExit(f"check_layers: layer {layer.name} uses {used}, which is not a layer")

    def reach(layer, path):
        if layer.name in path:
            raise SystemExit("check_layers: the layers form a cycle: " + " -> ".join(path + [layer.name]))
        if not layer.reach:
            layer.reach = {layer.name}
            for used in layer.uses:
                layer.reach |= reach(by_name[used], path + [layer.name])
        return layer.reach

    for layer in layers:
        reach(layer, [])


def owner(layers, path):
    """The layer whose folder holds `path` most closely, or None."""
    holding = [layer for layer in layers if layer.holds(path)]
    return max(holding, key=lambda layer: len(layer.folder), default=None)


def source_files(root, layers):
    found = set()
    for layer in layers:
        for folder, dirs, files in os.walk(root / layer.folder):
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            for name in files:
                if Path(name).suffix in SOURCE_SUFFIXES:
                    found.add(Path(folder, name).relative_to(root).as_posix())
    return sorted(found)


def resolve(root, include_root, path, bracket, name):
    """Where the compiler would find the header, relative to root; None for one outside the
    project (a system header, or one that is not there at all and so cannot build)."""
    places = [root / include_root / name]
    if bracket == '"':
        places.insert(0, root / os.path.dirname(path) / name)
    for place in places:
        if place.is_file():
            return os.path.relpath(os.path.normpath(place), root).replace(os.sep, "/")
    return None


def check(root, include_root, layers):
    """Returns the file count and one line per include past its layer, or per file in no layer."""
    faults = []
    files = source_files(root, layers)
    in_core = include_root.rstrip("/") + "/"
    for path in files:
        layer = owner(layers, path)
        if layer is None:
            faults.append(f"{path}: in no layer; declare its folder with tallowick_core_library in CMakeLists.txt")
            continue
        text = (root / path).read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, name = match.groups()
            shown = f'"{name}"' if bracket == '"' else f"<{name}>"
            if bracket == "<" and path.startswith(in_core) and name.startswith(TOOLKIT):
                faults.append(f"{path}:{number}: #include {shown}: GTK, GLib and WebKit belong to the shell alone")
                continue
            target = resolve(root, include_root, path, bracket, name)
            if target is None:
                continue
            reached = owner(layers, target)
            if reached is None:
                faults.append(f"{path}:{number}: #include {shown}: {target} is in no layer {layer.name} may use")
            elif reached.name not in layer.reach:
                allowed = ", ".join(sorted(layer.reach))
                faults.append(f"{path}:{number}: #include {shown}: layer {layer.name} may not use "
                              f"{reached.name} ({target}); it may include only {allowed}")
    return len(files), faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, required=True, help="the source tree")
    parser.add_argument("--include-root", required=True, help="the folder includes start from, under root")
    parser.add_argument("--layer", action="append", default=[], help="<name>:<files>:<used layers>")
    args = parser.parse_args()
    layers = [Layer(word) for word in args.layer]
    if not layers:
        raise SystemExit("check_layers: no layers given")
    close_over(layers)
    count, faults = check(args.root.resolve(), args.include_root, layers)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) past their layer in {count} files")
        return 1
    print(f"check_layers: {count} files keep to their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
