"""Runs the shell scripts from a clone whose path holds a space, with the
build tools stubbed, to see what they start and what they answer."""

import os
import re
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


def run_in_clone(temp, script, stubs, arguments=(), clone="my clone"):
    """Runs scripts/`script` from "<temp>/<clone>", the commands in `stubs`
    (name -> shell text) taking the place of the real ones."""
    root = os.path.join(temp, clone)
    shutil.copy(os.path.join(SCRIPTS, script), os.path.join(root, "scripts", script))
    for name, text in stubs.items():
        write(os.path.join(temp, "bin", name), "#!/bin/sh\n" + text, executable=True)
    environment = {k: v for k, v in os.environ.items() if k not in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
    environment["PATH"] = os.path.join(temp, "bin") + os.pathsep + environment["PATH"]
    return subprocess.run(["bash", os.path.join(root, "scripts", script), *arguments], env=environment, capture_output=True, text=True)


def make_test_clone(root):
    """The parts of a clone test.sh uses before it builds, stubbed."""
    os.makedirs(os.path.join(root, "build", "test"))
    # One test for its discovery to run: a newer Python fails a discovery that finds none.
    write(os.path.join(root, "scripts", "tests", "passing_test.py"),
          "import unittest\n\n\nclass Passing(unittest.TestCase):\n    def test_passes(self):\n        pass\n")
    write(os.path.join(root, "scripts", "setup-deps.sh"), "exit 0\n")
    write(os.path.join(root, "scripts", "check-layers.py"), "")


# cmake keeps the -D options of every configure in the build's cache, a later one's winning.
CACHING_CMAKE = """case "$1" in --build) exit 0 ;; esac
build=; previous=
for a; do [ "$previous" = -B ] && build="$a"; previous="$a"; done
for a; do case "$a" in -D*) echo "${a#-D}" >>"$build/cache" ;; esac; done
"""


class TestScriptTestsRunTest(unittest.TestCase):
    def test_the_tests_run_or_the_script_fails(self):
        # ctest, run in the build, finds the tests when the cache builds them
        # and the build registers any; else it says so and ends as its options ask.
        ctest = """tests=$(sed -n 's/^VISTREL_TESTS:*[A-Z]*=//p' cache 2>/dev/null | tail -n 1)
if [ "$registers" = no ] || [ "$tests" = OFF ]; then
  echo "No tests were found!!!"
  case " $* " in *" --no-tests=error "*) exit 8 ;; esac
  exit 0
fi
touch "$ran"
"""
        cases = {
            "in a build configured earlier without them": ("VISTREL_TESTS:BOOL=OFF\n", "yes"),
            "when the build registers none": (None, "no"),
        }
        for what, (cache, registers) in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as temp:
                root = os.path.join(temp, "my clone")
                make_test_clone(root)
                if cache is not None:
                    write(os.path.join(root, "build", "test", "cache"), cache)
                ran = os.path.join(temp, "ran")
                done = run_in_clone(temp, "test.sh", {"cmake": CACHING_CMAKE, "ctest": f'registers={registers}\nran="{ran}"\n' + ctest})
                if registers == "yes":
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertTrue(os.path.exists(ran), done.stdout + done.stderr)
                else:
                    self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)


@unittest.skipUnless(shutil.which("cc"), "needs a C compiler with AddressSanitizer")
class TestScriptTest(unittest.TestCase):
    def test_a_leak_the_suppressions_list_is_suppressed_wherever_the_clone_lies(self):
        # The sanitizers split their options at blanks and end a quoted value at its quote.
        for clone in ("my clone", "Dave's clone"):
            with self.subTest(clone):
                self.check_leak_suppressed_in(clone)

    def check_leak_suppressed_in(self, clone):
        with tempfile.TemporaryDirectory() as temp:
            root = os.path.join(temp, clone)
            make_test_clone(root)
            write(os.path.join(root, "scripts", "lsan.supp"), "leak:leak_me\n")
            leak = os.path.join(temp, "leak")
            write(leak + ".c", LEAKING_PROGRAM)
            subprocess.run(["cc", "-g", "-O0", "-fsanitize=address", leak + ".c", "-o", leak], check=True)
            # ctest stands in for the tests it would run: one that leaks only what the list suppresses.
            done = run_in_clone(temp, "test.sh", {"cmake": "exit 0\n", "ctest": f'exec "{leak}"\n'}, clone=clone)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


