"""Running a sweep (tools/sweeplib/running.py) on its own: the order of a
plan's checks and runs as its observer sees them, the limits it holds
the benchmark to, and that nothing a run starts outlives it.

    sweep_running_test.py
"""

import contextlib
import os
import re
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from sweep_support import ROOT, checked_build, fake_build, lines, running_pids, shell_program, sweep, wait_for
from sweeplib import groups, interrupts, running


class Log(running.Unobserved):
    def __init__(self):
        self.seen = []

    def at(self, n, what):
        self.seen.append(f"at {n} {what}")

    def ran(self, run):
        self.seen.append(f"ran {run['n']} {run['build']} {run['repetition']}" + (" failed" if run["ms"] is None else ""))

    def size_done(self, n, outcome):
        self.seen.append(f"done {n}")

    def warn(self, message):
        self.seen.append("warn")

    def close(self):
        self.seen.append("close")


class Sweep(unittest.TestCase):
    def test_checks_then_rounds_of_every_build_size_by_size(self):
        with tempfile.TemporaryDirectory() as d:
            checked = running.Build("c", checked_build(d, "fail:20", f"{d}/log"))
            checked.checker = running.checker_beside(checked.path)
            plain = running.Build("p", fake_build(d, "p", "3"))
            cases = [
                # (keep going, what the observer sees)
                (True, ["at 10 check c", "at 10 run 1/2 c", "ran 10 c 1", "at 10 run 1/2 p", "ran 10 p 1",
                        "at 10 run 2/2 c", "ran 10 c 2", "at 10 run 2/2 p", "ran 10 p 2", "done 10",
                        "at 20 check c", "warn", "at 20 run 1/2 c", "ran 20 c 1", "at 20 run 1/2 p", "ran 20 p 1",
                        "at 20 run 2/2 c", "ran 20 c 2", "at 20 run 2/2 p", "ran 20 p 2", "done 20", "close"]),
                (False, ["at 10 check c", "at 10 run 1/2 c", "ran 10 c 1", "at 10 run 1/2 p", "ran 10 p 1",
                         "at 10 run 2/2 c", "ran 10 c 2", "at 10 run 2/2 p", "ran 10 p 2", "done 10",
                         "at 20 check c", "close"]),
            ]
            for keep_going, seen in cases:
                log = Log()
                out = running.sweep(running.Plan([checked, plain], [10, 20], 2, keep_going=keep_going), log)
                self.assertEqual(log.seen, seen, f"keep going: {keep_going}")
                self.assertEqual([(c["build"], c["n"], c["verdict"]) for c in out.checks],
                                 [("c", 10, "PASS"), ("c", 20, "FAIL")])
                self.assertEqual(out.error is None, keep_going)
                self.assertFalse(out.complete)


def slow_build(folder, label, slow):
    """A fake benchmark whose runs take 0.4 s more from N = slow on."""
    script = Path(fake_build(folder, label, "1"))
    script.write_text(script.read_text().replace("FAKE_BENCHMARK=", f"FAKE_BENCHMARK_PAUSE={slow}:0.4 FAKE_BENCHMARK="))
    return running.Build(label, str(script))


