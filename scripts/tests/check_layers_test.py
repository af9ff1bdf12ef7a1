"""Tests of scripts/check-layers.py on small trees built in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-layers.py")

TABLE = """
# bottom to top
core
objects
startup
"""


def run_checker(files, table=TABLE):
    """Writes `files` (path -> text) and the table into a fresh tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {"cmake/layers.txt": table, **files}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(textwrap.dedent(text))
        done = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stderr


class LayerCheckTest(unittest.TestCase):
    def assertFailsWith(self, files, *messages, table=TABLE):
        code, output = run_checker(files, table)
        self.assertEqual(code, 1, output)
        for message in messages:
            self.assertIn(message, output)

    def test_includes_down_the_layers_pass(self):
        cases = {
            "own layer, system and beside-the-file includes": {
                "core/a/A.h": '#include <vector>\n#include "core/b/B.h"\n#include "Local.h"\n',
                "core/b/B.h": "",
            },
            "every lower layer": {
                "startup/S.cpp": '#include "objects/O.h"\n#include "core/C.h"\n',
                "objects/O.h": '#include "core/C.h"\n',
                "core/C.h": "",
            },
            "a test uses the helpers of a lower folder's tests": {
                "objects/tests/OTests.cpp": '#include "core/tests/Helper.h"\n',
                "core/tests/Helper.h": "",
            },
            "a benchmark uses its own folder's test helpers": {
                "objects/bench/OBench.cpp": '#include "objects/tests/Helper.h"\n',
                "objects/tests/Helper.h": "",
            },
            "folders without sources need no place": {"docs/notes/readme.txt": "", "core/C.h": ""},
        }
        for name, files in cases.items():
            with self.subTest(name):
                code, output = run_checker(files)
                self.assertEqual((code, output), (0, ""))

    def test_an_upward_include_names_file_include_and_rule(self):
        self.assertFailsWith(
            {"core/math/M.cpp": '#include "core/C.h"\n  #  include "objects/types/O.h"\n', "core/C.h": "", "objects/types/O.h": ""},
            'core/math/M.cpp:2: includes "objects/types/O.h": "core" (layer 1 of 3) may not include "objects" (layer 2 of 3)',
            "includes go down the layers only")

    def test_an_upward_include_from_a_test_fails_too(self):
        self.assertFailsWith(
            {"objects/tests/OTests.cpp": '#include "startup/S.h"\n', "startup/S.h": ""},
            'objects/tests/OTests.cpp:1: includes "startup/S.h": "objects" (layer 2 of 3) may not include "startup" (layer 3 of 3)')

    def test_an_upward_include_however_spelt_fails(self):
        # The compiler looks beside the including file first: these reach objects/ all the same.
        cases = {
            "through ..": ("core/math/M.cpp", '"../../objects/O.h"'),
            "through . and ..": ("core/M.cpp", '"./../objects/O.h"'),
            # The repository root is on the include path, which angle brackets search too.
            "in angle brackets": ("core/M.cpp", "<objects/O.h>"),
            "from the root through a folder and back": ("core/M.cpp", '"core/../objects/O.h"'),
            "in angle brackets through a folder and back": ("core/M.cpp", "<core/../objects/O.h>"),
        }
        for name, (path, include) in cases.items():
            with self.subTest(name):
                self.assertFailsWith(
                    {path: f"#include {include}\n", "objects/O.h": ""},
                    f'{path}:1: includes "{include[1:-1]}": "core" (layer 1 of 3) may not include "objects" (layer 2 of 3)')

    def test_two_folders_that_include_each_other_fail(self):
        # files/persistence sits above objects, so each include alone goes down,
        # yet the folders files and objects now depend on each other.
        table = "core\nfiles\nobjects\nfiles/persistence\n"
        self.assertFailsWith(
            {
                "objects/O.cpp": '#include "files/F.h"\n',
                "files/F.h": "",
                "files/persistence/P.cpp": '#include "objects/O.h"\n',
                "objects/O.h": "",
            },
            'folders "files" and "objects" include each other: files/persistence/P.cpp:1 includes "objects/O.h" '
            'and objects/O.cpp:1 includes "files/F.h"',
            table=table)

    def test_engine_code_never_includes_a_test_helper(self):
        self.assertFailsWith(
            {"objects/O.cpp": '#include "core/tests/Helper.h"\n', "core/tests/Helper.h": ""},
            'objects/O.cpp:1: includes "core/tests/Helper.h": engine code never includes a test helper')

    def test_a_folder_missing_from_the_table_fails(self):
        self.assertFailsWith({"rendering/R.cpp": ""}, "rendering/: holds sources but is not in the layer table")

    def test_malformed_tables_fail(self):
        cases = {
            "listed twice": ("core\nobjects\ncore\n", '"core" is listed twice'),
            "two folders on one line": ("core objects\n", "one folder per line"),
            "exception without a reason": ("core\nobjects\nallow core -> objects\n", "an exception reads"),
        }
        for name, (table, message) in cases.items():
            with self.subTest(name):
                self.assertFailsWith({"core/C.h": ""}, message, table=table)

    def test_an_exception_allows_one_upward_include_and_must_stay_needed(self):
        files = {"core/C.cpp": '#include "objects/O.h"\n', "objects/O.h": '#include "core/C.h"\n', "core/C.h": ""}
        allowed = TABLE + "allow core/C.cpp -> objects/O.h: the reason\n"
        self.assertEqual(run_checker(files, allowed), (0, ""))
        self.assertFailsWith({"core/C.h": ""}, 'exception "allow core/C.cpp -> objects/O.h" is not needed any more', table=allowed)


if __name__ == "__main__":
    unittest.main()