# A benchmark program's start: `out` is the file its --benchmark_out names.
WRITES_RESULTS = 'for a; do case "$a" in --benchmark_out=*) out="${a#--benchmark_out=}" ;; esac; done\n'


class BenchScriptTest(unittest.TestCase):
    def test_a_benchmark_that_reports_an_error_fails_the_script_and_gets_no_time(self):
        # The library ends such a program with 0 and stores the run with the time it had, often none.
        errored = ('{"name": "ALLOC_DEFAULT/real_time/threads:1", "run_name": "ALLOC_DEFAULT/real_time/threads:1", '
                   '"run_type": "iteration", "repetitions": %d, "error_occurred": true, "error_message": "blocks lost", '
                   '"iterations": 0, "real_time": 0.0, "time_unit": "ns"}')
        reference = ('{"name": "malloc/real_time/threads:1", "run_name": "malloc/real_time/threads:1", "run_type": "iteration", '
                     '"repetitions": 1, "iterations": 10, "real_time": 20.0, "time_unit": "ns"}')
        cases = {
            "one repetition": (1, [errored % 1, reference]),
            "every one of several": (3, [errored % 3] * 3),
        }
        for what, (repetitions, entries) in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as temp:
                root = os.path.join(temp, "my clone")
                os.makedirs(os.path.join(root, "scripts"))
                os.makedirs(os.path.join(root, "build", "release"))
                results = '{"benchmarks": [%s]}' % ", ".join(entries)
                write(os.path.join(root, "build", "release", "memory_bench"),
                      "#!/bin/sh\n" + WRITES_RESULTS + "cat >\"$out\" <<'EOF'\n" + results + "\nEOF\n", executable=True)
                done = run_in_clone(temp, "bench.sh", {"cmake": "exit 0\n"}, ["--only", "memory_bench", "--repetitions", str(repetitions)])
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("blocks lost", done.stderr)
                path = "ALLOC_DEFAULT mixed 8-512 B, 1 thread vs malloc"
                cells = next(line for line in done.stdout.splitlines() if line.startswith(path))[len(path):].split()
                # Ours, then the ratio.
                self.assertEqual((cells[0], cells[-1]), ("-", "-"), cells)

    def test_a_side_missing_from_the_results_fails_the_script(self):
        # A benchmark renamed, or a counter no longer reported, would leave its row without a time unseen.
        entry = ('{"name": "%s", "run_name": "%s", "run_type": "iteration", "repetitions": 1, "iterations": 10, '
                 '"real_time": 20.0, "time_unit": "ns"%s}')
        cases = {
            "a benchmark renamed": ("objects_bench", "BM_IDToPointer", [
                entry % ("BM_IDLookup", "BM_IDLookup", ', "ours_ns": 3.0, "reference_ns": 2.0'),
                entry % ("BM_BehaviourUpdateDispatch", "BM_BehaviourUpdateDispatch", ', "ours_ns": 3.0, "reference_ns": 2.0')]),
            "a counter not reported": ("objects_bench", "BM_BehaviourUpdateDispatch@reference_ns", [
                entry % ("BM_IDToPointer", "BM_IDToPointer", ', "ours_ns": 3.0, "reference_ns": 2.0'),
                entry % ("BM_BehaviourUpdateDispatch", "BM_BehaviourUpdateDispatch", ', "ours_ns": 3.0')]),
        }
        for what, (program, missing, entries) in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as temp:
                root = os.path.join(temp, "my clone")
                os.makedirs(os.path.join(root, "scripts"))
                os.makedirs(os.path.join(root, "build", "release"))
                results = '{"benchmarks": [%s]}' % ", ".join(entries)
                write(os.path.join(root, "build", "release", program),
                      "#!/bin/sh\n" + WRITES_RESULTS + "cat >\"$out\" <<'EOF'\n" + results + "\nEOF\n", executable=True)
                done = run_in_clone(temp, "bench.sh", {"cmake": "exit 0\n"}, ["--only", program, "--repetitions", "1"])
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn(missing, done.stderr)
                # The rows measured still get their times.
                self.assertIn("1.50x", done.stdout)

    def test_every_row_names_a_benchmark_as_its_program_registers_it(self):
        # A row whose name lacks what the registration adds to it (a fixed iteration
        # count, real time) matches no result: every full run fails on it.
        root = os.path.dirname(SCRIPTS)
        with open(os.path.join(SCRIPTS, "bench.sh"), encoding="utf-8") as script:
            rows = script.read().split("\nrows='\n")[1].split("\n'\n")[0].splitlines()
        sources = {}
        for folder, _, files in os.walk(root):
            if "CMakeLists.txt" not in files or os.path.relpath(folder, root).split(os.sep)[0] in ("build", ".git"):
                continue
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as listing:
                for program, arguments in re.findall(r"vistrel_add_bench\(\s*(\w+)([^)]*)\)", listing.read()):
                    sources[program] = [os.path.join(folder, name) for name in re.findall(r"[\w/.-]+\.cpp", arguments)]
        for row in rows:
            program, _, *sides = row.split("|")
            self.assertIn(program, sources, row)
            text = ""
            for source in sources[program]:
                with open(source, encoding="utf-8") as code:
                    text += code.read()
            registrations = re.findall(r"BENCHMARK\w*\([^;]*;", text)
            for side in sides:
                name = side.partition("@")[0]
                base = re.split(r"[/<]", name)[0]
                # What each registration of the benchmark adds to its name.
                added = [[f"iterations:{count}" for count in re.findall(r"->\s*Iterations\((\d+)\)", registration)] +
                         (["real_time"] if re.search(r"->\s*UseRealTime\(\)", registration) else [])
                         for registration in registrations if re.search(r"\b%s\b" % re.escape(base), registration)]
                self.assertTrue(added, f"{program} registers no {base}")
                parts = name.split("/")
                self.assertTrue(any(all(part in parts for part in needed) for needed in added), f"{program}: {side}")

    def test_wrong_arguments_are_refused_before_anything_is_built(self):
        # Zero repetitions measure nothing: the table would be empty and the run a success.
        cases = [["--repetitions", "0"], ["--repetitions", "five"], ["--repetitions", "-3"], ["--repetitions"], ["--only"],
                 ["--fast"]]
        for arguments in cases:
            with self.subTest(arguments), tempfile.TemporaryDirectory() as temp:
                os.makedirs(os.path.join(temp, "my clone", "scripts"))
                built = os.path.join(temp, "built")
                done = run_in_clone(temp, "bench.sh", {"cmake": f'touch "{built}"\nexit 0\n'}, arguments)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn("usage:", done.stderr)
                self.assertFalse(os.path.exists(built))

    def test_a_failed_build_step_fails_the_script_with_its_messages(self):
        # cmake and ninja print a failure's reasons on standard output.
        cases = {
            "configure": ('case "$1" in --build) exit 0 ;; esac\necho "$said"\nexit 1\n', "CMake Error: no benchmark library"),
            "build": ('case "$1" in --build) echo "$said"; exit 1 ;; esac\nexit 0\n', "memory_bench.cpp:3: error: no member named take"),
        }
        for step, (cmake, said) in cases.items():
            with self.subTest(step), tempfile.TemporaryDirectory() as temp:
                os.makedirs(os.path.join(temp, "my clone", "scripts"))
                done = run_in_clone(temp, "bench.sh", {"cmake": f"said='{said}'\n" + cmake}, ["--only", "memory_bench"])
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn(said, done.stderr)

    def test_a_benchmark_that_fails_or_was_not_built_fails_the_script(self):
        cases = {
            "fails": "echo crashed >&2\nexit 1\n",
            "was not built": None,
            # A crash leaves the results file as far as it was written.
            "crashes with its results cut short": WRITES_RESULTS + "printf '{\"context\": {\"date\": ' >\"$out\"\nkill -SEGV $$\n",
        }
        for what, program in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as temp:
                root = os.path.join(temp, "my clone")
                os.makedirs(os.path.join(root, "scripts"))
                os.makedirs(os.path.join(root, "build", "release"))
                if program is not None:
                    write(os.path.join(root, "build", "release", "memory_bench"), "#!/bin/sh\n" + program, executable=True)
                done = run_in_clone(temp, "bench.sh", {"cmake": "exit 0\n"}, ["--only", "memory_bench", "--repetitions", "1"])
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                # The table still comes, the failed program's rows without times.
                self.assertIn("ALLOC_DEFAULT mixed 8-512 B, 1 thread vs malloc", done.stdout)


