#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The licence line check on a small fake tree: it must name each source file that lacks the line
or carries it in the wrong place or form, and pass over what we did not write.

    check_spdx_test.py <check_spdx.py>
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = None
LINE = "SPDX-License-Identifier: GPL-3.0-or-later"

# One file of each kind, each carrying the line as it should.
CLEAN_TREE = {
    "CMakeLists.txt": f"# {LINE}\ncmake_minimum_required(VERSION 3.25)\n",
    "cmake/Install.cmake": f"# {LINE}\ninclude(GNUInstallDirs)\n",
    "src/core/app.h": f"// {LINE}\n#pragma once\n",
    "src/core/app.cpp": f'// {LINE}\n#include "app.h"\n',
    "frontend/index.html": f"<!-- {LINE} -->\n<!doctype html>\n",
    "frontend/src/main.js": f"// {LINE}\nimport './style.css';\n",
    "frontend/src/style.css": f"/* {LINE} */\nbody {{ margin: 0; }}\n",
    "scripts/run": f"#!/usr/bin/env bash\n# {LINE}\nset -eu\n",
    "tests/support/shell_checks.sh": f"# {LINE}\nfail() {{ exit 1; }}\n",
    "tests/layers/check.py": f'#!/usr/bin/python3\n# {LINE}\n"""Checks."""\n',
    "tests/e2e_program/harness.py": f"# {LINE}\nimport os\n",
    "bench/page/run.js": f"#!/usr/bin/env node\n// {LINE}\nconsole.log(1);\n",
    # Not source files: nothing to carry.
    "README.md": "# Tallowick\n",
    "frontend/package.json": "{}\n",
    "data/icons/app.svg": "<svg/>\n",
    "data/tallowick.1": ".TH TALLOWICK 1\n",
}

# What others wrote or a tool made, each lacking the line, none of it judged.
NOT_OURS = {
    "frontend/node_modules/uplot/dist/uPlot.esm.js": "export default 1;\n",
    "frontend/dist/assets/index.js": "console.log(1);\n",
    "frontend/test-results/trace.js": "1;\n",
    "tests/layers/__pycache__/check.cpython-311.py": "x = 1\n",
    "build/CMakeCache.txt": "CMAKE_PROJECT_VERSION:STATIC=1.0\n",
    "build/src/shell/page/page_resources.c": "int x;\n",
    "build/CMakeFiles/CMakeScratch/CMakeLists.txt": "project(x)\n",
}


class LicenceLines(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tallowick-spdx-")
        self.root = Path(self.folder.name)
        for path, text in {**CLEAN_TREE, **NOT_OURS}.items():
            self.write(path, text)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        place = self.root / path
        place.parent.mkdir(parents=True, exist_ok=True)
        place.write_text(text)

    def check(self):
        run = subprocess.run([sys.executable, CHECKER, "--root", str(self.root)], capture_output=True, text=True)
        self.assertEqual(run.stderr, "")
        return run.returncode, run.stdout

    def test_a_tree_whose_files_carry_the_line_passes(self):
        code, output = self.check()
        self.assertEqual(code, 0, output)
        self.assertIn(f"{len(CLEAN_TREE) - 4} source files", output)

    def test_a_file_without_the_line_or_with_it_misplaced_is_named(self):
        cases = [
            # (path, text, what the report says)
            ("src/core/bridge.cpp", '#include "bridge.h"\n', "src/core/bridge.cpp: no licence line: line 1"),
            ("src/core/bridge.h", "", "src/core/bridge.h: no licence line: line 1"),
            ("src/core/base/fd.h", f"#pragma once\n// {LINE}\n", "src/core/base/fd.h: no licence line: line 1"),
            ("scripts/setup", "#!/usr/bin/env bash\nset -eu\n", "scripts/setup: no licence line: line 2, after the #! line"),
            ("tests/smoke/close_window.py", f"#!/usr/bin/python3\n\n# {LINE}\n", "tests/smoke/close_window.py: no licence line: line 2"),
            # The line in another file's comment syntax, or naming another licence.
            ("frontend/src/chart.js", f"# {LINE}\n", f"frontend/src/chart.js: no licence line: line 1 must read '// {LINE}'"),
            ("frontend/src/style.css", f"// {LINE}\n", "frontend/src/style.css: no licence line"),
            ("src/shell/main.cpp", "// SPDX-License-Identifier: MIT\n", "not '// SPDX-License-Identifier: MIT'"),
            ("tests/CMakeLists.txt", "find_package(GTest REQUIRED)\n", "tests/CMakeLists.txt: no licence line"),
            # A script is known by its #! line, whatever its name.
            (".ci/run", "#!/bin/sh\nexec bash scripts/test\n", ".ci/run: no licence line: line 2"),
        ]
        for path, text, report in cases:
            with self.subTest(path=path):
                self.write(path, text)
                code, output = self.check()
                self.assertEqual(code, 1, output)
                self.assertIn(report, output)
                # Only the planted file is named.
                faults = [line for line in output.splitlines() if not line.startswith("check_spdx:")]
                self.assertEqual(len(faults), 1, output)
            if path in CLEAN_TREE:
                self.write(path, CLEAN_TREE[path])
            else:
                (self.root / path).unlink()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    CHECKER = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
