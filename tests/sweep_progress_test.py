"""What a sweep shows while it runs (tools/sweeplib/progress.py) on its
own: plain lines in a pipe, with what is done and about what is left, also
during a long size; a bar on a terminal.

    sweep_progress_test.py
"""

import fcntl
import os
import pty
import struct
import sys
import termios
import time
import unittest
from unittest import mock

import sweep_support  # noqa: F401  (the sweep's package on the path)
from sweeplib import progress, running


def plan(sizes, budget=None):
    return running.Plan([running.Build("a", "/a"), running.Build("b", "/b")], sizes, 2, budget=budget)


class Pipe:
    """A pipe, or a terminal 100 columns wide, whose reading end is read by read()."""

    def __init__(self, tty=False, columns=100):
        self.read_end, write_end = pty.openpty() if tty else os.pipe()
        if tty:
            fcntl.ioctl(write_end, termios.TIOCSWINSZ, struct.pack("HHHH", 24 if columns else 0, columns, 0, 0))
        self.stream = os.fdopen(write_end, "w")

    def close(self):
        self.stream.close()
        os.close(self.read_end)

    def read(self):
        self.stream.flush()
        os.set_blocking(self.read_end, False)
        try:
            return os.read(self.read_end, 1 << 16).decode()
        except BlockingIOError:
            return ""


class Case(unittest.TestCase):
    def pipe(self, tty=False, columns=100):
        p = Pipe(tty, columns)
        self.addCleanup(p.close)
        return p