class SetupDepsScriptTest(unittest.TestCase):
    def test_only_packages_not_installed_are_installed(self):
        # What dpkg-query says of each listed package -> what apt-get is asked to install.
        cases = {
            "all installed": ({"cmake": "install ok installed", "ninja-build": "install ok installed"}, None),
            # Held back from upgrades (apt-mark hold), it is installed all the same.
            "one held": ({"cmake": "hold ok installed", "ninja-build": "install ok installed"}, None),
            "one removed, its settings kept": ({"cmake": "install ok installed", "ninja-build": "deinstall ok config-files"},
                                               "ninja-build"),
            "one never installed": ({"cmake": None, "ninja-build": "install ok installed"}, "cmake"),
        }
        for what, (statuses, installed) in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as temp:
                root = os.path.join(temp, "my clone")
                write(os.path.join(root, "scripts", "deps", "build.txt"), "# tools\ncmake\nninja-build  # the generator\n")
                asked = os.path.join(temp, "asked")
                known = "".join(f'  {name}) printf "%s" "{status}" ;;\n' for name, status in statuses.items() if status)
                stubs = {
                    "dpkg-query": f'for pkg; do :; done\ncase "$pkg" in\n{known}  *) exit 1 ;;\nesac\n',
                    "apt-get": f'echo "$*" >>"{asked}"\n',
                    "sudo": 'exec "$@"\n',
                }
                done = run_in_clone(temp, "setup-deps.sh", stubs)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                calls = open(asked).read().splitlines() if os.path.exists(asked) else []
                if installed is None:
                    self.assertEqual(calls, [])
                else:
                    # "install" and the packages, past the options.
                    self.assertEqual([word for word in calls[-1].split() if not word.startswith("-")], ["install", installed], calls)

    def test_a_list_that_cannot_be_read_fails_before_anything_is_installed(self):
        # A partial set would leave the build to fail later on a package no one named.
        cases = {
            # A folder where a list should be: unreadable even to root.
            "a list that is a folder": lambda deps: os.makedirs(os.path.join(deps, "host.txt")),
            "no list at all": lambda deps: os.remove(os.path.join(deps, "build.txt")),
        }
        for what, damage in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as temp:
                deps = os.path.join(temp, "my clone", "scripts", "deps")
                write(os.path.join(deps, "build.txt"), "cmake\n")
                damage(deps)
                asked = os.path.join(temp, "asked")
                stubs = {"dpkg-query": "exit 1\n", "apt-get": f'echo "$*" >>"{asked}"\n', "sudo": 'exec "$@"\n'}
                done = run_in_clone(temp, "setup-deps.sh", stubs)
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertFalse(os.path.exists(asked), open(asked).read() if os.path.exists(asked) else "")


if __name__ == "__main__":
    unittest.main()
