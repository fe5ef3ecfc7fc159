"""What the Python tests and tools do where a module is missing: a test is
skipped (status 77, which CTest counts as a skip), never passed or failed;
the sweep and the bench scripts run in the build's environment, or refuse
before they measure, with a hint that works.

    python_modules_test.py
"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

PROBE = f"import sys; sys.path.insert(0, {str(HERE)!r}); from python_modules import require; require(*sys.argv[1:]); " \
        "print('went on')"


class Require(unittest.TestCase):
    def test_a_missing_module_skips_with_the_reason(self):
        cases = [
            # (modules, status, what standard output holds)
            ((), 0, "went on"),
            (("json",), 0, "went on"),
            (("no_such_module_here",), 77, "skipped: needs no_such_module_here, which"),
            (("json", "no_such_module_here", "nor_this_one"), 77, "needs no_such_module_here, nor_this_one"),
            # Packages that exist by those names, and the way to another Python.
            (("no_such_module_here",), 77, "apt-get install python3-no_such_module_here"),
            (("no_such_module_here",), 77, "-DPython3_EXECUTABLE="),
        ]
        for modules, status, shown in cases:
            r = subprocess.run([sys.executable, "-c", PROBE, *modules], capture_output=True, text=True)
            self.assertEqual(r.returncode, status, f"{modules}: {r.stdout}{r.stderr}")
            self.assertIn(shown, r.stdout, modules)
            if status:
                self.assertNotIn("went on", r.stdout, f"{modules}: went on past a missing module")


class MakingTheEnvironment(unittest.TestCase):
    """cmake/python_env.py, which every build folder of a checkout runs on the
    one environment, at times several at once."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        # An environment already there, whose Python has the modules asked
        # for: nothing to fetch, so no network is needed.
        self.env = Path(folder.name) / "env"
        (self.env / "bin").mkdir(parents=True)
        (self.env / "bin" / "python").symlink_to(sys.executable)

    def make(self):
        return subprocess.Popen([sys.executable, str(ROOT / "cmake" / "python_env.py"), str(self.env),
                                 str(ROOT / "requirements.txt"), "json", "csv"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_a_build_waits_while_another_makes_it(self):
        with open(self.env / "lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            p = self.make()
            said = p.stderr.readline()
            self.assertIn(f"waiting for another build, which is making {self.env}", said)
            self.assertFalse((self.env / "ready").exists(), "went on while another build held it")
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual((self.env / "ready").read_text(), "json csv\n")

    def test_a_folder_it_cannot_make_is_said_and_the_build_goes_on(self):
        r = subprocess.run([sys.executable, str(ROOT / "cmake" / "python_env.py"), "/proc/no/env",
                            str(ROOT / "requirements.txt"), "json"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("python_env: cannot make /proc/no/env: ", r.stderr)
        self.assertIn("-DPython3_EXECUTABLE=", r.stderr)
        self.assertNotIn("Traceback", r.stderr)

    def test_a_module_it_lacks_is_installed_in_the_requirements_range(self):
        requirements = Path(self.env.parent) / "requirements.txt"
        requirements.write_text("no_such_module_here>=1.2,<2  # a comment\n# another\njson\n")
        log = Path(self.env.parent) / "pip.log"
        (self.env / "bin" / "python").unlink()
        (self.env / "bin" / "python").write_text(f'#!/bin/sh\n[ "$1" = -m ] && echo "$@" >> {log} && exit 0\n'
                                                 f'exec {sys.executable} "$@"\n')
        (self.env / "bin" / "python").chmod(0o755)
        r = subprocess.run([sys.executable, str(ROOT / "cmake" / "python_env.py"), str(self.env), str(requirements),
                            "no_such_module_here", "json"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        installs = [line for line in log.read_text().splitlines() if " install " in line]
        self.assertEqual(len(installs), 1, installs)
        self.assertTrue(installs[0].endswith(" no_such_module_here>=1.2,<2"), installs)

    def test_one_made_is_used_as_it_is(self):
        for attempt in ("first", "second"):
            p = self.make()
            out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, err), (0, ""), attempt)
            self.assertEqual(sorted(os.listdir(self.env)), ["bin", "lock", "ready"], attempt)


def bare_python():
    """A python3 without SciPy and matplotlib, or None."""
    for python in ("/usr/bin/python3", shutil.which("python3")):
        if python and subprocess.run([python, "-c", "import scipy"], capture_output=True).returncode != 0 and \
                subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode != 0:
            return python
    return None


class WithoutTheModules(unittest.TestCase):
    def setUp(self):
        self.python = bare_python()
        if self.python is None:
            self.skipTest("every python3 here has SciPy and matplotlib")
        sys.path.insert(0, str(HERE))
        from sweep_support import precise_build

        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        d = self.folder.name
        self.log = Path(d) / "log"
        self.builds = [f"--base=a={precise_build(d, 'a', '1.5,1.6', self.log)}",
                       f"--new=b={precise_build(d, 'b', '2.5,2.6', self.log)}"]

    def run_bare(self, script, *args, hand_over):
        env = dict(os.environ)
        env.pop("MATRIX_BENCHMARK_SWEEP_IN_ENV", None)
        if not hand_over:
            env["MATRIX_BENCHMARK_SWEEP_IN_ENV"] = "1"  # as if handed over already: no environment to go to
        return subprocess.run([self.python, str(ROOT / script), *args], capture_output=True, text=True, env=env,
                              timeout=120)

    def test_refused_before_any_run_with_a_hint_that_works(self):
        cases = [
            # (script, arguments, what the message says)
            ("bench/meters.py", [*self.builds, "--sizes", "8", "--repeat", "2"], "bench/meters.py needs scipy"),
            ("tools/sweep", ["--bin", self.builds[0].split("=", 2)[2], "--sizes", "8", "--plot",
                             f"{self.folder.name}/p.png"], "--plot needs matplotlib"),
        ]
        for script, args, needs in cases:
            r = self.run_bare(script, *args, hand_over=False)
            self.assertEqual(r.returncode, 2, f"{script}: {r.stdout}{r.stderr}")
            self.assertIn(needs, r.stderr, script)
            self.assertIn("cmake --build build --target python_env", r.stderr, script)
            self.assertNotIn("Traceback", r.stderr, script)
            self.assertFalse(self.log.exists(), f"{script} measured before it refused")

    def test_a_sweep_of_two_builds_needs_none_for_its_table(self):
        a, b = (build.split("=", 2)[2] for build in self.builds)
        r = self.run_bare("tools/sweep", "--bin", f"a={a}", "--bin", f"b={b}", "--sizes", "8", "--repeat", "2",
                          hand_over=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertIn("ratio", r.stdout)

    def test_the_builds_environment_runs_them(self):
        if not os.path.exists(environment.ENV_PYTHON):
            self.skipTest(f"no {environment.ENV} to hand over to (the test line's build makes it)")
        r = self.run_bare("bench/meters.py", *self.builds, "--sizes", "8", "--repeat", "2", hand_over=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("events ", r.stdout)
        self.assertTrue(self.log.exists())


if __name__ == "__main__":
    unittest.main()
