"""tools/sweep against a fake benchmark (exact expectations) and the real CPU build.

    sweep_test.py PATH_TO_MATRIX_BENCHMARK BACKEND [PATH_TO_CUDA_BUILD]
"""

import csv
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SWEEP = HERE.parent / "tools" / "sweep"
FAKE = HERE / "fixtures" / "fake_benchmark"
BENCHMARK = None
BACKEND = None
CUDA_BENCHMARK = None


def load_sweep_module():
    # tools/sweep has no .py suffix, so it is executed into a fresh module.
    module = types.ModuleType("sweep")
    exec(compile(SWEEP.read_text(), str(SWEEP), "exec"), module.__dict__)
    return module


def sweep(*args, mode="ok", binary=None, env_extra=None):
    env = dict(os.environ, FAKE_BENCHMARK=mode, **(env_extra or {}))
    return subprocess.run([sys.executable, str(SWEEP), "--bin", str(binary or FAKE), *args], capture_output=True,
                          text=True, env=env, timeout=120)


def read_csv(path):
    with open(path) as f:
        return list(csv.DictReader(f))


def png_size(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class Sizes(unittest.TestCase):
    def test_lists_and_ranges(self):
        parse = load_sweep_module().parse_sizes
        cases = {
            "256:4096": [256, 512, 1024, 2048, 4096],
            "100, 300 200": [100, 300, 200],
            "100:400:+100": [100, 200, 300, 400],
            "10:100:x3": [10, 30, 90],
            "1:3:x1.5": [1, 2, 3],
            "5:5": [5],
        }
        for text, expected in cases.items():
            self.assertEqual(parse(text), expected, text)

    def test_bad_sizes_are_usage_errors(self):
        for text in ["0", "-5", "abc", "400:100", "1:10:x1", "1:10:+0", ""]:
            r = sweep("--sizes", text)
            self.assertEqual(r.returncode, 2, text)
            self.assertIn("--sizes", r.stderr, text)


class Outputs(unittest.TestCase):
    def test_csv_and_json_hold_what_the_runs_printed(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--sizes", "100:400", "--repeat", "2", "--csv", f"{d}/runs.csv", "--json", f"{d}/runs.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = read_csv(f"{d}/runs.csv")
            expected = [(n, rep, n // 10) for n in (100, 200, 400) for rep in (1, 2)]
            self.assertEqual([(int(x["n"]), int(x["repetition"]), int(x["ms"])) for x in rows], expected)
            for x in rows:
                n, ms = int(x["n"]), int(x["ms"])
                self.assertAlmostEqual(float(x["gops"]), 2 * n**3 / (ms / 1000) / 1e9, places=5)
            doc = json.loads(Path(f"{d}/runs.json").read_text())
            self.assertEqual([(x["n"], x["repetition"], x["ms"]) for x in doc["runs"]], expected)
            self.assertTrue(doc["complete"])
            self.assertEqual([s["median_ms"] for s in doc["summary"]], [10, 20, 40])
            self.assertEqual(set(doc["machine"]), {"cpu", "cores", "gpu", "backend", "binary"})
            self.assertGreaterEqual(doc["machine"]["cores"], 1)
            self.assertIn("    400        40         40        40", r.stdout)

    def test_statistics_of_times_that_vary_by_repetition(self):
        # Mean, middle-by-position and median differ for these.
        cases = [("10,40,20", 3, (10, 20, 40)), ("30,10,40,20", 4, (10, 25, 40)), ("7", 2, (7, 7, 7))]
        for times, repeat, (lo, median, hi) in cases:
            with tempfile.TemporaryDirectory() as d:
                r = sweep("--sizes", "100", "--repeat", str(repeat), "--json", f"{d}/runs.json",
                          mode=f"times:{times}", env_extra={"FAKE_BENCHMARK_COUNTER": f"{d}/counter"})
                self.assertEqual(r.returncode, 0, r.stderr)
                s = json.loads(Path(f"{d}/runs.json").read_text())["summary"][0]
                self.assertEqual((s["min_ms"], s["median_ms"], s["max_ms"]), (lo, median, hi), times)
                self.assertAlmostEqual(s["gops_at_median"], 2 * 100**3 / (median / 1000) / 1e9, places=6)
                self.assertIn(f"    100 {lo:>9} {median:>10g} {hi:>9}", r.stdout, times)

    def test_zero_reading_is_kept_below_resolution(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--sizes", "8 16", "--repeat", "1", "--csv", f"{d}/runs.csv", "--plot", f"{d}/p.png",
                      mode="zero")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([(x["ms"], x["gops"]) for x in read_csv(f"{d}/runs.csv")], [("0", ""), ("0", "")])
            self.assertIn("<1", r.stdout)
            self.assertIn("below the meter's resolution", r.stdout)
            self.assertIsNotNone(png_size(f"{d}/p.png"))

    def test_real_benchmark_runs_and_plot_is_an_image(self):
        if BACKEND == "cuda":
            probe = subprocess.run([BENCHMARK, "1"], capture_output=True, text=True)
            if probe.returncode != 0:
                self.skipTest("needs a GPU, and the CUDA build has none here: " + probe.stderr.split("\n")[0])
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--sizes", "32:128", "--repeat", "2", "--csv", f"{d}/runs.csv", "--json", f"{d}/runs.json",
                      "--plot", f"{d}/plot.png", binary=BENCHMARK)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = read_csv(f"{d}/runs.csv")
            self.assertEqual([int(x["n"]) for x in rows], [32, 32, 64, 64, 128, 128])
            self.assertTrue(all(int(x["ms"]) >= 0 for x in rows))
            self.assertIn(json.loads(Path(f"{d}/runs.json").read_text())["machine"]["backend"], ("cpu", "cuda"))
            width, height = png_size(f"{d}/plot.png")
            self.assertTrue(600 <= width <= 3000 and 300 <= height <= 2000, (width, height))
            self.assertIn("N=", r.stderr, "progress bar")


class Backend(unittest.TestCase):
    def test_cuda_build_is_told_from_the_cpu_build(self):
        detect = load_sweep_module().detect_backend
        if CUDA_BENCHMARK and Path(CUDA_BENCHMARK).exists():
            self.assertEqual(detect(CUDA_BENCHMARK), "cuda")
            if Path(BENCHMARK).resolve() != Path(CUDA_BENCHMARK).resolve():
                self.assertEqual(detect(BENCHMARK), "cpu")
        else:
            self.skipTest("no CUDA build to compare with")


class Failures(unittest.TestCase):
    def test_failed_run_stops_the_sweep_with_its_message(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--sizes", "10 20 30", "--repeat", "2", "--csv", f"{d}/runs.csv", mode="fail:20")
            self.assertEqual(r.returncode, 1)
            self.assertIn("fake failure at N=20", r.stderr)
            self.assertEqual([int(x["n"]) for x in read_csv(f"{d}/runs.csv")], [10, 10])

    def test_keep_going_runs_the_rest(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--sizes", "10 20 30", "--repeat", "2", "--csv", f"{d}/runs.csv", "--keep-going",
                      mode="fail:20")
            self.assertEqual(r.returncode, 1)
            self.assertIn("fake failure at N=20", r.stderr)
            self.assertIn("2 runs failed", r.stderr)
            self.assertEqual([int(x["n"]) for x in read_csv(f"{d}/runs.csv")], [10, 10, 30, 30])

    def test_output_that_is_not_the_time_line_is_a_failure(self):
        r = sweep("--sizes", "10", mode="garbage")
        self.assertEqual(r.returncode, 1)
        self.assertIn("printed 'hello\\n'", r.stderr)

    def test_malformed_time_lines_are_refused(self):
        cases = {
            "trailing text": "czas : 5 ms\\nleftover\\n",
            "text after the unit": "czas : 5 ms extra\\n",
            "two lines": "czas : 5 ms\\nczas : 6 ms\\n",
            "a negative time": "czas : -5 ms\\n",
            "a missing newline": "czas : 5 ms",
            "nothing": "",
        }
        for what, text in cases.items():
            with tempfile.TemporaryDirectory() as d:
                r = sweep("--sizes", "10", "--repeat", "1", "--csv", f"{d}/runs.csv", mode=f"print:{text}")
                self.assertEqual(r.returncode, 1, what)
                self.assertIn("N=10:", r.stderr, what)
                self.assertEqual(read_csv(f"{d}/runs.csv"), [], what)
        r = sweep("--sizes", "10", "--repeat", "1", mode="print:czas : 5 ms\\n")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_timeout_is_reported(self):
        start = time.monotonic()
        r = sweep("--sizes", "10", "--timeout", "0.5", mode="sleep")
        self.assertLess(time.monotonic() - start, 20)
        self.assertEqual(r.returncode, 1)
        self.assertIn("N=10: timed out after 0.5 s", r.stderr)

    def test_missing_binary_is_a_usage_error(self):
        r = sweep("--sizes", "10", binary="/nonexistent/matrix_benchmark")
        self.assertEqual(r.returncode, 2)
        self.assertIn("not an executable file", r.stderr)

    def test_ctrl_c_keeps_what_was_measured(self):
        with tempfile.TemporaryDirectory() as d:
            env = dict(os.environ, FAKE_BENCHMARK="slow:1000")
            p = subprocess.Popen([sys.executable, str(SWEEP), "--bin", str(FAKE), "--sizes", "10 20 1000",
                                  "--repeat", "1", "--csv", f"{d}/runs.csv", "--json", f"{d}/runs.json"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                 start_new_session=True)
            time.sleep(2)  # 10 and 20 are done by now; 1000 sleeps
            os.killpg(p.pid, signal.SIGINT)
            out, err = p.communicate(timeout=30)
            self.assertEqual(p.returncode, 130, err)
            self.assertIn("interrupted", err)
            self.assertEqual([int(x["n"]) for x in read_csv(f"{d}/runs.csv")], [10, 20])
            self.assertFalse(json.loads(Path(f"{d}/runs.json").read_text())["complete"])
            self.assertIn("     20", out)


if __name__ == "__main__":
    BENCHMARK = sys.argv.pop(1)
    BACKEND = sys.argv.pop(1)
    CUDA_BENCHMARK = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None
    unittest.main()
