"""tools/sweep's command line, each verb as a user runs it: against a fake
benchmark (exact expectations) and the real CPU build.

    sweep_cli_test.py PATH_TO_MATRIX_BENCHMARK BACKEND [PATH_TO_CUDA_BUILD]
"""

import itertools
import json
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from sweep_support import (FAKE, SWEEP, checked_build, drawn, fake_build, fake_sweep, figure_medians, final_table,
                           in_process, plotted, png_size, precise_build, read_csv, read_json, sweep, table_rows,
                           write_record)
from sweeplib import cli, host, record  # noqa: E402

BENCHMARK = None
BACKEND = None
CUDA_BENCHMARK = None


class Sizes(unittest.TestCase):
    def test_lists_and_ranges(self):
        parse = cli.parse_sizes
        cases = {
            "256:4096": [256, 512, 1024, 2048, 4096],
            "100, 300 200": [100, 300, 200],
            "100:400:+100": [100, 200, 300, 400],
            "10:100:x3": [10, 30, 90],
            "1:3:x1.5": [1, 2, 3],
            "5:5": [5],
            "10 20 10:20": [10, 20],
            "46000:46340:+340": [46000, 46340],
        }
        for text, expected in cases.items():
            self.assertEqual(parse(text), expected, text)

    def test_bad_sizes_are_usage_errors(self):
        for text in ["0", "-5", "abc", "400:100", "1:10:x1", "1:10:+0", ""]:
            r = fake_sweep("--sizes", text)
            self.assertEqual(r.returncode, 2, text)
            self.assertIn("--sizes", r.stderr, text)


def bad_records(d):
    """(what, path) of records whose fields are not what they must be, each
    a whole record but for one field."""
    def run(**fields):
        return dict({"n": 100, "repetition": 1, "ms": 5}, **fields)

    def series(label, runs, **fields):
        return dict({"label": label, "device": "a CPU", "backend": "cpu", "runs": runs}, **fields)

    good = [run(repetition=i, ms=5 + i) for i in range(1, 4)]
    cases = [
        ("a NaN reading", "run 2: \"ms\" is NaN", [series("a", [good[0], run(ms=float("nan"))])]),
        ("a negative reading", "run 1: \"ms\" is -3", [series("a", [run(ms=-3)])]),
        ("an infinite reading", "run 1: \"ms\" is Infinity", [series("a", [run(ms=float("inf"))])]),
        ("an infinite event time", "run 1: \"event_ms\" is -Infinity", [series("a", [run(event_ms=float("-inf"))])]),
        ("a window that is no whole number", "run 1: \"window_us\" is 1.5", [series("a", [run(window_us=1.5)])]),
        ("a boolean n", "run 3: \"n\" is true", [series("a", good[:2] + [run(n=True)])]),
        ("a negative n", "run 1: \"n\" is -100", [series("a", [run(n=-100)])]),
        ("a label that is a list", "series 2: \"label\" is [\"b\"]", [series("a", good), series(["b"], good)]),
        ("a check without its size", "\"checks\" is not a list", [series("a", good, checks=[{"verdict": "PASS"}])]),
    ]
    out = []
    for i, (what, problem, doc) in enumerate(cases):
        path = f"{d}/bad{i}.json"
        Path(path).write_text(json.dumps({"schema": 3, "complete": True, "series": doc}))
        out.append((what, path, problem))
    return out


class BadInput(unittest.TestCase):
    """Input that must be refused before any work, with one line that names
    the problem and no figure."""

    def refused(self, r, status, problem, what):
        self.assertEqual(r.returncode, status, f"{what}: {r.stdout}{r.stderr}")
        self.assertEqual(len(r.stderr.splitlines()), 1, f"{what}: {r.stderr}")
        self.assertIn(problem, r.stderr, what)
        self.assertEqual(r.stdout, "", f"{what}: a figure was printed")

    def test_the_run_verb_refuses_before_it_measures(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            cases = [
                # (what, arguments, what stderr says)
                ("a size whose low 32 bits the benchmark would take", ["--sizes", "4294967297"],
                 "4294967297 is larger than 46340"),
                ("a size just too large", ["--sizes", "100 46341"], "--sizes: 46341 is larger than 46340"),
                ("a range past the largest", ["--sizes", "1000:100000000000"], "100000000000 is larger than 46340"),
                ("no size", ["--sizes", "0"], "bad size '0'"),
                ("a range that ends below its start", ["--sizes", "100:50"], "bad range '100:50': it ends below its start"),
                ("a range whose factor does not grow", ["--sizes", "10:100:x1"], "'10:100:x1': its factor must be above 1"),
                ("a range whose step is too small", ["--sizes", "10:100:+0.5"], "'10:100:+0.5': its step must be at least 1"),
                ("the JSON over the CSV", ["--json", f"{d}/x", "--csv", f"{d}/x"], f"--json {d}/x: the same file as"),
                ("the plot over the JSON", ["--json", f"{d}/x", "--plot", f"{d}/./x"], "--plot"),
                ("a plot of no figure format", ["--plot", f"{d}/out.txt"], "not a figure format"),
                ("a meter the build does not give", ["--meter", "events"], "does not say it gives the precise report"),
                ("a timeout that is no number", ["--timeout", "nan"], "--timeout nan: must be finite"),
                ("a timeout without end", ["--timeout", "inf"], "--timeout inf: must be finite"),
            ]
            for what, args, problem in cases:
                r = fake_sweep("--sizes", "10", *args, env={"FAKE_BENCHMARK_LOG": log})
                self.refused(r, 2, problem, what)
                self.assertFalse(Path(log).exists(), f"{what}: measured before refusing")
                self.assertEqual(os.listdir(d), [], f"{what}: left a file")

    def test_sizes_that_plainly_cannot_fit_are_warned_of_and_run(self):
        with tempfile.TemporaryDirectory() as d:
            smi = Path(d) / "nvidia-smi"
            smi.write_text('#!/bin/sh\necho "NVIDIA Stand-in, 999.1, 8192"\n')
            smi.chmod(0o755)
            path = f"{d}:{os.environ['PATH']}"
            cases = [
                # (what, --backend, sizes, the warning or None)
                # 16 N^2 bytes against 8 GiB: 23100 fits, 23200 does not
                ("just past a GPU of 8 GiB", "cuda", "100 23200 30000", "N=23200 and larger needs 8.61 GB for its "
                                                                         "three matrices, more than the 8.59 GB the GPU "
                                                                         "has"),
                ("just within the GPU", "cuda", "100 23100", None),
                ("the CPU backend, within the machine", "cpu", "100 200", None),
            ]
            if (host.memory_available() or 0) < 16 * 46340**2:
                cases.append(("the CPU backend, past the machine", "cpu", "100 46340", "N=46340 needs 34 GB"))
            for what, backend, sizes, warning in cases:
                r = fake_sweep("--backend", backend, "--sizes", sizes, "--repeat", "1", env={"PATH": path})
                self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                warnings = [line for line in r.stderr.splitlines() if "warning" in line]
                self.assertEqual(len(warnings), 1 if warning else 0, f"{what}: {warnings}")
                if warning:
                    self.assertIn(f"sweep: warning: {warning}", warnings[0], what)
                self.assertIn(f"{sizes.split()[-1]:>7} ", r.stdout, f"{what}: not run")

    def test_compare_and_plot_refuse_fields_that_are_not_what_they_say(self):
        with tempfile.TemporaryDirectory() as d:
            for what, path, problem in bad_records(d):
                for verb in (["compare", path], ["plot", path, "--output", f"{d}/p.png"]):
                    r = in_process(*verb)
                    self.refused(r, 2, f"{path}: series", f"{verb[0]}, {what}")
                    self.assertIn(problem, r.stderr, f"{verb[0]}, {what}")
                    self.assertFalse(Path(f"{d}/p.png").exists(), f"{verb[0]}, {what}: drew a figure")

    def test_compare_and_plot_refuse_an_output_over_an_input(self):
        with tempfile.TemporaryDirectory() as d:
            f = write_record(f"{d}/r.json", {"a": ([(10, 5)] * 4, []), "b": ([(10, 6)] * 4, [])})
            os.link(f, f"{d}/h")
            cases = [
                ("compare's two outputs on one file", ["compare", f, "--json", f"{d}/o", "--markdown", f"{d}/o"],
                 "--markdown"),
                ("compare over its input", ["compare", f, "--json", f], f"--json {f}: the same file as the input"),
                ("plot over its input", ["plot", f, "--output", f], f"--output {f}: the same file as the input"),
                ("compare over a hard link to its input", ["compare", f, "--json", f"{d}/h"],
                 f"--json {d}/h: the same file as the input"),
                ("plot of no figure format", ["plot", f, "--output", f"{d}/p.txt"], "not a figure format"),
            ]
            for what, args, problem in cases:
                before = Path(f).read_text()
                self.refused(in_process(*args), 2, problem, what)
                self.assertEqual(Path(f).read_text(), before, what)
                self.assertEqual(sorted(os.listdir(d)), ["h", "r.json"], what)

    def test_ctrl_c_at_any_moment_is_one_line_and_130(self):
        # The first milliseconds of an interpreter are its own, out of any
        # script's reach; SIGINT is held back until the script starts, as a
        # hand-over to the checkout's environment holds it, and then arrives.
        cases = [
            # (when, the last line on standard error)
            (0, "sweep: interrupted"),
            (0.05, "sweep: interrupted"),
            ("during the first run", "sweep: interrupted; kept 0 runs"),
        ]
        for when, line in cases:
            with tempfile.TemporaryDirectory() as d:
                log = Path(d) / "log"
                p = subprocess.Popen([str(SWEEP), "--bin", str(FAKE), "--sizes", "10 20", "--repeat", "1",
                                      "--json", f"{d}/r.json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=dict(os.environ, FAKE_BENCHMARK="sleep", FAKE_BENCHMARK_LOG=str(log)),
                                     start_new_session=True,
                                     preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT}))
                if isinstance(when, str):
                    while not log.exists() and p.poll() is None:
                        time.sleep(0.01)
                else:
                    time.sleep(when)
                os.killpg(p.pid, signal.SIGINT)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 130, f"{when}: {err}")
                lines = err.splitlines()
                self.assertIn(lines[-1:], ([line], ["sweep: interrupted; kept 0 runs"]), f"{when}: {err}")
                self.assertNotIn("Traceback", err, when)
                if when == "during the first run":
                    self.assertEqual(lines[-1], line)
                    self.assertFalse(read_json(f"{d}/r.json")["complete"])
                else:
                    self.assertEqual(len(lines), 1, f"{when}: {err}")


