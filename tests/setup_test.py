"""What a user's set-up relies on. The test presets: the sanitized ones run
no Python test (their build makes no Python environment for them), and none
fixes how many tests run at once, which -j or CTEST_PARALLEL_LEVEL then says.
The packages a skipped test asks for: those that .ci/run installs and the
README names.

    setup_test.py CTEST BUILD_DIR SOURCE_DIR
"""

import importlib.metadata
import json
import re
import subprocess
import sys
import unittest
from pathlib import Path

CTEST = BUILD = SOURCE = None


def test_presets():
    """{name: the preset with what it inherits filled in}."""
    presets = {p["name"]: p for p in json.loads((Path(SOURCE) / "CMakePresets.json").read_text())["testPresets"]}

    def resolved(name):
        p = dict(presets[name])
        parents = p.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            for key, value in resolved(parent).items():
                p.setdefault(key, value)
        return p

    return {name: resolved(name) for name, p in presets.items() if not p.get("hidden")}


def listed(*options):
    """The tests ctest would run in this build with options, as
    {name: command}."""
    r = subprocess.run([CTEST, "--test-dir", BUILD, "--show-only=json-v1", *options], capture_output=True, text=True,
                       check=True)
    return {t["name"]: t.get("command", []) for t in json.loads(r.stdout)["tests"]}


class Presets(unittest.TestCase):
    def test_the_sanitized_presets_run_no_python_test(self):
        python_tests = {name for name, command in listed().items() if any(a.endswith(".py") for a in command)}
        self.assertIn("SweepProgress", python_tests, "the listing did not see the Python tests")
        for name in ("asan", "tsan"):
            exclude = test_presets()[name].get("filter", {}).get("exclude", {}).get("label")
            self.assertTrue(exclude, f"{name} excludes no label")
            self.assertEqual(sorted(python_tests & set(listed("-LE", exclude))), [], f"{name} runs them")

    def test_no_preset_fixes_the_job_count(self):
        for name, preset in test_presets().items():
            self.assertNotIn("jobs", preset.get("execution", {}), name)


def ci_installs():
    """The packages .ci/run's install lines name."""
    lines = (Path(SOURCE) / ".ci" / "run").read_text().splitlines()
    return {word for line in lines if line.startswith("install ") for word in line.split()[1:]
            if not word.startswith("-")}


class Packages(unittest.TestCase):
    def test_the_batch_jobs_test_asks_for_what_ci_installs(self):
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        from slurm_test import PACKAGES

        self.assertLessEqual(set(PACKAGES), ci_installs())
        readme = " ".join((Path(SOURCE) / "README.md").read_text().split())
        self.assertIn(f"apt-get install {' '.join(PACKAGES)}", readme)


def ranges():
    """{module: (lowest, first version not taken)} of requirements.txt."""
    found = {}
    for line in (Path(SOURCE) / "requirements.txt").read_text().splitlines():
        line = line.split("#")[0].strip()
        if line:
            name, low, high = re.fullmatch(r"([A-Za-z_]+)>=([0-9.]+),<([0-9.]+)", line).groups()
            found[name] = (low, high)
    return found


def version(text):
    return tuple(int(x) for x in re.match(r"[0-9]+(?:\.[0-9]+)*", text).group().split("."))


class Requirements(unittest.TestCase):
    """One requirements file gives the modules and their ranges to the
    environment, the README's pip line and CI."""

    def test_the_environment_holds_versions_in_its_ranges(self):
        if Path(sys.prefix).resolve() != (Path(SOURCE) / ".python-env").resolve():
            self.skipTest(f"the tests run in {sys.prefix}, whose modules are its own, not the checkout's .python-env")
        for name, (low, high) in ranges().items():
            have = version(importlib.metadata.version(name))
            self.assertTrue(version(low) <= have < version(high), f"{name} {have} is not in >={low},<{high}")

    def test_the_environment_the_readme_and_ci_use_it(self):
        readme = " ".join((Path(SOURCE) / "README.md").read_text().split())
        self.assertIn("pip install -r requirements.txt", readme)
        for name, (low, high) in ranges().items():
            self.assertIn(name, readme)
        for place in ("cmake/PythonEnv.cmake", ".ci/run"):
            self.assertIn("requirements.txt", (Path(SOURCE) / place).read_text(), place)
        self.assertNotRegex((Path(SOURCE) / "cmake" / "PythonEnv.cmake").read_text(),
                            r"set\(MATRIX_BENCHMARK_PYTHON_MODULES [a-z]", "a second list of the modules")


if __name__ == "__main__":
    CTEST, BUILD, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
