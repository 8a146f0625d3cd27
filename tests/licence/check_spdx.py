#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails on a source file of ours whose first line does not name the project's licence.

    check_spdx.py --root SOURCE_DIR

Every C and C++ file, script (JavaScript, shell, Python, and any file starting with #!), style
sheet, HTML page and CMake file in the tree must open with

    SPDX-License-Identifier: GPL-3.0-or-later

in its own comment syntax, on line 1, or on line 2 after a #! line. The tree is walked rather than
asked of git, so a new file is judged before anyone adds it. What others wrote or a tool made is
passed over: npm's packages, the page's built copy, build folders (any folder holding a
CMakeCache.txt) and test output.
"""

import argparse
import os
import sys
from pathlib import Path

IDENTIFIER = "SPDX-License-Identifier: GPL-3.0-or-later"

# The one line each kind of file must carry.
SLASHES = f"// {IDENTIFIER}"
HASH = f"# {IDENTIFIER}"
BY_SUFFIX = {
    **dict.fromkeys((".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".ipp"), SLASHES),
    **dict.fromkeys((".js", ".mjs", ".cjs", ".ts", ".jsx", ".tsx"), SLASHES),
    ".css": f"/* {IDENTIFIER} */",
    **dict.fromkeys((".html", ".htm"), f"<!-- {IDENTIFIER} -->"),
    **dict.fromkeys((".cmake", ".sh", ".bash", ".py"), HASH),
}
BY_NAME = {"CMakeLists.txt": HASH}

SKIPPED_FOLDERS = {".git", "node_modules", "dist", "test-results", "__pycache__"}


def expected_line(path):
    """The line `path` must carry, or None when it is not a source file."""
    expected = BY_NAME.get(path.name) or BY_SUFFIX.get(path.suffix)
    if expected:
        return expected
    try:
        with path.open("rb") as file:
            return HASH if file.read(2) == b"#!" else None
    except OSError:
        return None


def source_files(root):
    for folder, dirs, files in os.walk(root):
        folder = Path(folder)
        if folder != root and (folder / "CMakeCache.txt").exists():
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
        for name in sorted(files):
            path = folder / name
            if path.is_file() and not path.is_symlink():
                expected = expected_line(path)
                if expected:
                    yield path, expected


def fault(path, expected):
    """What is wrong with the file's licence line, or None."""
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    at = 1 if lines and lines[0].startswith("#!") else 0
    where = "line 2, after the #! line" if at else "line 1"
    found = lines[at].rstrip() if at < len(lines) else ""
    if found == expected:
        return None
    return f"no licence line: {where} must read {expected!r}" + (f", not {found!r}" if found else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, required=True, help="the source tree")
    args = parser.parse_args()
    root = args.root.resolve()
    count = 0
    faults = []
    for path, expected in source_files(root):
        count += 1
        problem = fault(path, expected)
        if problem:
            faults.append(f"{path.relative_to(root).as_posix()}: {problem}")
    for line in faults:
        print(line)
    if faults:
        print(f"check_spdx: {len(faults)} of {count} source files lack the licence line")
        return 1
    print(f"check_spdx: {count} source files carry the licence line")
    return 0


if __name__ == "__main__":
    sys.exit(main())