def into_closed_pipe(*args, stderr_too=False, env=None):
    """tools/sweep with its standard output (and, stderr_too, its standard
    error) a pipe whose reader has gone, as head -0 leaves it."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run([sys.executable, str(SWEEP), *args], stdout=writer,
                              stderr=writer if stderr_too else subprocess.PIPE, text=True,
                              env=dict(os.environ, **(env or {})), timeout=120)
    finally:
        os.close(writer)


class ClosedOutput(unittest.TestCase):
    """A reader that has gone (a pipe into head): the sweep stops as when
    interrupted, compare and plot still write their files, and nothing says
    more than one line of it."""

    def quiet(self, r, what):
        self.assertEqual(r.returncode, 128 + signal.SIGPIPE, f"{what}: {r.stderr}")
        for said in ("Traceback", "BrokenPipeError", "Exception ignored"):
            self.assertNotIn(said, r.stderr or "", what)

    def test_a_sweep_whose_output_is_closed_keeps_every_finished_run(self):
        for what, stderr_too in (("standard output", False), ("standard output and error", True)):
            with tempfile.TemporaryDirectory() as d:
                log = f"{d}/log"
                r = into_closed_pipe("--bin", str(FAKE), "--sizes", "10 20 30", "--repeat", "2", "--json",
                                     f"{d}/r.json", stderr_too=stderr_too, env={"FAKE_BENCHMARK_LOG": log})
                self.quiet(r, what)
                if not stderr_too:
                    self.assertIn("sweep: stopped: its standard output was closed; kept 2 runs", r.stderr)
                doc = read_json(f"{d}/r.json")
                self.assertEqual((doc["state"], doc["complete"]), ("interrupted", False), what)
                self.assertEqual([(x["n"], x["repetition"]) for x in doc["runs"]], [(10, 1), (10, 2)], what)
                self.assertEqual([m["n"] for m in doc["missing"]], [20, 30], what)
                self.assertEqual(Path(log).read_text().split(), ["10", "10"], f"{what}: ran on after it")

    def test_compare_and_plot_whose_output_is_closed_still_write_their_files(self):
        with tempfile.TemporaryDirectory() as d:
            f = write_record(f"{d}/r.json", {"a": ([(10, 5)] * 4, []), "b": ([(10, 6)] * 4, [])})
            r = into_closed_pipe("compare", f, "--json", f"{d}/c.json", "--markdown", f"{d}/c.md")
            self.quiet(r, "compare")
            self.assertEqual(read_json(f"{d}/c.json")["rows"][0]["n"], 10)
            self.assertIn("| 10 |", Path(f"{d}/c.md").read_text())
            r = into_closed_pipe("plot", f, "--output", f"{d}/p.png")
            self.quiet(r, "plot")
            self.assertIsNotNone(png_size(f"{d}/p.png"))


class AsItGoes(unittest.TestCase):
    """What a sweep shows and keeps while it runs."""

    def test_each_size_is_shown_in_a_pipe_before_the_next_is_done(self):
        with tempfile.TemporaryDirectory() as d:
            log = Path(d) / "log"
            env = dict(os.environ, FAKE_BENCHMARK="ok", FAKE_BENCHMARK_LOG=str(log), FAKE_BENCHMARK_PAUSE="30:30")
            p = subprocess.Popen([sys.executable, str(SWEEP), "--bin", str(FAKE), "--sizes", "10 20 30", "--repeat",
                                  "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                 start_new_session=True)
            seen = [p.stdout.readline() for _ in range(3)]
            still_running = p.poll() is None
            os.killpg(p.pid, signal.SIGINT)
            out, err = p.communicate(timeout=60)
        self.assertEqual(seen, ["      N    min ms  median ms    max ms      GOPS\n",
                                "     10         1          1         1      0.00\n",
                                "     20         2          2         2      0.01\n"])
        self.assertTrue(still_running, "the rows came only at the end")
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(final_table(out)[1:3], [line.rstrip("\n") for line in seen[1:]], "the whole table at the end")
        lines = err.splitlines()
        self.assertNotIn("\r", err, "a progress bar in a pipe")
        self.assertEqual([line.split(":")[0] for line in lines], ["sweep", "sweep", "sweep"], err)
        self.assertRegex(lines[0], r"^sweep: N=10 done, 1 of 3 sizes: 2 of 6 runs in \d+ s; estimating$")
        self.assertRegex(lines[1], r"^sweep: N=20 done, 2 of 3 sizes: 4 of 6 runs in \d+ s; about \d+ (s|min \d+ s) left$")
        self.assertEqual(lines[2], "sweep: interrupted; kept 4 runs")

    def test_warm_up_runs_are_run_first_and_not_counted(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            a, b = fake_build(d, "a", "9,1", log), fake_build(d, "b", "8,2", log)
            r = sweep("--bin", f"a={a}", "--bin", f"b={b}", "--sizes", "10 20", "--repeat", "1", "--warmup", "1",
                      "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(Path(log).read_text().splitlines(), ["a 10", "b 10", "a 10", "b 10",
                                                                  "a 20", "b 20", "a 20", "b 20"])
            doc = read_json(f"{d}/r.json")
            # Each build's times alternate: its warm-ups read 9 and 8, its counted runs 1 and 2.
            self.assertEqual([[(x["n"], x["ms"]) for x in s["runs"]] for s in doc["series"]],
                             [[(10, 1), (20, 1)], [(10, 2), (20, 2)]])
            self.assertEqual(doc["asked"]["warmup"], 1)
            self.assertEqual(in_process("--bin", a, "--warmup", "-1").returncode, 2)

    def test_the_default_range_grows_until_a_run_is_long_and_is_recorded(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--repeat", "1", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            settings = read_json(f"{d}/r.json")["asked"]
            memory = host.memory_available()
            fits = [n for n in cli.DEFAULT_SIZES if memory is None or 16 * n * n <= memory]
            self.assertEqual(settings["sizes"], fits, "fast runs: every size that fits the machine")
            self.assertEqual((settings["repeat"], settings["budget_s"]), (1, cli.DEFAULT_BUDGET))
            self.assertEqual(cli.DEFAULT_SIZES[:6], [100, 150, 220, 340, 510, 760])
            self.assertFalse([n for n in cli.DEFAULT_SIZES if n & (n - 1) == 0 and n > 64], "a power of two")

    def test_the_record_keeps_each_checks_seed_and_the_load_at_each_size(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            r = sweep("--bin", checked_build(d, "pass", log), "--sizes", "10 20", "--repeat", "1", "--check",
                      "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = read_json(f"{d}/r.json")
            given = [line.split() for line in Path(f"{log}.args").read_text().splitlines()]
            self.assertEqual([(c["n"], ["--seed", str(c["seed"])]) for c in doc["series"][0]["checks"]],
                             [(int(a[0]), a[1:]) for a in given], "the seed given to the checker")
            self.assertEqual([x["n"] for x in doc["loads"]], [10, 20])
            self.assertTrue(all(0 <= x["before"] and 0 <= x["after"] for x in doc["loads"]), doc["loads"])


class Outputs(unittest.TestCase):
    def test_csv_and_json_hold_what_the_runs_printed(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--sizes", "100:400", "--repeat", "2", "--csv", f"{d}/runs.csv", "--json", f"{d}/runs.json")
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
                r = fake_sweep("--sizes", "100", "--repeat", str(repeat), "--json", f"{d}/runs.json",
                          mode=f"times:{times}", env={"FAKE_BENCHMARK_COUNTER": f"{d}/counter"})
                self.assertEqual(r.returncode, 0, r.stderr)
                s = json.loads(Path(f"{d}/runs.json").read_text())["summary"][0]
                self.assertEqual((s["min_ms"], s["median_ms"], s["max_ms"]), (lo, median, hi), times)
                self.assertAlmostEqual(s["gops_at_median"], 2 * 100**3 / (median / 1000) / 1e9, places=6)
                self.assertIn(f"    100 {lo:>9} {median:>10g} {hi:>9}", r.stdout, times)

    def test_zero_reading_is_kept_below_resolution(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--sizes", "8 16", "--repeat", "1", "--csv", f"{d}/runs.csv", "--plot", f"{d}/p.png",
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
            r = sweep("--bin", BENCHMARK, "--sizes", "32:128", "--repeat", "2", "--csv", f"{d}/runs.csv",
                      "--json", f"{d}/runs.json", "--plot", f"{d}/plot.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = read_csv(f"{d}/runs.csv")
            self.assertEqual([int(x["n"]) for x in rows], [32, 32, 64, 64, 128, 128])
            self.assertTrue(all(int(x["ms"]) >= 0 for x in rows))
            self.assertIn(json.loads(Path(f"{d}/runs.json").read_text())["machine"]["backend"], ("cpu", "cuda"))
            width, height = png_size(f"{d}/plot.png")
            self.assertTrue(600 <= width <= 3000 and 300 <= height <= 2000, (width, height))
            self.assertIn("N=", r.stderr, "progress bar")


class Backend(unittest.TestCase):
    def test_what_the_binary_says_wins_over_backend(self):
        if BACKEND != "cpu":
            self.skipTest("needs the CPU build, which says it is one")
        with tempfile.TemporaryDirectory() as d:
            cases = [
                # (binary, --backend, status, recorded backend or text on stderr)
                (BENCHMARK, "cuda", 2, "says it is a cpu build"),
                (BENCHMARK, "gpu", 2, "invalid choice: 'gpu'"),
                (BENCHMARK, "cpu", 0, "cpu"),
                (str(FAKE), "cuda", 0, "cuda"),  # says nothing of itself
            ]
            for binary, backend, status, expected in cases:
                r = sweep("--bin", binary, "--backend", backend, "--sizes", "8", "--repeat", "1", "--json",
                              f"{d}/r.json", env={"FAKE_BENCHMARK": "ok"})
                self.assertEqual(r.returncode, status, f"{binary} --backend {backend}: {r.stderr}")
                if status:
                    self.assertIn(expected, r.stderr)
                    continue
                s = json.loads(Path(f"{d}/r.json").read_text())["series"][0]
                self.assertEqual((s["backend"], s["build"]["backend"]), (expected, expected))
                Path(f"{d}/r.json").unlink()


class Failures(unittest.TestCase):
    def test_failed_run_stops_the_sweep_with_its_message(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--sizes", "10 20 30", "--repeat", "2", "--csv", f"{d}/runs.csv", mode="fail:20")
            self.assertEqual(r.returncode, 1)
            self.assertIn("fake failure at N=20", r.stderr)
            rows = read_csv(f"{d}/runs.csv")
            self.assertEqual([(int(x["n"]), x["ms"]) for x in rows], [(10, "1"), (10, "1"), (20, "")])
            self.assertIn("fake failure at N=20", rows[2]["error"])

    def test_keep_going_runs_the_rest_and_keeps_the_failures(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--sizes", "10 20 30", "--repeat", "2", "--csv", f"{d}/runs.csv", "--json", f"{d}/runs.json",
                      "--keep-going", mode="fail:20")
            self.assertEqual(r.returncode, 1)
            self.assertIn("fake failure at N=20", r.stderr)
            self.assertIn("2 runs failed", r.stderr)
            rows = read_csv(f"{d}/runs.csv")
            self.assertEqual([int(x["n"]) for x in rows if x["ms"]], [10, 10, 30, 30])
            self.assertEqual([(int(x["n"]), x["repetition"], x["gops"]) for x in rows if not x["ms"]],
                             [(20, "1", ""), (20, "2", "")])
            self.assertTrue(all("fake failure at N=20" in x["error"] for x in rows if not x["ms"]))
            doc = json.loads(Path(f"{d}/runs.json").read_text())
            self.assertFalse(doc["complete"], "a run failed, so the sweep is not complete")
            failures = doc["series"][0]["failures"]
            self.assertEqual([(x["n"], x["repetition"]) for x in failures], [(20, 1), (20, 2)])
            self.assertIn("exited with status 1", failures[0]["error"])
            self.assertIn("     20  2 of 2 runs failed: ", r.stdout, "the size is missing from the table")
            self.assertEqual(r.stdout.splitlines()[1:4], ["     10         1          1         1      0.00",
                                                          "     20  2 of 2 runs failed: exited with status 1: fake "
                                                          "failure at N=20",
                                                          "     30         3          3         3      0.02"],
                             "the failed size's row, in its place, with the run's own reason")

    def test_a_run_killed_by_a_signal_is_named_so(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--sizes", "10 20", "--repeat", "1", "--keep-going", "--json", f"{d}/r.json", mode="crash:20")
            self.assertEqual(r.returncode, 1)
            self.assertIn("     20  1 of 1 run failed: was killed by SIGSEGV", r.stdout)
            self.assertTrue(r.stderr.endswith("sweep: 1 run failed\n"), r.stderr)
            self.assertIn("was killed by SIGSEGV", read_json(f"{d}/r.json")["series"][0]["failures"][0]["error"])

    def test_keep_going_past_a_timeout_shows_the_size(self):
        with tempfile.TemporaryDirectory() as d:
            # The stand-in's start is well inside the timeout whatever python3
            # comes first on PATH: here one that does not run at all.
            shim = Path(d) / "python3"
            shim.write_text("#!/bin/sh\necho 'python3: not here' >&2\nexit 1\n")
            shim.chmod(0o755)
            r = fake_sweep("--sizes", "10 1000", "--repeat", "1", "--timeout", "2", "--json", f"{d}/runs.json",
                           "--keep-going", mode="slow:1000", env={"PATH": f"{d}{os.pathsep}{os.environ['PATH']}"})
            self.assertEqual(r.returncode, 1)
            self.assertIn("   1000  1 of 1 run failed: timed out after 2 s", r.stdout)
            doc = json.loads(Path(f"{d}/runs.json").read_text())
            self.assertFalse(doc["complete"])
            self.assertEqual([f["n"] for f in doc["series"][0]["failures"]], [1000], r.stdout)

    def test_output_that_is_not_the_time_line_is_a_failure(self):
        r = fake_sweep("--sizes", "10", mode="garbage")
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
                r = fake_sweep("--sizes", "10", "--repeat", "1", "--csv", f"{d}/runs.csv", mode=f"print:{text}")
                self.assertEqual(r.returncode, 1, what)
                self.assertIn("N=10:", r.stderr, what)
                self.assertEqual([x["ms"] for x in read_csv(f"{d}/runs.csv")], [""], what)
        r = fake_sweep("--sizes", "10", "--repeat", "1", mode="print:czas : 5 ms\\n")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_timeout_is_reported(self):
        start = time.monotonic()
        r = fake_sweep("--sizes", "10", "--timeout", "0.5", mode="sleep")
        self.assertLess(time.monotonic() - start, 20)
        self.assertEqual(r.returncode, 1)
        self.assertIn("N=10: timed out after 0.5 s", r.stderr)

    def test_missing_binary_is_a_usage_error(self):
        r = sweep("--bin", "/nonexistent/matrix_benchmark", "--sizes", "10")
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


# Two builds 33% apart that the line cannot tell apart: both read 1 ms.
EVENTS_FAST = "0.579,0.571,0.583,0.575,0.590,0.568"
EVENTS_SLOW = "0.770,0.781,0.765,0.774,0.790,0.762"


class Meters(unittest.TestCase):
    def test_a_build_that_says_so_is_asked_for_the_precise_report(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            precise = precise_build(d, "precise", EVENTS_FAST, log)
            plain = fake_build(d, "plain", "1", log)
            r = sweep("--bin", f"p={precise}", "--bin", f"q={plain}", "--sizes", "128", "--repeat", "2",
                          "--json", f"{d}/r.json", "--csv", f"{d}/r.csv")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(Path(log).read_text().splitlines(),
                             ["precise 128 precise", "plain 128", "precise 128 precise", "plain 128"])
            series = json.loads(Path(f"{d}/r.json").read_text())["series"]
            self.assertEqual([(x["ms"], x["window_us"], x["event_ms"]) for x in series[0]["runs"]],
                             [(1, 586, 0.579), (1, 578, 0.571)])
            self.assertEqual(json.loads(Path(f"{d}/r.json").read_text())["meter"], "line",
                             "a plain build beside: the finest figure both have")
            self.assertNotIn("event_ms", series[1]["runs"][0])
            rows = read_csv(f"{d}/r.csv")
            self.assertEqual(list(rows[0]), ["build", "n", "repetition", "ms", "gops", "window_us", "event_ms"])
            self.assertEqual((rows[1]["window_us"], rows[1]["event_ms"]), ("", ""))
            self.assertIn("(--meter line)", r.stdout, "a plain build beside: the finest figure both have")

    def test_the_table_and_gops_use_the_finest_figure(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", precise_build(d, "p", "0.5"), "--sizes", "100", "--repeat", "1")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("    100     0.500      0.500     0.500      4.00", r.stdout)
            self.assertIn("CUDA events around its launch (--meter events)", r.stdout)
            r = sweep("--bin", precise_build(d, "p", "0.5"), "--sizes", "100", "--repeat", "1", "--meter", "window")
            self.assertIn("    100     0.507      0.507     0.507      3.94", r.stdout)
            r = sweep("--bin", precise_build(d, "p", "0.5"), "--sizes", "100", "--repeat", "1", "--meter", "line")
            self.assertIn("    100         1          1         1      2.00", r.stdout)
            self.assertIn("(--meter line)", r.stdout)

    def test_a_meter_a_build_does_not_give_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            for meter in ("events", "window"):
                r = sweep("--bin", fake_build(d, "plain", "1", log), "--sizes", "10", "--meter", meter)
                self.assertEqual(r.returncode, 2, meter)
                self.assertIn("does not say it gives the precise report", r.stderr)
            self.assertFalse(Path(log).exists(), "measured before refusing")

    def test_a_precise_build_without_its_line_fails_the_run(self):
        with tempfile.TemporaryDirectory() as d:
            script = Path(precise_build(d, "p", "1"))
            script.write_text(script.read_text().replace("FAKE_BENCHMARK=events:1", "FAKE_BENCHMARK=ok"))
            r = sweep("--bin", str(script), "--sizes", "10", "--repeat", "1")
            self.assertEqual(r.returncode, 1)
            self.assertIn("printed 0 precise lines", r.stderr)

    def test_compare_decides_on_the_events_where_the_line_cannot(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", f"fast={precise_build(d, 'f', EVENTS_FAST)}",
                          "--bin", f"slow={precise_build(d, 's', EVENTS_SLOW)}",
                          "--sizes", "128", "--repeat", "6", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            verdicts = {}
            for meter in ("events", "window", "line"):
                out = in_process("compare", f"{d}/r.json", "--meter", meter, "--json", f"{d}/{meter}.json")
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn(f"(--meter {meter}, as asked)", out.stdout)
                row = json.loads(Path(f"{d}/{meter}.json").read_text())["rows"][0]
                verdicts[meter] = row["verdict"]
            self.assertEqual(verdicts["events"], "slower")
            self.assertEqual(verdicts["window"], "slower")
            self.assertIn(verdicts["line"], ("same", "undecided"))
            default = in_process("compare", f"{d}/r.json")
            self.assertIn("(--meter events, the record's own)", default.stdout, "not the finest figure both sides have")

    def test_schema_1_files_are_read_as_milliseconds(self):
        with tempfile.TemporaryDirectory() as d:
            runs = lambda ms: [{"n": 100, "repetition": i + 1, "ms": t} for i, t in enumerate(ms)]
            doc = {"schema": 1, "complete": True, "error": None, "series": [
                {"label": "a", "runs": runs([100, 103, 98, 101, 99, 102])},
                {"label": "b", "runs": runs([120, 118, 121, 119, 122, 120])}]}
            Path(f"{d}/old.json").write_text(json.dumps(doc))
            r = in_process("compare", f"{d}/old.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("(--meter line, the finest that every series has)", r.stdout)
            self.assertIn("slower", r.stdout)
            self.assertEqual(in_process("compare", f"{d}/old.json", "--meter", "events").returncode, 2)
            self.assertEqual(in_process("plot", f"{d}/old.json", "--output", f"{d}/p.png").returncode, 0)


# Event times whose three meters have three different medians: the events
# 2.4 and 3.6 ms, the window 7 us longer, the line that window rounded.
EVENTS_A, MEDIANS_A = "2.4,2.6,2.2", {"events": 2.4, "window": 2.407, "line": 2}
EVENTS_B, MEDIANS_B = "3.6,3.4,3.8", {"events": 3.6, "window": 3.607, "line": 4}


class OneFigure(unittest.TestCase):
    """Every figure the run verb shows of one sweep, on the one meter in use:
    the table, the CSV, the record's summaries and GOPS, and the plot."""

    def shown(self, d, bins, meter):
        """{(N, label): (median ms, GOPS)} from each output, in one run."""
        args = [a for label, path in bins for a in ("--bin", f"{label}={path}")]
        args += ["--sizes", "100,200", "--repeat", "3", "--csv", f"{d}/r.csv", "--json", f"{d}/r.json",
                 "--plot", f"{d}/r.png"] + (["--meter", meter] if meter else [])
        r, fig = drawn(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        labels = [label for label, _ in bins]
        doc = read_json(f"{d}/r.json")
        times, gops = figure_medians(fig)
        csv_gops = {}
        for row in read_csv(f"{d}/r.csv"):
            csv_gops.setdefault((int(row["n"]), row["build"]), []).append(float(row["gops"]))
        table = table_rows(r.stdout)
        out = {"table": {}, "csv": {}, "json": {}, "figure": {}}
        for i, (label, s) in enumerate(zip(labels, doc["series"])):
            for j, x in enumerate(s["summary"]):
                key = (x["n"], label)
                out["json"][key] = (x["median_ms"], x["gops_at_median"])
                out["figure"][key] = (times[i][j], gops[i][j])
                out["table"][key] = tuple(table[key][1:4:2])
                out["csv"][key] = sorted(csv_gops[key])[1]  # the median of 3
        return doc, r.stdout, out

    def test_table_csv_record_and_plot_show_the_same_numbers(self):
        precise_a, precise_b, plain = "A", "B", "P"
        cases = [
            # (what, builds, --meter, the meter in use)
            ("two precise builds, the events", ((precise_a, EVENTS_A), (precise_b, EVENTS_B)), "events", "events"),
            ("two precise builds, the window", ((precise_a, EVENTS_A), (precise_b, EVENTS_B)), "window", "window"),
            ("two precise builds, the line", ((precise_a, EVENTS_A), (precise_b, EVENTS_B)), "line", "line"),
            ("two precise builds, the finest", ((precise_a, EVENTS_A), (precise_b, EVENTS_B)), None, "events"),
            ("a precise build and a plain one", ((precise_a, EVENTS_A), (plain, "2,3,1")), None, "line"),
        ]
        medians = {precise_a: MEDIANS_A, precise_b: MEDIANS_B, plain: {"line": 2}}
        for what, builds, option, meter in cases:
            with tempfile.TemporaryDirectory() as d:
                bins = [(label, (precise_build if label != plain else fake_build)(d, label.lower(), times))
                        for label, times in builds]
                doc, stdout, out = self.shown(d, bins, option)
                self.assertEqual(doc["meter"], meter, what)
                self.assertIn(f"(--meter {meter})", stdout, what)
                for (n, label), (median, gops) in out["json"].items():
                    expected = medians[label][meter]
                    want = 2 * n**3 / (expected / 1000) / 1e9
                    self.assertAlmostEqual(median, expected, 9, f"{what}: the record at {n}, {label}")
                    self.assertAlmostEqual(gops, want, 6, f"{what}: the record's GOPS at {n}, {label}")
                    fig_median, fig_gops = out["figure"][(n, label)]
                    self.assertAlmostEqual(fig_median, expected, 9, f"{what}: the plot at {n}, {label}")
                    self.assertAlmostEqual(fig_gops, want, 6, f"{what}: the plot's GOPS at {n}, {label}")
                    shown = f"{expected:.3f}" if meter != "line" else f"{expected:g}"
                    self.assertEqual(out["table"][(n, label)], (shown, f"{want:.2f}"), f"{what}: the table")
                    self.assertAlmostEqual(out["csv"][(n, label)], want, 5, f"{what}: the CSV at {n}, {label}")
                for run in (r for series in doc["series"] for r in series["runs"]):
                    reading = stats_reading(run, meter)
                    self.assertAlmostEqual(run["gops"], 2 * run["n"]**3 / (reading / 1000) / 1e9, 6,
                                           f"{what}: a run's GOPS in the record")


    def test_compare_and_plot_use_the_meter_every_series_has(self):
        # A precise series first and a plain one after it: the first alone
        # would choose the events, which the second has not.
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", f"A={precise_build(d, 'a', EVENTS_A)}", "--bin", f"P={fake_build(d, 'p', '5,6,4')}",
                      "--sizes", "100", "--repeat", "3", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            c = in_process("compare", f"{d}/r.json", "--json", f"{d}/c.json")
            self.assertEqual(c.returncode, 0, c.stderr)
            self.assertIn("(--meter line, the record's own)", c.stdout)
            row = read_json(f"{d}/c.json")["rows"][0]
            self.assertEqual((row["base_median_ms"], row["new_median_ms"]), (MEDIANS_A["line"], 5))
            r, fig = plotted(f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(figure_medians(fig)[0], [[MEDIANS_A["line"]], [5]])


    def test_the_table_compare_and_the_plot_give_one_ratio(self):
        # The medians are 7% apart, the shift of the log-times 3.9%: each
        # output shows the shift.
        base, new = "95.2,95.6,96.6,97.1,97.5,106.6", "97.0,98.7,99.5,108.2,109.0,112.2"
        with tempfile.TemporaryDirectory() as d:
            r, fig = drawn("--bin", f"base={precise_build(d, 'base', base)}", "--bin",
                           f"new={precise_build(d, 'new', new)}", "--sizes", "100", "--repeat", "6", "--json",
                           f"{d}/r.json", "--plot", f"{d}/r.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            c = in_process("compare", f"{d}/r.json", "--json", f"{d}/c.json")
            self.assertEqual(c.returncode, 0, c.stderr)
            ratio = read_json(f"{d}/c.json")["rows"][0]["ratio"]
            self.assertAlmostEqual(ratio, 1.039, places=3)
            self.assertEqual(table_rows("\n".join(final_table(r.stdout)))[(100, "new")][4], f"{ratio:.3f}")
            self.assertIn(f" {ratio:.3f} ", next(line for line in c.stdout.splitlines() if line.startswith("    100")))
            self.assertAlmostEqual(list(fig.axes[2].lines[0].get_ydata())[0], ratio, 9)


def stats_reading(run, meter):
    """A run's reading on a meter, as the record's fields give it."""
    return {"events": run.get("event_ms"), "window": run.get("window_us", 0) / 1000, "line": run["ms"]}[meter]


class Check(unittest.TestCase):
    def test_each_size_is_checked_once_before_its_runs(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            r = sweep("--bin", checked_build(d, "pass", log), "--sizes", "10 20", "--repeat", "2", "--check",
                          "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(Path(log).read_text().split("\n")[:-1],
                             ["check 10", " 10", " 10", "check 20", " 20", " 20"])
            s = json.loads(Path(f"{d}/r.json").read_text())["series"][0]
            self.assertEqual([(c["n"], c["verdict"]) for c in s["checks"]], [(10, "PASS"), (20, "PASS")])
            self.assertIn("check", r.stdout.splitlines()[0])
            self.assertIn("     20         2          2         2      0.01   PASS", r.stdout)

    def test_a_fail_stops_the_sweep_unless_keep_going_and_is_never_hidden(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            binary = checked_build(d, "fail:20", log)
            r = sweep("--bin", binary, "--sizes", "10 20 30", "--repeat", "1", "--check", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 1)
            self.assertIn("N=20:", r.stderr)
            self.assertIn("FAIL: c: 1 elements checked, 1 mismatch", r.stderr)
            self.assertNotIn("check 30", Path(log).read_text(), "went on after a FAIL")
            doc = json.loads(Path(f"{d}/r.json").read_text())
            self.assertFalse(doc["complete"])
            self.assertEqual([(c["n"], c["verdict"]) for c in doc["series"][0]["checks"]], [(10, "PASS"), (20, "FAIL")])
            self.assertIn("     20  check FAIL: c: 1 elements checked, 1 mismatch", r.stdout)
            r = sweep("--bin", binary, "--sizes", "10 20 30", "--repeat", "1", "--check", "--keep-going",
                          "--json", f"{d}/k.json")
            self.assertEqual(r.returncode, 1)
            doc = json.loads(Path(f"{d}/k.json").read_text())
            self.assertFalse(doc["complete"], "a FAIL hidden behind --keep-going")
            self.assertEqual([c["verdict"] for c in doc["series"][0]["checks"]], ["PASS", "FAIL", "PASS"])
            self.assertIn("     20         2          2         2      0.01   FAIL", r.stdout)
            self.assertIn("sweep: 1 check did not pass\n", r.stderr)

    def test_each_series_holds_its_own_checks(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            good, bad = checked_build(d, "pass", log), checked_build(d, "fail:20", log)
            r = sweep("--bin", f"good={good}", "--bin", f"bad={bad}", "--sizes", "10 20 30", "--repeat", "1",
                      "--check", "--keep-going", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 1)
            checks = {s["label"]: [(c["n"], c["verdict"]) for c in s["checks"]] for s in read_json(f"{d}/r.json")["series"]}
            self.assertEqual(checks, {"good": [(10, "PASS"), (20, "PASS"), (30, "PASS")],
                                      "bad": [(10, "PASS"), (20, "FAIL"), (30, "PASS")]})
            self.assertIn("     20  good          2          2         2      0.01   1.000   PASS", r.stdout)
            self.assertIn("     20  bad           2          2         2      0.01   1.000   FAIL", r.stdout)
            self.assertIn("     20  bad    check FAIL: c: 1 elements checked, 1 mismatch", r.stdout)

    def test_a_checker_that_cannot_check_is_not_a_fail(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", checked_build(d, "error:20", f"{d}/log"), "--sizes", "10 20", "--repeat", "1",
                          "--check", "--keep-going", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 1)
            checks = json.loads(Path(f"{d}/r.json").read_text())["series"][0]["checks"]
            self.assertEqual(checks[1]["verdict"], "error")
            self.assertIn("cudaMalloc of 1 GB refused", checks[1]["detail"])
            self.assertIn("     20  check error: exited with status 1: cudacpu: cudaMalloc", r.stdout)

    def test_a_binary_with_no_checker_beside_it_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            r = sweep("--bin", fake_build(d, "alone", "1", log), "--sizes", "10", "--check")
            self.assertEqual(r.returncode, 2)
            self.assertIn("--check: there is no matrix_check beside", r.stderr)
            self.assertFalse(Path(log).exists(), "measured before refusing")

    def test_the_real_checker_beside_the_real_build(self):
        if BACKEND != "cpu":
            self.skipTest("needs the CPU build, which runs here")
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", BENCHMARK, "--sizes", "16", "--repeat", "1", "--check", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(Path(f"{d}/r.json").read_text())["series"][0]["checks"][0]["verdict"], "PASS")


class OutputPaths(unittest.TestCase):
    def test_unwritable_outputs_are_refused_before_measuring(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            # A file that can be written in a folder that takes no new file:
            # the write replaces the file by a new one, which needs the folder.
            cases = [("--csv", f"{d}/missing/runs.csv"), ("--json", f"{d}/missing/runs.json"),
                     ("--plot", f"{d}/missing/plot.png"), ("--csv", d), ("--csv", f"{d}/newdir/"),
                     ("--plot", "/proc/x.png"), ("--json", "/proc/self/x.json"), ("--json", "/proc/version"),
                     ("--csv", f"{d}/fifo")]
            # Not a regular file, which the write would replace: a FIFO of the
            # test's own (a check that failed would replace it), open to a
            # reader, so that it can be written.
            os.mkfifo(f"{d}/fifo")
            reader = os.open(f"{d}/fifo", os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
            if os.geteuid() != 0:  # root writes in any folder of its own file system
                Path(f"{d}/locked").mkdir()
                Path(f"{d}/locked/runs.csv").write_text("")
                os.chmod(f"{d}/locked", 0o555)
                cases.append(("--csv", f"{d}/locked/runs.csv"))
            for option, path in cases:
                r = fake_sweep("--sizes", "10", option, path, env={"FAKE_BENCHMARK_LOG": log})
                self.assertEqual(r.returncode, 2, f"{option} {path}")
                self.assertIn(f"{option} {path}:", r.stderr, option)
                self.assertNotIn("Traceback", r.stderr)
                self.assertFalse(Path(log).exists(), f"{option} {path}: measured before refusing")
            for option in ("--csv", "--json", "--plot"):
                r = fake_sweep("--sizes", "10", option, "", env={"FAKE_BENCHMARK_LOG": log})
                self.assertEqual(r.returncode, 2, f"{option} ''")
                self.assertIn(f"{option}: an empty path", r.stderr)
                self.assertFalse(Path(log).exists(), f"{option} '': measured before refusing")

    def test_checking_a_path_leaves_no_file_and_keeps_an_existing_one(self):
        with tempfile.TemporaryDirectory() as d:
            Path(f"{d}/old.csv").write_text("an earlier sweep\n")
            r = fake_sweep("--sizes", "10", "--csv", f"{d}/old.csv", "--json", f"{d}/new.json", "--plot",
                      f"{d}/missing/p.png")
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(sorted(os.listdir(d)), ["old.csv"], "a checked output was left behind")
            self.assertEqual(Path(f"{d}/old.csv").read_text(), "an earlier sweep\n")

    def test_two_outputs_on_one_file_through_a_link_are_refused_and_leave_no_file(self):
        cases = [
            # (what, the link made first: (name, target, hard), the outputs)
            ("a symbolic link to a CSV not there yet", ("l.json", "runs.csv", False), ["--csv", "runs.csv",
                                                                                        "--json", "l.json"]),
            ("a symbolic link to a CSV already there", ("l.json", "old.csv", False), ["--csv", "old.csv",
                                                                                       "--json", "l.json"]),
            ("a hard link to a CSV already there", ("h.png", "old.csv", True), ["--csv", "old.csv",
                                                                                  "--plot", "h.png"]),
        ]
        for what, (name, target, hard), outputs in cases:
            with tempfile.TemporaryDirectory() as d:
                Path(f"{d}/old.csv").write_text("an earlier sweep\n")
                (os.link if hard else os.symlink)(target if not hard else f"{d}/{target}", f"{d}/{name}")
                before = sorted(os.listdir(d))
                r = fake_sweep("--sizes", "10", *[f"{d}/{x}" if not x.startswith("--") else x for x in outputs],
                               env={"FAKE_BENCHMARK_LOG": f"{d}/log"})
                self.assertEqual(r.returncode, 2, f"{what}: {r.stderr}")
                self.assertIn("the same file as", r.stderr, what)
                self.assertEqual(sorted(os.listdir(d)), before, f"{what}: left a file, or measured")
                self.assertEqual(Path(f"{d}/old.csv").read_text(), "an earlier sweep\n", what)

    def test_a_record_already_there_is_replaced_only_on_purpose(self):
        with tempfile.TemporaryDirectory() as d:
            log, path = f"{d}/log", f"{d}/r.json"
            self.assertEqual(fake_sweep("--sizes", "10", "--repeat", "1", "--json", path).returncode, 0)
            earlier = Path(path).read_text()
            r = fake_sweep("--sizes", "20", "--json", path, env={"FAKE_BENCHMARK_LOG": log})
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
            self.assertIn(f"--json {path}: a file is already there", r.stderr)
            self.assertIn("--resume goes on with it, --replace replaces it", r.stderr)
            self.assertEqual(Path(path).read_text(), earlier, "the earlier record was touched")
            self.assertFalse(Path(log).exists(), "measured before refusing")
            for what, args, problem in [("--replace without a record", ["--replace"], "--replace: only with --json"),
                                        ("--replace and --resume", ["--json", path, "--replace", "--resume"],
                                         "--replace: not with --resume")]:
                r = fake_sweep("--sizes", "20", *args, env={"FAKE_BENCHMARK_LOG": log})
                self.assertEqual(r.returncode, 2, what)
                self.assertIn(problem, r.stderr, what)
                self.assertFalse(Path(log).exists(), f"{what}: measured before refusing")
            r = fake_sweep("--sizes", "20", "--repeat", "1", "--json", path, "--replace")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([x["n"] for x in read_json(path)["runs"]], [20])
            Path(path).write_text("")  # an empty file, as mktemp makes, holds nothing to lose
            self.assertEqual(fake_sweep("--sizes", "30", "--repeat", "1", "--json", path).returncode, 0)

    def test_an_output_that_fails_at_the_end_costs_nothing_else(self):
        with tempfile.TemporaryDirectory() as d:
            Path(f"{d}/kept").mkdir()
            Path(f"{d}/gone").mkdir()
            r = fake_sweep("--sizes", "100 200", "--repeat", "1", "--csv", f"{d}/kept/runs.csv",
                      "--json", f"{d}/gone/runs.json", "--plot", f"{d}/kept/plot.png",
                      env={"FAKE_BENCHMARK_REMOVE": f"{d}/gone"})
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"sweep: cannot write --json {d}/gone/runs.json", r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertIn("    200        20         20        20", r.stdout, "the table is lost")
            self.assertEqual(len(read_csv(f"{d}/kept/runs.csv")), 2)
            self.assertIsNotNone(png_size(f"{d}/kept/plot.png"))


class SeveralBuilds(unittest.TestCase):
    def test_builds_run_interleaved_and_each_has_its_series(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/order"
            a = fake_build(d, "alpha", "100", log)
            b = fake_build(d, "beta", "150", log)
            c = fake_build(d, "gamma", "50", log)
            r = sweep("--bin", f"A={a}", "--bin", f"B={b}", "--bin", f"C={c}", "--sizes", "10 20",
                          "--repeat", "2", "--json", f"{d}/runs.json", "--csv", f"{d}/runs.csv")
            self.assertEqual(r.returncode, 0, r.stderr)
            order = Path(log).read_text().split("\n")[:-1]
            self.assertEqual(order, [f"{x} {n}" for n in (10, 20) for _ in range(2) for x in ("alpha", "beta", "gamma")])
            doc = json.loads(Path(f"{d}/runs.json").read_text())
            self.assertEqual(doc["schema"], 3)
            self.assertEqual([s["label"] for s in doc["series"]], ["A", "B", "C"])
            for s, ms in zip(doc["series"], (100, 150, 50)):
                self.assertEqual([(x["n"], x["repetition"], x["ms"]) for x in s["runs"]],
                                 [(n, rep, ms) for n in (10, 20) for rep in (1, 2)])
                self.assertIn("backend", s["build"])
            self.assertNotIn("runs", doc, "top-level runs belong to a sweep of one build")
            self.assertEqual(read_csv(f"{d}/runs.csv")[:3], [
                {"build": x, "n": "10", "repetition": "1", "ms": str(ms), "gops": f"{2e3 / ms / 1e6:.6f}"}
                for x, ms in (("A", 100), ("B", 150), ("C", 50))])
            self.assertIn("     20  A           100        100       100      0.00   1.000", r.stdout)
            self.assertIn("     20  B           150        150       150      0.00   1.500", r.stdout)
            self.assertIn("     20  C            50         50        50      0.00   0.500", r.stdout)

    def test_one_build_writes_as_before_with_its_series(self):
        with tempfile.TemporaryDirectory() as d:
            r = fake_sweep("--sizes", "100", "--repeat", "1", "--json", f"{d}/runs.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(Path(f"{d}/runs.json").read_text())
            self.assertEqual(set(doc), {"schema", "state", "machine", "complete", "error", "meter", "asked", "missing",
                                        "loads", "runs", "summary", "series", "writer", "written", "journal"})
            self.assertEqual(doc["runs"], doc["series"][0]["runs"])

    def test_same_labels_are_refused(self):
        r = sweep("--bin", str(FAKE), "--bin", str(FAKE), "--sizes", "10")
        self.assertEqual(r.returncode, 2)
        self.assertIn("same label", r.stderr)


# Scripted distributions: 6 repetitions each, clearly apart or interleaved.
BASE = "100,103,98,101,99,102"
FASTER = "80,82,79,81,83,80"
SLOWER = "120,118,121,119,122,120"
ALIKE = "101,99,100,98,102,100"


class Compare(unittest.TestCase):
    def sweep_pair(self, d, base, new, sizes="100", repeat="6", name="pair.json"):
        r = sweep("--bin", f"base={fake_build(d, 'b_' + name, base)}", "--bin",
                      f"new={fake_build(d, 'n_' + name, new)}", "--sizes", sizes, "--repeat", repeat,
                      "--json", f"{d}/{name}")
        self.assertEqual(r.returncode, 0, r.stderr)
        return f"{d}/{name}"

    def test_verdicts(self):
        cases = [
            ("a clearly faster build", FASTER, "6", "faster"),
            ("a clearly slower build", SLOWER, "6", "slower"),
            ("the same distribution", ALIKE, "6", "same"),
            ("3 repetitions against 3", FASTER, "3", "undecided"),
            ("4 repetitions against 4", FASTER, "4", "faster"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for i, (what, new, repeat, verdict) in enumerate(cases):
                f = self.sweep_pair(d, BASE, new, repeat=repeat, name=f"c{i}.json")
                r = in_process("compare", f, "--json", f"{d}/c{i}.out.json")
                self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                rows = json.loads(Path(f"{d}/c{i}.out.json").read_text())["rows"]
                self.assertEqual([x["verdict"] for x in rows], [verdict], what)
                self.assertIn(verdict, r.stdout, what)
                if verdict == "undecided":
                    self.assertIn("at least 4 against 4", r.stdout, what)

    def test_two_files_partial_overlap_and_the_outputs(self):
        with tempfile.TemporaryDirectory() as d:
            a = sweep("--bin", fake_build(d, "a", BASE), "--sizes", "10 20", "--repeat", "6", "--json", f"{d}/a.json")
            b = sweep("--bin", fake_build(d, "b", SLOWER), "--sizes", "20 30", "--repeat", "6", "--json", f"{d}/b.json")
            self.assertEqual((a.returncode, b.returncode), (0, 0), a.stderr + b.stderr)
            r = in_process("compare", f"{d}/a.json", f"{d}/b.json", "--markdown", f"{d}/cmp.md", "--json",
                          f"{d}/cmp.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("     10  only in base", r.stdout)
            self.assertIn("     30  only in new", r.stdout)
            doc = json.loads(Path(f"{d}/cmp.json").read_text())
            self.assertEqual(set(doc), {"schema", "base", "new", "meter", "alpha", "threshold", "judged", "rows"})
            self.assertEqual((doc["schema"], doc["meter"]), (3, "line"))
            self.assertEqual((doc["alpha"], doc["threshold"], doc["judged"]), (0.05, 5.0, "fixed sample"))
            self.assertEqual(doc["base"]["label"], fake_build(d, "a", BASE))
            self.assertEqual([(x["n"], x.get("only_in"), x.get("verdict")) for x in doc["rows"]],
                             [(10, "base", None), (20, None, "slower"), (30, "new", None)])
            row = doc["rows"][1]
            self.assertEqual((row["base_median_ms"], row["new_median_ms"]), (100.5, 120))
            # The median of the 36 ratios of a new run to a base run lies
            # between 118/99 and 122/102, the 18th and 19th.
            self.assertAlmostEqual(row["ratio"], math.sqrt(118 / 99 * 122 / 102))
            self.assertLess(row["ratio_low"], row["ratio"])
            self.assertLess(row["ratio"], row["ratio_high"])
            self.assertEqual(row["confidence"], 0.9)
            self.assertLess(row["p_value"], 0.05)
            md = Path(f"{d}/cmp.md").read_text()
            self.assertIn(f"| 20 | 100.5 | 120 | 1.194 | {row['ratio_low']:.3f}-{row['ratio_high']:.3f} |", md)
            self.assertIn("| 10 | | | | | | | | only in base |", md)

    def test_json_is_standard_with_the_reason_beside_each_null(self):
        def strict(text):  # as JavaScript's JSON.parse or jq read it: no Infinity, no NaN
            return json.loads(text, parse_constant=lambda name: self.fail(f"{name} in standard JSON"))

        with tempfile.TemporaryDirectory() as d:
            f = write_record(f"{d}/r.json", {
                "a": ([(10, 5), (10, 6)] + [(20, 0)] + [(20, 4)] * 3 + [(30, 0.25)] * 5 + [(40, 9), (40, 10)] * 3, []),
                "b": ([(10, 6), (10, 7)] + [(20, 5)] * 4 + [(30, 3), (30, 4)] * 3 + [(40, 11), (40, 12)] * 3, [])})
            r = in_process("compare", f, "--json", f"{d}/c.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = {row["n"]: row for row in strict(Path(f"{d}/c.json").read_text())["rows"]}
            cases = [
                # (N, the fields without a value, why)
                (10, ("ratio_low", "ratio_high"), "2 against 2 runs are too few for a 90% interval"),
                (20, ("ratio", "ratio_low", "ratio_high"), "a reading below the meter's resolution"),
                (30, ("ratio_high",), "a reading within the meter's resolution of 0"),
            ]
            for n, empty, why in cases:
                row = rows[n]
                self.assertEqual([k for k in ("ratio", "ratio_low", "ratio_high") if row[k] is None], list(empty),
                                 f"N={n}")
                self.assertEqual(sorted(row["why_null"]), sorted(empty), f"N={n}")
                for field in empty:
                    self.assertIn(why, row["why_null"][field], f"N={n} {field}")
            self.assertNotIn("why_null", rows[40], "a row with every value")

    def test_limits_outside_their_range_are_usage_errors(self):
        with tempfile.TemporaryDirectory() as d:
            f = self.sweep_pair(d, BASE, SLOWER)
            # alpha lies in (0, 0.5): the interval is at 1 - 2 alpha, whose ends cross from 0.5 on.
            for option, value in (("--threshold", "-5"), ("--fail-on-slower", "-1"), ("--alpha", "0"),
                                  ("--alpha", "1"), ("--alpha", "0.6"), ("--alpha", "0.5"), ("--alpha", "nan"),
                                  ("--threshold", "inf"), ("--threshold", "nan"), ("--fail-on-slower", "nan")):
                r = in_process("compare", f, option, value, "--json", f"{d}/c.json")
                self.assertEqual(r.returncode, 2, f"{option} {value}")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(f"{option} {value}: must", r.stderr)
                self.assertEqual(r.stdout, "", f"{option} {value}: compared")
                self.assertFalse(Path(f"{d}/c.json").exists(), f"{option} {value}: compared")
            r = in_process("compare", f, "--alpha", "0.49", "--json", f"{d}/c.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            row = read_json(f"{d}/c.json")["rows"][0]
            self.assertLessEqual(row["ratio_low"], row["ratio"])
            self.assertLessEqual(row["ratio"], row["ratio_high"])

    def test_fail_on_slower(self):
        with tempfile.TemporaryDirectory() as d:
            f = self.sweep_pair(d, BASE, SLOWER)
            for pct, status in (("10", 1), ("25", 0)):
                r = in_process("compare", f, "--fail-on-slower", pct)
                self.assertEqual(r.returncode, status, pct)
            self.assertIn("slower at N=100, more than 10%", in_process("compare", f, "--fail-on-slower", "10").stderr)
            g = self.sweep_pair(d, BASE, FASTER, name="faster.json")
            self.assertEqual(in_process("compare", g, "--fail-on-slower", "0").returncode, 0)

    def test_each_series_against_the_first(self):
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", f"base={fake_build(d, 'x', BASE)}", "--bin", f"fast={fake_build(d, 'y', FASTER)}",
                          "--bin", f"slow={fake_build(d, 'z', SLOWER)}", "--sizes", "100", "--repeat", "6",
                          "--json", f"{d}/three.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = in_process("compare", f"{d}/three.json", "--json", f"{d}/out.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(Path(f"{d}/out.json").read_text())
            self.assertEqual([(c["new"]["label"], c["rows"][0]["verdict"]) for c in doc["comparisons"]],
                             [("fast", "faster"), ("slow", "slower")])


def a_record(path, complete=True, failures=(), checks=(), loads=(), workers=15, new_ms=(120, 118, 121, 119, 122, 120),
             cores=15, cpus=None):
    """Two series, base and new, 6 runs each at N = 10, 20 and 30, new 20%
    slower; failures and checks as [(label, n, ...)], loads as [(n, before, after)];
    cores the sweep was allowed, of the machine's cpus where given."""
    machine = dict({"cores": cores, "workers": workers}, **({"cpus": cpus} if cpus else {}))

    def series(label, times):
        return {"label": label, "device": "a CPU", "backend": "cpu", "machine": machine,
                "runs": [{"n": n, "repetition": i + 1, "ms": t} for n in (10, 20, 30) for i, t in enumerate(times)],
                "failures": [{"n": n, "repetition": 7, "error": "N=20: it broke"} for who, n in failures if who == label],
                "checks": [{"n": n, "verdict": v, "detail": "c: 1 mismatch"} for who, n, v in checks if who == label]}
    doc = {"schema": 3, "complete": complete, "error": None, "meter": "line",
           "loads": [{"n": n, "before": b, "after": a} for n, b, a in loads],
           "series": [series("base", (100, 103, 98, 101, 99, 102)), series("new", new_ms)]}
    Path(path).write_text(json.dumps(doc))
    return path


def sized_record(path, sizes, failed=()):
    """One whole series, "s", 6 runs of 10 ms at each of sizes; at each of
    failed, 6 runs that failed instead, and the record not complete."""
    runs = [{"n": n, "repetition": i + 1, "ms": 10} for n in sizes for i in range(6)]
    failures = [{"n": n, "repetition": i + 1, "error": f"N={n}: timed out after 5 s"} for n in failed for i in range(6)]
    doc = {"schema": 3, "complete": not failed, "error": None, "meter": "line",
           "series": [{"label": "s", "device": "a CPU", "backend": "cpu", "runs": runs, "failures": failures}]}
    Path(path).write_text(json.dumps(doc))
    return path


class NothingCompared(unittest.TestCase):
    """A gate that compared no size fails unless asked not to; a size whose
    every run failed is shown so, and fails a gate with that reason; a
    record whose every run failed is shown with its failures."""

    def test_sizes_not_in_common_and_sizes_that_failed(self):
        gates = (["--fail-on-slower", "5"], ["--fail-on-undecided"])
        with tempfile.TemporaryDirectory() as d:
            r = sweep("--bin", str(FAKE), "--sizes", "20", "--repeat", "2", "--keep-going", "--json", f"{d}/timed.json",
                      env={"FAKE_BENCHMARK": "fail:20"})
            self.assertEqual(r.returncode, 1, r.stderr)
            cases = [
                # (what, base, new, options, status, the row of N=20, the gate's lines on standard error)
                ("no size in common", sized_record(f"{d}/a.json", [10]), sized_record(f"{d}/b.json", [20]), [], 1,
                 "only in new", ["sweep compare: no size was compared: the two sides measured none in common, which no "
                                 "gate passes (--allow-disjoint lets it)"]),
                ("no size in common, allowed", f"{d}/a.json", f"{d}/b.json", ["--allow-disjoint"], 0, "only in new", []),
                ("a size that failed", sized_record(f"{d}/c.json", [10, 20]), sized_record(f"{d}/e.json", [10], [20]),
                 [], 1, "every run failed in new: timed out after 5 s",
                 [f"sweep compare: s in {d}/e.json is not whole (see above), which no gate passes",
                  "sweep compare: s failed at N=20: timed out after 5 s, which no gate passes"]),
                ("a record the sweep wrote, every run failed", f"{d}/c.json", f"{d}/timed.json", [], 1,
                 f"every run failed in new: {FAKE} exited with status 1: fake failure at N=20", None),
            ]
            for (what, base, new, options, status, row, said), gate in itertools.product(cases, gates):
                with self.subTest(what=what, gate=gate):
                    r = in_process("compare", base, new, *gate, *options, "--json", f"{d}/out.json")
                    self.assertEqual(r.returncode, status, f"{what}, {gate}: {r.stderr}")
                    rows = [line for line in r.stdout.splitlines() if line.startswith("     20 ")]
                    self.assertEqual(rows, [f"     20  {row}"], f"{what}, {gate}")
                    if said is not None:  # and, of a size compared, what the gate says of it
                        self.assertEqual([x for x in r.stderr.splitlines() if " at N=10" not in x], said,
                                         f"{what}, {gate}")
                    self.assertEqual(in_process("compare", base, new).returncode, 0, f"{what}: without a gate")
            r, fig = drawn("plot", f"{d}/timed.json", "--output", f"{d}/p.png")
            self.assertEqual(r.returncode, 0, f"plot: {r.stderr}")
            self.assertIn("runs failed at N=20", r.stdout)
            crosses = lambda fig: [list(line.get_xdata()) for line in fig.axes[0].lines
                                   if line.get_marker() == "x" and len(line.get_xdata())]
            self.assertEqual(crosses(fig), [[20]], "the failed size is not drawn")
            self.assertEqual([t.get_text() for t in fig.axes[1].texts], ["no GOPS figure:\nno run succeeded"])
            # A size where some runs failed has its time; only one where all did has a cross.
            r, fig = drawn("plot", sized_record(f"{d}/f.json", [10, 20], [20, 30]), "--output", f"{d}/p.png")
            self.assertEqual(r.returncode, 0, f"plot: {r.stderr}")
            self.assertEqual(crosses(fig), [[30]])
            self.assertIn(30, list(fig.axes[0].get_xticks()), "no tick at the failed size")


class NotWhole(unittest.TestCase):
    """compare and plot say what a record lacks, and a gate does not pass it."""

    def test_a_record_that_is_not_whole_is_said_so_and_fails_the_gate(self):
        with tempfile.TemporaryDirectory() as d:
            bad = a_record(f"{d}/bad.json", complete=False, failures=[("new", 20)], checks=[("base", 30, "FAIL")],
                           new_ms=(100, 103, 98, 101, 99, 102))
            good = a_record(f"{d}/good.json", new_ms=(100, 103, 98, 101, 99, 102))
            r = in_process("compare", bad, "--json", f"{d}/c.json", "--fail-on-slower", "50")
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stdout.splitlines()[0], f"{bad}: incomplete (not every run asked for succeeded, or the "
                             "sweep did not end); base's check did not pass at N=30 (FAIL); new's runs failed at N=20")
            rows = {int(line.split()[0]): line for line in r.stdout.splitlines() if line[:7].strip().isdigit()}
            self.assertNotIn("not whole", rows[10])
            for n in (20, 30):
                self.assertIn("(not whole: runs or a check failed here)", rows[n], n)
            self.assertEqual([x["caveats"] for x in read_json(f"{d}/c.json")["rows"]],
                             [[], ["not whole: runs or a check failed here"], ["not whole: runs or a check failed here"]])
            self.assertIn("which no gate passes", r.stderr)
            self.assertEqual(in_process("compare", good, "--fail-on-slower", "50").returncode, 0, "a whole record")
            r = in_process("plot", bad, "--output", f"{d}/p.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith(f"{bad}: incomplete"), r.stdout)

    def test_a_record_whose_sweep_did_not_end_says_whether_it_runs_and_fails_every_gate(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        # One killed and not yet reaped, as a sweep is until init gets to it.
        killed = subprocess.Popen([sys.executable, "-c", "import json, sys, time; from sweeplib import record; "
                                   "print(json.dumps(record.writer_facts()), flush=True); time.sleep(60)"],
                                  stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=str(SWEEP.parent)))
        self.addCleanup(killed.wait)
        killed_writer = json.loads(killed.stdout.readline())
        killed.kill()
        os.waitid(os.P_PID, killed.pid, os.WEXITED | os.WNOWAIT)
        me = record.writer_facts()
        earlier = record.timestamp(time.time() - 3600)
        cases = [
            # (what, the record's writer, what compare and plot say of it)
            ("its writer runs", me, f"still running on {me['host']} (pid {me['pid']})"),
            ("its writer is gone", dict(me, pid=gone.pid),
             "its sweep stopped at 2026-01-02T03:04:05Z without ending (killed?)"),
            ("its writer is killed, not yet reaped", killed_writer,
             "its sweep stopped at 2026-01-02T03:04:05Z without ending (killed?)"),
            ("another process has its pid", dict(me, started=earlier),
             "its sweep stopped at 2026-01-02T03:04:05Z without ending (killed?)"),
            ("another host", dict(me, host="elsewhere"), "its sweep ran on elsewhere (pid "
             f"{me['pid']}), which cannot be told from here, and last wrote at 2026-01-02T03:04:05Z without ending"),
            ("no writer (an earlier sweep's record)", None,
             "its sweep did not end: it is still running, or it was killed"),
        ]
        with tempfile.TemporaryDirectory() as d:
            good = a_record(f"{d}/good.json", new_ms=(100, 103, 98, 101, 99, 102))
            for what, writer, said in cases:
                path = a_record(f"{d}/running.json", new_ms=(100, 103, 98, 101, 99, 102))
                doc = read_json(path)
                # As a killed sweep left it before: "complete" true, its last size missing.
                doc.update(state="running", complete=True, written="2026-01-02T03:04:05Z",
                           missing=[{"build": "new", "n": 30, "repetitions": [6], "check": False}])
                if writer:
                    doc["writer"] = writer
                Path(path).write_text(json.dumps(doc))
                for gate in (["--fail-on-slower", "50"], ["--fail-on-undecided"]):
                    r = in_process("compare", good, path, *gate)
                    self.assertEqual(r.returncode, 1, f"{what}: {r.stderr}")
                    self.assertEqual(r.stdout.splitlines()[0], f"{path}: incomplete: {said}", what)
                    self.assertIn(f"base in {path} is not whole", r.stderr, what)
                r = in_process("plot", path, "--output", f"{d}/p.png")
                self.assertEqual((r.returncode, r.stdout.splitlines()[0]), (0, f"{path}: incomplete: {said}"), what)

    def test_a_loaded_machine_is_said_beside_the_verdict(self):
        with tempfile.TemporaryDirectory() as d:
            whole, pinned = dict(cpus=15), dict(workers=4, cores=4, cpus=15)  # all 15 cores; 4 of them, under taskset
            cases = [
                # (what, base's loads, new's loads or None (one file), the machine, the note at N=20)
                ("a quiet machine", [(20, 0.5, 0.7)], None, whole, None),
                ("more load than workers", [(20, 3.0, 16.5)], None, whole, "ran at load 16.5 on 15 workers"),
                ("more load than workers on one side", [(20, 15.0, 16.5)], [(20, 15.2, 15.8)], whole,
                 "base ran at load 16.5 on 15 workers; new ran at load 15.8 on 15 workers"),
                ("loads that differ", [(20, 1.0, 1.2)], [(20, 2.0, 2.5)], whole, "loads differ: 1.2 and 2.5"),
                ("loads close enough", [(20, 1.0, 1.2)], [(20, 2.0, 2.1)], whole, None),
                # A shared machine's load, 11.4 of 15 cores, falls on the 4 allowed in their share: 3.0.
                ("a record from before the machine's CPUs", [(20, 3.0, 16.5)], None, {},
                 "ran at load 16.5 on 15 workers"),
                ("4 cores of a busy machine", [(20, 11.0, 11.4)], None, pinned, None),
                ("4 cores of a machine busier still", [(20, 18.0, 18.75)], None, pinned,
                 "ran at load 5.0 (on its 4 of 15 cores) on 4 workers"),
            ]
            for i, (what, base_loads, new_loads, machine, note) in enumerate(cases):
                files = [a_record(f"{d}/{i}a.json", loads=base_loads, **machine)]
                if new_loads is not None:
                    files.append(a_record(f"{d}/{i}b.json", loads=new_loads, **machine))
                r = in_process("compare", *files)
                self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                row = next(line for line in r.stdout.splitlines() if line.startswith("     20 "))
                if note:
                    self.assertTrue(row.endswith(f"({note})"), f"{what}: {row}")
                else:
                    self.assertFalse(row.endswith(")"), f"{what}: {row}")

    def test_each_column_has_one_format(self):
        with tempfile.TemporaryDirectory() as d:
            r = in_process("compare", a_record(f"{d}/r.json", new_ms=(2.52, 19.081, 3, 4, 5, 6)))
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [line.split() for line in r.stdout.splitlines() if line[:7].strip().isdigit()]
            # The medians as the sweep's table gives the line: whole
            # milliseconds, or a half between two runs; the ratio to 3 decimals.
            for column, form in ((1, r"\d+(\.5)?"), (2, r"\d+(\.5)?"), (3, r"\d+\.\d{3}")):
                self.assertTrue(all(re.fullmatch(form, x[column]) for x in rows), [x[column] for x in rows])


class Gate(unittest.TestCase):
    def test_only_a_slower_verdict_fails_the_gate(self):
        # Every size is 10% or more slower by its medians, but none is judged
        # slower: 3 against 3 cannot decide, the noise hides 12% (which is
        # not shown to be no difference either), and readings below 1 ms have
        # no ratio at all.
        base = [(10, 100)] * 3 + [(20, ms) for ms in (100, 200, 100, 200, 100, 200)] + [(30, 0)] * 4
        new = [(10, 150)] * 3 + [(20, ms) for ms in (110, 215, 230, 125, 115, 225)] + [(30, 1)] * 4
        with tempfile.TemporaryDirectory() as d:
            f = write_record(f"{d}/r.json", {"base": (base, []), "new": (new, [])})
            r = in_process("compare", f, "--fail-on-slower", "5", "--json", f"{d}/out.json")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            rows = json.loads(Path(f"{d}/out.json").read_text())["rows"]
            self.assertEqual([(x["n"], x["verdict"]) for x in rows], [(10, "undecided"), (20, "undecided"), (30, "undecided")])
            self.assertGreater(rows[1]["ratio"], 1.05)


def refused_files(d):
    """(what, path) for files that compare and plot must refuse."""
    good = {"schema": 1, "series": [{"label": "x", "runs": [{"n": 10, "repetition": 1, "ms": 5}]}]}
    files = {
        "not JSON": "hello\n",
        "not a sweep result": json.dumps({"a": 1}),
        "from before the schema": json.dumps({"runs": [{"n": 10, "ms": 5}], "summary": []}),
        "an unknown schema": json.dumps(dict(good, schema=4)),
        "no raw repetitions": json.dumps({"schema": 1, "series": [{"label": "x", "summary": []}]}),
        "repetitions without times": json.dumps({"schema": 1, "series": [{"label": "x", "runs": [{"n": 10}]}]}),
    }
    out = []
    for i, (what, text) in enumerate(files.items()):
        path = f"{d}/bad{i}.json"
        Path(path).write_text(text)
        out.append((what, path))
    Path(f"{d}/good.json").write_text(json.dumps(good))
    return out, f"{d}/good.json"


class Refusals(unittest.TestCase):
    def test_compare_and_plot_refuse_what_is_not_a_sweep_result(self):
        with tempfile.TemporaryDirectory() as d:
            bad, good = refused_files(d)
            for what, path in bad + [("a missing file", f"{d}/none.json")]:
                for verb in (["compare", good, path], ["plot", path, "--output", f"{d}/p.png"]):
                    r = in_process(*verb)
                    self.assertEqual(r.returncode, 2, f"{verb[0]}, {what}: {r.stderr}")
                    self.assertEqual(len(r.stderr.strip().splitlines()), 1, f"{verb[0]}, {what}: {r.stderr}")
                    self.assertIn(path, r.stderr, what)
                    self.assertFalse(Path(f"{d}/p.png").exists())


if __name__ == "__main__":
    BENCHMARK = sys.argv.pop(1)
    BACKEND = sys.argv.pop(1)
    CUDA_BENCHMARK = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None
    unittest.main()
