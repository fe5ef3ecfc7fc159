"""The README's commands that name a script, run as it writes them in a copy
of the checkout's files, as a fresh clone has them, from a python3 that
lacks the modules: each script hands over to the checkout's .python-env and
finds what it runs. Cheap: each command gets options that shrink its work
(a size of 8, one repetition), after the README's own, which they override;
the copy's build/ is this build, and its .python-env the checkout's.

    readme_commands_test.py BUILD_DIR
"""

import concurrent.futures
import os
import re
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

BUILD = None
SCRIPT = re.compile(r"\b(bench/\w+\.py|tools/sweep|tools/slurm/sweep\.sbatch)\b")


def commands():
    """[(README command, options appended, folder: "copy" or "elsewhere", how it is run)], one or more for each
    script the README names; {d} is a folder of the test's own."""
    tiny = ["--sizes", "8", "--repeat", "1"]
    return [
        ("tools/sweep --sizes 1000 --repeat 5 --meter line", tiny, "copy", None),
        ("tools/sweep --bin native=build/matrix_benchmark --bin portable=build-portable/matrix_benchmark "
         "--sizes 250:2000 --repeat 6 --json /tmp/np.json", ["--sizes", "8", "--repeat", "2"], "copy", None),
        ("tools/sweep compare /tmp/np.json", [], "copy", "after"),
        ("tools/sweep plot /tmp/np.json --output /tmp/compare-native-portable.png", [], "copy", "after"),
        ("tools/sweep --sizes 100:3200 --repeat 3 --plot /tmp/sweep-cpu.png", tiny, "copy", None),
        ("tools/sweep --json r.json --resume", tiny, "copy", None),
        ("bench/check_speed.py --sizes 4000 --product-up-to 0", ["--sizes", "8", "--bin", "build"], "copy", None),
        ("bench/checkpoint_cost.py --bin build/matrix_benchmark", ["--runs", "20", "--decided", "2", "--repeat", "1",
                                                                   "--dir", "{d}"], "copy", None),
        ("bench/default_range.py", ["--bin", "tests/fixtures/fake_benchmark", "--repeat", "1"], "copy", None),
        ("bench/event_overhead.py", ["--bin", "build/matrix_benchmark", "--sizes", "8", "--repeat", "1"], "copy", None),
        ("bench/guard_pages.py", tiny, "copy", None),
        ("bench/meters.py", ["--base", "a=build/matrix_benchmark", "--new", "b=build/matrix_benchmark", "--sizes", "8",
                             "--repeat", "2"], "copy", None),
        ("bench/two_at_once.py", ["--bin", "build/matrix_benchmark", *tiny], "copy", None),
        ("bench/verdicts.py --same", ["--base", "a=build/matrix_benchmark", "--sizes", "8", "--repeat", "2",
                                      "--max-repeat", "8"], "copy", None),
        # These install PoCL (and Intel's runtime) and build their peers:
        # their start alone, which is where a missing module would show.
        ("bench/compare_lanes.py", ["--help"], "copy", None),
        ("bench/compare_pocl.py", ["--help"], "copy", None),
        ("bench/compare_blocks.py", ["--help"], "copy", None),
        # Under bash rather than sbatch, from a folder outside the checkout.
        ("sbatch --time=4:00:00 --gres=gpu:1 tools/slurm/sweep.sbatch --json sweep.json --sizes 256:8192 --repeat 9",
         ["--bin", "{copy}/build/matrix_benchmark", "--sizes", "8", "--repeat", "1"], "elsewhere", "bash"),
    ]


def readme_scripts():
    return set(SCRIPT.findall((ROOT / "README.md").read_text()))


class ReadmeCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(environment.ENV_PYTHON):
            raise unittest.SkipTest(f"no {environment.ENV} to hand over to (the test line's build makes it)")
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], capture_output=True)
        if listed.returncode != 0:
            raise unittest.SkipTest(f"{ROOT} is not a git checkout, whose files a fresh clone would have")
        cls.folder = tempfile.TemporaryDirectory()
        d = Path(cls.folder.name)
        cls.copy = d / "copy"
        for name in listed.stdout.decode().split("\0"):
            if name and (ROOT / name).is_file():
                (cls.copy / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / name, cls.copy / name)
        for link, to in ((".python-env", environment.ENV), ("build", BUILD), ("build-portable", BUILD)):
            (cls.copy / link).symlink_to(to)
        (d / "elsewhere").mkdir()
        # A python3 with none of the modules: a virtual environment of the
        # interpreter that this one's was made from, without its packages.
        subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", "--without-pip",
                        str(d / "bare")], check=True)
        cls.env = {k: v for k, v in os.environ.items() if k != "MATRIX_BENCHMARK_SWEEP_IN_ENV"}
        cls.env.update(PATH=f"{d / 'bare' / 'bin'}{os.pathsep}{os.environ['PATH']}", OPENBLAS_NUM_THREADS="1")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_one(self, readme, extra, where, how):
        d = self.folder.name
        words = [w.replace("/tmp/", f"{d}/") for w in readme.split()]
        if how == "bash":
            words = ["bash", str(self.copy / words[words.index("tools/slurm/sweep.sbatch")])] + \
                words[words.index("tools/slurm/sweep.sbatch") + 1:]
        command = words + [w.format(d=d, copy=self.copy) for w in extra]
        cwd = self.copy if where == "copy" else Path(d) / "elsewhere"
        return subprocess.run(command, cwd=cwd, env=self.env, capture_output=True, text=True, timeout=300)

    def test_the_bare_python_lacks_the_modules(self):
        r = subprocess.run(["python3", "-c", "import scipy"], env=self.env, capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0, "the python3 on the test's PATH has SciPy")

    def test_every_script_the_readme_names_is_run(self):
        self.assertEqual(readme_scripts(), {SCRIPT.search(c).group(1) for c, *_ in commands()})
        readme = " ".join((ROOT / "README.md").read_text().replace("\\\n", " ").split())
        for command, *_ in commands():
            self.assertIn(command, readme.replace("$ ", ""), "not a README command")

    def test_each_runs_as_written(self):
        first = [c for c in commands() if c[3] != "after"]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda c: self.run_one(*c), first))
        results += [self.run_one(*c) for c in commands() if c[3] == "after"]
        for (command, *_), r in zip(first + [c for c in commands() if c[3] == "after"], results):
            with self.subTest(command):
                self.assertEqual(r.returncode, 0, f"{command}:\n{r.stdout}\n{r.stderr}")
                self.assertNotIn("Traceback", r.stderr, command)
        self.assertTrue(Path(self.folder.name, "elsewhere", "sweep.json").is_file(), "the batch job's record")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
