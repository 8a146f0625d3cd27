#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The include check on small fake trees: it must name the file and line of an include that
points up or sideways, and pass a tree that keeps to its layers.

    check_layers_test.py <check_layers.py> --layer <name>:<files>:<used layers> ...

CMake hands it the project's own layers, so the faults are judged by the graph the libraries
link; each fault below breaks that graph whatever else in it changes (base uses nothing, no
subsystem uses the App layer, config sits below monitor).
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = None
LAYER_ARGS = []

# Includes that keep to the layers, from the bottom to the shell.
CLEAN_TREE = {
    "src/core/base/error.h": "#pragma once\n#include <string>\n",
    "src/core/base/files.h": '#pragma once\n#include "base/error.h"\n',
    "src/core/config/config.h": '#pragma once\n#include "base/files.h"\n',
    "src/core/monitor/http_probe.h": '#pragma once\n#include "config/config.h"\n',
    "src/core/monitor/http_probe.cpp": '#include "monitor/http_probe.h"\n#include "base/error.h"\n',
    "src/core/shell_port.h": "#pragma once\n",
    "src/core/app.h": '#pragma once\n#include "monitor/http_probe.h"\n#include "shell_port.h"\n',
    "src/core/app.cpp": '#include "app.h"\n#include "base/files.h"\n',
    "src/shell/gtk_shell.h": '#pragma once\n#include <gtk/gtk.h>\n#include "app.h"\n',
    "src/shell/main.cpp": '#include <glib-unix.h>\n#include "gtk_shell.h"\n#include "base/error.h"\n',
}


class IncludeLayers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tallowick-layers-")
        self.root = Path(self.folder.name)
        for path, text in CLEAN_TREE.items():
            self.write(path, text)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        place = self.root / path
        place.parent.mkdir(parents=True, exist_ok=True)
        place.write_text(text)

    def check(self):
        run = subprocess.run([sys.executable, CHECKER, "--root", str(self.root), "--include-root", "src/core",
                              *LAYER_ARGS], capture_output=True, text=True)
        self.assertEqual(run.stderr, "")
        return run.returncode, run.stdout

    def assertFault(self, where):
        code, output = self.check()
        self.assertEqual(code, 1, output)
        self.assertIn(where, output)
        # Only the planted include is named: the rest of the tree keeps to its layers.
        faults = [line for line in output.splitlines() if not line.startswith("check_layers:")]
        self.assertEqual(len(faults), 1, output)

    def test_a_tree_that_keeps_to_its_layers_passes(self):
        code, output = self.check()
        self.assertEqual(code, 0, output)

    def test_a_subsystem_including_the_app_layer_fails(self):
        self.write("src/core/monitor/http_probe.cpp", '#include "monitor/http_probe.h"\n\n#include "app.h"\n')
        self.assertFault('src/core/monitor/http_probe.cpp:3: #include "app.h"')

    def test_base_including_a_subsystem_fails(self):
        self.write("src/core/base/files.cpp", '#include "base/files.h"\n#include <monitor/http_probe.h>\n')
        self.assertFault("src/core/base/files.cpp:2: #include <monitor/http_probe.h>")

    def test_an_include_sideways_through_a_relative_path_fails(self):
        self.write("src/core/config/config.cpp", '#include "config.h"\n#  include "../monitor/http_probe.h"\n')
        self.assertFault('src/core/config/config.cpp:2: #include "../monitor/http_probe.h"')

    def test_the_core_including_the_toolkit_fails(self):
        self.write("src/core/app.cpp", '#include "app.h"\n#include <glib.h>\n')
        self.assertFault("src/core/app.cpp:2: #include <glib.h>")

    def test_the_core_including_the_shell_fails(self):
        self.write("src/core/app.cpp", '#include "app.h"\n#include "../shell/gtk_shell.h"\n')
        self.assertFault('src/core/app.cpp:2: #include "../shell/gtk_shell.h"')

    def test_a_folder_no_layer_declares_fails(self):
        # Its files would be built into no library at all.
        self.write("src/core/reports/weekly.cpp", '#include "base/error.h"\n')
        self.assertFault("src/core/reports/weekly.cpp: in no layer")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CHECKER, LAYER_ARGS = sys.argv[1], sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