class Lines(Case):
    def test_a_line_at_each_size_and_during_a_long_one(self):
        err, out = self.pipe(), self.pipe()
        rows = lambda n, outcome: [f"row {n}"]
        shown = progress.Progress(plan([10, 20]), rows=rows, stream=err.stream, out=out.stream, interval=0.2)
        for b in ("a", "b"):
            shown.at(10, f"run 1/2 {b}")
            shown.ran({"n": 10, "seconds": 1})
        shown.size_done(10, None)
        first = err.read()
        shown.at(20, "run 1/2 a")
        time.sleep(0.7)  # a long run: the ticker speaks
        during = err.read()
        shown.close()
        self.assertRegex(first, r"^sweep: N=10 done, 1 of 2 sizes: 2 of 8 runs in 0 s; estimating\n$")
        self.assertNotIn("\r", first + during)
        lines = during.splitlines()
        self.assertGreaterEqual(len(lines), 1, "nothing said during a long size")
        for line in lines:
            self.assertRegex(line, r"^sweep: N=20 run 1/2 a: 2 of 8 runs in \d+ s; estimating$")
        self.assertEqual(out.read(), "row 10\n", "the size's rows on standard output")

    def test_a_long_size_speaks_an_interval_after_the_last_line(self):
        # The size's line comes 0.1 s into the ticker's interval of 1 s: the
        # next comes 1 s after it, not at the ticker's second wake.
        err = self.pipe()
        shown = progress.Progress(plan([10, 20]), stream=err.stream, out=self.pipe().stream, interval=1.0)
        time.sleep(0.1)
        shown.size_done(10, None)
        said = time.monotonic()
        shown.at(20, "run 1/2 a")
        self.assertIn("N=10 done", err.read())
        while not err.read() and time.monotonic() - said < 5:
            time.sleep(0.02)
        gap = time.monotonic() - said
        shown.close()
        self.assertLess(gap, 1.6, "a line up to two intervals after the last")

    def test_the_time_left_grows_from_the_sizes_measured(self):
        self.assertEqual([progress.duration(s) for s in (42, 185, 7380)], ["42 s", "3 min 05 s", "2 h 03 min"])
        cases = [
            # (what, sizes, {N: seconds of each run made}, earlier runs at N, what the line ends with)
            ("a run made, no size done yet", [10, 20], {}, {}, "estimating"),
            # One size measured tells nothing of another: no "about 1 s left"
            # that grows with the next size.
            ("one size measured", [10, 20], {10: 2}, {}, "estimating"),
            # Runs at 10 and 20 alike (the launch, not the product): those at
            # 40 no longer, not 64 times as long as at 10.
            ("sizes that do not grow", [10, 20, 40], {10: 2, 20: 2}, {}, "about 8 s left"),
            # 1 s at 10 and 8 s at 20 fit 0.001 s * (N/10)^3: 64 s a run at 40.
            ("sizes that grow by N^3", [10, 20, 40], {10: 1, 20: 8}, {}, "about 4 min 16 s left"),
            # 1 s at 10, 1.7 s at 20: 0.9 s + 0.0001 s * (N/10)^3, 7.3 s at 40.
            ("a start and the work", [10, 20, 40], {10: 1, 20: 1.7}, {}, "about 29 s left"),
            # The record already holds the runs at 10 and half those at 20,
            # which are not to come: 4 runs at 40 of the 5 s at 20 and 30.
            ("a resume", [10, 20, 30, 40], {20: 5, 30: 5}, {10: 4, 20: 2}, "about 20 s left"),
        ]
        for what, sizes, seconds, earlier, said in cases:
            err = self.pipe()
            made = [{"n": n, "ms": 1} for n, k in earlier.items() for _ in range(k)]
            shown = progress.Progress(plan(sizes), made, stream=err.stream, out=self.pipe().stream)
            for n, each in seconds.items():
                for _ in range(4 - earlier.get(n, 0)):
                    shown.ran({"n": n, "seconds": each})
                shown.size_done(n, None)
            if not seconds:
                shown.at(sizes[0], "run 2/2 a")
                shown.ran({"n": sizes[0], "seconds": 2})
                shown._say("sweep: " + shown.now)
            shown.close()
            last = err.read().splitlines()[-1]
            self.assertTrue(last.endswith("; " + said), f"{what}: {last}")

    def test_the_place_of_a_size_counts_what_a_resumed_record_had_done(self):
        err = self.pipe()
        made = [{"n": n, "ms": 1} for n in (10, 20, 30) for _ in range(4)]
        shown = progress.Progress(plan([10, 20, 30, 40]), made, stream=err.stream, out=self.pipe().stream)
        for _ in range(4):
            shown.ran({"n": 40, "seconds": 1})
        shown.size_done(40, None)
        shown.close()
        self.assertIn("N=40 done, 4 of 4 sizes: 16 of 16 runs", err.read())

    def test_a_size_stopped_before_its_last_look_leaves_the_totals(self):
        # Looks at 2 and 4: N=10 stops after 2 rounds, so 4 of its 8 runs are
        # never made, and the time left counts N=20 alone.
        until_plan = running.Plan([running.Build("a", "/a"), running.Build("b", "/b")], [10, 20], 4,
                                  until={"looks": [2, 4]})
        err = self.pipe()
        shown = progress.Progress(until_plan, stream=err.stream, out=self.pipe().stream)
        shown.start -= 10  # as if the first size took 10 s
        made = running.Outcome()
        for rep in (1, 2):
            for b in ("a", "b"):
                made.runs.append({"build": b, "n": 10, "repetition": rep, "ms": 1})
                shown.ran({"n": 10, "seconds": 2.5})
        shown.size_done(10, made)
        shown.close()
        # 8 runs at 20 left, and one size measured: no time left yet.
        self.assertIn("N=10 done, 1 of 2 sizes: 4 of 12 runs in 10 s; estimating", err.read())

    def test_a_growing_range_says_how_it_ends(self):
        err = self.pipe()
        shown = progress.Progress(plan([10], budget=3), stream=err.stream, out=self.pipe().stream)
        shown.ran({"n": 10, "seconds": 1})
        shown.size_done(10, None)
        shown.close()
        self.assertRegex(err.read(), r"^sweep: N=10 done, 1 of \? sizes: 1 of \? runs in 0 s; sizes grow until a run "
                                     r"takes more than 3 s\n$")


class Terminal(Case):
    def test_a_bar_on_a_terminal(self):
        # A terminal that reports no size (0 columns, 0 lines) has a bar too.
        # The bar is on the sweep's own standard error, whose size tqdm asks.
        for budget, columns in ((None, 100), (3, 100), (None, 0)):
            err, out = self.pipe(tty=True, columns=columns), self.pipe()
            with mock.patch.object(sys, "stderr", err.stream):
                shown = progress.Progress(plan([10, 20], budget), rows=lambda n, o: [f"row {n}"], out=out.stream)
            what = f"budget {budget}, {columns} columns"
            shown.at(10, "run 1/2 a")
            early = err.read()
            shown.ran({"n": 10, "seconds": 1})
            shown.size_done(10, None)
            shown.ran({"n": 20, "seconds": 1})
            shown.size_done(20, None)
            shown.close()
            text = early + err.read()
            self.assertIn("\r", text, what)
            self.assertIn("N=10 run 1/2 a", text, what)
            self.assertNotIn("sweep: N=10 done", text, f"{what}: plain lines beside the bar")
            self.assertEqual(out.read(), "row 10\nrow 20\n", what)
            if budget is None:
                self.assertIn("estimating", early, what)
                self.assertIn("about 0 s left", text, what)


if __name__ == "__main__":
    unittest.main()
