"""What a sweep shows while it runs (tools/sweeplib/progress.py) on its
own: plain lines in a pipe, with what is done and about what is left, also
during a long size; a bar on a terminal.

    sweep_progress_test.py
"""

import fcntl
import os
import pty
import struct
import termios
import time
import unittest

import sweep_support  # noqa: F401  (the sweep's package on the path)
from sweeplib import progress, running


def plan(sizes, budget=None):
    return running.Plan([running.Build("a", "/a"), running.Build("b", "/b")], sizes, 2, budget=budget)


class Pipe:
    """A pipe, or a terminal 100 columns wide, whose reading end is read by read()."""

    def __init__(self, tty=False):
        self.read_end, write_end = pty.openpty() if tty else os.pipe()
        if tty:
            fcntl.ioctl(write_end, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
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
    def pipe(self, tty=False):
        p = Pipe(tty)
        self.addCleanup(p.close)
        return p


class Lines(Case):
    def test_a_line_at_each_size_and_during_a_long_one(self):
        err, out = self.pipe(), self.pipe()
        rows = lambda n, outcome: [f"row {n}"]
        shown = progress.Progress(plan([10, 20]), rows=rows, stream=err.stream, out=out.stream, interval=0.2)
        for b in ("a", "b"):
            shown.at(10, f"run 1/2 {b}")
            shown.ran({"n": 10})
        shown.size_done(10, None)
        first = err.read()
        shown.at(20, "run 1/2 a")
        time.sleep(0.7)  # a long run: the ticker speaks
        during = err.read()
        shown.close()
        self.assertRegex(first, r"^sweep: N=10 done, 1 of 2 sizes: 2 of 8 runs in 0 s; about \d+ s left\n$")
        self.assertNotIn("\r", first + during)
        lines = during.splitlines()
        self.assertGreaterEqual(len(lines), 1, "nothing said during a long size")
        for line in lines:
            self.assertRegex(line, r"^sweep: N=20 run 1/2 a: 2 of 8 runs in \d+ s; about \d+ s left$")
        self.assertEqual(out.read(), "row 10\n", "the size's rows on standard output")

    def test_the_time_left_is_weighted_by_the_work(self):
        # Runs at 10 are 1/9 of the work of runs at 20 and 1/28 of those at 30.
        self.assertEqual([progress.duration(s) for s in (42, 185, 7380)], ["42 s", "3 min 05 s", "2 h 03 min"])
        err = self.pipe()
        shown = progress.Progress(plan([10, 20]), stream=err.stream, out=self.pipe().stream)
        shown.start -= 10  # as if the first size took 10 s
        for _ in range(4):
            shown.ran({"n": 10})
        shown.size_done(10, None)
        shown.close()
        self.assertIn("4 of 8 runs in 10 s; about 1 min 20 s left", err.read())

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
                shown.ran({"n": 10})
        shown.size_done(10, made)
        shown.close()
        # 8 runs of 20^3 left after 4 of 10^3 in 10 s: 10 s / 4000 * 64000 = 160 s.
        self.assertIn("N=10 done, 1 of 2 sizes: 4 of 12 runs in 10 s; about 2 min 40 s left", err.read())

    def test_a_growing_range_says_how_it_ends(self):
        err = self.pipe()
        shown = progress.Progress(plan([10], budget=3), stream=err.stream, out=self.pipe().stream)
        shown.ran({"n": 10})
        shown.size_done(10, None)
        shown.close()
        self.assertRegex(err.read(), r"^sweep: N=10 done, 1 of \? sizes: 1 of \? runs in 0 s; sizes grow until a run "
                                     r"takes more than 3 s\n$")


class Terminal(Case):
    def test_a_bar_on_a_terminal(self):
        for budget in (None, 3):
            err, out = self.pipe(tty=True), self.pipe()
            shown = progress.Progress(plan([10, 20], budget), rows=lambda n, o: [f"row {n}"], stream=err.stream,
                                      out=out.stream)
            shown.at(10, "run 1/2 a")
            shown.ran({"n": 10})
            shown.size_done(10, None)
            shown.close()
            text = err.read()
            self.assertIn("\r", text, budget)
            self.assertIn("N=10 run 1/2 a", text, budget)
            self.assertNotIn("sweep: N=10 done", text, f"{budget}: plain lines beside the bar")
            self.assertEqual(out.read(), "row 10\n", budget)


if __name__ == "__main__":
    unittest.main()
