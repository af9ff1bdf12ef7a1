"""Runs scripts/test.sh from a clone whose path holds a space, with the build
tools stubbed, to see what the sanitizers of the tests it starts are given."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LEAKING_PROGRAM = """
#include <stdlib.h>
void* leak_me(void) { return malloc(7); }
int main(void) { void* volatile kept = leak_me(); kept = 0; return 0; }
"""


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


@unittest.skipUnless(shutil.which("cc"), "needs a C compiler with AddressSanitizer")
class TestScriptTest(unittest.TestCase):
    def test_a_leak_the_suppressions_list_is_suppressed_in_a_clone_with_a_space(self):
        with tempfile.TemporaryDirectory() as temp:
            root = os.path.join(temp, "my clone")
            os.makedirs(os.path.join(root, "scripts", "tests"))
            os.makedirs(os.path.join(root, "build", "test"))
            shutil.copy(os.path.join(SCRIPTS, "test.sh"), os.path.join(root, "scripts", "test.sh"))
            write(os.path.join(root, "scripts", "setup-deps.sh"), "exit 0\n")
            write(os.path.join(root, "scripts", "check-layers.py"), "")
            write(os.path.join(root, "scripts", "lsan.supp"), "leak:leak_me\n")
            leak = os.path.join(temp, "leak")
            write(leak + ".c", LEAKING_PROGRAM)
            subprocess.run(["cc", "-g", "-O0", "-fsanitize=address", leak + ".c", "-o", leak], check=True)
            # ctest stands in for the tests it would run: one that leaks only what the list suppresses.
            stubs = os.path.join(temp, "bin")
            write(os.path.join(stubs, "cmake"), "#!/bin/sh\nexit 0\n", executable=True)
            write(os.path.join(stubs, "ctest"), f'#!/bin/sh\nexec "{leak}"\n', executable=True)
            environment = {k: v for k, v in os.environ.items() if k not in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
            environment["PATH"] = stubs + os.pathsep + environment["PATH"]
            done = subprocess.run(["bash", os.path.join(root, "scripts", "test.sh")], env=environment, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