class Budget(unittest.TestCase):
    def test_a_growing_range_ends_after_the_first_size_with_a_long_run(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [
                # (budget in s, where the second build's runs take 0.4 s more, the sizes run)
                (0.3, 30, [10, 20, 30]),
                (0.3, 10, [10]),
                (None, 30, [10, 20, 30, 40]),
                (5, 30, [10, 20, 30, 40]),
            ]
            for i, (budget, slow, sizes) in enumerate(cases):
                builds = [running.Build("a", fake_build(d, f"a{i}", "1")), slow_build(d, f"b{i}", slow)]
                sizes_asked = [10, 20, 30, 40] if budget is None else [10]
                out = running.sweep(running.Plan(builds, sizes_asked, 1, budget=budget, candidates=[20, 30, 40]))
                self.assertEqual(sizes_asked, sizes, "the plan's sizes as they grew")
                self.assertEqual(sorted({r["n"] for r in out.runs}), sizes, f"budget {budget}, slow from {slow}")
                self.assertEqual([x["n"] for x in out.loads], sizes)
                self.assertTrue(out.complete)


# A helper that outlasts any test, and one that SIGTERM does not end.
HELPER = "sleep 300"
DEAF = "(trap '' TERM; exec sleep 300)"


class Leftovers(unittest.TestCase):
    def test_nothing_a_run_or_check_starts_outlives_it(self):
        cases = [
            # (what, the benchmark's body, the checker's body or None, --timeout, what the sweep says)
            ("a wrapper whose benchmark outlasts the timeout", f"{HELPER} & echo $! >> {{pids}}; wait", None, 0.5,
             "N=10: timed out after 0.5 s"),
            ("a helper that ignores SIGTERM", f"{DEAF} & echo $! >> {{pids}}; wait", None, 0.5,
             "N=10: timed out after 0.5 s"),
            ("a helper left behind, its output closed",
             f"{HELPER} > /dev/null 2>&1 & echo $! >> {{pids}}; echo 'czas : 5 ms'", None, None, None),
            ("a helper left behind holding the output", f"{HELPER} & echo $! >> {{pids}}; echo 'czas : 5 ms'", None,
             None, None),
            ("a checker whose helper outlasts the timeout", "echo 'czas : 5 ms'",
             f"{HELPER} & echo $! >> {{pids}}; wait", 0.5, "could not check: timed out after 0.5 s"),
        ]
        for what, body, checker, timeout, said in cases:
            with tempfile.TemporaryDirectory() as d:
                pids = f"{d}/pids"
                os.mkdir(f"{d}/bin")
                binary = shell_program(f"{d}/bin/matrix_benchmark", body.format(pids=pids))
                if checker:
                    shell_program(f"{d}/bin/matrix_check", checker.format(pids=pids))
                # The wide patience is for a sweep that waits for its helpers to end by themselves.
                r = sweep("--bin", binary, "--sizes", "10", "--repeat", "1", *(["--check"] if checker else []),
                          *(["--timeout", str(timeout)] if timeout else []), timeout=60)
                self.assertEqual(r.returncode, 1 if said else 0, f"{what}: {r.stderr}")
                if said:
                    self.assertIn(said, r.stderr, what)
                self.assertTrue(Path(pids).read_text().split(), f"{what}: no helper started")
                self.assertEqual(running_pids(pids), [], f"{what}: left running")


    def test_a_signal_as_a_run_starts_leaves_nothing_running(self):
        # The signal comes as the run's Group is made, once what it started
        # runs: handed the sweep's Signals, finding them entered (as a bench
        # script does), or with none, a Ctrl-C within Popen itself.
        with tempfile.TemporaryDirectory() as d:
            pids = f"{d}/pids"

            def started():
                wait_for(lambda: len(lines(pids)) == 2, "the run's helper")

            class SignalledAtItsStart(groups.Group):
                def __init__(self, *args, **kwargs):
                    super().__init__(*args, **kwargs)
                    started()
                    os.kill(os.getpid(), signal.SIGTERM)

            execute = subprocess.Popen._execute_child

            def interrupted_in_popen(self, *args):
                execute(self, *args)
                started()
                raise KeyboardInterrupt

            program = shell_program(f"{d}/program", f"echo $$ >> {pids}; {HELPER} & echo $! >> {pids}; wait")
            for how in ("handed", "entered", "none"):
                Path(pids).write_text("")
                with contextlib.ExitStack() as stack:
                    if how == "none":
                        stack.enter_context(mock.patch.object(subprocess.Popen, "_execute_child", interrupted_in_popen))
                    else:
                        stack.enter_context(mock.patch.object(groups, "Group", SignalledAtItsStart))
                        signals = stack.enter_context(interrupts.Signals())
                    with self.assertRaises(KeyboardInterrupt, msg=how):
                        groups.finish([program], signals=signals if how == "handed" else None)
                self.assertEqual(running_pids(pids), [], f"{how}: left running")


class Limits(unittest.TestCase):
    def test_largest_dimension_is_the_benchmarks(self):
        text = (ROOT / "src" / "dimension.h").read_text()
        m = re.search(r"constexpr int kMaxDimension = (\d+);", text)
        self.assertIsNotNone(m, "kMaxDimension not found in src/dimension.h")
        self.assertEqual(running.MAX_DIMENSION, int(m.group(1)))


if __name__ == "__main__":
    unittest.main()
